// The library's blocking HTTP client. CHttp runs one request at a time and can be cancelled from
// another thread; a request succeeds when an answer arrived, whatever its status. URL loading is
// our own over Beast and OpenSSL: the gateway-independent defaults of a platform URL session
// (chain and host or address verified against the system's trust store, SNI, redirects followed
// but never from https to http, no cookies, no cache, no proxy), each phase bounded by the time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oauth2 {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int32_t status_code = 0; // stays 0 when no answer arrived
    std::string body;        // empty when not valid UTF-8
    HttpHeaders headers;     // in the order received
};

class IHttpRequest {
public:
    virtual ~IHttpRequest() = default;
    virtual bool MakeHttpRequest(const std::string& a_url, const std::string& a_body, const HttpHeaders& a_headers,
                                 HttpResponse& a_response) = 0;
    virtual void CancelRequest() = 0;
};

// One request: GET for an empty body, else POST. Its results stay readable until the next one.
// Errors carry the URL-loading error codes written in docs/platform.md.
class CancellableHttpRequest {
public:
    explicit CancellableHttpRequest(std::chrono::milliseconds a_timeout);
    ~CancellableHttpRequest();
    CancellableHttpRequest(const CancellableHttpRequest&) = delete;
    CancellableHttpRequest& operator=(const CancellableHttpRequest&) = delete;

    bool MakeRequest(const std::string& a_url, const std::string& a_body, const HttpHeaders& a_headers);
    // From any thread: ends the request in whatever phase it is, as an error.
    void Cancel();
    void cleanup();

    int64_t statusCode() const;
    std::string responseBody() const;
    HttpHeaders responseHeaders() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

class CHttpRequestMacImpl : public IHttpRequest {
public:
    explicit CHttpRequestMacImpl(std::chrono::milliseconds a_timeout = std::chrono::seconds(60));
    bool MakeHttpRequest(const std::string& a_url, const std::string& a_body, const HttpHeaders& a_headers,
                         HttpResponse& a_response) override;
    void CancelRequest() override;

private:
    std::chrono::milliseconds m_timeout;
    std::mutex m_mutex; // guards m_current against a cancel from another thread
    std::shared_ptr<CancellableHttpRequest> m_current;
};

class CHttp {
public:
    explicit CHttp(std::chrono::milliseconds a_timeout = std::chrono::seconds(60));
    explicit CHttp(std::unique_ptr<IHttpRequest> a_impl);
    ~CHttp();

    bool MakeRequest(const std::string& a_url, const std::string& a_body, HttpResponse& a_response);
    bool MakeRequest(const std::string& a_url, const std::string& a_body, const HttpHeaders& a_headers,
                     HttpResponse& a_response);
    void CancelRequest();

private:
    std::unique_ptr<IHttpRequest> m_impl;
    std::mutex m_mutex;
    bool m_bBusy = false;
};

} // namespace oauth2
