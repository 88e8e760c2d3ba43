// The one-shot gateway request of the logon module: one request, redirects followed to the
// proposed scheme, host and port but always with the path first asked for (and without its
// query), only status 200, a body of at most kDoRequestMaxBody bytes, challenges handed to
// NetworkManager, and exactly one delegate call per request that is not cancelled. Cookies are
// the shared store's (`HTTPCookieStorage` in URLLoading.h). Used from one thread, which gets the
// callbacks through its event loop unless a request queue is set; the object is reused for later
// requests.
#pragma once

#include <desktop/URLLoading.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

extern const char* const DoRequestErrorDomain;           // "DoRequest"
extern const char* const kDoRequestUserAgentKey;         // "userAgent", the logon view's user agent
extern const char* const kDoRequestStatusCodeKey;        // "statusCode", the refused status
inline constexpr qint64 kErrHTTPConnectionError = 16388; // 0x4004, what the delegate sees
inline constexpr qint64 kErrHTTPBadResponse = 16389;     // 0x4005, logged only
inline constexpr qint64 kErrHTTPResponseHuge = 16390;    // 0x4006, logged only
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
    // Set before doRequest: every callback of later requests, the delegate calls included, runs
    // on a_queue (not owned; it outlives the requests) in order.
    UOperationQueue* requestQueue() const { return m_requestQueue; }
    void setRequestQueue(UOperationQueue* a_queue) { m_requestQueue = a_queue; }

    void doRequest(const URLRequest& a_request);
    // No delegate call follows; one running on the queue ends first (unless it is the caller).
    void cancel();

    QUrl url() const;
    URLRequest currentRequest() const;
    bool isRunning() const;

private:
    QUrl willSendRequest(URLConnection*, const QUrl& a_newUrl, int a_status) override;
    bool canAuthenticateAgainstProtectionSpace(URLConnection*, const URLProtectionSpace& a_space) override;
    void willSendRequestForAuthenticationChallenge(URLConnection*,
                                                   const URLAuthenticationChallengeRef& a_challenge) override;
    void didReceiveResponse(URLConnection*, int a_status) override;
    void didReceiveData(URLConnection*, const QByteArray& a_data) override;
    void connectionDidFinishLoading(URLConnection*) override;
    void didFailWithError(URLConnection*, const NSError& a_error) override;

    using Connection = std::unique_ptr<URLConnection, URLConnectionDeleter>;
    struct Refusal;
    // What a callback on the queue still touches after the delegate call (which may end this object).
    struct Shared {
        // Guards the request's state against a cancel or a new request from the owner's thread
        // while callbacks run on the queue; never held across a delegate or connection call.
        std::mutex lock;
        // The connection whose outcome the delegate is being told: a cancel meanwhile waits for it.
        Connection reporting;
    };
    // Stops the running connection (waiting for a callback of it running on the queue) and any
    // refusal not yet told.
    void dropConnection();
    // Ends the request of a_connection (unless an older one's) and tells the delegate.
    void report(URLConnection* a_connection, const QByteArray* a_data, const NSError& a_error);
    void fail(URLConnection* a_connection, const NSError& a_inner);

    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    Connection m_conn;
    std::shared_ptr<Refusal> m_refusal;
    QByteArray m_httpData;
    QUrl m_url;
    URLRequest m_currentRequest;
    DoRequestProtocol* m_delegate = nullptr;
    UOperationQueue* m_requestQueue = nullptr;
};

// A URL as the logs may show it: every query value longer than 8 characters cut to "..." and its
// last 8 (session ids travel in queries).
QString urlForLog(const QUrl& a_url);
