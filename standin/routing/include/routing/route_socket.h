// The routing socket and the route dump, as the route code uses them: open a socket, write one
// request message, read the replies, close; and fetch a route dump the way a sysctl does.
//
// Each call goes to the process's route backend: by default the Linux kernel through rtnetlink
// (kernel_backend.h); tests install the in-memory model (model_backend.h) with RouteBackendScope.
// A socket keeps the backend it was opened with. Results follow the system calls they stand for:
// -1 with errno on failure. Safe to call from several threads; a socket is used by one at a time.
#pragma once

#include <routing/route_msg.h>

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// One backend answers requests and dumps. Implementations keep the BSD semantics.
class IRouteBackend {
public:
    virtual ~IRouteBackend() = default;
    // Processes one request message of a_len bytes (a_len >= 92 and equal to rtm_msglen). Appends
    // the reply (a copy of the request, completed for a get, rtm_errno set on failure) to a_reply.
    // Returns 0, or the errno value the write reports (EEXIST, ESRCH, EINVAL, ENETUNREACH, ...).
    virtual int request(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply) = 0;
    // The routes of one family (0 all, BSD_AF_INET, BSD_AF_INET6) as a sequence of messages.
    // Returns 0 or an errno value.
    virtual int dump(uint8_t a_family, std::vector<uint8_t>& a_out) = 0;

    // One address of one interface, as getifaddrs lists it (BSD addresses, BSD names).
    struct IfAddr {
        std::string name;
        unsigned index = 0;
        unsigned flags = 0;             // IFF_*
        bsd_sockaddr_storage addr{};    // family 0: an interface without an address
        bsd_sockaddr_storage netmask{}; // family 0: none
        bsd_sockaddr_storage dstaddr{}; // peer or broadcast; family 0: none
    };
    // The interface list (bsd_getifaddrs, bsd_if_nametoindex, bsd_if_indextoname use it).
    // Returns 0 or an errno value.
    virtual int interfaces(std::vector<IfAddr>& a_out) = 0;
    // One interface's index by its BSD name (0: none) and its BSD name by index (false: none).
    // By default from the interface list; a backend with a cheaper lookup overrides them.
    virtual unsigned nameToIndex(const char* a_bsdName);
    virtual bool indexToName(unsigned a_index, std::string& a_bsdName);

    // What the backend knows of the route its last successful delete removed beyond the message
    // (an opaque detail; empty: nothing), and the same detail taken back as a route this process
    // deleted, so that an add of it from another process brings it back whole. adoptDeleted: 0,
    // or EINVAL for a detail it did not make. By default there is nothing beyond the message.
    virtual std::vector<uint8_t> lastDeletedDetail();
    virtual int adoptDeleted(const uint8_t* a_detail, size_t a_len);
};

// The process's backend (the kernel backend unless a scope installed another).
std::shared_ptr<IRouteBackend> rt_backend();

// Installs a backend for its lifetime and puts the previous one back afterwards.
class RouteBackendScope {
public:
    explicit RouteBackendScope(std::shared_ptr<IRouteBackend> a_backend);
    ~RouteBackendScope();
    RouteBackendScope(const RouteBackendScope&) = delete;
    RouteBackendScope& operator=(const RouteBackendScope&) = delete;

private:
    std::shared_ptr<IRouteBackend> m_previous;
};

// socket(PF_ROUTE, SOCK_RAW, 0): a close-on-exec descriptor, or -1 with errno.
int rt_socket();
// write: one whole message. Returns a_len, or -1 with errno (EINVAL for a malformed message, or
// the backend's answer). The reply is queued for rt_read in either case, as the kernel does.
ssize_t rt_write(int a_sock, const void* a_buf, size_t a_len);
// read: the next queued reply, truncated to a_len; 0 when nothing is queued (the wait is over,
// nothing else will arrive), -1 with EBADF for an unknown socket.
ssize_t rt_read(int a_sock, void* a_buf, size_t a_len);
// close: 0, or -1 with EBADF.
int rt_close(int a_sock);

// The process backend's lastDeletedDetail and adoptDeleted.
std::vector<uint8_t> rt_last_deleted_detail();
int rt_adopt_deleted(const uint8_t* a_detail, size_t a_len);

// sysctl {CTL_NET, PF_ROUTE, 0, family, NET_RT_DUMP, 0}: a null a_buf stores the size needed in
// *a_len; otherwise the dump is copied when it fits in *a_len (and *a_len set to its size), else
// -1 with ENOMEM and as many whole messages as fit. 0 on success.
int rt_dump(uint8_t a_family, void* a_buf, size_t* a_len);
