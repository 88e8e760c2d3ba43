#include <deskgate/windows/StartupScreenController.h>

#include <deskgate/shell/AppDelegate.h>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void varo_StartupScreenController::DeleteLater::operator()(QWidget* a_window) const
{
    // The delegate may release the screen from inside one of the window's own handlers.
    a_window->hide();
    a_window->deleteLater();
}

varo_StartupScreenController::varo_StartupScreenController(VaroClientAppDelegateInterface* a_controller,
                                                           const QString& a_windowNibName)
    : Controller(a_controller), m_windowNibName(a_windowNibName)
{
}

varo_StartupScreenController::~varo_StartupScreenController() = default;

QWidget* varo_StartupScreenController::window() const
{
    if (!m_window) {
        m_window.reset(new QWidget(nullptr, Qt::Window));
        m_window->setObjectName(m_windowNibName);
        m_window->installEventFilter(const_cast<varo_StartupScreenController*>(this));
        const_cast<varo_StartupScreenController*>(this)->windowDidLoad();
    }
    return m_window.get();
}

void varo_StartupScreenController::showWindow(QObject*)
{
    QWidget* screenWindow = window();
    const QScreen* screen =
        screenWindow->screen() != nullptr ? screenWindow->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        QRect frame = screenWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        screenWindow->move(frame.topLeft());
    }
    screenWindow->show();
    screenWindow->raise();
    screenWindow->activateWindow();
}

void varo_StartupScreenController::lifeSpanCompleted()
{
    m_closing = true;
    if (m_window)
        m_window->close();
    if (Controller != nullptr)
        Controller->startupScreenLifespanDidEnd();
}

bool varo_StartupScreenController::eventFilter(QObject* a_watched, QEvent* a_event)
{
    if (a_watched == m_window.get() && a_event->type() == QEvent::Close && !m_closing) {
        m_closing = true;
        // After the close event: the delegate may release this controller.
        QMetaObject::invokeMethod(
            this, [this] { lifeSpanCompleted(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(a_watched, a_event);
}
