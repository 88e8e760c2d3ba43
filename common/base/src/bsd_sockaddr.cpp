// The one place where BSD and Linux socket addresses are converted.
#include <base/bsd_sockaddr.h>

#include <algorithm>
#include <cstring>
#include <linux/if_packet.h>

int bsd_family_to_linux(int a_bsdFamily)
{
    switch (a_bsdFamily) {
    case BSD_AF_UNSPEC:
        return AF_UNSPEC;
    case BSD_AF_INET:
        return AF_INET;
    case BSD_AF_INET6:
        return AF_INET6;
    case BSD_AF_LINK:
        return AF_PACKET;
    default:
        return 0;
    }
}

int linux_family_to_bsd(int a_linuxFamily)
{
    switch (a_linuxFamily) {
    case AF_UNSPEC:
        return BSD_AF_UNSPEC;
    case AF_INET:
        return BSD_AF_INET;
    case AF_INET6:
        return BSD_AF_INET6;
    case AF_PACKET:
        return BSD_AF_LINK;
    default:
        return 0;
    }
}

unsigned bsd_sockaddr_size(int a_bsdFamily)
{
    switch (a_bsdFamily) {
    case BSD_AF_INET:
        return sizeof(bsd_sockaddr_in);
    case BSD_AF_INET6:
        return sizeof(bsd_sockaddr_in6);
    case BSD_AF_LINK:
        return sizeof(bsd_sockaddr_dl);
    default:
        return 0;
    }
}

unsigned bsd_sa_roundup(const bsd_sockaddr* a_sa)
{
    if (!a_sa || a_sa->sa_len == 0)
        return 4;
    return (static_cast<unsigned>(a_sa->sa_len) + 3u) & ~3u;
}

int bsd_from_sockaddr(const sockaddr* a_sa, socklen_t a_len, bsd_sockaddr_storage* a_out)
{
    if (!a_out)
        return -1;
    std::memset(a_out, 0, sizeof(*a_out));
    if (!a_sa || a_len < sizeof(sa_family_t))
        return -1;
    switch (a_sa->sa_family) {
    case AF_INET: {
        if (a_len < sizeof(sockaddr_in))
            return -1;
        sockaddr_in in;
        std::memcpy(&in, a_sa, sizeof(in));
        bsd_sockaddr_in out{};
        out.sin_len = sizeof(bsd_sockaddr_in);
        out.sin_family = BSD_AF_INET;
        out.sin_port = in.sin_port;
        out.sin_addr = in.sin_addr;
        std::memcpy(a_out, &out, sizeof(out));
        return 0;
    }
    case AF_INET6: {
        if (a_len < sizeof(sockaddr_in6))
            return -1;
        sockaddr_in6 in6;
        std::memcpy(&in6, a_sa, sizeof(in6));
        bsd_sockaddr_in6 out{};
        out.sin6_len = sizeof(bsd_sockaddr_in6);
        out.sin6_family = BSD_AF_INET6;
        out.sin6_port = in6.sin6_port;
        out.sin6_flowinfo = in6.sin6_flowinfo;
        out.sin6_addr = in6.sin6_addr;
        out.sin6_scope_id = in6.sin6_scope_id;
        std::memcpy(a_out, &out, sizeof(out));
        return 0;
    }
    case AF_PACKET: {
        if (a_len < offsetof(sockaddr_ll, sll_addr))
            return -1;
        sockaddr_ll ll{};
        std::memcpy(&ll, a_sa, std::min<size_t>(a_len, sizeof(ll)));
        bsd_sockaddr_dl out{};
        out.sdl_family = BSD_AF_LINK;
        out.sdl_index = static_cast<uint16_t>(ll.sll_ifindex);
        unsigned alen = std::min<unsigned>(ll.sll_halen, sizeof(ll.sll_addr));
        out.sdl_alen = static_cast<uint8_t>(alen);
        // No name (nlen 0): the hardware address (at most 8 bytes) starts sdl_data.
        out.sdl_len = sizeof(bsd_sockaddr_dl);
        std::memcpy(out.sdl_data, ll.sll_addr, alen);
        std::memcpy(a_out, &out, sizeof(out));
        return 0;
    }
    default:
        return -1;
    }
}

int bsd_to_sockaddr(const bsd_sockaddr* a_sa, sockaddr_storage* a_out, socklen_t* a_len)
{
    if (!a_sa || !a_out || !a_len)
        return -1;
    std::memset(a_out, 0, sizeof(*a_out));
    unsigned size = 0;
    if (a_sa->sa_family == BSD_AF_INET || a_sa->sa_family == BSD_AF_INET6)
        size = bsd_sockaddr_size(a_sa->sa_family);
    else
        return -1;
    // Read only what the length byte covers; the rest counts as zero.
    unsigned char raw[sizeof(bsd_sockaddr_in6)] = {};
    unsigned n = a_sa->sa_len == 0 ? size : std::min<unsigned>(a_sa->sa_len, size);
    std::memcpy(raw, a_sa, n);
    if (a_sa->sa_family == BSD_AF_INET) {
        bsd_sockaddr_in in;
        std::memcpy(&in, raw, sizeof(in));
        sockaddr_in out{};
        out.sin_family = AF_INET;
        out.sin_port = in.sin_port;
        out.sin_addr = in.sin_addr;
        std::memcpy(a_out, &out, sizeof(out));
        *a_len = sizeof(out);
    } else {
        bsd_sockaddr_in6 in6;
        std::memcpy(&in6, raw, sizeof(in6));
        sockaddr_in6 out{};
        out.sin6_family = AF_INET6;
        out.sin6_port = in6.sin6_port;
        out.sin6_flowinfo = in6.sin6_flowinfo;
        out.sin6_addr = in6.sin6_addr;
        out.sin6_scope_id = in6.sin6_scope_id;
        std::memcpy(a_out, &out, sizeof(out));
        *a_len = sizeof(out);
    }
    return 0;
}
