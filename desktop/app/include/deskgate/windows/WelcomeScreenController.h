// The welcome screen: the product, its guide link and the "do not show again" choice; it lasts
// until the user continues.
#pragma once

#include <deskgate/windows/StartupScreenController.h>

class QCheckBox;
class QPushButton;
class LinkTextField;

class varo_WelcomeScreenController : public varo_StartupScreenController {
public:
    explicit varo_WelcomeScreenController(VaroClientAppDelegateInterface* a_controller);

    // Shows the window as the base does, then stores the check box's state.
    void showWindow(QObject* a_sender) override;
    void act_Continue(QObject* a_sender);
    void act_DoNotShowOnStart(QObject* a_sender);
    // "Q7DoNotShowWelcomeScreenOnStart": "1" with the check box on, "0" with it off.
    void doNotShowWelcomeScreenOnStart();

    QPushButton* out_Continue() const;
    QCheckBox* out_DoNotShowOnStart() const;
    LinkTextField* out_HelpGuideURL() const;

protected:
    void windowDidLoad() override;

private:
    void createWelcomeScreen();
    void createAnchorURL();

    QPushButton* m_continue = nullptr;
    QCheckBox* m_doNotShowOnStart = nullptr;
    LinkTextField* m_helpGuideURL = nullptr;
};
