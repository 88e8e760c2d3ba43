#include <deskgate/shell/DockIconManager.h>

#include <base/UErrorLog.h>
#include <foundation/UApplication.h>

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <algorithm>

namespace {

constexpr const char* kDockFn = "DockIconManager";

void setPolicy(int a_policy)
{
    foundation::UApplication* application = foundation::UApplication::sharedApplication();
    if (application == nullptr || !application->setActivationPolicy(a_policy))
        ULOG_FN(LOGLEVEL_EXTENDED, kDockFn, "Could not bring the application to front, %1", -1);
}

} // namespace

DockIconManager& DockIconManager::sharedManager()
{
    static DockIconManager* manager = new DockIconManager(); // lives as long as the process
    return *manager;
}

DockIconManager::DockIconManager()
{
    // Close events of every window of the process reach the manager.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
}

bool DockIconManager::eventFilter(QObject* a_watched, QEvent* a_event)
{
    // The event's type first: objects that are being destroyed still get events.
    const QEvent::Type type = a_event->type();
    if ((type != QEvent::Close && type != QEvent::Hide) || !a_watched->isWidgetType() ||
        !static_cast<QWidget*>(a_watched)->isWindow())
        return false;
    auto* widget = static_cast<QWidget*>(a_watched);
    // The close event comes before the window's own handler decides; an accepted close hides
    // the window right after it, a refused one leaves it on screen.
    if (type == QEvent::Close) {
        m_closing.emplace_back(widget);
        QPointer<QWidget> window(widget);
        QMetaObject::invokeMethod(
            this, [this, window] { closeSettled(window); }, Qt::QueuedConnection);
    } else if (takeClosing(widget)) {
        windowWillClose(widget);
    }
    return false;
}

bool DockIconManager::takeClosing(QWidget* a_window)
{
    const auto found = std::find(m_closing.begin(), m_closing.end(), a_window);
    if (found == m_closing.end())
        return false;
    m_closing.erase(found);
    return true;
}

void DockIconManager::closeSettled(const QPointer<QWidget>& a_window)
{
    std::erase_if(m_closing, [](const QPointer<QWidget>& window) { return window.isNull(); });
    // No hide followed: a window already hidden (or gone) was closed, one on screen refused.
    if (a_window.isNull())
        windowWillClose(nullptr);
    else if (takeClosing(a_window.data()) && a_window->isHidden())
        windowWillClose(a_window.data());
}

void DockIconManager::showAppIcon()
{
    setPolicy(foundation::UApplication::ActivationPolicyRegular);
}

void DockIconManager::hideAppIcon()
{
    setPolicy(foundation::UApplication::ActivationPolicyAccessory);
}

void DockIconManager::showAppIconForWindow(QWidget* a_window)
{
    registerWindow(a_window);
    showAppIcon();
}

void DockIconManager::registerWindow(QWidget* a_window)
{
    if (a_window != nullptr)
        m_openedWindows.emplace_back(a_window);
}

void DockIconManager::unregisterWindow(QWidget* a_window)
{
    std::erase_if(m_openedWindows,
                  [a_window](const QPointer<QWidget>& window) { return window.isNull() || window == a_window; });
}

void DockIconManager::hideAppIconIfNeeded()
{
    std::erase_if(m_openedWindows, [](const QPointer<QWidget>& window) { return window.isNull(); });
    if (m_openedWindows.empty())
        hideAppIcon();
}

void DockIconManager::setDoNotHideDockIcon(bool a_value)
{
    m_doNotHideDockIcon = a_value;
    if (!a_value)
        hideAppIconIfNeeded();
}

std::vector<QWidget*> DockIconManager::openedWindows() const
{
    std::vector<QWidget*> windows;
    for (const QPointer<QWidget>& window : m_openedWindows)
        if (!window.isNull())
            windows.push_back(window.data());
    return windows;
}

void DockIconManager::windowWillClose(QWidget* a_window)
{
    unregisterWindow(a_window);
    if (!m_doNotHideDockIcon)
        hideAppIconIfNeeded();
}

void showWindowShowingDockIcon(QWidget* a_window)
{
    if (a_window == nullptr)
        return;
    DockIconManager::sharedManager().showAppIconForWindow(a_window);
    a_window->show();
    a_window->raise();
    a_window->activateWindow();
}
