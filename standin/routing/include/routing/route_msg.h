// BSD routing-socket messages: the byte layout the route-table code builds and reads.
//
// The route code was designed for a kernel with a routing socket (messages of version 5: a
// 92-byte header followed by socket addresses with length bytes, each rounded up to 4 bytes) and
// route dumps in the same message form. This header keeps that layout exactly, under our own
// names (Linux uses PF_ROUTE and RTA_* for netlink, so neither symbol is used or redefined here).
// Constants carry the BSD_ prefix; socket addresses are the structs of <base/bsd_sockaddr.h>.
// The codec functions are sans-I/O: bytes in, bytes out. The socket is in route_socket.h.
#pragma once

#include <base/bsd_sockaddr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t BSD_RTM_VERSION = 5;

// Message types.
inline constexpr uint8_t BSD_RTM_ADD = 1;
inline constexpr uint8_t BSD_RTM_DELETE = 2;
inline constexpr uint8_t BSD_RTM_CHANGE = 3;
inline constexpr uint8_t BSD_RTM_GET = 4;

// Route flags (rtm_flags).
inline constexpr uint32_t BSD_RTF_UP = 0x1;
inline constexpr uint32_t BSD_RTF_GATEWAY = 0x2;
inline constexpr uint32_t BSD_RTF_HOST = 0x4;
inline constexpr uint32_t BSD_RTF_REJECT = 0x8;
inline constexpr uint32_t BSD_RTF_DYNAMIC = 0x10;
inline constexpr uint32_t BSD_RTF_MODIFIED = 0x20;
inline constexpr uint32_t BSD_RTF_DONE = 0x40;
inline constexpr uint32_t BSD_RTF_DELCLONE = 0x80;
inline constexpr uint32_t BSD_RTF_CLONING = 0x100;
inline constexpr uint32_t BSD_RTF_XRESOLVE = 0x200;
inline constexpr uint32_t BSD_RTF_LLINFO = 0x400;
inline constexpr uint32_t BSD_RTF_STATIC = 0x800;
inline constexpr uint32_t BSD_RTF_BLACKHOLE = 0x1000;
inline constexpr uint32_t BSD_RTF_PROTO2 = 0x4000;
inline constexpr uint32_t BSD_RTF_PROTO1 = 0x8000;
inline constexpr uint32_t BSD_RTF_PRCLONING = 0x10000;
inline constexpr uint32_t BSD_RTF_WASCLONED = 0x20000;
inline constexpr uint32_t BSD_RTF_PROTO3 = 0x40000;
inline constexpr uint32_t BSD_RTF_PINNED = 0x100000;
inline constexpr uint32_t BSD_RTF_LOCAL = 0x200000;
inline constexpr uint32_t BSD_RTF_BROADCAST = 0x400000;
inline constexpr uint32_t BSD_RTF_MULTICAST = 0x800000;
inline constexpr uint32_t BSD_RTF_IFSCOPE = 0x1000000;

// Address bits (rtm_addrs); the addresses follow the header in this order.
inline constexpr uint32_t BSD_RTA_DST = 0x1;
inline constexpr uint32_t BSD_RTA_GATEWAY = 0x2;
inline constexpr uint32_t BSD_RTA_NETMASK = 0x4;
inline constexpr uint32_t BSD_RTA_GENMASK = 0x8;
inline constexpr uint32_t BSD_RTA_IFP = 0x10;
inline constexpr uint32_t BSD_RTA_IFA = 0x20;
inline constexpr uint32_t BSD_RTA_AUTHOR = 0x40;
inline constexpr uint32_t BSD_RTA_BRD = 0x80;
inline constexpr unsigned BSD_RTAX_MAX = 8;

// Metric bits (rtm_inits).
inline constexpr uint32_t BSD_RTV_MTU = 0x1;
inline constexpr uint32_t BSD_RTV_HOPCOUNT = 0x2;
inline constexpr uint32_t BSD_RTV_EXPIRE = 0x4;

// Interface types reported in link-layer addresses.
inline constexpr uint8_t BSD_IFT_OTHER = 0x1;
inline constexpr uint8_t BSD_IFT_ETHER = 0x6;
inline constexpr uint8_t BSD_IFT_LOOP = 0x18;

struct bsd_rt_metrics {
    uint32_t rmx_locks;
    uint32_t rmx_mtu;
    uint32_t rmx_hopcount;
    int32_t rmx_expire;
    uint32_t rmx_recvpipe;
    uint32_t rmx_sendpipe;
    uint32_t rmx_ssthresh;
    uint32_t rmx_rtt;
    uint32_t rmx_rttvar;
    uint32_t rmx_pksent;
    uint32_t rmx_state;
    uint32_t rmx_filler[3];
};

struct bsd_rt_msghdr {
    uint16_t rtm_msglen;
    uint8_t rtm_version;
    uint8_t rtm_type;
    uint16_t rtm_index;
    int32_t rtm_flags;
    int32_t rtm_addrs;
    int32_t rtm_pid;
    int32_t rtm_seq;
    int32_t rtm_errno;
    int32_t rtm_use;
    uint32_t rtm_inits;
    bsd_rt_metrics rtm_rmx;
};

// The process-wide exchange buffer of the route code: a header and room for the addresses.
struct bsd_rt_msgbuf {
    bsd_rt_msghdr m_rtm;
    char m_space[512];
};

static_assert(sizeof(bsd_rt_metrics) == 56);
static_assert(sizeof(bsd_rt_msghdr) == 92);
static_assert(offsetof(bsd_rt_msghdr, rtm_flags) == 8);
static_assert(offsetof(bsd_rt_msghdr, rtm_rmx) == 36);
static_assert(sizeof(bsd_rt_msgbuf) == 604);

// Appends one address at a_buf + a_off (a_cap bytes in all): copies its length byte's worth
// (nothing for length 0) and zero-fills up to the rounded room. Returns the new offset, or 0 when
// it would not fit.
size_t rt_put_sa(void* a_buf, size_t a_cap, size_t a_off, const bsd_sockaddr* a_sa);

// Splits the addresses that follow a message header (a_len bytes of message in all) into slots
// indexed by RTA_* bit position; absent addresses give null slots. Returns 0, or -1 when an
// address runs past the message (slots of the addresses read so far stay set).
int rt_split_addrs(const void* a_msg, size_t a_len, const bsd_sockaddr* a_slots[BSD_RTAX_MAX]);

// Builds a whole message: the header (rtm_msglen and rtm_addrs are set from the slots) followed by
// the non-null slots in RTA_* order.
std::vector<uint8_t> rt_build_msg(const bsd_rt_msghdr& a_hdr, const bsd_sockaddr* const a_slots[BSD_RTAX_MAX]);

// Length of a prefix expressed by a netmask address of the family: the mask's bytes beyond its
// length byte count as zero, a length byte of 0 is the empty mask. -1 for a non-contiguous mask or
// one longer than the family's address.
int rt_mask_to_prefix(const bsd_sockaddr* a_mask, uint8_t a_family);

// The netmask address of the family for a prefix: full-length, family set. -1 for a prefix longer
// than the family's address or another family.
int rt_prefix_to_mask(uint8_t a_family, unsigned a_prefix, bsd_sockaddr_storage* a_out);

// IPv6 link-local unicast (fe80::/10) or link-local multicast (ffX2, flag nibble not 3) address:
// the kernel form carries the zone in bytes three and four.
bool rt_in6_is_scoped(const in6_addr& a_addr);
