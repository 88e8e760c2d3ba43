// Routing sockets over the process's backend: a descriptor per socket, replies queued per socket.
#include <routing/route_socket.h>
#include <routing/kernel_backend.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct SocketState {
    std::shared_ptr<IRouteBackend> backend;
    std::deque<std::vector<uint8_t>> replies;
};

std::mutex g_lock;
std::shared_ptr<IRouteBackend> g_backend;
std::map<int, SocketState> g_sockets;

std::shared_ptr<IRouteBackend> currentLocked()
{
    if (!g_backend)
        g_backend = std::make_shared<CKernelRouteBackend>();
    return g_backend;
}

} // namespace

std::shared_ptr<IRouteBackend> rt_backend()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return currentLocked();
}

RouteBackendScope::RouteBackendScope(std::shared_ptr<IRouteBackend> a_backend)
{
    std::lock_guard<std::mutex> guard(g_lock);
    m_previous = g_backend;
    g_backend = std::move(a_backend);
}

RouteBackendScope::~RouteBackendScope()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_backend = std::move(m_previous);
}

int rt_socket()
{
    // The descriptor is only a token that is unique while open and not inherited.
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    g_sockets[fd] = SocketState{currentLocked(), {}};
    return fd;
}

ssize_t rt_write(int a_sock, const void* a_buf, size_t a_len)
{
    std::shared_ptr<IRouteBackend> backend;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_sockets.find(a_sock);
        if (it == g_sockets.end()) {
            errno = EBADF;
            return -1;
        }
        backend = it->second.backend;
    }
    if (!a_buf || a_len < sizeof(bsd_rt_msghdr) || a_len > 0xffff) {
        errno = EINVAL;
        return -1;
    }
    bsd_rt_msghdr hdr;
    std::memcpy(&hdr, a_buf, sizeof(hdr));
    if (hdr.rtm_msglen != a_len || hdr.rtm_version != BSD_RTM_VERSION) {
        errno = hdr.rtm_version != BSD_RTM_VERSION ? EPROTONOSUPPORT : EINVAL;
        return -1;
    }
    // Copy into aligned storage: the caller's buffer need not be aligned for the header.
    std::vector<uint32_t> aligned((a_len + 3) / 4);
    std::memcpy(aligned.data(), a_buf, a_len);
    std::vector<uint8_t> reply;
    int err = backend->request(reinterpret_cast<const bsd_rt_msghdr*>(aligned.data()), a_len, reply);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_sockets.find(a_sock);
        if (it != g_sockets.end() && !reply.empty())
            it->second.replies.push_back(std::move(reply));
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    return static_cast<ssize_t>(a_len);
}

ssize_t rt_read(int a_sock, void* a_buf, size_t a_len)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_sockets.find(a_sock);
    if (it == g_sockets.end()) {
        errno = EBADF;
        return -1;
    }
    if (it->second.replies.empty())
        return 0;
    std::vector<uint8_t> msg = std::move(it->second.replies.front());
    it->second.replies.pop_front();
    size_t n = std::min(a_len, msg.size());
    if (n)
        std::memcpy(a_buf, msg.data(), n);
    return static_cast<ssize_t>(n);
}

int rt_close(int a_sock)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_sockets.find(a_sock);
    if (it == g_sockets.end()) {
        errno = EBADF;
        return -1;
    }
    g_sockets.erase(it);
    ::close(a_sock);
    return 0;
}

std::vector<uint8_t> IRouteBackend::lastDeletedDetail()
{
    return {};
}

int IRouteBackend::adoptDeleted(const uint8_t* /*a_detail*/, size_t /*a_len*/)
{
    return 0;
}

std::vector<uint8_t> rt_last_deleted_detail()
{
    return rt_backend()->lastDeletedDetail();
}

int rt_adopt_deleted(const uint8_t* a_detail, size_t a_len)
{
    return rt_backend()->adoptDeleted(a_detail, a_len);
}

int rt_dump(uint8_t a_family, void* a_buf, size_t* a_len)
{
    if (!a_len) {
        errno = EINVAL;
        return -1;
    }
    if (a_family != 0 && a_family != BSD_AF_INET && a_family != BSD_AF_INET6) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> out;
    int err = rt_backend()->dump(a_family, out);
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (!a_buf) {
        *a_len = out.size();
        return 0;
    }
    if (out.size() <= *a_len) {
        if (!out.empty())
            std::memcpy(a_buf, out.data(), out.size());
        *a_len = out.size();
        return 0;
    }
    // Whole messages that fit, then ENOMEM as sysctl does when the table grew.
    size_t off = 0;
    while (off + sizeof(uint16_t) <= out.size()) {
        uint16_t len;
        std::memcpy(&len, out.data() + off, sizeof(len));
        if (len == 0 || off + len > *a_len)
            break;
        off += len;
    }
    if (off)
        std::memcpy(a_buf, out.data(), off);
    *a_len = off;
    errno = ENOMEM;
    return -1;
}
