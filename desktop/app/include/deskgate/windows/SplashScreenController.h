// The splash screen: name, version and about text for three seconds, then it shrinks into the
// status-bar icon.
#pragma once

#include <deskgate/windows/StartupScreenController.h>

#include <memory>

namespace foundation {
class UTimer;
}

class varo_SplashScreenController : public varo_StartupScreenController {
public:
    explicit varo_SplashScreenController(VaroClientAppDelegateInterface* a_controller);
    ~varo_SplashScreenController() override;

    // How long the screen stays before it ends.
    static constexpr double kLifespanSeconds = 3.0;
    // How long the window takes to move into the status-bar icon.
    static constexpr int kShrinkMilliseconds = 200;

    // Shows the window as the base does and ends the screen after kLifespanSeconds.
    void showWindow(QObject* a_sender) override;
    // Shows the status-bar icon, moves the window into the icon's rectangle, then ends the
    // screen as the base does. A second call changes nothing.
    void lifeSpanCompleted() override;

protected:
    void windowDidLoad() override;

private:
    void createSplashScreen();

    std::unique_ptr<foundation::UTimer> m_lifespanTimer;
    bool m_ending = false;
};
