// What the program's connection model is made of: the real controllers (profile download,
// location awareness, logon session, tunnel, component upgrade, connectivity) and session
// time-out notifiers, with the system ties of the services' defaults.
#pragma once

#include <deskgate/StandaloneModel.h>

class ProgramModelServices final : public StandaloneModelServices {
public:
    std::unique_ptr<ProfileDownloaderControllerInterface> createProfileController() override;
    std::unique_ptr<LocationAwarnessControllerInterface> createLocationAwarnessController() override;
    std::unique_ptr<SessionControllerInterface> createSessionController() override;
    std::unique_ptr<TunnelControllerInterface> createTunnelController() override;
    std::unique_ptr<AutoUpgradeControllerInterface> createAutoUpgradeController() override;
    std::unique_ptr<ConnectivityControllerInterface> createConnectivityController() override;
    std::unique_ptr<SessionTimeoutNotifierInterface> createTimeoutNotifier(qint64 a_idleTimeout, qint64 a_maxTimeout,
                                                                           const QDateTime& a_sessionStart) override;
};
