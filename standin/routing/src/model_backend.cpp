// The in-memory routing table with BSD semantics.
#include <routing/model_backend.h>

#include "route_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <net/if.h>
#include <unistd.h>

using namespace rtutil;

namespace {

bool isScoped(const CModelRouteBackend::Route& a_r)
{
    return (a_r.flags & BSD_RTF_IFSCOPE) != 0;
}

bool sameKey(const CModelRouteBackend::Route& a_r, const bsd_sockaddr_storage& a_dst, unsigned a_prefix, bool a_scoped,
             unsigned a_scope)
{
    if (a_r.prefix != a_prefix || a_r.dst.ss_family != a_dst.ss_family)
        return false;
    if (!same_addr(masked(a_r.dst, a_prefix), masked(a_dst, a_prefix)))
        return false;
    if (isScoped(a_r) != a_scoped)
        return false;
    return !a_scoped || a_r.ifindex == a_scope;
}

bool linkLocalOrMulticast6(const bsd_sockaddr_storage& a_dst)
{
    if (a_dst.ss_family != BSD_AF_INET6)
        return false;
    bsd_sockaddr_in6 in6;
    std::memcpy(&in6, &a_dst, sizeof(in6));
    const uint8_t* b = in6.sin6_addr.s6_addr;
    return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xff;
}

} // namespace

bool CModelRouteBackend::parse(const char* a_text, bsd_sockaddr_storage* a_out)
{
    if (!a_text || !a_out)
        return false;
    *a_out = bsd_sockaddr_storage{};
    std::string text(a_text);
    unsigned zone = 0;
    auto pct = text.find('%');
    if (pct != std::string::npos) {
        std::string z = text.substr(pct + 1);
        text.resize(pct);
        char* end = nullptr;
        zone = static_cast<unsigned>(std::strtoul(z.c_str(), &end, 10));
        if (z.empty() || *end)
            zone = if_nametoindex(z.c_str());
        if (!zone)
            return false;
    }
    bsd_sockaddr_in in{};
    if (pct == std::string::npos && inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_len = sizeof(in);
        in.sin_family = BSD_AF_INET;
        std::memcpy(a_out, &in, sizeof(in));
        return true;
    }
    bsd_sockaddr_in6 in6{};
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_len = sizeof(in6);
        in6.sin6_family = BSD_AF_INET6;
        in6.sin6_scope_id = zone;
        std::memcpy(a_out, &in6, sizeof(in6));
        return true;
    }
    return false;
}

void CModelRouteBackend::addInterface(unsigned a_index, const std::string& a_name, unsigned a_flags)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Interface itf;
    itf.index = a_index;
    itf.name = a_name;
    itf.flags = a_flags;
    m_ifs.push_back(itf);
}

int CModelRouteBackend::addAddress(unsigned a_index, const char* a_addr, unsigned a_prefix, const char* a_peer)
{
    Interface::Addr a;
    if (!parse(a_addr, &a.addr) || a_prefix > family_bits(a.addr.ss_family))
        return -1;
    if (a_peer && (!parse(a_peer, &a.peer) || a.peer.ss_family != a.addr.ss_family))
        return -1;
    std::lock_guard<std::mutex> guard(m_lock);
    auto itf = std::find_if(m_ifs.begin(), m_ifs.end(), [&](const Interface& i) { return i.index == a_index; });
    if (itf == m_ifs.end())
        return -1;
    if (a.addr.ss_family == BSD_AF_INET6 && linkLocalOrMulticast6(a.addr)) {
        bsd_sockaddr_in6 in6;
        std::memcpy(&in6, &a.addr, sizeof(in6));
        in6.sin6_scope_id = a_index;
        std::memcpy(&a.addr, &in6, sizeof(in6));
    }
    a.prefix = static_cast<uint8_t>(a_prefix);
    itf->addrs.push_back(a);
    Route r;
    r.ifindex = a_index;
    if (a_peer) {
        r.dst = a.peer;
        r.prefix = static_cast<uint8_t>(family_bits(a.addr.ss_family));
        r.gateway = a.addr;
        r.flags = BSD_RTF_UP | BSD_RTF_HOST;
    } else {
        r.dst = masked(a.addr, a_prefix);
        r.prefix = static_cast<uint8_t>(a_prefix);
        r.gateway = make_sdl(a_index);
        r.flags = BSD_RTF_UP | BSD_RTF_CLONING | BSD_RTF_STATIC;
    }
    for (const Route& x : m_routes)
        if (sameKey(x, r.dst, r.prefix, false, 0))
            return 0;
    m_routes.push_back(r);
    return 0;
}

void CModelRouteBackend::insert(const Route& a_route)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes.push_back(a_route);
}

bool CModelRouteBackend::sendTraffic(const char* a_host)
{
    bsd_sockaddr_storage host;
    if (!parse(a_host, &host))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const Route* parent = lookup(host, false, 0);
    if (!parent || (parent->flags & BSD_RTF_HOST))
        return false;
    Route clone;
    clone.dst = host;
    clone.prefix = static_cast<uint8_t>(family_bits(host.ss_family));
    clone.ifindex = parent->ifindex;
    if (parent->flags & BSD_RTF_CLONING) {
        clone.gateway = make_sdl(parent->ifindex, BSD_IFT_ETHER);
        clone.flags = BSD_RTF_UP | BSD_RTF_HOST | BSD_RTF_LLINFO | BSD_RTF_WASCLONED;
    } else if (parent->flags & BSD_RTF_PRCLONING) {
        clone.gateway = parent->gateway;
        clone.flags = (parent->flags & ~(BSD_RTF_PRCLONING | BSD_RTF_CLONING | BSD_RTF_STATIC)) | BSD_RTF_HOST |
                      BSD_RTF_WASCLONED | BSD_RTF_DYNAMIC;
    } else {
        return false;
    }
    clone.hopcount = parent->hopcount;
    m_routes.push_back(clone);
    return true;
}

void CModelRouteBackend::failNext(uint8_t a_type, int a_errno)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failType = a_type;
    m_failErrno = a_errno;
}

std::vector<CModelRouteBackend::Route> CModelRouteBackend::routes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_routes;
}

std::vector<CModelRouteBackend::Interface> CModelRouteBackend::interfaces() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ifs;
}

std::vector<std::vector<uint8_t>> CModelRouteBackend::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

const CModelRouteBackend::Route* CModelRouteBackend::lookup(const bsd_sockaddr_storage& a_dst, bool a_scoped,
                                                            unsigned a_scope) const
{
    const Route* best = nullptr;
    auto better = [&](const Route& r) {
        if (!best)
            return true;
        if (r.prefix != best->prefix)
            return r.prefix > best->prefix;
        // A scoped lookup prefers the interface's scoped route of the same length.
        return a_scoped && isScoped(r) && !isScoped(*best);
    };
    for (const Route& r : m_routes) {
        if (!in_prefix(a_dst, r.dst, r.prefix))
            continue;
        if (a_scoped ? r.ifindex != a_scope : isScoped(r))
            continue;
        if (better(r))
            best = &r;
    }
    return best;
}

int CModelRouteBackend::resolveInterface(const bsd_sockaddr_storage& a_gw, bool a_gateway, bool a_scoped,
                                         unsigned a_scope) const
{
    auto exists = [&](unsigned idx) {
        return std::any_of(m_ifs.begin(), m_ifs.end(), [&](const Interface& i) { return i.index == idx; });
    };
    if (a_gw.ss_family == BSD_AF_LINK) {
        unsigned idx = sdl_index(a_gw);
        if (!idx || !exists(idx))
            return -ENETUNREACH;
        return static_cast<int>(idx);
    }
    if (a_gw.ss_family != BSD_AF_INET && a_gw.ss_family != BSD_AF_INET6)
        return -EINVAL;
    // A local address names its own interface.
    for (const Interface& i : m_ifs) {
        if (a_scoped && i.index != a_scope)
            continue;
        for (const Interface::Addr& a : i.addrs)
            if (same_addr(a.addr, a_gw) ||
                (!a_gateway && (a.peer.ss_family ? same_addr(a.peer, a_gw) : in_prefix(a_gw, a.addr, a.prefix))))
                return static_cast<int>(i.index);
    }
    if (!a_gateway)
        return -ENETUNREACH;
    // A gateway must sit on a directly attached network.
    const Route* r = lookup(a_gw, a_scoped, a_scope);
    if (!r && a_scoped)
        r = lookup(a_gw, false, 0);
    if (!r || (r->flags & BSD_RTF_GATEWAY) || (a_scoped && r->ifindex != a_scope))
        return -ENETUNREACH;
    return static_cast<int>(r->ifindex);
}

std::vector<uint8_t> CModelRouteBackend::routeMessage(const Route& a_route, const bsd_rt_msghdr& a_hdr,
                                                      bool a_withIf) const
{
    bsd_rt_msghdr hdr = a_hdr;
    hdr.rtm_flags = static_cast<int32_t>(a_route.flags);
    hdr.rtm_index = static_cast<uint16_t>(a_route.ifindex);
    hdr.rtm_rmx.rmx_hopcount = a_route.hopcount;
    hdr.rtm_rmx.rmx_expire = a_route.expire;
    bsd_sockaddr_storage dst = a_route.dst, gw = a_route.gateway, mask{}, ifp{}, ifa{};
    embed_zone(dst);
    if (gw.ss_family == 0)
        gw = make_sdl(a_route.ifindex);
    embed_zone(gw);
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = as_sa(dst);
    slots[1] = as_sa(gw);
    if (!(a_route.flags & BSD_RTF_HOST)) {
        rt_prefix_to_mask(a_route.dst.ss_family, a_route.prefix, &mask);
        slots[2] = as_sa(mask);
    }
    if (a_withIf) {
        for (const Interface& i : m_ifs) {
            if (i.index != a_route.ifindex)
                continue;
            ifp = make_sdl(i.index, i.name.rfind("lo", 0) == 0 ? BSD_IFT_LOOP : BSD_IFT_ETHER, i.name);
            slots[4] = as_sa(ifp);
            for (const Interface::Addr& a : i.addrs) {
                if (a.addr.ss_family == a_route.dst.ss_family) {
                    ifa = a.addr;
                    embed_zone(ifa);
                    slots[5] = as_sa(ifa);
                    break;
                }
            }
        }
    }
    return rt_build_msg(hdr, slots);
}

int CModelRouteBackend::request(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto* raw = reinterpret_cast<const uint8_t*>(a_req);
    m_requests.emplace_back(raw, raw + a_len);
    int err = 0;
    if (m_failType && m_failType == a_req->rtm_type) {
        err = m_failErrno;
        m_failType = 0;
        m_failErrno = 0;
    } else {
        err = handle(a_req, a_len, a_reply);
    }
    if (a_reply.empty()) {
        a_reply.assign(raw, raw + a_len);
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, a_reply.data(), sizeof(hdr));
        hdr.rtm_errno = err;
        if (!err)
            hdr.rtm_flags |= static_cast<int32_t>(BSD_RTF_DONE);
        std::memcpy(a_reply.data(), &hdr, sizeof(hdr));
    }
    return err;
}

int CModelRouteBackend::handle(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply)
{
    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    if (rt_split_addrs(a_req, a_len, slots) != 0 || !slots[0])
        return EINVAL;
    bsd_sockaddr_storage dst = copy_sa(slots[0]);
    if (dst.ss_family != BSD_AF_INET && dst.ss_family != BSD_AF_INET6)
        return EAFNOSUPPORT;
    extract_zone(dst);
    uint32_t flags = static_cast<uint32_t>(a_req->rtm_flags);
    bool scoped = (flags & BSD_RTF_IFSCOPE) && a_req->rtm_index != 0;
    unsigned scope = scoped ? a_req->rtm_index : 0;
    unsigned bits = family_bits(dst.ss_family);

    if (a_req->rtm_type == BSD_RTM_GET) {
        const Route* r = lookup(dst, scoped, scope);
        if (!r)
            return ESRCH;
        bsd_rt_msghdr hdr = *a_req;
        a_reply = routeMessage(*r, hdr, slots[4] != nullptr);
        bsd_rt_msghdr out;
        std::memcpy(&out, a_reply.data(), sizeof(out));
        out.rtm_flags |= static_cast<int32_t>(BSD_RTF_DONE);
        std::memcpy(a_reply.data(), &out, sizeof(out));
        return 0;
    }

    unsigned prefix = bits;
    if (slots[2] && !(flags & BSD_RTF_HOST)) {
        int p = rt_mask_to_prefix(slots[2], dst.ss_family);
        if (p < 0)
            return EINVAL;
        prefix = static_cast<unsigned>(p);
    }
    if (!slots[2])
        flags |= BSD_RTF_HOST; // no netmask: a host route (a full-length mask alone is not one)
    dst = masked(dst, prefix);
    auto it = std::find_if(m_routes.begin(), m_routes.end(),
                           [&](const Route& r) { return sameKey(r, dst, prefix, scoped, scope); });

    switch (a_req->rtm_type) {
    case BSD_RTM_ADD: {
        if (it != m_routes.end())
            return EEXIST;
        if (!slots[1])
            return EINVAL;
        bsd_sockaddr_storage gw = copy_sa(slots[1]);
        extract_zone(gw);
        int idx = resolveInterface(gw, (flags & BSD_RTF_GATEWAY) != 0, scoped, scope);
        if (idx < 0)
            return -idx;
        Route r;
        r.dst = dst;
        r.prefix = static_cast<uint8_t>(prefix);
        r.gateway = gw.ss_family == BSD_AF_LINK ? make_sdl(static_cast<unsigned>(idx)) : gw;
        r.ifindex = static_cast<unsigned>(idx);
        r.flags = (flags | BSD_RTF_UP) & ~BSD_RTF_DONE; // the kernel keeps every route up
        if (a_req->rtm_inits & BSD_RTV_HOPCOUNT)
            r.hopcount = a_req->rtm_rmx.rmx_hopcount;
        if (a_req->rtm_inits & BSD_RTV_EXPIRE)
            r.expire = a_req->rtm_rmx.rmx_expire;
        m_routes.push_back(r);
        return 0;
    }
    case BSD_RTM_CHANGE: {
        if (it == m_routes.end())
            return ESRCH;
        if (slots[1]) {
            bsd_sockaddr_storage gw = copy_sa(slots[1]);
            extract_zone(gw);
            int idx = resolveInterface(gw, (flags & BSD_RTF_GATEWAY) != 0, scoped, scope);
            if (idx < 0)
                return -idx;
            it->gateway = gw.ss_family == BSD_AF_LINK ? make_sdl(static_cast<unsigned>(idx)) : gw;
            it->ifindex = static_cast<unsigned>(idx);
            it->flags = (it->flags & ~BSD_RTF_GATEWAY) | (flags & BSD_RTF_GATEWAY);
        }
        if (a_req->rtm_inits & BSD_RTV_HOPCOUNT)
            it->hopcount = a_req->rtm_rmx.rmx_hopcount;
        return 0;
    }
    case BSD_RTM_DELETE: {
        if (it == m_routes.end())
            return ESRCH;
        // The kernel refuses to delete the link-local and multicast routes of an interface.
        if (linkLocalOrMulticast6(it->dst))
            return EINVAL;
        Route gone = *it;
        m_routes.erase(it);
        if (!(gone.flags & BSD_RTF_HOST)) {
            std::erase_if(m_routes, [&](const Route& r) {
                return (r.flags & BSD_RTF_WASCLONED) && r.ifindex == gone.ifindex &&
                       in_prefix(r.dst, gone.dst, gone.prefix);
            });
        }
        return 0;
    }
    default:
        return EOPNOTSUPP;
    }
}

void CModelRouteBackend::setDumpHook(std::function<void(unsigned)> a_hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_dumpHook = std::move(a_hook);
}

int CModelRouteBackend::dump(uint8_t a_family, std::vector<uint8_t>& a_out)
{
    std::function<void(unsigned)> hook;
    unsigned number;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hook = m_dumpHook;
        number = ++m_dumps;
    }
    if (hook)
        hook(number);
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<const Route*> order;
    for (const Route& r : m_routes)
        if (a_family == 0 || r.dst.ss_family == a_family)
            order.push_back(&r);
    // Radix-tree order: by family, then address, then prefix.
    std::stable_sort(order.begin(), order.end(), [](const Route* x, const Route* y) {
        if (x->dst.ss_family != y->dst.ss_family)
            return x->dst.ss_family < y->dst.ss_family;
        unsigned bits;
        const uint8_t* a = addr_bytes(x->dst, &bits);
        const uint8_t* b = addr_bytes(y->dst, &bits);
        int c = std::memcmp(a, b, bits / 8);
        if (c != 0)
            return c < 0;
        return x->prefix < y->prefix;
    });
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = BSD_RTM_GET;
    for (const Route* r : order) {
        std::vector<uint8_t> msg = routeMessage(*r, hdr, false);
        a_out.insert(a_out.end(), msg.begin(), msg.end());
    }
    return 0;
}

int CModelRouteBackend::interfaces(std::vector<IfAddr>& a_out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Interface& i : m_ifs) {
        IfAddr link;
        link.name = i.name;
        link.index = i.index;
        link.flags = i.flags;
        link.addr = make_sdl(i.index, i.name.rfind("lo", 0) == 0 ? BSD_IFT_LOOP : BSD_IFT_ETHER);
        a_out.push_back(link);
        for (const Interface::Addr& a : i.addrs) {
            IfAddr e = link;
            e.addr = a.addr;
            rt_prefix_to_mask(a.addr.ss_family, a.prefix, &e.netmask);
            if (a.peer.ss_family) {
                e.dstaddr = a.peer;
                e.flags |= IFF_POINTOPOINT;
            } else if (a.addr.ss_family == BSD_AF_INET && a.prefix < 32) {
                e.dstaddr = a.addr;
                unsigned bits;
                auto* b = const_cast<uint8_t*>(addr_bytes(e.dstaddr, &bits));
                for (unsigned k = a.prefix; k < 32; ++k)
                    b[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
                e.flags |= IFF_BROADCAST;
            }
            a_out.push_back(e);
        }
    }
    return 0;
}

void CModelRouteBackend::setInterfaceFlags(unsigned a_index, unsigned a_flags)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (Interface& i : m_ifs)
        if (i.index == a_index)
            i.flags = a_flags;
}
