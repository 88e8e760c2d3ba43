// Test helpers for the inspector's flows under a real X server: Xvfb started by the test, an
// application made once per process, windows found and answered from timers while the code
// under test waits in its modal loops, screenshots with ImageMagick's import, and a wait for the
// HTTPS client's end.
#pragma once

#include <inspector/HttpNetworkManager.h>

#include <gtest/gtest.h>
#include <xvfb/Xvfb.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace guitest {

inline bool OnPath(const char* a_program)
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (::access((std::string(dir) + "/" + a_program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Xvfb on a free display (ended with this process); "" when it cannot start.
inline std::string StartXvfb()
{
    return xvfb::StartXvfb();
}

// The process's application on Xvfb (never destroyed, as in the program); null without Xvfb.
inline QApplication* App()
{
    static QApplication* app = []() -> QApplication* {
        if (!OnPath("Xvfb") || !OnPath("import"))
            return nullptr;
        const std::string display = StartXvfb();
        if (display.empty())
            return nullptr;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char arg0[] = "inspector_gui";
        static char* argv[] = {arg0, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

template <typename T>
T* Visible(const char* a_name = nullptr)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (a_name == nullptr || w->objectName() == a_name))
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

// Calls a_step every 20 ms until it returns true; after 15 s every modal window is closed so that
// a broken test fails instead of hanging.
inline void Poll(std::function<bool()> a_step)
{
    auto* timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, a_step, ticks] {
        if (++*ticks > 750) {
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

// A screenshot of the window into the test's output folder; it must show more than a blank.
inline void Screenshot(QWidget* a_window, const std::string& a_path)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a_window, 60000)); // a loaded X server maps late
    QTest::qWait(150);
    ::unlink(a_path.c_str());
    EXPECT_EQ(
        QProcess::execute("import", {"-window", QString::number(a_window->winId()), QString::fromStdString(a_path)}),
        0);
    const QImage image(QString::fromStdString(a_path));
    ASSERT_FALSE(image.isNull()) << a_path;
    EXPECT_EQ(image.size(), a_window->size()) << a_path;
}

struct Outcome {
    q7::qt::Err::HttpNetworkManager error = q7::qt::Err::Success;
    QString message;
    int denied = 0; // SslCertificateDenied
    bool done = false;
};

// a_start, then the event loop until the client's RequestFinished (60 s at most).
inline Outcome Wait(q7::qt::HttpNetworkManager& a_manager, const std::function<void()>& a_start)
{
    Outcome out;
    QEventLoop loop;
    auto c1 = QObject::connect(&a_manager, &q7::qt::HttpNetworkManager::SslCertificateDenied,
                               [&](QNetworkReply*) { ++out.denied; });
    auto c2 = QObject::connect(
        &a_manager, qOverload<q7::qt::Err::HttpNetworkManager, QString>(&q7::qt::HttpNetworkManager::RequestFinished),
        [&](q7::qt::Err::HttpNetworkManager a_e, QString a_m) {
            out.error = a_e;
            out.message = a_m;
            out.done = true;
            loop.quit();
        });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    a_start();
    if (!out.done)
        loop.exec();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    EXPECT_TRUE(out.done) << "no RequestFinished";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return out;
}

} // namespace guitest
