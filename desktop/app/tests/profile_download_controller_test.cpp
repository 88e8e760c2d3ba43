// The profile download controller against the fake gateway over TLS in the sandbox: a second
// activation restarts the one download, a deactivation drops the late answer, and a failure
// leaves the downloader for the next activation.
#include "model_fakes.h"
#include "UFakeGateway.h"

#include <deskgate/ProfileDownloaderController.h>

#include <foundation/UCFRunLoopQtBridge.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include "qt_test_support.h"

namespace {

const char kWork[] = "/tmp/deskgate-profilegw";
const char kProfileFile[] = "/tmp/deskgate-profilegw/profile.xml";
const QByteArray kProfile = "<?xml version=\"1.0\"?><PROFILE><SERVERS><SITEM><ADDRESS>gw.example.test</ADDRESS>"
                            "<ALIAS>gw</ALIAS></SITEM></SERVERS></PROFILE>";

bool runUntil(const std::function<bool()>& a_done, int a_ms = 30000)
{
    return RunEventsUntil(a_done, a_ms);
}

class ProfileDownloadControllerTest : public ::testing::Test {
public:
    static netns::SandboxOptions Gateway()
    {
        return fakegw::Options(kWork, {"--cert-name", "gw.example.test", "--profile", kProfileFile});
    }
    void Prepare()
    {
        ensureApp("deskgate_profile_download_test");
        QSettings().clear();
        ASSERT_TRUE(fakegw::WaitForReady(kWork));
        QFile hosts("/etc/hosts");
        ASSERT_TRUE(hosts.open(QIODevice::Append));
        hosts.write("192.0.2.1 gw.example.test\n");
        hosts.close();
        QProcess openssl;
        openssl.start("openssl", {"x509", "-hash", "-noout", "-in", QString(kWork) + "/certs/ca.pem"});
        ASSERT_TRUE(openssl.waitForFinished());
        const QByteArray hash = openssl.readAllStandardOutput().trimmed();
        ASSERT_FALSE(hash.isEmpty());
        QFile::remove("/etc/ssl/certs/" + hash + ".0");
        ASSERT_TRUE(QFile::copy(QString(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash + ".0"));
        QFile profile(kProfileFile);
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        profile.write(kProfile);
        profile.close();
        bridge = std::make_unique<UCFRunLoopQtBridge>();
        model = std::make_unique<StandaloneModel>(services);
        drainEvents();
        posts.received.clear();
    }
    void TearDown() override
    {
        controller.reset();
        second.reset();
        model.reset();
        bridge.reset();
        // The downloads' network threads end before the sandbox's child exits and the leak check runs.
        EXPECT_TRUE(waitForNetworkThreadsToEnd());
    }
    void useServer(const QString& a_url)
    {
        model->setCurrentServer(std::make_shared<ProfileServerItem>(QUrl(a_url), QString()));
    }
    std::vector<int> states(const void* a_object) const
    {
        std::vector<int> out;
        for (const auto& n : posts.received)
            if (n->object == a_object)
                out.push_back(n->userInfo.value(ControllerStateKey).toInt());
        return out;
    }
    static const void* object(const ProfileDownloaderController* a_c)
    {
        return static_cast<const ProfileDownloaderControllerInterface*>(a_c);
    }

    std::unique_ptr<UCFRunLoopQtBridge> bridge;
    FakeServices services;
    std::unique_ptr<StandaloneModel> model;
    std::unique_ptr<ProfileDownloaderController> controller;
    std::unique_ptr<ProfileDownloaderController> second;
    NameObserver posts{PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1};
};

} // namespace

TEST_F(ProfileDownloadControllerTest, TwoActivationsPostZeroTwiceAndDownloadOnce)
{
    SANDBOX_RUN_INSIDE(Gateway());
    Prepare();
    useServer("https://gw.example.test");
    controller = std::make_unique<ProfileDownloaderController>();
    controller->activate(model.get());
    ProfileDownloader* const downloader = controller->downloader();
    ASSERT_NE(downloader, nullptr);
    // Not inside the model's own call: from the loop's next pass.
    EXPECT_TRUE(states(object(controller.get())).empty());
    drainEvents();
    EXPECT_EQ(states(object(controller.get())), (std::vector<int>{0}));
    controller->activate(model.get());
    EXPECT_EQ(controller->downloader(), downloader);
    EXPECT_TRUE(controller->isActive());
    ASSERT_TRUE(runUntil([&] { return states(object(controller.get())).size() >= 3; }));
    drainEvents();
    EXPECT_EQ(states(object(controller.get())), (std::vector<int>{0, 0, 1}));
    const auto& done = posts.received.back();
    const ProfileRef profile = done->userInfo.value(ControllerProfileKey).value<ProfileRef>();
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->servers().size(), 1u);
    EXPECT_EQ(profile->servers()[0]->addressText(), "https://gw.example.test/");
    EXPECT_EQ(done->userInfo.value(ControllerURLKey).toUrl().host(), QString("gw.example.test"));
    EXPECT_FALSE(controller->isActive());
}

TEST_F(ProfileDownloadControllerTest, DeactivationDropsTheLateAnswer)
{
    SANDBOX_RUN_INSIDE(Gateway());
    Prepare();
    useServer("https://gw.example.test");
    controller = std::make_unique<ProfileDownloaderController>();
    controller->activate(model.get());
    controller->deactivate();
    EXPECT_EQ(controller->downloader(), nullptr);
    EXPECT_FALSE(controller->isActive());
    // A second controller's download of the same profile: when it has its answer, the first
    // one's would have arrived too.
    second = std::make_unique<ProfileDownloaderController>();
    second->activate(model.get());
    ASSERT_TRUE(runUntil([&] { return states(object(second.get())).size() >= 2; }));
    drainEvents();
    EXPECT_EQ(states(object(second.get())), (std::vector<int>{0, 1}));
    EXPECT_EQ(states(object(controller.get())), (std::vector<int>{0}));
}

TEST_F(ProfileDownloadControllerTest, AFailureKeepsTheDownloaderForTheNextActivation)
{
    SANDBOX_RUN_INSIDE(Gateway());
    Prepare();
    useServer("https://gw.example.test:9"); // nothing listens there
    controller = std::make_unique<ProfileDownloaderController>();
    controller->activate(model.get());
    ProfileDownloader* const downloader = controller->downloader();
    ASSERT_TRUE(runUntil([&] { return states(object(controller.get())).size() >= 2; }));
    EXPECT_EQ(states(object(controller.get())), (std::vector<int>{0, 2}));
    const auto& failed = posts.received.back();
    EXPECT_TRUE(failed->userInfo.contains(ControllerErrorKey));
    EXPECT_FALSE(failed->userInfo.value(ControllerErrorKey).value<NSError>().localizedDescription().isEmpty());
    EXPECT_EQ(failed->userInfo.value(ControllerURLKey).toUrl().port(), 9);
    EXPECT_FALSE(controller->isActive());

    useServer("https://gw.example.test");
    controller->activate(model.get());
    EXPECT_EQ(controller->downloader(), downloader); // no second downloader
    ASSERT_TRUE(runUntil([&] { return states(object(controller.get())).size() >= 4; }));
    EXPECT_EQ(states(object(controller.get())), (std::vector<int>{0, 2, 0, 1}));
}
