// IPv4 route access over the routing socket: route lookup, add/change/delete of rows, the
// route dump as a forward table, and the interface address table.
#include <platform/CMacOSXRouteTable.h>

#include "RouteSocketGuard.h"

#include <base/UErrorLog.h>
#include <routing/if_names.h>
#include <routing/route_socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <net/if.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSkippedFlags = BSD_RTF_WASCLONED | BSD_RTF_PROTO1 | BSD_RTF_PROTO2 | BSD_RTF_PROTO3;
constexpr DWORD kNoAddress = 0xFFFFFFFF;
constexpr DWORD kFwdRowSize = sizeof(MIB_IPFORWARDROW);
constexpr DWORD kAddrRowSize = sizeof(MIB_IPADDRROW);

#define ROUTE_LOGF(level, function, ...)                                       \
    do {                                                                       \
        if (::uLogEnabled(level))                                              \
            ::uLogLineF((level), __FILE__, __LINE__, (function), __VA_ARGS__); \
    } while (0)

bsd_sockaddr_in makeIn(DWORD a_addr)
{
    bsd_sockaddr_in sa{};
    sa.sin_len = sizeof(sa);
    sa.sin_family = BSD_AF_INET;
    sa.sin_addr.s_addr = a_addr;
    return sa;
}

// The IPv4 address bytes of a message address; bytes past its length byte count as zero.
DWORD inAddrOf(const bsd_sockaddr* a_sa)
{
    unsigned char raw[sizeof(bsd_sockaddr_in)] = {};
    std::memcpy(raw, a_sa, std::min<size_t>(a_sa->sa_len, sizeof(raw)));
    DWORD addr;
    std::memcpy(&addr, raw + offsetof(bsd_sockaddr_in, sin_addr), sizeof(addr));
    return addr;
}

unsigned dlIndexOf(const bsd_sockaddr* a_sa)
{
    bsd_sockaddr_dl dl{};
    std::memcpy(&dl, a_sa, std::min<size_t>(a_sa->sa_len, sizeof(dl)));
    return dl.sdl_index;
}

// The route dump of all families; retried when the table grew between the two calls.
int fetchDump(std::vector<uint8_t>& a_buf, const char* a_pszFunction)
{
    for (int attempt = 1;; ++attempt) {
        size_t size = 0;
        if (rt_dump(0, nullptr, &size) != 0) {
            int e = errno;
            ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2, %3", "sysctl request mib size failed", e, strerror(e));
            return -1;
        }
        try {
            a_buf.assign(size, 0);
        } catch (const std::bad_alloc&) {
            int e = ENOMEM;
            ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2, %3", "malloc error", e, strerror(e));
            return -1;
        }
        if (rt_dump(0, a_buf.data(), &size) == 0) {
            a_buf.resize(size);
            return 0;
        }
        int e = errno;
        if (e != ENOMEM) {
            ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2, %3", "sysctl failed", e, strerror(e));
            return -1;
        }
        if (attempt == 3) {
            ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2", "ENOMEM returned. Retry count exceeded limit.", 3);
            return -1;
        }
    }
}

// Sends one IPv4 add, delete or change for a row.
int UpdateIpForwardEntry(MIB_IPFORWARDROW* a_pRoute, int a_nType)
{
    static const char* const FN = "CMacOSXRouteTable - UpdateIpForwardEntry()";
    if (!a_pRoute) {
        ROUTE_LOGF(LOGLEVEL_ERROR, "CMacOSXRouteTable - UpdateIpForwardEntry", "invalid param pRoute = NULL.\n");
        return -1;
    }
    bsd_rt_msgbuf msg{};
    RouteSocketGuard sock;
    if (!sock.ok()) {
        int e = errno;
        ROUTE_LOGF(LOGLEVEL_ERROR, FN, "socket() failed=%d, %s\n", e, strerror(e));
        return -1;
    }
    bsd_rt_msghdr& rtm = msg.m_rtm;
    rtm.rtm_version = BSD_RTM_VERSION;
    rtm.rtm_type = static_cast<uint8_t>(a_nType);
    uint32_t flags =
        a_pRoute->dwForwardMetric5 ? (a_pRoute->dwForwardMetric5 & ~BSD_RTF_PRCLONING) : (BSD_RTF_UP | BSD_RTF_STATIC);
    rtm.rtm_flags = static_cast<int32_t>(flags);
    rtm.rtm_seq = 1;
    rtm.rtm_pid = getpid();
    rtm.rtm_errno = 0;
    rtm.rtm_inits = BSD_RTV_HOPCOUNT;
    rtm.rtm_rmx.rmx_hopcount = a_pRoute->dwForwardMetric1;
    rtm.rtm_index = static_cast<uint16_t>(a_pRoute->dwForwardIfIndex & 0xFFFF);

    bsd_sockaddr_in dst = makeIn(a_pRoute->dwForwardDest);
    bsd_sockaddr_in gw = makeIn(a_pRoute->dwForwardNextHop); // sent even when 0
    bsd_sockaddr_in mask = makeIn(a_pRoute->dwForwardMask);
    size_t off = sizeof(bsd_rt_msghdr);
    off = rt_put_sa(&msg, sizeof(msg), off, reinterpret_cast<bsd_sockaddr*>(&dst));
    off = rt_put_sa(&msg, sizeof(msg), off, reinterpret_cast<bsd_sockaddr*>(&gw));
    off = rt_put_sa(&msg, sizeof(msg), off, reinterpret_cast<bsd_sockaddr*>(&mask));
    rtm.rtm_addrs = static_cast<int32_t>(BSD_RTA_DST | BSD_RTA_GATEWAY | BSD_RTA_NETMASK);
    rtm.rtm_msglen = static_cast<uint16_t>(off); // 140

    RecordedChange record(&msg, off);
    if (!record.allowed()) {
        ROUTE_LOGF(LOGLEVEL_ERROR, FN, "change not recorded, not sent\n");
        return -1;
    }
    if (rt_write(sock.fd(), &msg, off) < 0) {
        int e = errno;
        record.refused();
        if (a_nType == BSD_RTM_ADD && e == EEXIST) {
            ROUTE_LOGF(LOGLEVEL_ERROR, FN, "route exists!\n");
            return -4;
        }
        if (a_nType == BSD_RTM_DELETE && e == ESRCH) {
            ROUTE_LOGF(LOGLEVEL_ERROR, FN, "no such route!\n");
            return -3;
        }
        ROUTE_LOGF(LOGLEVEL_ERROR, FN, "write() failed=%d, %s\n", e, strerror(e));
        return -1;
    }

    std::memset(&msg, 0, sizeof(msg));
    ssize_t n;
    do {
        n = rt_read(sock.fd(), &msg, sizeof(msg));
    } while (n > static_cast<ssize_t>(sizeof(bsd_rt_msghdr)) && !isOurRouteReply(msg));
    if (n < static_cast<ssize_t>(sizeof(bsd_rt_msghdr))) {
        int e = errno;
        record.unanswered();
        ROUTE_LOGF(LOGLEVEL_ERROR, FN, "bad response: read() return=%d errno=%d, %s\n", static_cast<int>(n), e,
                   strerror(e));
        return -1;
    }
    if (msg.m_rtm.rtm_errno != 0) {
        int e = msg.m_rtm.rtm_errno;
        record.refused();
        ROUTE_LOGF(LOGLEVEL_ERROR, FN, "RTM_ADD error=%d, %s\n", e, strerror(e));
        return -1;
    }
    return 0;
}

} // namespace

void get_rtaddrs(int a_nAddrs, bsd_sockaddr* a_pSa, bsd_sockaddr** a_ppRtiInfo)
{
    if (!a_ppRtiInfo)
        return;
    auto* p = reinterpret_cast<unsigned char*>(a_pSa);
    for (unsigned i = 0; i < BSD_RTAX_MAX; ++i) {
        if ((static_cast<unsigned>(a_nAddrs) & (1u << i)) && p) {
            a_ppRtiInfo[i] = reinterpret_cast<bsd_sockaddr*>(p);
            p += bsd_sa_roundup(reinterpret_cast<bsd_sockaddr*>(p));
        } else {
            a_ppRtiInfo[i] = nullptr;
        }
    }
}

bool is_default_route(bsd_sockaddr* a_pDst, bsd_sockaddr* a_pMask)
{
    if (!a_pDst || !a_pMask || a_pDst->sa_family != BSD_AF_INET || inAddrOf(a_pDst) != 0)
        return false;
    return a_pMask->sa_len == 0 || inAddrOf(a_pMask) == 0;
}

namespace {

// The first IPv4 address of every interface, from one reading of the interface list. A table
// walk asks for many interfaces; one reading each would make it cost the square of their number.
class IfaceAddrs {
public:
    // As GetIfaceAddr: the address, 0 without one, 0xFFFFFFFF when the list cannot be read.
    DWORD of(DWORD a_dwIfIndex)
    {
        if (!m_read) {
            m_read = true;
            bsd_ifaddrs* list = nullptr;
            if (bsd_getifaddrs(&list) != 0) {
                int e = errno;
                ULOG_FN(LOGLEVEL_ERROR, "CMacOSXRouteTable - GetIfaceAddr()", "%1, %2, %3", "getifaddrs failed", e,
                        strerror(e));
                m_failed = true;
                return kNoAddress;
            }
            std::map<std::string, unsigned> indexes; // one lookup per interface, not per address
            for (bsd_ifaddrs* i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || i->ifa_addr->sa_family != BSD_AF_INET)
                    continue;
                auto known = indexes.find(i->ifa_name);
                unsigned index =
                    known != indexes.end() ? known->second : (indexes[i->ifa_name] = bsd_if_nametoindex(i->ifa_name));
                m_addrs.emplace(index, inAddrOf(i->ifa_addr)); // the first address stays
            }
            bsd_freeifaddrs(list);
        }
        if (m_failed)
            return kNoAddress;
        auto it = m_addrs.find(a_dwIfIndex);
        return it == m_addrs.end() ? 0 : it->second;
    }

private:
    bool m_read = false;
    bool m_failed = false;
    std::map<unsigned, DWORD> m_addrs;
};

} // namespace

DWORD GetIfaceAddr(DWORD a_dwIfIndex)
{
    return IfaceAddrs().of(a_dwIfIndex);
}

int GetRouteForAddr(DWORD a_dwDest, MIB_IPFORWARDROW* a_pRow, int a_nType, signed char a_bScoped, DWORD a_dwScopeIf)
{
    static const char* const FN = "CMacOSXRouteTable - GetRouteForAddr()";
    if (!a_pRow)
        return -1;
    bsd_rt_msgbuf msg{};
    std::memset(a_pRow, 0, sizeof(*a_pRow));
    a_pRow->dwForwardIfIndex = kNoAddress;

    RouteSocketGuard sock;
    if (!sock.ok()) {
        int e = errno;
        ULOG_FN(LOGLEVEL_ERROR, FN, "%1, %2, %3", "socket() failed", e, strerror(e));
        return -1;
    }
    bsd_rt_msghdr& rtm = msg.m_rtm;
    rtm.rtm_version = BSD_RTM_VERSION;
    rtm.rtm_type = static_cast<uint8_t>(a_nType);
    uint32_t flags = BSD_RTF_UP;
    if (a_bScoped) {
        flags |= BSD_RTF_IFSCOPE;
        rtm.rtm_index = static_cast<uint16_t>(a_dwScopeIf);
    }
    rtm.rtm_flags = static_cast<int32_t>(flags);
    rtm.rtm_seq = 1;
    rtm.rtm_pid = getpid();
    rtm.rtm_inits = 0xFF;
    rtm.rtm_rmx.rmx_hopcount = 1;
    bsd_sockaddr_in dst = makeIn(a_dwDest);
    bsd_sockaddr_dl ifp{};
    ifp.sdl_len = sizeof(ifp);
    ifp.sdl_family = BSD_AF_LINK;
    size_t off = sizeof(bsd_rt_msghdr);
    off = rt_put_sa(&msg, sizeof(msg), off, reinterpret_cast<bsd_sockaddr*>(&dst));
    off = rt_put_sa(&msg, sizeof(msg), off, reinterpret_cast<bsd_sockaddr*>(&ifp));
    rtm.rtm_addrs = static_cast<int32_t>(BSD_RTA_DST | BSD_RTA_IFP);
    rtm.rtm_msglen = static_cast<uint16_t>(off); // 128

    size_t have = 0;
    if (sock.exchange(msg, off, FN, have) != 0)
        return -1;

    a_pRow->dwForwardMetric5 = static_cast<uint32_t>(msg.m_rtm.rtm_flags) & ~BSD_RTF_DONE;
    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    rt_split_addrs(&msg, std::min<size_t>(have, msg.m_rtm.rtm_msglen ? msg.m_rtm.rtm_msglen : have), slots);
    if (slots[0])
        a_pRow->dwForwardDest = inAddrOf(slots[0]);
    if (const bsd_sockaddr* gw = slots[1]) {
        if (gw->sa_family == BSD_AF_LINK) {
            a_pRow->dwForwardType = BSD_AF_LINK;
            a_pRow->dwForwardNextHop = kNoAddress;
        } else if (gw->sa_family == BSD_AF_INET) {
            a_pRow->dwForwardNextHop = inAddrOf(gw);
            a_pRow->dwForwardType = BSD_AF_INET;
        } else {
            ULOG_FN(LOGLEVEL_EXTENDED, "CMacOSXRouteTable - GetRouteForAddr() RTA_GATEWAY(AF_LINK):", "%1",
                    "unknown gw family");
        }
    }
    if (slots[4] && slots[4]->sa_family == BSD_AF_LINK)
        a_pRow->dwForwardIfIndex = dlIndexOf(slots[4]);
    if (a_pRow->dwForwardNextHop == kNoAddress && a_pRow->dwForwardIfIndex != kNoAddress)
        a_pRow->dwForwardNextHop = GetIfaceAddr(a_pRow->dwForwardIfIndex);
    return 0;
}

bool CMacOSXRouteTable::Init()
{
    return true;
}

int CMacOSXRouteTable::CreateIpForwardEntry(MIB_IPFORWARDROW* a_pRoute)
{
    ULOG_FN(LOGLEVEL_EXTENDED, "CMacOSXRouteTable::CreateIpForwardEntry()", "%1",
            CRouteTable::toHumanReadable(a_pRoute));
    return (UpdateIpForwardEntry(a_pRoute, BSD_RTM_ADD));
}

int CMacOSXRouteTable::SetIpForwardEntry(MIB_IPFORWARDROW* a_pRoute)
{
    ULOG_FN(LOGLEVEL_EXTENDED, "CMacOSXRouteTable::SetIpForwardEntry()", "%1", CRouteTable::toHumanReadable(a_pRoute));
    return (UpdateIpForwardEntry(a_pRoute, BSD_RTM_CHANGE));
}

int CMacOSXRouteTable::DeleteIpForwardEntry(MIB_IPFORWARDROW* a_pRoute)
{
    ULOG_FN(LOGLEVEL_EXTENDED, "CMacOSXRouteTable::DeleteIpForwardEntry()", "%1",
            CRouteTable::toHumanReadable(a_pRoute));
    if (!a_pRoute)
        return (UpdateIpForwardEntry(nullptr, BSD_RTM_DELETE));
    // A route that now leaves by another interface counts as gone already.
    MIB_IPFORWARDROW found;
    GetRouteForAddr(a_pRoute->dwForwardDest, &found, BSD_RTM_GET,
                    (a_pRoute->dwForwardMetric5 & BSD_RTF_IFSCOPE) ? 1 : 0, a_pRoute->dwForwardIfIndex);
    if (found.dwForwardIfIndex != a_pRoute->dwForwardIfIndex)
        return 0;
    return (UpdateIpForwardEntry(a_pRoute, BSD_RTM_DELETE));
}

int CMacOSXRouteTable::GetIpForwardTable(MIB_IPFORWARDTABLE* a_pTable, DWORD* a_pdwSize, BOOL /*a_bOrder*/)
{
    static const char* const FN = "CMacOSXRouteTable::GetIpForwardTable()";
    if (!a_pdwSize)
        return -1;
    std::vector<uint8_t> dump;
    if (fetchDump(dump, FN) != 0)
        return -1;

    DWORD capacity = 0;
    if (a_pTable && *a_pdwSize >= sizeof(DWORD)) {
        capacity = (*a_pdwSize - sizeof(DWORD)) / kFwdRowSize;
        a_pTable->dwNumEntries = 0; // only when the count itself fits
    }
    DWORD count = 0;
    IfaceAddrs ifaceAddrs;
    for (size_t off = 0; off + sizeof(bsd_rt_msghdr) <= dump.size();) {
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, dump.data() + off, sizeof(hdr));
        if (hdr.rtm_msglen == 0 || off + hdr.rtm_msglen > dump.size())
            break;
        const bsd_sockaddr* slots[BSD_RTAX_MAX];
        rt_split_addrs(dump.data() + off, hdr.rtm_msglen, slots);
        const bsd_sockaddr* first = nullptr;
        for (const bsd_sockaddr* s : slots)
            if (s) {
                first = s;
                break;
            }
        uint32_t flags = static_cast<uint32_t>(hdr.rtm_flags);
        if (first && first->sa_family == BSD_AF_INET && !(flags & kSkippedFlags)) {
            if (count < capacity) {
                MIB_IPFORWARDROW& row = a_pTable->table[count];
                std::memset(&row, 0, sizeof(row));
                row.dwForwardAge = static_cast<DWORD>(hdr.rtm_rmx.rmx_expire);
                row.dwForwardIfIndex = hdr.rtm_index;
                row.dwForwardMetric1 = hdr.rtm_rmx.rmx_hopcount;
                row.dwForwardMetric5 = flags;
                row.dwForwardDest = slots[0] ? inAddrOf(slots[0]) : 0;
                if (flags & BSD_RTF_HOST) {
                    row.dwForwardMask = 0xFFFFFFFF;
                } else if (const bsd_sockaddr* m = slots[2]) {
                    bool isDefault = slots[0] && row.dwForwardDest == 0 && (m->sa_len == 0 || inAddrOf(m) == 0);
                    row.dwForwardMask = isDefault ? 0 : inAddrOf(m);
                }
                if (const bsd_sockaddr* gw = slots[1]) {
                    row.dwForwardType = gw->sa_family;
                    if (gw->sa_family == BSD_AF_LINK)
                        row.dwForwardNextHop = ifaceAddrs.of(hdr.rtm_index);
                    else if (gw->sa_family == BSD_AF_INET)
                        row.dwForwardNextHop = inAddrOf(gw);
                }
                ++a_pTable->dwNumEntries;
            }
            ++count;
        }
        off += hdr.rtm_msglen;
    }
    if (count <= capacity)
        return 0;
    *a_pdwSize = sizeof(DWORD) + kFwdRowSize * count;
    return 1;
}

int CMacOSXRouteTable::GetIpAddrTable(MIB_IPADDRTABLE* a_pTable, DWORD* a_pdwSize, BOOL /*a_bOrder*/)
{
    if (!a_pdwSize)
        return -1;
    bsd_ifaddrs* list = nullptr;
    if (bsd_getifaddrs(&list) != 0) {
        int e = errno;
        ULOG_FN(LOGLEVEL_ERROR, "CMacOSXRouteTable::GetIpAddrTable()", "%1, %2, %3", "getifaddrs failed", e,
                strerror(e));
        return -1;
    }
    DWORD capacity = 0;
    if (a_pTable && *a_pdwSize >= sizeof(DWORD)) {
        capacity = (*a_pdwSize - sizeof(DWORD)) / kAddrRowSize;
        a_pTable->dwNumEntries = 0;
    }
    DWORD count = 0;
    for (bsd_ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != BSD_AF_INET)
            continue;
        if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
            continue;
        if (count < capacity) {
            MIB_IPADDRROW& row = a_pTable->table[count];
            std::memset(&row, 0, sizeof(row));
            row.dwAddr = inAddrOf(i->ifa_addr);
            row.dwIndex = bsd_if_nametoindex(i->ifa_name);
            row.dwMask = i->ifa_netmask ? inAddrOf(i->ifa_netmask) : 0;
            row.dwBCastAddr = i->ifa_dst ? inAddrOf(i->ifa_dst) : 0;
            row.dwReasmSize = i->ifa_flags;
            row.unused1 = 0;
            row.wType = BSD_AF_INET;
            ++a_pTable->dwNumEntries;
        }
        ++count;
    }
    bsd_freeifaddrs(list);
    if (count <= capacity)
        return 0;
    *a_pdwSize = sizeof(DWORD) + kAddrRowSize * count;
    return 1;
}

int CMacOSXRouteTable::GetAdaptersInfo(_IP_ADAPTER_INFO* /*a_pInfo*/, DWORD* /*a_pdwSize*/)
{
    return 0;
}

int CMacOSXRouteTable::GetAdaptersAddresses(unsigned long /*a_nFamily*/, unsigned long /*a_nFlags*/,
                                            void* /*a_pReserved*/, void* /*a_pAddresses*/, DWORD* a_pdwSize)
{
    ULOG_FN(LOGLEVEL_STANDARD, "CMacOSXRouteTable::GetAdaptersAddresses()", "%1", "Unsupported");
    if (a_pdwSize)
        *a_pdwSize = 0;
    return 0;
}
