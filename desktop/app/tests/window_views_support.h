// What the log and server management window tests share: Xvfb started once per process with the application on it (and a
// temporary home for the settings and the user's files), a fake of the application delegate that
// hands out the model, waiting on a condition while the event loop runs, and screenshots kept in
// the test's working folder.
#pragma once

#include <deskgate/StandaloneModel.h>
#include <deskgate/shell/AppDelegate.h>

#include <foundation/UApplication.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace windowtest {

inline std::string startXvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

// The home folder of the process (a temporary folder), set before the application exists.
inline QString home()
{
    static QTemporaryDir dir;
    return dir.path();
}

// Once per process: Xvfb, the home folder, the application. False without a display.
inline bool startGui(const char* a_name)
{
    static const bool ok = [a_name] {
        const std::string display = startXvfb();
        if (display.empty())
            return false;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("HOME", home().toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (home() + "/.config").toLocal8Bit().constData(), 1);
        if (foundation::UApplication::sharedApplication() == nullptr)
            return false;
        QCoreApplication::setOrganizationName(QStringLiteral("deskgate-test"));
        QCoreApplication::setApplicationName(QString::fromLatin1(a_name));
        return true;
    }();
    return ok;
}

inline bool runUntil(const std::function<bool()>& a_done, int a_ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!a_done()) {
        if (t.elapsed() > a_ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The window's picture in the working folder, for review.
inline void screenshot(QWidget* a_window, const QString& a_name)
{
    if (a_window != nullptr)
        a_window->grab().save(a_name + QStringLiteral(".png"));
}

inline QStringList captions(const QMessageBox* a_box)
{
    QStringList out;
    if (a_box != nullptr)
        for (QAbstractButton* b : a_box->buttons())
            out << b->text();
    return out;
}

// Clicks the alert's button with that caption; false when there is none.
inline bool clickButton(QMessageBox* a_box, const QString& a_caption)
{
    if (a_box == nullptr)
        return false;
    for (QAbstractButton* b : a_box->buttons())
        if (b->text() == a_caption) {
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        }
    return false;
}

// The application delegate as the windows see it: it only hands out the model.
class FakeAppDelegate final : public VaroClientAppDelegateInterface {
public:
    StandaloneModel* model() const override { return m_model; }
    void switchClientMode(int32_t) override {}
    void enableDisableModeButtons(bool) override {}
    void act_ShowLogs(QObject*) override {}
    void changeServer(const std::shared_ptr<ProfileServerItem>&) override {}
    void startupScreenLifespanDidEnd() override {}
    void setShowStatusBarIcon(bool) override {}
    QRect getMenuBarIconOnScreenLocation() const override { return {}; }

    StandaloneModel* m_model = nullptr;
};

}  // namespace windowtest
