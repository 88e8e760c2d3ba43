#include "endscope/NetworkAccess.h"

#include "endscope/PolicyReply.h"
#include "endscope/Session.h"

#include <inspector/GatewayEndpoints.h>
#include <inspector/HttpNetworkManager.h>

#include <base/StringHelpers.h>
#include <base/UErrorLog.h>

#include <QEventLoop>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>

namespace q7::qt {

namespace {

// Runs the exchange's nested loop until a_done, the request aborted once a_nLimitMs have passed.
void WaitForExchange(QEventLoop& a_loop, const bool& a_done, HttpNetworkManager& a_client, int a_nLimitMs)
{
    if (a_done)
        return;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &a_loop, [&a_client, a_nLimitMs] {
        ULOG(1, "Network-access exchange takes too long, aborting it after (ms)", a_nLimitMs);
        a_client.Abort();
    });
    limit.start(a_nLimitMs);
    a_loop.exec();
}

} // namespace

bool retrieveSidFromOtc(const QUrl& a_url, const CString& a_strOtc, CString& a_strSid, int a_nLimitMs)
{
    HttpNetworkManager client(std::string(), false, false);
    QUrl url(a_url);
    url.setPath(q7::gateway::kSessionForTokenPath);
    client.request.setRawHeader(q7::gateway::kSessionTokenHeader, QByteArray(a_strOtc, a_strOtc.GetLength()));
    ReadResponseHeader header;
    QEventLoop loop;
    bool done = false; // a reply may finish inside HttpGet, before the loop runs
    QObject::connect(&client, &HttpNetworkManager::ResponseDataAvailable, &loop, [&](QNetworkReply* a_reply) {
        header(a_reply);
        done = true;
        loop.quit();
    });
    client.HttpGet(url, kNAExchangeTimeoutMs);
    WaitForExchange(loop, done, client, a_nLimitMs);
    if (header.reply != nullptr && header.reply->hasRawHeader(q7::gateway::kSessionIdHeader)) {
        const QByteArray value = header.reply->rawHeader(q7::gateway::kSessionIdHeader);
        a_strSid = CString(value.constData()); // up to a NUL byte
        const QString otc = QString::fromUtf8(a_strOtc, a_strOtc.GetLength());
        ULOG(48, "session id(%1) for otc(%2)",
             createString(truncatedSid(QString::fromUtf8(a_strSid, a_strSid.GetLength()))),
             createString(truncatedSid(otc)));
    }
    if (a_strSid.IsEmpty()) {
        ULOG(1, "Failed to exchange session Id with one time code");
        return false;
    }
    return true;
}

bool reportSuccessfulNARun(const QUrl& a_url, const QString& a_strSid, const QString& a_strToken, int a_nLimitMs)
{
    HttpNetworkManager client(std::string(), false, false);
    const bool secure = a_url.scheme() == "https";
    QList<QNetworkCookie> cookies = client.cookieJar()->cookiesForUrl(a_url);
    cookies.append(createCookie(q7::gateway::kNATokenCookie, a_strToken, secure));
    cookies.append(createCookie(q7::gateway::kSessionCookie, a_strSid, secure));
    client.cookieJar()->setCookiesFromUrl(cookies, a_url);
    QUrl url(a_url);
    url.setPath(q7::gateway::kReportNAPath);
    SslCertificateDeniedReceiver denied;
    QEventLoop loop;
    bool done = false;
    QObject::connect(&client, &HttpNetworkManager::SslCertificateDenied, &loop,
                     [&](QNetworkReply* a_reply) { denied(a_reply); });
    QObject::connect(&client, qOverload<Err::HttpNetworkManager, QString>(&HttpNetworkManager::RequestFinished), &loop,
                     [&](Err::HttpNetworkManager, QString) {
                         done = true;
                         loop.quit();
                     });
    client.HttpGet(url, kNAExchangeTimeoutMs);
    WaitForExchange(loop, done, client, a_nLimitMs);
    return !denied.denied;
}

} // namespace q7::qt
