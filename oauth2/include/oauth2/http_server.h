// The loopback listener that receives the browser's redirect. Everything runs on one event loop
// on the thread that calls run(): accepts, one request per connection (header at most 8192
// bytes, body at most 1 MiB, 15 s from accept to close), the request callback and the answer;
// a failed accept is tried again. A callback that returns false, or cancel() (from any thread),
// stops listening: connections still waiting for their request are closed, one being answered
// finishes, and run() returns once it has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oauth2 {

class http_server_impl;

class http_server {
public:
    struct reqest {
        std::string method; // "GET" or "POST"
        std::string target; // as received, not decoded
    };
    struct response {
        int status = 200;
        std::string body;
        std::string content_type = "text/html";
        std::string location;
    };
    struct address_port {
        std::string address; // numeric IPv4 or IPv6 only
        uint16_t port = 0;
    };
    using callback = bool (*)(void* a_context, const reqest& a_request, response& a_response);

    http_server();
    http_server(const std::string& a_address, uint16_t a_port);
    virtual ~http_server(); // virtual: subclasses answer requests and may be deleted as the base
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    // A list binds completely or not at all; pairs bound by earlier calls stay.
    bool bind(const std::string& a_address, uint16_t a_port, void* a_context, callback a_callback);
    bool bind(const std::vector<address_port>& a_list, void* a_context, callback a_callback);
    bool bind(const std::vector<address_port>& a_list);
    bool bind(const std::string& a_address, uint16_t a_port);
    bool run();
    bool run(const std::string& a_address, uint16_t a_port);
    bool run(const std::string& a_address, uint16_t a_port, void* a_context, callback a_callback);
    void cancel();

    virtual bool request(const reqest& a_request, response& a_response);
    static bool http_server_static_callback(void* a_context, const reqest& a_request, response& a_response);

private:
    std::unique_ptr<http_server_impl> m_impl;
};

} // namespace oauth2
