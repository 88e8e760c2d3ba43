// The application object of a process that shows windows, over Qt Widgets.
//
// Stands in for the shared application of the platform's framework: the desktop client, the
// daemon and the plug-in reach windows only through it. One per process, created on first use,
// owned by this layer (it owns the Qt application object only when it created it). Used on the
// main thread only.
#pragma once

#include <vector>

class QWidget;

namespace foundation {

class UApplication {
public:
    // Modal result when the window ended without stopModalWithCode (closed by the window
    // manager, or destroyed).
    static constexpr int ModalResponseAbort = -1000;

    // The process's application object; creates the Qt application on first use. Null when the
    // process cannot show windows: no display to connect to, or a Qt core application without
    // widgets already exists.
    static UApplication* sharedApplication();

    // Shows the window application-modal and runs an event loop until stopModalWithCode (or
    // abortModal) ends it; returns that code. Runs nested when called from a modal run.
    // The caller keeps ownership of the window.
    int runModalForWindow(QWidget* window);

    // Ends the innermost modal run with the code; nothing happens outside a modal run.
    void stopModalWithCode(int code);
    void abortModal() { stopModalWithCode(ModalResponseAbort); }

    // Whether a modal run is in progress.
    bool isModal() const { return !m_sessions.empty(); }

    // The activation policy: regular (a Dock icon and a menu bar, like an ordinary application)
    // or accessory (a menu-bar application without them). Linux has no Dock; the value is kept
    // for whoever asks (the desktop client's tests) and changes nothing else.
    static constexpr int ActivationPolicyRegular = 0;
    static constexpr int ActivationPolicyAccessory = 1;
    bool setActivationPolicy(int policy);
    int activationPolicy() const { return m_activationPolicy; }

    UApplication(const UApplication&) = delete;
    UApplication& operator=(const UApplication&) = delete;
    ~UApplication();

private:
    struct ModalSession;
    UApplication() = default;

    std::vector<ModalSession*> m_sessions; // innermost last; each lives on its run's stack
    int m_activationPolicy = ActivationPolicyRegular;
};

} // namespace foundation
