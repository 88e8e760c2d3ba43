// The base of the start screens (welcome, splash): keeps the application delegate, makes its
// window on first use, centres and shows it, and tells the delegate when the screen is done.
// Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QWidget;
class VaroClientAppDelegateInterface;

class varo_StartupScreenController : public QObject {
public:
    // a_controller is not owned and outlives the screen.
    varo_StartupScreenController(VaroClientAppDelegateInterface* a_controller, const QString& a_windowNibName);
    ~varo_StartupScreenController() override;

    // The screen's window, built (windowDidLoad) on first use.
    QWidget* window() const;
    QString windowNibName() const { return m_windowNibName; }

    // Centres the window on the screen, then shows it.
    virtual void showWindow(QObject* a_sender);
    // Closes the window and calls the delegate's startupScreenLifespanDidEnd, which may release
    // this controller: nothing touches it afterwards. Closing the window from its title bar ends
    // the screen the same way, so the client never waits for a screen nobody sees.
    virtual void lifeSpanCompleted();

protected:
    // Fills the freshly made window.
    virtual void windowDidLoad() {}

    bool eventFilter(QObject* a_watched, QEvent* a_event) override;

    VaroClientAppDelegateInterface* Controller;

private:
    struct DeleteLater {
        void operator()(QWidget* a_window) const;
    };
    QString m_windowNibName;
    bool m_closing = false;
    mutable std::unique_ptr<QWidget, DeleteLater> m_window;
};
