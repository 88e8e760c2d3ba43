// The one-shot gateway request of the logon module: one request, redirects followed to the
// proposed scheme, host and port but always with the path first asked for (and without its
// query), only status 200, a body of at most kDoRequestMaxBody bytes, challenges handed to
// NetworkManager, and exactly one delegate call per request that is not cancelled. Cookies are
// the shared store's (`HTTPCookieStorage` in URLLoading.h). One thread; the object is reused for later requests.
#pragma once

#include <desktop/URLLoading.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

extern const char* const DoRequestErrorDomain;   // "DoRequest"
extern const char* const kDoRequestUserAgentKey;   // "userAgent", the logon view's user agent
extern const char* const kDoRequestStatusCodeKey;  // "statusCode", the refused status
inline constexpr qint64 kErrHTTPConnectionError = 16388;   // 0x4004, what the delegate sees
inline constexpr qint64 kErrHTTPBadResponse = 16389;       // 0x4005, logged only
inline constexpr qint64 kErrHTTPResponseHuge = 16390;      // 0x4006, logged only
inline constexpr int kDoRequestMaxBody = 409600;

class DoRequest;

class DoRequestProtocol {
public:
    virtual void DoRequestSuccessful(DoRequest* a_request, const QByteArray& a_data) = 0;
    // Domain "DoRequest", code 16388; "statusCode" in the user information for a refused status.
    virtual void DoRequestFailed(DoRequest* a_request, const NSError& a_error) = 0;

protected:
    ~DoRequestProtocol() = default;
};

class DoRequest : private URLConnectionDelegate {
public:
    DoRequest() = default;
    ~DoRequest();
    DoRequest(const DoRequest&) = delete;
    DoRequest& operator=(const DoRequest&) = delete;

    DoRequestProtocol* delegate() const { return m_delegate; }
    void setDelegate(DoRequestProtocol* a_delegate) { m_delegate = a_delegate; }

    void doRequest(const URLRequest& a_request);
    // No delegate call follows.
    void cancel();

    QUrl url() const { return m_url; }
    URLRequest currentRequest() const { return m_currentRequest; }
    bool isRunning() const { return m_conn != nullptr; }

private:
    QUrl willSendRequest(URLConnection*, const QUrl& a_newUrl, int a_status) override;
    bool canAuthenticateAgainstProtectionSpace(URLConnection*, const URLProtectionSpace& a_space) override;
    void willSendRequestForAuthenticationChallenge(URLConnection*, const URLAuthenticationChallengeRef& a_challenge) override;
    void didReceiveResponse(URLConnection*, int a_status) override;
    void didReceiveData(URLConnection*, const QByteArray& a_data) override;
    void connectionDidFinishLoading(URLConnection*) override;
    void didFailWithError(URLConnection*, const NSError& a_error) override;

    // Stops the connection; it goes later, as it may be the caller of the current callback.
    void dropConnection();
    void fail(const NSError& a_inner);

    struct LaterDeleter {
        void operator()(URLConnection* a_connection) const;
    };
    std::unique_ptr<URLConnection, LaterDeleter> m_conn;
    QByteArray m_httpData;
    QUrl m_url;
    URLRequest m_currentRequest;
    DoRequestProtocol* m_delegate = nullptr;
};

// A URL as the logs may show it: every query value longer than 8 characters cut to "..." and its
// last 8 (session ids travel in queries).
QString urlForLog(const QUrl& a_url);
