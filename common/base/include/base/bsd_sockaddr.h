// BSD socket addresses: the layout the system's records, route messages and address helpers use.
//
// The system was designed for a kernel whose socket addresses start with a length byte and a
// one-byte family (AF_INET 2, AF_INET6 30, AF_LINK 18). Linux's sockaddr has a two-byte family and
// no length. Everything that stores, sets or reads a length byte (route records, routing-socket
// messages, interface address tables, sock_pton, plen2mask, sock_mask2plen) works on the structs
// below; code that talks to the Linux kernel (connect, bind, getifaddrs, getpeername, rtnetlink)
// converts at its edge with bsd_from_sockaddr / bsd_to_sockaddr, the one place where the two
// layouts meet. Family bytes of these structs are compared with BSD_AF_*, never with AF_*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

inline constexpr uint8_t BSD_AF_UNSPEC = 0;
inline constexpr uint8_t BSD_AF_INET = 2;
inline constexpr uint8_t BSD_AF_LINK = 18;
inline constexpr uint8_t BSD_AF_INET6 = 30;

struct bsd_sockaddr {
    uint8_t sa_len;
    uint8_t sa_family;
    char sa_data[14];
};

struct bsd_sockaddr_in {
    uint8_t sin_len;    // 16
    uint8_t sin_family; // BSD_AF_INET
    uint16_t sin_port;  // network order
    struct in_addr sin_addr;
    char sin_zero[8];
};

struct bsd_sockaddr_in6 {
    uint8_t sin6_len;    // 28
    uint8_t sin6_family; // BSD_AF_INET6
    uint16_t sin6_port;  // network order
    uint32_t sin6_flowinfo;
    struct in6_addr sin6_addr;
    uint32_t sin6_scope_id; // zone (interface index); never embedded in the address bytes here
};

// Link-layer address: interface index, type, then name (nlen bytes) and address (alen bytes) in sdl_data.
struct bsd_sockaddr_dl {
    uint8_t sdl_len;    // 20 at least
    uint8_t sdl_family; // BSD_AF_LINK
    uint16_t sdl_index; // host order
    uint8_t sdl_type;
    uint8_t sdl_nlen;
    uint8_t sdl_alen;
    uint8_t sdl_slen;
    char sdl_data[12];
};

struct bsd_sockaddr_storage {
    uint8_t ss_len;
    uint8_t ss_family;
    char ss_pad1[6];
    int64_t ss_align;
    char ss_pad2[112];
};

static_assert(sizeof(bsd_sockaddr) == 16);
static_assert(sizeof(bsd_sockaddr_in) == 16);
static_assert(sizeof(bsd_sockaddr_in6) == 28);
static_assert(sizeof(bsd_sockaddr_dl) == 20);
static_assert(sizeof(bsd_sockaddr_storage) == 128);
static_assert(offsetof(bsd_sockaddr_in6, sin6_addr) == 8);

// The family byte's meaning on the other side; 0 for a family the other side lacks.
int bsd_family_to_linux(int a_bsdFamily);
int linux_family_to_bsd(int a_linuxFamily);

// Size of a whole address of the family (16, 28, 20), 0 for another family.
unsigned bsd_sockaddr_size(int a_bsdFamily);

// Room an address takes in a routing message: its length rounded up to 4 bytes; 4 for length 0.
unsigned bsd_sa_roundup(const bsd_sockaddr* a_sa);

// Linux address (AF_INET, AF_INET6, AF_PACKET) of a_len bytes -> BSD form in *a_out, the length
// byte set, the rest zeroed. AF_PACKET becomes AF_LINK with index and hardware address.
// 0 on success; -1 for a null argument, a short address or another family (*a_out then zeroed).
int bsd_from_sockaddr(const sockaddr* a_sa, socklen_t a_len, bsd_sockaddr_storage* a_out);

// BSD address (BSD_AF_INET, BSD_AF_INET6) -> Linux form in *a_out with its size in *a_len, ready
// for connect/bind. Bytes past a non-zero length byte count as zero (routing masks are
// truncated that way); a length byte of 0 means the family's full size. 0, or -1 for a null
// argument or another family.
int bsd_to_sockaddr(const bsd_sockaddr* a_sa, sockaddr_storage* a_out, socklen_t* a_len);
