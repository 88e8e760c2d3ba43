#include <deskgate/SessionTimeoutNotifier.h>

#include <desktop/DoToken.h>
#include <desktop/SessionChecker.h>
#include <desktop/URLLoading.h>
#include <desktop/URLRequest.h>

#include <base/UErrorLog.h>

#include <QNetworkCookie>

#include <cstdlib>

const char* const kTimeToLivePath = "/rovir/timeoutagent-i.php?";
const char* const kTimeToLiveCookie = "TIN";
const char* const kTimeToLiveNoSession = "session ID not found, session seems invalid";
const char* const kTimeToLiveNoTIN = "TIN cookie not found, session invalid";
const char* const kTimeToLiveFailed = "Timeout request failed";

namespace {

const char* const kNotifierFn = "SessionTimeoutNotifier";

std::optional<QNetworkCookie> IsCookie(const QString& a_name, const QUrl& a_url)
{
    for (const QNetworkCookie& cookie : HTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(a_url))
        if (QString::fromLatin1(cookie.name()) == a_name)
            return cookie;
    return std::nullopt;
}

} // namespace

SessionTimeoutNotifier::SessionTimeoutNotifier(qint64 a_idleSessionTimeout, qint64 a_maxSessionTimeout,
                                               const QDateTime& a_sessionStartTime, Clock a_clock)
    : m_idleSessionTimeout(a_idleSessionTimeout > 0 ? a_idleSessionTimeout : 0),
      m_maxSessionTimeout(a_maxSessionTimeout > 0 ? a_maxSessionTimeout : 0), m_clock(std::move(a_clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    m_sessionStartTime = a_sessionStartTime.isValid() ? a_sessionStartTime : m_clock();
    m_httpReq.setDelegate(this);
}

SessionTimeoutNotifier::~SessionTimeoutNotifier()
{
    m_httpReq.setDelegate(nullptr);
    StopTimeToLiveRequests();
}

QUrl SessionTimeoutNotifier::timeToLiveRequestForServerURL(const QUrl& a_server)
{
    const long number = random();
    QUrl origin = a_server;
    if (origin.port() == 443)
        origin.setPort(-1);
    return QUrl(gatewayOrigin(origin) + QString::fromLatin1(kTimeToLivePath) + QString::number(number));
}

void SessionTimeoutNotifier::requestTimeToLive(const QUrl& a_url)
{
    GetTimeToLive(timeToLiveRequestForServerURL(a_url));
}

void SessionTimeoutNotifier::GetTimeToLive(const QUrl& a_url, double a_interval)
{
    if (a_interval == 0) {
        requestTimeToLive(a_url);
        return;
    }
    m_notifyBeforeSessionTimeout.reset();
    m_reqInterval = a_interval;
    m_currInterval = a_interval;
    startTimer(a_interval, timeToLiveRequestForServerURL(a_url));
}

void SessionTimeoutNotifier::NotifyTimeToLive(const QUrl& a_url, int a_seconds)
{
    if (a_seconds == 0)
        return;
    m_notifyBeforeSessionTimeout = a_seconds;
    m_reqInterval = kNearPollInterval;
    m_currInterval = kNearPollInterval;
    startTimer(kNearPollInterval, timeToLiveRequestForServerURL(a_url));
}

void SessionTimeoutNotifier::startTimer(double a_interval, const QUrl& a_requestUrl)
{
    m_requestUrl = a_requestUrl;
    m_timer = foundation::UTimer::scheduledTimer(a_interval, true, [this] { GetTimeToLive(m_requestUrl); });
}

void SessionTimeoutNotifier::StopTimeToLiveRequests()
{
    m_httpReq.cancel();
    // Invalidated, not destroyed: this may run inside the timer's own action.
    if (m_timer)
        m_timer->invalidate();
}

void SessionTimeoutNotifier::GetTimeToLive(const QUrl& a_requestUrl)
{
    const std::optional<QNetworkCookie> session = IsCookie(QString::fromLatin1(kSessionCookieName), a_requestUrl);
    if (!session || session->value().size() < kMinSessionCookieLength) {
        StopTimeToLiveRequests();
        failed(kTimeToLiveNoSession, std::nullopt);
        return;
    }
    m_httpReq.cancel();
    // Only the reply's own time to live counts.
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteCookiesForURL(kTimeToLiveCookie, a_requestUrl);
    m_httpReq.doRequest(URLRequest(a_requestUrl));
}

void SessionTimeoutNotifier::failed(const char* a_text, const std::optional<NSError>& a_error)
{
    ULOG_FN(LOGLEVEL_STANDARD, kNotifierFn, "%1", a_text);
    if (m_delegate == nullptr)
        return;
    NSError error = a_error.value_or(NSError{});
    if (!a_error)
        error.userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey), QString::fromLatin1(a_text));
    m_delegate->sessionTimeoutNotifierTimeToLiveFailed(this, error);
}

void SessionTimeoutNotifier::DoRequestSuccessful(DoRequest* a_request, const QByteArray& /*a_data*/)
{
    const QUrl requestUrl = a_request ? a_request->url() : m_requestUrl;
    const std::optional<QNetworkCookie> tin = IsCookie(QString::fromLatin1(kTimeToLiveCookie), requestUrl);
    if (!tin) {
        failed(kTimeToLiveNoTIN, std::nullopt);
        return;
    }
    const qint64 ttl = tin->value().trimmed().toLongLong() / 1000;
    if (m_delegate)
        m_delegate->sessionTimeoutNotifierTimeToLiveSuccess(this, static_cast<int32_t>(ttl));
    if (m_notifyBeforeSessionTimeout.value_or(0) == 0 || m_reqInterval.value_or(0) == 0)
        return;
    const qint64 maxLeft = m_maxSessionTimeout == 0 ? 0 : m_maxSessionTimeout - m_sessionStartTime.secsTo(m_clock());
    const qint64 idle = m_idleSessionTimeout != 0 ? ttl : 0;
    const qint64 window = *m_notifyBeforeSessionTimeout;
    SendNotification(ttl, maxLeft, idle, window);
    // After a warning too: a longer timer gives way to the near one, which warns once more.
    AdjustTimer(m_requestUrl, maxLeft, idle, window);
}

void SessionTimeoutNotifier::SendNotification(qint64 /*a_ttl*/, qint64 a_maxLeft, qint64 /*a_idle*/, qint64 a_window)
{
    const qint64 r = static_cast<qint64>(m_reqInterval.value_or(0));
    if (a_maxLeft == 0 || (a_window < a_maxLeft && a_window + r <= a_maxLeft))
        return;
    if (m_delegate)
        m_delegate->sessionTimeoutNotifierTimeoutNotification(this, 1, a_maxLeft);
    StopTimeToLiveRequests();
}

void SessionTimeoutNotifier::AdjustTimer(const QUrl& a_requestUrl, qint64 a_maxLeft, qint64 a_idle, qint64 a_window)
{
    const qint64 r = static_cast<qint64>(m_reqInterval.value_or(0));
    if (a_maxLeft == 0 && a_idle == 0) {
        StopTimeToLiveRequests();
        return;
    }
    const bool near = (a_idle != 0 && r + a_window >= a_idle) || (a_maxLeft != 0 && r + a_window >= a_maxLeft);
    if (near) {
        if (m_currInterval == m_reqInterval)
            return;
        StopTimeToLiveRequests();
        m_currInterval = m_reqInterval;
        startTimer(*m_reqInterval, a_requestUrl);
        return;
    }
    StopTimeToLiveRequests();
    const qint64 target = (a_idle != 0 && (a_maxLeft == 0 || a_idle < a_maxLeft)) ? a_idle : a_maxLeft;
    const double interval = static_cast<double>(target - a_window + r);
    m_currInterval = interval;
    startTimer(interval, a_requestUrl);
}

void SessionTimeoutNotifier::DoRequestFailed(DoRequest* /*a_request*/, const NSError& a_error)
{
    failed(kTimeToLiveFailed, a_error);
}
