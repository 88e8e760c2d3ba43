// The captive-portal window on a real display (Xvfb), in the sandbox, against a portal's pages
// (captive_portal_peer.py) over http and https with the fake gateway's test certificate, its CA
// trusted: "portal.example.test" names the peer, 127.0.0.1 is outside the certificate.
#include <deskgate/windows/CaptivePortalWindowController.h>

#include <foundation/UApplication.h>
#include <netns/Sandbox.h>
#include <xvfb/Xvfb.h>

#include "UFakeGateway.h"
#include "URecordingLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWebFrame>
#include <QWebView>

#include <gtest/gtest.h>

#include "qt_test_support.h"

#include <functional>

// The web engine is built without frame pointers: only the slow unwinder sees its frames in the
// stacks of its caches, which the Qt leak suppressions name (asan build; unused otherwise).
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

const char kWork[] = "/tmp/captivegw";
const char kApp[] = "Deskgate";
const int kHttpPort = 8080;
const int kHttpsPort = 8443;
const int kRefusedPort = 8081;

netns::SandboxOptions Options()
{
    return fakegw::Options(kWork, {"--cert-name", "portal.example.test"});
}

bool runUntil(const std::function<bool()>& a_done, int a_ms = 20000)
{
    return RunEventsUntil(a_done, a_ms);
}

// The display, the CA trusted, the peer's name; false when there is no display.
bool prepareSandbox()
{
    static const std::string display = xvfb::StartXvfb("1280x1024x24");
    if (display.empty())
        return false;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_NE(foundation::UApplication::sharedApplication(), nullptr);
    EXPECT_TRUE(fakegw::WaitForReady(kWork));
    QFile hosts("/etc/hosts");
    EXPECT_TRUE(hosts.open(QIODevice::Append));
    hosts.write("127.0.0.1 portal.example.test\n");
    hosts.close();
    QProcess openssl;
    openssl.start("openssl", {"x509", "-hash", "-noout", "-in", QString(kWork) + "/certs/ca.pem"});
    EXPECT_TRUE(openssl.waitForFinished());
    const QByteArray hash = openssl.readAllStandardOutput().trimmed();
    QFile::remove("/etc/ssl/certs/" + hash + ".0");
    EXPECT_TRUE(QFile::copy(QString(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash + ".0"));
    return true;
}

// The portal's pages; the paths it was asked for.
class PortalPeer {
public:
    PortalPeer()
    {
        m_process.start(VPN_PYTHON,
                        {QString(VPN_SOURCE_DIR) + "/desktop/app/tests/captive_portal_peer.py", "--http-port",
                         QString::number(kHttpPort), "--https-port", QString::number(kHttpsPort), "--cert",
                         QString(kWork) + "/certs/server-chain.pem", "--key", QString(kWork) + "/certs/server.key"});
        EXPECT_TRUE(runUntil([&] {
            read();
            return m_ready;
        }));
    }
    ~PortalPeer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished();
    }
    int requests(const QString& a_path)
    {
        read();
        return static_cast<int>(m_paths.count(a_path));
    }

private:
    void read()
    {
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line == "ready")
                m_ready = true;
            else
                m_paths << line;
        }
    }
    QProcess m_process;
    bool m_ready = false;
    QStringList m_paths;
};

struct RecordingDelegate final : CaptivePortalWindowControllerDelegate {
    int beforeNavigate = 0;
    int didFinishLoad = 0;
    void frameBeforeNavigate(CaptivePortalWindowController*) override { ++beforeNavigate; }
    void frameDidFinishLoad(CaptivePortalWindowController*) override { ++didFinishLoad; }
};

struct Window {
    CaptivePortalWindowController controller;
    RecordingDelegate delegate;
    Window() { controller.setDelegate(&delegate); }
    ~Window() { controller.window()->close(); }

    void open(const QString& a_title, const QString& a_url)
    {
        controller.showWindowShowingDockIcon(nullptr, a_title, QUrl(a_url));
    }
    QString title() const { return controller.window()->windowTitle(); }
    QString address() const { return controller.txtFieldURL()->text(); }
    bool padlock() const { return controller.lockIcon()->isVisible(); }
    bool loaded(const QString& a_url)
    {
        return runUntil([&] { return address() == a_url && !controller.progress()->isVisible(); });
    }
    QMessageBox* alertShown()
    {
        runUntil([&] { return controller.alertView() != nullptr && controller.alertView()->isVisible(); });
        return controller.alertView();
    }
    void click(QMessageBox* a_alert, const QString& a_caption)
    {
        for (QAbstractButton* button : a_alert->buttons())
            if (button->text() == a_caption) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << a_caption.toStdString();
    }
    QStringList captions(QMessageBox* a_alert) const
    {
        QStringList list;
        for (QAbstractButton* button : a_alert->buttons())
            list << button->text();
        return list;
    }
    bool blank() const { return controller.webView()->page()->mainFrame()->url() == QUrl("about:blank"); }
};

QString shot(const char* a_name)
{
    return QDir::currentPath() + "/" + a_name;
}

// The whole screen: the window with its alert.
bool saveScreen(const char* a_name)
{
    return QGuiApplication::primaryScreen()->grabWindow(0).save(shot(a_name));
}

} // namespace

TEST(CaptivePortalWindow, PagesShowAddressPadlockTitleAndHistory)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    PortalPeer peer;
    Window w;

    // A plain page: no padlock, the page's title between the window's and the application's.
    const QString start = QString("http://portal.example.test:%1/").arg(kHttpPort);
    w.open(kApp, start);
    ASSERT_TRUE(w.loaded(start));
    EXPECT_TRUE(w.controller.window()->isVisible());
    EXPECT_TRUE(runUntil([&] { return w.title() == "Join Network - Guest Wi-Fi - Deskgate"; }))
        << w.title().toStdString();
    EXPECT_FALSE(w.padlock());
    EXPECT_TRUE(w.controller.txtFieldURL()->isReadOnly());
    EXPECT_FALSE(w.controller.navSegment(0)->isEnabled());
    EXPECT_FALSE(w.controller.navSegment(1)->isEnabled());
    EXPECT_EQ(w.delegate.beforeNavigate, 1);
    EXPECT_GE(w.delegate.didFinishLoad, 2); // committed, then finished
    EXPECT_EQ(peer.requests("/"), 1);

    // Opening it again while it is shown neither reloads nor retitles.
    w.open("Other", QString("http://portal.example.test:%1/untitled").arg(kHttpPort));
    QTest::qWait(300);
    EXPECT_EQ(peer.requests("/"), 1);
    EXPECT_EQ(peer.requests("/untitled"), 0);
    EXPECT_EQ(w.title(), "Join Network - Guest Wi-Fi - Deskgate");
    EXPECT_EQ(w.address(), start);

    // A link to an untitled page, then back and forward with the navigation segments.
    w.controller.webView()->page()->mainFrame()->evaluateJavaScript("document.getElementById('next').click()");
    const QString second = QString("http://portal.example.test:%1/untitled").arg(kHttpPort);
    ASSERT_TRUE(w.loaded(second));
    EXPECT_TRUE(runUntil([&] { return w.title() == "Join Network - Deskgate"; })) << w.title().toStdString();
    EXPECT_TRUE(w.controller.navSegment(0)->isEnabled());
    EXPECT_FALSE(w.controller.navSegment(1)->isEnabled());
    QTest::mouseClick(w.controller.navSegment(0), Qt::LeftButton);
    ASSERT_TRUE(w.loaded(start));
    EXPECT_TRUE(w.controller.navSegment(1)->isEnabled());
    QTest::mouseClick(w.controller.navSegment(1), Qt::LeftButton);
    EXPECT_TRUE(w.loaded(second));

    // The https pages show the padlock, whatever the scheme's case; it sits in the tool bar at 880.
    const QString secure = QString("https://portal.example.test:%1/").arg(kHttpsPort);
    w.controller.openURL(QUrl(secure));
    ASSERT_TRUE(w.loaded(secure));
    EXPECT_TRUE(w.padlock());
    EXPECT_EQ(w.controller.lockIcon()->parentWidget(), w.controller.toolBar());
    EXPECT_EQ(w.controller.lockIcon()->x(), 880);
    EXPECT_GT(w.controller.txtFieldURL()->geometry().right(), 700);
    EXPECT_LT(w.controller.txtFieldURL()->geometry().right(), 880);
    EXPECT_TRUE(runUntil([&] { return w.title() == "Join Network - Guest Wi-Fi - Deskgate"; }));
    EXPECT_TRUE(w.controller.window()->grab().save(shot("deskgate_captive_portal_https.png")));
    // It keeps its distance from the right edge as the window grows.
    const int width = w.controller.window()->width();
    w.controller.window()->resize(width + 100, w.controller.window()->height());
    EXPECT_TRUE(runUntil([&] { return w.controller.lockIcon()->x() == 980; }));
    w.controller.window()->resize(width, w.controller.window()->height());
    w.controller.updateURL(QUrl("HTTPS://portal.example.test/"));
    EXPECT_TRUE(w.padlock());
    w.controller.updateURL(QUrl());
    EXPECT_FALSE(w.padlock());
    EXPECT_EQ(w.address(), "");

    // Closed, the view holds the blank page; opened without an application name on an untitled page.
    w.controller.close();
    EXPECT_FALSE(w.controller.window()->isVisible());
    EXPECT_TRUE(runUntil([&] { return w.blank(); }));
    w.open("", second);
    ASSERT_TRUE(w.loaded(second));
    EXPECT_TRUE(runUntil([&] { return w.title() == "Join Network"; })) << w.title().toStdString();
    EXPECT_FALSE(w.controller.navSegment(0)->isEnabled());
}

TEST(CaptivePortalWindow, FailedPageShowsTheErrorAlertWhichClosesTheWindow)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    PortalPeer peer;
    URecordingLog log;
    Window w;

    w.open(kApp, QString("http://portal.example.test:%1/").arg(kRefusedPort));
    QMessageBox* alert = w.alertShown();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Webpage could not be loaded");
    EXPECT_EQ(alert->informativeText(), "A problem occurred while loading the webpage. If problem persists, please try "
                                        "using a web browser to logon instead.");
    EXPECT_EQ(w.captions(alert), QStringList{"OK"});
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    EXPECT_EQ(alert->parentWidget(), w.controller.window());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(w.controller.progress()->isVisible());
    EXPECT_EQ(w.delegate.beforeNavigate, 1);
    EXPECT_EQ(log.count("1,", "CaptivePortal", "Failed to load request, Connection refused"), 1);
    EXPECT_TRUE(saveScreen("deskgate_captive_portal_error.png"));
    w.click(alert, "OK");
    EXPECT_TRUE(runUntil([&] { return !w.controller.window()->isVisible(); }));
    EXPECT_EQ(w.controller.alertView(), nullptr);
    EXPECT_TRUE(runUntil([&] { return w.blank(); }));

    // Closing the window during a load shows no alert afterwards.
    w.open(kApp, QString("http://portal.example.test:%1/hang").arg(kHttpPort));
    ASSERT_TRUE(runUntil([&] { return peer.requests("/hang") == 1; }));
    EXPECT_TRUE(w.controller.progress()->isVisible());
    w.controller.window()->close();
    QTest::qWait(500);
    EXPECT_EQ(w.controller.alertView(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(w.controller.window()->isVisible());

    // A page that does not answer gives up after the time-out, with the same alert.
    QElapsedTimer waited;
    waited.start();
    w.open(kApp, QString("http://portal.example.test:%1/stall").arg(kHttpPort));
    ASSERT_TRUE(runUntil([&] { return w.controller.alertView() != nullptr; }, 14000));
    EXPECT_GE(waited.elapsed(), 9500);
    EXPECT_EQ(w.controller.alertView()->text(), "Webpage could not be loaded");
    EXPECT_EQ(peer.requests("/stall"), 1);
}

TEST(CaptivePortalWindow, UntrustedPageAsksAboutTheCertificate)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    PortalPeer peer;
    Window w;

    const QString untrusted = QString("https://127.0.0.1:%1/").arg(kHttpsPort);
    w.open(kApp, untrusted);
    QMessageBox* alert = w.alertShown();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Cannot verify the identity of the website \"127.0.0.1\"");
    EXPECT_EQ(
        alert->informativeText(),
        "The certificate for this website is untrusted. You might be connecting to a website that is pretending to "
        "be \"127.0.0.1\", which could put your confidential information at risk. Would you like to connect to the "
        "website anyway?");
    EXPECT_EQ(w.captions(alert), (QStringList{"Continue", "Cancel"}));
    EXPECT_EQ(alert->defaultButton()->text(), "Continue");
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    EXPECT_EQ(peer.requests("/"), 0); // the handshake failed
    EXPECT_TRUE(saveScreen("deskgate_captive_portal_certificate.png"));

    // "Continue" loads the address again (the trust is unchanged, so it fails again: the same alert).
    const int starts = w.delegate.beforeNavigate;
    w.click(alert, "Continue");
    EXPECT_TRUE(runUntil([&] { return w.delegate.beforeNavigate > starts; }));
    QMessageBox* again = w.alertShown();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Cannot verify the identity of the website \"127.0.0.1\"");
    EXPECT_TRUE(w.controller.window()->isVisible());

    // "Cancel" closes the window.
    w.click(again, "Cancel");
    EXPECT_TRUE(runUntil([&] { return !w.controller.window()->isVisible(); }));
    EXPECT_EQ(w.controller.alertView(), nullptr);

    // A trusted page at the same port loads without an alert.
    const QString trusted = QString("https://portal.example.test:%1/").arg(kHttpsPort);
    w.open(kApp, trusted);
    ASSERT_TRUE(w.loaded(trusted));
    EXPECT_TRUE(w.padlock());
    EXPECT_EQ(w.controller.alertView(), nullptr);
    EXPECT_EQ(peer.requests("/"), 1);
}
