#include <deskgate/StandaloneModel.h>
#include <deskgate/TunnelController.h>

#include <desktop/UserPreference.h>

#include <base/UErrorLog.h>

#include <foundation/UNotificationCenter.h>

#include <cmath>

const char* const TunnelControllerReconnectMsgKey = "TunnelControllerRecocnnectMsg";
const char* const TunnelControllerStatInTotalKey = "TunnelControllerStatInTotal";
const char* const TunnelControllerStatOutTotalKey = "TunnelControllerStatOutTotal";
const char* const TunnelControllerStatInCompKey = "TunnelControllerStatInComp";
const char* const TunnelControllerStatOutCompKey = "TunnelControllerStatOutComp";
const char* const TunnelControllerStatInThroughputKey = "TunnelControllerStatInThroughput";
const char* const TunnelControllerStatOutThroughputKey = "TunnelControllerStatOutThroughput";
const char* const TunnelControllerDetailsKey = "TunnelControllerDetails";
const char* const TunnelControllerProxyInfoKey = "TunnelControllerProxyInfo";
const char* const TunnelControllerRepairMsgKey = "TunnelControllerRepairMsg";
const char* const kTunnelErrorDomain = "Tunnel";

namespace {

const char* const kTunnelFn = "TunnelController";
const char* const kDontReportPolicy = "DontReportPolicy0";

QString key(const char* a_key)
{
    return QString::fromLatin1(a_key);
}

// (top - low) * 100 / top, never below 0.
int32_t compression(int64_t a_top, int64_t a_low)
{
    const int64_t ratio = (a_top - a_low) * 100 / a_top;
    return ratio <= 0 ? 0 : static_cast<int32_t>(ratio);
}

} // namespace

TunnelController::TunnelController(std::unique_ptr<MacTundHandler> a_handler) : m_handler(std::move(a_handler))
{
    if (!m_handler)
        m_handler = std::make_unique<MacTundHandler>();
    m_handler->setDelegate(this);
    m_policyChecker.setDelegate(this);
}

TunnelController::~TunnelController()
{
    m_policyChecker.setDelegate(nullptr);
    m_policyChecker.cancelReport();
    // The poll thread ends before the delegate goes; the daemon is left as the model left it.
    m_handler.reset();
}

void TunnelController::activate(StandaloneModelProtocol* a_model)
{
    m_model = a_model;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_activatingThread = std::this_thread::get_id();
        m_timePreviousStats.reset();
    }
    const QVariantMap configuration = m_model ? m_model->tunnelConfiguration().value_or(QVariantMap{}) : QVariantMap{};
    if (configuration.contains(key(kDontReportPolicy))) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_nsTunnelError = NSError{QString(), 0, {}};
        }
        // What activation reports reaches the model from its loop, never inside this call.
        m_activating = true;
        openTunnel();
        m_activating = false;
        return;
    }
    m_policyChecker.cancelReport();
    m_policyChecker.report(m_model ? m_model->urlForCurrentHost() : QUrl(),
                           configuration.value(QStringLiteral("ur_Z")).toString(),
                           configuration.value(QStringLiteral("Session_ID")).toString());
}

void TunnelController::PolicyCheckerSuccessful()
{
    openTunnel();
}

void TunnelController::PolicyCheckerFailed(const NSError& /*a_error*/)
{
    // A report the gateway did not take keeps no tunnel down.
    openTunnel();
}

void TunnelController::openTunnel()
{
    const QVariantMap configuration = m_model ? m_model->tunnelConfiguration().value_or(QVariantMap{}) : QVariantMap{};
    const int code = m_handler->OpenTunnel(configuration);
    if (code != 0) {
        tunnelError(code);
        return;
    }
    if (m_model)
        m_model->updateTunnelDisconnectedByUser(QStringLiteral("FALSE"));
}

void TunnelController::deactivate()
{
    m_policyChecker.cancelReport();
    m_handler->CloseTunnel();
    setLastState(kTunnelDisconnected);
    // The daemon had died under the tunnel: the user hears whether its changes came back.
    if (const char* text = TundRepairResultText(m_handler->TakeRepairResult())) {
        ULOG_FN(LOGLEVEL_STANDARD, kTunnelFn, "Tunnel Server had ended, repair, %1", text);
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_repairMsg = QString::fromUtf8(text).trimmed();
        }
        postNotification(kTunnelRepaired);
    }
}

bool TunnelController::isActive() const
{
    return m_handler->isOpened();
}

int TunnelController::lastState() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lastState;
}

void TunnelController::setLastState(int a_state)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_lastState = a_state;
}

std::optional<NSError> TunnelController::nsTunnelError() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_nsTunnelError;
}

QString TunnelController::errorCodeToString(int64_t a_code)
{
    return QString::fromUtf8(getTundErrorDescription(static_cast<int>(a_code)));
}

NSError TunnelController::tunnelErrorForCode(int64_t a_code)
{
    return NSError{key(kTunnelErrorDomain), a_code, {{key(NSLocalizedDescriptionKey), errorCodeToString(a_code)}}};
}

void TunnelController::setError(int64_t a_code)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_nsTunnelError = tunnelErrorForCode(a_code);
}

void TunnelController::setState(int a_state)
{
    setLastState(a_state);
    postNotification(a_state);
}

void TunnelController::tunnelConnecting()
{
    ULOG_FN(LOGLEVEL_EXTENDED, kTunnelFn, "Tunnel Server, Connecting state");
    setState(kTunnelConnecting);
}

void TunnelController::tunnelReconnecting()
{
    ULOG_FN(LOGLEVEL_EXTENDED, kTunnelFn, "Tunnel Server, Reconnecting state");
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_reconnectMsg = varoLocalizedStringForKey(QStringLiteral("Reconnecting"), QStringLiteral("client state"));
    }
    setState(kTunnelReconnecting);
}

void TunnelController::tunnelConnected()
{
    ULOG_FN(LOGLEVEL_EXTENDED, kTunnelFn, "Tunnel Server, Connected state");
    setState(kTunnelConnected);
}

void TunnelController::tunnelDisconnected(int64_t a_nCode)
{
    ULOG_FN(LOGLEVEL_STANDARD, kTunnelFn, "Disconnected state, Error code, %1",
            createString(errorCodeToString(a_nCode)));
    setError(a_nCode);
    setState(kTunnelDisconnected);
}

void TunnelController::tunnelError(int64_t a_nCode)
{
    ULOG_FN(LOGLEVEL_STANDARD, kTunnelFn, "tunnelError(), Error code, %1", createString(errorCodeToString(a_nCode)));
    setError(a_nCode);
    setState(kTunnelError);
}

void TunnelController::tunnelStatistics(int64_t a_inTop, int64_t a_outTop, int64_t a_inLow, int64_t a_outLow)
{
    updateStatistics(a_inTop, a_outTop, a_inLow, a_outLow, QDateTime::currentDateTimeUtc());
}

void TunnelController::updateStatistics(int64_t a_inTop, int64_t a_outTop, int64_t a_inLow, int64_t a_outLow,
                                        const QDateTime& a_now)
{
    // The totals, rates and sample time change together, and the post shows them so.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const double dt = m_timePreviousStats ? m_timePreviousStats->msecsTo(a_now) / 1000.0 : 0.0;
    if (m_timePreviousStats && dt > 0 && m_stats.inBytes != 0 && m_stats.outBytes != 0 && a_inTop != 0 &&
        a_outTop != 0) {
        m_stats.inThroughput = static_cast<int64_t>(std::trunc(static_cast<double>(a_inTop - m_stats.inBytes) / dt));
        m_stats.outThroughput = static_cast<int64_t>(std::trunc(static_cast<double>(a_outTop - m_stats.outBytes) / dt));
        m_stats.inCompression = compression(a_inTop, a_inLow);
        m_stats.outCompression = compression(a_outTop, a_outLow);
    } else {
        m_stats.inThroughput = a_inTop;
        m_stats.outThroughput = a_outTop;
        m_stats.inCompression = 0;
        m_stats.outCompression = 0;
    }
    m_stats.inBytes = a_inTop;
    m_stats.outBytes = a_outTop;
    m_timePreviousStats = a_now;
    postNotification(kTunnelStatistics);
}

void TunnelController::tunnelDetails(CString* a_pDetails)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_tunnelDetails = a_pDetails ? QByteArray(a_pDetails->c_str(), a_pDetails->GetLength()) : QByteArray();
    postNotification(kTunnelDetails);
}

void TunnelController::tunnelProxy(CString* a_pProxy)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_tunnelProxyInfo = a_pProxy ? QString::fromUtf8(a_pProxy->c_str(), a_pProxy->GetLength()) : QString();
    postNotification(kTunnelProxy);
}

TunnelController::Statistics TunnelController::statistics() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_stats;
}

QByteArray TunnelController::tunnelDetailsData() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_tunnelDetails;
}

QString TunnelController::tunnelProxyInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_tunnelProxyInfo;
}

// The lock is re-entrant: the statistics, details and proxy paths post while holding it, and an
// observer on the poll thread may read the controller.
void TunnelController::postNotification(int a_state)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QVariantMap info{{key(ControllerStateKey), a_state}};
    switch (a_state) {
    case kTunnelReconnecting:
        info.insert(key(TunnelControllerReconnectMsgKey), m_reconnectMsg);
        break;
    case kTunnelDisconnected:
    case kTunnelError:
        // Before any error there is nothing to pass on; the model reads code 0 then.
        if (m_nsTunnelError)
            info.insert(key(ControllerErrorKey), QVariant::fromValue(*m_nsTunnelError));
        break;
    case kTunnelStatistics:
        info.insert(key(TunnelControllerStatInTotalKey), qint64(m_stats.inBytes));
        info.insert(key(TunnelControllerStatOutTotalKey), qint64(m_stats.outBytes));
        info.insert(key(TunnelControllerStatInCompKey), m_stats.inCompression);
        info.insert(key(TunnelControllerStatOutCompKey), m_stats.outCompression);
        info.insert(key(TunnelControllerStatInThroughputKey), qint64(m_stats.inThroughput));
        info.insert(key(TunnelControllerStatOutThroughputKey), qint64(m_stats.outThroughput));
        break;
    case kTunnelDetails:
        info.insert(key(TunnelControllerDetailsKey), m_tunnelDetails);
        break;
    case kTunnelProxy:
        info.insert(key(TunnelControllerProxyInfoKey), m_tunnelProxyInfo);
        break;
    case kTunnelRepaired:
        info.insert(key(TunnelControllerRepairMsgKey), m_repairMsg);
        break;
    default:
        break;
    }
    // The model calls activate and deactivate from its own handlers: what they report waits for
    // the loop.
    const bool fromModelCall =
        (m_activating && m_activatingThread == std::this_thread::get_id()) || a_state == kTunnelRepaired;
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(key(TUNNEL_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const TunnelControllerInterface*>(this), info),
        fromModelCall ? foundation::UNotificationQueue::PostASAP : foundation::UNotificationQueue::PostNow);
}
