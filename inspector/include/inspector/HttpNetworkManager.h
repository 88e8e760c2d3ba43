// The HTTPS client of Endscope: every exchange with the gateway. One instance per user, one request
// at a time; the outcome arrives as exactly one RequestFinished per HttpGet/HttpPost, the last thing
// the client does for it (its owner may delete the client from that slot). The server-certificate
// policy (SSLErrors) asks the user through the certificate warning and remembers an acceptance per
// site for the process's life; the default CA list gains the trust settings' TLS roots once.
#pragma once

#include <base/CString.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

class QTimer;
class QWidget;
struct z_stream_s;

namespace q7::qt::Err {
enum HttpNetworkManager { Success = 0, WrongHttpCode = 1, NetworkError = 2, MaxRedirections = 7 };
} // namespace q7::qt::Err
Q_DECLARE_METATYPE(q7::qt::Err::HttpNetworkManager)

// The inactivity record of a GET, shared by every copy of its request (attribute User).
class NetworkReplyAttribute {
public:
    QTimer* timer = nullptr;
    QElapsedTimer lastActivity; // monotonic: midnight does not stretch the timeout
    int interval = 0;
};
Q_DECLARE_METATYPE(QSharedPointer<NetworkReplyAttribute>)

namespace q7::qt {

inline constexpr char kInspectorFlagsFile[] = "/etc/q7/q7_iqo.conf";
inline constexpr char kAllowUntrustedServersFlag[] = "ALLOW_UNTRUSTED_SERVERS";
inline constexpr char kAllowHttpServersFlag[] = "ALLOW_HTTP_SERVERS";
inline constexpr char kTempFileTemplate[] = "/tmp/launcherDownloaded";
inline constexpr qint64 kMaxResponseSize = 209715200; // 200 MiB, in memory and in file mode
inline constexpr int64_t kMaxRedirections = 10;
// The inactivity limit of a redirected POST's follow-up (a GET's follow-up keeps the GET's).
inline constexpr int kFollowUpTimeoutMs = 60000;

class HttpNetworkManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    HttpNetworkManager(const std::string& a_sid, bool a_bSaveToFile, bool a_bAllowCertPrompt);
    ~HttpNetworkManager() override;

    void HttpGet(const QUrl& a_url, uint32_t a_nTimeoutMs);
    void HttpPost(const QUrl& a_url, const QString& a_strForm);
    // Aborts the request in flight as timed out; its RequestFinished (NetworkError) follows.
    void Abort();
    // The temporary file of file mode; empty when none was opened.
    std::string GetFile() const { return file.fileName().toStdString(); }
    // Appends the model and the kernel's, kernel cache's and boot session's uuids.
    void GetHardwareDetailsMac();
    void setParentWidget(QWidget* a_parent) { parentWidget = a_parent; }

    QNetworkRequest request;
    QByteArray responseData;
    qint64 receivedBytes = 0;
    bool saveToFile = false;
    int64_t redirectCount = 0;
    QUrl url;
    QFile file;
    std::string sid;
    std::string hardwareDetails;
    QWidget* parentWidget = nullptr;
    bool allowCertPrompt = false;
    int followUpTimeoutMs = kFollowUpTimeoutMs;

signals:
    void RequestFinished(q7::qt::Err::HttpNetworkManager a_error, QString a_strMessage);
    void DownloadProgress(qint64 a_nTotal, qint64 a_nTotalDownloaded);
    void SslCertificateDenied(QNetworkReply* a_reply);
    void ResponseDataAvailable(QNetworkReply* a_reply);

public slots:
    void SSLErrors(QNetworkReply* a_reply, const QList<QSslError>& a_errors);
    void Finished(QNetworkReply* a_reply);
    void Read();
    void RequestFinished();
    void error(QNetworkReply::NetworkError a_code);

public:
    bool AcceptInvalidServerCert(QNetworkReply* a_reply, const QString& a_strErrorsText);

private:
    void RequestDeleteData();
    void RemoveTempFile();
    bool OpenTempFile(QNetworkReply* a_reply);
    bool Store(QNetworkReply* a_reply, const char* a_data, qint64 a_nLength);
    void RequestTimeout(QNetworkReply* a_reply) const;
    void RequestAbort(QNetworkReply* a_reply, bool a_bTimedOut) const;
    void Connect(QNetworkReply* a_reply);
    // Gives the inactivity timer to the reply and starts it.
    void Arm(QNetworkReply* a_reply, QTimer* a_timer);
    void EndInflate();

    // The gzip decoder of the current response ("Content-Encoding: gzip").
    std::unique_ptr<z_stream_s> m_inflate;
    bool m_bInflateChecked = false;
    bool m_bInflateDone = false; // the gzip stream reached its end
    QPointer<QNetworkReply> m_current;
    qint64 m_nStoredBytes = 0; // bytes after decoding, held to the same limit
};

QTimer* initUserAttribute(QNetworkRequest* a_request, int a_nMs);
QTimer* getTimer(const QNetworkReply* a_reply);
int getOriginalTimeoutInterval(const QNetworkReply* a_reply);
int getMSecSinceLastActivity(const QNetworkReply* a_reply);
void setLastActivity(const QNetworkReply* a_reply);

// Resolves a redirection target against the URL of the reply that carried it: a bare absolute
// path replaces the path and keeps the query; any other relative reference as RFC 3986 says.
QUrl resolveRedirect(const QUrl& a_base, const QUrl& a_target);

// The server-certificate policy's pieces.
extern const std::map<std::string, int> services;
std::unordered_map<std::string, std::string>& GetWhiteListDatabase();
std::string FormatUrlForWhitelist(const QUrl& a_url);
bool IsSiteWhitelisted(const std::string& a_strDigest, const std::string& a_strKey);
QString toString(const QSslError& a_error);
// "- " + text + "\n" per overridable error; throws std::runtime_error for any other.
QString formatSSLErrors(const QList<QSslError>& a_errors);
void updateDefaultSSLConfiguration();

} // namespace q7::qt

// The flags file: the first line whose name is exactly a_strName decides; on for "yes" in any case.
bool checkFlag(const CString& a_strPath, const CString& a_strName);

namespace q7::system {

class CertCallBack {
public:
    virtual ~CertCallBack() = default;
    virtual void operator()(const unsigned char* a_der, int a_nLength) = 0;
};

// Calls a_callback with the DER of each certificate of the domain's trust settings that is
// trusted for the policy; throws std::runtime_error when the domain cannot be read.
void TrustedCertsIterator(unsigned a_domain, const void* a_policyOid, bool a_bClient, CertCallBack& a_callback);
bool isCertificateTrusted(const void* a_certificate, int a_domain, const void* a_policyOid, bool a_bClient);
bool isCertificateTrustedForPolicy(const void* a_policy, const void* a_entry, const void* a_policyOid, bool a_bClient);
std::string OSStatusToString(int a_nStatus);

} // namespace q7::system

namespace q7::qt {
class UpdateQListCertCallback : public q7::system::CertCallBack {
public:
    explicit UpdateQListCertCallback(QList<QSslCertificate>* a_list) : m_list(a_list) {}
    void operator()(const unsigned char* a_der, int a_nLength) override;

private:
    QList<QSslCertificate>* m_list;
};
} // namespace q7::qt
