// The model's tunnel: reports the endpoint-policy result to the gateway (unless the configuration
// carries "DontReportPolicy0"), then starts the tunnel daemon through MacTundHandler with the
// model's tunnel configuration. The handler's callbacks arrive on its poll thread and are posted
// there at once as TUNNEL_CONTROLLER_NOTIFICATION_V1 (states 0 to 7); the model re-delivers them
// on its own thread. A daemon that cannot start during `activate` is reported from the thread's
// loop at its next pass, so the model is never re-entered from its own call. A `deactivate` whose
// stop found the daemon dead and ran its repair posts state 8 with what the user is told (the
// command-line client's text), likewise from the loop.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/MacTundHandler.h>
#include <desktop/SessionChecker.h>

#include <QByteArray>
#include <QDateTime>

#include <memory>
#include <atomic>
#include <mutex>
#include <thread>
#include <optional>

// Keys of the tunnel controller's states 1 and 5 to 8.
extern const char* const TunnelControllerReconnectMsgKey;      // "TunnelControllerRecocnnectMsg"
extern const char* const TunnelControllerStatInTotalKey;       // "TunnelControllerStatInTotal"
extern const char* const TunnelControllerStatOutTotalKey;      // "TunnelControllerStatOutTotal"
extern const char* const TunnelControllerStatInCompKey;        // "TunnelControllerStatInComp"
extern const char* const TunnelControllerStatOutCompKey;       // "TunnelControllerStatOutComp"
extern const char* const TunnelControllerStatInThroughputKey;  // "TunnelControllerStatInThroughput"
extern const char* const TunnelControllerStatOutThroughputKey; // "TunnelControllerStatOutThroughput"
extern const char* const TunnelControllerDetailsKey;           // "TunnelControllerDetails"
extern const char* const TunnelControllerProxyInfoKey;         // "TunnelControllerProxyInfo"
extern const char* const TunnelControllerRepairMsgKey;         // "TunnelControllerRepairMsg"
extern const char* const kTunnelErrorDomain;                   // "Tunnel"

class TunnelController final : public TunnelControllerInterface,
                               public MacTundHandlerDelegate,
                               public PolicyCheckerProtocol {
public:
    // Without a handler the controller makes a MacTundHandler that launches the installed daemon.
    explicit TunnelController(std::unique_ptr<MacTundHandler> a_handler = {});
    ~TunnelController() override;
    TunnelController(const TunnelController&) = delete;
    TunnelController& operator=(const TunnelController&) = delete;

    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override;
    bool isActive() const override;
    int lastState() const override;
    void setLastState(int a_state);
    std::optional<NSError> nsTunnelError() const override;
    void postNotification(int a_state) override;

    static QString errorCodeToString(int64_t a_code);
    static NSError tunnelErrorForCode(int64_t a_code);

    // MacTundHandlerDelegate (poll thread).
    void tunnelConnecting() override;
    void tunnelReconnecting() override;
    void tunnelConnected() override;
    void tunnelDisconnected(int64_t a_nCode) override;
    void tunnelError(int64_t a_nCode) override;
    void tunnelStatistics(int64_t a_inTop, int64_t a_outTop, int64_t a_inLow, int64_t a_outLow) override;
    void tunnelDetails(CString* a_pDetails) override;
    void tunnelProxy(CString* a_pProxy) override;

    // PolicyCheckerProtocol (model's thread).
    void PolicyCheckerSuccessful() override;
    void PolicyCheckerFailed(const NSError& a_error) override;

    // The statistics step on an explicit time (the callback uses the current one).
    void updateStatistics(int64_t a_inTop, int64_t a_outTop, int64_t a_inLow, int64_t a_outLow, const QDateTime& a_now);

    struct Statistics {
        int64_t inBytes = 0;
        int64_t outBytes = 0;
        int32_t inCompression = 0;
        int32_t outCompression = 0;
        int64_t inThroughput = 0;
        int64_t outThroughput = 0;
    };
    Statistics statistics() const;
    QByteArray tunnelDetailsData() const;
    QString tunnelProxyInfo() const;
    MacTundHandler& handler() { return *m_handler; }

private:
    void openTunnel();
    void setState(int a_state);
    void setError(int64_t a_code);

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<MacTundHandler> m_handler;
    PolicyChecker m_policyChecker;
    StandaloneModelProtocol* m_model = nullptr;
    Statistics m_stats;
    std::optional<QDateTime> m_timePreviousStats;
    std::optional<NSError> m_nsTunnelError;
    QByteArray m_tunnelDetails;
    QString m_tunnelProxyInfo;
    QString m_reconnectMsg;
    QString m_repairMsg;
    int m_lastState = 0;
    std::atomic<bool> m_activating{false};
    std::thread::id m_activatingThread;
};
