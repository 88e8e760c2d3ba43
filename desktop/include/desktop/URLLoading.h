// URL loading of the desktop client over QNetworkAccessManager, in the platform's terms: one
// connection per request reporting to a delegate on the thread that started it, redirects
// offered to the delegate (a redirect from https to http is refused and fails the load),
// server-trust and credential challenges with a sender that answers them, and server trust
// classified from OpenSSL's verification (through Qt's TLS backend) as proceed, recoverable
// (self-signed, unknown issuer, dates, name) or fatal.
#pragma once

#include <desktop/URLRequest.h>
#include <desktop/UserPreference.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;
class QNetworkProxy;

extern const char* const NSURLErrorDomain; // "NSURLErrorDomain"
enum : qint64 {
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorUserCancelledAuthentication = -1012,
    NSURLErrorUserAuthenticationRequired = -1013,
    NSURLErrorAppTransportSecurityRequiresSecureConnection = -1022,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorServerCertificateUntrusted = -1202,
};

extern const char* const NSURLAuthenticationMethodServerTrust;
extern const char* const NSURLAuthenticationMethodNTLM;
extern const char* const NSURLAuthenticationMethodHTTPDigest;
extern const char* const NSURLAuthenticationMethodHTTPBasic;
extern const char* const NSURLAuthenticationMethodClientCertificate;
extern const char* const NSURLAuthenticationMethodDefault;

// --- trust -------------------------------------------------------------------------------------

enum SecTrustResultType {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,             // trusted by the system's anchors
    kSecTrustResultRecoverableTrustFailure = 5, // the user may override it
    kSecTrustResultFatalTrustFailure = 6,
    kSecTrustResultOtherError = 7,
};

// The server's chain (leaf first) and what the verification found wrong with it.
struct SecTrust {
    QList<QSslCertificate> chain;
    QList<QSslError> errors;
};
using SecTrustRef = std::shared_ptr<SecTrust>;

// 0 and *a_result; -1 without a trust.
int SecTrustEvaluate(const SecTrustRef& a_trust, SecTrustResultType* a_result);
qint64 SecTrustGetCertificateCount(const SecTrustRef& a_trust);
QSslCertificate SecTrustGetCertificateAtIndex(const SecTrustRef& a_trust, qint64 a_index);
// The DER bytes; a null QByteArray when the certificate has none.
QByteArray SecCertificateCopyData(const QSslCertificate& a_cert);

// --- challenges --------------------------------------------------------------------------------

struct URLProtectionSpace {
    QString host;
    int port = 0;
    QString protocol; // "http", "https"
    QString realm;
    QString authenticationMethod; // one of the NSURLAuthenticationMethod texts
    bool isProxy = false;
    SecTrustRef serverTrust; // server-trust challenges only
};

struct URLCredential {
    enum Persistence { PersistenceNone, PersistenceForSession };
    SecTrustRef trust; // a credential for a server trust, else a user and password
    QString user;
    QString password;
    Persistence persistence = PersistenceForSession;
    static URLCredential credentialForTrust(const SecTrustRef& a_trust);
    static URLCredential credentialWithUser(const QString& a_user, const QString& a_password,
                                            Persistence a_persistence);
};

struct URLAuthenticationChallenge;
using URLAuthenticationChallengeRef = std::shared_ptr<URLAuthenticationChallenge>;

class URLAuthenticationChallengeSender {
public:
    virtual void useCredential(const URLCredential& a_credential, const URLAuthenticationChallengeRef& a_challenge) = 0;
    virtual void
    continueWithoutCredentialForAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge) = 0;
    virtual void cancelAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge) = 0;
    virtual void performDefaultHandlingForAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge) = 0;

protected:
    ~URLAuthenticationChallengeSender() = default;
};

struct URLAuthenticationChallenge {
    URLProtectionSpace protectionSpace;
    int previousFailureCount = 0;
    std::optional<URLCredential> proposedCredential;
    // The connection that asked; answers after it is gone are dropped.
    QPointer<QObject> senderObject;
    URLAuthenticationChallengeSender* sender() const;
};

Q_DECLARE_METATYPE(URLAuthenticationChallengeRef)
Q_DECLARE_METATYPE(NSError)

// --- cookies -----------------------------------------------------------------------------------

enum HTTPCookieAcceptPolicy {
    HTTPCookieAcceptPolicyAlways = 0,
    HTTPCookieAcceptPolicyNever = 1,
    HTTPCookieAcceptPolicyOnlyFromMainDocumentDomain = 2,
};

// The process's one cookie store: every URL connection sends the cookies it holds for the URL
// and stores those the server sets, as the accept policy allows (only what a server sets is
// refused; setCookie always stores). Session cookies and persistent ones alike live in the
// process only. Any thread.
class HTTPCookieStorage {
public:
    static HTTPCookieStorage& sharedHTTPCookieStorage();

    HTTPCookieAcceptPolicy cookieAcceptPolicy() const;
    void setCookieAcceptPolicy(HTTPCookieAcceptPolicy a_policy);
    QList<QNetworkCookie> cookies() const;
    // Those a request to a_url would carry (domain, path, secure flag, not expired).
    QList<QNetworkCookie> cookiesForURL(const QUrl& a_url) const;
    // Replaces a cookie of the same name, domain and path; an expired one removes it.
    void setCookie(const QNetworkCookie& a_cookie);
    void deleteCookie(const QNetworkCookie& a_cookie);
    // Deletes the cookies named a_name that a request to a_url would carry: a reply's cookie of
    // that name then tells what this reply set, not what an earlier one left.
    void deleteCookiesForURL(const QByteArray& a_name, const QUrl& a_url);
    void deleteAllCookies();
    // Gives a_manager (a web view's, say) a view of this store that it owns; a_mainDocumentURL is
    // the policy's main document (without one, the main-document policy takes no cookie).
    static void attachTo(QNetworkAccessManager& a_manager, const QUrl& a_mainDocumentURL = {});
    // What a server at a_url set, taken as the accept policy allows; a_mainDocumentURL is the
    // URL the load started with (the policy's main document).
    void setCookies(const QList<QNetworkCookie>& a_cookies, const QUrl& a_url, const QUrl& a_mainDocumentURL);

private:
    HTTPCookieStorage();
    class Jar;
    mutable std::mutex m_lock;
    std::unique_ptr<Jar> m_jar;
    HTTPCookieAcceptPolicy m_policy = HTTPCookieAcceptPolicyAlways;
};

// --- connections -------------------------------------------------------------------------------

class URLConnection;

class URLConnectionDelegate {
public:
    // A redirect: the URL to follow (the default), or an empty URL to stop and take the redirect
    // response as the final one. A redirect from https to http never gets here: the load fails.
    virtual QUrl willSendRequest(URLConnection*, const QUrl& a_newUrl, int /*a_status*/) { return a_newUrl; }
    virtual bool canAuthenticateAgainstProtectionSpace(URLConnection*, const URLProtectionSpace&) { return true; }
    // The default performs the platform's default handling.
    virtual void willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                           const URLAuthenticationChallengeRef& a_challenge);
    // The final response's status, once its head is in; the body follows in pieces as it arrives.
    virtual void didReceiveResponse(URLConnection*, int /*a_status*/) {}
    virtual void didReceiveData(URLConnection*, const QByteArray&) {}
    virtual void connectionDidFinishLoading(URLConnection*) = 0;
    virtual void didFailWithError(URLConnection*, const NSError& a_error) = 0;

protected:
    ~URLConnectionDelegate() = default;
};

class UOperationQueue;

class URLConnection : public QObject, public URLAuthenticationChallengeSender {
public:
    // The request's method, body and header fields go out as given; a redirect answered with 303
    // (or 301 and 302 to a POST) continues as a GET without a body. No cache is read or written.
    URLConnection(const URLRequest& a_request, URLConnectionDelegate* a_delegate);
    ~URLConnection() override;

    // The connection works on the thread that made it (which runs a Qt event loop); start and
    // cancel may be called from any thread.
    void start();
    // No delegate call follows (one running on the delegate queue ends first, unless it is the caller).
    void cancel();
    // Set before start: the delegate is called on a_queue (not owned; it outlives the connection)
    // instead of the connection's thread, in order; a redirect or challenge waits there for the
    // delegate's answer, and answers may come from any thread.
    void setDelegateQueue(UOperationQueue* a_queue) { m_queue = a_queue; }
    UOperationQueue* delegateQueue() const { return m_queue; }
    // A body (of any reply, redirects included) longer than this fails the load with
    // NSURLErrorDataLengthExceedsMaximum as soon as it is seen, before it is all in memory.
    // 0: no limit.
    void setMaxBodyBytes(qint64 a_max) { m_maxBodyBytes = a_max; }
    QUrl currentURL() const { return m_request.url(); }

    void useCredential(const URLCredential& a_credential, const URLAuthenticationChallengeRef& a_challenge) override;
    void continueWithoutCredentialForAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge) override;
    void cancelAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge) override;
    void performDefaultHandlingForAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge) override;

private:
    enum class Answer { None, Use, Continue, Cancel, Default };
    // Delegate calls of one start: dropped once it is cancelled.
    struct Guard {
        std::recursive_mutex lock;
        bool alive = true;
    };
    // A delegate call: on the queue (in order, not waited for), else at once.
    void tell(std::function<void()> a_call);
    // A delegate call whose answer the load waits for.
    void ask(const std::function<void()>& a_call);
    bool onOwnThread() const;
    // Ends the transfer on the connection's own thread.
    void stop();
    void send(const QList<QSslError>& a_expectedErrors);
    void onSslErrors(QNetworkReply* a_reply, const QList<QSslError>& a_errors);
    void onAuthentication(QNetworkReply* a_reply, QAuthenticator* a_auth, const QNetworkProxy* a_proxy);
    void onMetaData(QNetworkReply* a_reply);
    void onReadyRead(QNetworkReply* a_reply);
    void onFinished(QNetworkReply* a_reply);
    void fail(qint64 a_code, const QString& a_description);
    URLAuthenticationChallengeRef makeChallenge(const URLProtectionSpace& a_space);
    // Asks the delegate about a_challenge and waits for its answer (m_answer).
    void askChallenge(const URLAuthenticationChallengeRef& a_challenge);
    // The four answers of a sender: to the question being asked, or to a server trust left open.
    void answer(Answer a_answer, const URLCredential& a_credential, const URLAuthenticationChallengeRef& a_challenge);

    URLRequest m_request;
    URLConnectionDelegate* m_delegate;
    UOperationQueue* m_queue = nullptr;
    std::shared_ptr<Guard> m_guard = std::make_shared<Guard>();
    // The challenge asked on the queue now (the connection's thread waits meanwhile).
    std::atomic<const URLAuthenticationChallenge*> m_askingOnQueue{nullptr};
    // Its own access manager, so that a proxy challenge (which names no reply) is its own; the
    // application proxy (QNetworkProxy::applicationProxy) applies.
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QNetworkReply* m_reply = nullptr;
    int m_redirects = 0;
    bool m_done = false;
    // The reply being read: a redirect (its body dropped), or the final response already told.
    bool m_redirecting = false;
    bool m_responded = false;
    // The challenge being asked now, and the answer given during the delegate call.
    URLAuthenticationChallengeRef m_asking;
    Answer m_answer = Answer::None;
    URLCredential m_answerCredential;
    // A server-trust challenge left open after the delegate call: the load waits for its answer.
    URLAuthenticationChallengeRef m_pendingTrust;
    QList<QSslError> m_acceptedErrors;
    bool m_authCancelled = false;
    QMap<QString, int> m_failures; // per protection space
    qint64 m_maxBodyBytes = 0;
};

// Ends a connection that its owner may drop from inside one of its own delegate calls.
struct URLConnectionDeleter {
    void operator()(URLConnection* a_connection) const
    {
        a_connection->cancel();
        a_connection->deleteLater();
    }
};
