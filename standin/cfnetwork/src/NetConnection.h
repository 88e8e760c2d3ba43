// One TCP or TLS connection of a read stream's worker: every wait also watches the stream's
// cancel descriptor, so a closed stream never waits on the network.
#pragma once

#include <CoreFoundation/CFStream.h>

#include <openssl/ssl.h>

#include <string>

class NetConnection {
public:
    explicit NetConnection(int a_cancelFD) : m_cancelFD(a_cancelFD) {}
    ~NetConnection();
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // Domain 0 when connected (and, with a_tls, the server verified for a_host).
    CFStreamError connect(const std::string& a_host, int a_port, bool a_tls);
    CFStreamError sendAll(const std::string& a_bytes);
    // Bytes read (0 at the end of the peer's data), or -1 with *a_error set.
    long receive(char* a_buffer, size_t a_length, CFStreamError* a_error);
    // One line without its CR LF, at most a_limit bytes; false on error, end or overlong line.
    bool readLine(std::string& a_line, size_t a_limit, CFStreamError* a_error);

private:
    int m_cancelFD;
    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_pending; // bytes read past a line

    // Waits until the socket is readable (a_read) or writable; false when cancelled.
    bool wait(bool a_read, CFStreamError* a_error);
};

// The extra CA file of the tests, or empty.
std::string netTestCAFile();
