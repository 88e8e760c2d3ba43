#include <desktop/HTTPCookieStorage.h>

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage()
{
    static HTTPCookieStorage storage;
    return storage;
}

void HTTPCookieStorage::setCookie(const QNetworkCookie& a_cookie)
{
    insertCookie(a_cookie);   // replaces one of the same name, domain and path
}

bool HTTPCookieStorage::setCookiesFromUrl(const QList<QNetworkCookie>& a_cookies, const QUrl& a_url)
{
    if (m_policy == HTTPCookieAcceptPolicyNever)
        return false;
    return QNetworkCookieJar::setCookiesFromUrl(a_cookies, a_url);
}
