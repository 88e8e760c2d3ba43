// The client's windows on a real X server in tests: Xvfb started by the test process (ended
// with it), one QApplication with settings in a temporary home, a real connection model with
// recording fake controllers, a recording application delegate, and waits on conditions.
#pragma once

#include "model_fakes.h"

#include <deskgate/shell/AppDelegate.h>
#include <xvfb/Xvfb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace windowtest {

// The process's application on Xvfb, never destroyed; null without Xvfb.
inline QApplication* app(const char* a_name)
{
    static QApplication* instance = [a_name]() -> QApplication* {
        const std::string display = xvfb::StartXvfb();
        if (display.empty())
            return nullptr;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static QTemporaryDir home;
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(a_name), nullptr};
        auto* created = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("deskgate-test");
        QCoreApplication::setApplicationName(a_name);
        return created;
    }();
    return instance;
}

// Runs the event loop until the condition holds or the time is up; → the condition.
inline bool waitUntil(const std::function<bool()>& a_condition, int a_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!a_condition()) {
        if (timer.elapsed() > a_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Keeps a picture of the window for review in the test's working folder.
inline void screenshot(QWidget* a_window, const QString& a_name)
{
    waitUntil([a_window] { return a_window->isVisible(); });
    QCoreApplication::processEvents();
    a_window->grab().save(QDir::current().filePath(a_name + QStringLiteral(".png")));
}

// The alert's button captions, in order.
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

// The application delegate as the windows see it, recording what they ask.
class RecordingDelegate final : public VaroClientAppDelegateInterface {
public:
    StandaloneModel* model() const override { return m_model; }
    void switchClientMode(int32_t a_mode) override { calls.push_back("switchClientMode:" + std::to_string(a_mode)); }
    void enableDisableModeButtons(bool a_enable) override
    {
        calls.push_back(std::string("enableDisableModeButtons:") + (a_enable ? "1" : "0"));
    }
    void act_ShowLogs(QObject* a_sender) override
    {
        calls.push_back("act_ShowLogs");
        logsSender = a_sender;
    }
    void changeServer(const std::shared_ptr<ProfileServerItem>&) override { calls.push_back("changeServer"); }
    void startupScreenLifespanDidEnd() override {}
    void setShowStatusBarIcon(bool) override {}
    QRect getMenuBarIconOnScreenLocation() const override { return {}; }

    StandaloneModel* m_model = nullptr;
    std::vector<std::string> calls;
    QObject* logsSender = nullptr;
};

} // namespace windowtest
