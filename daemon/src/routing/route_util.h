// Small helpers shared by the IPv4 route engine's sources (not part of any interface).
#pragma once

#include <daemon/routing/UIpForwardTable.h>
#include <routing/route_msg.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>

namespace routing_detail {

inline constexpr DWORD kHostMask = 0xFFFFFFFF;
inline constexpr DWORD kNoAddress = 0xFFFFFFFF;

struct FreeDeleter {
    void operator()(void* a_p) const { std::free(a_p); }
};
typedef std::unique_ptr<MIB_IPFORWARDTABLE, FreeDeleter> TablePtr;
typedef std::unique_ptr<MIB_IPADDRTABLE, FreeDeleter> AddrTablePtr;

// a.b.c.d in network order.
inline DWORD Addr(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return htonl((a << 24) | (b << 16) | (c << 8) | d);
}

inline CString Ip(DWORD a_dw)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = a_dw;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return CString(buf);
}

// A mask's value with its first octet least significant: masks are "not longer" by this order.
inline DWORD MaskOrder(DWORD a_dwMask)
{
    const auto* b = reinterpret_cast<const BYTE*>(&a_dwMask);
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}
inline bool NotLonger(DWORD a_dwMask, DWORD a_dwThan)
{
    return MaskOrder(a_dwMask) <= MaskOrder(a_dwThan);
}

inline bool IsScoped(const MIB_IPFORWARDROW& a_r)
{
    return (a_r.dwForwardMetric5 & BSD_RTF_IFSCOPE) != 0;
}
inline bool IsDefault(const MIB_IPFORWARDROW& a_r)
{
    return a_r.dwForwardDest == 0 && a_r.dwForwardMask == 0;
}
inline bool IsLoopback(DWORD a_dw)
{
    return (ntohl(a_dw) >> 24) == 127;
}
// a_dwAddr lies in the subnet a_dwNet/a_dwMask.
inline bool InSubnet(DWORD a_dwAddr, DWORD a_dwNet, DWORD a_dwMask)
{
    return (a_dwAddr & a_dwMask) == (a_dwNet & a_dwMask);
}
// The subnet dest/mask lies inside one of the list's subnets.
inline bool InsideAny(DWORD a_dwDest, DWORD a_dwMask, const IPv4_SUBNET_LIST& a_list)
{
    for (int i = 0; i < a_list.GetSize(); ++i) {
        const IPv4_SUBNET& s = a_list[i];
        if ((a_dwDest & a_dwMask & s.mask) == (s.address & s.mask) && NotLonger(s.mask, a_dwMask))
            return true;
    }
    return false;
}

// What a refused create is retried without.
inline void ClearExtras(MIB_IPFORWARDROW& a_r)
{
    a_r.dwForwardMetric5 = 0;
    a_r.dwForwardMetric2 = a_r.dwForwardMetric3 = a_r.dwForwardMetric4 = 0;
    a_r.dwForwardAge = 0;
    a_r.dwForwardPolicy = 0;
}

} // namespace routing_detail
