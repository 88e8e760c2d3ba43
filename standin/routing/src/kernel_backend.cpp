// Routing-socket requests and route dumps applied to the Linux kernel through rtnetlink (libmnl).
#include <routing/kernel_backend.h>
#include <routing/if_names.h>

#include "route_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rtutil;

// One route of the kernel's main table, in BSD addresses (link-local zones in the scope id).
struct KernelRoute {
    bsd_sockaddr_storage dst{};
    unsigned prefix = 0;
    bsd_sockaddr_storage gateway{}; // family 0: direct
    unsigned oif = 0;
    unsigned priority = 0;
    bool hasPriority = false;
    uint8_t protocol = 0;
    uint8_t type = RTN_UNICAST;
    uint8_t table = RT_TABLE_MAIN;
    uint8_t tos = 0;
    bsd_sockaddr_storage prefsrc{};
    bool multipath = false;
    std::vector<uint8_t> raw; // the kernel's message of the route
};

// A route this process deleted, with what it showed of it.
struct CKernelRouteBackend::Deleted {
    KernelRoute route;
    Kept kept;
    bool hasKept = false;
    bool scoped = false;
};

namespace {

// A deleted route as bytes: a version, the kept values, then the kernel's message of it.
constexpr uint8_t kDetailVersion = 1;
constexpr size_t kDetailHead = 4 + 12 + sizeof(bsd_sockaddr_storage) + 4;

template <class T>
void putValue(std::vector<uint8_t>& a_out, const T& a_value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&a_value);
    a_out.insert(a_out.end(), p, p + sizeof(T));
}

template <class T>
T getValue(const uint8_t*& a_p)
{
    T value;
    std::memcpy(&value, a_p, sizeof(T));
    a_p += sizeof(T);
    return value;
}

} // namespace

CKernelRouteBackend::CKernelRouteBackend() : m_cache(std::make_unique<Cache>()) {}
CKernelRouteBackend::~CKernelRouteBackend() = default;

namespace {

using KRoute = KernelRoute;

std::atomic<uint64_t> g_messagesRead{0};

struct LocalAddr {
    unsigned index = 0;
    bsd_sockaddr_storage addr{};
    bsd_sockaddr_storage peer{}; // point-to-point peer, family 0 otherwise
    unsigned prefix = 0;
};

bsd_sockaddr_storage fromRaw(int a_family, const void* a_data, size_t a_len, unsigned a_zone)
{
    bsd_sockaddr_storage out{};
    if (a_family == AF_INET && a_len >= 4) {
        bsd_sockaddr_in in{};
        in.sin_len = sizeof(in);
        in.sin_family = BSD_AF_INET;
        std::memcpy(&in.sin_addr, a_data, 4);
        std::memcpy(&out, &in, sizeof(in));
    } else if (a_family == AF_INET6 && a_len >= 16) {
        bsd_sockaddr_in6 in6{};
        in6.sin6_len = sizeof(in6);
        in6.sin6_family = BSD_AF_INET6;
        std::memcpy(&in6.sin6_addr, a_data, 16);
        if (rt_in6_is_scoped(in6.sin6_addr))
            in6.sin6_scope_id = a_zone;
        std::memcpy(&out, &in6, sizeof(in6));
    }
    return out;
}

// Calls a_f for every well-formed attribute of a_len bytes from a_start.
template <class F>
void forEachAttr(const void* a_start, size_t a_len, F a_f)
{
    auto* a = static_cast<const nlattr*>(a_start);
    int left = static_cast<int>(std::min<size_t>(a_len, 0xffff));
    while (mnl_attr_ok(a, left)) {
        a_f(a);
        const nlattr* next = mnl_attr_next(a);
        left -= static_cast<int>(reinterpret_cast<const char*>(next) - reinterpret_cast<const char*>(a));
        a = next;
    }
}

// A short rtnetlink conversation on a socket of its own (libmnl: socket, sequence and port checks,
// attribute building and parsing).
class Netlink {
public:
    Netlink()
    {
        m_nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
        if (m_nl && mnl_socket_bind(m_nl, 0, MNL_SOCKET_AUTOPID) < 0) {
            mnl_socket_close(m_nl);
            m_nl = nullptr;
        }
        if (m_nl)
            m_portid = mnl_socket_get_portid(m_nl);
    }
    ~Netlink()
    {
        if (m_nl)
            mnl_socket_close(m_nl);
    }
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    // Sends one message and collects the answers up to the acknowledgement or the end of the dump;
    // returns 0 or a positive errno value.
    int talk(nlmsghdr* a_msg, std::vector<std::vector<uint8_t>>* a_answers)
    {
        if (!m_nl)
            return errno ? errno : EIO;
        a_msg->nlmsg_seq = ++m_seq;
        if (mnl_socket_sendto(m_nl, a_msg, a_msg->nlmsg_len) < 0)
            return errno;
        std::vector<uint8_t> buf(65536); // a dump part of the kernel fits whole
        for (;;) {
            ssize_t n = mnl_socket_recvfrom(m_nl, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            errno = 0;
            int r = mnl_cb_run(buf.data(), static_cast<size_t>(n), m_seq, m_portid, &Netlink::collect, a_answers);
            if (r == MNL_CB_ERROR)
                return errno ? errno : EIO;
            if (r == MNL_CB_STOP)
                return 0;
        }
    }

private:
    static int collect(const nlmsghdr* a_h, void* a_data)
    {
        g_messagesRead.fetch_add(1, std::memory_order_relaxed);
        if (auto* answers = static_cast<std::vector<std::vector<uint8_t>>*>(a_data)) {
            auto* p = reinterpret_cast<const uint8_t*>(a_h);
            answers->emplace_back(p, p + a_h->nlmsg_len);
        }
        return MNL_CB_OK;
    }

    mnl_socket* m_nl = nullptr;
    unsigned m_portid = 0;
    uint32_t m_seq = 0;
};

// One interface address as the kernel's address dump gives it.
struct KAddr {
    int family = 0;
    unsigned index = 0;
    unsigned prefix = 0;
    bsd_sockaddr_storage addr{};
    bsd_sockaddr_storage peer{};      // point-to-point peer, family 0 otherwise
    bsd_sockaddr_storage broadcast{}; // IPv4 broadcast, family 0 otherwise
};

// A dump request of one kind (links or addresses), optionally with an attribute.
std::vector<std::vector<uint8_t>> dumpOf(uint16_t a_type, size_t a_header, uint16_t a_attr = 0, uint32_t a_value = 0)
{
    std::vector<std::vector<uint8_t>> answers;
    Netlink nl;
    alignas(nlmsghdr) char buf[256] = {};
    nlmsghdr* n = mnl_nlmsg_put_header(buf);
    n->nlmsg_type = a_type;
    n->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    mnl_nlmsg_put_extra_header(n, a_header); // family AF_UNSPEC: all
    if (a_attr)
        mnl_attr_put_u32(n, a_attr, a_value);
    if (nl.talk(n, &answers) != 0)
        answers.clear();
    return answers;
}

// Calls a_f for every attribute of a message after its fixed header of a_header bytes.
template <class F>
void forEachMsgAttr(const nlmsghdr* a_h, size_t a_header, F a_f)
{
    const auto* start = static_cast<const char*>(mnl_nlmsg_get_payload_offset(a_h, a_header));
    const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(a_h));
    forEachAttr(start, tail > start ? static_cast<size_t>(tail - start) : 0, a_f);
}

// Every interface address from one address dump.
std::vector<KAddr> kernelAddrs()
{
    std::vector<KAddr> out;
    for (const auto& m : dumpOf(RTM_GETADDR, sizeof(ifaddrmsg))) {
        auto* h = reinterpret_cast<const nlmsghdr*>(m.data());
        if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            continue;
        auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(h));
        if (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6)
            continue;
        const size_t width = ifa->ifa_family == AF_INET ? 4 : 16;
        const void* local = nullptr;
        const void* address = nullptr;
        const void* broadcast = nullptr;
        forEachMsgAttr(h, sizeof(ifaddrmsg), [&](const nlattr* a) {
            if (mnl_attr_get_payload_len(a) != width)
                return;
            switch (mnl_attr_get_type(a)) {
            case IFA_LOCAL:
                local = mnl_attr_get_payload(a);
                break;
            case IFA_ADDRESS:
                address = mnl_attr_get_payload(a);
                break;
            case IFA_BROADCAST:
                broadcast = mnl_attr_get_payload(a);
                break;
            default:
                break;
            }
        });
        if (!address && !local)
            continue;
        KAddr k;
        k.family = ifa->ifa_family;
        k.index = ifa->ifa_index;
        k.prefix = std::min<unsigned>(ifa->ifa_prefixlen, static_cast<unsigned>(width * 8));
        // A point-to-point address names its own address IFA_LOCAL and its peer IFA_ADDRESS.
        k.addr = fromRaw(k.family, local ? local : address, width, k.index);
        if (local && address && std::memcmp(local, address, width) != 0)
            k.peer = fromRaw(k.family, address, width, k.index);
        if (broadcast)
            k.broadcast = fromRaw(k.family, broadcast, width, k.index);
        out.push_back(k);
    }
    return out;
}

// The interface addresses a request needs: one address dump, no interface list (whose link dump
// costs far more than the addresses with many interfaces).
std::vector<LocalAddr> localAddrs()
{
    std::vector<LocalAddr> out;
    for (const KAddr& k : kernelAddrs()) {
        LocalAddr l;
        l.index = k.index;
        l.addr = k.addr;
        l.peer = k.peer;
        l.prefix = k.prefix;
        out.push_back(l);
    }
    return out;
}

// One route request: the header, the route message and its attributes. Requests that are not
// dumps ask for an acknowledgement, which ends the conversation.
struct RouteRequest {
    alignas(nlmsghdr) char buf[8192];
    nlmsghdr* n;
    rtmsg* r;

    RouteRequest(uint16_t a_type, uint16_t a_flags, uint8_t a_family)
    {
        std::memset(buf, 0, sizeof(buf));
        n = mnl_nlmsg_put_header(buf);
        n->nlmsg_type = a_type;
        // NLM_F_DUMP shares its bits with NLM_F_EXCL and NLM_F_REPLACE: only a get is a dump.
        const bool dump = a_type == RTM_GETROUTE && (a_flags & NLM_F_DUMP) == NLM_F_DUMP;
        n->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | a_flags | (dump ? 0 : NLM_F_ACK));
        r = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
        r->rtm_family = a_family;
    }
    bool add(uint16_t a_type, const void* a_data, size_t a_len)
    {
        return mnl_attr_put_check(n, sizeof(buf), a_type, a_len, a_data);
    }
    void add32(uint16_t a_type, uint32_t a_value) { add(a_type, &a_value, sizeof(a_value)); }
    void addAddr(uint16_t a_type, const bsd_sockaddr_storage& a_addr)
    {
        unsigned bits;
        const uint8_t* b = addr_bytes(a_addr, &bits);
        if (b)
            add(a_type, b, bits / 8);
    }
};

// Attributes of one route message, each checked for its size.
struct RouteAttrs {
    const nlattr* tb[RTA_MAX + 1] = {};

    static int keep(const nlattr* a_attr, void* a_data)
    {
        auto* self = static_cast<RouteAttrs*>(a_data);
        const uint16_t type = mnl_attr_get_type(a_attr);
        if (mnl_attr_type_valid(a_attr, RTA_MAX) < 0)
            return MNL_CB_OK; // newer than this program: not used
        switch (type) {
        case RTA_OIF:
        case RTA_PRIORITY:
        case RTA_TABLE:
            if (mnl_attr_validate(a_attr, MNL_TYPE_U32) < 0)
                return MNL_CB_ERROR;
            break;
        case RTA_DST:
        case RTA_GATEWAY:
        case RTA_PREFSRC: {
            const uint16_t len = mnl_attr_get_payload_len(a_attr);
            if (len != 4 && len != 16)
                return MNL_CB_ERROR;
            break;
        }
        default:
            break;
        }
        self->tb[type] = a_attr;
        return MNL_CB_OK;
    }
};

std::optional<KRoute> parseRoute(const std::vector<uint8_t>& a_msg)
{
    auto* h = reinterpret_cast<const nlmsghdr*>(a_msg.data());
    if (a_msg.size() < sizeof(nlmsghdr) || h->nlmsg_len > a_msg.size() ||
        (h->nlmsg_type != RTM_NEWROUTE && h->nlmsg_type != RTM_DELROUTE) || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return std::nullopt;
    auto* r = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(h));
    if (r->rtm_family != AF_INET && r->rtm_family != AF_INET6)
        return std::nullopt;
    RouteAttrs at;
    if (mnl_attr_parse(h, sizeof(rtmsg), &RouteAttrs::keep, &at) != MNL_CB_OK)
        return std::nullopt;
    KRoute k;
    k.prefix = r->rtm_dst_len;
    k.protocol = r->rtm_protocol;
    k.type = r->rtm_type;
    k.table = r->rtm_table;
    k.tos = r->rtm_tos;
    const void* gw = nullptr;
    size_t gwLen = 0;
    if (at.tb[RTA_OIF])
        k.oif = mnl_attr_get_u32(at.tb[RTA_OIF]);
    if (at.tb[RTA_PRIORITY]) {
        k.priority = mnl_attr_get_u32(at.tb[RTA_PRIORITY]);
        k.hasPriority = true;
    }
    if (at.tb[RTA_TABLE]) {
        uint32_t t = mnl_attr_get_u32(at.tb[RTA_TABLE]);
        k.table = t > 255 ? 0 : static_cast<uint8_t>(t);
    }
    if (at.tb[RTA_GATEWAY]) {
        gw = mnl_attr_get_payload(at.tb[RTA_GATEWAY]);
        gwLen = mnl_attr_get_payload_len(at.tb[RTA_GATEWAY]);
    } else if (const nlattr* mp = at.tb[RTA_MULTIPATH]) {
        // The first next hop stands for the route.
        k.multipath = true;
        const size_t len = mnl_attr_get_payload_len(mp);
        auto* nh = static_cast<const rtnexthop*>(mnl_attr_get_payload(mp));
        if (len >= sizeof(rtnexthop) && nh->rtnh_len >= sizeof(rtnexthop) && nh->rtnh_len <= len) {
            if (!k.oif)
                k.oif = static_cast<unsigned>(nh->rtnh_ifindex);
            const auto* first = reinterpret_cast<const uint8_t*>(nh) + RTNH_ALIGN(sizeof(rtnexthop));
            const size_t inner =
                nh->rtnh_len > RTNH_ALIGN(sizeof(rtnexthop)) ? nh->rtnh_len - RTNH_ALIGN(sizeof(rtnexthop)) : 0;
            forEachAttr(first, inner, [&](const nlattr* a) {
                const uint16_t l = mnl_attr_get_payload_len(a);
                if (mnl_attr_get_type(a) == RTA_GATEWAY && (l == 4 || l == 16)) {
                    gw = mnl_attr_get_payload(a);
                    gwLen = l;
                }
            });
        }
    }
    uint8_t zero[16] = {};
    const nlattr* dst = at.tb[RTA_DST];
    k.dst =
        fromRaw(r->rtm_family, dst ? mnl_attr_get_payload(dst) : zero, dst ? mnl_attr_get_payload_len(dst) : 16, k.oif);
    if (gw)
        k.gateway = fromRaw(r->rtm_family, gw, gwLen, k.oif);
    if (const nlattr* src = at.tb[RTA_PREFSRC])
        k.prefsrc = fromRaw(r->rtm_family, mnl_attr_get_payload(src), mnl_attr_get_payload_len(src), k.oif);
    k.raw = a_msg;
    return k;
}

// The same route made again from the kernel's own message of it: every attribute it reported
// (protocol, metric, preferred source, scope, metrics, preference, lifetime) but the statistics.
int recreate(const KRoute& a_k)
{
    auto* h = reinterpret_cast<const nlmsghdr*>(a_k.raw.data());
    if (a_k.raw.size() < NLMSG_LENGTH(sizeof(rtmsg)) || h->nlmsg_len > a_k.raw.size())
        return EINVAL;
    auto* from = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(h));
    RouteRequest req(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, from->rtm_family);
    *req.r = *from;
    req.r->rtm_flags &= RTNH_F_ONLINK; // the others are states the kernel reports
    const auto* start = static_cast<const char*>(mnl_nlmsg_get_payload_offset(h, sizeof(rtmsg)));
    const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(h));
    bool fits = true;
    forEachAttr(start, tail > start ? static_cast<size_t>(tail - start) : 0, [&](const nlattr* a) {
        if (mnl_attr_get_type(a) != RTA_CACHEINFO)
            fits = fits && req.add(a->nla_type, mnl_attr_get_payload(a), mnl_attr_get_payload_len(a));
    });
    if (!fits)
        return E2BIG;
    Netlink nl;
    return nl.talk(req.n, nullptr);
}

// A route of the main table as a dump or a notification gives it; not cached clones, local or
// broadcast routes.
std::optional<KRoute> tableRoute(const std::vector<uint8_t>& a_msg)
{
    auto k = parseRoute(a_msg);
    if (!k || k->table != RT_TABLE_MAIN)
        return std::nullopt;
    auto* r = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(reinterpret_cast<const nlmsghdr*>(a_msg.data())));
    if (r->rtm_flags & RTM_F_CLONED)
        return std::nullopt;
    if (k->type != RTN_UNICAST && k->type != RTN_UNREACHABLE && k->type != RTN_BLACKHOLE && k->type != RTN_PROHIBIT)
        return std::nullopt;
    return k;
}

std::vector<KRoute> mainTable(int a_family, int* a_err)
{
    std::vector<KRoute> out;
    Netlink nl;
    RouteRequest req(RTM_GETROUTE, NLM_F_DUMP, static_cast<uint8_t>(a_family));
    std::vector<std::vector<uint8_t>> answers;
    *a_err = nl.talk(req.n, &answers);
    if (*a_err)
        return out;
    for (const auto& m : answers)
        if (auto k = tableRoute(m))
            out.push_back(std::move(*k));
    return out;
}

std::string keyOf(const bsd_sockaddr_storage& a_dst, unsigned a_prefix, unsigned a_oif)
{
    bsd_sockaddr_storage m = masked(a_dst, a_prefix);
    unsigned bits;
    const uint8_t* b = addr_bytes(m, &bits);
    std::string key(1, static_cast<char>(m.ss_family));
    if (b)
        key.append(reinterpret_cast<const char*>(b), bits / 8);
    // The zone of a link-local destination is part of it: each interface has its own fe80::/64.
    key += '%' + std::to_string(scope_of(m)) + '/' + std::to_string(a_prefix) + '@' + std::to_string(a_oif);
    return key;
}

std::string keyOf(const KRoute& a_k)
{
    return keyOf(a_k.dst, a_k.prefix, a_k.oif);
}

// A route by its key and its metric: two routes of one destination may share an interface.
std::string scopeKeyOf(const KRoute& a_k)
{
    return keyOf(a_k) + '#' + std::to_string(a_k.priority);
}

// The destination alone: the routes of one group that differ only in their interface.
std::string groupOf(const bsd_sockaddr_storage& a_dst, unsigned a_prefix)
{
    std::string key = keyOf(a_dst, a_prefix, 0);
    return key.substr(0, key.rfind('@'));
}

std::string groupOf(const KRoute& a_k)
{
    return groupOf(a_k.dst, a_k.prefix);
}

bool sameDestination(const KRoute& a_k, const bsd_sockaddr_storage& a_dst, unsigned a_prefix)
{
    return a_k.prefix == a_prefix && a_k.dst.ss_family == a_dst.ss_family &&
           same_addr(masked(a_k.dst, a_prefix), masked(a_dst, a_prefix));
}

bool sameGateway(const bsd_sockaddr_storage& a_x, const bsd_sockaddr_storage& a_y)
{
    return (!a_x.ss_family && !a_y.ss_family) || same_addr(a_x, a_y);
}

int mapGetError(int a_err)
{
    switch (a_err) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENOENT:
    case ESRCH:
    case EINVAL:
        return ESRCH;
    default:
        return a_err;
    }
}

int toLinuxFamily(uint8_t a_bsd)
{
    return a_bsd == BSD_AF_INET ? AF_INET : a_bsd == BSD_AF_INET6 ? AF_INET6 : AF_UNSPEC;
}

constexpr unsigned kScopedPriorityBase = 1000000;
constexpr size_t kMaxDeleted = 4096; // routes kept for their re-creation

// The flags the BSD kernel would show for a Linux route.
uint32_t derivedFlags(const KRoute& a_k)
{
    unsigned bits = family_bits(a_k.dst.ss_family);
    uint32_t flags = BSD_RTF_UP;
    if (a_k.gateway.ss_family)
        flags |= BSD_RTF_GATEWAY;
    if (a_k.prefix == bits)
        flags |= BSD_RTF_HOST;
    if (a_k.protocol == RTPROT_KERNEL && !a_k.gateway.ss_family && a_k.prefix != bits)
        flags |= BSD_RTF_CLONING;
    if (a_k.protocol != RTPROT_KERNEL && a_k.protocol != RTPROT_RA && a_k.protocol != RTPROT_REDIRECT)
        flags |= BSD_RTF_STATIC;
    if (a_k.protocol == RTPROT_RA || a_k.protocol == RTPROT_REDIRECT)
        flags |= BSD_RTF_DYNAMIC;
    if (a_k.type == RTN_UNREACHABLE || a_k.type == RTN_PROHIBIT)
        flags |= BSD_RTF_REJECT;
    if (a_k.type == RTN_BLACKHOLE)
        flags |= BSD_RTF_BLACKHOLE;
    return flags;
}

// A kernel route in the BSD message form, with what was kept beside it.
std::vector<uint8_t> toMessage(const KRoute& a_k, const bsd_rt_msghdr& a_hdr, const CKernelRouteBackend::Kept* a_kept,
                               bool a_scoped, const std::vector<LocalAddr>& a_locals, bool a_withIf)
{
    bsd_rt_msghdr hdr = a_hdr;
    unsigned bits = family_bits(a_k.dst.ss_family);
    uint32_t flags = derivedFlags(a_k);
    bsd_sockaddr_storage gw = a_k.gateway;
    if (a_kept) {
        flags = a_kept->flags;
        if (a_kept->gateway.ss_family)
            gw = a_kept->gateway;
        hdr.rtm_rmx.rmx_hopcount = a_kept->hopcount;
        hdr.rtm_rmx.rmx_expire = a_kept->expire;
    } else {
        hdr.rtm_rmx.rmx_hopcount = 0;
        hdr.rtm_rmx.rmx_expire = 0;
    }
    if (a_scoped)
        flags |= BSD_RTF_IFSCOPE;
    if (!gw.ss_family && a_k.prefix == bits) {
        // The route to a point-to-point peer leaves by the interface's own address.
        for (const LocalAddr& l : a_locals)
            if (l.index == a_k.oif && l.peer.ss_family && same_addr(l.peer, a_k.dst)) {
                gw = l.addr;
                break;
            }
    }
    bsd_sockaddr_storage dst = a_k.dst, mask{}, ifp{}, ifa{};
    if (!gw.ss_family)
        gw = make_sdl(a_k.oif);
    embed_zone(dst);
    embed_zone(gw);
    hdr.rtm_flags = static_cast<int32_t>(flags);
    hdr.rtm_index = static_cast<uint16_t>(a_k.oif);
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = as_sa(dst);
    slots[1] = as_sa(gw);
    if (!(flags & BSD_RTF_HOST)) {
        rt_prefix_to_mask(a_k.dst.ss_family, a_k.prefix, &mask);
        slots[2] = as_sa(mask);
    }
    if (a_withIf && a_k.oif) {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(a_k.oif, name)) {
            std::string n = rt_ifname_from_linux(name);
            ifp = make_sdl(a_k.oif, n == "lo0" ? BSD_IFT_LOOP : BSD_IFT_ETHER, n);
            slots[4] = as_sa(ifp);
        }
        ifa = a_k.prefsrc;
        if (!ifa.ss_family)
            for (const LocalAddr& l : a_locals)
                if (l.index == a_k.oif && l.addr.ss_family == a_k.dst.ss_family) {
                    ifa = l.addr;
                    break;
                }
        if (ifa.ss_family) {
            embed_zone(ifa);
            slots[5] = as_sa(ifa);
        }
    }
    return rt_build_msg(hdr, slots);
}

} // namespace

// Several routes to one destination on different interfaces are the platform's interface-scoped
// routes: the one the kernel prefers (lowest metric, first listed) is the unscoped route, the
// others are scoped to their interface. A route once shown scoped stays so while it exists, and
// while a route of its group that this process deleted may come back, so that deleting the
// preferred route never turns another interface's route into the unscoped one.
std::vector<bool> CKernelRouteBackend::scopedGroupLocked(const std::string& a_group,
                                                         const std::vector<const KRoute*>& a_members)
{
    // The routes of this group once shown scoped that have gone are forgotten.
    const std::string head = a_group + '@';
    for (auto it = m_scoped.lower_bound(head); it != m_scoped.end() && it->compare(0, head.size(), head) == 0;) {
        const bool present =
            std::any_of(a_members.begin(), a_members.end(), [&](const KRoute* a_k) { return scopeKeyOf(*a_k) == *it; });
        it = present ? std::next(it) : m_scoped.erase(it);
    }
    std::vector<bool> scoped(a_members.size(), false);
    std::vector<size_t> members;
    for (size_t i = 0; i < a_members.size(); ++i)
        if (a_members[i]->type == RTN_UNICAST)
            members.push_back(i);
    if (members.empty())
        return scoped;
    bool pending = false; // a deleted route of this group may come back
    for (const auto& d : m_deleted)
        pending = pending || groupOf(d.route) == a_group;
    if (members.size() == 1 && !pending) {
        const KRoute& k = *a_members[members[0]];
        auto kept = m_kept.find(keyOf(k));
        if (kept == m_kept.end() || !(kept->second.flags & BSD_RTF_IFSCOPE))
            m_scoped.erase(scopeKeyOf(k));
    }
    std::optional<size_t> primary;
    for (size_t i : members) {
        const KRoute& k = *a_members[i];
        auto kept = m_kept.find(keyOf(k));
        if (m_scoped.count(scopeKeyOf(k)) || (kept != m_kept.end() && (kept->second.flags & BSD_RTF_IFSCOPE)))
            scoped[i] = true;
        else if (!primary || k.priority < a_members[*primary]->priority)
            primary = i;
    }
    for (size_t i : members)
        if (!scoped[i] && primary && i != *primary) {
            scoped[i] = true;
            m_scoped.insert(scopeKeyOf(*a_members[i]));
        }
    return scoped;
}

// The scope shown for every route of one family's table, from a dump of it.
std::vector<bool> CKernelRouteBackend::scopedLocked(int a_family, const std::vector<KRoute>& a_table)
{
    std::set<std::string> present;
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < a_table.size(); ++i) {
        groups[groupOf(a_table[i])].push_back(i);
        present.insert(scopeKeyOf(a_table[i]));
    }
    const char family = static_cast<char>(a_family == AF_INET6 ? BSD_AF_INET6 : BSD_AF_INET);
    for (auto it = m_scoped.begin(); it != m_scoped.end();)
        it = (*it)[0] != family || present.count(*it) ? std::next(it) : m_scoped.erase(it);
    // A deleted route whose interface has gone can never come back.
    m_deleted.erase(std::remove_if(m_deleted.begin(), m_deleted.end(),
                                   [](const Deleted& d) {
                                       char name[IF_NAMESIZE];
                                       return d.route.oif && !if_indextoname(d.route.oif, name);
                                   }),
                    m_deleted.end());
    std::vector<bool> scoped(a_table.size(), false);
    std::vector<const KRoute*> members;
    for (const auto& [group, indexes] : groups) {
        members.clear();
        for (size_t i : indexes)
            members.push_back(&a_table[i]);
        std::vector<bool> s = scopedGroupLocked(group, members);
        for (size_t j = 0; j < indexes.size(); ++j)
            scoped[indexes[j]] = s[j];
    }
    return scoped;
}

// The main table of both families as the kernel holds it, grouped by destination in the kernel's
// order (a group is sorted by metric, equal metrics by age), kept current by the kernel's route
// notifications so that a request reads the routes of its destination rather than a dump of the
// whole table. Whatever the notifications cannot follow exactly (replaced, appended, multipath
// or TOS routes, a lost notification, any interface or address change, after which the kernel
// removes routes without a word) makes the next request dump the table again.
struct CKernelRouteBackend::Cache {
    struct Family {
        bool valid = false;
        std::map<std::string, std::vector<KRoute>> groups; // by destination (groupOf)
        std::set<std::string> dirty;                       // groups whose shown scope may change
    };
    mnl_socket* nl = nullptr; // the subscription, opened before the dumps it follows
    dev_t nsDev = 0;
    ino_t nsIno = 0;
    pid_t pid = 0;      // a forked child reads its own, not its parent's
    Family families[2]; // IPv4, IPv6
    std::vector<uint8_t> buf = std::vector<uint8_t>(65536);
    // Counts every change the kernel or this process made that a dump could show; a dump made at
    // one count is the same until the next.
    uint64_t generation = 1;
    struct Dump {
        uint64_t generation = 0;
        std::vector<uint8_t> out;
    };
    Dump dumps[3]; // both families, IPv4, IPv6

    Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    ~Cache() { close(); }
    void close()
    {
        if (nl)
            mnl_socket_close(nl);
        nl = nullptr;
        invalidate();
    }
    void invalidate()
    {
        families[0].valid = families[1].valid = false;
        ++generation;
    }
    Family& of(int a_family) { return families[a_family == AF_INET6 ? 1 : 0]; }
};

// Opens the notification socket in the thread's current network namespace (a new one when the
// thread moved to another, or in a forked child).
void CKernelRouteBackend::subscribeLocked()
{
    Cache& c = *m_cache;
    struct stat ns {};
    if (stat("/proc/thread-self/ns/net", &ns) != 0)
        ns = {};
    const pid_t pid = getpid();
    if (c.nl && ns.st_dev == c.nsDev && ns.st_ino == c.nsIno && pid == c.pid)
        return;
    c.close();
    c.nsDev = ns.st_dev;
    c.nsIno = ns.st_ino;
    c.pid = pid;
    c.nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (!c.nl)
        return;
    bool ok = mnl_socket_bind(c.nl, 0, MNL_SOCKET_AUTOPID) == 0;
    for (int group : {RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
                      RTNLGRP_NEXTHOP})
        ok = ok && mnl_socket_setsockopt(c.nl, NETLINK_ADD_MEMBERSHIP, &group, sizeof(group)) == 0;
    int size = 1 << 20; // a burst of another program's changes between two requests
    setsockopt(mnl_socket_get_fd(c.nl), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (!ok)
        c.close();
}

// Applies the notifications queued since the last request.
void CKernelRouteBackend::drainLocked()
{
    Cache& c = *m_cache;
    while (c.nl) {
        sockaddr_nl from{};
        iovec iov{c.buf.data(), c.buf.size()};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof(from);
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        ssize_t n = recvmsg(mnl_socket_get_fd(c.nl), &mh, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == ENOBUFS) { // notifications were lost
                c.invalidate();
                continue;
            }
            c.close();
            return;
        }
        if (mh.msg_flags & MSG_TRUNC) {
            c.invalidate();
            continue;
        }
        if (from.nl_pid != 0)
            continue; // only the kernel speaks for the table
        const auto* h = reinterpret_cast<const nlmsghdr*>(c.buf.data());
        int left = static_cast<int>(n);
        while (mnl_nlmsg_ok(h, left)) {
            applyLocked(h);
            h = mnl_nlmsg_next(h, &left);
        }
    }
}

void CKernelRouteBackend::applyLocked(const nlmsghdr* a_h)
{
    Cache& c = *m_cache;
    g_messagesRead.fetch_add(1, std::memory_order_relaxed);
    ++c.generation;
    if (a_h->nlmsg_type != RTM_NEWROUTE && a_h->nlmsg_type != RTM_DELROUTE) {
        c.invalidate();
        return;
    }
    if (a_h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return c.invalidate();
    const auto* r = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(a_h));
    if (r->rtm_family != AF_INET && r->rtm_family != AF_INET6)
        return;
    Cache::Family& f = c.of(r->rtm_family);
    if (!f.valid)
        return;
    const auto* p = reinterpret_cast<const uint8_t*>(a_h);
    const std::vector<uint8_t> msg(p, p + a_h->nlmsg_len);
    if (!parseRoute(msg)) {
        f.valid = false;
        return;
    }
    std::optional<KRoute> k = tableRoute(msg);
    if (!k)
        return; // another table, a clone, a local route
    if (k->multipath || k->tos || (a_h->nlmsg_flags & (NLM_F_REPLACE | NLM_F_APPEND))) {
        f.valid = false;
        return;
    }
    const std::string group = groupOf(*k);
    std::vector<KRoute>& members = f.groups[group];
    if (std::any_of(members.begin(), members.end(), [](const KRoute& a_m) { return a_m.multipath || a_m.tos; })) {
        f.valid = false;
        return;
    }
    if (a_h->nlmsg_type == RTM_NEWROUTE) {
        if (std::any_of(members.begin(), members.end(),
                        [&](const KRoute& a_m) { return a_m.priority == k->priority; })) {
            f.valid = false; // where the kernel put it among equal metrics is its own choice
            return;
        }
        auto at =
            std::find_if(members.begin(), members.end(), [&](const KRoute& a_m) { return a_m.priority > k->priority; });
        members.insert(at, std::move(*k));
    } else {
        auto it = std::find_if(members.begin(), members.end(), [&](const KRoute& a_m) {
            return a_m.oif == k->oif && a_m.priority == k->priority && a_m.type == k->type &&
                   sameGateway(a_m.gateway, k->gateway);
        });
        if (it == members.end()) {
            f.valid = false;
            return;
        }
        members.erase(it);
        if (members.empty())
            f.groups.erase(group);
    }
    f.dirty.insert(group);
}

// Brings the table of one family up to date: the queued notifications, or a dump when they
// cannot be followed; then the scope of every group that changed.
int CKernelRouteBackend::syncLocked(int a_family)
{
    Cache& c = *m_cache;
    subscribeLocked();
    drainLocked();
    Cache::Family& f = c.of(a_family);
    if (!f.valid) {
        int err = 0;
        std::vector<KRoute> table = mainTable(a_family, &err);
        if (err)
            return err;
        scopedLocked(a_family, table); // every group, as a dump shows them
        f.groups.clear();
        f.dirty.clear();
        for (KRoute& k : table)
            f.groups[groupOf(k)].push_back(std::move(k));
        f.valid = c.nl != nullptr; // without notifications every request dumps
        return 0;
    }
    std::vector<const KRoute*> members;
    for (const std::string& group : f.dirty) {
        members.clear();
        auto it = f.groups.find(group);
        if (it != f.groups.end())
            for (const KRoute& k : it->second)
                members.push_back(&k);
        scopedGroupLocked(group, members);
    }
    f.dirty.clear();
    return 0;
}

// The routes of the groups whose key starts with a_head (one destination, or with a_all every
// prefix length of it) in the kernel's order, and the scope each is shown with.
void CKernelRouteBackend::viewLocked(int a_family, const std::string& a_head, bool a_all, std::vector<KRoute>& a_routes,
                                     std::vector<bool>& a_scoped)
{
    Cache::Family& f = m_cache->of(a_family);
    std::vector<const KRoute*> members;
    for (auto it = f.groups.lower_bound(a_head); it != f.groups.end(); ++it) {
        if (a_all ? it->first.compare(0, a_head.size(), a_head) != 0 : it->first != a_head)
            break;
        members.clear();
        for (const KRoute& k : it->second)
            members.push_back(&k);
        std::vector<bool> s = scopedGroupLocked(it->first, members);
        a_routes.insert(a_routes.end(), it->second.begin(), it->second.end());
        a_scoped.insert(a_scoped.end(), s.begin(), s.end());
    }
}

void CKernelRouteBackend::touchLocked(int a_family, const std::string& a_group)
{
    m_cache->of(a_family).dirty.insert(a_group);
    ++m_cache->generation;
}

uint64_t CKernelRouteBackend::messagesRead()
{
    return g_messagesRead.load(std::memory_order_relaxed);
}

// The interface list as getifaddrs gives it (a link entry per interface, then every address), from
// one link dump without statistics and one address dump.
int CKernelRouteBackend::readInterfaces(std::vector<IfAddr>& a_out)
{
    struct Link {
        std::string name;
        unsigned flags = 0;
    };
    std::map<unsigned, Link> links;
    const auto linkMsgs = dumpOf(RTM_GETLINK, sizeof(ifinfomsg), IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
    if (linkMsgs.empty())
        return errno ? errno : EIO;
    std::vector<IfAddr> packets;
    for (const auto& m : linkMsgs) {
        auto* h = reinterpret_cast<const nlmsghdr*>(m.data());
        if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            continue;
        auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(h));
        if (ifi->ifi_index <= 0)
            continue;
        std::string name;
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_ifindex = ifi->ifi_index;
        ll.sll_hatype = ifi->ifi_type;
        forEachMsgAttr(h, sizeof(ifinfomsg), [&](const nlattr* a) {
            const uint16_t len = mnl_attr_get_payload_len(a);
            if (mnl_attr_get_type(a) == IFLA_IFNAME && len > 0 && len <= IF_NAMESIZE)
                name.assign(static_cast<const char*>(mnl_attr_get_payload(a)),
                            strnlen(static_cast<const char*>(mnl_attr_get_payload(a)), len));
            else if (mnl_attr_get_type(a) == IFLA_ADDRESS && len <= sizeof(ll.sll_addr)) {
                ll.sll_halen = static_cast<uint8_t>(len);
                std::memcpy(ll.sll_addr, mnl_attr_get_payload(a), len);
            }
        });
        if (name.empty())
            continue;
        const unsigned index = static_cast<unsigned>(ifi->ifi_index);
        links[index] = Link{rt_ifname_from_linux(name.c_str()), ifi->ifi_flags};
        IfAddr e;
        e.name = links[index].name;
        e.index = index;
        e.flags = ifi->ifi_flags;
        bsd_from_sockaddr(reinterpret_cast<const sockaddr*>(&ll), sizeof(ll), &e.addr);
        packets.push_back(e);
    }
    a_out.insert(a_out.end(), packets.begin(), packets.end());
    for (const KAddr& k : kernelAddrs()) {
        auto link = links.find(k.index);
        if (link == links.end())
            continue;
        IfAddr e;
        e.name = link->second.name;
        e.index = k.index;
        e.flags = link->second.flags;
        e.addr = k.addr;
        rt_prefix_to_mask(k.addr.ss_family, k.prefix, &e.netmask);
        if (k.peer.ss_family && (e.flags & IFF_POINTOPOINT))
            e.dstaddr = k.peer;
        else if (k.broadcast.ss_family && (e.flags & IFF_BROADCAST))
            e.dstaddr = k.broadcast;
        a_out.push_back(e);
    }
    return 0;
}

int CKernelRouteBackend::interfaces(std::vector<IfAddr>& a_out)
{
    return readInterfaces(a_out);
}

unsigned CKernelRouteBackend::nameToIndex(const char* a_bsdName)
{
    return if_nametoindex(rt_ifname_to_linux(a_bsdName).c_str());
}

bool CKernelRouteBackend::indexToName(unsigned a_index, std::string& a_bsdName)
{
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(a_index, name))
        return false;
    a_bsdName = rt_ifname_from_linux(name);
    return true;
}

std::vector<uint8_t> CKernelRouteBackend::detailOfLocked(const Deleted& a_d)
{
    std::vector<uint8_t> out;
    out.reserve(kDetailHead + a_d.route.raw.size());
    out.push_back(kDetailVersion);
    out.push_back(a_d.hasKept);
    out.push_back(a_d.scoped);
    out.push_back(a_d.kept.added);
    putValue(out, a_d.kept.flags);
    putValue(out, a_d.kept.hopcount);
    putValue(out, a_d.kept.expire);
    putValue(out, a_d.kept.gateway);
    putValue(out, static_cast<uint32_t>(a_d.route.raw.size()));
    out.insert(out.end(), a_d.route.raw.begin(), a_d.route.raw.end());
    return out;
}

std::vector<uint8_t> CKernelRouteBackend::lastDeletedDetail()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastDeleted;
}

int CKernelRouteBackend::adoptDeleted(const uint8_t* a_detail, size_t a_len)
{
    if (!a_detail || a_len < kDetailHead || a_detail[0] != kDetailVersion)
        return EINVAL;
    const uint8_t* p = a_detail + 4;
    Deleted d;
    d.hasKept = a_detail[1] != 0;
    d.scoped = a_detail[2] != 0;
    d.kept.added = a_detail[3] != 0;
    d.kept.flags = getValue<uint32_t>(p);
    d.kept.hopcount = getValue<uint32_t>(p);
    d.kept.expire = getValue<int32_t>(p);
    d.kept.gateway = getValue<bsd_sockaddr_storage>(p);
    const auto n = getValue<uint32_t>(p);
    if (n != a_len - kDetailHead)
        return EINVAL;
    std::optional<KRoute> k = parseRoute(std::vector<uint8_t>(p, p + n));
    if (!k)
        return EINVAL;
    d.route = std::move(*k);
    std::lock_guard<std::mutex> guard(m_lock);
    m_deleted.erase(std::remove_if(m_deleted.begin(), m_deleted.end(),
                                   [&](const Deleted& o) { return keyOf(o.route) == keyOf(d.route); }),
                    m_deleted.end());
    if (m_deleted.size() >= kMaxDeleted)
        m_deleted.erase(m_deleted.begin());
    m_deleted.push_back(std::move(d));
    return 0;
}

int CKernelRouteBackend::dump(uint8_t a_family, std::vector<uint8_t>& a_out)
{
    // Nothing changed since the last dump of this kind (a size query and its fetch, the checks
    // of an idle tunnel): the same messages again.
    Cache::Dump& memo = m_cache->dumps[a_family == BSD_AF_INET6 ? 2 : a_family == BSD_AF_INET ? 1 : 0];
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        subscribeLocked();
        drainLocked();
        if (m_cache->nl)
            generation = m_cache->generation;
        if (generation && memo.generation == generation) {
            a_out.insert(a_out.end(), memo.out.begin(), memo.out.end());
            return 0;
        }
    }
    const size_t start = a_out.size();
    std::vector<LocalAddr> locals = localAddrs();
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = BSD_RTM_GET;
    for (int fam : {AF_INET, AF_INET6}) {
        if (a_family && toLinuxFamily(a_family) != fam)
            continue;
        int err = 0;
        std::vector<KRoute> routes = mainTable(fam, &err);
        if (err)
            return err;
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<bool> scoped = scopedLocked(fam, routes);
        for (size_t i = 0; i < routes.size(); ++i) {
            auto kept = m_kept.find(keyOf(routes[i]));
            auto msg =
                toMessage(routes[i], hdr, kept == m_kept.end() ? nullptr : &kept->second, scoped[i], locals, false);
            a_out.insert(a_out.end(), msg.begin(), msg.end());
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (generation && m_cache->nl && m_cache->generation == generation) {
        memo.generation = generation;
        memo.out.assign(a_out.begin() + static_cast<std::ptrdiff_t>(start), a_out.end());
    }
    return 0;
}

int CKernelRouteBackend::request(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(a_req);
    auto answer = [&](int a_err) {
        if (a_reply.empty())
            a_reply.assign(raw, raw + a_len);
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, a_reply.data(), sizeof(hdr));
        hdr.rtm_errno = a_err;
        if (!a_err)
            hdr.rtm_flags |= static_cast<int32_t>(BSD_RTF_DONE);
        std::memcpy(a_reply.data(), &hdr, sizeof(hdr));
        return a_err;
    };

    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    if (rt_split_addrs(a_req, a_len, slots) != 0 || !slots[0])
        return answer(EINVAL);
    bsd_sockaddr_storage dst = copy_sa(slots[0]);
    if (dst.ss_family != BSD_AF_INET && dst.ss_family != BSD_AF_INET6)
        return answer(EAFNOSUPPORT);
    extract_zone(dst);
    const int family = toLinuxFamily(dst.ss_family);
    const unsigned bits = family_bits(dst.ss_family);
    uint32_t flags = static_cast<uint32_t>(a_req->rtm_flags) & ~BSD_RTF_DONE;
    const bool scoped = (flags & BSD_RTF_IFSCOPE) && a_req->rtm_index != 0;
    const unsigned scope = scoped ? a_req->rtm_index : 0;
    std::vector<LocalAddr> locals = localAddrs();

    // The routes of the destination the request names (all of them for a get of the unspecified
    // address), read from the table kept current.
    int err = 0;
    std::vector<KRoute> table;
    std::vector<bool> scopedRoutes;
    std::unique_lock<std::mutex> guard(m_lock);
    if ((err = syncLocked(family)) != 0)
        return answer(err);
    auto scopedAt = [&](const KRoute& a_k) {
        for (size_t i = 0; i < table.size(); ++i)
            if (scopeKeyOf(table[i]) == scopeKeyOf(a_k))
                return bool(scopedRoutes[i]);
        return false;
    };

    if (a_req->rtm_type == BSD_RTM_GET) {
        unsigned oif = scoped ? scope : scope_of(dst);
        std::optional<KRoute> k;
        unsigned dstBits;
        const uint8_t* dstBytes = addr_bytes(dst, &dstBits);
        if (dstBytes && std::all_of(dstBytes, dstBytes + dstBits / 8, [](uint8_t b) { return b == 0; })) {
            viewLocked(family, groupOf(dst, 0).substr(0, 1 + dstBits / 8) + "%0/", true, table, scopedRoutes);
            // Linux answers the unspecified address from the loopback; the BSD kernel matches it
            // in the table like any other address (the default route): an unscoped lookup sees
            // the unscoped routes, a scoped one those of its interface.
            for (size_t i = 0; i < table.size(); ++i) {
                const KRoute& c = table[i];
                if (c.type != RTN_UNICAST || !in_prefix(dst, c.dst, c.prefix))
                    continue;
                if (oif ? c.oif != oif : bool(scopedRoutes[i]))
                    continue;
                if (!k || c.prefix > k->prefix || (c.prefix == k->prefix && c.priority < k->priority))
                    k = c;
            }
        } else {
            guard.unlock();
            Netlink nl;
            RouteRequest req(RTM_GETROUTE, 0, static_cast<uint8_t>(family));
            req.r->rtm_flags = RTM_F_FIB_MATCH;
            req.r->rtm_dst_len = static_cast<uint8_t>(bits);
            req.addAddr(RTA_DST, dst);
            if (oif)
                req.add32(RTA_OIF, oif);
            std::vector<std::vector<uint8_t>> answers;
            int e = nl.talk(req.n, &answers);
            guard.lock();
            if (e)
                return answer(mapGetError(e));
            for (const auto& m : answers)
                if ((k = parseRoute(m)))
                    break;
            if (k && (err = syncLocked(family)) != 0)
                return answer(err);
            if (k)
                viewLocked(family, groupOf(*k), false, table, scopedRoutes);
        }
        if (!k || k->type == RTN_UNREACHABLE || k->type == RTN_PROHIBIT)
            return answer(ESRCH);
        auto kept = m_kept.find(keyOf(*k));
        a_reply = toMessage(*k, *a_req, kept == m_kept.end() ? nullptr : &kept->second, scopedAt(*k), locals,
                            slots[4] != nullptr);
        return answer(0);
    }

    unsigned prefix = bits;
    if (slots[2] && !(flags & BSD_RTF_HOST)) {
        int p = rt_mask_to_prefix(slots[2], dst.ss_family);
        if (p < 0)
            return answer(EINVAL);
        prefix = static_cast<unsigned>(p);
    }
    if (!slots[2])
        flags |= BSD_RTF_HOST; // no netmask: a host route (a full-length mask alone is not one)
    dst = masked(dst, prefix);
    const std::string group = groupOf(dst, prefix);
    viewLocked(family, group, false, table, scopedRoutes);

    // The route a request names: among the routes of its destination the scoped one of its
    // interface, or the unscoped one.
    auto existing = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!sameDestination(*it, dst, prefix))
            continue;
        const bool s = scopedRoutes[static_cast<size_t>(it - table.begin())];
        if (scoped ? (it->oif == scope && s) : !s) {
            existing = it;
            break;
        }
    }

    if (a_req->rtm_type == BSD_RTM_DELETE) {
        if (existing == table.end())
            return answer(ESRCH);
        // The BSD kernel refuses to delete an interface's own IPv6 link-local and multicast
        // routes; Linux would, and the interface would lose its link.
        if (existing->protocol == RTPROT_KERNEL && dst.ss_family == BSD_AF_INET6) {
            unsigned b;
            const uint8_t* a = addr_bytes(dst, &b);
            if ((a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || a[0] == 0xff)
                return answer(EINVAL);
        }
        Netlink nl;
        RouteRequest req(RTM_DELROUTE, 0, static_cast<uint8_t>(family));
        req.r->rtm_dst_len = static_cast<uint8_t>(prefix);
        req.r->rtm_table = RT_TABLE_MAIN;
        req.r->rtm_scope = RT_SCOPE_NOWHERE;
        req.addAddr(RTA_DST, dst);
        if (existing->oif)
            req.add32(RTA_OIF, existing->oif);
        if (existing->hasPriority)
            req.add32(RTA_PRIORITY, existing->priority);
        if (existing->gateway.ss_family && !existing->multipath)
            req.addAddr(RTA_GATEWAY, existing->gateway);
        err = nl.talk(req.n, nullptr);
        if (err)
            return answer(err == ENOENT ? ESRCH : err);
        // A route this process did not make may be asked back: keep it whole.
        auto kept = m_kept.find(keyOf(*existing));
        Deleted d;
        d.route = *existing;
        d.scoped = scopedAt(*existing);
        if (kept != m_kept.end()) {
            d.kept = kept->second;
            d.hasKept = true;
        }
        if (!d.hasKept || !d.kept.added) {
            m_deleted.erase(std::remove_if(m_deleted.begin(), m_deleted.end(),
                                           [&](const Deleted& o) { return keyOf(o.route) == keyOf(d.route); }),
                            m_deleted.end());
            if (m_deleted.size() >= kMaxDeleted) {
                touchLocked(toLinuxFamily(m_deleted.front().route.dst.ss_family), groupOf(m_deleted.front().route));
                m_deleted.erase(m_deleted.begin());
            }
            m_lastDeleted = detailOfLocked(d);
            m_deleted.push_back(std::move(d));
        } else {
            m_lastDeleted.clear();
        }
        if (kept != m_kept.end())
            m_kept.erase(kept);
        touchLocked(family, group);
        return answer(0);
    }
    if (a_req->rtm_type != BSD_RTM_ADD && a_req->rtm_type != BSD_RTM_CHANGE)
        return answer(EOPNOTSUPP);
    if (a_req->rtm_type == BSD_RTM_ADD && existing != table.end())
        return answer(EEXIST);
    if (a_req->rtm_type == BSD_RTM_CHANGE && existing == table.end())
        return answer(ESRCH);

    // The next hop: a Linux gateway, or a direct route on an interface.
    Kept kept;
    if (a_req->rtm_type == BSD_RTM_CHANGE) {
        auto it = m_kept.find(keyOf(*existing));
        if (it != m_kept.end())
            kept = it->second;
        else
            kept.flags = flags;
    } else {
        kept.flags = flags;
        kept.added = true;
    }
    // The interface the message names, when it has one: next hops are resolved there and nowhere
    // else (a route of another interface, such as a tunnel's, must not capture them).
    char namedName[IF_NAMESIZE] = {};
    const unsigned named = a_req->rtm_index && if_indextoname(a_req->rtm_index, namedName) ? a_req->rtm_index : 0;
    bsd_sockaddr_storage linuxGw{};
    unsigned oif = scoped ? scope : 0;
    if (slots[1]) {
        bsd_sockaddr_storage gw = copy_sa(slots[1]);
        extract_zone(gw);
        kept.gateway = bsd_sockaddr_storage{};
        if (gw.ss_family == BSD_AF_LINK) {
            oif = sdl_index(gw);
            if (!oif)
                return answer(ENETUNREACH);
        } else if (gw.ss_family == BSD_AF_INET || gw.ss_family == BSD_AF_INET6) {
            if (gw.ss_family != dst.ss_family)
                return answer(EINVAL);
            const bool viaGateway = (flags & BSD_RTF_GATEWAY) != 0;
            const LocalAddr* local = nullptr;
            for (const LocalAddr& l : locals) {
                if (scoped && l.index != scope)
                    continue;
                if (same_addr(l.addr, gw) ||
                    (!viaGateway && (l.peer.ss_family ? same_addr(l.peer, gw) : in_prefix(gw, l.addr, l.prefix)))) {
                    local = &l;
                    break;
                }
            }
            if (local) {
                oif = local->index;
                kept.gateway = gw;
            } else if (!viaGateway) {
                return answer(ENETUNREACH);
            } else {
                linuxGw = gw;
                if (scope_of(gw))
                    oif = scope_of(gw);
                else if (!oif)
                    oif = named;
            }
        } else {
            return answer(EAFNOSUPPORT);
        }
        kept.flags = (kept.flags & ~BSD_RTF_GATEWAY) | (flags & BSD_RTF_GATEWAY);
    } else if (a_req->rtm_type == BSD_RTM_ADD) {
        return answer(EINVAL);
    } else {
        linuxGw = existing->gateway;
        oif = existing->oif;
    }
    if (a_req->rtm_inits & BSD_RTV_HOPCOUNT)
        kept.hopcount = a_req->rtm_rmx.rmx_hopcount;
    if (a_req->rtm_inits & BSD_RTV_EXPIRE)
        kept.expire = a_req->rtm_rmx.rmx_expire;
    if (a_req->rtm_type == BSD_RTM_ADD)
        kept.flags |= (flags & BSD_RTF_HOST) | BSD_RTF_UP; // the kernel keeps every route up

    // A route this process deleted, asked back with its destination, next hop and interface,
    // comes back as the kernel had it.
    if (a_req->rtm_type == BSD_RTM_ADD) {
        const unsigned wantedType = (flags & BSD_RTF_BLACKHOLE) ? RTN_BLACKHOLE
                                    : (flags & BSD_RTF_REJECT)  ? RTN_UNREACHABLE
                                                                : RTN_UNICAST;
        constexpr uint32_t kOrigin = BSD_RTF_STATIC | BSD_RTF_DYNAMIC;
        auto back = std::find_if(m_deleted.begin(), m_deleted.end(), [&](const Deleted& d) {
            const uint32_t shown = d.hasKept ? d.kept.flags : derivedFlags(d.route);
            return (shown & kOrigin) == (flags & kOrigin) && sameDestination(d.route, dst, prefix) &&
                   sameGateway(d.route.gateway, linuxGw) && (oif ? d.route.oif == oif : true) &&
                   (d.route.type == wantedType || (wantedType == RTN_UNREACHABLE && d.route.type == RTN_PROHIBIT));
        });
        if (back != m_deleted.end()) {
            Deleted d = *back;
            guard.unlock();
            err = recreate(d.route);
            guard.lock();
            if (!err) {
                m_deleted.erase(std::remove_if(m_deleted.begin(), m_deleted.end(),
                                               [&](const Deleted& o) { return keyOf(o.route) == keyOf(d.route); }),
                                m_deleted.end());
                if (d.hasKept)
                    m_kept[keyOf(d.route)] = d.kept;
                else
                    m_kept.erase(keyOf(d.route));
                if (d.scoped)
                    m_scoped.insert(scopeKeyOf(d.route));
                touchLocked(family, group);
                return answer(0);
            }
            if (err == EEXIST || err == ENODEV || err == ENETUNREACH)
                return answer(err == EEXIST ? EEXIST : ENETUNREACH);
            // Otherwise the kernel refused a value of its own message: make the route afresh.
        }
    }

    // An IPv4 interface route added back as it was dumped (direct, neither static nor dynamic)
    // becomes the kernel's own route of that address again, with its source address.
    const LocalAddr* connected = nullptr;
    if (a_req->rtm_type == BSD_RTM_ADD && family == AF_INET && oif && !linuxGw.ss_family &&
        !(flags & (BSD_RTF_STATIC | BSD_RTF_GATEWAY | BSD_RTF_DYNAMIC | BSD_RTF_HOST)))
        for (const LocalAddr& l : locals)
            if (l.index == oif && !l.peer.ss_family && l.prefix == prefix && in_prefix(dst, l.addr, prefix)) {
                connected = &l;
                break;
            }

    const uint8_t existingProtocol = existing != table.end() ? existing->protocol : 0;
    const bool existingHasPriority = existing != table.end() && existing->hasPriority;
    const unsigned existingPriority = existing != table.end() ? existing->priority : 0;
    const std::string existingKey = existing != table.end() ? keyOf(*existing) : std::string();
    guard.unlock();
    Netlink nl;
    uint16_t nlFlags = a_req->rtm_type == BSD_RTM_ADD ? (NLM_F_CREATE | NLM_F_EXCL) : NLM_F_REPLACE;
    RouteRequest req(RTM_NEWROUTE, nlFlags, static_cast<uint8_t>(family));
    req.r->rtm_dst_len = static_cast<uint8_t>(prefix);
    req.r->rtm_table = RT_TABLE_MAIN;
    req.r->rtm_protocol = a_req->rtm_type == BSD_RTM_CHANGE ? existingProtocol
                          : connected                       ? RTPROT_KERNEL
                                                            : RTPROT_STATIC;
    req.r->rtm_type = (flags & BSD_RTF_BLACKHOLE) ? RTN_BLACKHOLE
                      : (flags & BSD_RTF_REJECT)  ? RTN_UNREACHABLE
                                                  : RTN_UNICAST;
    req.r->rtm_scope = linuxGw.ss_family ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    if (req.r->rtm_type != RTN_UNICAST)
        req.r->rtm_scope = RT_SCOPE_UNIVERSE;
    req.addAddr(RTA_DST, dst);
    if (req.r->rtm_type == RTN_UNICAST) {
        if (linuxGw.ss_family)
            req.addAddr(RTA_GATEWAY, linuxGw);
        if (oif)
            req.add32(RTA_OIF, oif);
        if (connected)
            req.addAddr(RTA_PREFSRC, connected->addr);
    }
    if (a_req->rtm_type == BSD_RTM_CHANGE) {
        if (existingHasPriority)
            req.add32(RTA_PRIORITY, existingPriority);
    } else if (scoped) {
        req.add32(RTA_PRIORITY, kScopedPriorityBase + scope);
    }
    err = nl.talk(req.n, nullptr);
    if (err) {
        if (err == ENODEV || err == EHOSTUNREACH)
            err = ENETUNREACH;
        if (err == ENOENT)
            err = ESRCH;
        return answer(err);
    }
    // The kernel chose the interface when we named none: ask it, so that the kept values find
    // the route again.
    unsigned finalOif = oif;
    guard.lock();
    if (!finalOif && syncLocked(family) == 0) {
        const Cache::Family& f = m_cache->of(family);
        auto made = f.groups.find(group);
        if (made != f.groups.end())
            for (const KRoute& k : made->second)
                if (sameGateway(k.gateway, linuxGw)) {
                    finalOif = k.oif;
                    break;
                }
    }
    if (a_req->rtm_type == BSD_RTM_CHANGE)
        m_kept.erase(existingKey);
    m_kept[keyOf(dst, prefix, finalOif)] = kept;
    touchLocked(family, group);
    return answer(0);
}
