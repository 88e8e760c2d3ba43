// Routing-socket requests and route dumps applied to the Linux kernel through rtnetlink.
#include <routing/kernel_backend.h>
#include <routing/if_names.h>

#include "route_util.h"

#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

// The netlink access macros (NLMSG_DATA, RTM_RTA, RTA_DATA, RTNH_DATA) cast const away inside
// the C headers; GCC exempts macros of system headers from the warning, clang does not.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wcast-qual"
#endif

using namespace rtutil;

namespace {

// One route of the kernel's main table, in BSD addresses (link-local zones in the scope id).
struct KRoute {
    bsd_sockaddr_storage dst{};
    unsigned prefix = 0;
    bsd_sockaddr_storage gateway{};  // family 0: direct
    unsigned oif = 0;
    unsigned priority = 0;
    bool hasPriority = false;
    uint8_t protocol = 0;
    uint8_t type = RTN_UNICAST;
    uint8_t table = RT_TABLE_MAIN;
    bsd_sockaddr_storage prefsrc{};
};

struct LocalAddr {
    unsigned index = 0;
    bsd_sockaddr_storage addr{};
    bsd_sockaddr_storage peer{};  // point-to-point peer, family 0 otherwise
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

std::vector<LocalAddr> localAddrs()
{
    std::vector<LocalAddr> out;
    std::vector<IRouteBackend::IfAddr> list;
    CKernelRouteBackend backend;
    if (backend.interfaces(list) != 0)
        return out;
    for (const auto& i : list) {
        if (i.addr.ss_family != BSD_AF_INET && i.addr.ss_family != BSD_AF_INET6)
            continue;
        LocalAddr a;
        a.index = i.index;
        a.addr = i.addr;
        int p = i.netmask.ss_family ? rt_mask_to_prefix(as_sa(i.netmask), i.addr.ss_family) : 0;
        a.prefix = p < 0 ? 0 : static_cast<unsigned>(p);
        if ((i.flags & IFF_POINTOPOINT) && i.dstaddr.ss_family == i.addr.ss_family && !same_addr(i.dstaddr, i.addr))
            a.peer = i.dstaddr;
        out.push_back(a);
    }
    return out;
}

// A short rtnetlink conversation on a socket of its own.
class Netlink {
public:
    Netlink() { m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); }
    ~Netlink()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    // Sends one message and collects the answers; returns 0 or a positive errno value.
    int talk(nlmsghdr* a_msg, std::vector<std::vector<uint8_t>>* a_answers)
    {
        if (m_fd < 0)
            return errno ? errno : EIO;
        a_msg->nlmsg_seq = ++m_seq;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(m_fd, a_msg, a_msg->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
            return errno;
        std::vector<uint8_t> buf(65536);
        for (;;) {
            ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            size_t left = static_cast<size_t>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != m_seq)
                    continue;
                if (h->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
                    return -e->error;
                }
                if (a_answers) {
                    auto* p = reinterpret_cast<uint8_t*>(h);
                    a_answers->emplace_back(p, p + h->nlmsg_len);
                }
                if (!(h->nlmsg_flags & NLM_F_MULTI))
                    return 0;
            }
        }
    }

private:
    int m_fd = -1;
    uint32_t m_seq = 0;
};

struct RouteRequest {
    nlmsghdr n;
    rtmsg r;
    char attrs[512];

    RouteRequest(uint16_t a_type, uint16_t a_flags, uint8_t a_family)
    {
        std::memset(this, 0, sizeof(*this));
        n.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        n.nlmsg_type = a_type;
        n.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | a_flags);
        r.rtm_family = a_family;
    }
    void add(uint16_t a_type, const void* a_data, size_t a_len)
    {
        auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(this) + NLMSG_ALIGN(n.nlmsg_len));
        rta->rta_type = a_type;
        rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(a_len));
        std::memcpy(RTA_DATA(rta), a_data, a_len);
        n.nlmsg_len = static_cast<uint32_t>(NLMSG_ALIGN(n.nlmsg_len) + RTA_ALIGN(rta->rta_len));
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

std::optional<KRoute> parseRoute(const std::vector<uint8_t>& a_msg)
{
    auto* h = reinterpret_cast<const nlmsghdr*>(a_msg.data());
    if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return std::nullopt;
    auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
    if (r->rtm_family != AF_INET && r->rtm_family != AF_INET6)
        return std::nullopt;
    KRoute k;
    k.prefix = r->rtm_dst_len;
    k.protocol = r->rtm_protocol;
    k.type = r->rtm_type;
    k.table = r->rtm_table;
    const void* dst = nullptr;
    const void* gw = nullptr;
    const void* src = nullptr;
    size_t dstLen = 0, gwLen = 0, srcLen = 0;
    int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
    for (auto* a = RTM_RTA(r); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        switch (a->rta_type) {
        case RTA_DST: dst = RTA_DATA(a); dstLen = RTA_PAYLOAD(a); break;
        case RTA_GATEWAY: gw = RTA_DATA(a); gwLen = RTA_PAYLOAD(a); break;
        case RTA_PREFSRC: src = RTA_DATA(a); srcLen = RTA_PAYLOAD(a); break;
        case RTA_OIF: std::memcpy(&k.oif, RTA_DATA(a), sizeof(uint32_t)); break;
        case RTA_PRIORITY: std::memcpy(&k.priority, RTA_DATA(a), sizeof(uint32_t)); k.hasPriority = true; break;
        case RTA_TABLE: { uint32_t t; std::memcpy(&t, RTA_DATA(a), sizeof(t)); k.table = t > 255 ? 0 : static_cast<uint8_t>(t); break; }
        case RTA_MULTIPATH:
            // The first next hop stands for the route.
            if (!gw && RTA_PAYLOAD(a) >= sizeof(rtnexthop)) {
                auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
                if (!k.oif)
                    k.oif = static_cast<unsigned>(nh->rtnh_ifindex);
                int nl = nh->rtnh_len - static_cast<int>(sizeof(rtnexthop));
                for (auto* na = RTNH_DATA(nh); RTA_OK(na, nl); na = RTA_NEXT(na, nl))
                    if (na->rta_type == RTA_GATEWAY) {
                        gw = RTA_DATA(na);
                        gwLen = RTA_PAYLOAD(na);
                    }
            }
            break;
        default: break;
        }
    }
    uint8_t zero[16] = {};
    k.dst = fromRaw(r->rtm_family, dst ? dst : zero, dst ? dstLen : 16, k.oif);
    if (gw)
        k.gateway = fromRaw(r->rtm_family, gw, gwLen, k.oif);
    if (src)
        k.prefsrc = fromRaw(r->rtm_family, src, srcLen, k.oif);
    return k;
}

std::vector<KRoute> mainTable(int a_family, int* a_err)
{
    std::vector<KRoute> out;
    Netlink nl;
    RouteRequest req(RTM_GETROUTE, NLM_F_DUMP, static_cast<uint8_t>(a_family));
    std::vector<std::vector<uint8_t>> answers;
    *a_err = nl.talk(&req.n, &answers);
    if (*a_err)
        return out;
    for (const auto& m : answers) {
        auto* r = static_cast<const rtmsg*>(NLMSG_DATA(reinterpret_cast<const nlmsghdr*>(m.data())));
        if (r->rtm_flags & RTM_F_CLONED)
            continue;
        auto k = parseRoute(m);
        if (!k || k->table != RT_TABLE_MAIN)
            continue;
        if (k->type != RTN_UNICAST && k->type != RTN_UNREACHABLE && k->type != RTN_BLACKHOLE &&
            k->type != RTN_PROHIBIT)
            continue;
        out.push_back(*k);
    }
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
    key += '/' + std::to_string(a_prefix) + '@' + std::to_string(a_oif);
    return key;
}

bool sameDestination(const KRoute& a_k, const bsd_sockaddr_storage& a_dst, unsigned a_prefix)
{
    return a_k.prefix == a_prefix && a_k.dst.ss_family == a_dst.ss_family &&
           same_addr(masked(a_k.dst, a_prefix), masked(a_dst, a_prefix));
}

int mapGetError(int a_err)
{
    switch (a_err) {
    case ENETUNREACH: case EHOSTUNREACH: case ENOENT: case ESRCH: case EINVAL: return ESRCH;
    default: return a_err;
    }
}

int toLinuxFamily(uint8_t a_bsd)
{
    return a_bsd == BSD_AF_INET ? AF_INET : a_bsd == BSD_AF_INET6 ? AF_INET6 : AF_UNSPEC;
}

constexpr unsigned kScopedPriorityBase = 1000000;

} // namespace

namespace {

// A kernel route in the BSD message form, with what was kept beside it.
std::vector<uint8_t> toMessage(const KRoute& a_k, const bsd_rt_msghdr& a_hdr, const CKernelRouteBackend::Kept* a_kept,
                               const std::vector<LocalAddr>& a_locals, bool a_withIf)
{
    bsd_rt_msghdr hdr = a_hdr;
    unsigned bits = family_bits(a_k.dst.ss_family);
    uint32_t flags = BSD_RTF_UP;
    bsd_sockaddr_storage gw = a_k.gateway;
    if (gw.ss_family)
        flags |= BSD_RTF_GATEWAY;
    if (a_k.prefix == bits)
        flags |= BSD_RTF_HOST;
    if (a_k.protocol == RTPROT_KERNEL && !gw.ss_family && a_k.prefix != bits)
        flags |= BSD_RTF_CLONING;
    if (a_k.protocol != RTPROT_KERNEL && a_k.protocol != RTPROT_RA && a_k.protocol != RTPROT_REDIRECT)
        flags |= BSD_RTF_STATIC;
    if (a_k.protocol == RTPROT_RA || a_k.protocol == RTPROT_REDIRECT)
        flags |= BSD_RTF_DYNAMIC;
    if (a_k.type == RTN_UNREACHABLE || a_k.type == RTN_PROHIBIT)
        flags |= BSD_RTF_REJECT;
    if (a_k.type == RTN_BLACKHOLE)
        flags |= BSD_RTF_BLACKHOLE;
    if (a_k.type == RTN_LOCAL)
        flags = BSD_RTF_UP | BSD_RTF_HOST | BSD_RTF_LOCAL | BSD_RTF_STATIC;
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

int CKernelRouteBackend::interfaces(std::vector<IfAddr>& a_out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno ? errno : EIO;
    auto convert = [](const sockaddr* a_sa, int a_family, bsd_sockaddr_storage* a_to) {
        if (!a_sa)
            return;
        sockaddr_storage tmp{};
        socklen_t len = a_family == AF_INET ? sizeof(sockaddr_in)
                        : a_family == AF_INET6 ? sizeof(sockaddr_in6)
                                               : static_cast<socklen_t>(sizeof(sockaddr_ll));
        std::memcpy(&tmp, a_sa, std::min<size_t>(len, sizeof(tmp)));
        tmp.ss_family = static_cast<sa_family_t>(a_family);  // netmasks may lack their family
        bsd_from_sockaddr(reinterpret_cast<sockaddr*>(&tmp), len, a_to);
    };
    std::map<std::string, unsigned> indexes;  // one lookup per interface, not per address
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        IfAddr a;
        a.name = rt_ifname_from_linux(i->ifa_name);
        auto known = indexes.find(i->ifa_name);
        a.index = known != indexes.end() ? known->second : (indexes[i->ifa_name] = if_nametoindex(i->ifa_name));
        a.flags = i->ifa_flags;
        if (i->ifa_addr) {
            int fam = i->ifa_addr->sa_family;
            if (fam != AF_INET && fam != AF_INET6 && fam != AF_PACKET)
                continue;
            convert(i->ifa_addr, fam, &a.addr);
            if (fam != AF_PACKET) {
                convert(i->ifa_netmask, fam, &a.netmask);
                if (i->ifa_flags & (IFF_POINTOPOINT | IFF_BROADCAST))
                    convert(i->ifa_ifu.ifu_dstaddr, fam, &a.dstaddr);
            }
        }
        a_out.push_back(a);
    }
    freeifaddrs(list);
    return 0;
}

int CKernelRouteBackend::dump(uint8_t a_family, std::vector<uint8_t>& a_out)
{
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
        for (const KRoute& k : routes) {
            auto kept = m_kept.find(keyOf(k.dst, k.prefix, k.oif));
            auto msg = toMessage(k, hdr, kept == m_kept.end() ? nullptr : &kept->second, locals, false);
            a_out.insert(a_out.end(), msg.begin(), msg.end());
        }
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

    if (a_req->rtm_type == BSD_RTM_GET) {
        unsigned oif = scoped ? scope : scope_of(dst);
        std::optional<KRoute> k;
        unsigned dstBits;
        const uint8_t* dstBytes = addr_bytes(dst, &dstBits);
        if (dstBytes && std::all_of(dstBytes, dstBytes + dstBits / 8, [](uint8_t b) { return b == 0; })) {
            // Linux answers the unspecified address from the loopback; the BSD kernel matches it
            // in the table like any other address (the default route).
            int err = 0;
            for (const KRoute& c : mainTable(family, &err)) {
                if (c.type != RTN_UNICAST || (oif && c.oif != oif) || !in_prefix(dst, c.dst, c.prefix))
                    continue;
                if (!k || c.prefix > k->prefix || (c.prefix == k->prefix && c.priority < k->priority))
                    k = c;
            }
            if (err)
                return answer(err);
        } else {
            Netlink nl;
            RouteRequest req(RTM_GETROUTE, 0, static_cast<uint8_t>(family));
            req.r.rtm_flags = RTM_F_FIB_MATCH;
            req.r.rtm_dst_len = static_cast<uint8_t>(bits);
            req.addAddr(RTA_DST, dst);
            if (oif)
                req.add32(RTA_OIF, oif);
            std::vector<std::vector<uint8_t>> answers;
            int err = nl.talk(&req.n, &answers);
            if (err)
                return answer(mapGetError(err));
            for (const auto& m : answers)
                if ((k = parseRoute(m)))
                    break;
        }
        if (!k || k->type == RTN_UNREACHABLE || k->type == RTN_PROHIBIT)
            return answer(ESRCH);
        std::lock_guard<std::mutex> guard(m_lock);
        auto kept = m_kept.find(keyOf(k->dst, k->prefix, k->oif));
        a_reply = toMessage(*k, *a_req, kept == m_kept.end() ? nullptr : &kept->second, locals, slots[4] != nullptr);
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
        flags |= BSD_RTF_HOST;  // no netmask: a host route (a full-length mask alone is not one)
    dst = masked(dst, prefix);

    int err = 0;
    std::vector<KRoute> table = mainTable(family, &err);
    if (err)
        return answer(err);
    std::lock_guard<std::mutex> guard(m_lock);
    auto isScopedKept = [&](const KRoute& k) {
        auto it = m_kept.find(keyOf(k.dst, k.prefix, k.oif));
        return it != m_kept.end() && (it->second.flags & BSD_RTF_IFSCOPE);
    };
    auto existing = std::find_if(table.begin(), table.end(), [&](const KRoute& k) {
        if (!sameDestination(k, dst, prefix))
            return false;
        return scoped ? (k.oif == scope && isScopedKept(k)) : !isScopedKept(k);
    });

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
        RouteRequest req(RTM_DELROUTE, NLM_F_ACK, static_cast<uint8_t>(family));
        req.r.rtm_dst_len = static_cast<uint8_t>(prefix);
        req.r.rtm_table = RT_TABLE_MAIN;
        req.r.rtm_scope = RT_SCOPE_NOWHERE;
        req.addAddr(RTA_DST, dst);
        if (existing->oif)
            req.add32(RTA_OIF, existing->oif);
        if (existing->hasPriority)
            req.add32(RTA_PRIORITY, existing->priority);
        err = nl.talk(&req.n, nullptr);
        if (err)
            return answer(err == ENOENT ? ESRCH : err);
        m_kept.erase(keyOf(existing->dst, existing->prefix, existing->oif));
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
        auto it = m_kept.find(keyOf(existing->dst, existing->prefix, existing->oif));
        if (it != m_kept.end())
            kept = it->second;
        else
            kept.flags = flags;
    } else {
        kept.flags = flags;
    }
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
        kept.flags |= (flags & BSD_RTF_HOST) | BSD_RTF_UP;  // the kernel keeps every route up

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

    Netlink nl;
    uint16_t nlFlags = a_req->rtm_type == BSD_RTM_ADD ? (NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK) : (NLM_F_REPLACE | NLM_F_ACK);
    RouteRequest req(RTM_NEWROUTE, nlFlags, static_cast<uint8_t>(family));
    req.r.rtm_dst_len = static_cast<uint8_t>(prefix);
    req.r.rtm_table = RT_TABLE_MAIN;
    req.r.rtm_protocol = a_req->rtm_type == BSD_RTM_CHANGE ? existing->protocol
                         : connected                        ? RTPROT_KERNEL
                                                            : RTPROT_STATIC;
    req.r.rtm_type = (flags & BSD_RTF_BLACKHOLE) ? RTN_BLACKHOLE : (flags & BSD_RTF_REJECT) ? RTN_UNREACHABLE : RTN_UNICAST;
    req.r.rtm_scope = linuxGw.ss_family ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    if (req.r.rtm_type != RTN_UNICAST)
        req.r.rtm_scope = RT_SCOPE_UNIVERSE;
    req.addAddr(RTA_DST, dst);
    if (req.r.rtm_type == RTN_UNICAST) {
        if (linuxGw.ss_family)
            req.addAddr(RTA_GATEWAY, linuxGw);
        if (oif)
            req.add32(RTA_OIF, oif);
        if (connected)
            req.addAddr(RTA_PREFSRC, connected->addr);
    }
    if (a_req->rtm_type == BSD_RTM_CHANGE) {
        if (existing->hasPriority)
            req.add32(RTA_PRIORITY, existing->priority);
    } else if (scoped) {
        req.add32(RTA_PRIORITY, kScopedPriorityBase + scope);
    }
    err = nl.talk(&req.n, nullptr);
    if (err) {
        if (err == ENODEV || err == EHOSTUNREACH)
            err = ENETUNREACH;
        if (err == ENOENT)
            err = ESRCH;
        return answer(err);
    }
    if (a_req->rtm_type == BSD_RTM_CHANGE)
        m_kept.erase(keyOf(existing->dst, existing->prefix, existing->oif));
    // The kernel chose the interface when we named none: ask it, so that the kept values find
    // the route again.
    unsigned finalOif = oif;
    if (!finalOif) {
        int e2 = 0;
        for (const KRoute& k : mainTable(family, &e2))
            if (sameDestination(k, dst, prefix) && same_addr(k.gateway, linuxGw)) {
                finalOif = k.oif;
                break;
            }
    }
    m_kept[keyOf(dst, prefix, finalOif)] = kept;
    return answer(0);
}
