#include <desktop/URLLoading.h>

#include <QAuthenticator>
#include <QDateTime>
#include <QNetworkCookieJar>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>

#include <foundation/UOperationQueue.h>

#include <algorithm>

const char* const NSURLErrorDomain = "NSURLErrorDomain";
const char* const NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
const char* const NSURLAuthenticationMethodNTLM = "NSURLAuthenticationMethodNTLM";
const char* const NSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
const char* const NSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
const char* const NSURLAuthenticationMethodClientCertificate = "NSURLAuthenticationMethodClientCertificate";
const char* const NSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";

namespace {

constexpr int kMaxRedirects = 16;

// Credentials used with session persistence, for the life of the process; never on disk.
QMap<QString, URLCredential>& sessionCredentials()
{
    static QMap<QString, URLCredential> store;
    return store;
}

QString spaceKey(const URLProtectionSpace& a_space)
{
    return QStringLiteral("%1%2:%3:%4")
        .arg(a_space.isProxy ? QStringLiteral("proxy:") : QString(), a_space.host, QString::number(a_space.port),
             a_space.realm);
}

// The failures a user may override: the chain does not lead to a trusted anchor, a date is
// off, or the name does not match.
bool isRecoverable(QSslError::SslError a_error)
{
    switch (a_error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateNotYetValid:
    case QSslError::CertificateExpired:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

// Qt answers the scheme itself and names it nowhere public; the reply's header shows it only
// where it is there already. The three are handled alike, so Basic stands for the rest.
QString methodFromHeader(const QByteArray& a_header)
{
    const QByteArray scheme = a_header.trimmed().split(' ').value(0).toLower();
    if (scheme == "digest")
        return QString::fromLatin1(NSURLAuthenticationMethodHTTPDigest);
    if (scheme == "ntlm" || scheme == "negotiate")
        return QString::fromLatin1(NSURLAuthenticationMethodNTLM);
    return QString::fromLatin1(NSURLAuthenticationMethodHTTPBasic);
}

qint64 codeForError(QNetworkReply::NetworkError a_error)
{
    switch (a_error) {
    case QNetworkReply::ConnectionRefusedError:
        return NSURLErrorCannotConnectToHost;
    case QNetworkReply::HostNotFoundError:
        return NSURLErrorCannotFindHost;
    case QNetworkReply::TimeoutError:
        return NSURLErrorTimedOut;
    case QNetworkReply::OperationCanceledError:
        // A cancel drops the reply unheard: only the transfer time-out gets here.
        return NSURLErrorTimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return NSURLErrorServerCertificateUntrusted;
    case QNetworkReply::RemoteHostClosedError:
        return NSURLErrorNetworkConnectionLost;
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return NSURLErrorUserAuthenticationRequired;
    case QNetworkReply::ProtocolUnknownError:
        return NSURLErrorUnsupportedURL;
    default:
        return NSURLErrorUnknown;
    }
}

} // namespace

int SecTrustEvaluate(const SecTrustRef& a_trust, SecTrustResultType* a_result)
{
    if (!a_trust || !a_result)
        return -1;
    if (a_trust->errors.isEmpty()) {
        *a_result = kSecTrustResultUnspecified;
        return 0;
    }
    *a_result = kSecTrustResultRecoverableTrustFailure;
    for (const QSslError& e : a_trust->errors)
        if (!isRecoverable(e.error()))
            *a_result = kSecTrustResultFatalTrustFailure;
    return 0;
}

qint64 SecTrustGetCertificateCount(const SecTrustRef& a_trust)
{
    return a_trust ? a_trust->chain.size() : 0;
}

QSslCertificate SecTrustGetCertificateAtIndex(const SecTrustRef& a_trust, qint64 a_index)
{
    if (!a_trust || a_index < 0 || a_index >= a_trust->chain.size())
        return QSslCertificate();
    return a_trust->chain.at(static_cast<int>(a_index));
}

QByteArray SecCertificateCopyData(const QSslCertificate& a_cert)
{
    if (a_cert.isNull())
        return QByteArray();
    return a_cert.toDer();
}

URLCredential URLCredential::credentialForTrust(const SecTrustRef& a_trust)
{
    URLCredential c;
    c.trust = a_trust;
    return c;
}

URLCredential URLCredential::credentialWithUser(const QString& a_user, const QString& a_password,
                                                Persistence a_persistence)
{
    URLCredential c;
    c.user = a_user;
    c.password = a_password;
    c.persistence = a_persistence;
    return c;
}

URLAuthenticationChallengeSender* URLAuthenticationChallenge::sender() const
{
    // A connection, or another loader answering as one (a web view's page).
    return dynamic_cast<URLAuthenticationChallengeSender*>(senderObject.data());
}

void URLConnectionDelegate::willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                                      const URLAuthenticationChallengeRef& a_challenge)
{
    a_connection->performDefaultHandlingForAuthenticationChallenge(a_challenge);
}

// The store's own jar: Qt's domain, path, secure and expiry rules.
class HTTPCookieStorage::Jar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::allCookies;
};

namespace {

bool inDomain(const QString& a_host, const QString& a_domain)
{
    const QString domain = a_domain.startsWith(QLatin1Char('.')) ? a_domain.mid(1) : a_domain;
    return a_host.compare(domain, Qt::CaseInsensitive) == 0 ||
           a_host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

// A connection's view of the shared store; a manager owns it.
class SharedCookieJar : public QNetworkCookieJar {
public:
    explicit SharedCookieJar(const QUrl& a_mainDocumentURL) : m_mainDocumentURL(a_mainDocumentURL) {}
    QList<QNetworkCookie> cookiesForUrl(const QUrl& a_url) const override
    {
        return HTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(a_url);
    }
    bool setCookiesFromUrl(const QList<QNetworkCookie>& a_cookies, const QUrl& a_url) override
    {
        HTTPCookieStorage::sharedHTTPCookieStorage().setCookies(a_cookies, a_url, m_mainDocumentURL);
        return true;
    }

private:
    QUrl m_mainDocumentURL;
};

} // namespace

HTTPCookieStorage::HTTPCookieStorage() : m_jar(std::make_unique<Jar>()) {}

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage()
{
    static HTTPCookieStorage storage;
    return storage;
}

HTTPCookieAcceptPolicy HTTPCookieStorage::cookieAcceptPolicy() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_policy;
}

void HTTPCookieStorage::setCookieAcceptPolicy(HTTPCookieAcceptPolicy a_policy)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_policy = a_policy;
}

QList<QNetworkCookie> HTTPCookieStorage::cookies() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_jar->allCookies();
}

QList<QNetworkCookie> HTTPCookieStorage::cookiesForURL(const QUrl& a_url) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_jar->cookiesForUrl(a_url);
}

void HTTPCookieStorage::setCookie(const QNetworkCookie& a_cookie)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (a_cookie.expirationDate().isValid() && a_cookie.expirationDate() < QDateTime::currentDateTimeUtc())
        m_jar->deleteCookie(a_cookie);
    else
        m_jar->updateCookie(a_cookie) || m_jar->insertCookie(a_cookie);
}

void HTTPCookieStorage::deleteCookie(const QNetworkCookie& a_cookie)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_jar->deleteCookie(a_cookie);
}

void HTTPCookieStorage::deleteCookiesForURL(const QByteArray& a_name, const QUrl& a_url)
{
    for (const QNetworkCookie& cookie : cookiesForURL(a_url))
        if (cookie.name() == a_name)
            deleteCookie(cookie);
}

void HTTPCookieStorage::deleteAllCookies()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const QNetworkCookie& cookie : m_jar->allCookies())
        m_jar->deleteCookie(cookie);
}

void HTTPCookieStorage::attachTo(QNetworkAccessManager& a_manager, const QUrl& a_mainDocumentURL)
{
    a_manager.setCookieJar(new SharedCookieJar(a_mainDocumentURL)); // the manager owns it
}

void HTTPCookieStorage::setCookies(const QList<QNetworkCookie>& a_cookies, const QUrl& a_url,
                                   const QUrl& a_mainDocumentURL)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_policy == HTTPCookieAcceptPolicyNever)
        return;
    if (m_policy == HTTPCookieAcceptPolicyOnlyFromMainDocumentDomain &&
        !inDomain(a_url.host(), a_mainDocumentURL.host()))
        return;
    m_jar->setCookiesFromUrl(a_cookies, a_url);
}

URLConnection::URLConnection(const URLRequest& a_request, URLConnectionDelegate* a_delegate)
    : m_request(a_request), m_delegate(a_delegate), m_manager(std::make_unique<QNetworkAccessManager>())
{
    qRegisterMetaType<URLAuthenticationChallengeRef>();
    qRegisterMetaType<NSError>();
    HTTPCookieStorage::attachTo(*m_manager, a_request.url());
    QObject::connect(
        m_manager.get(), &QNetworkAccessManager::authenticationRequired, this,
        [this](QNetworkReply* a_reply, QAuthenticator* a_auth) { onAuthentication(a_reply, a_auth, nullptr); });
    QObject::connect(
        m_manager.get(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        [this](const QNetworkProxy& a_proxy, QAuthenticator* a_auth) { onAuthentication(m_reply, a_auth, &a_proxy); });
}

URLConnection::~URLConnection()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_guard->lock);
        m_guard->alive = false;
    }
    stop();
}

void URLConnection::start()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this] { start(); }, Qt::QueuedConnection);
        return;
    }
    stop();
    m_guard = std::make_shared<Guard>();
    m_done = false;
    m_redirects = 0;
    send({});
}

bool URLConnection::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

void URLConnection::tell(std::function<void()> a_call)
{
    if (!m_queue) {
        a_call();
        return;
    }
    std::shared_ptr<Guard> guard = m_guard;
    m_queue->addOperation([guard, call = std::move(a_call)] {
        std::lock_guard<std::recursive_mutex> lock(guard->lock);
        if (guard->alive)
            call();
    });
}

void URLConnection::ask(const std::function<void()>& a_call)
{
    if (!m_queue) {
        a_call();
        return;
    }
    std::shared_ptr<Guard> guard = m_guard;
    m_queue->addOperationAndWait([&] {
        std::lock_guard<std::recursive_mutex> lock(guard->lock);
        if (guard->alive)
            a_call();
    });
}

void URLConnection::cancel()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_guard->lock);
        m_guard->alive = false;
    }
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    stop();
}

void URLConnection::stop()
{
    m_done = true;
    m_pendingTrust.reset();
    if (QNetworkReply* reply = std::exchange(m_reply, nullptr)) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void URLConnection::send(const QList<QSslError>& a_expectedErrors)
{
    QNetworkRequest request(m_request.url());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (m_request.timeoutInterval() > 0)
        request.setTransferTimeout(static_cast<int>(std::min(m_request.timeoutInterval() * 1000.0, 2.0e9)));
    m_redirecting = false;
    m_responded = false;
    for (const auto& field : m_request.allHTTPHeaderFields())
        request.setRawHeader(field.first.toUtf8(), field.second.toUtf8());
    m_authCancelled = false;
    const QByteArray method = m_request.httpMethod().toUtf8();
    if (method == "GET" && m_request.httpBody().isEmpty())
        m_reply = m_manager->get(request);
    else
        m_reply = m_manager->sendCustomRequest(request, method, m_request.httpBody());
    if (!a_expectedErrors.isEmpty())
        m_reply->ignoreSslErrors(a_expectedErrors);
    QNetworkReply* reply = m_reply;
    QObject::connect(reply, &QNetworkReply::sslErrors, this,
                     [this, reply](const QList<QSslError>& a_errors) { onSslErrors(reply, a_errors); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    if (m_maxBodyBytes > 0)
        QObject::connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 a_received, qint64) {
            if (reply == m_reply && !m_done && a_received > m_maxBodyBytes)
                fail(NSURLErrorDataLengthExceedsMaximum, QStringLiteral("The response is too large."));
        });
}

void URLConnection::onMetaData(QNetworkReply* a_reply)
{
    if (a_reply != m_reply || m_done || m_responded || m_redirecting || m_authCancelled)
        return;
    const QVariant status = a_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    if (code >= 300 && code < 400 && a_reply->hasRawHeader("Location")) {
        m_redirecting = true;
        return;
    }
    m_responded = true;
    if (m_delegate)
        tell([this, code] { m_delegate->didReceiveResponse(this, code); });
}

void URLConnection::onReadyRead(QNetworkReply* a_reply)
{
    onMetaData(a_reply);
    if (a_reply != m_reply || m_done || !m_responded)
        return;
    const QByteArray data = a_reply->readAll();
    if (!data.isEmpty() && m_delegate)
        tell([this, data] { m_delegate->didReceiveData(this, data); });
}

URLAuthenticationChallengeRef URLConnection::makeChallenge(const URLProtectionSpace& a_space)
{
    auto challenge = std::make_shared<URLAuthenticationChallenge>();
    challenge->protectionSpace = a_space;
    challenge->senderObject = this;
    return challenge;
}

void URLConnection::askChallenge(const URLAuthenticationChallengeRef& a_challenge)
{
    m_asking = a_challenge;
    m_answer = Answer::None;
    m_askingOnQueue = a_challenge.get();
    ask([&] { m_delegate->willSendRequestForAuthenticationChallenge(this, a_challenge); });
    m_askingOnQueue = nullptr;
    m_asking.reset();
}

void URLConnection::onSslErrors(QNetworkReply* a_reply, const QList<QSslError>& a_errors)
{
    if (a_reply != m_reply || m_done)
        return;
    bool accepted = !m_acceptedErrors.isEmpty();
    for (const QSslError& e : a_errors)
        accepted = accepted && m_acceptedErrors.contains(e);
    if (accepted)
        return; // the user accepted exactly this certificate and these failures
    URLProtectionSpace space;
    space.host = m_request.url().host();
    space.port = m_request.url().port(443);
    space.protocol = m_request.url().scheme();
    space.authenticationMethod = QString::fromLatin1(NSURLAuthenticationMethodServerTrust);
    space.serverTrust =
        std::make_shared<SecTrust>(SecTrust{a_reply->sslConfiguration().peerCertificateChain(), a_errors});
    bool can = false;
    if (m_delegate)
        ask([&] { can = m_delegate->canAuthenticateAgainstProtectionSpace(this, space); });
    if (!can)
        return; // default handling: the handshake fails
    URLAuthenticationChallengeRef challenge = makeChallenge(space);
    askChallenge(challenge);
    switch (m_answer) {
    case Answer::Use:
        a_reply->ignoreSslErrors();
        break;
    case Answer::Cancel:
        fail(NSURLErrorUserCancelledAuthentication, QStringLiteral("The user cancelled authentication."));
        break;
    case Answer::Continue:
    case Answer::Default:
        break;
    case Answer::None:
        // Left open: the handshake cannot wait, so this attempt ends and the answer starts a new
        // one that accepts exactly these failures of exactly this chain.
        m_pendingTrust = challenge;
        m_reply = nullptr;
        a_reply->disconnect(this);
        a_reply->abort();
        a_reply->deleteLater();
        break;
    }
}

void URLConnection::onAuthentication(QNetworkReply* a_reply, QAuthenticator* a_auth, const QNetworkProxy* a_proxy)
{
    if (!a_reply || a_reply != m_reply || m_done)
        return;
    URLProtectionSpace space;
    space.isProxy = a_proxy != nullptr;
    space.host = a_proxy ? a_proxy->hostName() : m_request.url().host();
    space.port =
        a_proxy ? a_proxy->port() : m_request.url().port(m_request.url().scheme() == QLatin1String("https") ? 443 : 80);
    space.protocol = a_proxy ? QStringLiteral("http") : m_request.url().scheme();
    space.realm = a_auth->realm();
    // Qt names no proxy's scheme: a proxy challenge counts as Basic.
    space.authenticationMethod = a_proxy ? QString::fromLatin1(NSURLAuthenticationMethodHTTPBasic)
                                         : methodFromHeader(a_reply->rawHeader("WWW-Authenticate"));
    const QString key = spaceKey(space);
    URLAuthenticationChallengeRef challenge = makeChallenge(space);
    challenge->previousFailureCount = m_failures.value(key);
    m_failures[key] = challenge->previousFailureCount + 1;
    if (sessionCredentials().contains(key))
        challenge->proposedCredential = sessionCredentials().value(key);
    m_answer = Answer::Default;
    bool can = false;
    if (m_delegate)
        ask([&] { can = m_delegate->canAuthenticateAgainstProtectionSpace(this, space); });
    if (can)
        askChallenge(challenge);
    switch (m_answer) {
    case Answer::Use:
        a_auth->setUser(m_answerCredential.user);
        a_auth->setPassword(m_answerCredential.password);
        if (m_answerCredential.persistence == URLCredential::PersistenceForSession)
            sessionCredentials()[key] = m_answerCredential;
        break;
    case Answer::Continue:
    case Answer::Default:
        if (challenge->proposedCredential && challenge->previousFailureCount == 0) {
            a_auth->setUser(challenge->proposedCredential->user);
            a_auth->setPassword(challenge->proposedCredential->password);
        }
        break;
    case Answer::Cancel:
    case Answer::None:
        // A credential question cannot stay open: unanswered counts as cancelled.
        m_authCancelled = true;
        break;
    }
    m_answerCredential = URLCredential();
}

void URLConnection::useCredential(const URLCredential& a_credential, const URLAuthenticationChallengeRef& a_challenge)
{
    answer(Answer::Use, a_credential, a_challenge);
}

void URLConnection::continueWithoutCredentialForAuthenticationChallenge(
    const URLAuthenticationChallengeRef& a_challenge)
{
    answer(Answer::Continue, URLCredential(), a_challenge);
}

void URLConnection::cancelAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge)
{
    answer(Answer::Cancel, URLCredential(), a_challenge);
}

void URLConnection::performDefaultHandlingForAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge)
{
    answer(Answer::Default, URLCredential(), a_challenge);
}

void URLConnection::answer(Answer a_answer, const URLCredential& a_credential,
                           const URLAuthenticationChallengeRef& a_challenge)
{
    // From another thread, unless it answers the question asked on the queue now (the
    // connection's thread waits for that one).
    if (!onOwnThread() && a_challenge.get() != m_askingOnQueue.load()) {
        QMetaObject::invokeMethod(
            this, [this, a_answer, a_credential, a_challenge] { answer(a_answer, a_credential, a_challenge); },
            Qt::QueuedConnection);
        return;
    }
    if (!a_challenge)
        return;
    if (a_challenge == m_asking) {
        m_answer = a_answer;
        if (a_answer == Answer::Use)
            m_answerCredential = a_credential;
        return;
    }
    if (a_challenge != m_pendingTrust)
        return;
    m_pendingTrust.reset();
    switch (a_answer) {
    case Answer::Use:
        m_acceptedErrors = a_challenge->protectionSpace.serverTrust ? a_challenge->protectionSpace.serverTrust->errors
                                                                    : QList<QSslError>();
        send(m_acceptedErrors);
        break;
    case Answer::Cancel:
        fail(NSURLErrorUserCancelledAuthentication, QStringLiteral("The user cancelled authentication."));
        break;
    case Answer::Continue:
    case Answer::Default:
    case Answer::None:
        fail(NSURLErrorServerCertificateUntrusted, QStringLiteral("The certificate for this server is invalid."));
        break;
    }
}

void URLConnection::fail(qint64 a_code, const QString& a_description)
{
    stop();
    NSError error;
    error.domain = QString::fromLatin1(NSURLErrorDomain);
    error.code = a_code;
    error.userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey), a_description);
    error.userInfo.insert(QStringLiteral("NSErrorFailingURLKey"), m_request.url());
    if (m_delegate)
        tell([this, error] { m_delegate->didFailWithError(this, error); });
}

void URLConnection::onFinished(QNetworkReply* a_reply)
{
    if (a_reply != m_reply || m_done)
        return;
    if (m_responded) {
        // The response was told; the rest of its body, then the end (a transfer cut short fails).
        onReadyRead(a_reply);
        if (m_done || a_reply != m_reply)
            return;
        m_reply = nullptr;
        a_reply->deleteLater();
        const QNetworkReply::NetworkError error = a_reply->error();
        const bool httpStatus = (error >= 201 && error < 300) || (error >= 401 && error < 500);
        if (error != QNetworkReply::NoError && !httpStatus) {
            fail(codeForError(error), a_reply->errorString());
            return;
        }
        m_done = true;
        if (m_delegate)
            tell([this] { m_delegate->connectionDidFinishLoading(this); });
        return;
    }
    m_reply = nullptr;
    a_reply->deleteLater();
    const int status = a_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_authCancelled) {
        fail(NSURLErrorUserCancelledAuthentication, QStringLiteral("The user cancelled authentication."));
        return;
    }
    if (status == 0) {
        fail(codeForError(a_reply->error()), a_reply->errorString());
        return;
    }
    const QByteArray location = a_reply->rawHeader("Location");
    if (status >= 300 && status < 400 && !location.isEmpty()) {
        const QUrl next = m_request.url().resolved(QUrl::fromEncoded(location));
        // The portal client's rule: never from a secure connection to a plain one.
        if (m_request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            next.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            fail(NSURLErrorAppTransportSecurityRequiresSecureConnection,
                 QStringLiteral("A redirect from https to http was refused."));
            return;
        }
        if (m_redirects >= kMaxRedirects) {
            fail(NSURLErrorHTTPTooManyRedirects, QStringLiteral("Too many HTTP redirects."));
            return;
        }
        QUrl follow = next;
        if (m_delegate)
            ask([&] { follow = m_delegate->willSendRequest(this, next, status); });
        if (m_done)
            return;
        if (!follow.isEmpty()) {
            ++m_redirects;
            m_request.setUrl(follow);
            if (status == 303 ||
                ((status == 301 || status == 302) && m_request.httpMethod() == QLatin1String("POST"))) {
                m_request.setHttpMethod(QStringLiteral("GET"));
                m_request.setHttpBody(QByteArray());
            }
            send(m_acceptedErrors);
            return;
        }
    }
    const QByteArray body = a_reply->readAll();
    if (!m_delegate)
        return;
    m_responded = true;
    tell([this, status] { m_delegate->didReceiveResponse(this, status); });
    if (m_done)
        return;
    if (!body.isEmpty())
        tell([this, body] { m_delegate->didReceiveData(this, body); });
    if (m_done)
        return;
    m_done = true;
    tell([this] { m_delegate->connectionDidFinishLoading(this); });
}
