// The client's small views and start screens on a real display (Xvfb), clicked with Qt Test:
// the message view's layout and buttons, the link field, the welcome and splash screens with a
// bundle of the test's own, and the server change confirmation.
#include <deskgate/shell/AppDelegate.h>
#include <deskgate/windows/ChangeServerPermissionController.h>
#include <deskgate/windows/ComponentView.h>
#include <deskgate/windows/GraddientView.h>
#include <deskgate/windows/LinkTextField.h>
#include <deskgate/windows/MessageView.h>
#include <deskgate/windows/ProgressIndicator.h>
#include <deskgate/windows/SplashScreenController.h>
#include <deskgate/windows/ViewTag.h>
#include <deskgate/windows/WelcomeScreenController.h>

#include <desktop/Profile.h>
#include <desktop/UserPreference.h>
#include <foundation/UApplication.h>
#include <foundation/UBundle.h>
#include <foundation/UTimer.h>
#include <xvfb/Xvfb.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QScreen>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

QString xmlEscaped(const QString& a_text)
{
    return a_text.toHtmlEscaped();
}

// An XML property list holding one dictionary of strings.
QByteArray plist(const std::vector<std::pair<QString, QString>>& a_entries)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : a_entries)
        xml += "<key>" + xmlEscaped(key) + "</key><string>" + xmlEscaped(value) + "</string>\n";
    xml += "</dict>\n</plist>\n";
    return xml.toUtf8();
}

void writeFile(const QString& a_path, const QByteArray& a_data)
{
    QDir().mkpath(QFileInfo(a_path).path());
    QFile file(a_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << a_path.toStdString();
    file.write(a_data);
}

// The start screens' images as the build made them: those of the built bundle, under the names
// the screens load (and its information list's icon file).
const QString kBuiltBundle = QStringLiteral(DESKGATE_BUNDLE_DIR);

QString builtIconFile()
{
    return foundation::UBundle(kBuiltBundle).infoDictionary().value("CFBundleIconFile").toString();
}

// An image the build did not make stays missing: the screens' checks of their images fail.
void copyBuiltImage(const QString& a_bundle, const QString& a_name)
{
    const QString from = kBuiltBundle + "/Contents/Resources/" + a_name;
    const QString to = a_bundle + "/Contents/Resources/" + a_name;
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    if (!a_name.isEmpty())
        QFile::copy(from, to);
}

// A client bundle: information list, the built images, and a string table (en) with the given
// entries.
QString makeBundle(const QString& a_root, const std::vector<std::pair<QString, QString>>& a_strings)
{
    const QString bundle = a_root + "/Deskgate.app";
    writeFile(bundle + "/Contents/Info.plist",
              plist({{"CFBundleVersion", "7.2.0.14"},
                     {"CFBundleExecutable", "Deskgate"},
                     {"CFBundleIconFile", builtIconFile()},
                     {"NSHumanReadableCopyright", "Copyright 2026 The Deskgate authors."},
                     {"CFAppleHelpAnchor", "https://help.example.test/guide?a=1&b=2"}}));
    for (const QString& image :
         {QStringLiteral("SplashScreenIcon.png"), QStringLiteral("ProductName.png"), builtIconFile()})
        copyBuiltImage(bundle, image);
    writeFile(bundle + "/Contents/Resources/en.lproj/VaroClient.strings", plist(a_strings));
    return bundle;
}

class FakeDelegate : public VaroClientAppDelegateInterface {
public:
    StandaloneModel* model() const override { return nullptr; }
    void switchClientMode(int32_t) override { calls.push_back("switchClientMode"); }
    void enableDisableModeButtons(bool) override { calls.push_back("enableDisableModeButtons"); }
    void act_ShowLogs(QObject*) override { calls.push_back("act_ShowLogs"); }
    void changeServer(const std::shared_ptr<ProfileServerItem>& a_server) override
    {
        calls.push_back("changeServer");
        changedTo.push_back(a_server);
    }
    void startupScreenLifespanDidEnd() override
    {
        calls.push_back("startupScreenLifespanDidEnd");
        if (screen) {
            windowAtEnd = screen->window()->geometry();
            windowVisibleAtEnd = screen->window()->isVisible();
        }
        // As the application delegate does: the screen goes at once.
        screen.reset();
    }
    void setShowStatusBarIcon(bool a_show) override
    {
        calls.push_back(a_show ? "setShowStatusBarIcon:YES" : "setShowStatusBarIcon:NO");
    }
    QRect getMenuBarIconOnScreenLocation() const override { return trayIcon; }

    std::vector<std::string> calls;
    std::vector<std::shared_ptr<ProfileServerItem>> changedTo;
    std::unique_ptr<varo_StartupScreenController> screen;
    QRect trayIcon;
    QRect windowAtEnd;
    bool windowVisibleAtEnd = true;
};

class RecordingMessageDelegate : public MessageViewDelegate {
public:
    void messageViewFirstClick(const QVariant& a_userInfo) override { clicks.emplace_back(1, a_userInfo); }
    void messageViewSecondClick(const QVariant& a_userInfo) override { clicks.emplace_back(2, a_userInfo); }
    std::vector<std::pair<int, QVariant>> clicks;
};

class SmallWindows : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        static const std::string display = xvfb::StartXvfb();
        if (display.empty())
            return;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        s_home = std::make_unique<QTemporaryDir>();
        setenv("HOME", s_home->path().toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (s_home->path() + "/.config").toLocal8Bit().constData(), 1);
        setenv("LANGUAGE", "en", 1);
        foundation::UApplication::sharedApplication();
        QCoreApplication::setOrganizationName("deskgate-test");
        QCoreApplication::setApplicationName("small-windows");
        s_bundle = makeBundle(s_home->path() + "/default", {{"Version", "Version"}});
        foundation::UBundle::setMainBundlePath(s_bundle);
    }

    void SetUp() override
    {
        if (s_home == nullptr)
            GTEST_SKIP() << "needs Xvfb";
        foundation::UBundle::setMainBundlePath(s_bundle);
        QSettings().clear();
    }

    void TearDown() override
    {
        // Windows released with deleteLater go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static void screenshot(QWidget* a_window, const QString& a_name)
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(a_window));
        QTest::qWait(50);
        const QString path = QDir::currentPath() + "/" + a_name + ".png";
        EXPECT_TRUE(a_window->grab().save(path)) << path.toStdString();
    }

    static QString homePath() { return s_home->path(); }

    static std::unique_ptr<QTemporaryDir> s_home;
    static QString s_bundle;
};

std::unique_ptr<QTemporaryDir> SmallWindows::s_home;
QString SmallWindows::s_bundle;

// Rectangles from the lower left of a view h high, turned into the view's coordinates.
QRect lowerLeft(int a_h, int a_x, int a_y, int a_width, int a_height)
{
    return QRect(a_x, a_h - a_y - a_height, a_width, a_height);
}

TEST_F(SmallWindows, MessageViewPlacesItsButtonsByCaption)
{
    struct Case {
        const char* name;
        QString one, two;
        bool oneShown, twoShown;
    };
    const Case cases[] = {
        {"message_view_second_caption_only", "", "Continue", false, false},
        {"message_view_null_first_caption", QString(), "Continue", false, false},
        {"message_view_one_caption", "OK", "", true, false},
        {"message_view_two_captions", "Cancel", "Continue", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(600, 400);
        auto* view = new MessageView(QRect(0, 0, 600, 400), &window);
        view->prepareView("The server's certificate is not trusted.", c.one, c.two, nullptr, {});
        window.show();
        screenshot(&window, c.name);
        EXPECT_EQ(view->txtField()->geometry(), lowerLeft(400, 17, 90, 566, 280));
        EXPECT_EQ(view->txtField()->text(), "The server's certificate is not trusted.");
        EXPECT_EQ(view->btnOne()->isVisible(), c.oneShown);
        EXPECT_EQ(view->btnTwo()->isVisible(), c.twoShown);
        EXPECT_FALSE(view->progressBar()->isVisible());
        if (c.oneShown && !c.twoShown) {
            EXPECT_EQ(view->btnOne()->geometry(), lowerLeft(400, 300 - 65, 20, 130, 32));
        }
        if (c.twoShown) {
            EXPECT_EQ(view->btnOne()->geometry(), lowerLeft(400, 120, 20, 130, 32));
            EXPECT_EQ(view->btnTwo()->geometry(), lowerLeft(400, 600 - 120 - 130, 20, 130, 32));
            EXPECT_EQ(view->btnOne()->text(), c.one);
            EXPECT_EQ(view->btnTwo()->text(), c.two);
            // The view follows a new size, the buttons a fifth in from each side again.
            view->resize(500, 300);
            EXPECT_EQ(view->btnOne()->geometry(), lowerLeft(300, 100, 20, 130, 32));
            EXPECT_EQ(view->btnTwo()->geometry(), lowerLeft(300, 500 - 100 - 130, 20, 130, 32));
            EXPECT_EQ(view->txtField()->geometry(), lowerLeft(300, 17, 90, 466, 180));
            // It follows its window, keeping its distances to the edges.
            window.resize(700, 500);
            EXPECT_EQ(view->size(), QSize(600, 400));
            EXPECT_EQ(view->btnTwo()->geometry(), lowerLeft(400, 600 - 120 - 130, 20, 130, 32));
        }
    }
}

TEST_F(SmallWindows, MessageViewHandsBackItsUserInfoAndSpins)
{
    QWidget window;
    window.resize(480, 320);
    auto* view = new MessageView(QRect(0, 0, 480, 320), &window);
    RecordingMessageDelegate delegate;
    const QVariantMap info{{"prompt", 3}, {"server", "https://gw.example.test/"}};
    EXPECT_EQ(view->prepareViewWithProgressBar("Connecting...", "Cancel", "Continue", &delegate, info), view);
    window.show();
    screenshot(&window, "message_view_spinner");
    EXPECT_TRUE(view->progressBar()->isVisible());
    EXPECT_TRUE(view->progressBar()->isAnimating());
    EXPECT_EQ(view->progressBar()->geometry(), lowerLeft(320, 240 - 16, 160, 32, 32));

    QTest::mouseClick(view->btnOne(), Qt::LeftButton);
    QTest::mouseClick(view->btnTwo(), Qt::LeftButton);
    ASSERT_EQ(delegate.clicks.size(), 2u);
    EXPECT_EQ(delegate.clicks[0].first, 1);
    EXPECT_EQ(delegate.clicks[1].first, 2);
    EXPECT_EQ(delegate.clicks[0].second, QVariant(info));
    EXPECT_EQ(delegate.clicks[1].second, QVariant(info));

    // A new prompt replaces the delegate's information and stops the spinner.
    EXPECT_EQ(view->prepareView("Done.", "OK", {}, &delegate, 7), view);
    EXPECT_FALSE(view->progressBar()->isVisible());
    EXPECT_FALSE(view->progressBar()->isAnimating());
    QTest::mouseClick(view->btnOne(), Qt::LeftButton);
    ASSERT_EQ(delegate.clicks.size(), 3u);
    EXPECT_EQ(delegate.clicks[2], std::make_pair(1, QVariant(7)));
}

TEST_F(SmallWindows, GradientIsOpaqueAtTheTop)
{
    QWidget black;
    black.resize(100, 200);
    black.setAutoFillBackground(true);
    QPalette palette = black.palette();
    palette.setColor(QPalette::Window, Qt::black);
    black.setPalette(palette);
    auto* view = new GraddientView(&black);
    view->setGeometry(0, 0, 100, 200);
    black.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&black));
    const QImage image = black.grab().toImage();
    // White at 0.8 over black at the top, at 0.1 at the bottom.
    EXPECT_NEAR(qRed(image.pixel(50, 0)), 204, 3);
    EXPECT_NEAR(qRed(image.pixel(50, 199)), 26, 3);
    EXPECT_GT(qRed(image.pixel(50, 50)), qRed(image.pixel(50, 150)));
}

TEST_F(SmallWindows, LinkFieldShowsThePointingHand)
{
    LinkTextField field;
    field.setText("https://help.example.test/");
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&field, &enter);
    EXPECT_EQ(field.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&field, &leave);
    EXPECT_EQ(field.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(SmallWindows, WelcomeScreenWritesItsKeyAtShowAndContinueEndsIt)
{
    const QString key = kPrefDoNotShowWelcomeScreenOnStart;
    EXPECT_EQ(QString(key), "Q7DoNotShowWelcomeScreenOnStart");
    FakeDelegate delegate;
    {
        // With the box on, showing writes "1" without a click.
        varo_WelcomeScreenController welcome(&delegate);
        welcome.out_DoNotShowOnStart()->setChecked(true);
        EXPECT_FALSE(QSettings().contains(key));
        welcome.showWindow(nullptr);
        EXPECT_EQ(QSettings().value(key).toString(), "1");
        welcome.window()->hide();
    }
    delegate.screen = std::make_unique<varo_WelcomeScreenController>(&delegate);
    auto* welcome = static_cast<varo_WelcomeScreenController*>(delegate.screen.get());
    welcome->showWindow(nullptr);
    EXPECT_EQ(QSettings().value(key).toString(), "0");
    QWidget* window = welcome->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    screenshot(window, "welcome_screen");
    EXPECT_EQ(window->objectName(), "WelcomeScreen");
    // Centred on the screen.
    EXPECT_LE((window->frameGeometry().center() - window->screen()->availableGeometry().center()).manhattanLength(), 4);

    auto text = [window](int a_tag) {
        auto* label = qobject_cast<QLabel*>(viewWithTag(window, a_tag));
        return label != nullptr ? label->text() : QString("<none>");
    };
    EXPECT_EQ(text(1007), "Version 7.2.0.14");
    EXPECT_EQ(text(1009), "Copyright 2026 The Deskgate authors.");
    EXPECT_EQ(text(1010), "Welcome");
    EXPECT_TRUE(text(1011).startsWith("Deskgate establishes secure communications"));
    EXPECT_TRUE(text(1011).contains("Varo Client 7.1.9 includes")) << text(1011).toStdString();
    EXPECT_FALSE(text(1011).contains("%@"));
    EXPECT_EQ(text(1012), "<a href=\"https://help.example.test/guide?a=1&amp;b=2\" style=\"color: blue; "
                          "text-decoration: underline\">Click here to view more details</a>");
    EXPECT_EQ(viewWithTag(window, 1012), welcome->out_HelpGuideURL());
    EXPECT_FALSE(qobject_cast<QLabel*>(viewWithTag(window, 1005))->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(qobject_cast<QLabel*>(viewWithTag(window, 1006))->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(viewWithTag(window, 1008), nullptr);
    EXPECT_EQ(welcome->out_DoNotShowOnStart()->text(), "Do not show this welcome screen on start");

    QTest::mouseClick(welcome->out_DoNotShowOnStart(), Qt::LeftButton);
    EXPECT_EQ(QSettings().value(key).toString(), "1");
    QTest::mouseClick(welcome->out_DoNotShowOnStart(), Qt::LeftButton);
    EXPECT_EQ(QSettings().value(key).toString(), "0");

    EXPECT_TRUE(delegate.calls.empty());
    QTest::mouseClick(welcome->out_Continue(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"startupScreenLifespanDidEnd"});
    EXPECT_FALSE(delegate.windowVisibleAtEnd);
    EXPECT_EQ(delegate.screen, nullptr);
}

TEST_F(SmallWindows, WelcomeClosedFromItsTitleBarEndsOnce)
{
    FakeDelegate delegate;
    delegate.screen = std::make_unique<varo_WelcomeScreenController>(&delegate);
    delegate.screen->showWindow(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.screen->window()));
    delegate.screen->window()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.empty(); }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"startupScreenLifespanDidEnd"});
    EXPECT_EQ(delegate.screen, nullptr);
}

TEST_F(SmallWindows, WelcomeContinueKeepsItsRightSide)
{
    struct Case {
        const char* title;
        bool keepsRight;
    };
    const Case cases[] = {
        {"Go", true},
        {"Continue with the secure connection", true},
        // So long that the left side would leave the window: the button only grows.
        {"Continue with the secure connection to the applications and networks of the company and its partners, "
         "now and at every later start of this computer",
         false},
    };
    QTemporaryDir root;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        foundation::UBundle::setMainBundlePath(
            makeBundle(root.path() + "/" + QString::number(index++), {{"Continue", c.title}}));
        FakeDelegate delegate;
        varo_WelcomeScreenController welcome(&delegate);
        QPushButton* button = welcome.out_Continue();
        EXPECT_EQ(button->text(), c.title);
        EXPECT_EQ(button->width(), button->sizeHint().width());
        if (c.keepsRight)
            EXPECT_EQ(button->geometry().right(), 579);
        else
            EXPECT_EQ(button->x(), 480);
        if (index == 2) {
            welcome.showWindow(nullptr);
            screenshot(welcome.window(), "welcome_screen_long_continue");
        }
    }
}

TEST_F(SmallWindows, SplashEndsAfterThreeSecondsInsideTheTrayIcon)
{
    foundation::UTestClock clock;
    FakeDelegate delegate;
    delegate.trayIcon = QRect(990, 0, 24, 24);
    delegate.screen = std::make_unique<varo_SplashScreenController>(&delegate);
    varo_StartupScreenController* splash = delegate.screen.get();
    QWidget* window = splash->window();
    EXPECT_EQ(window->objectName(), "SplashScreen");
    auto text = [window](int a_tag) {
        auto* label = qobject_cast<QLabel*>(viewWithTag(window, a_tag));
        return label != nullptr ? label->text() : QString("<none>");
    };
    EXPECT_EQ(text(1007), "Version 7.2.0.14");
    EXPECT_EQ(text(1009), "Copyright 2026 The Deskgate authors.");
    for (int tag : {1005, 1006, 1008})
        EXPECT_FALSE(qobject_cast<QLabel*>(viewWithTag(window, tag))->pixmap(Qt::ReturnByValue).isNull()) << tag;
    for (int tag : {1010, 1011, 1012})
        EXPECT_EQ(viewWithTag(window, tag), nullptr) << tag;

    splash->showWindow(nullptr);
    screenshot(window, "splash_screen");
    const QRect shown = window->geometry();
    // A click does not end it early.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(200, 150));
    clock.advance(2.9);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_TRUE(window->isVisible());
    clock.advance(0.1);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"setShowStatusBarIcon:YES"});
    // The window moves into the icon, then the screen ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.calls.size() == 2; }, 5000));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"setShowStatusBarIcon:YES", "startupScreenLifespanDidEnd"}));
    EXPECT_NE(shown, delegate.trayIcon);
    EXPECT_EQ(delegate.windowAtEnd, delegate.trayIcon);
    EXPECT_FALSE(delegate.windowVisibleAtEnd);
    EXPECT_EQ(delegate.screen, nullptr);
    EXPECT_EQ(clock.scheduledCount(), 0);
}

TEST_F(SmallWindows, SplashWithoutTrayIconEndsAtOnce)
{
    foundation::UTestClock clock;
    FakeDelegate delegate;
    delegate.screen = std::make_unique<varo_SplashScreenController>(&delegate);
    delegate.screen->showWindow(nullptr);
    const QRect shown = delegate.screen->window()->geometry();
    EXPECT_EQ(clock.nextFireIn(), varo_SplashScreenController::kLifespanSeconds);
    clock.advance(3.0);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"setShowStatusBarIcon:YES", "startupScreenLifespanDidEnd"}));
    EXPECT_EQ(delegate.windowAtEnd, shown);
    EXPECT_EQ(delegate.screen, nullptr);
}

TEST_F(SmallWindows, ServerChangeWindowGrowsWithTheQuestion)
{
    FakeDelegate delegate;
    ChangeServerPermissionController change(&delegate);
    QWidget* window = change.window();

    auto server = std::make_shared<ProfileServerItem>(QUrl("https://other.example.test/"), QString());
    change.setup("https://gw.example.test/", server, true);
    EXPECT_EQ(change.displayMsg(), "Do you want to change current server ('https://gw.example.test/') to '" +
                                       server->stringRepresentation() + "'?");
    change.setup("https://gw.example.test/", server, false);
    const QString question =
        "Do you want to disconnect from server 'https://gw.example.test/' and connect to server '" +
        server->stringRepresentation() + "'?";
    EXPECT_EQ(change.displayMsg(), question);
    change.showWindow(nullptr);
    screenshot(window, "change_server_short");
    EXPECT_TRUE(change.displayMsg().isNull());
    EXPECT_EQ(change.out_msgField()->toPlainText(), question);
    const QFont font = change.out_msgField()->font();
    const int shortText = int(std::ceil(heightForStringDrawing(question, font, 444)));
    const int buttons = change.out_btnView()->height();
    EXPECT_EQ(window->size(), QSize(487, buttons + shortText + 20));
    EXPECT_EQ(change.out_msgField()->geometry(), QRect(20, 20, 444, shortText));
    EXPECT_EQ(change.out_btnView()->geometry().bottom(), window->height() - 1);
    EXPECT_EQ(change.out_btnView()->x(), 0);

    // A name that wraps onto more lines, partly without any blank to break at.
    const QString longName = "https://" + QString("gateway-of-the-northern-region-") + QString("x").repeated(30) + "." +
                             QString("y").repeated(60) + ".example.test/";
    auto far = std::make_shared<ProfileServerItem>(QUrl(longName), QString());
    ASSERT_EQ(far->stringRepresentation().toStdString(), longName.toStdString());
    change.setup("https://gw.example.test/", far, true);
    const QString longQuestion = change.displayMsg();
    change.showWindow(nullptr);
    QTest::qWait(50);
    screenshot(window, "change_server_long");
    const int longText = int(std::ceil(heightForStringDrawing(longQuestion, font, 444)));
    const int line = QFontMetrics(font).lineSpacing();
    EXPECT_GE(longText - shortText, 2 * line - 2);
    EXPECT_EQ(window->size(), QSize(487, buttons + longText + 20));
    EXPECT_EQ(change.out_msgField()->geometry(), QRect(20, 20, 444, longText));
    // The whole question fits the field: nothing to scroll.
    EXPECT_LE(change.out_msgField()->document()->size().height() + 15, longText + 1);
    EXPECT_EQ(change.out_msgField()->document()->size().width(), 444);

    // The measure: 15 over the wrapped text, one line for a short one, more when narrower.
    const float one = heightForStringDrawing("gw", font, 444);
    EXPECT_NEAR(one - 15, QFontMetricsF(font).height(), 2);
    EXPECT_GT(heightForStringDrawing(longQuestion, font, 200), heightForStringDrawing(longQuestion, font, 444));
    EXPECT_EQ(heightForStringDrawing("", font, 444) >= 15, true);
}

TEST_F(SmallWindows, ServerChangeContinueAsksOnceThenClears)
{
    FakeDelegate delegate;
    ChangeServerPermissionController change(&delegate);
    auto server = std::make_shared<ProfileServerItem>(QUrl("https://other.example.test/"), QString());
    change.setup("https://gw.example.test/", server, false);
    change.showWindow(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(change.window()));
    QTest::mouseClick(change.continueButton(), Qt::LeftButton);
    ASSERT_EQ(delegate.changedTo.size(), 1u);
    EXPECT_EQ(delegate.changedTo[0], server);
    EXPECT_EQ(change.server(), nullptr);
    EXPECT_FALSE(change.window()->isVisible());

    // Nothing pending: continue only hides.
    change.showWindow(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(change.window()));
    QTest::mouseClick(change.continueButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.changedTo.size(), 1u);
    EXPECT_FALSE(change.window()->isVisible());

    // Escape cancels.
    change.setup("https://gw.example.test/", server, true);
    change.showWindow(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(change.window()));
    QTest::keyClick(change.window(), Qt::Key_Escape);
    EXPECT_EQ(change.server(), nullptr);
    EXPECT_FALSE(change.window()->isVisible());

    // Cancelled, then continue: no change.
    change.setup("https://gw.example.test/", server, true);
    change.showWindow(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(change.window()));
    QTest::mouseClick(change.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(change.server(), nullptr);
    EXPECT_FALSE(change.window()->isVisible());
    change.act_Continue(nullptr);
    EXPECT_EQ(delegate.changedTo.size(), 1u);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"changeServer"});
}

TEST_F(SmallWindows, ComponentViewShowsTheBundlesNameAndVersion)
{
    varo_ComponentView view;
    auto* label = new QLabel(&view);
    setViewTag(label, 1);
    EXPECT_FALSE(view.initWithPath(homePath() + "/nothing/here.app"));
    EXPECT_TRUE(label->text().isEmpty());
    ASSERT_TRUE(view.initWithPath(s_bundle));
    EXPECT_EQ(label->text(), "Name: Deskgate\nVersion: 7.2.0.14");
    EXPECT_EQ(view.componentPath(), s_bundle);
    EXPECT_EQ(view.componentName(), "Deskgate");
}

} // namespace
