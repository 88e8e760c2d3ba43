// The component upgrade against the fake gateway in the sandbox: packages made with zip, signed
// with a test key (openssl dgst -md5 -sign), listed in the gateway's profile, downloaded on the
// gateway's port and installed by the installer stand-in into a folder of the test's own.
#include "model_fakes.h"
#include "UFakeGateway.h"

#include <deskgate/AutoUpgradeController.h>

#include <foundation/UCFRunLoopQtBridge.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include "qt_test_support.h"

namespace {

const char kWork[] = "/tmp/deskgate-upgradegw";
const QString kComponents = "/tmp/deskgate-upgradegw/components";
const QString kFixture = "/tmp/deskgate-upgradegw/fixture";

bool runUntil(const std::function<bool()>& a_done, int a_ms = 60000)
{
    return RunEventsUntil(a_done, a_ms);
}

void writeFile(const QString& a_path, const QByteArray& a_bytes)
{
    QDir().mkpath(QFileInfo(a_path).absolutePath());
    QFile f(a_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(a_bytes);
}

QByteArray run(const QString& a_program, const QStringList& a_args, const QString& a_dir = {})
{
    QProcess p;
    if (!a_dir.isEmpty())
        p.setWorkingDirectory(a_dir);
    p.start(a_program, a_args);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << a_program.toStdString() << " " << a_args.join(' ').toStdString()
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

class AutoUpgradeTest : public ::testing::Test {
public:
    void Prepare()
    {
        ensureApp("deskgate_upgrade_test");
        QSettings().clear();
        ASSERT_TRUE(fakegw::WaitForReady(kWork));
        const QByteArray hash =
            run("openssl", {"x509", "-hash", "-noout", "-in", QString(kWork) + "/certs/ca.pem"}).trimmed();
        ASSERT_FALSE(hash.isEmpty());
        QFile::remove("/etc/ssl/certs/" + hash + ".0");
        ASSERT_TRUE(QFile::copy(QString(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash + ".0"));
        QDir().mkpath(kFixture);
        QDir().mkpath(kComponents);
        run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=package test", "-days", "2",
                        "-keyout", kFixture + "/key.pem", "-out", kFixture + "/cert.pem"});
        QFile cert(kFixture + "/cert.pem");
        ASSERT_TRUE(cert.open(QIODevice::ReadOnly));
        settings.certificatePem = cert.readAll();
        settings.installer = VPN_INSTALLER_STANDIN;
        settings.installTarget = kFixture + "/target";
        settings.networkAccessBundlePath = kFixture + "/missing.plugin";
        settings.clientBundlePath = kFixture + "/Deskgate.app";
        QDir().mkpath(settings.installTarget);
        writeFile(settings.clientBundlePath + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
                  "<string>2.0.0.1</string></dict></plist>");
        bridge = std::make_unique<UCFRunLoopQtBridge>();
        model = std::make_unique<StandaloneModel>(services);
        drainEvents();
    }
    void TearDown() override
    {
        controller.reset();
        model.reset();
        bridge.reset();
    }
    // A package that installs a_file below the target; its Base64 signature.
    QString package(const QString& a_name, const QString& a_file, bool a_goodSignature = true)
    {
        const QString src = kFixture + "/src-" + a_name;
        writeFile(src + "/" + a_name + ".pkg/Contents/Root/" + a_file, a_name.toUtf8());
        const QString zip = kComponents + "/" + a_name + ".zip";
        QFile::remove(zip);
        run("zip", {"-q", "-r", zip, "."}, src);
        const QString signed_ = a_goodSignature ? zip : src + "/" + a_name + ".pkg/Contents/Root/" + a_file;
        run("openssl", {"dgst", "-md5", "-sign", kFixture + "/key.pem", "-out", kFixture + "/sig", signed_});
        return QString::fromLatin1(run("base64", {"-w0", kFixture + "/sig"}));
    }
    static QString item(const QString& a_id, const QString& a_version, const QString& a_name, const QString& a_sig)
    {
        return QString("<PACKAGE><ITEM><ID>%1</ID><VERSION>%2</VERSION><SOURCE>/rovir/components/%3.zip</SOURCE>"
                       "<SIGNATURE>%4</SIGNATURE></ITEM></PACKAGE>")
            .arg(a_id, a_version, a_name, a_sig);
    }
    void serverProfile(const QString& a_session, const QStringList& a_items)
    {
        const QByteArray xml = ("<?xml version=\"1.0\"?><PROFILE>" + a_session + "<AUTOUPDATE_MAC>" + a_items.join("") +
                                "</AUTOUPDATE_MAC></PROFILE>")
                                   .toUtf8();
        NSError error;
        std::shared_ptr<Profile> profile = Profile::parseData(xml, &error);
        ASSERT_TRUE(profile) << error.localizedDescription().toStdString();
        model->set_serverProfile(profile);
    }
    void start(const QString& a_url)
    {
        posts.received.clear();
        controller = std::make_unique<AutoUpgradeController>(settings);
        model->setUrlForCurrentHost(QUrl(a_url));
        controller->activate(model.get());
    }
    std::vector<int> states() const
    {
        std::vector<int> out;
        for (const auto& n : posts.received)
            out.push_back(n->userInfo.value(ControllerStateKey).toInt());
        return out;
    }
    // Runs until a final state (3 to 6) or a_state arrives.
    bool until(int a_state)
    {
        return runUntil([&] {
            const auto s = states();
            return !s.empty() && (s.back() == a_state || s.back() >= kUpgradeNothingToInstall);
        });
    }
    static QStringList componentRequests()
    {
        QStringList out;
        QFile log(QString(kWork) + "/requests.jsonl");
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (!e.value("path").toString().startsWith("/rovir/components/"))
                continue;
            QString host;
            for (const QJsonValue& h : e.value("headers").toArray())
                if (h.toArray().at(0).toString().toLower() == "host")
                    host = h.toArray().at(1).toString();
            out.append(host + e.value("path").toString());
        }
        return out;
    }
    bool installed(const QString& a_file) const { return QFileInfo::exists(settings.installTarget + "/" + a_file); }

    AutoUpgradeController::Settings settings;
    std::unique_ptr<UCFRunLoopQtBridge> bridge;
    FakeServices services;
    std::unique_ptr<StandaloneModel> model;
    std::unique_ptr<AutoUpgradeController> controller;
    NameObserver posts{AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1};
};

// The downloads' temporary files and the installer bundles (the sandbox's /tmp is its own).
QStringList temporaryFiles()
{
    return QDir("/tmp").entryList({"q7pkg*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

const char kLimitedPrompt[] = "<SESSION LIMITED=\"YES\"><UPDATE><MODE>PROMPT</MODE></UPDATE></SESSION>";

} // namespace

TEST_F(AutoUpgradeTest, PromptSelectionPortsAndInstall)
{
    SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {"--extra-port", "8443", "--component-dir", kComponents.toStdString()}));
    Prepare();
    const QString na = package("na", "opt/na/tund");
    const QString na2 = package("na2", "opt/na2/tund");
    const QString old = package("old", "opt/old/client");
    const QString client = package("client", "opt/client/Deskgate");
    // The plug-in bundle is missing: its first item is taken (0.0.0.0), the second never looked at;
    // the first client item is not newer than 2.0.0.1, the second is.
    serverProfile(kLimitedPrompt,
                  {item("NetworkAccess", "1.0.0.1", "na", na), item("NetworkAccess", "9.0.0.0", "na2", na2),
                   item("VaroClient", "2.0.0.1", "old", old), item("VaroClient", "2.0.0.5", "client", client)});
    start(QString("https://") + fakegw::kGateway + ":8443");
    EXPECT_FALSE(controller->isActive());
    ASSERT_TRUE(until(kUpgradeOffered));
    EXPECT_EQ(states(), (std::vector<int>{kUpgradeOffered}));
    ASSERT_EQ(controller->components().size(), 2u);
    EXPECT_EQ(controller->components()[0]->itemID.load().value_or(""), "NetworkAccess");
    EXPECT_EQ(controller->components()[1]->source.load().value_or(""), "/rovir/components/client.zip");
    EXPECT_TRUE(controller->restartRequired());

    controller->upgradeComponents();
    ASSERT_TRUE(until(kUpgradeInstalledRestart)) << ::testing::PrintToString(states());
    EXPECT_EQ(states(),
              (std::vector<int>{kUpgradeOffered, kUpgradeDownloading, kUpgradeInstalling, kUpgradeInstalledRestart}));
    EXPECT_TRUE(installed("opt/na/tund"));
    EXPECT_TRUE(installed("opt/client/Deskgate"));
    EXPECT_FALSE(installed("opt/na2/tund"));
    EXPECT_FALSE(installed("opt/old/client"));
    const QString port = QString(fakegw::kGateway) + ":8443";
    EXPECT_EQ(componentRequests(),
              (QStringList{port + "/rovir/components/na.zip", port + "/rovir/components/client.zip"}));
    EXPECT_EQ(temporaryFiles(), QStringList());
    EXPECT_FALSE(controller->isActive());

    // Declining the prompt: 3, nothing downloaded.
    start(QString("https://") + fakegw::kGateway + ":8443");
    ASSERT_TRUE(until(kUpgradeOffered));
    controller->cancelUpgrading();
    ASSERT_TRUE(until(kUpgradeNothingToInstall));
    EXPECT_EQ(states(), (std::vector<int>{kUpgradeOffered, kUpgradeNothingToInstall}));
    EXPECT_EQ(componentRequests().size(), 2);
}

TEST_F(AutoUpgradeTest, YesWithoutClientProfileAndABadSecondSignature)
{
    SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {"--component-dir", kComponents.toStdString()}));
    Prepare();
    const QString na = package("na", "opt/na/tund");
    const QString client = package("client", "opt/client/Deskgate");
    const QString bad = package("bad", "opt/bad/Deskgate", false);

    // Not limited and no client profile: YES, downloaded at once.
    serverProfile("<SESSION LIMITED=\"NO\"><UPDATE><MODE>PROMPT</MODE></UPDATE></SESSION>",
                  {item("NetworkAccess", "1.0.0.1", "na", na)});
    start(QString("https://") + fakegw::kGateway);
    EXPECT_TRUE(controller->isActive());
    ASSERT_TRUE(until(kUpgradeInstalled)) << ::testing::PrintToString(states());
    EXPECT_EQ(states(), (std::vector<int>{kUpgradeDownloading, kUpgradeInstalling, kUpgradeInstalled}));
    EXPECT_TRUE(installed("opt/na/tund"));
    EXPECT_EQ(componentRequests(), (QStringList{QString(fakegw::kGateway) + "/rovir/components/na.zip"}));

    // The second package's signature is not its own: 4, both files gone, nothing installed.
    QDir(settings.installTarget).removeRecursively();
    QDir().mkpath(settings.installTarget);
    serverProfile("", {item("NetworkAccess", "1.0.0.1", "na", na), item("VaroClient", "3.0.0.0", "bad", bad)});
    start(QString("https://") + fakegw::kGateway);
    ASSERT_TRUE(until(kUpgradeFailed)) << ::testing::PrintToString(states());
    EXPECT_EQ(states(), (std::vector<int>{kUpgradeDownloading, kUpgradeFailed}));
    EXPECT_EQ(componentRequests().size(), 3); // both were downloaded
    EXPECT_EQ(temporaryFiles(), QStringList());
    EXPECT_TRUE(QDir(settings.installTarget).isEmpty());
    EXPECT_FALSE(controller->isActive());

    // Switched off by the client profile.
    serverProfile("", {item("NetworkAccess", "1.0.0.1", "na", na)});
    NSError error;
    model->set_clientProfile(Profile::parseData("<?xml version=\"1.0\"?><PROFILE><SESSION><UPDATE><MODE>NO</MODE>"
                                                "</UPDATE></SESSION></PROFILE>",
                                                &error));
    start(QString("https://") + fakegw::kGateway);
    ASSERT_TRUE(until(kUpgradeNothingToInstall));
    EXPECT_EQ(states(), (std::vector<int>{kUpgradeNothingToInstall}));
}
