// Address helpers shared by the two backends (internal).
#pragma once

#include <routing/route_msg.h>

#include <cstring>
#include <string>

namespace rtutil {

// A copy of a message address into a full-size store (bytes past its length byte zero).
inline bsd_sockaddr_storage copy_sa(const bsd_sockaddr* a_sa)
{
    bsd_sockaddr_storage out{};
    if (a_sa && a_sa->sa_len)
        std::memcpy(&out, a_sa, std::min<size_t>(a_sa->sa_len, sizeof(out)));
    else if (a_sa)
        out.ss_family = a_sa->sa_family;
    return out;
}

inline const bsd_sockaddr* as_sa(const bsd_sockaddr_storage& a_ss)
{
    return reinterpret_cast<const bsd_sockaddr*>(&a_ss);
}

// Address bytes of an IPv4 or IPv6 address and their width in bits; null for another family.
inline const uint8_t* addr_bytes(const bsd_sockaddr_storage& a_ss, unsigned* a_bits)
{
    if (a_ss.ss_family == BSD_AF_INET) {
        *a_bits = 32;
        return reinterpret_cast<const uint8_t*>(&a_ss) + offsetof(bsd_sockaddr_in, sin_addr);
    }
    if (a_ss.ss_family == BSD_AF_INET6) {
        *a_bits = 128;
        return reinterpret_cast<const uint8_t*>(&a_ss) + offsetof(bsd_sockaddr_in6, sin6_addr);
    }
    *a_bits = 0;
    return nullptr;
}

inline unsigned family_bits(uint8_t a_family)
{
    return a_family == BSD_AF_INET ? 32 : a_family == BSD_AF_INET6 ? 128 : 0;
}

inline uint32_t scope_of(const bsd_sockaddr_storage& a_ss)
{
    if (a_ss.ss_family != BSD_AF_INET6)
        return 0;
    bsd_sockaddr_in6 in6;
    std::memcpy(&in6, &a_ss, sizeof(in6));
    return in6.sin6_scope_id;
}

// Same family and equal in the first a_prefix bits (zones of scoped IPv6 addresses must agree
// when both are set).
inline bool in_prefix(const bsd_sockaddr_storage& a_addr, const bsd_sockaddr_storage& a_net, unsigned a_prefix)
{
    if (a_addr.ss_family != a_net.ss_family)
        return false;
    unsigned bits;
    const uint8_t* a = addr_bytes(a_addr, &bits);
    const uint8_t* n = addr_bytes(a_net, &bits);
    if (!a || a_prefix > bits)
        return false;
    for (unsigned i = 0; i < a_prefix; ++i) {
        unsigned mask = 0x80u >> (i % 8);
        if ((a[i / 8] & mask) != (n[i / 8] & mask))
            return false;
    }
    uint32_t za = scope_of(a_addr), zn = scope_of(a_net);
    return za == 0 || zn == 0 || za == zn;
}

// The address with every bit past the prefix cleared.
inline bsd_sockaddr_storage masked(const bsd_sockaddr_storage& a_addr, unsigned a_prefix)
{
    bsd_sockaddr_storage out = a_addr;
    unsigned bits;
    auto* b = const_cast<uint8_t*>(addr_bytes(out, &bits));
    if (!b)
        return out;
    for (unsigned i = a_prefix; i < bits; ++i)
        b[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
    return out;
}

inline bool same_addr(const bsd_sockaddr_storage& a_x, const bsd_sockaddr_storage& a_y)
{
    unsigned bits;
    return a_x.ss_family == a_y.ss_family && addr_bytes(a_x, &bits) && in_prefix(a_x, a_y, bits) &&
           scope_of(a_x) == scope_of(a_y);
}

// Kernel form of an IPv6 scoped address: the zone moves from the scope id into bytes three and
// four (big-endian); and back.
inline void embed_zone(bsd_sockaddr_storage& a_ss)
{
    if (a_ss.ss_family != BSD_AF_INET6)
        return;
    bsd_sockaddr_in6 in6;
    std::memcpy(&in6, &a_ss, sizeof(in6));
    if (in6.sin6_scope_id && rt_in6_is_scoped(in6.sin6_addr)) {
        in6.sin6_addr.s6_addr[2] = static_cast<uint8_t>(in6.sin6_scope_id >> 8);
        in6.sin6_addr.s6_addr[3] = static_cast<uint8_t>(in6.sin6_scope_id);
        in6.sin6_scope_id = 0;
    }
    std::memcpy(&a_ss, &in6, sizeof(in6));
}

inline void extract_zone(bsd_sockaddr_storage& a_ss)
{
    if (a_ss.ss_family != BSD_AF_INET6)
        return;
    bsd_sockaddr_in6 in6;
    std::memcpy(&in6, &a_ss, sizeof(in6));
    if (!rt_in6_is_scoped(in6.sin6_addr))
        return;
    uint32_t zone = (uint32_t(in6.sin6_addr.s6_addr[2]) << 8) | in6.sin6_addr.s6_addr[3];
    if (zone && !in6.sin6_scope_id)
        in6.sin6_scope_id = zone;
    in6.sin6_addr.s6_addr[2] = in6.sin6_addr.s6_addr[3] = 0;
    std::memcpy(&a_ss, &in6, sizeof(in6));
}

// A link-layer address naming an interface: index, type and (optionally) its name.
inline bsd_sockaddr_storage make_sdl(unsigned a_index, uint8_t a_type = 0, const std::string& a_name = {})
{
    bsd_sockaddr_storage out{};
    bsd_sockaddr_dl dl{};
    dl.sdl_family = BSD_AF_LINK;
    dl.sdl_index = static_cast<uint16_t>(a_index);
    dl.sdl_type = a_type;
    size_t nlen = std::min<size_t>(a_name.size(), sizeof(out) - offsetof(bsd_sockaddr_dl, sdl_data));
    dl.sdl_nlen = static_cast<uint8_t>(nlen);
    size_t len = offsetof(bsd_sockaddr_dl, sdl_data) + nlen;
    dl.sdl_len = static_cast<uint8_t>(std::max<size_t>(len, sizeof(bsd_sockaddr_dl)));
    std::memcpy(&out, &dl, offsetof(bsd_sockaddr_dl, sdl_data));
    std::memcpy(reinterpret_cast<char*>(&out) + offsetof(bsd_sockaddr_dl, sdl_data), a_name.data(), nlen);
    return out;
}

inline unsigned sdl_index(const bsd_sockaddr_storage& a_ss)
{
    bsd_sockaddr_dl dl;
    std::memcpy(&dl, &a_ss, sizeof(dl));
    return dl.sdl_index;
}

} // namespace rtutil
