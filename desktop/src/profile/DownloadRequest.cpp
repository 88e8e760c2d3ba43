#include "DownloadRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const char kURLErrorDomain[] = "NSURLErrorDomain";
const int kMaxRedirects = 16;

NSError urlError(qint64 a_code, const QString& a_description)
{
    return NSError{QString::fromLatin1(kURLErrorDomain), a_code,
                   {{QString::fromLatin1(NSLocalizedDescriptionKey), a_description}}};
}

NSError errorOf(QNetworkReply* a_reply)
{
    switch (a_reply->error()) {
    case QNetworkReply::HostNotFoundError: return urlError(-1003, QStringLiteral("A server with the specified hostname could not be found."));
    case QNetworkReply::ConnectionRefusedError: return urlError(-1004, QStringLiteral("Could not connect to the server."));
    case QNetworkReply::RemoteHostClosedError: return urlError(-1005, QStringLiteral("The network connection was lost."));
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: return urlError(-1001, QStringLiteral("The request timed out."));
    case QNetworkReply::SslHandshakeFailedError:
        return urlError(-1202, QStringLiteral("The certificate for this server is invalid."));
    case QNetworkReply::ProtocolUnknownError: return urlError(-1002, QStringLiteral("unsupported URL"));
    default: return urlError(-1, a_reply->errorString());
    }
}

// Errors Qt raises for an HTTP status: the response itself arrived.
bool isHttpStatusError(QNetworkReply::NetworkError a_error)
{
    return (a_error >= 201 && a_error < 300) || (a_error >= 401 && a_error < 500);
}

}  // namespace

DownloadRequest::DownloadRequest(const QUrl& a_url, const QMap<QByteArray, QByteArray>& a_headers, int a_nTimeoutMs,
                                 DownloadRequestDelegate* a_delegate)
    : m_headers(a_headers), m_nTimeoutMs(a_nTimeoutMs), m_delegate(a_delegate), m_url(a_url)
{
}

DownloadRequest::~DownloadRequest()
{
    cancel();
}

bool DownloadRequest::start()
{
    if (!m_url.isValid() || m_url.host().isEmpty())
        return false;
    m_manager = std::make_unique<QNetworkAccessManager>();
    send(m_url);
    return true;
}

void DownloadRequest::cancel()
{
    m_bDone = true;
    if (m_reply != nullptr) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

void DownloadRequest::send(const QUrl& a_url)
{
    m_url = a_url;
    m_bRedirect = false;
    m_bResponded = false;
    QNetworkRequest request(a_url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_nTimeoutMs);
    for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it)
        request.setRawHeader(it.key(), it.value());
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadRequest::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadRequest::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadRequest::onFinished);
}

void DownloadRequest::onMetaData()
{
    if (m_bResponded || m_bRedirect)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    if (code >= 300 && code < 400 && m_reply->hasRawHeader("Location")) {
        m_bRedirect = true;
        return;
    }
    m_bResponded = true;
    m_delegate->didReceiveResponse(this, code);
}

void DownloadRequest::onReadyRead()
{
    onMetaData();
    if (m_bDone || m_reply == nullptr)
        return;
    const QByteArray data = m_reply->readAll();
    if (m_bRedirect || data.isEmpty())
        return;
    if (!m_bResponded) {
        m_bResponded = true;
        m_delegate->didReceiveResponse(this, -1);
        if (m_bDone)
            return;
    }
    m_delegate->didReceiveData(this, data);
}

void DownloadRequest::onFinished()
{
    if (m_bDone || m_reply == nullptr)
        return;
    onReadyRead();
    if (m_bDone)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    reply->disconnect(this);

    if (m_bRedirect) {
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (++m_nRedirects > kMaxRedirects) {
            m_bDone = true;
            m_delegate->didFail(this, urlError(-1007, QStringLiteral("too many HTTP redirects")));
            return;
        }
        const QUrl next = m_delegate->willRedirect(this, reply->url(), target);
        if (m_bDone)
            return;
        if (next.isEmpty()) {
            m_bDone = true;
            return;
        }
        if (next.scheme() != QLatin1String("https") && reply->url().scheme() == QLatin1String("https")) {
            m_bDone = true;
            m_delegate->didFail(this, urlError(-1022, QStringLiteral("A redirect from https to another scheme is refused.")));
            return;
        }
        send(next);
        return;
    }
    if (reply->error() != QNetworkReply::NoError && !(m_bResponded && isHttpStatusError(reply->error()))) {
        m_bDone = true;
        m_delegate->didFail(this, errorOf(reply));
        return;
    }
    if (!m_bResponded) {
        m_bResponded = true;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        m_delegate->didReceiveResponse(this, status.isValid() ? status.toInt() : -1);
        if (m_bDone)
            return;
    }
    m_bDone = true;
    m_delegate->didFinish(this);
}
