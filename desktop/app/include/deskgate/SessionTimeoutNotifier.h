// The session's time to live: asks the gateway's "/rovir/timeoutagent-i.php" (which answers with
// the cookie "TIN", the idle time left in milliseconds) while the portal's session cookie is
// known, and warns the delegate once the session's maximum lifetime is within the warning
// window. Polls on foundation::UTimer timers of the creating thread: every 2 seconds near a
// time-out, else once shortly inside the window of the nearer one.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/DoRequest.h>

#include <foundation/UTimer.h>

#include <functional>
#include <memory>
#include <optional>

extern const char* const kTimeToLivePath;   // "/rovir/timeoutagent-i.php?"
extern const char* const kTimeToLiveCookie; // "TIN"
inline constexpr int kMinSessionCookieLength = 32;
inline constexpr double kNearPollInterval = 2.0;
// The failure texts (the description of the reported error when the request gave none).
extern const char* const kTimeToLiveNoSession; // "session ID not found, session seems invalid"
extern const char* const kTimeToLiveNoTIN;     // "TIN cookie not found, session invalid"
extern const char* const kTimeToLiveFailed;    // "Timeout request failed"

class SessionTimeoutNotifier final : public SessionTimeoutNotifierInterface, private DoRequestProtocol {
public:
    using Clock = std::function<QDateTime()>;

    // Time-outs in seconds (0 or less: none); an invalid start time means now.
    SessionTimeoutNotifier(qint64 a_idleSessionTimeout = 0, qint64 a_maxSessionTimeout = 0,
                           const QDateTime& a_sessionStartTime = {}, Clock a_clock = {});
    ~SessionTimeoutNotifier() override;
    SessionTimeoutNotifier(const SessionTimeoutNotifier&) = delete;
    SessionTimeoutNotifier& operator=(const SessionTimeoutNotifier&) = delete;

    void setDelegate(SessionTimeoutNotifierDelegate* a_delegate) override { m_delegate = a_delegate; }
    void NotifyTimeToLive(const QUrl& a_url, int a_seconds) override;
    void StopTimeToLiveRequests() override;
    void requestTimeToLive(const QUrl& a_url) override;
    // Polls every a_interval seconds without warnings; 0 makes one request.
    void GetTimeToLive(const QUrl& a_url, double a_interval);

    static QUrl timeToLiveRequestForServerURL(const QUrl& a_server);

    qint64 idleSessionTimeout() const { return m_idleSessionTimeout; }
    qint64 maxSessionTimeout() const { return m_maxSessionTimeout; }
    const QDateTime& sessionStartTime() const { return m_sessionStartTime; }
    std::optional<double> currInterval() const { return m_currInterval; }
    bool hasTimer() const { return m_timer && m_timer->isValid(); }
    bool isRequestRunning() const { return m_httpReq.isRunning(); }

private:
    void GetTimeToLive(const QUrl& a_requestUrl);
    void startTimer(double a_interval, const QUrl& a_requestUrl);
    void SendNotification(qint64 a_ttl, qint64 a_maxLeft, qint64 a_idle, qint64 a_window);
    void AdjustTimer(const QUrl& a_requestUrl, qint64 a_maxLeft, qint64 a_idle, qint64 a_window);
    void failed(const char* a_text, const std::optional<NSError>& a_error);
    void DoRequestSuccessful(DoRequest* a_request, const QByteArray& a_data) override;
    void DoRequestFailed(DoRequest* a_request, const NSError& a_error) override;

    qint64 m_idleSessionTimeout = 0;
    qint64 m_maxSessionTimeout = 0;
    QDateTime m_sessionStartTime;
    Clock m_clock;
    std::optional<qint64> m_notifyBeforeSessionTimeout;
    std::optional<double> m_reqInterval;
    std::optional<double> m_currInterval;
    std::unique_ptr<foundation::UTimer> m_timer;
    QUrl m_requestUrl;
    DoRequest m_httpReq;
    SessionTimeoutNotifierDelegate* m_delegate = nullptr;
};
