// The proxy credentials window on a real X server (Xvfb, started by the test) through the
// xcb platform, driven with Qt Test; a screenshot of it is left in the test's output folder.
#include <platform/AppDelegate.h>
#include <platform/authProxyDlg.h>

#include <foundation/UApplication.h>
#include <xvfb/Xvfb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#ifndef TEST_OUTPUT_DIR
#error "TEST_OUTPUT_DIR: where the screenshot goes"
#endif

namespace {

bool onPath(const char* a_program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        if (access((dirs.substr(at, end - at) + "/" + a_program).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

class AuthProxyDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!onPath("Xvfb") || !onPath("import"))
            return;
        s_display = xvfb::StartXvfb();
        if (!s_display.empty()) {
            setenv("DISPLAY", s_display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }

    void SetUp() override
    {
        if (s_display.empty())
            GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
        ASSERT_NE(foundation::UApplication::sharedApplication(), nullptr);
    }

    // Runs a_drive on the credentials window once the modal run shows it. A guard ends a run that
    // nobody answers, so a broken test fails instead of hanging.
    void whenShown(std::function<void(QWidget*)> a_drive)
    {
        m_shown = false;
        QTimer::singleShot(0, [this, a_drive] {
            QWidget* window = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "authProxyWindow" && w->isVisible())
                    window = w;
            if (!window) {
                ADD_FAILURE() << "no credentials window";
                foundation::UApplication::sharedApplication()->abortModal();
                return;
            }
            m_shown = true;
            a_drive(window);
        });
        QTimer::singleShot(10000, [] {
            if (foundation::UApplication::sharedApplication()->isModal())
                foundation::UApplication::sharedApplication()->abortModal();
        });
    }

    static QLineEdit* field(QWidget* a_window, const char* a_name) { return a_window->findChild<QLineEdit*>(a_name); }
    static void click(QWidget* a_window, const char* a_button)
    {
        QTest::mouseClick(a_window->findChild<QPushButton*>(a_button), Qt::LeftButton);
    }
    static std::string text(CFStringRef a_string)
    {
        char buffer[1024] = {};
        if (!a_string || !CFStringGetCString(a_string, buffer, sizeof buffer, kCFStringEncodingUTF8))
            return "<invalid>";
        return buffer;
    }

    static std::string s_display;
    bool m_shown = false;
};

std::string AuthProxyDlgTest::s_display;

TEST_F(AuthProxyDlgTest, ShowsTheWindowAndKeeps64CharactersOfTyping)
{
    const QString typed = QString("0123456789").repeated(10); // 100 characters
    const std::string screenshot = std::string(TEST_OUTPUT_DIR) + "/authProxyDlg.png";
    unlink(screenshot.c_str());
    whenShown([&](QWidget* window) {
        EXPECT_EQ(window->windowTitle(), "Varo Client");
        EXPECT_EQ(window->size(), QSize(320, 200));
        auto* prompt = window->findChild<QLabel*>("prompt");
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->text(), "Authorization for <b>proxy.example</b> proxy server required. "
                                  "Please type username and password.");
        EXPECT_EQ(prompt->textFormat(), Qt::PlainText);
        EXPECT_EQ(field(window, "usernameField")->geometry(), QRect(120, 80, 180, 20));
        EXPECT_EQ(field(window, "passwordField")->geometry(), QRect(120, 110, 180, 20));
        EXPECT_EQ(field(window, "passwordField")->echoMode(), QLineEdit::Password);

        QTest::keyClicks(field(window, "usernameField"), typed);
        field(window, "passwordField")->insert(typed); // as a paste would
        EXPECT_EQ(field(window, "usernameField")->text(), typed.left(64));
        EXPECT_EQ(field(window, "passwordField")->text(), typed.left(64));

        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(200);
        const int rc = QProcess::execute(
            "import", {"-window", QString::number(window->winId()), QString::fromStdString(screenshot)});
        EXPECT_EQ(rc, 0);
        click(window, "btnAccept");
    });
    CFStringRef user = nullptr;
    CFStringRef password = nullptr;
    EXPECT_EQ(authProxyDlg("<b>proxy.example</b>", &user, &password), 0);
    EXPECT_TRUE(m_shown);
    EXPECT_EQ(text(user), typed.left(64).toStdString());
    EXPECT_EQ(text(password), typed.left(64).toStdString());
    if (user)
        CFRelease(user);
    if (password)
        CFRelease(password);

    // The screenshot is the window as drawn: its size, and more than a blank area.
    QImage image(QString::fromStdString(screenshot));
    ASSERT_FALSE(image.isNull()) << screenshot;
    EXPECT_EQ(image.size(), QSize(320, 200));
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
}

TEST_F(AuthProxyDlgTest, OkWithEmptyFieldsGivesTwoEmptyStrings)
{
    whenShown([](QWidget* window) { click(window, "btnAccept"); });
    CFStringRef user = nullptr;
    CFStringRef password = nullptr;
    EXPECT_EQ(authProxyDlg("proxy.example", &user, &password), 0);
    EXPECT_TRUE(m_shown);
    EXPECT_EQ(text(user), "");
    EXPECT_EQ(text(password), "");
    if (user)
        CFRelease(user);
    if (password)
        CFRelease(password);
}

TEST_F(AuthProxyDlgTest, CancelLeavesTheOutputsAlone)
{
    whenShown([](QWidget* window) {
        QTest::keyClicks(field(window, "usernameField"), "alice");
        QTest::keyClicks(field(window, "passwordField"), "secret");
        click(window, "btnCancel");
    });
    CFStringRef before = CFStringCreateWithCString(kCFAllocatorDefault, "untouched", kCFStringEncodingUTF8);
    CFStringRef user = before;
    CFStringRef password = before;
    EXPECT_EQ(authProxyDlg("proxy.example", &user, &password), -1);
    EXPECT_TRUE(m_shown);
    EXPECT_EQ(user, before);
    EXPECT_EQ(password, before);
    CFRelease(before);
}

TEST_F(AuthProxyDlgTest, NullOutputShowsNothing)
{
    CFStringRef user = nullptr;
    CFStringRef password = nullptr;
    // A window would block here until the guard aborted it; -2 comes back at once.
    EXPECT_EQ(authProxyDlg("proxy.example", &user, nullptr), -2);
    EXPECT_EQ(authProxyDlg("proxy.example", nullptr, &password), -2);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(password, nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "authProxyWindow" && w->isVisible());
}

} // namespace
