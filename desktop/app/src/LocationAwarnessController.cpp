#include <deskgate/LocationAwarnessController.h>
#include <deskgate/StandaloneModel.h>

#include <base/UErrorLog.h>

#include <foundation/UNotificationCenter.h>

namespace {
const char* const kLocationFn = "LocationAwarnessController";
} // namespace

LocationAwarnessController::LocationAwarnessController() : m_service(std::make_unique<LocationAwarnessService>())
{
    m_service->setDelegate(this);
}

LocationAwarnessController::~LocationAwarnessController()
{
    m_service->setDelegate(nullptr);
    m_service->deactivate();
}

QStringList LocationAwarnessController::suffixesFromProfiles(const Profile* a_server, const Profile* a_client,
                                                             const Profile* a_user)
{
    for (const Profile* profile : {a_server, a_client, a_user}) {
        if (profile == nullptr)
            continue;
        const std::shared_ptr<ProfileLocationItem> locations = profile->locations.load();
        if (!locations)
            continue;
        const QStringList suffixes = locations->dnsSuffixes.load();
        if (!suffixes.isEmpty())
            return suffixes;
    }
    return {};
}

void LocationAwarnessController::activate(StandaloneModelProtocol* a_model)
{
    m_model = a_model;
    QStringList suffixes;
    if (m_model) {
        const auto server = m_model->_serverProfile();
        const auto client = m_model->_clientProfile();
        const auto user = m_model->_userProfile();
        suffixes = suffixesFromProfiles(server.get(), client.get(), user.get());
    }
    if (!suffixes.isEmpty()) {
        m_serviceActive = true;
        m_service->activate(suffixes);
    } else {
        postNotification(kLocationOutsideEnterprise);
    }
    ULOG_FN(LOGLEVEL_EXTENDED, kLocationFn, "LocationAwarness Controller, Controller activated");
}

void LocationAwarnessController::deactivate()
{
    m_service->deactivate();
    m_serviceActive = false;
    ULOG_FN(LOGLEVEL_EXTENDED, kLocationFn, "LocationAwarness Controller, Controller deactivated");
}

void LocationAwarnessController::LocationAwarnessSuffixesMatched()
{
    postNotification(kLocationInsideEnterprise);
}

void LocationAwarnessController::LocationAwarnessSuffixesNotMatched()
{
    postNotification(kLocationOutsideEnterprise);
}

void LocationAwarnessController::postNotification(int a_state)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(QString::fromLatin1(LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const LocationAwarnessControllerInterface*>(this),
                                     {{QString::fromLatin1(ControllerStateKey), a_state}}),
        foundation::UNotificationQueue::PostASAP);
    if (a_state == kLocationOutsideEnterprise) {
        m_state = kLocationOutsideEnterprise;
        ULOG_FN(LOGLEVEL_EXTENDED, kLocationFn, "LocationAwarness Controller, LAN not detected, state");
    } else if (a_state == kLocationInsideEnterprise) {
        m_state = kLocationInsideEnterprise;
        ULOG_FN(LOGLEVEL_EXTENDED, kLocationFn, "LocationAwarness Controller, LAN detected, state");
    } else {
        ULOG_FN(LOGLEVEL_EXTENDED, kLocationFn, "LocationAwarness Controller, Unknown, state");
    }
}
