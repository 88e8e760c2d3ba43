#include <desktop/NetworkManager.h>

#include <desktop/CFValues.h>
#include <desktop/StandaloneModelInterface.h>

#include <base/UErrorLog.h>
#include <platform/authProxyDlg.h>

#include <QTextCodec>

#include <atomic>

const char* const NetworkManagerErrorDomain = "NetworkManager";
const char* const StandaloneModelErrorKey = "StandaloneModelError";
const char* const StandaloneModelAuthChallengeKey = "StandaloneModelAuthChallengeKey";
const char* const StandaloneModelStateKey = "StandaloneModelState";

namespace {

std::atomic<StandaloneModelInterface*> g_model{nullptr};

constexpr const char* kCredentialFn = "DoRequest::didReceiveAuthenticationChallenge()";
constexpr const char* kUntrustedServerMessage =
    "The certificate for this server is untrusted. You might be connecting to a server that is pretending to be \"%@\" "
    "which could put your confidential information at risk.";

bool isCredentialMethod(const QString& a_method)
{
    return a_method == QLatin1String(NSURLAuthenticationMethodNTLM) ||
           a_method == QLatin1String(NSURLAuthenticationMethodHTTPDigest) ||
           a_method == QLatin1String(NSURLAuthenticationMethodHTTPBasic);
}

bool isServerTrust(const URLAuthenticationChallengeRef& a_challenge)
{
    return a_challenge->protectionSpace.authenticationMethod == QLatin1String(NSURLAuthenticationMethodServerTrust);
}

// The host as the window reads it: the locale's 8-bit encoding.
QByteArray localHost(const QString& a_host)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    return codec ? codec->fromUnicode(a_host) : a_host.toLocal8Bit();
}

} // namespace

void registerStandaloneModel(StandaloneModelInterface* a_model)
{
    g_model.store(a_model);
}

StandaloneModelInterface* registeredStandaloneModel()
{
    return g_model.load();
}

NetworkManager::NetworkManager() : m_askCredentials(&authProxyDlg) {}

NetworkManager& NetworkManager::sharedInstance()
{
    static NetworkManager instance; // made once, under the runtime's lock
    return instance;
}

bool NetworkManager::canAuthenticateAgainstProtectionSpace(const URLProtectionSpace& a_space) const
{
    return a_space.authenticationMethod == QLatin1String(NSURLAuthenticationMethodServerTrust) ||
           isCredentialMethod(a_space.authenticationMethod);
}

bool NetworkManager::resolveAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge)
{
    return resolveAuthenticationChallenge(a_challenge, nullptr);
}

bool NetworkManager::resolveAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge,
                                                    NetworkManagerProtocol* a_delegate)
{
    if (!a_challenge)
        return false;
    URLAuthenticationChallengeSender* sender = a_challenge->sender();
    const URLProtectionSpace& space = a_challenge->protectionSpace;
    if (isServerTrust(a_challenge)) {
        SecTrustResultType result = kSecTrustResultInvalid;
        if (SecTrustEvaluate(space.serverTrust, &result) != 0 || result != kSecTrustResultRecoverableTrustFailure) {
            if (sender)
                sender->performDefaultHandlingForAuthenticationChallenge(a_challenge);
            return true;
        }
        certTrustFailedForProtectionSpace(space);
        const QSslCertificate stored = storedCertificate(space.host);
        if (!stored.isNull() && isCertSame(stored, space.serverTrust)) {
            if (sender)
                sender->useCredential(URLCredential::credentialForTrust(space.serverTrust), a_challenge);
            return true;
        }
        return externalAuthHandlerFunc(a_challenge, a_delegate);
    }
    if (isCredentialMethod(space.authenticationMethod)) {
        ULOG_FN(LOGLEVEL_EXTENDED, "-[NetworkManager resolveAuthenticationChallenge:delegate:]", "previousFailureCount",
                a_challenge->previousFailureCount);
        if (a_challenge->proposedCredential && a_challenge->previousFailureCount == 0) {
            ULOG_FN(LOGLEVEL_EXTENDED, kCredentialFn, "Reusing credentials");
            if (sender)
                sender->continueWithoutCredentialForAuthenticationChallenge(a_challenge);
            return true;
        }
        return externalAuthHandlerFunc(a_challenge, a_delegate);
    }
    return false;
}

void NetworkManager::answerChallenge(URLConnection* a_connection, const URLAuthenticationChallengeRef& a_challenge,
                                     NetworkManagerProtocol* a_delegate, const char* a_pszFunction)
{
    if (resolveAuthenticationChallenge(a_challenge, a_delegate))
        return;
    ULOG_FN(LOGLEVEL_STANDARD, a_pszFunction,
            "Authentication challenged couldn't be handled performing default handling");
    a_connection->performDefaultHandlingForAuthenticationChallenge(a_challenge);
}

bool NetworkManager::externalAuthHandlerFunc(const URLAuthenticationChallengeRef& a_challenge,
                                             NetworkManagerProtocol* a_delegate)
{
    if (!a_challenge)
        return true;
    URLAuthenticationChallengeSender* sender = a_challenge->sender();
    const URLProtectionSpace& space = a_challenge->protectionSpace;
    if (isServerTrust(a_challenge)) {
        if (a_delegate) {
            a_delegate->couldNotEstablishServerTrust(a_challenge);
            return true;
        }
        NSError error;
        error.domain = QString::fromLatin1(NetworkManagerErrorDomain);
        error.code = kNetworkManagerUntrustedServerError;
        QString message = varoLocalizedStringForKey(QString::fromLatin1(kUntrustedServerMessage));
        message.replace(QLatin1String("%@"), space.host);
        error.userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey), message);
        if (StandaloneModelInterface* model = registeredStandaloneModel())
            model->postNotification(
                kStandaloneModelStateUntrustedServer,
                {{QString::fromLatin1(StandaloneModelErrorKey), QVariant::fromValue(error)},
                 {QString::fromLatin1(StandaloneModelAuthChallengeKey), QVariant::fromValue(a_challenge)}});
        return true;
    }
    if (isCredentialMethod(space.authenticationMethod)) {
        ULOG_FN(LOGLEVEL_EXTENDED, "-[NetworkManager externalAuthHandlerFunc:delegate:]", "previousFailureCount",
                a_challenge->previousFailureCount);
        if (a_challenge->proposedCredential && a_challenge->previousFailureCount == 0) {
            ULOG_FN(LOGLEVEL_EXTENDED, kCredentialFn, "Reusing credentials");
            if (sender)
                sender->continueWithoutCredentialForAuthenticationChallenge(a_challenge);
            return true;
        }
        CFStringRef user = nullptr;
        CFStringRef password = nullptr;
        const QByteArray host = localHost(space.host);
        AskCredentials ask;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            ask = m_askCredentials;
        }
        if (ask(host.constData(), &user, &password) != 0) {
            ULOG_FN(LOGLEVEL_EXTENDED, kCredentialFn, "Typing credentials was cancelled by user");
            if (sender)
                sender->cancelAuthenticationChallenge(a_challenge);
            return true;
        }
        // The typed texts never reach a log; they live in the process only.
        ULOG_FN(LOGLEVEL_EXTENDED, kCredentialFn, "Applying credentials typed by user");
        if (sender)
            sender->useCredential(URLCredential::credentialWithUser(qtString(user), qtString(password),
                                                                    URLCredential::PersistenceForSession),
                                  a_challenge);
        if (user)
            CFRelease(user);
        if (password)
            CFRelease(password);
        return true;
    }
    return true;
}

void NetworkManager::trustServer(const URLAuthenticationChallengeRef& a_challenge)
{
    if (!a_challenge)
        return;
    const URLProtectionSpace& space = a_challenge->protectionSpace;
    URLCredential credential;
    if (isServerTrust(a_challenge)) {
        credential = URLCredential::credentialForTrust(space.serverTrust);
        const QSslCertificate leaf = getLeafCert(space.serverTrust);
        if (!leaf.isNull()) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_credentialStorage.insert(space.host, leaf);
        }
    }
    if (URLAuthenticationChallengeSender* sender = a_challenge->sender())
        sender->useCredential(credential, a_challenge);
}

void NetworkManager::cancelAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge)
{
    if (URLAuthenticationChallengeSender* sender = a_challenge ? a_challenge->sender() : nullptr)
        sender->cancelAuthenticationChallenge(a_challenge);
}

void NetworkManager::performDefaultHandler(const URLAuthenticationChallengeRef& a_challenge)
{
    if (URLAuthenticationChallengeSender* sender = a_challenge ? a_challenge->sender() : nullptr)
        sender->performDefaultHandlingForAuthenticationChallenge(a_challenge);
}

void NetworkManager::setAskCredentials(AskCredentials a_ask)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_askCredentials = a_ask;
}

QSslCertificate NetworkManager::storedCertificate(const QString& a_host) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_credentialStorage.value(a_host);
}

void NetworkManager::certTrustFailedForProtectionSpace(const URLProtectionSpace& a_space)
{
    const QString key = QStringLiteral("%1:%2").arg(a_space.host, QString::number(a_space.port));
    std::lock_guard<std::mutex> hold(m_lock);
    m_certTrustFailedHosts.insert(key);
}

bool NetworkManager::didCertTrustFailedForURL(const QUrl& a_url) const
{
    if (a_url.isEmpty() || a_url.scheme() != QLatin1String("https") || a_url.host().isEmpty())
        return false;
    const QString key = QStringLiteral("%1:%2").arg(a_url.host(), QString::number(a_url.port(443)));
    std::lock_guard<std::mutex> hold(m_lock);
    return m_certTrustFailedHosts.contains(key);
}

QSslCertificate getLeafCert(const SecTrustRef& a_trust)
{
    return SecTrustGetCertificateCount(a_trust) > 0 ? SecTrustGetCertificateAtIndex(a_trust, 0) : QSslCertificate();
}

bool isCertSame(const QSslCertificate& a_stored, const SecTrustRef& a_trust)
{
    const QSslCertificate leaf = getLeafCert(a_trust);
    if (leaf.isNull())
        return false;
    const QByteArray oldData = SecCertificateCopyData(a_stored);
    const QByteArray newData = SecCertificateCopyData(leaf);
    if (oldData.isNull() || newData.isNull()) {
        ULOG_FN(LOGLEVEL_ERROR, "isCertSame", "SecCertificateCopyData() failed (old, new)",
                oldData.isNull() ? "true" : "false", newData.isNull() ? "true" : "false");
        return false;
    }
    return oldData == newData;
}
