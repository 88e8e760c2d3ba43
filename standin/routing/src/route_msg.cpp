// Routing-message codec: addresses after the header, rounded to 4 bytes.
#include <routing/route_msg.h>

#include <algorithm>
#include <cstring>

size_t rt_put_sa(void* a_buf, size_t a_cap, size_t a_off, const bsd_sockaddr* a_sa)
{
    if (!a_buf || !a_sa)
        return 0;
    size_t room = bsd_sa_roundup(a_sa);
    if (a_off > a_cap || room > a_cap - a_off)
        return 0;
    auto* p = static_cast<unsigned char*>(a_buf) + a_off;
    std::memset(p, 0, room);
    std::memcpy(p, a_sa, a_sa->sa_len);
    return a_off + room;
}

int rt_split_addrs(const void* a_msg, size_t a_len, const bsd_sockaddr* a_slots[BSD_RTAX_MAX])
{
    for (unsigned i = 0; i < BSD_RTAX_MAX; ++i)
        a_slots[i] = nullptr;
    if (!a_msg || a_len < sizeof(bsd_rt_msghdr))
        return -1;
    bsd_rt_msghdr hdr;
    std::memcpy(&hdr, a_msg, sizeof(hdr));
    const auto* base = static_cast<const unsigned char*>(a_msg);
    size_t off = sizeof(bsd_rt_msghdr);
    for (unsigned i = 0; i < BSD_RTAX_MAX; ++i) {
        if (!(static_cast<uint32_t>(hdr.rtm_addrs) & (1u << i)))
            continue;
        // The length byte itself must be inside the message, then the whole rounded room.
        if (off + 4 > a_len)
            return -1;
        const auto* sa = reinterpret_cast<const bsd_sockaddr*>(base + off);
        size_t room = bsd_sa_roundup(sa);
        if (room > a_len - off)
            return -1;
        a_slots[i] = sa;
        off += room;
    }
    return 0;
}

std::vector<uint8_t> rt_build_msg(const bsd_rt_msghdr& a_hdr, const bsd_sockaddr* const a_slots[BSD_RTAX_MAX])
{
    size_t total = sizeof(bsd_rt_msghdr);
    uint32_t addrs = 0;
    for (unsigned i = 0; i < BSD_RTAX_MAX; ++i) {
        if (a_slots[i]) {
            total += bsd_sa_roundup(a_slots[i]);
            addrs |= 1u << i;
        }
    }
    std::vector<uint8_t> out(total, 0);
    bsd_rt_msghdr hdr = a_hdr;
    hdr.rtm_msglen = static_cast<uint16_t>(total);
    hdr.rtm_addrs = static_cast<int32_t>(addrs);
    std::memcpy(out.data(), &hdr, sizeof(hdr));
    size_t off = sizeof(hdr);
    for (unsigned i = 0; i < BSD_RTAX_MAX; ++i)
        if (a_slots[i])
            off = rt_put_sa(out.data(), out.size(), off, a_slots[i]);
    return out;
}

int rt_mask_to_prefix(const bsd_sockaddr* a_mask, uint8_t a_family)
{
    unsigned offset, width;
    if (a_family == BSD_AF_INET) {
        offset = offsetof(bsd_sockaddr_in, sin_addr);
        width = 4;
    } else if (a_family == BSD_AF_INET6) {
        offset = offsetof(bsd_sockaddr_in6, sin6_addr);
        width = 16;
    } else {
        return -1;
    }
    if (!a_mask || a_mask->sa_len <= offset)
        return 0;
    const auto* raw = reinterpret_cast<const unsigned char*>(a_mask);
    unsigned avail = a_mask->sa_len - offset;
    int prefix = 0;
    bool ended = false;
    for (unsigned i = 0; i < width; ++i) {
        unsigned char b = i < avail ? raw[offset + i] : 0;
        for (int bit = 7; bit >= 0; --bit) {
            bool one = (b >> bit) & 1;
            if (one && ended)
                return -1;
            if (one)
                ++prefix;
            else
                ended = true;
        }
    }
    // Bytes the length byte covers past the address (a mask's padding) must be zero.
    unsigned end = std::min<unsigned>(a_mask->sa_len, offset + width + 8);
    for (unsigned i = offset + width; i < end && i < sizeof(bsd_sockaddr_storage); ++i)
        if (raw[i] != 0)
            return -1;
    return prefix;
}

int rt_prefix_to_mask(uint8_t a_family, unsigned a_prefix, bsd_sockaddr_storage* a_out)
{
    if (!a_out)
        return -1;
    std::memset(a_out, 0, sizeof(*a_out));
    unsigned char* bytes;
    unsigned width;
    if (a_family == BSD_AF_INET) {
        auto* in = reinterpret_cast<bsd_sockaddr_in*>(a_out);
        in->sin_len = sizeof(bsd_sockaddr_in);
        in->sin_family = BSD_AF_INET;
        bytes = reinterpret_cast<unsigned char*>(&in->sin_addr);
        width = 32;
    } else if (a_family == BSD_AF_INET6) {
        auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(a_out);
        in6->sin6_len = sizeof(bsd_sockaddr_in6);
        in6->sin6_family = BSD_AF_INET6;
        bytes = reinterpret_cast<unsigned char*>(&in6->sin6_addr);
        width = 128;
    } else {
        return -1;
    }
    if (a_prefix > width) {
        std::memset(a_out, 0, sizeof(*a_out));
        return -1;
    }
    for (unsigned i = 0; i < a_prefix; ++i)
        bytes[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
    return 0;
}

bool rt_in6_is_scoped(const in6_addr& a_addr)
{
    const uint8_t* b = a_addr.s6_addr;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return true;
    return b[0] == 0xff && (b[1] & 0x0f) == 0x2 && (b[1] & 0xf0) != 0x30;
}
