#include <desktop/SessionChecker.h>

#include <desktop/DoToken.h>
#include <desktop/URLLoading.h>

#include <base/UErrorLog.h>

const char* const kSessionCookieName = "ZOROzediru";
const char* const kTimeToLiveCookieName = "TIN";
const char* const kTimeoutAgentPath = "/rovir/timeoutagent-i.php?img=1&timeout=1&S=";
const char* const kPolicyResultPath = "/rovir/vpn/log_policy_result.php3?S=";

SessionChecker::SessionChecker()
{
    m_requesMaker.setDelegate(this);
}

void SessionChecker::checkSession(const QString& a_sessionId, const QUrl& a_server)
{
    m_sessionId = a_sessionId;
    m_serverURL = a_server;
    const QUrl url = gatewayURLWithPath(a_server, QString::fromLatin1(kTimeoutAgentPath) + a_sessionId);
    HTTPCookieStorage& store = HTTPCookieStorage::sharedHTTPCookieStorage();
    if (store.cookieAcceptPolicy() == HTTPCookieAcceptPolicyNever) {
        ULOG_FN(48, "-[SessionChecker checkSession:onServer:]",
                "Session Checker, Cookie Accept Policy rejects all cookies");
    } else {
        QNetworkCookie cookie(QByteArray(kSessionCookieName), a_sessionId.toUtf8());
        cookie.setDomain(a_server.host());
        cookie.setPath(QStringLiteral("/"));
        store.setCookie(cookie);
    }
    // Only what this reply sets counts: a time to live left in the store by an earlier reply is
    // no answer to this request.
    store.deleteCookiesForURL(kTimeToLiveCookieName, a_server);
    ULOG_FN(48, "-[SessionChecker checkSession:onServer:]", "Session Checker, url request, %1",
            createString(urlForLog(url)));
    m_requesMaker.doRequest(URLRequest(url));
}

void SessionChecker::DoRequestSuccessful(DoRequest*, const QByteArray&)
{
    ULOG_FN(48, "-[SessionChecker DoRequestSuccessful:data:]",
            "Session Checker, DoRequestSuccessful, Try to parse response");
    qint64 timeToLive = -1;
    for (const QNetworkCookie& cookie : HTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(m_serverURL)) {
        if (cookie.name() == kTimeToLiveCookieName) {
            timeToLive = cookie.value().toLongLong();
            ULOG_FN(48, "-[SessionChecker DoRequestSuccessful:data:]",
                    "Session Checker, DoRequestSuccessful, Time to live, %1", timeToLive);
            break;
        }
    }
    if (m_delegate)
        m_delegate->SessionCheckerDidComplete(this, timeToLive);
}

void SessionChecker::DoRequestFailed(DoRequest*, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, "-[SessionChecker DoRequestFailed:error:]", "Session Checker, DoRequest failed, error, %1",
            createString(a_error.localizedDescription()));
    if (m_delegate)
        m_delegate->SessionCheckerDidFail(this, a_error);
}

PolicyChecker::PolicyChecker()
{
    m_request.setDelegate(this);
}

void PolicyChecker::report(const QUrl& a_gateway, const QString& a_urZ, const QString& a_session)
{
    ULOG_FN(48, "-[PolicyChecker report:url:ur_z:session:]", "PolicyChecker, Reporting to Policy Checker...");
    // The gateway URL's port stays: the session id goes to the service the session belongs to.
    const QUrl url = gatewayURLWithPath(a_gateway, QString::fromLatin1(kPolicyResultPath) + a_session +
                                                       QStringLiteral("&policy=SUCCESS&result=&Z=") + a_urZ);
    m_request.doRequest(URLRequest(url));
}

void PolicyChecker::DoRequestSuccessful(DoRequest*, const QByteArray&)
{
    if (m_delegate)
        m_delegate->PolicyCheckerSuccessful();
}

void PolicyChecker::DoRequestFailed(DoRequest*, const NSError& a_error)
{
    ULOG_FN(48, "-[PolicyChecker DoRequestFailed:error:]", "PolicyChecker, Request was failed");
    if (m_delegate)
        m_delegate->PolicyCheckerFailed(a_error);
}
