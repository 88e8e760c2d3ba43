// The details window ("View Details..."): connection state, server and session, the tunnel's
// addresses and security parameters, traffic with compression, proxy, session duration, idle
// time and idle time-out; the output of three diagnostic commands (DNS configuration, routes,
// interfaces), a miscellaneous text (component versions, configured servers, DNS suffixes of
// the corporate network); the log level switch and the log window. Its content follows the
// model's notifications whether or not it is open; the session clock and the time-to-live
// polling run only while it is open and the tunnel is up. Main thread only.
#pragma once

#include <deskgate/SessionTimeoutNotifier.h>
#include <deskgate/windows/varo_CLI_Wrapper.h>

#include <desktop/MultiThread.h>

#include <base/UPropertyList.h>

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;
class StandaloneModel;
class VaroClientAppDelegateInterface;

// The three diagnostic commands (program path, then its arguments); docs/platform.md lists the
// system's own.
struct DiagnosticCommands {
    QVariantList dns;
    QVariantList route;
    QVariantList ipInfo;
};
const DiagnosticCommands& systemDiagnosticCommands();

extern const char* const kMiscTabIdentifier; // "MISC"

class varo_DetailsController final : public MultiThread_WindowController,
                                     public varo_CLI_WrapperDelegate,
                                     public SessionTimeoutNotifierDelegate {
public:
    using Clock = std::function<QDateTime()>;

    // initDetailsWithController: the delegate outlives the controller.
    explicit varo_DetailsController(VaroClientAppDelegateInterface* a_controller,
                                    const DiagnosticCommands& a_commands = systemDiagnosticCommands());
    ~varo_DetailsController() override;
    varo_DetailsController(const varo_DetailsController&) = delete;
    varo_DetailsController& operator=(const varo_DetailsController&) = delete;

    QWidget* window() const;
    // Shows the window the way the status menu shows windows; opening it (however it is
    // shown) starts the clock and polling when the tunnel is up and selects the log level.
    void showWindow();

    void processNotification(const foundation::UNotificationRef& a_notification) override;
    void act_setStandardLoggingLevel(QObject* a_sender);
    void act_setExtendedLoggingLevel(QObject* a_sender);
    void act_ViewLogs(QObject* a_sender);
    // The platform's network utility has no counterpart here: its button stays disabled.
    void act_NetworkDiag(QObject* a_sender);
    // Tab-view delegate: a runner's tab runs its command again, the miscellaneous tab refills.
    void tabViewWillSelectTabViewItem(int a_index);

    // varo_CLI_WrapperDelegate
    void processStarted(varo_CLI_Wrapper* a_sender) override;
    void appendOutputWithString(const QString& a_text, varo_CLI_Wrapper* a_sender) override;
    void processFinished(varo_CLI_Wrapper* a_sender) override;
    // SessionTimeoutNotifierDelegate
    void sessionTimeoutNotifierTimeoutNotification(SessionTimeoutNotifierInterface* a_notifier, int a_type,
                                                   qint64 a_time) override;
    void sessionTimeoutNotifierTimeToLiveSuccess(SessionTimeoutNotifierInterface* a_notifier, int32_t a_value) override;
    void sessionTimeoutNotifierTimeToLiveFailed(SessionTimeoutNotifierInterface* a_notifier,
                                                const NSError& a_error) override;

    // "%02d:%02d:%02d" below a day, else "%d day(s) %02d:%02d:%02d".
    static QString durationString(qint64 a_seconds);
    QString getMiscDetails() const;
    void updateIdleTime(int32_t a_ttl);
    // One tick of the session clock.
    void timerShow();
    void startTimer();
    void stopTimer();
    void StartSessionTimeoutNotifier();
    void StopSessionTimeoutNotifier();

    // Tests: the time the session clock reads.
    void setClock(Clock a_clock) { m_clock = std::move(a_clock); }

    int32_t ttlLast() const { return m_ttlLast; }
    const UPropertyList& tunnelDetails() const { return m_tunnelDetails; }
    bool windowExists() const { return m_windowExists; }
    bool tunnelConnected() const { return m_tunnelConnected; }
    bool durationTimerRunning() const { return m_durationTimer != nullptr; }
    SessionTimeoutNotifier* timeoutTimer() const { return m_timeoutTimer.get(); }
    varo_CLI_Wrapper* dnsTask() const { return m_dnsTask.get(); }
    varo_CLI_Wrapper* routeTask() const { return m_routeTask.get(); }
    varo_CLI_Wrapper* ipInfoTask() const { return m_ipInfoTask.get(); }
    QTabWidget* out_ContentTabView() const { return m_tabView; }
    QPlainTextEdit* out_DNSConfigTextView() const { return m_dnsView; }
    QPlainTextEdit* out_RouteTableTextView() const { return m_routeView; }
    QPlainTextEdit* out_IPConfigTextView() const { return m_ipConfigView; }
    QPlainTextEdit* out_MiscellaneousTextView() const { return m_miscView; }
    QButtonGroup* out_Logging_Cell() const { return m_loggingCell; }
    // A field by its outlet name ("out_Con_Status", "out_Tun_Idle", ...); null for others.
    QLabel* field(const char* a_outlet) const;

private:
    class WindowWatch;

    void loadWindow();
    void windowDidShow();
    void windowWillClose();
    StandaloneModel* model() const;
    std::optional<qint64> idleSessionTimeout() const;
    void setField(QLabel* a_field, const QString& a_text) const;
    void setStatus(const char* a_key);
    void resetTunnelDetails();
    void refreshTunnelFields();
    void restartRunners();
    QPlainTextEdit* viewForRunner(const varo_CLI_Wrapper* a_runner) const;

    VaroClientAppDelegateInterface* m_controller;
    int32_t m_ttlLast = 0;
    UPropertyList m_tunnelDetails;
    std::unique_ptr<varo_CLI_Wrapper> m_dnsTask;
    std::unique_ptr<varo_CLI_Wrapper> m_routeTask;
    std::unique_ptr<varo_CLI_Wrapper> m_ipInfoTask;
    bool m_windowExists = false;
    bool m_tunnelConnected = false;
    std::unique_ptr<SessionTimeoutNotifier> m_timeoutTimer;
    std::unique_ptr<QTimer> m_durationTimer;
    QDateTime m_sessionStart; // the running clock's start date
    Clock m_clock;

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<WindowWatch> m_watch;
    QTabWidget* m_tabView = nullptr;
    QPlainTextEdit* m_dnsView = nullptr;
    QPlainTextEdit* m_routeView = nullptr;
    QPlainTextEdit* m_ipConfigView = nullptr;
    QPlainTextEdit* m_miscView = nullptr;
    QButtonGroup* m_loggingCell = nullptr;
    QPushButton* m_networkDiagButton = nullptr;
};
