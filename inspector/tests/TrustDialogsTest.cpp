// The trust prompt, the certificate warning and the certificate viewer on a real X server (Xvfb,
// started by the test), driven with Qt Test; screenshots stay in the test's output folder.
#include <inspector/CertificateViewer.h>
#include <inspector/Notification.h>
#include <inspector/TrustDialogs.h>
#include <inspector/TrustedSiteList.h>

#include "GuiSupport.h"
#include "VettorProcess.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#ifndef TEST_OUTPUT_DIR
#error "TEST_OUTPUT_DIR: where the screenshots go"
#endif

namespace {

namespace fs = std::filesystem;

using guitest::OnPath;
using guitest::StartXvfb;

std::string g_display;
// The application lives until the process ends (as in the program), never destroyed by a static.
QApplication* g_app = nullptr;
int g_argc = 1;
char g_arg0[] = "inspector_gui_test";
char* g_argv[] = {g_arg0, nullptr};

// Calls a_step every 20 ms until it returns true; a guard closes every modal window after 10 s
// so that a broken test fails instead of hanging.
void Poll(std::function<bool()> a_step)
{
    auto* timer = new QTimer;
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, a_step, started] {
        if (++*started > 500) {
            ADD_FAILURE() << "no window came";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                    d->done(99);
            timer->deleteLater();
            return;
        }
        if (a_step())
            timer->deleteLater();
    });
    timer->start(20);
}

template <typename T>
T* Visible(const char* a_name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (a_name == nullptr || w->objectName() == a_name))
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

void Screenshot(QWidget* a_window, const std::string& a_name)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a_window));
    QTest::qWait(150);
    const std::string path = std::string(TEST_OUTPUT_DIR) + "/" + a_name + ".png";
    ::unlink(path.c_str());
    EXPECT_EQ(
        QProcess::execute("import", {"-window", QString::number(a_window->winId()), QString::fromStdString(path)}), 0);
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_EQ(image.size(), a_window->size()) << a_name;
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3u) << a_name;
}

// A person's click: xdotool moves the pointer to the widget's centre on the screen (in device
// pixels) and presses the button there.
void XdoClick(QWidget* a_widget, int a_button = 1)
{
    const qreal ratio = a_widget->devicePixelRatioF();
    const QPoint at = a_widget->mapToGlobal(a_widget->rect().center()) * ratio;
    EXPECT_EQ(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                                            "click", QString::number(a_button)}),
              0);
}

bool WaitFor(const std::function<bool()>& a_done)
{
    for (int i = 0; i < 250; ++i) {
        if (a_done())
            return true;
        QTest::qWait(20);
    }
    return a_done();
}

class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (g_app != nullptr || !OnPath("Xvfb") || !OnPath("import") || !OnPath("xdotool"))
            return;
        g_display = StartXvfb();
        if (g_display.empty())
            return;
        ::setenv("DISPLAY", g_display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (g_app == nullptr)
            g_app = new QApplication(g_argc, g_argv);
    }
    void SetUp() override
    {
        if (!g_app)
            GTEST_SKIP() << "needs Xvfb, ImageMagick's import and xdotool";
    }
};

q7::qt::SslCertificate MakeCertificate()
{
    char tmpl[] = "/tmp/dialogcertXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    posturetest::Child c({"/usr/bin/openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=gw.example.test",
                          "-newkey", "rsa:2048", "-keyout", dir + "/k", "-out", dir + "/c.pem", "-addext",
                          "extendedKeyUsage=serverAuth"},
                         {"PATH=/usr/bin:/bin"});
    c.closeInput();
    c.readAll();
    EXPECT_EQ(c.wait(), 0);
    QFile f(QString::fromStdString(dir + "/c.pem"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    q7::qt::SslCertificate cert(f.readAll(), QSsl::Pem);
    fs::remove_all(dir);
    return cert;
}

TEST_F(Dialogs, TrustPromptTextsAndResults)
{
    struct Case {
        TrustPurpose purpose;
        const char* label;
        const char* buttons[3];
    };
    const QString site = "https://gw.example.test:8443 %1 %2x";
    const Case cases[] = {
        {TrustPurposeInspection,
         "The site https://gw.example.test:8443 %1 %2x is attempting to inspect your system's configuration.",
         {"Always allow inspection from this site", "Allow inspection only for this session",
          "Do not allow inspection"}},
        {TrustPurposeVpn,
         "The site https://gw.example.test:8443 %1 %2x is attempting to start a Virtual Private Network (VPN) connection "
         "from your system.",
         {"Always allow VPN connection from this site", "Allow VPN connection only for this session",
          "Do not allow VPN connection"}},
    };
    const char* names[] = {"btnAlwaysAllow", "btnAllowForSession", "btnDoNotAllow"};
    for (const Case& c : cases) {
        AddTrustedSiteDialog dialog(nullptr, c.purpose, site);
        EXPECT_EQ(dialog.windowTitle(), "Endscope - Security Warning");
        EXPECT_EQ(dialog.windowFlags() & Qt::WindowCloseButtonHint, 0);
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowTitleHint);
        EXPECT_EQ(dialog.findChild<QLabel*>("labelUrl")->text(), c.label);
        for (int i = 0; i < 3; ++i) {
            auto* b = dialog.findChild<QCommandLinkButton*>(names[i]);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->text(), c.buttons[i]);
            EXPECT_EQ(b->font(), dialog.findChild<QCommandLinkButton*>("btnAlwaysAllow")->font());
        }
        Poll([&] {
            if (!dialog.isVisible())
                return false;
            Screenshot(&dialog, std::string("trust_prompt_") + (c.purpose == TrustPurposeVpn ? "vpn" : "inspection"));
            QTest::mouseClick(dialog.findChild<QCommandLinkButton*>("btnAllowForSession"), Qt::LeftButton);
            return true;
        });
        EXPECT_EQ(dialog.exec(), 1);
    }
    for (int i = 0; i < 4; ++i) {
        AddTrustedSiteDialog dialog(nullptr, TrustPurposeInspection, "s");
        Poll([&] {
            if (!dialog.isVisible())
                return false;
            if (i < 3)
                QTest::mouseClick(dialog.findChild<QCommandLinkButton*>(names[i]), Qt::LeftButton);
            else
                QTest::keyClick(&dialog, Qt::Key_Escape);
            return true;
        });
        EXPECT_EQ(dialog.exec(), i < 3 ? i : 2) << i;
    }
}

TEST_F(Dialogs, CertificateWarningResults)
{
    const q7::qt::SslCertificate cert = MakeCertificate();
    const QUrl url("https://gw.example.test:8443/my.policy_host?x=1");
    for (int i = 0; i < 3; ++i) {
        CertificateErrorDialog dialog("The certificate is self-signed.\nThe host name did not match.", cert, url,
                                      nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Endscope - Certificate Warning");
        EXPECT_EQ(dialog.windowFlags() & Qt::WindowCloseButtonHint, 0);
        EXPECT_EQ(dialog.findChild<QLabel*>("labelHdr")->text(),
                  "Identity of site gw.example.test cannot be verified due to following reason(s):");
        EXPECT_EQ(dialog.findChild<QLabel*>("labelReasons")->text(),
                  "The certificate is self-signed.\nThe host name did not match.");
        Poll([&] {
            if (!dialog.isVisible())
                return false;
            auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
            if (i == 0) {
                Screenshot(&dialog, "certificate_warning");
                QTest::mouseClick(box->button(QDialogButtonBox::Yes), Qt::LeftButton);
            } else if (i == 1) {
                QTest::mouseClick(box->button(QDialogButtonBox::No), Qt::LeftButton);
            } else {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            }
            return true;
        });
        dialog.exec();
        EXPECT_EQ(dialog.result(), i == 0 ? 1 : 0) << i;
    }
}

TEST_F(Dialogs, ViewCertificateShowsTheViewerAtMost400High)
{
    const q7::qt::SslCertificate cert = MakeCertificate();
    CertificateErrorDialog dialog("reasons", cert, QUrl("https://gw.example.test"), nullptr);
    bool viewerSeen = false;
    Poll([&] {
        if (!dialog.isVisible())
            return false;
        Poll([&] {
            auto* viewer = Visible<CertificateViewer>("CertificateViewer");
            if (viewer == nullptr)
                return false;
            viewerSeen = true;
            EXPECT_LE(viewer->height(), q7::qt::kCertPanelMaxHeight);
            EXPECT_EQ(viewer->windowModality(), Qt::WindowModal);
            auto* tabs = viewer->findChild<QTabWidget*>("tabWidget");
            EXPECT_EQ(tabs->count(), 3);
            const char* tabNames[] = {"viewer_general", "viewer_details", "viewer_base64"};
            for (int t = 0; t < 3; ++t) {
                tabs->setCurrentIndex(t);
                Screenshot(viewer, tabNames[t]);
            }
            EXPECT_EQ(viewer->findChild<QLabel*>("subjectName")->text(), "gw.example.test");
            viewer->reject();
            // Back on the warning, which is still open.
            QTimer::singleShot(50, [&] {
                EXPECT_TRUE(dialog.isVisible());
                dialog.accept();
            });
            return true;
        });
        QTest::mouseClick(dialog.findChild<QPushButton*>("pushButton"), Qt::LeftButton);
        return true;
    });
    dialog.exec();
    EXPECT_TRUE(viewerSeen);
    EXPECT_EQ(dialog.result(), 1);
}

TEST_F(Dialogs, BrokenCertificateGivesAnErrorBoxAndTheWarningStays)
{
    CertificateErrorDialog dialog("reasons",
                                  QSslCertificate(QByteArray("-----BEGIN CERTIFICATE-----\nbroken\n"), QSsl::Pem),
                                  QUrl("https://gw.example.test"), nullptr);
    bool boxSeen = false;
    Poll([&] {
        if (!dialog.isVisible())
            return false;
        Poll([&] {
            auto* box = Visible<QMessageBox>(nullptr);
            if (box == nullptr)
                return false;
            boxSeen = true;
            EXPECT_EQ(box->windowTitle(), "Endscope - Error");
            box->accept();
            QTimer::singleShot(50, [&] {
                EXPECT_TRUE(dialog.isVisible());
                dialog.reject();
            });
            return true;
        });
        QTest::mouseClick(dialog.findChild<QPushButton*>("pushButton"), Qt::LeftButton);
        return true;
    });
    dialog.exec();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(dialog.result(), 0);
    QSslCertificate broken;
    try {
        showNativeDialog(0, broken, "gw.example.test");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "showNativeDialog:: failed to create certBase64Data")
            << "no build machine's path in the text";
    }
}

TEST_F(Dialogs, DecisionsAreRecorded)
{
    char tmpl[] = "/tmp/trustdecisionXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    q7::sl::TrustedSiteList* list = q7::sl::TrustedSiteList::getTrustedSites(dir.c_str(), q7::sl::kTrustedSitesFile);
    int shown = 0;
    const auto answer = [&](const char* a_button) {
        Poll([&, a_button] {
            auto* d = Visible<AddTrustedSiteDialog>("AddTrustedSiteDialog");
            if (d == nullptr)
                return false;
            if (!d->isActiveWindow() && !QTest::qWaitForWindowExposed(d))
                return false;
            ++shown;
            XdoClick(d->findChild<QCommandLinkButton*>(a_button));
            return true;
        });
    };
    answer("btnDoNotAllow");
    EXPECT_FALSE(IsSiteTrustedShowDialog("https://a.test", TrustPurposeInspection, "12345678"));
    EXPECT_FALSE(fs::exists(list->path())) << "a refusal records nothing";
    answer("btnAllowForSession");
    EXPECT_TRUE(IsSiteTrustedShowDialog("https://a.test", TrustPurposeInspection, "12345678"));
    EXPECT_TRUE(IsSiteTrustedShowDialog("https://A.test", TrustPurposeVpn, "12345678")); // no prompt
    answer("btnAlwaysAllow");
    EXPECT_TRUE(IsSiteTrustedShowDialog("https://a.test", TrustPurposeVpn, "other"));
    EXPECT_TRUE(IsSiteTrustedShowDialog("https://a.test", TrustPurposeInspection, "third")); // no prompt
    EXPECT_EQ(shown, 3);
    EXPECT_TRUE(IsSiteTrustedPermanently("https://a.test", TrustPurposeInspection));
    fs::remove_all(dir);
}

// The notifier with a tray (trayer) on the same X server.
class Tray : public Dialogs {
protected:
    static void SetUpTestSuite()
    {
        Dialogs::SetUpTestSuite();
        if (!g_app || !OnPath("trayer"))
            return;
        s_trayer = ::fork();
        if (s_trayer == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                     "--height", "48", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 250 && !QSystemTrayIcon::isSystemTrayAvailable(); ++i)
            QTest::qWait(20);
    }
    static void TearDownTestSuite()
    {
        if (s_trayer > 0) {
            ::kill(s_trayer, SIGTERM);
            ::waitpid(s_trayer, nullptr, 0);
            s_trayer = -1;
        }
    }
    static pid_t s_trayer;
};
pid_t Tray::s_trayer = -1;

TEST_F(Tray, RepeatsWithinTheWindowAreDropped)
{
    int64_t now = 1000;
    q7::qt::Notification* n = q7::qt::Notification::Instance(nullptr, 5);
    EXPECT_EQ(q7::qt::Notification::Instance(nullptr, 60), n);
    n->setClock([&] { return now; });
    QSignalSpy spy(n, &q7::qt::Notification::shown);
    // The 0 / 3 / 5 / 6 / 9 s table: counted from the last balloon actually shown.
    const struct {
        int64_t at;
        bool shown;
    } table[] = {{0, true}, {3, false}, {5, false}, {6, true}, {9, false}};
    for (const auto& row : table) {
        now = 1000 + row.at;
        const int before = spy.count();
        n->Info("Checking your system", "", 15000);
        EXPECT_EQ(spy.count() - before, row.shown ? 1 : 0) << row.at;
    }
    EXPECT_EQ(spy.first().at(0).toString(), "Endscope - Information");
    n->Info("Checking your system", "Other title", 15000); // another title: at once
    n->Info("Another message", "Other title", 15000);      // another message: at once
    n->Info("", "Other title", 15000);                     // nothing, record unchanged
    n->Info("Another message", "Other title", 15000);      // still a repeat
    n->Warn("w", "", 15000);
    n->Err("e", "", 15000);
    ASSERT_EQ(spy.count(), 6);
    EXPECT_EQ(spy.at(4).at(0).toString(), "Endscope - Warning");
    EXPECT_EQ(spy.at(5).at(0).toString(), "Endscope - Error");

    const QList<QAction*> actions = n->menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "Quit");
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    n->setClock({}); // the notifier outlives this test's clock
}

TEST_F(Tray, IconForTheScreenInTheTray)
{
    EXPECT_EQ(q7::qt::Notification::iconResource(1.0), ":/TrayIcon_mac");
    EXPECT_EQ(q7::qt::Notification::iconResource(1.5), ":/TrayIcon_mac");
    EXPECT_EQ(q7::qt::Notification::iconResource(2.0), ":/TrayIcon_mac@2x");
    q7::qt::Notification* n = q7::qt::Notification::Instance(nullptr, 5);
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (const char* scale = std::getenv("QT_SCALE_FACTOR")) {
        EXPECT_EQ(ratio, std::atof(scale));
    }
    EXPECT_EQ(n->iconName(), ratio >= 2.0 ? ":/TrayIcon_mac@2x" : ":/TrayIcon_mac") << ratio;
    EXPECT_FALSE(n->icon().isNull());
    if (s_trayer <= 0 || !QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "needs trayer";
    EXPECT_TRUE(n->isVisible());
    // Until the icon sits in the tray: the balloon points at it.
    for (int i = 0; i < 250 && n->geometry().isEmpty(); ++i)
        QTest::qWait(20);
    EXPECT_FALSE(n->geometry().isEmpty());
    // The icon as the tray draws it: a screenshot of the whole screen holds its green.
    QTest::qWait(200);
    const std::string path = std::string(TEST_OUTPUT_DIR) + (ratio >= 2.0 ? "/tray_2x.png" : "/tray.png");
    ::unlink(path.c_str());
    ASSERT_EQ(QProcess::execute("import", {"-window", "root", QString::fromStdString(path)}), 0);
    QImage screen(QString::fromStdString(path));
    ASSERT_FALSE(screen.isNull());
    const QRect where = n->geometry();
    int green = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) == qRgb(0x2e, 0x7d, 0x32))
                ++green;
    EXPECT_GT(green, 50) << "no tray icon on the screen near " << where.x() << "," << where.y();
    // The balloon: without a notification host on the session bus Qt draws its own, next to the
    // icon in the tray. On the screen its pixels are the balloon's own.
    QSignalSpy spy(n, &q7::qt::Notification::shown);
    QSignalSpy clicked(n, &QSystemTrayIcon::messageClicked);
    const QString text = QString("A balloon at ratio %1").arg(ratio);
    n->Info(text, "", 15000);
    EXPECT_EQ(spy.count(), 1);
    QWidget* balloon = nullptr;
    WaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0)
                balloon = w;
        return balloon != nullptr;
    });
    ASSERT_NE(balloon, nullptr) << "no balloon";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(balloon));
    QStringList texts;
    for (QLabel* l : balloon->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains("Endscope - Information")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains(text)) << texts.join("|").toStdString();
    const QRect area(balloon->geometry().topLeft() * ratio, balloon->size() * ratio);
    EXPECT_LE(std::abs(area.center().x() - where.center().x() * ratio), screen.width() / 3)
        << "the balloon is near the icon";
    QTest::qWait(200);
    const std::string shot =
        std::string(TEST_OUTPUT_DIR) + (ratio >= 2.0 ? "/tray_balloon_2x.png" : "/tray_balloon.png");
    ::unlink(shot.c_str());
    ASSERT_EQ(QProcess::execute("import", {"-window", "root", QString::fromStdString(shot)}), 0);
    const QImage withBalloon(QString::fromStdString(shot));
    const QImage own = balloon->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(own.size(), area.size());
    int same = 0, changed = 0, total = 0;
    for (int y = 0; y < area.height(); y += 2)
        for (int x = 0; x < area.width(); x += 2) {
            ++total;
            const QRgb on = withBalloon.pixel(area.x() + x, area.y() + y);
            if (on == own.pixel(x, y))
                ++same;
            if (on != screen.pixel(area.x() + x, area.y() + y))
                ++changed;
        }
    EXPECT_GT(same, total * 3 / 4) << same << " of " << total << " pixels are the balloon's";
    EXPECT_GT(changed, total / 2) << changed << " of " << total << " pixels changed";
    // Clicked by the user, the balloon reports it and goes.
    const QPointer<QWidget> shown = balloon; // the balloon deletes itself once it is gone
    XdoClick(balloon);
    EXPECT_TRUE(WaitFor([&] { return clicked.count() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return shown.isNull() || !shown->isVisible(); }));
    // A right click on the icon opens its menu; Escape closes it.
    const QPoint icon = n->geometry().center() * ratio;
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(icon.x()), QString::number(icon.y()),
                                            "click", "3"}),
              0);
    EXPECT_TRUE(WaitFor([&] { return n->menu()->isVisible(); }));
    QProcess::execute("xdotool", {"key", "Escape"});
    EXPECT_TRUE(WaitFor([&] { return !n->menu()->isVisible(); }));
}

TEST_F(Tray, MessageBoxesReturnTheButton)
{
    struct Case {
        std::function<int(const QString&)> show;
        QMessageBox::Icon icon;
        bool cancel;
        int result;
    };
    const Case cases[] = {
        {q7::qt::showQuestionDialog, QMessageBox::Question, true, 0x400000},
        {q7::qt::showQuestionDialog, QMessageBox::Question, false, 0x400},
        {q7::qt::showInfoDialog, QMessageBox::Information, false, 0x400},
        {q7::qt::showErrDialog, QMessageBox::Critical, false, 0x400},
        {q7::qt::showWarnDialog, QMessageBox::Warning, false, 0x400},
    };
    for (const Case& c : cases) {
        Poll([&] {
            auto* box = Visible<QMessageBox>(nullptr);
            if (box == nullptr)
                return false;
            EXPECT_EQ(box->windowTitle(), "Endscope");
            EXPECT_EQ(box->textFormat(), Qt::RichText);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->button(QMessageBox::Cancel) != nullptr, c.icon == QMessageBox::Question);
            QTest::mouseClick(box->button(c.cancel ? QMessageBox::Cancel : QMessageBox::Ok), Qt::LeftButton);
            return true;
        });
        EXPECT_EQ(c.show("<b>text</b>"), c.result);
    }
}

} // namespace
