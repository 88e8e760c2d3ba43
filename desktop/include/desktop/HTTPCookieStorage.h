// The shared cookie store of the desktop client's URL loading: every URLConnection and the logon
// web view keep their cookies here, so the gateway's session cookies travel with every request.
// Cookies live in the process only. Under the never-accept policy replies store no cookie; the
// client's own setCookie calls are for the callers to check against the policy. Main thread.
#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

enum HTTPCookieAcceptPolicy {
    HTTPCookieAcceptPolicyAlways = 0,
    HTTPCookieAcceptPolicyNever = 1,
    HTTPCookieAcceptPolicyOnlyFromMainDocumentDomain = 2,
};

class HTTPCookieStorage : public QNetworkCookieJar {
public:
    static HTTPCookieStorage& sharedHTTPCookieStorage();

    HTTPCookieAcceptPolicy cookieAcceptPolicy() const { return m_policy; }
    void setCookieAcceptPolicy(HTTPCookieAcceptPolicy a_policy) { m_policy = a_policy; }

    QList<QNetworkCookie> cookies() const { return allCookies(); }
    QList<QNetworkCookie> cookiesForURL(const QUrl& a_url) const { return cookiesForUrl(a_url); }
    // Replaces a cookie of the same name, domain and path.
    void setCookie(const QNetworkCookie& a_cookie);
    using QNetworkCookieJar::deleteCookie;
    void deleteAllCookies() { setAllCookies({}); }

    bool setCookiesFromUrl(const QList<QNetworkCookie>& a_cookies, const QUrl& a_url) override;

private:
    HTTPCookieStorage() = default;

    HTTPCookieAcceptPolicy m_policy = HTTPCookieAcceptPolicyAlways;
};
