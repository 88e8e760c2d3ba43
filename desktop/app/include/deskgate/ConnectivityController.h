// Whether the computer has a usable network: watches the global IPv4 and IPv6 state through the
// ConnectivityService and, with the user's captive-portal detection on, asks the captive-portal
// monitor 5 seconds after the last change before it reports. Posts
// CONNECTIVITY_CONTROLLER_NOTIFICATION_V1 as soon as possible: 0 none, 1 online, 2 captive portal.
// Everything runs on the model's thread.
#pragma once

#include <deskgate/ControllerContract.h>
#include <deskgate/TimerController.h> // CaptiveMonitorInterface

#include <desktop/ConnectivityService.h>

#include <foundation/UTimer.h>

#include <functional>
#include <memory>

// The VPN's own network service: as the primary service it needs a physical link beside it.
extern const char* const kVpnServiceName; // "V7IdedaradIvediraDUD"
inline constexpr double kConnectivitySettleSeconds = 5.0;

class ConnectivityController final : public ConnectivityControllerInterface,
                                     public ConnectivityServiceProtocol,
                                     public CaptivePortalMonitorProtocol {
public:
    using MonitorFactory = std::function<std::unique_ptr<CaptiveMonitorInterface>()>;

    // Without a factory the monitor is a CaptivePortalMonitor on the current run loop.
    explicit ConnectivityController(MonitorFactory a_monitorFactory = {});
    ~ConnectivityController() override;
    ConnectivityController(const ConnectivityController&) = delete;
    ConnectivityController& operator=(const ConnectivityController&) = delete;

    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override;
    bool isActive() const override { return m_isActive; }
    int state() const override { return m_state; }
    void setState(int a_state) { m_state = a_state; }
    void checkConnectivity() override;
    void checkConnectivityWithDelay() override;

    bool hasConnectivity();
    void testCaptivity();
    void reportConnectivity();
    void postNotification(int a_state);
    bool hasPendingTest() const { return m_delayedTest && m_delayedTest->isValid(); }

    void ConnectivityChanged() override;
    void CaptivePortalDetected(CaptivePortalMonitor* a_monitor) override;
    void CaptivePortalNotDetected(CaptivePortalMonitor* a_monitor) override;

private:
    void scheduleTest();

    MonitorFactory m_monitorFactory;
    std::unique_ptr<ConnectivityService> m_connectivityService;
    std::unique_ptr<CaptiveMonitorInterface> m_captivePortalMonitor;
    std::unique_ptr<foundation::UTimer> m_delayedTest;
    bool m_captiveDetectionEnabled = false;
    bool m_isActive = false;
    int m_state = kConnectivityUnknown;
};
