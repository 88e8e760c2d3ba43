#include "NetConnection.h"

#include <CFNetwork/CFNetwork.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex g_caLock;
std::string g_testCAFile;

CFStreamError posixError(int a_errno)
{
    return CFStreamError{kCFStreamErrorDomainPOSIX, a_errno};
}

} // namespace

void _CFNetworkSetTestCAFile(const char* a_path)
{
    std::lock_guard<std::mutex> lock(g_caLock);
    g_testCAFile = a_path ? a_path : "";
}

std::string netTestCAFile()
{
    std::lock_guard<std::mutex> lock(g_caLock);
    return g_testCAFile;
}

NetConnection::~NetConnection()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_ctx)
        SSL_CTX_free(m_ctx);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool NetConnection::wait(bool a_read, CFStreamError* a_error)
{
    for (;;) {
        pollfd fds[2] = {{m_fd, static_cast<short>(a_read ? POLLIN : POLLOUT), 0}, {m_cancelFD, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *a_error = posixError(errno);
            return false;
        }
        if (fds[1].revents) {
            *a_error = posixError(ECANCELED);
            return false;
        }
        return true;
    }
}

CFStreamError NetConnection::connect(const std::string& a_host, int a_port, bool a_tls)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(a_port);
    int rc = ::getaddrinfo(a_host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0)
        return CFStreamError{kCFStreamErrorDomainNetDB, rc};
    CFStreamError err = posixError(ECONNREFUSED);
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            err = posixError(errno);
            continue;
        }
        m_fd = fd;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
            if (!wait(false, &err)) {
                ::freeaddrinfo(res);
                return err;
            }
            int soerr = 0;
            socklen_t len = sizeof soerr;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            if (soerr == 0) {
                err = CFStreamError{0, 0};
                break;
            }
            err = posixError(soerr);
        } else {
            err = posixError(errno);
        }
        ::close(fd);
        m_fd = -1;
    }
    ::freeaddrinfo(res);
    if (err.domain != 0 || !a_tls)
        return err;

    const CFStreamError sslError{kCFStreamErrorDomainSSL, errSSLXCertChainInvalid};
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
        return sslError;
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // HTTP/1.0 servers often end the body by closing without close_notify.
    SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_default_verify_paths(m_ctx);
    const std::string ca = netTestCAFile();
    if (!ca.empty())
        SSL_CTX_load_verify_locations(m_ctx, ca.c_str(), nullptr);
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl)
        return sslError;
    SSL_set_fd(m_ssl, m_fd);
    in6_addr ip6;
    in_addr ip4;
    const bool isAddress =
        ::inet_pton(AF_INET, a_host.c_str(), &ip4) == 1 || ::inet_pton(AF_INET6, a_host.c_str(), &ip6) == 1;
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), a_host.c_str());
    } else {
        SSL_set_tlsext_host_name(m_ssl, a_host.c_str());
        SSL_set1_host(m_ssl, a_host.c_str());
    }
    for (;;) {
        int r = SSL_connect(m_ssl);
        if (r == 1)
            return CFStreamError{0, 0};
        int e = SSL_get_error(m_ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            CFStreamError werr;
            if (!wait(e == SSL_ERROR_WANT_READ, &werr))
                return werr;
            continue;
        }
        ERR_clear_error();
        return sslError;
    }
}

CFStreamError NetConnection::sendAll(const std::string& a_bytes)
{
    size_t done = 0;
    while (done < a_bytes.size()) {
        CFStreamError err{0, 0};
        if (m_ssl) {
            int r = SSL_write(m_ssl, a_bytes.data() + done, static_cast<int>(a_bytes.size() - done));
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            int e = SSL_get_error(m_ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                return CFStreamError{kCFStreamErrorDomainSSL, -9806};
            if (!wait(e == SSL_ERROR_WANT_READ, &err))
                return err;
        } else {
            ssize_t r = ::send(m_fd, a_bytes.data() + done, a_bytes.size() - done, MSG_NOSIGNAL);
            if (r >= 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return posixError(errno);
            if (!wait(false, &err))
                return err;
        }
    }
    return CFStreamError{0, 0};
}

long NetConnection::receive(char* a_buffer, size_t a_length, CFStreamError* a_error)
{
    if (!m_pending.empty()) {
        size_t n = std::min(a_length, m_pending.size());
        m_pending.copy(a_buffer, n);
        m_pending.erase(0, n);
        return static_cast<long>(n);
    }
    for (;;) {
        if (m_ssl) {
            int r = SSL_read(m_ssl, a_buffer, static_cast<int>(std::min<size_t>(a_length, 1 << 20)));
            if (r > 0)
                return r;
            int e = SSL_get_error(m_ssl, r);
            if (e == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                return 0; // the peer closed without close_notify: HTTP/1.0 ends so
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                *a_error = CFStreamError{kCFStreamErrorDomainSSL, -9806};
                return -1;
            }
            if (!wait(e == SSL_ERROR_WANT_READ, a_error))
                return -1;
        } else {
            ssize_t r = ::recv(m_fd, a_buffer, a_length, 0);
            if (r >= 0)
                return static_cast<long>(r);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                *a_error = posixError(errno);
                return -1;
            }
            if (!wait(true, a_error))
                return -1;
        }
    }
}

bool NetConnection::readLine(std::string& a_line, size_t a_limit, CFStreamError* a_error)
{
    a_line.clear();
    for (;;) {
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            a_line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            if (!a_line.empty() && a_line.back() == '\r')
                a_line.pop_back();
            return true;
        }
        if (m_pending.size() > a_limit) {
            *a_error = CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
            return false;
        }
        char buf[4096];
        std::string saved;
        saved.swap(m_pending);
        long n = receive(buf, sizeof buf, a_error);
        m_pending.swap(saved);
        if (n < 0)
            return false;
        if (n == 0) {
            *a_error = CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
            return false;
        }
        m_pending.append(buf, static_cast<size_t>(n));
    }
}
