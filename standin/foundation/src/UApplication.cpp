#include <foundation/UApplication.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>

namespace foundation {

namespace {

// Qt ends the process (qFatal) when its platform plug-in cannot connect; a daemon that merely
// asks a question must not die of that, so look for a display first.
bool displayAvailable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* name = (platform && *platform) ? platform : "xcb";
    if (std::strncmp(name, "xcb", 3) == 0) {
        const char* display = std::getenv("DISPLAY");
        return display && *display;
    }
    if (std::strncmp(name, "wayland", 7) == 0) {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        return display && *display;
    }
    return true; // offscreen, minimal, vnc, ...
}

// Qt keeps references to argc and argv for the application's lifetime.
int g_argc = 1;
char g_argv0[] = "varo";
char* g_argv[] = {g_argv0, nullptr};

// The Qt application this layer made lives until the process ends and is never deleted: at
// exit Qt's own globals are gone before ours, and its destructor would touch them.
QApplication* g_ownedQtApplication = nullptr;
std::unique_ptr<UApplication> g_application;

} // namespace

struct UApplication::ModalSession {
    QEventLoop loop;
    int code = ModalResponseAbort;
    bool stopped = false;

    void stop(int a_code)
    {
        if (stopped)
            return;
        stopped = true;
        code = a_code;
        loop.exit(0);
    }
};

namespace {

// A window closed by the window manager (a spontaneous close) ends its modal run as aborted;
// closes made by the program itself come with their own stop code.
class CloseWatcher : public QObject {
public:
    explicit CloseWatcher(std::function<void()> a_onEnd) : m_onEnd(std::move(a_onEnd)) {}

    bool eventFilter(QObject* a_watched, QEvent* a_event) override
    {
        if (a_event->type() == QEvent::Close && a_event->spontaneous())
            m_onEnd();
        return QObject::eventFilter(a_watched, a_event);
    }

private:
    std::function<void()> m_onEnd;
};

} // namespace

UApplication* UApplication::sharedApplication()
{
    if (g_application)
        return g_application.get();
    if (QCoreApplication::instance()) {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return nullptr;
    } else {
        if (!displayAvailable())
            return nullptr;
        g_ownedQtApplication = new QApplication(g_argc, g_argv);
    }
    g_application.reset(new UApplication());
    return g_application.get();
}

UApplication::~UApplication() = default;

int UApplication::runModalForWindow(QWidget* a_window)
{
    if (!a_window)
        return ModalResponseAbort;

    ModalSession session;
    m_sessions.push_back(&session);

    CloseWatcher watcher([&session] { session.stop(ModalResponseAbort); });
    QPointer<QWidget> window(a_window);
    window->installEventFilter(&watcher);
    QObject::connect(a_window, &QObject::destroyed, &watcher, [&session] { session.stop(ModalResponseAbort); });
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->raise();
    window->activateWindow();

    if (!session.stopped)
        session.loop.exec();

    if (window)
        window->removeEventFilter(&watcher);
    m_sessions.pop_back();
    return session.code;
}

void UApplication::stopModalWithCode(int a_code)
{
    if (!m_sessions.empty())
        m_sessions.back()->stop(a_code);
}

bool UApplication::setActivationPolicy(int a_policy)
{
    if (a_policy != ActivationPolicyRegular && a_policy != ActivationPolicyAccessory)
        return false;
    m_activationPolicy = a_policy;
    return true;
}

} // namespace foundation
