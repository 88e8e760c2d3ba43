// The package download through squid with Basic authentication (basic_ncsa_auth) and the real
// proxy credentials window under Xvfb, driven with Qt Test: Cancel fails the download, a wrong
// answer is asked again and the right one passes it; a web server's own 401 shows no window.
// The package comes from the fake gateway over TLS in the sandbox.
#include <plugin/InspectorController.h>
#include <plugin/PackageDownloader.h>

#include "UFakeGateway.h"
#include "UProcess.h"
#include "VettorProcess.h"

#include <foundation/UApplication.h>
#include <netns/Sandbox.h>
#include <xvfb/Xvfb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
const char kWork[] = "/tmp/lumoproxy";

bool RunUntil(const std::function<bool()>& a_condition, int a_ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!a_condition()) {
        if (t.elapsed() > a_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Recorder : lumo::PackageDownloaderProtocol {
    void packageDownloaderFailed(const NSError& a_error) override { errors.push_back(a_error.code); }
    void packageDownloaderSuccessfully() override { ++successes; }
    std::vector<qint64> errors;
    int successes = 0;
};

std::string Tool(const std::vector<std::string>& a_argv)
{
    posturetest::Child c(a_argv, {"PATH=/usr/bin:/bin"});
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << a_argv[0];
    return out;
}

TEST(PackageProxy, CredentialsWindowForTheProxyOnly)
{
    SANDBOX_RUN_INSIDE(
        fakegw::Options(kWork, {"--cert-name", "gw.example.test", "--download-dir", std::string(kWork) + "/packages"}));
    if (::access("/usr/sbin/squid", X_OK) != 0 || ::access("/usr/lib/squid/basic_ncsa_auth", X_OK) != 0)
        GTEST_SKIP() << "needs squid";
    const std::string display = xvfb::StartXvfb();
    if (display.empty())
        GTEST_SKIP() << "needs Xvfb";
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ASSERT_NE(foundation::UApplication::sharedApplication(), nullptr);
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    std::ofstream("/etc/hosts", std::ios::app) << "192.0.2.1 gw.example.test\n";
    const std::string hash =
        Tool({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", std::string(kWork) + "/certs/ca.pem"});
    fs::copy_file(std::string(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash.substr(0, hash.find('\n')) + ".0",
                  fs::copy_options::overwrite_existing);
    // The package and its signature.
    fs::create_directories(std::string(kWork) + "/packages");
    const std::string package = std::string(kWork) + "/packages/good.tar";
    std::ofstream(package) << "package bytes\n";
    const std::string raw = Tool(
        {"/usr/bin/openssl", "dgst", "-md5", "-sign", std::string(VPN_PACKAGE_TEST_PKI) + "/package.key", package});
    const QString signature = QString::fromLatin1(QByteArray(raw.data(), static_cast<int>(raw.size())).toBase64());

    UTempDir dir;
    ::chmod(dir.path().c_str(), 0755); // squid reads its files as its own user
    std::string pw;
    ASSERT_EQ(uRunProgram({"openssl", "passwd", "-apr1", "secret"}, &pw), 0);
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r'))
        pw.pop_back();
    std::ofstream(dir.file("passwd")) << "alice:" << pw << "\n";
    ::chmod(dir.file("passwd").c_str(), 0644);
    const unsigned short port = uFreeLoopbackPort();
    std::ofstream(dir.file("squid.conf"))
        << "http_port 127.0.0.1:" << port << "\n"
        << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << dir.file("passwd") << "\n"
        << "auth_param basic realm proxy\n"
        << "acl users proxy_auth REQUIRED\nhttp_access allow users\nhttp_access deny all\n"
        << "cache deny all\naccess_log none\ncache_log /dev/null\npid_filename none\nshutdown_lifetime 0 seconds\n";
    ::chmod(dir.file("squid.conf").c_str(), 0644);
    const USquidServiceName squidName(dir);
    UChildProcess squid({"/usr/sbin/squid", "-N", "-n", squidName.str(), "-f", dir.file("squid.conf")});
    ASSERT_TRUE(RunUntil([&] {
        return uRunProgram({"curl", "-s", "-o", "/dev/null", "http://127.0.0.1:" + std::to_string(port) + "/"}) == 0;
    }));
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port));

    // Each window that shows gets the next answer: {user, password} or {} for Cancel.
    std::vector<std::pair<QString, QString>> answers;
    int shown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "authProxyWindow" && w->isVisible() && !w->property("answered").toBool()) {
                w->setProperty("answered", true);
                const auto answer =
                    shown < static_cast<int>(answers.size()) ? answers[shown] : std::pair<QString, QString>();
                ++shown;
                if (answer.first.isEmpty()) {
                    QTest::mouseClick(w->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
                } else {
                    QTest::keyClicks(w->findChild<QLineEdit*>("usernameField"), answer.first);
                    QTest::keyClicks(w->findChild<QLineEdit*>("passwordField"), answer.second);
                    QTest::mouseClick(w->findChild<QPushButton*>("btnAccept"), Qt::LeftButton);
                }
                return;
            }
    });
    poll.start(50);

    auto download = [&](const QString& a_path, Recorder& a_recorder) {
        lumo::InspectorController controller("/nonexistent/");
        controller.setVettorPath("/nonexistent/Vettor"); // a download that passes ends at -10006
        controller.inspInfo().setPackageURL(QStringLiteral("https://gw.example.test") + a_path);
        controller.inspInfo().setSignature(signature);
        lumo::PackageDownloader downloader{QStringLiteral("agent")};
        downloader.setDelegate(&a_recorder);
        downloader.downloadAndInstallPackage(&controller);
        EXPECT_TRUE(RunUntil([&] { return !a_recorder.errors.empty() || a_recorder.successes > 0; }));
    };
    {
        answers = {{}};
        shown = 0;
        Recorder r;
        download(QStringLiteral("/public/download/good.tar"), r);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(r.errors, std::vector<qint64>{NSURLErrorUserCancelledAuthentication}) << "Cancel fails the download";
    }
    {
        answers = {{QStringLiteral("alice"), QStringLiteral("wrong")},
                   {QStringLiteral("alice"), QStringLiteral("secret")}};
        shown = 0;
        Recorder r;
        download(QStringLiteral("/public/download/good.tar"), r);
        EXPECT_EQ(shown, 2) << "a wrong answer is asked again";
        EXPECT_EQ(r.errors, std::vector<qint64>{-10006}) << "downloaded and verified; no vettor to install it";
    }
    {
        // A web server's own challenge, without the proxy: no window, the download fails.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        fakegw::Control(
            "POST", "/scenario",
            R"({"portal_status": {"/public/download/secret.tar": 401}, "portal_headers": {"/public/download/secret.tar": [["WWW-Authenticate", "Basic realm=\"gw\""]]}})");
        answers = {{QStringLiteral("alice"), QStringLiteral("secret")}};
        shown = 0;
        Recorder r;
        download(QStringLiteral("/public/download/secret.tar"), r);
        EXPECT_EQ(shown, 0);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0], NSURLErrorUserCancelledAuthentication) << "the server's challenge is cancelled";
    }
    poll.stop();
}

} // namespace
