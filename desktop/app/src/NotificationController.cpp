#include <deskgate/NotificationController.h>
#include <deskgate/StandaloneModel.h>
#include <deskgate/TunnelController.h>

#include <base/UErrorLog.h>

namespace {

const char* const kNotificationFn = "Notification Controller";

struct SystemNotification {
    int state;
    const char* title;
    const char* text;
};

// Each text is its own string-table key (13 and 21 differ in case and stop).
const SystemNotification kNotifications[] = {
    {kModelProfileDownloadFailed, "Error", "Can't receive settings from server."},
    {kModelLogonNeedsUser, "Attention", "Action required"},
    {kModelSessionFailed, "Error", "Connection failed"},
    {kModelTunnelFailed, "Error", "Connection Failed"},
    {kModelTimeToLiveRunsOut, "Attention", "Reaching maximum life, connection is about to timeout"},
    {kModelUpdateOffered, "Attention", "Action required"},
    {kModelUpdateDownloading, "Auto-Update", "Downloading Update..."},
    {kModelUpdateInstalling, "Auto-Update", "Installing updates"},
    {kModelUpdateInstalled, "Auto-Update", "Update successfully installed."},
    {kModelUpdateFailed, "Auto-Update", "Update failed."},
};

} // namespace

NotificationController::NotificationController(foundation::UUserNotificationCenter& a_center) : m_center(a_center)
{
    setupThreadingSupport();
}

NotificationController::~NotificationController()
{
    stopObserving();
}

void NotificationController::activate(StandaloneModelProtocol* /*a_model*/)
{
    if (m_isActive) {
        ULOG_FN(LOGLEVEL_STANDARD, kNotificationFn, "Controller already activated");
        return;
    }
    foundation::UNotificationCenter::defaultCenter().addObserver(this,
                                                                 QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1));
    m_isActive = true;
    ULOG_FN(LOGLEVEL_EXTENDED, kNotificationFn, "Controller activated");
}

void NotificationController::deactivate()
{
    ULOG_FN(LOGLEVEL_EXTENDED, kNotificationFn, "Controller deactivated");
    m_isActive = false;
    foundation::UNotificationCenter::defaultCenter().removeObserver(
        this, QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1), nullptr);
}

void NotificationController::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    const QString stateKey = QString::fromLatin1(StandaloneModelStateKey);
    if (!a_notification->userInfo.contains(stateKey))
        return;
    const int state = a_notification->userInfo.value(stateKey).toInt();
    switch (state) {
    case kModelStartupFinished:
        // The customization's icon is not shown: notifications carry the application's own.
        return;
    case kModelCreated:
        // Only the one model counts; another sender of the name names no model.
        if (a_notification->object != nullptr && a_notification->object == StandaloneModel::sharedModel())
            m_model = StandaloneModel::sharedModel();
        return;
    case kModelLoggedOn:
    case kModelTunnelConnected:
        m_center.removeAllDeliveredNotifications();
        return;
    case kModelTunnelRepaired:
        // The text is the stop's own (the command-line client says the same).
        displayNotification(
            QStringLiteral("Attention"),
            a_notification->userInfo.value(QString::fromLatin1(TunnelControllerRepairMsgKey)).toString());
        return;
    default:
        break;
    }
    // A failure the model passes on (the tunnel daemon's, for one) says why under the text.
    const QVariant error = a_notification->userInfo.value(QString::fromLatin1(ControllerErrorKey));
    const QString reason = error.canConvert<NSError>() ? error.value<NSError>().localizedDescription() : QString();
    for (const SystemNotification& entry : kNotifications)
        if (entry.state == state) {
            displayNotification(QString::fromLatin1(entry.title), QString::fromLatin1(entry.text), reason);
            return;
        }
}

void NotificationController::displayNotification(const QString& a_titleKey, const QString& a_textKey,
                                                 const QString& a_reason)
{
    const QString title = varoLocalizedStringForKey(a_titleKey, QStringLiteral("client state"));
    QString text = varoLocalizedStringForKey(a_textKey, QStringLiteral("client state"));
    if (!a_reason.isEmpty())
        text += QLatin1Char('\n') + a_reason;
    m_center.removeAllDeliveredNotifications();
    if (!m_center.deliverNotification(title, text))
        ULOG_FN(LOGLEVEL_STANDARD, kNotificationFn, "displayNotification, the notification server did not take it");
}
