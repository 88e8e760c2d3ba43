#include <desktop/DoRequest.h>

#include <desktop/NetworkManager.h>

#include <base/UErrorLog.h>

#include <QSettings>
#include <QUrlQuery>

const char* const DoRequestErrorDomain = "DoRequest";
const char* const kDoRequestUserAgentKey = "userAgent";
const char* const kDoRequestStatusCodeKey = "statusCode";

namespace {

constexpr int kLogTail = 8;

NSError requestError(qint64 a_code, const QString& a_description)
{
    return NSError{QString::fromLatin1(DoRequestErrorDomain), a_code,
                   {{QString::fromLatin1(NSLocalizedDescriptionKey), a_description}}};
}

}  // namespace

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

void DoRequest::LaterDeleter::operator()(URLConnection* a_connection) const
{
    a_connection->cancel();
    a_connection->deleteLater();
}

DoRequest::~DoRequest()
{
    cancel();
}

void DoRequest::doRequest(const URLRequest& a_request)
{
    ULOG_FN(48, "-[DoRequest doRequest:]", "DoRequest, request, %1", createString(urlForLog(a_request.url())));
    URLRequest request = a_request;
    m_url = request.url();
    const QString agent = QSettings().value(QString::fromLatin1(kDoRequestUserAgentKey)).toString();
    if (!agent.isEmpty())
        request.setValueForHTTPHeaderField(agent, QStringLiteral("User-Agent"));
    m_httpData = QByteArray();
    m_currentRequest = request;
    dropConnection();
    if (!m_url.isValid() || m_url.host().isEmpty()) {
        if (m_delegate)
            m_delegate->DoRequestFailed(this, requestError(kErrHTTPConnectionError, varoLocalizedStringForKey("Cannot create connection")));
        return;
    }
    m_conn.reset(new URLConnection(request, this));
    m_conn->setMaxBodyBytes(kDoRequestMaxBody);
    m_conn->start();
}

void DoRequest::cancel()
{
    ULOG_FN(48, "-[DoRequest cancel]", "DoRequest, cancel");
    dropConnection();
    m_httpData = QByteArray();
}

void DoRequest::dropConnection()
{
    m_conn.reset();
}

QUrl DoRequest::willSendRequest(URLConnection* a_connection, const QUrl& a_newUrl, int)
{
    ULOG_FN(48, "-[DoRequest connection:willSendRequest:redirectResponse:]", "DoRequest, Redirecting, %1, %2",
            createString(urlForLog(a_connection->currentURL())), createString(urlForLog(a_newUrl)));
    QUrl next;
    next.setScheme(a_newUrl.scheme());
    next.setHost(a_newUrl.host());
    if (a_newUrl.port() > 0)
        next.setPort(a_newUrl.port());
    next.setPath(m_url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    m_url = next;
    ULOG_FN(48, "-[DoRequest connection:willSendRequest:redirectResponse:]", "DoRequest, New request, %1",
            createString(urlForLog(m_url)));
    m_currentRequest.setUrl(m_url);
    return m_url;
}

bool DoRequest::canAuthenticateAgainstProtectionSpace(URLConnection*, const URLProtectionSpace& a_space)
{
    return NetworkManager::sharedInstance().canAuthenticateAgainstProtectionSpace(a_space);
}

void DoRequest::willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                          const URLAuthenticationChallengeRef& a_challenge)
{
    if (!NetworkManager::sharedInstance().resolveAuthenticationChallenge(a_challenge)) {
        ULOG_FN(2, "-[DoRequest connection:willSendRequestForAuthenticationChallenge:]",
                "Authentication challenged couldn't be handled performing default handling");
        a_connection->performDefaultHandlingForAuthenticationChallenge(a_challenge);
    }
}

void DoRequest::didReceiveResponse(URLConnection*, int a_status)
{
    ULOG_FN(48, "-[DoRequest connection:didReceiveResponse:]", "DoRequest, didReceiveResponse,  Status Code, %1", a_status);
    if (a_status == 200)
        return;
    NSError inner = requestError(kErrHTTPBadResponse, varoLocalizedStringForKey("Wrong Status Code: %d").replace(QLatin1String("%d"), QString::number(a_status)));
    inner.userInfo.insert(QString::fromLatin1(kDoRequestStatusCodeKey), a_status);
    fail(inner);
}

void DoRequest::didReceiveData(URLConnection*, const QByteArray& a_data)
{
    const qint64 total = qint64(m_httpData.size()) + a_data.size();
    ULOG_FN(48, "-[DoRequest connection:didReceiveData:]", "DoRequest, didReceiveData, data length, %1", total);
    if (total <= kDoRequestMaxBody) {
        m_httpData.append(a_data);
        return;
    }
    fail(requestError(kErrHTTPResponseHuge, varoLocalizedStringForKey("Response huge")));
}

void DoRequest::connectionDidFinishLoading(URLConnection*)
{
    ULOG_FN(48, "-[DoRequest connectionDidFinishLoading:]", "DoRequest, ConnectionDidFinishLoading, data length, %1",
            m_httpData.size());
    dropConnection();
    const QByteArray data = std::exchange(m_httpData, QByteArray());
    if (m_delegate)
        m_delegate->DoRequestSuccessful(this, data);
}

void DoRequest::didFailWithError(URLConnection*, const NSError& a_error)
{
    if (a_error.domain == QLatin1String(NSURLErrorDomain) && a_error.code == NSURLErrorDataLengthExceedsMaximum)
        fail(requestError(kErrHTTPResponseHuge, varoLocalizedStringForKey("Response huge")));
    else
        fail(a_error);
}

void DoRequest::fail(const NSError& a_inner)
{
    ULOG_FN(LOGLEVEL_ERROR, "-[DoRequest connection:didFailWithError:]", "DoRequest, Connection failed, %1, %2",
            createString(a_inner.localizedDescription()), a_inner.code);
    dropConnection();
    m_httpData = QByteArray();
    NSError error = requestError(kErrHTTPConnectionError, varoLocalizedStringForKey("Cannot create connection"));
    const QString statusKey = QString::fromLatin1(kDoRequestStatusCodeKey);
    if (a_inner.userInfo.contains(statusKey))
        error.userInfo.insert(statusKey, a_inner.userInfo.value(statusKey));
    if (m_delegate)
        m_delegate->DoRequestFailed(this, error);
}
