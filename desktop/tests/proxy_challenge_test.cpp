// A proxy's Basic challenge through NetworkManager and the real credentials window: squid asks
// for credentials, the window shows (Xvfb, driven with Qt Test); Cancel cancels the load, typed
// credentials pass it and never reach the log.
#include <desktop/NetworkManager.h>

#include "URecordingLog.h"
#include "UProcess.h"
#include "qt_test_support.h"

#include <foundation/UApplication.h>
#include <netns/Sandbox.h>
#include <xvfb/Xvfb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

bool Accepts(unsigned short a_port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(a_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

struct Loader : URLConnectionDelegate {
    bool finished = false;
    std::optional<NSError> failed;
    QByteArray body;
    void willSendRequestForAuthenticationChallenge(URLConnection* a_conn,
                                                   const URLAuthenticationChallengeRef& a_ch) override
    {
        if (!NetworkManager::sharedInstance().resolveAuthenticationChallenge(a_ch))
            a_conn->performDefaultHandlingForAuthenticationChallenge(a_ch);
    }
    void didReceiveData(URLConnection*, const QByteArray& a_data) override { body += a_data; }
    void connectionDidFinishLoading(URLConnection*) override { finished = true; }
    void didFailWithError(URLConnection*, const NSError& a_error) override { failed = a_error; }
};

class ProxyChallenge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt sends nothing for a loopback address through a proxy: the web server is the gateway's.
        netns::SandboxOptions opts;
        opts.veth = true;
        SANDBOX_RUN_INSIDE(opts);
        m_inside = true;
        if (access("/usr/sbin/squid", X_OK) != 0 || access("/usr/lib/squid/basic_ncsa_auth", X_OK) != 0)
            GTEST_SKIP() << "needs squid";
        if (s_display.empty()) {
            s_display = xvfb::StartXvfb();
            if (s_display.empty())
                GTEST_SKIP() << "needs Xvfb";
            setenv("DISPLAY", s_display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        ASSERT_NE(foundation::UApplication::sharedApplication(), nullptr);
        chmod(m_dir.path().c_str(), 0755); // squid reads its files as its own user
        std::string hash;
        ASSERT_EQ(uRunProgram({"openssl", "passwd", "-apr1", "secret"}, &hash), 0);
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
            hash.pop_back();
        std::ofstream(m_dir.file("passwd")) << "alice:" << hash << "\n";
        chmod(m_dir.file("passwd").c_str(), 0644);
        m_proxyPort = uFreeLoopbackPort();
        std::ofstream(m_dir.file("squid.conf"))
            << "http_port 127.0.0.1:" << m_proxyPort << "\n"
            << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << m_dir.file("passwd") << "\n"
            << "auth_param basic realm proxy\n"
            << "acl users proxy_auth REQUIRED\nhttp_access allow users\nhttp_access deny all\n"
            << "cache deny all\naccess_log none\ncache_log /dev/null\npid_filename none\nshutdown_lifetime 0 seconds\n";
        chmod(m_dir.file("squid.conf").c_str(), 0644);
        m_squid = std::make_unique<UChildProcess>(
            std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", m_squidName.str(), "-f", m_dir.file("squid.conf")});
        ASSERT_TRUE(RunEventsUntil([&] { return Accepts(m_proxyPort); }));
        m_webPort = uFreeLoopbackPort();
        m_webHost = qgetenv("SANDBOX_GATEWAY_IP4").toStdString();
        m_web = std::make_unique<UChildProcess>(
            std::vector<std::string>{"ip", "netns", "exec", qgetenv("SANDBOX_GATEWAY_NS").toStdString(), "python3",
                                     VPN_HTTP_PEER, std::to_string(m_webPort), "--bind", m_webHost});
        ASSERT_TRUE(m_web->waitFor("ready"));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_proxyPort));
    }
    void TearDown() override
    {
        if (m_inside)
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // Drives the credentials window once it shows.
    void whenShown(std::function<void(QWidget*)> a_drive)
    {
        m_shown = false;
        m_poll = std::make_unique<QTimer>();
        QTimer* poll = m_poll.get();
        QObject::connect(poll, &QTimer::timeout, [this, poll, a_drive] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "authProxyWindow" && w->isVisible()) {
                    poll->stop();
                    m_shown = true;
                    a_drive(w);
                    return;
                }
        });
        poll->start(50);
    }

    void load(Loader& a_loader)
    {
        URLConnection c(URLRequest(QUrl(QStringLiteral("http://%1:%2/size/4")
                                            .arg(QString::fromStdString(m_webHost), QString::number(m_webPort)))),
                        &a_loader);
        c.start();
        EXPECT_TRUE(RunEventsUntil([&] { return a_loader.finished || a_loader.failed; }));
        if (m_poll)
            m_poll->stop();
    }

    static inline std::string s_display;
    UTempDir m_dir;
    USquidServiceName m_squidName{m_dir};
    bool m_inside = false;
    std::string m_webHost;
    unsigned short m_proxyPort = 0, m_webPort = 0;
    std::unique_ptr<UChildProcess> m_squid, m_web;
    std::unique_ptr<QTimer> m_poll;
    bool m_shown = false;
};

TEST_F(ProxyChallenge, WindowCancelAndTypedCredentials)
{
    if (!m_inside)
        return;
    URecordingLog log(LOGLEVEL_EXTENDED);
    {
        whenShown([](QWidget* a_window) {
            QTest::mouseClick(a_window->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        });
        Loader l;
        load(l);
        EXPECT_TRUE(m_shown);
        ASSERT_TRUE(l.failed);
        EXPECT_EQ(l.failed->code, NSURLErrorUserCancelledAuthentication);
        EXPECT_EQ(log.count("Typing credentials was cancelled by user"), 1);
    }
    {
        whenShown([](QWidget* a_window) {
            QTest::keyClicks(a_window->findChild<QLineEdit*>("usernameField"), "alice");
            QTest::keyClicks(a_window->findChild<QLineEdit*>("passwordField"), "secret");
            QTest::mouseClick(a_window->findChild<QPushButton*>("btnAccept"), Qt::LeftButton);
        });
        Loader l;
        load(l);
        EXPECT_TRUE(m_shown);
        EXPECT_TRUE(l.finished) << (l.failed ? l.failed->localizedDescription().toStdString() : "");
        EXPECT_EQ(l.body, "aaaa");
    }
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

} // namespace
