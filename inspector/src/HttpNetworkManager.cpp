#include "inspector/HttpNetworkManager.h"

#include <inspector/GatewayEndpoints.h>
#include <inspector/LaunchParams.h>
#include <inspector/Notification.h>
#include <inspector/TrustDialogs.h>

#include <base/UErrorLog.h>
#include <base/StringHelpers.h>
#include <base/strings.h>

#include <Security/SecTrustSettings.h>
#include <hardware/sysctl_hw.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMap>
#include <QNetworkCookie>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>
#include <QVariant>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace q7::qt {

namespace {

QString TrO(const char* a_psz)
{
    return QCoreApplication::translate("QObject", a_psz);
}
CString S(const QUrl& a_url)
{
    return createString(a_url.toString());
}

int RegisterTypes()
{
    qRegisterMetaType<q7::qt::Err::HttpNetworkManager>("q7::qt::Err::HttpNetworkManager");
    qRegisterMetaType<q7::qt::Err::HttpNetworkManager>("Err::HttpNetworkManager");
    qRegisterMetaType<QSharedPointer<NetworkReplyAttribute>>("QSharedPointer<NetworkReplyAttribute>");
    qRegisterMetaType<std::string>("std::string");
    return 0;
}

QSharedPointer<NetworkReplyAttribute> Attribute(const QNetworkRequest& a_request)
{
    return a_request.attribute(QNetworkRequest::User).value<QSharedPointer<NetworkReplyAttribute>>();
}

// Codes the user may override.
bool Overridable(int a_nCode)
{
    switch (a_nCode) {
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
    case 16:
    case 17:
    case 22:
        return true;
    default:
        return false;
    }
}

} // namespace

const std::map<std::string, int> services = {{"http", 80}, {"https", 443}};

// ---- per-request record ----

QTimer* initUserAttribute(QNetworkRequest* a_request, int a_nMs)
{
    auto record = QSharedPointer<NetworkReplyAttribute>::create();
    record->timer = new QTimer;
    record->timer->setSingleShot(true);
    record->timer->setInterval(a_nMs);
    record->lastActivity.start();
    record->interval = a_nMs;
    a_request->setAttribute(QNetworkRequest::User, QVariant::fromValue(record));
    return record->timer;
}

QTimer* getTimer(const QNetworkReply* a_reply)
{
    auto record = Attribute(a_reply->request());
    return record ? record->timer : nullptr;
}

int getOriginalTimeoutInterval(const QNetworkReply* a_reply)
{
    auto record = Attribute(a_reply->request());
    return record ? record->interval : 0;
}

int getMSecSinceLastActivity(const QNetworkReply* a_reply)
{
    auto record = Attribute(a_reply->request());
    if (!record)
        return 2147483647;
    const qint64 ms = record->lastActivity.elapsed();
    return ms > 2147483647 ? 2147483647 : int(ms);
}

void setLastActivity(const QNetworkReply* a_reply)
{
    if (auto record = Attribute(a_reply->request()))
        record->lastActivity.restart();
}

QUrl resolveRedirect(const QUrl& a_base, const QUrl& a_target)
{
    if (!a_target.isRelative())
        return a_target;
    const bool barePath = a_target.authority().isEmpty() && !a_target.hasQuery() && a_target.path().startsWith('/');
    if (barePath) {
        QUrl next = a_base;
        next.setPath(a_target.path(QUrl::FullyDecoded), QUrl::DecodedMode);
        next.setFragment(QString());
        return next;
    }
    return a_base.resolved(a_target);
}

// ---- the client ----

HttpNetworkManager::HttpNetworkManager(const std::string& a_sid, bool a_bSaveToFile, bool a_bAllowCertPrompt)
    : QNetworkAccessManager(nullptr), saveToFile(a_bSaveToFile), allowCertPrompt(a_bAllowCertPrompt)
{
    static const int registered = RegisterTypes();
    (void)registered;
    request.setRawHeader(gateway::kUserAgentHeader, gateway::kEndscopeUserAgent);
    request.setRawHeader(gateway::kAcceptEncodingHeader, gateway::kEndscopeAcceptEncoding);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(gateway::kFormContentType));
    if (!a_sid.empty()) {
        QList<QNetworkCookie> cookies;
        cookies << QNetworkCookie(gateway::kSessionCookie, QByteArray::fromStdString(a_sid));
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
        sid = a_sid;
    }
    updateDefaultSSLConfiguration();
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    connect(this, &QNetworkAccessManager::finished, this, &HttpNetworkManager::Finished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &HttpNetworkManager::SSLErrors);
}

HttpNetworkManager::~HttpNetworkManager()
{
    EndInflate();
}

void HttpNetworkManager::EndInflate()
{
    if (m_inflate) {
        inflateEnd(m_inflate.get());
        m_inflate.reset();
    }
    m_bInflateChecked = false;
    m_bInflateDone = false;
}

void HttpNetworkManager::RequestDeleteData()
{
    if (file.isOpen())
        file.close();
    file.setFileName(QString());
    receivedBytes = 0;
    m_nStoredBytes = 0;
    responseData.clear();
    EndInflate();
}

void HttpNetworkManager::RemoveTempFile()
{
    if (file.fileName().isEmpty())
        return;
    if (file.isOpen())
        file.close();
    QFile::remove(file.fileName());
    file.setFileName(QString());
}

void HttpNetworkManager::Connect(QNetworkReply* a_reply)
{
    connect(a_reply, &QNetworkReply::finished, this, qOverload<>(&HttpNetworkManager::RequestFinished));
    connect(a_reply, &QNetworkReply::readyRead, this, &HttpNetworkManager::Read);
    connect(a_reply, &QNetworkReply::errorOccurred, this, &HttpNetworkManager::error);
}

void HttpNetworkManager::Arm(QNetworkReply* a_reply, QTimer* a_timer)
{
    a_timer->setParent(a_reply);
    connect(a_timer, &QTimer::timeout, this, [this, a_reply] { RequestTimeout(a_reply); });
    a_timer->start();
}

void HttpNetworkManager::HttpGet(const QUrl& a_url, uint32_t a_nTimeoutMs)
{
    RequestDeleteData();
    url = a_url;
    request.setUrl(a_url);
    redirectCount = 0;
    QTimer* timer = initUserAttribute(&request, int(a_nTimeoutMs));
    QNetworkReply* reply = get(request);
    m_current = reply;
    ULOG(48, "starting GET request to", S(a_url));
    Connect(reply);
    Arm(reply, timer);
}

void HttpNetworkManager::Abort()
{
    if (m_current && !m_current->isFinished())
        RequestAbort(m_current, true);
}

void HttpNetworkManager::HttpPost(const QUrl& a_url, const QString& a_strForm)
{
    RequestDeleteData();
    url = a_url;
    request.setUrl(a_url);
    redirectCount = 0;
    request.setAttribute(QNetworkRequest::User, QVariant());
    const QByteArray utf8 = a_strForm.toUtf8();
    const QByteArray body(utf8.constData()); // up to the first zero byte
    QNetworkReply* reply = post(request, body);
    m_current = reply;
    ULOG(48, "starting POST request to", S(a_url));
    Connect(reply);
}

void HttpNetworkManager::RequestTimeout(QNetworkReply* a_reply) const
{
    const int idle = getMSecSinceLastActivity(a_reply);
    QTimer* timer = getTimer(a_reply);
    if (timer == nullptr) {
        ULOG(2, "Timer is null");
        RequestAbort(a_reply, true);
        return;
    }
    if (!a_reply->isFinished() && idle >= timer->interval()) {
        RequestAbort(a_reply, true);
    } else if (!a_reply->isFinished()) {
        timer->stop();
        timer->setInterval(getOriginalTimeoutInterval(a_reply) - idle);
        timer->start();
    }
}

void HttpNetworkManager::RequestAbort(QNetworkReply* a_reply, bool a_bTimedOut) const
{
    ULOG(1, "Request (%1) is being aborted %2", S(a_reply->request().url()), a_bTimedOut ? "(timeouted)" : "");
    a_reply->abort();
}

bool HttpNetworkManager::OpenTempFile(QNetworkReply* a_reply)
{
    const QVariant type = a_reply->header(QNetworkRequest::ContentTypeHeader);
    if (!type.isValid()) {
        ULOG(1, "Content-header type is not valid");
        return false;
    }
    const CString typeText = createString(type.toString());
    ULOG(48, "Saving content to file. Content-Type", typeText);
    QTemporaryFile temp(kTempFileTemplate);
    temp.setAutoRemove(false);
    if (!temp.open()) {
        ULOG(1, "cannot create file", typeText);
        return false;
    }
    const QString path = temp.fileName();
    temp.close();
    file.setFileName(path);
    if (!file.open(QIODevice::Append)) {
        ULOG(1, "cannot open file", typeText);
        QFile::remove(path);
        file.setFileName(QString());
        return false;
    }
    return true;
}

// Decodes a gzip body before it is kept; false aborts the reply.
bool HttpNetworkManager::Store(QNetworkReply* a_reply, const char* a_data, qint64 a_nLength)
{
    if (!m_bInflateChecked) {
        m_bInflateChecked = true;
        // The network layer decodes (without telling a cut stream from a whole one) only where the
        // request names no Accept-Encoding; ours always do, so a gzip body is decoded here, once.
        if (a_reply->request().hasRawHeader(gateway::kAcceptEncodingHeader) &&
            a_reply->rawHeader("Content-Encoding").trimmed().toLower() == "gzip") {
            m_inflate = std::make_unique<z_stream_s>();
            std::memset(m_inflate.get(), 0, sizeof(z_stream_s));
            if (inflateInit2(m_inflate.get(), 16 + MAX_WBITS) != Z_OK) {
                m_inflate.reset();
                ULOG(1, "Failed to decode gzip body");
                return false;
            }
        }
    }
    auto keep = [&](const char* a_bytes, qint64 a_n) {
        if (m_nStoredBytes + a_n >= kMaxResponseSize) {
            ULOG(1, "HTTP per-response size exceedes max memory (200MB)");
            return false;
        }
        m_nStoredBytes += a_n;
        if (!saveToFile) {
            responseData.append(a_bytes, int(a_n));
            return true;
        }
        if (file.fileName().isEmpty() && !OpenTempFile(a_reply)) {
            ULOG(1, "File creation failed");
            return false;
        }
        qint64 done = 0;
        while (done < a_n) {
            const qint64 w = file.write(a_bytes + done, a_n - done);
            if (w <= 0) {
                ULOG(1, "Error while writing to the file");
                return false;
            }
            done += w;
        }
        return true;
    };
    if (!m_inflate)
        return keep(a_data, a_nLength);
    std::vector<char> out(65536);
    m_inflate->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a_data));
    m_inflate->avail_in = uInt(a_nLength);
    while (m_inflate->avail_in > 0) {
        m_inflate->next_out = reinterpret_cast<Bytef*>(out.data());
        m_inflate->avail_out = uInt(out.size());
        const int rc = inflate(m_inflate.get(), Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            ULOG(1, "Failed to decode gzip body", rc);
            return false;
        }
        const qint64 produced = qint64(out.size() - m_inflate->avail_out);
        if (produced > 0 && !keep(out.data(), produced))
            return false;
        if (rc == Z_STREAM_END) {
            m_bInflateDone = true;
            break; // trailing bytes after the member are dropped
        }
    }
    return true;
}

void HttpNetworkManager::Read()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr) {
        ULOG(1, "Invalid networkreply, returning");
        return;
    }
    setLastActivity(reply);
    const qint64 n = reply->bytesAvailable();
    if (n == 0) {
        ULOG(2, "Read(), no data available to read. Content Type",
             createString(reply->header(QNetworkRequest::ContentTypeHeader).toString()));
        return;
    }
    if (receivedBytes + n >= kMaxResponseSize) {
        ULOG(1, "HTTP per-response size exceedes max memory (200MB)");
        RequestAbort(reply, false);
        return;
    }
    QByteArray data(int(n), '\0');
    const qint64 got = reply->read(data.data(), n);
    if (got <= 0) {
        ULOG(1, "Failed to read data");
        RequestAbort(reply, false);
        return;
    }
    if (!Store(reply, data.constData(), got)) {
        RequestAbort(reply, false);
        return;
    }
    receivedBytes += got;
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok)
        emit DownloadProgress(length, receivedBytes);
    else
        ULOG(2, "No progress notified, cannot find content length from header");
}

void HttpNetworkManager::Finished(QNetworkReply* a_reply)
{
    if (a_reply == nullptr)
        return;
    if (a_reply->error() != QNetworkReply::NoError)
        ULOG(1, "Finished (code, error)", int(a_reply->error()), createString(a_reply->errorString()));
    emit ResponseDataAvailable(a_reply);
    a_reply->deleteLater();
}

void HttpNetworkManager::RequestFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr) {
        ULOG(1, "Invalid networkreply, returning");
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    ULOG(48, "Request finished (err code, HTTP code)", int(reply->error()), status);
    if (file.isOpen())
        file.close();
    // A gzip body that ends before its stream does was cut off on the way.
    const bool cut = m_inflate != nullptr && !m_bInflateDone;
    EndInflate();
    if (reply->error() != QNetworkReply::NoError) {
        ULOG(1, "Error occurred (error code, HTTP code)", int(reply->error()), status);
        RemoveTempFile();
        emit RequestFinished(Err::NetworkError, "Network error");
        return;
    }
    if (status == 301 || status == 302 || status == 307) {
        if (redirectCount++ < kMaxRedirections) {
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            const QUrl from = reply->url();
            const QUrl next = resolveRedirect(from, target);
            const QString scheme = next.scheme().toLower();
            // Never from https to http, nor to any scheme but the two web ones (file: would read the disk).
            if (!next.isValid() || (scheme != "https" && scheme != "http") ||
                (scheme == "http" && from.scheme().toLower() == "https")) {
                ULOG(1, "Redirect refused (new,old)", S(next), S(from));
                RemoveTempFile();
                RequestDeleteData();
                emit RequestFinished(Err::NetworkError, "Network error");
                return;
            }
            url = next;
            ULOG(48, "302 redirect (new,old)", S(next), S(from));
            RemoveTempFile();
            RequestDeleteData();
            reply->deleteLater();
            QNetworkRequest plain(next);
            plain.setSslConfiguration(QSslConfiguration::defaultConfiguration());
            // None of the template's headers; an unencoded body asked for, so that the network layer
            // adds and decodes no gzip of its own; the same inactivity limit, so a stalled target ends.
            plain.setRawHeader(gateway::kAcceptEncodingHeader, gateway::kIdentityEncoding);
            // A POST has no limit of its own; its follow-up, a GET to wherever the gateway sent it, has one.
            const int interval = getOriginalTimeoutInterval(reply);
            QTimer* timer = initUserAttribute(&plain, interval > 0 ? interval : followUpTimeoutMs);
            QNetworkReply* follow = get(plain);
            m_current = follow;
            Connect(follow);
            Arm(follow, timer);
            return;
        }
        const QString message = QString("Max HTTP redirection (%1) reached").arg(kMaxRedirections);
        ULOG(1, createString(message));
        RemoveTempFile();
        emit RequestFinished(Err::MaxRedirections, message);
        return;
    }
    if (status == 200) {
        if (cut) {
            ULOG(1, "Failed to decode gzip body, the stream is incomplete");
            RemoveTempFile();
            responseData.clear();
            emit RequestFinished(Err::NetworkError, "Network error");
            return;
        }
        emit RequestFinished(Err::Success, "Success");
        return;
    }
    ULOG(1, "Unhandled HTTP response code)", status);
    RemoveTempFile();
    emit RequestFinished(Err::WrongHttpCode, QString("Wrong HTTP code %1").arg(status));
}

void HttpNetworkManager::error(QNetworkReply::NetworkError a_code)
{
    ULOG(1, "Error occurred while processing request (%1)", int(a_code));
}

void HttpNetworkManager::GetHardwareDetailsMac()
{
    for (const char* name : {"hw.model", "kern.kernelcacheuuid", "kern.uuid", "kern.bootsessionuuid"}) {
        size_t size = 0;
        if (bsd_sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0)
            continue;
        std::vector<char> value(size + 1, 0);
        if (bsd_sysctlbyname(name, value.data(), &size, nullptr, 0) != 0)
            continue;
        value[std::min(size, value.size() - 1)] = 0;
        hardwareDetails += value.data();
    }
}

// ---- server-certificate policy ----

void HttpNetworkManager::SSLErrors(QNetworkReply* a_reply, const QList<QSslError>& a_errors)
{
    // Why the layer refused, whatever the policy makes of it (the user's texts below are few).
    QStringList reasons;
    for (const QSslError& e : a_errors)
        reasons << e.errorString();
    ULOG(1, "Server certificate not verified: %1, %2", FormatUrlForWhitelist(a_reply->url()),
         reasons.join("; ").toStdString());
    QString errorsText;
    try {
        errorsText = formatSSLErrors(a_errors);
    } catch (const std::exception& e) {
        ULOG(1, "SSL Error:%1", e.what());
        return;
    }
    if (!allowCertPrompt && !checkFlag(kInspectorFlagsFile, kAllowUntrustedServersFlag)) {
        if (QTimer* timer = getTimer(a_reply))
            timer->stop();
        showErrDialog(TrO("The certificate for this server is untrusted. Please contact your system administrator."));
        setLastActivity(a_reply);
        if (QTimer* timer = getTimer(a_reply))
            timer->start();
        ULOG(1, "The Virtual Server is untrusted. Connection Denied!");
        emit SslCertificateDenied(a_reply);
        return;
    }
    if (AcceptInvalidServerCert(a_reply, errorsText)) {
        ULOG(1, "Accepting invalid cert");
        a_reply->ignoreSslErrors(a_errors);
    } else {
        emit SslCertificateDenied(a_reply);
    }
}

bool HttpNetworkManager::AcceptInvalidServerCert(QNetworkReply* a_reply, const QString& a_strErrorsText)
{
    const QSslCertificate cert = a_reply->sslConfiguration().peerCertificate();
    if (cert.isNull()) {
        // Nothing to show or remember: a connection with errors and no certificate is refused.
        ULOG(2, "cert at URL [%1] is null, refusing connection", S(a_reply->url()));
        return false;
    }
    const QByteArray md5 = QCryptographicHash::hash(cert.toDer(), QCryptographicHash::Md5);
    const std::string digest(md5.constData(), size_t(md5.size()));
    const std::string key = FormatUrlForWhitelist(a_reply->url());
    if (IsSiteWhitelisted(digest, key))
        return true;
    if (QTimer* timer = getTimer(a_reply))
        timer->stop();
    int result = 0;
    {
        CertificateErrorDialog dialog(a_strErrorsText, cert, a_reply->url(), parentWidget);
        result = dialog.exec();
    }
    setLastActivity(a_reply);
    if (QTimer* timer = getTimer(a_reply))
        timer->start();
    if (result == 1) {
        ULOG(2, "Invalid cert accepted, ignoring errors");
        GetWhiteListDatabase()[key] = digest;
        return true;
    }
    ULOG(2, "Invalid cert denied");
    return false;
}

std::unordered_map<std::string, std::string>& GetWhiteListDatabase()
{
    // Never freed: an acceptance holds until the process ends.
    static auto* g_whitelist = new std::unordered_map<std::string, std::string>;
    return *g_whitelist;
}

std::string FormatUrlForWhitelist(const QUrl& a_url)
{
    QUrl copy = a_url;
    copy.setPath(QString());
    copy.setQuery(QString());
    auto it = services.find(copy.scheme().toStdString());
    const int def = it == services.end() ? -1 : it->second;
    copy.setPort(a_url.port(def));
    return copy.toString(QUrl::PrettyDecoded).toStdString();
}

bool IsSiteWhitelisted(const std::string& a_strDigest, const std::string& a_strKey)
{
    const auto& list = GetWhiteListDatabase();
    auto it = list.find(a_strKey);
    return it != list.end() && it->second == a_strDigest;
}

QString toString(const QSslError& a_error)
{
    static QMap<int, QString> errorStrings;
    if (errorStrings.isEmpty()) {
        const std::pair<int, const char*> table[] = {
            {0, QT_TRANSLATE_NOOP("QObject", "No Error")},
            {1, QT_TRANSLATE_NOOP("QObject", "Issuer not found")},
            {2, QT_TRANSLATE_NOOP("QObject", "Subject signature decryption failed")},
            {3, QT_TRANSLATE_NOOP("QObject", "Issuer public key decoding failed")},
            {4, QT_TRANSLATE_NOOP("QObject", "Subject signature verification failed")},
            {5, QT_TRANSLATE_NOOP("QObject", "Subject certificate is Not yet valid")},
            {6, QT_TRANSLATE_NOOP("QObject", "Subject certificate is expired")},
            {7, QT_TRANSLATE_NOOP("QObject", "Subject Not before field is invalid")},
            {8, QT_TRANSLATE_NOOP("QObject", "Subject Not after field is invalid")},
            {9, QT_TRANSLATE_NOOP("QObject", "Subject certificate is self signed")},
            {10, QT_TRANSLATE_NOOP("QObject", "Root CA certificate is untrusted")},
            {11, QT_TRANSLATE_NOOP("QObject", "Unable to get local issuer certificate")},
            {12, QT_TRANSLATE_NOOP("QObject", "Unable to verify first certificate in chain")},
            {13, QT_TRANSLATE_NOOP("QObject", "Subject certificate is Revoked")},
            {14, QT_TRANSLATE_NOOP("QObject", "Invalid CA certificate")},
            {15, QT_TRANSLATE_NOOP("QObject", "Path length exceeded")},
            {16, QT_TRANSLATE_NOOP("QObject", "Invalid purpose")},
            {17, QT_TRANSLATE_NOOP("QObject", "Certificate is untrusted")},
            {18, QT_TRANSLATE_NOOP("QObject", "Certificate is rejected")},
            {19, QT_TRANSLATE_NOOP("QObject", "Subject issuer mismatch")},
            {20, QT_TRANSLATE_NOOP("QObject", "CA issuer serial mismatch")},
            {21, QT_TRANSLATE_NOOP("QObject", "No peer certificate")},
            {22, QT_TRANSLATE_NOOP("QObject", "Host name mismatch")},
            {-1, QT_TRANSLATE_NOOP("QObject", "Unspecified error")},
            {23, QT_TRANSLATE_NOOP("QObject", "No SSL support")},
            {24, QT_TRANSLATE_NOOP("QObject", "Certificate is blacklisted")},
        };
        for (const auto& [code, text] : table)
            errorStrings.insert(code, TrO(text));
    }
    auto it = errorStrings.find(int(a_error.error()));
    return it != errorStrings.end() ? it.value() : a_error.errorString();
}

QString formatSSLErrors(const QList<QSslError>& a_errors)
{
    QString text;
    for (const QSslError& e : a_errors) {
        const int code = int(e.error());
        if (code == 0)
            continue;
        if (!Overridable(code))
            throw std::runtime_error("Unhandled ssl error: " + e.errorString().toStdString());
        text += "- " + toString(e) + "\n";
    }
    return text;
}

void UpdateQListCertCallback::operator()(const unsigned char* a_der, int a_nLength)
{
    m_list->append(QSslCertificate(QByteArray(reinterpret_cast<const char*>(a_der), a_nLength), QSsl::Der));
}

void updateDefaultSSLConfiguration()
{
    static bool bInitialized = false;
    if (bInitialized)
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Until a list is set, Qt looks the system's roots up on demand and the default list is empty;
    // setting one ends that lookup, so the system's roots go into the list itself.
    QList<QSslCertificate> list = config.caCertificates() + QSslConfiguration::systemCaCertificates();
    UpdateQListCertCallback callback(&list);
    try {
        q7::system::TrustedCertsIterator(kSecTrustSettingsDomainAdmin, kSecPolicyAppleSSL, false, callback);
    } catch (const std::exception& e) {
        ULOG(2, CString("Failed to load trusted CA certificates from Admin domain - ") + e.what());
    }
    try {
        q7::system::TrustedCertsIterator(kSecTrustSettingsDomainUser, kSecPolicyAppleSSL, false, callback);
    } catch (const std::exception& e) {
        ULOG(2, CString("Failed to load trusted CA certificates from User domain - ") + e.what());
    }
    config.setCaCertificates(list);
    QSslConfiguration::setDefaultConfiguration(config);
    bInitialized = true;
}

} // namespace q7::qt

bool checkFlag(const CString& a_strPath, const CString& a_strName)
{
    std::ifstream in(a_strPath.c_str());
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        CString name;
        CString value;
        if (!ParseNameValue(line.c_str(), name, value))
            continue;
        if (std::strcmp(name.c_str(), a_strName.c_str()) != 0)
            continue;
        const bool on = _strcmpi(value.c_str(), "yes") == 0;
        if (on)
            ULOG(48, "Flag is set", a_strName);
        return on;
    }
    return false;
}

namespace q7::system {

namespace {
struct CFOwner {
    CFTypeRef p = nullptr;
    explicit CFOwner(CFTypeRef a_p) : p(a_p) {}
    ~CFOwner()
    {
        if (p)
            CFRelease(p);
    }
    CFOwner(const CFOwner&) = delete;
    CFOwner& operator=(const CFOwner&) = delete;
};
} // namespace

std::string OSStatusToString(int a_nStatus)
{
    std::string text;
    if (CFStringRef message = SecCopyErrorMessageString(a_nStatus, nullptr)) {
        const CFIndex size =
            std::max<CFIndex>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(message), kCFStringEncodingUTF8),
                              31) +
            1;
        std::vector<char> buffer(size_t(size), 0);
        if (CFStringGetCString(message, buffer.data(), size, kCFStringEncodingUTF8))
            text = buffer.data();
        CFRelease(message);
    }
    if (text.empty()) {
        char buffer[32] = {};
        std::snprintf(buffer, sizeof buffer, "OSStatus=%d", a_nStatus);
        text = buffer;
    }
    return text;
}

bool isCertificateTrustedForPolicy(const void* a_policy, const void* a_entry, const void* a_policyOid, bool a_bClient)
{
    CFOwner properties(SecPolicyCopyProperties(static_cast<SecPolicyRef>(a_policy)));
    if (!properties.p)
        return false;
    auto dict = static_cast<CFDictionaryRef>(properties.p);
    const void* oid = CFDictionaryGetValue(dict, kSecPolicyOid);
    if (!oid || !CFEqual(oid, a_policyOid))
        return false;
    const void* client = CFDictionaryGetValue(dict, kSecPolicyClient);
    if (!a_bClient && client && CFGetTypeID(client) == CFBooleanGetTypeID() &&
        CFBooleanGetValue(static_cast<CFBooleanRef>(client)))
        return false;
    const void* result = CFDictionaryGetValue(static_cast<CFDictionaryRef>(a_entry), kSecTrustSettingsResult);
    if (!result)
        return true;
    SInt32 value = 0;
    if (CFGetTypeID(result) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(result), kCFNumberSInt32Type, &value))
        return false;
    return value == kSecTrustSettingsResultTrustRoot || value == kSecTrustSettingsResultTrustAsRoot;
}

bool isCertificateTrusted(const void* a_certificate, int a_domain, const void* a_policyOid, bool a_bClient)
{
    CFArrayRef settings = nullptr;
    if (SecTrustSettingsCopyTrustSettings(static_cast<SecCertificateRef>(a_certificate),
                                          SecTrustSettingsDomain(a_domain), &settings) != errSecSuccess ||
        settings == nullptr)
        return false;
    CFOwner owner(settings);
    const CFIndex count = CFArrayGetCount(settings);
    if (count == 0)
        return true;
    for (CFIndex i = 0; i < count; ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(settings, i));
        if (const void* policy = CFDictionaryGetValue(entry, kSecTrustSettingsPolicy)) {
            if (isCertificateTrustedForPolicy(policy, entry, a_policyOid, a_bClient))
                return true;
            continue;
        }
        // An entry for every policy: its result decides too (deny is not trust).
        const void* result = CFDictionaryGetValue(entry, kSecTrustSettingsResult);
        if (!result)
            return true;
        SInt32 value = 0;
        if (CFGetTypeID(result) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(result), kCFNumberSInt32Type, &value)) {
            if (value == kSecTrustSettingsResultTrustRoot || value == kSecTrustSettingsResultTrustAsRoot)
                return true;
            if (value == kSecTrustSettingsResultDeny)
                return false;
        }
    }
    return false;
}

void TrustedCertsIterator(unsigned a_domain, const void* a_policyOid, bool a_bClient, CertCallBack& a_callback)
{
    CFArrayRef certs = nullptr;
    const OSStatus status = SecTrustSettingsCopyCertificates(SecTrustSettingsDomain(a_domain), &certs);
    if (status == errSecNoTrustSettings)
        return;
    if (status != errSecSuccess)
        throw std::runtime_error(OSStatusToString(status));
    CFOwner owner(certs);
    for (CFIndex i = 0; i < CFArrayGetCount(certs); ++i) {
        const void* cert = CFArrayGetValueAtIndex(certs, i);
        CFOwner der(SecCertificateCopyData(static_cast<SecCertificateRef>(cert)));
        if (!der.p)
            continue;
        if (isCertificateTrusted(cert, int(a_domain), a_policyOid, a_bClient)) {
            auto data = static_cast<CFDataRef>(der.p);
            a_callback(CFDataGetBytePtr(data), int(CFDataGetLength(data)));
        }
    }
}

} // namespace q7::system
