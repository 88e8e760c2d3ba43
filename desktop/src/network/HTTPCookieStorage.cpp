#include <desktop/HTTPCookieStorage.h>

#include <QNetworkAccessManager>

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage()
{
    static HTTPCookieStorage storage;
    return storage;
}

void HTTPCookieStorage::attachTo(QNetworkAccessManager& a_manager)
{
    HTTPCookieStorage& storage = sharedHTTPCookieStorage();
    a_manager.setCookieJar(&storage);
    // The manager makes a jar of its own thread its child.
    if (storage.parent() != nullptr)
        storage.setParent(nullptr);
}

QList<QNetworkCookie> HTTPCookieStorage::cookies() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return allCookies();
}

void HTTPCookieStorage::deleteAllCookies()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    setAllCookies({});
}

QList<QNetworkCookie> HTTPCookieStorage::cookiesForUrl(const QUrl& a_url) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return QNetworkCookieJar::cookiesForUrl(a_url);
}

bool HTTPCookieStorage::setCookiesFromUrl(const QList<QNetworkCookie>& a_cookies, const QUrl& a_url)
{
    if (m_policy == HTTPCookieAcceptPolicyNever)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return QNetworkCookieJar::setCookiesFromUrl(a_cookies, a_url);
}

bool HTTPCookieStorage::insertCookie(const QNetworkCookie& a_cookie)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return QNetworkCookieJar::insertCookie(a_cookie);
}

bool HTTPCookieStorage::updateCookie(const QNetworkCookie& a_cookie)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return QNetworkCookieJar::updateCookie(a_cookie);
}

bool HTTPCookieStorage::deleteCookie(const QNetworkCookie& a_cookie)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return QNetworkCookieJar::deleteCookie(a_cookie);
}
