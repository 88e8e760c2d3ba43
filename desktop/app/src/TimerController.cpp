#include <deskgate/StandaloneModel.h>
#include <deskgate/TimerController.h>

#include <base/UErrorLog.h>

#include <foundation/UNotificationCenter.h>

namespace {

const char* const kTimerFn = "Timer Controller";

class DefaultCaptiveMonitor final : public CaptiveMonitorInterface {
public:
    void setDelegate(CaptivePortalMonitorProtocol* a_delegate) override { m_monitor.setDelegate(a_delegate); }
    void activate() override { m_monitor.activate(); }
    void deactivate() override { m_monitor.deactivate(); }
    void testForCaptivity() override { m_monitor.testForCaptivity(); }

private:
    CaptivePortalMonitor m_monitor;
};

} // namespace

std::unique_ptr<CaptiveMonitorInterface> makeDefaultCaptiveMonitor()
{
    return std::make_unique<DefaultCaptiveMonitor>();
}

TimerController::TimerController(MonitorFactory a_monitorFactory) : m_monitorFactory(std::move(a_monitorFactory))
{
    if (!m_monitorFactory)
        m_monitorFactory = makeDefaultCaptiveMonitor;
    ULOG_FN(LOGLEVEL_EXTENDED, kTimerFn, "Initialized");
}

TimerController::~TimerController()
{
    if (m_isActive)
        deactivate();
}

void TimerController::configure(const QVariantMap& a_settings)
{
    if (m_isActive) {
        ULOG_FN(LOGLEVEL_ERROR, kTimerFn, "ERROR! Controller is active, configuration cannot be changed");
        return;
    }
    m_repeat = a_settings.value(QStringLiteral("repeat")).toBool();
    m_interval = a_settings.value(QStringLiteral("interval")).toLongLong();
    m_key = a_settings.value(QString::fromLatin1(kTimerInternalKey)).toLongLong();
}

void TimerController::activate(StandaloneModelProtocol* a_model)
{
    if (m_isActive) {
        ULOG_FN(LOGLEVEL_STANDARD, kTimerFn, "Already activated");
        deactivate();
    }
    m_model = a_model;
    if (m_model == nullptr || !m_model->isCaptiveDetectionEnabled()) {
        m_isActive = scheduleTimer();
        return;
    }
    if (!m_captivePortalMonitor)
        m_captivePortalMonitor = m_monitorFactory();
    m_captivePortalMonitor->setDelegate(this);
    m_captivePortalMonitor->activate();
    m_isActive = true;
    m_captivePortalMonitor->testForCaptivity();
}

void TimerController::deactivate()
{
    if (!m_isActive)
        return;
    m_timer.reset();
    if (m_captivePortalMonitor) {
        m_captivePortalMonitor->setDelegate(nullptr);
        m_captivePortalMonitor->deactivate();
    }
    m_isActive = false;
    ULOG_FN(LOGLEVEL_EXTENDED, kTimerFn, "Deactivated");
}

bool TimerController::scheduleTimer()
{
    // A timer still counting from an earlier answer stops: only one ever runs.
    m_timer.reset();
    m_timer =
        foundation::UTimer::scheduledTimer(static_cast<double>(m_interval), m_repeat, [this] { timerFireMethod(); });
    if (!m_timer) {
        ULOG_FN(LOGLEVEL_ERROR, kTimerFn, "Cannot be activated. Creation of NSTimer failed");
        return false;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, kTimerFn, "Activated");
    ULOG_FN(LOGLEVEL_EXTENDED, kTimerFn, "Timer Activated (interval: %1 secs)", m_interval);
    return true;
}

void TimerController::timerFireMethod()
{
    postNotification(
        {{QString::fromLatin1(ControllerStateKey), int(kTimerFired)}, {QString::fromLatin1(kTimerInternalKey), m_key}});
    if (!m_repeat)
        deactivate();
}

void TimerController::CaptivePortalNotDetected(CaptivePortalMonitor* /*a_monitor*/)
{
    ULOG_FN(LOGLEVEL_EXTENDED, "TimerController", "Captive Network Not Detected");
    scheduleTimer();
}

void TimerController::CaptivePortalDetected(CaptivePortalMonitor* /*a_monitor*/)
{
    ULOG_FN(LOGLEVEL_EXTENDED, "TimerController", "Captive Network Detected");
    postNotification({{QString::fromLatin1(ControllerStateKey), int(kTimerAborted)},
                      {QString::fromLatin1(kTimerInternalKey), m_key},
                      {QString::fromLatin1(kTimerAbortReasonKey), 1}});
    deactivate();
}

void TimerController::postNotification(const QVariantMap& a_info)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(QString::fromLatin1(TIMER_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const TimerControllerInterface*>(this), a_info),
        foundation::UNotificationQueue::PostWhenIdle);
}
