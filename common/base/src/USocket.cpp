#include <base/USocket.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point a_deadline)
{
    // Rounded up: a wait never ends before its deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(a_deadline - Clock::now()).count();
    return left < 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

int pollOne(int a_fd, short a_events, int a_nTimeoutMs)
{
    pollfd p{a_fd, a_events, 0};
    for (;;) {
        int rc = ::poll(&p, 1, a_nTimeoutMs);
        if (rc < 0 && errno == EINTR)
            continue; // the wait restarts in full; callers' limits are coarse
        return rc;
    }
}

int pollTimeout(unsigned a_nMs)
{
    return a_nMs == 0xFFFFFFFFu ? -1 : a_nMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(a_nMs);
}

// A host-name lookup the caller may give up on. getaddrinfo has no time-out and cannot be
// interrupted (a dead resolver holds it for its retries), so it runs on a thread of its own and
// the caller waits for it, its deadline and its cancel descriptor. A lookup given up on ends by
// itself later and frees what it found.
struct Lookup {
    std::mutex lock;
    bool abandoned = false;
    int rc = EAI_SYSTEM;
    addrinfo* res = nullptr;
    int hDone = -1; // eventfd, readable once the lookup has ended
    ~Lookup()
    {
        if (res)
            freeaddrinfo(res);
        if (hDone >= 0)
            ::close(hDone);
    }
};

// → getaddrinfo's result (a_pRes set on 0), or EAI_SYSTEM with a_err ETIMEDOUT or ECANCELED.
int boundedLookup(const char* a_pszHost, const char* a_pszPort, const addrinfo& a_hints, addrinfo** a_pRes,
                  int a_nTimeoutMs, Clock::time_point a_deadline, int a_hCancel,
                  const std::function<bool()>& a_isCancelled, int& a_err)
{
    // Numeric addresses need no resolver.
    addrinfo numeric = a_hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    if (getaddrinfo(a_pszHost, a_pszPort, &numeric, a_pRes) == 0)
        return 0;
    auto state = std::make_shared<Lookup>();
    state->hDone = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->hDone < 0)
        return getaddrinfo(a_pszHost, a_pszPort, &a_hints, a_pRes);
    try {
        std::thread([state, host = std::string(a_pszHost), port = std::string(a_pszPort), hints = a_hints] {
            addrinfo* res = nullptr;
            int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
            std::lock_guard<std::mutex> lock(state->lock);
            state->rc = rc;
            state->res = res;
            uint64_t one = 1;
            ssize_t n = ::write(state->hDone, &one, sizeof(one));
            (void)n;
        }).detach();
    } catch (const std::system_error&) {
        return getaddrinfo(a_pszHost, a_pszPort, &a_hints, a_pRes); // no thread: unbounded
    }
    for (;;) {
        pollfd p[2] = {{state->hDone, POLLIN, 0}, {a_hCancel, POLLIN, 0}};
        int n = ::poll(p, a_hCancel >= 0 ? 2 : 1, a_nTimeoutMs < 0 ? -1 : msLeft(a_deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (a_isCancelled() || (a_hCancel >= 0 && (p[1].revents & POLLIN))) {
            a_err = ECANCELED;
            return EAI_SYSTEM;
        }
        if (p[0].revents & POLLIN) {
            std::lock_guard<std::mutex> lock(state->lock);
            *a_pRes = state->res;
            state->res = nullptr;
            return state->rc;
        }
        if (n == 0) {
            a_err = ETIMEDOUT;
            return EAI_SYSTEM;
        }
        if (n < 0) {
            a_err = errno;
            return EAI_SYSTEM;
        }
    }
}

} // namespace

int USocketHelper::resolve(const char* a_pszHost, unsigned short a_nPort, int a_nSockType, int a_nFamily,
                           sockaddr_storage* a_pAddr, socklen_t* a_pnLen)
{
    addrinfo hints{};
    hints.ai_family = a_nFamily;
    hints.ai_socktype = a_nSockType;
    hints.ai_flags = AI_NUMERICSERV | ((!a_pszHost || !*a_pszHost) ? AI_PASSIVE : 0);
    char port[8];
    snprintf(port, sizeof(port), "%u", a_nPort);
    addrinfo* res = nullptr;
    int rc = getaddrinfo((a_pszHost && *a_pszHost) ? a_pszHost : nullptr, port, &hints, &res);
    if (rc != 0)
        return rc;
    std::memcpy(a_pAddr, res->ai_addr, res->ai_addrlen);
    *a_pnLen = res->ai_addrlen;
    freeaddrinfo(res);
    return 0;
}

// ---- USocketBlocking ----

USocketBlocking::USocketBlocking() = default;

USocketBlocking::~USocketBlocking()
{
    USocketBlocking::close(false);
}

void USocketBlocking::setLastError(int a_nErrno, const char* a_pszWhat)
{
    CString text;
    text.Format("%s: %s", a_pszWhat, strerror(a_nErrno));
    setError(a_nErrno, text);
}

int USocketBlocking::connect()
{
    return connectImpl(-1, -1);
}

int USocketBlocking::connectImpl(int a_nTimeoutMs, int a_hCancel)
{
    if (m_hSocket.load() != -1)
        USocketBlocking::close(false); // not USocketEx::close: that would cancel this connect
    clearError();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char port[8];
    snprintf(port, sizeof(port), "%u", m_nPort);
    addrinfo* res = nullptr;
    // The time-out covers the lookup too, and a cancel ends it.
    auto deadline = Clock::now() + std::chrono::milliseconds(a_nTimeoutMs < 0 ? 0 : a_nTimeoutMs);
    int lookupErr = 0;
    int rc = (a_nTimeoutMs < 0 && a_hCancel < 0) ? getaddrinfo(m_strHost, port, &hints, &res)
                                                 : boundedLookup(
                                                       m_strHost, port, hints, &res, a_nTimeoutMs, deadline, a_hCancel,
                                                       [this] { return isCancelled(); }, lookupErr);
    if (rc != 0 && lookupErr != 0) {
        setLastError(lookupErr, "connect() - host name lookup given up");
        ULOG_STD("%1, %2, %3", "connect() - cannot resolve host", m_strHost, strerror(lookupErr));
        return -1;
    }
    if (rc != 0) {
        setError(rc, gai_strerror(rc));
        ULOG_STD("%1, %2, %3", "connect() - cannot resolve host", m_strHost, gai_strerror(rc));
        return -1;
    }
    int err = ETIMEDOUT;
    int fd = -1;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        // Checked on the addresses of this very lookup: a name that answers otherwise on a
        // second lookup (rebinding) gains nothing.
        if (m_bRefuseLoopback && IsLoopbackAddress(ai->ai_addr)) {
            ULOG_STD("%1, %2, %3, %4", "connect() refused, an address of this machine", m_strHost,
                     sock_ntop(ai->ai_addr), m_nPort);
            err = EACCES;
            continue;
        }
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        bool connected = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!connected && errno != EINPROGRESS) {
            err = errno;
            ::close(fd);
            fd = -1;
            continue;
        }
        while (!connected) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {a_hCancel, POLLIN, 0}};
            int wait = a_nTimeoutMs < 0 ? -1 : msLeft(deadline);
            int n = ::poll(p, a_hCancel >= 0 ? 2 : 1, wait);
            if (n < 0 && errno == EINTR)
                continue;
            if (isCancelled() || (a_hCancel >= 0 && (p[1].revents & POLLIN))) {
                err = ECANCELED;
                break;
            }
            if (n == 0) {
                err = ETIMEDOUT;
                break;
            }
            if (n < 0) {
                err = errno;
                break;
            }
            int soerr = 0;
            socklen_t len = sizeof(soerr);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            if (soerr != 0) {
                err = soerr;
                break;
            }
            connected = true;
        }
        if (connected) {
            // Blocking from here on, as the class's name says.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            std::lock_guard<std::mutex> lock(m_lock);
            if (isCancelled()) {
                err = ECANCELED;
            } else {
                m_hSocket.store(fd);
                m_bShared = false;
                freeaddrinfo(res);
                return 0;
            }
        }
        ::close(fd);
        fd = -1;
        if (err == ECANCELED || err == ETIMEDOUT)
            break; // the time is spent or the caller gave up: no further addresses
    }
    freeaddrinfo(res);
    setLastError(err, "connect() failed");
    ULOG_STD("%1, %2, %3, %4", "connect() failed", m_strHost, m_nPort, strerror(err));
    return -1;
}

int USocketBlocking::send(const void* a_pData, int a_nLength)
{
    int fd = m_hSocket.load();
    if (fd < 0 || !a_pData || a_nLength < 0) {
        setLastError(EBADF, "send() failed");
        return -1;
    }
    const char* p = static_cast<const char*>(a_pData);
    int sent = 0;
    while (sent < a_nLength) {
        ssize_t n = ::send(fd, p + sent, size_t(a_nLength - sent), MSG_NOSIGNAL);
        if (n < 0) {
            int nError = errno;
            if (nError == EINTR)
                continue;
            const bool bWouldBlock = nError == EAGAIN || nError == EWOULDBLOCK;
            const int nFlags = bWouldBlock ? ::fcntl(fd, F_GETFL) : 0;
            if (bWouldBlock && nFlags != -1 && (nFlags & O_NONBLOCK) != 0) {
                // An adopted non-blocking descriptor: wait until it takes more.
                pollOne(fd, POLLOUT, -1);
                continue;
            }
            // On a blocking descriptor EAGAIN is its send time-out (SO_SNDTIMEO) expiring: the
            // peer took nothing for that long, which is the caller's to handle, not to wait out.
            if (bWouldBlock)
                nError = ETIMEDOUT;
            setLastError(nError, "send() failed");
            ULOG_STD("%1, %2", "send() failed", strerror(nError));
            break;
        }
        sent += static_cast<int>(n);
    }
    if (sent > 0) {
        m_stats.qwBytesSent += UINT64(sent);
        ++m_stats.qwSendCalls;
    }
    return sent > 0 || a_nLength == 0 ? sent : -1;
}

int USocketBlocking::write(const char* a_pszText)
{
    return send(a_pszText, a_pszText ? static_cast<int>(std::strlen(a_pszText)) : 0);
}

int USocketBlocking::receive(void* a_pBuffer, int a_nSize)
{
    if (a_nSize == 0)
        return 0;
    int fd = m_hSocket.load();
    if (fd < 0 || !a_pBuffer || a_nSize < 0) {
        setLastError(EBADF, "receive() failed");
        ULOG_STD("%1, %2", "receive() failed", "no socket");
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd, a_pBuffer, size_t(a_nSize), 0);
        if (n > 0) {
            m_stats.qwBytesReceived += UINT64(n);
            ++m_stats.qwReceiveCalls;
            return static_cast<int>(n);
        }
        if (n == 0)
            return -2;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        setLastError(errno, "receive() failed");
        ULOG_STD("%1, %2", "receive() failed", strerror(errno));
        return -1;
    }
}

int USocketBlocking::readln(CString& a_line, int a_nTimeoutMs, int a_nMaxLength)
{
    a_line.Empty();
    auto deadline = Clock::now() + std::chrono::milliseconds(a_nTimeoutMs < 0 ? 0 : a_nTimeoutMs);
    for (;;) {
        if (a_nMaxLength >= 0 && a_line.GetLength() >= a_nMaxLength)
            return 0;
        int ready = isAvailable(a_nTimeoutMs < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(msLeft(deadline)));
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        char c;
        int n = receive(&c, 1);
        if (n < 0)
            return n;
        if (n == 0)
            continue;
        if (c == '\n') {
            int len = a_line.GetLength();
            if (len && a_line.GetAt(len - 1) == '\r')
                a_line = a_line.Left(len - 1);
            return 1;
        }
        a_line += c;
    }
}

int USocketBlocking::shutdown(int a_nHow)
{
    int fd = m_hSocket.load();
    if (fd < 0)
        return -1;
    int rc = ::shutdown(fd, a_nHow);
    if (rc != 0)
        setLastError(errno, "shutdown() failed");
    return rc;
}

int USocketBlocking::close(bool a_bShutdown)
{
    std::lock_guard<std::mutex> lock(m_lock);
    int fd = m_hSocket.exchange(-1);
    if (fd < 0)
        return 0;
    if (m_bShared) {
        m_bShared = false;
        return 0;
    }
    if (a_bShutdown)
        ::shutdown(fd, SHUT_RDWR);
    if (::close(fd) != 0) {
        setLastError(errno, "close() failed");
        return -1;
    }
    return 0;
}

int USocketBlocking::isAvailable(unsigned a_nMs)
{
    int fd = m_hSocket.load();
    if (fd < 0)
        return -1;
    int rc = pollOne(fd, POLLIN, pollTimeout(a_nMs));
    if (rc < 0) {
        setLastError(errno, "poll() failed");
        return -1;
    }
    return rc > 0 ? 1 : 0;
}

int USocketBlocking::isWriteable()
{
    int fd = m_hSocket.load();
    if (fd < 0)
        return -1;
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, 0);
    if (rc < 0)
        return -1;
    return (rc > 0 && (p.revents & POLLOUT)) ? 1 : 0;
}

int USocketBlocking::getPendingDataSend()
{
    int fd = m_hSocket.load();
    int pending = 0;
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &pending) != 0)
        return 0;
    return pending;
}

int USocketBlocking::setSocket(int a_hSocket, SOCKET_SHARING_MODE a_mode)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_hSocket.load() != -1)
        return -1;
    m_hSocket.store(a_hSocket);
    m_bShared = a_mode == SOCKET_SHARED;
    return 0;
}

CString USocketBlocking::getPeerIP()
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    int fd = m_hSocket.load();
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return CString();
    return sock_ntop(reinterpret_cast<const sockaddr*>(&ss));
}

int USocketBlocking::getPeerAddress(bsd_sockaddr_storage* a_pAddr)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    int fd = m_hSocket.load();
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return -1;
    return bsd_from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), len, a_pAddr);
}

int USocketBlocking::getLocalAddress(bsd_sockaddr_storage* a_pAddr)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    int fd = m_hSocket.load();
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return -1;
    return bsd_from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), len, a_pAddr);
}

// ---- USocketEx ----

USocketEx::USocketEx()
{
    m_hCancelEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

USocketEx::~USocketEx()
{
    USocketBlocking::close(false);
    if (m_hCancelEvent >= 0)
        ::close(m_hCancelEvent);
}

int USocketEx::connect(int a_nSeconds)
{
    if (a_nSeconds < 1)
        a_nSeconds = 1;
    if (a_nSeconds > MAX_CONNECT_SECONDS)
        a_nSeconds = MAX_CONNECT_SECONDS;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bCancel.store(false);
        uint64_t drain;
        while (m_hCancelEvent >= 0 && ::read(m_hCancelEvent, &drain, sizeof(drain)) > 0) {
        }
    }
    return connectImpl(a_nSeconds * 1000, m_hCancelEvent);
}

void USocketEx::cancel()
{
    m_bCancel.store(true);
    if (m_hCancelEvent >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(m_hCancelEvent, &one, sizeof(one));
        (void)n; // a full counter is still readable: the wake-up stands
    }
}

int USocketEx::close(bool a_bShutdown)
{
    cancel();
    return USocketBlocking::close(a_bShutdown);
}

// ---- UUDPSocket ----

UUDPSocket::UUDPSocket() = default;

UUDPSocket::~UUDPSocket()
{
    close();
}

int UUDPSocket::familyForDestination()
{
    if (m_strDstHost.IsEmpty())
        return AF_INET;
    sockaddr_storage ss;
    socklen_t len;
    if (USocketHelper::resolve(m_strDstHost, m_nDstPort, SOCK_DGRAM, AF_UNSPEC, &ss, &len) != 0)
        return AF_INET;
    return ss.ss_family;
}

int UUDPSocket::getHandle()
{
    if (m_hSocket >= 0)
        return m_hSocket;
    m_hSocket = ::socket(familyForDestination(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_hSocket < 0)
        setError(errno, strerror(errno));
    return m_hSocket;
}

void UUDPSocket::bind(const char* a_pszHost, unsigned short a_nPort)
{
    m_strSrcHost = a_pszHost;
    m_nSrcPort = a_nPort;
    int fd = getHandle();
    if (fd < 0)
        UTHROW(-1, "EXCEPTION - %s, %s", "UUDPSocket::bind() - socket() failed", strerror(getErrorCode()));
    sockaddr_storage own{};
    socklen_t ownLen = sizeof(own);
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen);
    sockaddr_storage ss;
    socklen_t len;
    int rc = USocketHelper::resolve(m_strSrcHost, m_nSrcPort, SOCK_DGRAM, own.ss_family, &ss, &len);
    if (rc != 0)
        UTHROW(-1, "EXCEPTION - %s, %s", "UUDPSocket::bind() - cannot resolve", gai_strerror(rc));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        int e = errno;
        setError(e, strerror(e));
        UTHROW(-1, "EXCEPTION - %s, %s", "UUDPSocket::bind() failed", strerror(e));
    }
}

int UUDPSocket::connect()
{
    int fd = getHandle();
    if (fd < 0)
        return -1;
    sockaddr_storage own{};
    socklen_t ownLen = sizeof(own);
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen);
    sockaddr_storage ss;
    socklen_t len;
    int rc = USocketHelper::resolve(m_strDstHost, m_nDstPort, SOCK_DGRAM, own.ss_family, &ss, &len);
    if (rc != 0) {
        setError(rc, gai_strerror(rc));
        return -1;
    }
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    if (rc != 0)
        setError(errno, strerror(errno));
    return rc;
}

int UUDPSocket::isAvailable(unsigned a_nMs)
{
    int fd = getHandle();
    if (fd < 0)
        return -1;
    int rc = pollOne(fd, POLLIN, pollTimeout(a_nMs));
    if (rc < 0) {
        setError(errno, strerror(errno));
        ULOG_STD("%1, %2", "select() error", strerror(errno));
    }
    return rc;
}

int UUDPSocket::isWriteable()
{
    int fd = getHandle();
    if (fd < 0)
        return 0;
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, 0);
    return rc > 0 && (p.revents & POLLOUT) ? 1 : 0;
}

int UUDPSocket::send(const void* a_pData, int a_nLength)
{
    int fd = getHandle();
    if (fd < 0 || !a_pData || a_nLength < 0)
        return -1;
    for (;;) {
        ssize_t n = ::send(fd, a_pData, size_t(a_nLength), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            setError(errno, strerror(errno));
        return static_cast<int>(n);
    }
}

int UUDPSocket::receive(void* a_pBuffer, int a_nSize)
{
    if (a_nSize == 0)
        return 0;
    int fd = getHandle();
    if (fd < 0 || !a_pBuffer || a_nSize < 0)
        return -1;
    for (;;) {
        ssize_t n = ::recv(fd, a_pBuffer, size_t(a_nSize), MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        setError(errno, strerror(errno));
        return -1;
    }
}

int UUDPSocket::close()
{
    if (m_hSocket < 0)
        return 0;
    int rc = ::close(m_hSocket);
    if (rc != 0) {
        setError(errno, strerror(errno));
        ULOG_STD("%1%2", "UUDPSocket::close() - closesocket error=", errno);
    }
    m_hSocket = -1;
    return rc;
}
