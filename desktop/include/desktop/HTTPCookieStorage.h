// The shared cookie store of the desktop client's URL loading: every URLConnection (and the logon
// web view, when its page's access manager is given it) keeps its cookies here, so the gateway's
// session cookies travel with every request. Cookies live in the process only. Under the
// never-accept policy replies store no cookie; the client's own setCookie calls are for the
// callers to check against the policy. Safe to use from any thread.
#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

class QNetworkAccessManager;

#include <atomic>
#include <mutex>

enum HTTPCookieAcceptPolicy {
    HTTPCookieAcceptPolicyAlways = 0,
    HTTPCookieAcceptPolicyNever = 1,
    HTTPCookieAcceptPolicyOnlyFromMainDocumentDomain = 2,
};

class HTTPCookieStorage : public QNetworkCookieJar {
public:
    static HTTPCookieStorage& sharedHTTPCookieStorage();
    // Makes the store the manager's cookie jar (a web view's page, a connection's own manager);
    // the store stays the store's own.
    static void attachTo(QNetworkAccessManager& a_manager);

    HTTPCookieAcceptPolicy cookieAcceptPolicy() const { return m_policy; }
    void setCookieAcceptPolicy(HTTPCookieAcceptPolicy a_policy) { m_policy = a_policy; }

    QList<QNetworkCookie> cookies() const;
    QList<QNetworkCookie> cookiesForURL(const QUrl& a_url) const { return cookiesForUrl(a_url); }
    // Replaces a cookie of the same name, domain and path.
    void setCookie(const QNetworkCookie& a_cookie) { insertCookie(a_cookie); }
    void deleteAllCookies();

    QList<QNetworkCookie> cookiesForUrl(const QUrl& a_url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& a_cookies, const QUrl& a_url) override;
    bool insertCookie(const QNetworkCookie& a_cookie) override;
    bool updateCookie(const QNetworkCookie& a_cookie) override;
    bool deleteCookie(const QNetworkCookie& a_cookie) override;

private:
    HTTPCookieStorage() = default;

    mutable std::recursive_mutex m_lock;
    std::atomic<HTTPCookieAcceptPolicy> m_policy{HTTPCookieAcceptPolicyAlways};
};
