// What the client's windows ask of the application delegate (`VaroClientAppDelegate`), their
// "Controller". The windows keep it as a plain pointer they do not own; the delegate outlives
// them. Main thread only.
#pragma once

#include <QRect>

#include <cstdint>
#include <memory>

class QObject;
class ProfileServerItem;
class StandaloneModel;

class VaroClientAppDelegateInterface {
public:
    virtual ~VaroClientAppDelegateInterface() = default;

    // The connection model; null until it announced itself (state 1).
    virtual StandaloneModel* model() const = 0;
    // Asks the model for a client mode (0 Autoconnect ... 4 Logout), as the status menu does.
    virtual void switchClientMode(int32_t a_mode) = 0;
    // Enables or disables the status menu's mode item.
    virtual void enableDisableModeButtons(bool a_enable) = 0;
    // Opens the log window (from the details window's button).
    virtual void act_ShowLogs(QObject* a_sender) = 0;
    // Makes the server current (after the server change confirmation).
    virtual void changeServer(const std::shared_ptr<ProfileServerItem>& a_server) = 0;
    // A welcome or splash screen is done; the delegate releases it.
    virtual void startupScreenLifespanDidEnd() = 0;
    // Shows or removes the status-bar (tray) icon.
    virtual void setShowStatusBarIcon(bool a_show) = 0;
    // Where the status-bar icon sits on the screen, in global coordinates (empty when unknown).
    virtual QRect getMenuBarIconOnScreenLocation() const = 0;
};
