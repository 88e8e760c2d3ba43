#include <desktop/DoRequest.h>

#include <desktop/NetworkManager.h>

#include <base/UErrorLog.h>
#include <foundation/UOperationQueue.h>

#include <QSettings>
#include <QUrlQuery>

const char* const DoRequestErrorDomain = "DoRequest";
const char* const kDoRequestUserAgentKey = "userAgent";
const char* const kDoRequestStatusCodeKey = "statusCode";

namespace {

constexpr int kLogTail = 8;

NSError requestError(qint64 a_code, const QString& a_description)
{
    return NSError{QString::fromLatin1(DoRequestErrorDomain),
                   a_code,
                   {{QString::fromLatin1(NSLocalizedDescriptionKey), a_description}}};
}

} // namespace

QString urlForLog(const QUrl& a_url)
{
    if (!a_url.hasQuery())
        return a_url.toString();
    QList<QPair<QString, QString>> items = QUrlQuery(a_url).queryItems(QUrl::FullyEncoded);
    for (auto& item : items)
        if (item.second.size() > kLogTail)
            item.second = QStringLiteral("...") + item.second.right(kLogTail);
    QUrlQuery masked;
    masked.setQueryItems(items);
    QUrl shown = a_url;
    shown.setQuery(masked.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return shown.toString();
}

// A request that could not start, told on the queue unless dropped first.
struct DoRequest::Refusal {
    std::recursive_mutex lock;
    DoRequest* owner = nullptr;
};

DoRequest::~DoRequest()
{
    cancel();
}

QUrl DoRequest::url() const
{
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_url;
}

URLRequest DoRequest::currentRequest() const
{
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_currentRequest;
}

bool DoRequest::isRunning() const
{
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_conn != nullptr;
}

void DoRequest::doRequest(const URLRequest& a_request)
{
    ULOG_FN(48, "-[DoRequest doRequest:]", "DoRequest, request, %1", createString(urlForLog(a_request.url())));
    URLRequest request = a_request;
    const QString agent = QSettings().value(QString::fromLatin1(kDoRequestUserAgentKey)).toString();
    if (!agent.isEmpty())
        request.setValueForHTTPHeaderField(agent, QStringLiteral("User-Agent"));
    dropConnection();
    const QUrl url = request.url();
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_url = url;
        m_httpData = QByteArray();
        m_currentRequest = request;
    }
    if (!url.isValid() || url.host().isEmpty()) {
        const NSError error =
            requestError(kErrHTTPConnectionError, varoLocalizedStringForKey("Cannot create connection"));
        if (!m_requestQueue) {
            if (m_delegate)
                m_delegate->DoRequestFailed(this, error);
            return;
        }
        auto refusal = std::make_shared<Refusal>();
        refusal->owner = this;
        {
            std::lock_guard<std::mutex> hold(m_shared->lock);
            m_refusal = refusal;
        }
        m_requestQueue->addOperation([refusal, error] {
            std::lock_guard<std::recursive_mutex> hold(refusal->lock);
            if (DoRequest* owner = std::exchange(refusal->owner, nullptr); owner && owner->m_delegate)
                owner->m_delegate->DoRequestFailed(owner, error);
        });
        return;
    }
    Connection conn(new URLConnection(request, this));
    conn->setMaxBodyBytes(kDoRequestMaxBody);
    conn->setDelegateQueue(m_requestQueue);
    URLConnection* started = conn.get();
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_conn = std::move(conn);
    }
    started->start();
}

void DoRequest::cancel()
{
    ULOG_FN(48, "-[DoRequest cancel]", "DoRequest, cancel");
    dropConnection();
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_httpData = QByteArray();
}

void DoRequest::dropConnection()
{
    Connection conn;
    Connection reporting;
    std::shared_ptr<Refusal> refusal;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        conn = std::move(m_conn);
        reporting = std::move(m_shared->reporting);
        refusal = std::move(m_refusal);
    }
    // Outside the lock: a connection's cancel waits for its callback running on the queue.
    conn.reset();
    reporting.reset();
    if (refusal) {
        std::lock_guard<std::recursive_mutex> hold(refusal->lock);
        refusal->owner = nullptr;
    }
}

QUrl DoRequest::willSendRequest(URLConnection* a_connection, const QUrl& a_newUrl, int)
{
    ULOG_FN(48, "-[DoRequest connection:willSendRequest:redirectResponse:]", "DoRequest, Redirecting, %1, %2",
            createString(urlForLog(a_connection->currentURL())), createString(urlForLog(a_newUrl)));
    QUrl next;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_conn.get() != a_connection)
            return QUrl();
        next.setScheme(a_newUrl.scheme());
        next.setHost(a_newUrl.host());
        if (a_newUrl.port() > 0)
            next.setPort(a_newUrl.port());
        next.setPath(m_url.path(QUrl::FullyEncoded), QUrl::StrictMode);
        m_url = next;
        m_currentRequest.setUrl(next);
    }
    ULOG_FN(48, "-[DoRequest connection:willSendRequest:redirectResponse:]", "DoRequest, New request, %1",
            createString(urlForLog(next)));
    return next;
}
bool DoRequest::canAuthenticateAgainstProtectionSpace(URLConnection*, const URLProtectionSpace& a_space)
{
    return NetworkManager::sharedInstance().canAuthenticateAgainstProtectionSpace(a_space);
}

void DoRequest::willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                          const URLAuthenticationChallengeRef& a_challenge)
{
    NetworkManager::sharedInstance().answerChallenge(
        a_connection, a_challenge, nullptr, "-[DoRequest connection:willSendRequestForAuthenticationChallenge:]");
}

void DoRequest::didReceiveResponse(URLConnection* a_connection, int a_status)
{
    ULOG_FN(48, "-[DoRequest connection:didReceiveResponse:]", "DoRequest, didReceiveResponse,  Status Code, %1",
            a_status);
    if (a_status == 200)
        return;
    NSError inner = requestError(
        kErrHTTPBadResponse,
        varoLocalizedStringForKey("Wrong Status Code: %d").replace(QLatin1String("%d"), QString::number(a_status)));
    inner.userInfo.insert(QString::fromLatin1(kDoRequestStatusCodeKey), a_status);
    fail(a_connection, inner);
}

void DoRequest::didReceiveData(URLConnection* a_connection, const QByteArray& a_data)
{
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_conn.get() != a_connection)
            return;
        const qint64 total = qint64(m_httpData.size()) + a_data.size();
        ULOG_FN(48, "-[DoRequest connection:didReceiveData:]", "DoRequest, didReceiveData, data length, %1", total);
        if (total <= kDoRequestMaxBody) {
            m_httpData.append(a_data);
            return;
        }
    }
    fail(a_connection, requestError(kErrHTTPResponseHuge, varoLocalizedStringForKey("Response huge")));
}

void DoRequest::connectionDidFinishLoading(URLConnection* a_connection)
{
    QByteArray data;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_conn.get() != a_connection)
            return;
        data = m_httpData;
    }
    ULOG_FN(48, "-[DoRequest connectionDidFinishLoading:]", "DoRequest, ConnectionDidFinishLoading, data length, %1",
            data.size());
    report(a_connection, &data, NSError{});
}

void DoRequest::didFailWithError(URLConnection* a_connection, const NSError& a_error)
{
    if (a_error.domain == QLatin1String(NSURLErrorDomain) && a_error.code == NSURLErrorDataLengthExceedsMaximum)
        fail(a_connection, requestError(kErrHTTPResponseHuge, varoLocalizedStringForKey("Response huge")));
    else
        fail(a_connection, a_error);
}

void DoRequest::fail(URLConnection* a_connection, const NSError& a_inner)
{
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_conn.get() != a_connection)
            return;
    }
    ULOG_FN(LOGLEVEL_ERROR, "-[DoRequest connection:didFailWithError:]", "DoRequest, Connection failed, %1, %2",
            createString(a_inner.localizedDescription()), a_inner.code);
    NSError error = requestError(kErrHTTPConnectionError, varoLocalizedStringForKey("Cannot create connection"));
    const QString statusKey = QString::fromLatin1(kDoRequestStatusCodeKey);
    if (a_inner.userInfo.contains(statusKey))
        error.userInfo.insert(statusKey, a_inner.userInfo.value(statusKey));
    report(a_connection, nullptr, error);
}

void DoRequest::report(URLConnection* a_connection, const QByteArray* a_data, const NSError& a_error)
{
    // The delegate may end this object: afterwards only the shared part is touched.
    const std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        if (m_conn.get() != a_connection)
            return;
        shared->reporting = std::move(m_conn);
        m_httpData = QByteArray();
    }
    // Nothing more of it: a chunk or the end may already wait on the queue.
    a_connection->cancel();
    if (m_delegate) {
        if (a_data)
            m_delegate->DoRequestSuccessful(this, *a_data);
        else
            m_delegate->DoRequestFailed(this, a_error);
    }
    Connection done;
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->reporting.get() == a_connection)
        done = std::move(shared->reporting);
}
