#include <deskgate/ConnectivityController.h>
#include <deskgate/StandaloneModel.h>

#include <base/UErrorLog.h>

#include <foundation/UNotificationCenter.h>

const char* const kVpnServiceName = "V7IdedaradIvediraDUD";

namespace {

const char* const kConnectivityFn = "ConnectivityController";

bool familyConnected(const std::optional<ConnectivityInfo>& a_info, const QStringList& a_links)
{
    if (!a_info || a_info->PrimaryService.isEmpty())
        return false;
    return a_info->PrimaryService != QLatin1String(kVpnServiceName) || !a_links.isEmpty();
}

} // namespace

ConnectivityController::ConnectivityController(MonitorFactory a_monitorFactory)
    : m_monitorFactory(std::move(a_monitorFactory))
{
    if (!m_monitorFactory)
        m_monitorFactory = makeDefaultCaptiveMonitor;
    ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "Connectivity Controller, Initialized");
}

ConnectivityController::~ConnectivityController()
{
    m_delayedTest.reset();
    if (m_captivePortalMonitor) {
        m_captivePortalMonitor->setDelegate(nullptr);
        m_captivePortalMonitor->deactivate();
    }
    if (m_connectivityService)
        m_connectivityService->setDelegate(nullptr);
}

void ConnectivityController::activate(StandaloneModelProtocol* a_model)
{
    if (m_isActive) {
        ULOG_FN(LOGLEVEL_STANDARD, kConnectivityFn, "Connectivity Controller, Controller already activated");
    } else {
        m_connectivityService = std::make_unique<ConnectivityService>();
        m_connectivityService->setDelegate(this);
        m_captiveDetectionEnabled = a_model != nullptr && a_model->isCaptiveDetectionEnabled();
        if (m_captiveDetectionEnabled && !m_captivePortalMonitor) {
            m_captivePortalMonitor = m_monitorFactory();
            m_captivePortalMonitor->setDelegate(this);
            m_captivePortalMonitor->activate();
        }
        m_state = kConnectivityUnknown;
        m_isActive = true;
        ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "Connectivity Controller, Controller activated");
    }
    if (m_state != kConnectivityCaptive)
        reportConnectivity();
}

void ConnectivityController::deactivate()
{
    if (!m_isActive)
        return;
    if (m_connectivityService)
        m_connectivityService->setDelegate(nullptr);
    m_connectivityService.reset();
    if (m_captivePortalMonitor) {
        m_captivePortalMonitor->setDelegate(nullptr);
        m_captivePortalMonitor->deactivate();
        m_captivePortalMonitor.reset();
    }
    m_isActive = false;
    ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "Connectivity Controller, Controller deactivated");
}

void ConnectivityController::checkConnectivity()
{
    if (!m_isActive) {
        ULOG_FN(LOGLEVEL_STANDARD, kConnectivityFn, "checkConnectivity, Controller not activated");
        return;
    }
    testCaptivity();
}

void ConnectivityController::checkConnectivityWithDelay()
{
    if (!m_isActive) {
        ULOG_FN(LOGLEVEL_STANDARD, kConnectivityFn, "checkConnectivity, Controller not activated");
        return;
    }
    scheduleTest();
}

void ConnectivityController::scheduleTest()
{
    // A burst of changes leads to one test, after the last of them.
    m_delayedTest.reset();
    m_delayedTest = foundation::UTimer::scheduledTimer(kConnectivitySettleSeconds, false, [this] { testCaptivity(); });
}

bool ConnectivityController::hasConnectivity()
{
    ConnectivityService* service = m_connectivityService.get();
    std::unique_ptr<ConnectivityService> transient;
    if (service == nullptr) {
        transient = std::make_unique<ConnectivityService>();
        service = transient.get();
    }
    const QStringList links = ConnectivityService::activeServices();
    return familyConnected(service->getIPv4(), links) || familyConnected(service->getIPv6(), links);
}

void ConnectivityController::testCaptivity()
{
    if (m_captivePortalMonitor)
        m_captivePortalMonitor->testForCaptivity();
}

void ConnectivityController::reportConnectivity()
{
    if (hasConnectivity()) {
        m_state = kConnectivityOnline;
        ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "Connectivity Controller, Active state (ipv6 || ipv4)");
    } else {
        m_state = kConnectivityNone;
        ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "Connectivity Controller, No connectivity state (ipv4&ipv6)");
    }
    postNotification(m_state);
}

void ConnectivityController::ConnectivityChanged()
{
    m_state = kConnectivityEvaluating;
    if (!m_captiveDetectionEnabled) {
        reportConnectivity();
        return;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "Connectivity Change Detected, Waiting for connection(s) to settle...");
    scheduleTest();
}

void ConnectivityController::CaptivePortalDetected(CaptivePortalMonitor* /*a_monitor*/)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "CaptivePortal Monitoring, Captive Network Detected");
    m_state = kConnectivityCaptive;
    postNotification(m_state);
}

void ConnectivityController::CaptivePortalNotDetected(CaptivePortalMonitor* /*a_monitor*/)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kConnectivityFn, "CaptivePortal Monitoring, Captive Network Not Detected");
    reportConnectivity();
}

void ConnectivityController::postNotification(int a_state)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(QString::fromLatin1(CONNECTIVITY_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const ConnectivityControllerInterface*>(this),
                                     {{QString::fromLatin1(ControllerStateKey), a_state}}),
        foundation::UNotificationQueue::PostASAP);
}
