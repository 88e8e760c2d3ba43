// What the logon page bridge asks of the desktop client model: its always-connected mode, the
// selected server item and the two profiles (either may be missing).
#pragma once

#include <desktop/Profile.h>

#include <memory>

class StandaloneModelProtocol {
public:
    virtual bool alwaysConnectedModeEnabled() const = 0;
    virtual std::shared_ptr<ProfileServerItem> currentServer() const = 0;
    virtual std::shared_ptr<Profile> _userProfile() const = 0;
    virtual std::shared_ptr<Profile> _serverProfile() const = 0;

protected:
    ~StandaloneModelProtocol() = default;
};
