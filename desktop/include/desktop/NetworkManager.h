// The one handler of the server-trust and credential challenges of the desktop client's URL
// loading: servers the system trusts and fatal failures get the platform's default handling;
// a recoverable failure asks the user (through a delegate's own prompt, else the model's
// untrusted-server state) and the certificate the user accepts for a host is accepted silently
// for the rest of the process; NTLM, Digest and Basic credentials come from the proxy
// credentials window and live only in the process. Any thread: the URL layer may deliver a
// challenge on a connection's delegate queue.
#pragma once

#include <desktop/URLLoading.h>

#include <CoreFoundation/CoreFoundation.h>

#include <QMap>
#include <QSet>

#include <mutex>

extern const char* const NetworkManagerErrorDomain; // "NetworkManager"
inline constexpr qint64 kNetworkManagerUntrustedServerError = -1202;

class NetworkManagerProtocol {
public:
    // The owner shows its own prompt and answers later with trustServer or
    // cancelAuthenticationChallenge.
    virtual void couldNotEstablishServerTrust(const URLAuthenticationChallengeRef& a_challenge) = 0;

protected:
    ~NetworkManagerProtocol() = default;
};

class NetworkManager {
public:
    // The credentials window's contract (authProxyDlg): 0 confirmed with new strings, else cancelled.
    typedef int (*AskCredentials)(const char* a_host, CFStringRef* a_user, CFStringRef* a_password);

    static NetworkManager& sharedInstance();

    bool canAuthenticateAgainstProtectionSpace(const URLProtectionSpace& a_space) const;
    bool resolveAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge);
    // False for a method it does not handle: the caller performs the default handling.
    bool resolveAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge,
                                        NetworkManagerProtocol* a_delegate);
    // A connection delegate's whole answer to a challenge: resolved here (a_delegate as above),
    // else the connection's default handling, logged under the caller's name a_pszFunction.
    void answerChallenge(URLConnection* a_connection, const URLAuthenticationChallengeRef& a_challenge,
                         NetworkManagerProtocol* a_delegate, const char* a_pszFunction);
    bool externalAuthHandlerFunc(const URLAuthenticationChallengeRef& a_challenge, NetworkManagerProtocol* a_delegate);
    void trustServer(const URLAuthenticationChallengeRef& a_challenge);
    void cancelAuthenticationChallenge(const URLAuthenticationChallengeRef& a_challenge);
    void performDefaultHandler(const URLAuthenticationChallengeRef& a_challenge);
    void certTrustFailedForProtectionSpace(const URLProtectionSpace& a_space);
    bool didCertTrustFailedForURL(const QUrl& a_url) const;

    // Tests replace the window; the default is authProxyDlg.
    void setAskCredentials(AskCredentials a_ask);

private:
    NetworkManager();
    // The certificate accepted for a_host, or a null one.
    QSslCertificate storedCertificate(const QString& a_host) const;

    // Guards the collections and the window function; never held across a sender's, the
    // delegate's, the model's or the window's call.
    mutable std::mutex m_lock;
    QSet<QString> m_certTrustFailedHosts;
    QMap<QString, QSslCertificate> m_credentialStorage;
    AskCredentials m_askCredentials;
};

bool isCertSame(const QSslCertificate& a_stored, const SecTrustRef& a_trust);
QSslCertificate getLeafCert(const SecTrustRef& a_trust);
