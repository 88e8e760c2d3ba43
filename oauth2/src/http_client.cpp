// <utility> first: Boost 1.74's awaitable uses std::exchange without including it.
#include <utility>

#include <oauth2/http_client.h>

#include <oauth2/logger.h>
#include <oauth2/url.h>

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <functional>
#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace oauth2 {

namespace {

// URL-loading error codes and texts (docs/platform.md, "OAuth 2.0 HTTP client").
struct Failure {
    long code;
    const char* description;
};
constexpr Failure kCancelled{-999, "cancelled"};
constexpr Failure kBadURL{-1000, "bad URL"};
constexpr Failure kTimedOut{-1001, "The request timed out."};
constexpr Failure kUnsupportedURL{-1002, "unsupported URL"};
constexpr Failure kCannotFindHost{-1003, "A server with the specified hostname could not be found."};
constexpr Failure kCannotConnect{-1004, "Could not connect to the server."};
constexpr Failure kConnectionLost{-1005, "The network connection was lost."};
constexpr Failure kTooManyRedirects{-1007, "too many HTTP redirects"};
constexpr Failure kBadServerResponse{-1011, "The server returned a response that could not be read."};
constexpr Failure kInsecureRedirect{-1022, "A redirect from https to http was refused."};
constexpr Failure kSecureConnectionFailed{-1200, "A secure connection to the server cannot be made."};
constexpr Failure kCertificateUntrusted{-1202, "The certificate for this server is invalid."};

constexpr int kMaxRedirects = 16;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr uint64_t kMaxBodyBytes = 16 * 1024 * 1024;

bool validUtf8(const std::string& a_text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(a_text.data());
    const size_t n = a_text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string lower(std::string a_text)
{
    for (char& c : a_text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return a_text;
}

bool isAddressLiteral(const std::string& a_host)
{
    boost::system::error_code ec;
    asio::ip::make_address(a_host, ec);
    return !ec;
}

// The system's trust store, loaded once per process.
ssl::context& clientContext()
{
    static ssl::context* s_ctx = [] {
        auto* ctx = new ssl::context(ssl::context::tls_client); // lives for the process
        ctx->set_default_verify_paths();
        ctx->set_verify_mode(ssl::verify_peer);
        SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
        return ctx;
    }();
    return *s_ctx;
}

// A redirect target against the URL it came from (RFC 3986 section 5.2, enough for Location).
std::string resolveLocation(const URL& a_base, const std::string& a_location)
{
    const size_t colon = a_location.find(':');
    const size_t slash = a_location.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        return a_location;
    URL base = a_base;
    base.query.clear();
    base.fragment.clear();
    if (a_location.compare(0, 2, "//") == 0)
        return base.scheme + ":" + a_location;
    const std::string origin = base.scheme + "://" + base.authority();
    if (!a_location.empty() && a_location[0] == '/')
        return origin + a_location;
    const size_t lastSlash = base.path.rfind('/');
    return origin + base.path.substr(0, lastSlash + 1) + a_location;
}

} // namespace

struct CancellableHttpRequest::Impl {
    explicit Impl(std::chrono::milliseconds a_timeout) : timeout(a_timeout) {}

    std::chrono::milliseconds timeout;
    asio::io_context io{1};
    std::atomic<bool> cancelled{false};

    // Loop thread only: how to abort the phase in progress, and whether the watchdog did.
    std::function<void()> abortPhase;
    bool timedOut = false;

    mutable std::mutex mutex; // the results, read by other threads
    std::optional<Failure> error;
    int64_t status = 0;
    std::string body;
    HttpHeaders headers;

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        error.reset();
        status = 0;
        body.clear();
        headers.clear();
    }

    Failure judge(const boost::system::error_code& a_ec, const Failure& a_otherwise) const
    {
        if (cancelled.load())
            return kCancelled;
        if (timedOut)
            return kTimedOut;
        if (a_ec == asio::error::eof || a_ec == http::error::end_of_stream || a_ec == asio::error::connection_reset)
            return kConnectionLost;
        return a_otherwise;
    }

    // Runs one phase under the watchdog; a_abort stops it when the time is up or on cancel.
    template <class Phase>
    asio::awaitable<boost::system::error_code> phase(std::function<void()> a_abort, Phase a_phase)
    {
        boost::system::error_code ec;
        if (cancelled.load())
            co_return asio::error::operation_aborted;
        asio::steady_timer watchdog(io);
        abortPhase = a_abort;
        watchdog.expires_after(timeout);
        watchdog.async_wait([this](const boost::system::error_code& a_wait) {
            if (!a_wait && abortPhase) {
                timedOut = true;
                abortPhase();
            }
        });
        ec = co_await a_phase();
        watchdog.cancel();
        abortPhase = nullptr;
        if (cancelled.load() && !ec)
            ec = asio::error::operation_aborted;
        co_return ec;
    }

    template <class Stream>
    asio::awaitable<std::optional<Failure>> exchange(Stream& a_stream, const URL& a_url, const std::string& a_method,
                                                     const std::string& a_body, const HttpHeaders& a_headers,
                                                     http::response_parser<http::string_body>& a_parser)
    {
        http::request<http::string_body> req{a_method == "POST" ? http::verb::post : http::verb::get, a_url.target(),
                                             11};
        std::string hostField = a_url.host.find(':') != std::string::npos ? "[" + a_url.host + "]" : a_url.host;
        if (!a_url.ifDefaultPort())
            hostField += ":" + a_url.port;
        req.set(http::field::host, hostField);
        bool hasAccept = false, hasType = false;
        for (const auto& [name, value] : a_headers) {
            req.insert(name, value);
            hasAccept = hasAccept || lower(name) == "accept";
            hasType = hasType || lower(name) == "content-type";
        }
        if (!hasAccept)
            req.set(http::field::accept, "*/*");
        if (a_method == "POST") {
            if (!hasType)
                req.set(http::field::content_type, "application/x-www-form-urlencoded");
            req.body() = a_body;
        }
        req.keep_alive(false);
        req.prepare_payload();

        auto& lowest = beast::get_lowest_layer(a_stream);
        auto closeSocket = [&lowest] {
            boost::system::error_code ignored;
            lowest.socket().close(ignored);
        };
        boost::system::error_code ec = co_await phase(closeSocket, [&]() -> asio::awaitable<boost::system::error_code> {
            boost::system::error_code wec;
            co_await http::async_write(a_stream, req, asio::redirect_error(asio::use_awaitable, wec));
            co_return wec;
        });
        if (ec)
            co_return judge(ec, kConnectionLost);

        beast::flat_buffer buffer;
        a_parser.header_limit(kMaxHeaderBytes);
        a_parser.body_limit(kMaxBodyBytes);
        ec = co_await phase(closeSocket, [&]() -> asio::awaitable<boost::system::error_code> {
            boost::system::error_code rec;
            co_await http::async_read(a_stream, buffer, a_parser, asio::redirect_error(asio::use_awaitable, rec));
            co_return rec;
        });
        if (ec)
            co_return judge(ec, (ec == asio::error::eof || ec == http::error::end_of_stream) ? kConnectionLost
                                                                                             : kBadServerResponse);
        co_return std::nullopt;
    }

    asio::awaitable<std::optional<Failure>> run(std::string a_url, std::string a_body, HttpHeaders a_headers)
    {
        std::string method = a_body.empty() ? "GET" : "POST";
        for (int redirects = 0;; ++redirects) {
            const URL url(a_url);
            const std::string scheme = lower(url.scheme);
            if (url.host.empty())
                co_return kBadURL;
            if (scheme != "http" && scheme != "https")
                co_return kUnsupportedURL;

            tcp::resolver resolver(io);
            tcp::resolver::results_type endpoints;
            boost::system::error_code ec =
                co_await phase([&resolver] { resolver.cancel(); },
                               [&]() -> asio::awaitable<boost::system::error_code> {
                                   boost::system::error_code rec;
                                   endpoints = co_await resolver.async_resolve(
                                       url.host, url.port, asio::redirect_error(asio::use_awaitable, rec));
                                   co_return rec;
                               });
            if (ec)
                co_return judge(ec, kCannotFindHost);

            beast::tcp_stream tcpStream(io);
            auto closeTcp = [&tcpStream] {
                boost::system::error_code ignored;
                tcpStream.socket().close(ignored);
            };
            ec = co_await phase(closeTcp, [&]() -> asio::awaitable<boost::system::error_code> {
                boost::system::error_code cec;
                co_await tcpStream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, cec));
                co_return cec;
            });
            if (ec)
                co_return judge(ec, kCannotConnect);

            http::response_parser<http::string_body> parser;
            std::optional<Failure> failure;
            if (scheme == "https") {
                beast::ssl_stream<beast::tcp_stream> tls(std::move(tcpStream), clientContext());
                SSL* handle = tls.native_handle();
                if (isAddressLiteral(url.host)) {
                    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url.host.c_str());
                } else {
                    SSL_set_tlsext_host_name(handle, url.host.c_str());
                    SSL_set1_host(handle, url.host.c_str());
                }
                auto closeTls = [&tls] {
                    boost::system::error_code ignored;
                    beast::get_lowest_layer(tls).socket().close(ignored);
                };
                ec = co_await phase(closeTls, [&]() -> asio::awaitable<boost::system::error_code> {
                    boost::system::error_code hec;
                    co_await tls.async_handshake(ssl::stream_base::client,
                                                 asio::redirect_error(asio::use_awaitable, hec));
                    co_return hec;
                });
                if (ec) {
                    const bool untrusted = SSL_get_verify_result(handle) != X509_V_OK;
                    co_return judge(ec, untrusted ? kCertificateUntrusted : kSecureConnectionFailed);
                }
                failure = co_await exchange(tls, url, method, a_body, a_headers, parser);
            } else {
                failure = co_await exchange(tcpStream, url, method, a_body, a_headers, parser);
            }
            if (failure)
                co_return failure;

            const auto& res = parser.get();
            const unsigned code = res.result_int();
            const auto location = res.find(http::field::location);
            const bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
                                  location != res.end() && !location->value().empty();
            if (redirect) {
                if (redirects + 1 > kMaxRedirects)
                    co_return kTooManyRedirects;
                const std::string next = resolveLocation(url, std::string(location->value()));
                if (scheme == "https" && lower(URL(next).scheme) != "https")
                    co_return kInsecureRedirect;
                // As browsers do: 303, and 301/302 after a POST, go on with a GET.
                if (code == 303 || ((code == 301 || code == 302) && method == "POST")) {
                    method = "GET";
                    a_body.clear();
                }
                a_url = next;
                continue;
            }

            std::lock_guard<std::mutex> lock(mutex);
            status = code;
            body = validUtf8(res.body()) ? res.body() : std::string();
            headers.clear();
            for (const auto& field : res)
                headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            co_return std::nullopt;
        }
    }
};

CancellableHttpRequest::CancellableHttpRequest(std::chrono::milliseconds a_timeout)
    : m_impl(std::make_unique<Impl>(a_timeout))
{
}

CancellableHttpRequest::~CancellableHttpRequest() = default;

void CancellableHttpRequest::cleanup()
{
    m_impl->reset();
}

bool CancellableHttpRequest::MakeRequest(const std::string& a_url, const std::string& a_body,
                                         const HttpHeaders& a_headers)
{
    cleanup();
    std::optional<Failure> failure;
    try {
        asio::co_spawn(m_impl->io, m_impl->run(a_url, a_body, a_headers),
                       [&failure](std::exception_ptr a_ex, std::optional<Failure> a_result) {
                           failure = a_ex ? std::optional<Failure>(kBadServerResponse) : a_result;
                       });
        m_impl->io.run();
    } catch (const std::exception&) {
        failure = kBadServerResponse;
    }
    if (failure) {
        {
            std::lock_guard<std::mutex> lock(m_impl->mutex);
            m_impl->error = failure;
        }
        OAUTH2_LOG(logger::error) << "Error: " << failure->code << ", " << failure->description;
        return false;
    }
    return true;
}

void CancellableHttpRequest::Cancel()
{
    m_impl->cancelled.store(true);
    Impl* impl = m_impl.get();
    // The phase in progress belongs to the loop's thread: the abort runs there.
    asio::post(impl->io, [impl] {
        if (impl->abortPhase)
            impl->abortPhase();
    });
}

int64_t CancellableHttpRequest::statusCode() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->status;
}

std::string CancellableHttpRequest::responseBody() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->body;
}

HttpHeaders CancellableHttpRequest::responseHeaders() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->headers;
}

CHttpRequestMacImpl::CHttpRequestMacImpl(std::chrono::milliseconds a_timeout) : m_timeout(a_timeout) {}

bool CHttpRequestMacImpl::MakeHttpRequest(const std::string& a_url, const std::string& a_body,
                                          const HttpHeaders& a_headers, HttpResponse& a_response)
{
    if (a_url.empty())
        return false;
    auto request = std::make_shared<CancellableHttpRequest>(m_timeout);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = request;
    }
    if (!request->MakeRequest(a_url, a_body, a_headers))
        return false;
    a_response.status_code = static_cast<int32_t>(request->statusCode());
    a_response.body = request->responseBody();
    a_response.headers = request->responseHeaders();
    return true;
}

void CHttpRequestMacImpl::CancelRequest()
{
    std::shared_ptr<CancellableHttpRequest> current;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        current = m_current;
    }
    if (current)
        current->Cancel();
}

CHttp::CHttp(std::chrono::milliseconds a_timeout) : m_impl(std::make_unique<CHttpRequestMacImpl>(a_timeout)) {}

CHttp::CHttp(std::unique_ptr<IHttpRequest> a_impl) : m_impl(std::move(a_impl)) {}

CHttp::~CHttp() = default;

bool CHttp::MakeRequest(const std::string& a_url, const std::string& a_body, HttpResponse& a_response)
{
    return MakeRequest(a_url, a_body, HttpHeaders(), a_response);
}

bool CHttp::MakeRequest(const std::string& a_url, const std::string& a_body, const HttpHeaders& a_headers,
                        HttpResponse& a_response)
{
    if (!m_impl)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bBusy)
            return false;
        m_bBusy = true;
    }
    const bool ok = m_impl->MakeHttpRequest(a_url, a_body, a_headers, a_response);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bBusy = false;
    return ok;
}

void CHttp::CancelRequest()
{
    if (!m_impl)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bBusy) {
        m_impl->CancelRequest();
        m_bBusy = false;
    }
}

} // namespace oauth2
