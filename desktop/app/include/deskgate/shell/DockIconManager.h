// The menu-bar client's Dock rule: while one of its windows is open the application has an
// icon and a menu bar like an ordinary one (regular activation policy), when the last one closes
// it goes back to a menu-bar application (accessory policy). Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QWidget;

class DockIconManager final : public QObject {
public:
    static DockIconManager& sharedManager();

    static void showAppIcon();
    static void hideAppIcon();

    // Registers the window, then shows the icon.
    void showAppIconForWindow(QWidget* a_window);
    void registerWindow(QWidget* a_window);
    // Removes every occurrence of the window.
    void unregisterWindow(QWidget* a_window);
    void hideAppIconIfNeeded();

    bool doNotHideDockIcon() const { return m_doNotHideDockIcon; }
    // Clearing the flag hides the icon at once when no window is registered.
    void setDoNotHideDockIcon(bool a_value);

    // Registered windows, in the order shown; a window shown several times is listed as often.
    std::vector<QWidget*> openedWindows() const;

    // Every top-level window that closes in the process (the platform's will-close
    // notification; a close the window refuses is none): unregistered, then the icon hidden
    // unless the flag is set.
    void windowWillClose(QWidget* a_window);

private:
    DockIconManager();
    bool eventFilter(QObject* a_watched, QEvent* a_event) override;
    bool takeClosing(QWidget* a_window);
    void closeSettled(const QPointer<QWidget>& a_window);

    bool m_doNotHideDockIcon = false;
    std::vector<QPointer<QWidget>> m_openedWindows;
    // Windows whose close event is under way, until their hide or the next turn of the loop.
    std::vector<QPointer<QWidget>> m_closing;
};

// Shows a window of the client the way the status menu does: the Dock icon first, then the
// window raised and activated.
void showWindowShowingDockIcon(QWidget* a_window);
