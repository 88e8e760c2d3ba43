// The model's reconnect timer. Configured with "repeat", "interval" (seconds) and "internalkey"
// while inactive; `activate` first makes sure the computer is not behind a captive portal (when
// the model's captive detection is on) and then counts. Reports TIMER_CONTROLLER_NOTIFICATION_V1
// when idle: state 0 when it fired, 1 with "abortreason" 1 when a portal was found; both with
// "internalkey". Lives on the model's thread; its timer is a foundation::UTimer.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/CaptivePortal.h>

#include <foundation/UTimer.h>

#include <functional>
#include <memory>

// The captive-portal test the controller asks (CaptivePortalMonitor in the program).
class CaptiveMonitorInterface {
public:
    virtual ~CaptiveMonitorInterface() = default;
    virtual void setDelegate(CaptivePortalMonitorProtocol* a_delegate) = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void testForCaptivity() = 0;
};

// The monitor of a controller given no factory: a CaptivePortalMonitor on the current run loop.
std::unique_ptr<CaptiveMonitorInterface> makeDefaultCaptiveMonitor();

class TimerController final : public TimerControllerInterface, public CaptivePortalMonitorProtocol {
public:
    using MonitorFactory = std::function<std::unique_ptr<CaptiveMonitorInterface>()>;

    // Without a factory the monitor is a CaptivePortalMonitor on the current run loop.
    explicit TimerController(MonitorFactory a_monitorFactory = {});
    ~TimerController() override;
    TimerController(const TimerController&) = delete;
    TimerController& operator=(const TimerController&) = delete;

    void configure(const QVariantMap& a_settings) override;
    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override;
    bool isActive() const override { return m_isActive; }

    bool scheduleTimer();
    void timerFireMethod();
    void CaptivePortalDetected(CaptivePortalMonitor* a_monitor) override;
    void CaptivePortalNotDetected(CaptivePortalMonitor* a_monitor) override;
    void postNotification(const QVariantMap& a_info);

    bool repeats() const { return m_repeat; }
    qint64 interval() const { return m_interval; }
    qint64 key() const { return m_key; }
    bool hasTimer() const { return m_timer && m_timer->isValid(); }
    CaptiveMonitorInterface* captivePortalMonitor() const { return m_captivePortalMonitor.get(); }

private:
    MonitorFactory m_monitorFactory;
    StandaloneModelProtocol* m_model = nullptr;
    bool m_isActive = false;
    std::unique_ptr<foundation::UTimer> m_timer;
    bool m_repeat = false;
    qint64 m_interval = 2;
    qint64 m_key = 0;
    std::unique_ptr<CaptiveMonitorInterface> m_captivePortalMonitor;
};
