#include <deskgate/shell/ProgramModelServices.h>

#include <deskgate/AutoUpgradeController.h>
#include <deskgate/ConnectivityController.h>
#include <deskgate/LocationAwarnessController.h>
#include <deskgate/ProfileDownloaderController.h>
#include <deskgate/SessionController.h>
#include <deskgate/SessionTimeoutNotifier.h>
#include <deskgate/TunnelController.h>

std::unique_ptr<ProfileDownloaderControllerInterface> ProgramModelServices::createProfileController()
{
    return std::make_unique<ProfileDownloaderController>();
}

std::unique_ptr<LocationAwarnessControllerInterface> ProgramModelServices::createLocationAwarnessController()
{
    return std::make_unique<LocationAwarnessController>();
}

std::unique_ptr<SessionControllerInterface> ProgramModelServices::createSessionController()
{
    return std::make_unique<SessionController>();
}

std::unique_ptr<TunnelControllerInterface> ProgramModelServices::createTunnelController()
{
    return std::make_unique<TunnelController>();
}

std::unique_ptr<AutoUpgradeControllerInterface> ProgramModelServices::createAutoUpgradeController()
{
    return std::make_unique<AutoUpgradeController>();
}

std::unique_ptr<ConnectivityControllerInterface> ProgramModelServices::createConnectivityController()
{
    return std::make_unique<ConnectivityController>();
}

std::unique_ptr<SessionTimeoutNotifierInterface>
ProgramModelServices::createTimeoutNotifier(qint64 a_idleTimeout, qint64 a_maxTimeout, const QDateTime& a_sessionStart)
{
    return std::make_unique<SessionTimeoutNotifier>(a_idleTimeout, a_maxTimeout, a_sessionStart);
}
