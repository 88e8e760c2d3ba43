#include <utility>

#include <oauth2/http_server.h>

#include <oauth2/logger.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <memory>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace oauth2 {

namespace {
constexpr size_t kReadBufferBytes = 8192;
constexpr uint64_t kMaxBodyBytes = 1048576;
constexpr auto kConnectionDeadline = std::chrono::seconds(15);
// After a failed accept (too many open files, say) the listener tries again this much later.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

std::string describe(const boost::system::error_code& a_ec)
{
    return std::string(a_ec.category().name()) + ":" + std::to_string(a_ec.value()) + ", " + a_ec.message();
}
} // namespace

class http_service;

class http_connection : public std::enable_shared_from_this<http_connection> {
public:
    http_connection(http_service& a_service, tcp::socket a_socket)
        : m_service(a_service), m_socket(std::move(a_socket)), m_buffer(kReadBufferBytes),
          m_deadline(m_socket.get_executor(), kConnectionDeadline)
    {
    }
    void start()
    {
        read_request();
        check_deadline();
    }
    // When listening stops: a connection whose request is still awaited ends now, so that no
    // silent client holds the end of the run; one being answered finishes its answer.
    void abandon_if_waiting()
    {
        if (m_bAnswering)
            return;
        boost::system::error_code ignored;
        m_socket.close(ignored);
        m_deadline.cancel();
    }

private:
    void read_request();
    void process_request();
    void create_response(const std::string& a_method);
    void write_response();
    void check_deadline();

    http_service& m_service;
    tcp::socket m_socket;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::dynamic_body>> m_parser;
    http::response<http::dynamic_body> m_response;
    asio::steady_timer m_deadline;
    bool m_bAnswering = false;
};

class http_service : public std::enable_shared_from_this<http_service> {
public:
    using request_handler = std::function<bool(const http_server::reqest&, http_server::response&)>;

    http_service(asio::io_context& a_io, const asio::ip::address& a_address, uint16_t a_port, request_handler a_handler,
                 std::function<void()> a_stop)
        : m_handler(std::move(a_handler)), m_stop(std::move(a_stop)), m_acceptor(a_io), m_spare(a_io), m_retry(a_io)
    {
        const tcp::endpoint endpoint(a_address, a_port);
        boost::system::error_code ec;
        m_acceptor.open(endpoint.protocol(), ec);
        if (ec)
            throw boost::system::system_error(ec, "open");
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (ec)
            throw boost::system::system_error(ec, "set_option");
        if (a_address.is_v6())
            m_acceptor.set_option(asio::ip::v6_only(true), ec); // ::1 and 127.0.0.1 are separate pairs
        m_acceptor.bind(endpoint, ec);
        if (ec)
            throw boost::system::system_error(ec, "bind");
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw boost::system::system_error(ec, "listen");
    }

    void accept_loop()
    {
        auto self = shared_from_this();
        m_acceptor.async_accept(m_spare, [self](const boost::system::error_code& a_ec) {
            if (a_ec) {
                OAUTH2_LOG(logger::error) << "Async accept failed with error: " << describe(a_ec);
                // Closed: the end. Anything else may pass (the connection waits in the backlog).
                if (a_ec != asio::error::operation_aborted && self->m_acceptor.is_open())
                    self->retry_accept();
                return;
            }
            auto connection = std::make_shared<http_connection>(*self, std::move(self->m_spare));
            self->track(connection);
            connection->start();
            self->m_spare = tcp::socket(self->m_acceptor.get_executor());
            if (self->m_acceptor.is_open())
                self->accept_loop();
        });
    }

    void close()
    {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        m_retry.cancel();
        for (const auto& weak : m_connections)
            if (auto connection = weak.lock())
                connection->abandon_if_waiting();
        m_connections.clear();
    }

    const request_handler& handler() const { return m_handler; }
    void stop() const
    {
        if (m_stop)
            m_stop();
    }

private:
    void retry_accept()
    {
        auto self = shared_from_this();
        m_retry.expires_after(kAcceptRetry);
        m_retry.async_wait([self](const boost::system::error_code& a_ec) {
            if (!a_ec && self->m_acceptor.is_open())
                self->accept_loop();
        });
    }
    void track(const std::shared_ptr<http_connection>& a_connection)
    {
        std::erase_if(m_connections, [](const std::weak_ptr<http_connection>& a_weak) { return a_weak.expired(); });
        m_connections.push_back(a_connection);
    }

    request_handler m_handler;
    std::function<void()> m_stop;
    tcp::acceptor m_acceptor;
    tcp::socket m_spare;
    asio::steady_timer m_retry;
    std::vector<std::weak_ptr<http_connection>> m_connections; // the loop thread's only
};

void http_connection::read_request()
{
    auto self = shared_from_this();
    m_parser.emplace();
    m_parser->header_limit(kReadBufferBytes);
    m_parser->body_limit(kMaxBodyBytes);
    http::async_read(m_socket, m_buffer, *m_parser, [self](const boost::system::error_code& a_ec, size_t) {
        if (a_ec) {
            OAUTH2_LOG(logger::error) << "Async read failed with error: " << describe(a_ec);
            return;
        }
        self->process_request();
    });
}

void http_connection::process_request()
{
    m_bAnswering = true;
    const auto& req = m_parser->get();
    m_response.version(req.version());
    m_response.keep_alive(false);
    if (req.method() == http::verb::get) {
        create_response("GET");
    } else if (req.method() == http::verb::post) {
        create_response("POST");
    } else {
        m_response.result(http::status::bad_request);
        m_response.set(http::field::content_type, "text/plain");
        beast::ostream(m_response.body()) << "Invalid request-method '" << std::string(req.method_string()) << "'";
    }
    write_response();
}

void http_connection::create_response(const std::string& a_method)
{
    const http_server::reqest request{a_method, std::string(m_parser->get().target())};
    http_server::response answer;
    const auto& handler = m_service.handler();
    if (!handler || !handler(request, answer))
        m_service.stop();
    if (!answer.body.empty())
        beast::ostream(m_response.body()) << answer.body;
    if (!answer.content_type.empty())
        m_response.set(http::field::content_type, answer.content_type);
    if (answer.status < 0 || answer.status > 999)
        throw std::invalid_argument("invalid status-code");
    m_response.result(static_cast<unsigned>(answer.status));
    if (!answer.location.empty())
        m_response.set(http::field::location, answer.location);
    m_response.set(http::field::server, "Beast");
}

void http_connection::write_response()
{
    auto self = shared_from_this();
    m_response.content_length(m_response.body().size());
    http::async_write(m_socket, m_response, [self](const boost::system::error_code&, size_t) {
        boost::system::error_code ignored;
        self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        self->m_deadline.cancel();
    });
}

void http_connection::check_deadline()
{
    auto self = shared_from_this();
    m_deadline.async_wait([self](const boost::system::error_code& a_ec) {
        if (a_ec) {
            OAUTH2_LOG(logger::error) << "Async wait failed with error: " << describe(a_ec);
            return;
        }
        boost::system::error_code ignored;
        self->m_socket.close(ignored);
    });
}

class http_server_impl {
public:
    http_server_impl() : m_io(1) {}
    ~http_server_impl() { m_services.clear(); }

    bool bind(const std::vector<http_server::address_port>& a_list, void* a_context, http_server::callback a_callback)
    {
        std::vector<std::shared_ptr<http_service>> created;
        for (const auto& pair : a_list) {
            try {
                boost::system::error_code ec;
                asio::ip::address address = asio::ip::make_address_v6(pair.address, ec);
                if (ec)
                    address = asio::ip::make_address_v4(pair.address, ec);
                if (ec)
                    throw boost::system::system_error(asio::error::invalid_argument, "make_address");
                http_service::request_handler handler;
                if (a_callback)
                    handler = [a_context, a_callback](const http_server::reqest& a_req, http_server::response& a_res) {
                        return a_callback(a_context, a_req, a_res);
                    };
                created.push_back(
                    std::make_shared<http_service>(m_io, address, pair.port, std::move(handler), [this] { stop(); }));
            } catch (const boost::system::system_error& e) {
                OAUTH2_LOG(logger::error) << "Binding to \"" << pair.address << ":" << pair.port
                                          << "\" failed with boost exception: " << e.what();
                return false;
            } catch (const std::exception& e) {
                OAUTH2_LOG(logger::error)
                    << "Binding to \"" << pair.address << ":" << pair.port << "\" failed with exception: " << e.what();
                return false;
            }
        }
        m_services.insert(m_services.end(), created.begin(), created.end());
        return true;
    }

    bool run()
    {
        if (m_services.empty())
            return false;
        for (const auto& service : m_services)
            service->accept_loop();
        m_io.run();
        return true;
    }

    // Loop thread only.
    void stop()
    {
        for (const auto& service : m_services)
            service->close();
    }

    // From any thread: the close is handed to the loop.
    void cancel()
    {
        asio::post(m_io, [this] { stop(); });
    }

private:
    asio::io_context m_io;
    std::vector<std::shared_ptr<http_service>> m_services;
};

http_server::http_server() : m_impl(std::make_unique<http_server_impl>()) {}

http_server::http_server(const std::string& a_address, uint16_t a_port) : http_server()
{
    bind(a_address, a_port);
}

http_server::~http_server() = default;

bool http_server::bind(const std::string& a_address, uint16_t a_port, void* a_context, callback a_callback)
{
    return bind(std::vector<address_port>{{a_address, a_port}}, a_context, a_callback);
}

bool http_server::bind(const std::vector<address_port>& a_list, void* a_context, callback a_callback)
{
    return m_impl->bind(a_list, a_context, a_callback);
}

bool http_server::bind(const std::vector<address_port>& a_list)
{
    return bind(a_list, this, &http_server::http_server_static_callback);
}

bool http_server::bind(const std::string& a_address, uint16_t a_port)
{
    return bind(std::vector<address_port>{{a_address, a_port}});
}

bool http_server::run()
{
    return m_impl->run();
}

bool http_server::run(const std::string& a_address, uint16_t a_port)
{
    return bind(a_address, a_port) && run();
}

bool http_server::run(const std::string& a_address, uint16_t a_port, void* a_context, callback a_callback)
{
    return bind(a_address, a_port, a_context, a_callback) && run();
}

void http_server::cancel()
{
    m_impl->cancel();
}

bool http_server::request(const reqest&, response&)
{
    return true;
}

bool http_server::http_server_static_callback(void* a_context, const reqest& a_request, response& a_response)
{
    if (!a_context) {
        OAUTH2_LOG(logger::debug) << "No context provided for callback";
        return true;
    }
    return static_cast<http_server*>(a_context)->request(a_request, a_response);
}

} // namespace oauth2
