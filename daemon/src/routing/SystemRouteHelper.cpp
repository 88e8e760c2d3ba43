// The route-table helper the route engine uses by default: the platform's routing-socket
// helper when the platform library carries it, otherwise a private IPv4-only helper over the
// same routing socket and route dump (BSD messages, standin/routing).
#include "route_util.h"

#if __has_include(<platform/CMacOSXRouteTable.h>)
#include <platform/CMacOSXRouteTable.h>

namespace routing_detail {
CRouteTable* NewSystemRouteTable()
{
    try {
        return new CMacOSXRouteTable();
    } catch (...) {
        return nullptr;
    }
}
DWORD SystemIfaceAddr(DWORD a_dwIfIndex)
{
    return GetIfaceAddr(a_dwIfIndex);
}
} // namespace routing_detail

#else

#include <base/UErrorLog.h>
#include <routing/if_names.h>
#include <routing/route_socket.h>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <unistd.h>
#include <vector>

namespace routing_detail {
namespace {

DWORD Sin(const bsd_sockaddr* a_sa)
{
    if (!a_sa || a_sa->sa_family != BSD_AF_INET)
        return 0;
    // A routing mask may be cut short by its length byte: missing bytes count as 0.
    bsd_sockaddr_in sin{};
    std::memcpy(&sin, a_sa, a_sa->sa_len < sizeof sin ? a_sa->sa_len : sizeof sin);
    return sin.sin_addr.s_addr;
}

bsd_sockaddr_in MakeSin(DWORD a_dw)
{
    bsd_sockaddr_in sin{};
    sin.sin_len = sizeof sin;
    sin.sin_family = BSD_AF_INET;
    sin.sin_addr.s_addr = a_dw;
    return sin;
}

// One request and its reply (matched on sequence 1 and our pid). 0, or the errno of the write.
int Exchange(bsd_rt_msgbuf& a_buf, size_t a_len, bool* a_pReplied)
{
    *a_pReplied = false;
    int s = rt_socket();
    if (s < 0)
        return errno ? errno : EIO;
    int nErr = 0;
    if (rt_write(s, &a_buf, a_len) < 0)
        nErr = errno;
    const pid_t pid = getpid();
    for (;;) {
        bsd_rt_msgbuf reply{};
        ssize_t n = rt_read(s, &reply, sizeof reply);
        if (n < static_cast<ssize_t>(sizeof(bsd_rt_msghdr)))
            break;
        if (reply.m_rtm.rtm_seq == 1 && reply.m_rtm.rtm_pid == pid) {
            std::memcpy(&a_buf, &reply, static_cast<size_t>(n));
            *a_pReplied = true;
            break;
        }
    }
    rt_close(s);
    return nErr;
}

int GetRouteIf(DWORD a_dwDest, bool a_bScoped, DWORD a_dwScope, DWORD* a_pdwIf)
{
    *a_pdwIf = 0xFFFFFFFF;
    bsd_rt_msgbuf buf{};
    bsd_rt_msghdr& h = buf.m_rtm;
    h.rtm_version = BSD_RTM_VERSION;
    h.rtm_type = BSD_RTM_GET;
    h.rtm_flags = BSD_RTF_UP | (a_bScoped ? BSD_RTF_IFSCOPE : 0);
    h.rtm_index = a_bScoped ? static_cast<uint16_t>(a_dwScope) : 0;
    h.rtm_seq = 1;
    h.rtm_pid = getpid();
    h.rtm_inits = 0xFF;
    h.rtm_rmx.rmx_hopcount = 1;
    bsd_sockaddr_in dst = MakeSin(a_dwDest);
    bsd_sockaddr_dl ifp{};
    ifp.sdl_len = sizeof ifp;
    ifp.sdl_family = BSD_AF_LINK;
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = reinterpret_cast<const bsd_sockaddr*>(&dst);
    slots[4] = reinterpret_cast<const bsd_sockaddr*>(&ifp);
    std::vector<uint8_t> msg = rt_build_msg(h, slots);
    std::memcpy(&buf, msg.data(), msg.size());
    bool bReplied = false;
    if (Exchange(buf, msg.size(), &bReplied) != 0 || !bReplied || buf.m_rtm.rtm_errno != 0)
        return -1;
    const bsd_sockaddr* got[BSD_RTAX_MAX] = {};
    rt_split_addrs(&buf, buf.m_rtm.rtm_msglen, got);
    if (got[4] && got[4]->sa_family == BSD_AF_LINK)
        *a_pdwIf = reinterpret_cast<const bsd_sockaddr_dl*>(got[4])->sdl_index;
    return 0;
}

class CIPv4RouteSocketTable : public CRouteTable {
public:
    bool Init() override { return true; }
    int CreateIpForwardEntry(MIB_IPFORWARDROW* a_p) override
    {
        ULOG_FN(LOGLEVEL_EXTENDED, "CMacOSXRouteTable::CreateIpForwardEntry()", "%1", toHumanReadable(a_p));
        return Update(a_p, BSD_RTM_ADD);
    }
    int SetIpForwardEntry(MIB_IPFORWARDROW* a_p) override
    {
        ULOG_FN(LOGLEVEL_EXTENDED, "CMacOSXRouteTable::SetIpForwardEntry()", "%1", toHumanReadable(a_p));
        return Update(a_p, BSD_RTM_CHANGE);
    }
    int DeleteIpForwardEntry(MIB_IPFORWARDROW* a_p) override
    {
        ULOG_FN(LOGLEVEL_EXTENDED, "CMacOSXRouteTable::DeleteIpForwardEntry()", "%1", toHumanReadable(a_p));
        if (!a_p)
            return -1;
        DWORD dwIf = 0xFFFFFFFF;
        GetRouteIf(a_p->dwForwardDest, (a_p->dwForwardMetric5 & BSD_RTF_IFSCOPE) != 0, a_p->dwForwardIfIndex, &dwIf);
        if (dwIf != a_p->dwForwardIfIndex)
            return 0;  // the destination now leaves by another interface: nothing of ours to delete
        return Update(a_p, BSD_RTM_DELETE);
    }
    int GetIpForwardTable(MIB_IPFORWARDTABLE* a_pTable, DWORD* a_pdwSize, BOOL) override
    {
        std::vector<uint8_t> dump;
        for (int nTry = 0;; ++nTry) {
            size_t len = 0;
            if (rt_dump(0, nullptr, &len) != 0) {
                ULOG_FN(LOGLEVEL_ERROR, "CMacOSXRouteTable::GetIpForwardTable()", "sysctl request mib size failed");
                return -1;
            }
            dump.assign(len, 0);
            if (rt_dump(0, dump.data(), &len) == 0) {
                dump.resize(len);
                break;
            }
            if (errno != ENOMEM || nTry == 2) {
                ULOG_FN(LOGLEVEL_ERROR, "CMacOSXRouteTable::GetIpForwardTable()", "sysctl failed");
                return -1;
            }
        }
        DWORD nCap = 0;
        if (a_pTable) {
            nCap = *a_pdwSize >= 4 ? (*a_pdwSize - 4) / sizeof(MIB_IPFORWARDROW) : 0;
            a_pTable->dwNumEntries = 0;
        }
        DWORD nCount = 0;
        for (size_t off = 0; off + sizeof(bsd_rt_msghdr) <= dump.size();) {
            const auto* h = reinterpret_cast<const bsd_rt_msghdr*>(dump.data() + off);
            if (h->rtm_msglen == 0 || off + h->rtm_msglen > dump.size())
                break;
            const bsd_sockaddr* s[BSD_RTAX_MAX] = {};
            rt_split_addrs(h, h->rtm_msglen, s);
            const uint32_t flags = static_cast<uint32_t>(h->rtm_flags);
            if (s[0] && s[0]->sa_family == BSD_AF_INET &&
                !(flags & (BSD_RTF_WASCLONED | BSD_RTF_PROTO1 | BSD_RTF_PROTO2 | BSD_RTF_PROTO3))) {
                if (nCount < nCap) {
                    MIB_IPFORWARDROW& r = a_pTable->table[a_pTable->dwNumEntries++];
                    r = MIB_IPFORWARDROW{};
                    r.dwForwardAge = static_cast<DWORD>(h->rtm_rmx.rmx_expire);
                    r.dwForwardIfIndex = h->rtm_index;
                    r.dwForwardMetric1 = h->rtm_rmx.rmx_hopcount;
                    r.dwForwardMetric5 = flags;
                    r.dwForwardDest = Sin(s[0]);
                    if (flags & BSD_RTF_HOST)
                        r.dwForwardMask = 0xFFFFFFFF;
                    else if (s[2] && !(r.dwForwardDest == 0 && s[2]->sa_len == 0))
                        r.dwForwardMask = Sin(s[2]);
                    if (s[1]) {
                        r.dwForwardType = s[1]->sa_family;
                        if (s[1]->sa_family == BSD_AF_LINK)
                            r.dwForwardNextHop = SystemIfaceAddr(h->rtm_index);
                        else if (s[1]->sa_family == BSD_AF_INET)
                            r.dwForwardNextHop = Sin(s[1]);
                    }
                }
                ++nCount;
            }
            off += h->rtm_msglen;
        }
        if (nCount <= nCap)
            return 0;
        *a_pdwSize = 4 + sizeof(MIB_IPFORWARDROW) * nCount;
        return 1;
    }
    int GetIpAddrTable(MIB_IPADDRTABLE* a_pTable, DWORD* a_pdwSize, BOOL) override
    {
        bsd_ifaddrs* pList = nullptr;
        if (bsd_getifaddrs(&pList) != 0) {
            ULOG_FN(LOGLEVEL_ERROR, "CMacOSXRouteTable::GetIpAddrTable()", "getifaddrs failed");
            return -1;
        }
        DWORD nCap = 0;
        if (a_pTable) {
            nCap = *a_pdwSize >= 4 ? (*a_pdwSize - 4) / sizeof(MIB_IPADDRROW) : 0;
            a_pTable->dwNumEntries = 0;
        }
        DWORD nCount = 0;
        for (bsd_ifaddrs* p = pList; p; p = p->ifa_next) {
            if (!p->ifa_addr || p->ifa_addr->sa_family != BSD_AF_INET || (p->ifa_flags & 0x41) != 0x41)
                continue;
            if (nCount < nCap) {
                MIB_IPADDRROW& r = a_pTable->table[a_pTable->dwNumEntries++];
                r = MIB_IPADDRROW{};
                r.dwAddr = Sin(p->ifa_addr);
                r.dwIndex = bsd_if_nametoindex(p->ifa_name);
                r.dwMask = Sin(p->ifa_netmask);
                r.dwBCastAddr = Sin(p->ifa_dst);
                r.dwReasmSize = p->ifa_flags;
                r.wType = 2;
            }
            ++nCount;
        }
        bsd_freeifaddrs(pList);
        if (nCount <= nCap)
            return 0;
        *a_pdwSize = 4 + sizeof(MIB_IPADDRROW) * nCount;
        return 1;
    }
    int GetAdaptersInfo(_IP_ADAPTER_INFO*, DWORD*) override { return 0; }
    int GetAdaptersAddresses(unsigned long, unsigned long, void*, void*, DWORD* a_pdwSize) override
    {
        ULOG_FN(LOGLEVEL_STANDARD, "CMacOSXRouteTable::GetAdaptersAddresses()", "Unsupported");
        if (a_pdwSize)
            *a_pdwSize = 0;
        return 0;
    }

private:
    static int Update(MIB_IPFORWARDROW* a_p, uint8_t a_nType)
    {
        static const char* const kFn = "CMacOSXRouteTable - UpdateIpForwardEntry()";
        if (!a_p)
            return -1;
        bsd_rt_msgbuf buf{};
        bsd_rt_msghdr& h = buf.m_rtm;
        h.rtm_version = BSD_RTM_VERSION;
        h.rtm_type = a_nType;
        h.rtm_flags = static_cast<int32_t>(a_p->dwForwardMetric5 ? (a_p->dwForwardMetric5 & ~BSD_RTF_PRCLONING)
                                                                  : (BSD_RTF_UP | BSD_RTF_STATIC));
        h.rtm_seq = 1;
        h.rtm_pid = getpid();
        h.rtm_inits = BSD_RTV_HOPCOUNT;
        h.rtm_rmx.rmx_hopcount = a_p->dwForwardMetric1;
        h.rtm_index = static_cast<uint16_t>(a_p->dwForwardIfIndex & 0xFFFF);
        bsd_sockaddr_in dst = MakeSin(a_p->dwForwardDest);
        bsd_sockaddr_in gw = MakeSin(a_p->dwForwardNextHop);
        bsd_sockaddr_in mask = MakeSin(a_p->dwForwardMask);
        const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
        slots[0] = reinterpret_cast<const bsd_sockaddr*>(&dst);
        slots[1] = reinterpret_cast<const bsd_sockaddr*>(&gw);
        slots[2] = reinterpret_cast<const bsd_sockaddr*>(&mask);
        std::vector<uint8_t> msg = rt_build_msg(h, slots);
        std::memcpy(&buf, msg.data(), msg.size());
        bool bReplied = false;
        int nErr = Exchange(buf, msg.size(), &bReplied);
        if (nErr != 0) {
            if (a_nType == BSD_RTM_ADD && nErr == EEXIST) {
                ULOG_FN(LOGLEVEL_ERROR, kFn, "route exists!\n");
                return -4;
            }
            if (a_nType == BSD_RTM_DELETE && nErr == ESRCH) {
                ULOG_FN(LOGLEVEL_ERROR, kFn, "no such route!\n");
                return -3;
            }
            ULOG_FN(LOGLEVEL_ERROR, kFn, "write() failed=%1, %2\n", nErr, std::strerror(nErr));
            return -1;
        }
        if (!bReplied) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "bad response: read() return=%1 errno=%2, %3\n", 0, 0, "");
            return -1;
        }
        if (buf.m_rtm.rtm_errno != 0) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "RTM_ADD error=%1, %2\n", buf.m_rtm.rtm_errno, std::strerror(buf.m_rtm.rtm_errno));
            return -1;
        }
        return 0;
    }
};

} // namespace

CRouteTable* NewSystemRouteTable()
{
    return new CIPv4RouteSocketTable();
}

DWORD SystemIfaceAddr(DWORD a_dwIfIndex)
{
    bsd_ifaddrs* pList = nullptr;
    if (bsd_getifaddrs(&pList) != 0)
        return 0xFFFFFFFF;
    DWORD dw = 0;
    for (bsd_ifaddrs* p = pList; p; p = p->ifa_next) {
        if (p->ifa_addr && p->ifa_addr->sa_family == BSD_AF_INET && bsd_if_nametoindex(p->ifa_name) == a_dwIfIndex) {
            dw = Sin(p->ifa_addr);
            break;
        }
    }
    bsd_freeifaddrs(pList);
    return dw;
}

} // namespace routing_detail

#endif
