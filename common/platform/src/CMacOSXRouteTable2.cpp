// Family-neutral route access: IPv4 and IPv6 routes as ROUTE_TABLE_ENTRY over the routing
// socket, route and address tables, and the IPv6 zone conversion. Bodies throw UException and
// the operations turn it into their result code at their boundary.
#include <platform/CMacOSXRouteTable.h>

#include "RouteSocketGuard.h"

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <routing/if_names.h>
#include <routing/route_socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSkippedFlags = BSD_RTF_WASCLONED | BSD_RTF_PROTO1 | BSD_RTF_PROTO2 | BSD_RTF_PROTO3;

#define ROUTE_THROW(function, code, ...) throw ::UException((code), __FILE__, (function), __LINE__, __VA_ARGS__)

// The operation's boundary: a UException gives its code, anything else -1; both logged once
// more as "EXCEPTION caught: <context>" with an empty function field.
template <class F>
int guarded(const char* a_pszContext, F&& a_fn)
{
    try {
        return a_fn();
    } catch (const UBreakException&) {
        return 0;
    } catch (const UException& e) {
        uLogCaught(a_pszContext, nullptr, __FILE__, __LINE__, "");
        return e.GetErrorCode();
    } catch (const std::exception&) {
        uLogCaught(a_pszContext, nullptr, __FILE__, __LINE__, "");
        return -1;
    } catch (...) {
        uLogCaught(a_pszContext, nullptr, __FILE__, __LINE__, "");
        return -1;
    }
}

bsd_sockaddr* asSa(bsd_sockaddr_storage& a_ss)
{
    return reinterpret_cast<bsd_sockaddr*>(&a_ss);
}

// A copy of a message address into a record field: as many bytes as its length byte says.
void copyAddr(bsd_sockaddr_storage& a_to, const bsd_sockaddr* a_from)
{
    std::memset(&a_to, 0, sizeof(a_to));
    std::memcpy(&a_to, a_from, std::min<size_t>(a_from->sa_len, sizeof(a_to)));
}

// The prefix of a netmask from a message; the mask takes the destination's family when it has
// none of its own.
unsigned prefixOf(const bsd_sockaddr* a_mask, uint8_t a_family, const char* a_pszFunction)
{
    bsd_sockaddr_storage mask;
    copyAddr(mask, a_mask);
    if (mask.ss_family != BSD_AF_INET && mask.ss_family != BSD_AF_INET6)
        mask.ss_family = a_family;
    unsigned char prefix = 0;
    if (sock_mask2plen(asSa(mask), &prefix) != 0)
        ROUTE_THROW(a_pszFunction, -1, "EXCEPTION - %s", "Failed to convert mask to prefix");
    return prefix;
}

template <class Table, class Entry>
Table* newTable(const std::vector<Entry>& a_entries)
{
    size_t size = offsetof(Table, Table) + sizeof(Entry) * a_entries.size();
    size = std::max(size, sizeof(Table));
    auto* table = static_cast<Table*>(std::calloc(1, size));
    if (!table)
        throw std::bad_alloc();
    table->NumEntries = static_cast<uint32_t>(a_entries.size());
    if (!a_entries.empty())
        std::memcpy(&table->Table[0], a_entries.data(), sizeof(Entry) * a_entries.size());
    return table;
}

} // namespace

void CMacOSXRouteTable::ConvertLLScope(bsd_sockaddr* a_pAddr)
{
    if (!a_pAddr || a_pAddr->sa_family != BSD_AF_INET6)
        return;
    auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(a_pAddr);
    if (in6->sin6_scope_id == 0)
        return;
    in6->sin6_addr.s6_addr[2] = static_cast<uint8_t>(in6->sin6_scope_id >> 8);
    in6->sin6_addr.s6_addr[3] = static_cast<uint8_t>(in6->sin6_scope_id);
    in6->sin6_scope_id = 0;
}

void CMacOSXRouteTable::ExtractLLScope(bsd_sockaddr* a_pAddr)
{
    static const char* const FN = "CMacOSXRouteTable::ExtractLLScope()";
    if (!a_pAddr || a_pAddr->sa_family != BSD_AF_INET6)
        return;
    auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(a_pAddr);
    uint8_t* b = in6->sin6_addr.s6_addr;
    bool linkLocal = b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF;
    bool llMulticast = b[0] == 0xFF && (b[1] & 0x0F) == 0x2 && (b[1] >> 4) != 0x3;
    if (linkLocal || llMulticast) {
        uint32_t zone = (static_cast<uint32_t>(b[2]) << 8) | b[3];
        if (in6->sin6_scope_id == 0)
            in6->sin6_scope_id = zone;
        else if (in6->sin6_scope_id != zone)
            ULOG_FN(LOGLEVEL_STANDARD, FN, "%1, %2, %3", "Different values of scope_id", in6->sin6_scope_id, zone);
        b[2] = b[3] = 0;
    } else if (in6->sin6_scope_id != 0) {
        ULOG_FN(LOGLEVEL_STANDARD, FN, "%1, %2", "scope_id is not zero for not link local addresss",
                in6->sin6_scope_id);
        in6->sin6_scope_id = 0;
    }
}

int CMacOSXRouteTable::UpdateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry, int a_nType)
{
    static const char* const FN = "CMacOSXRouteTable::UpdateIpForwardEntry2()";
    return guarded("CMacOSXRouteTable::UpdateIpForwardEntry2 - EXCEPTION", [&]() -> int {
        if (!a_pEntry)
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid Parameter");
        ROUTE_TABLE_ENTRY entry = *a_pEntry; // the caller's entry is never changed
        bsd_rt_msgbuf msg{};
        RouteSocketGuard sock;
        if (!sock.ok()) {
            int e = errno;
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s", "UpdateIpForwardEntry() socket() failed",
                        std::to_string(e).c_str(), strerror(e));
        }
        bsd_rt_msghdr& rtm = msg.m_rtm;
        rtm.rtm_version = BSD_RTM_VERSION;
        rtm.rtm_type = static_cast<uint8_t>(a_nType);
        uint32_t flags = entry.Flags ? (entry.Flags & ~BSD_RTF_PRCLONING) : (BSD_RTF_UP | BSD_RTF_STATIC);
        rtm.rtm_seq = 1;
        rtm.rtm_pid = getpid();
        rtm.rtm_errno = 0;
        rtm.rtm_inits = BSD_RTV_HOPCOUNT;
        rtm.rtm_rmx.rmx_hopcount = static_cast<uint32_t>(entry.Metric);
        rtm.rtm_index = static_cast<uint16_t>(entry.InterfaceIndex & 0xFFFF);

        bsd_sockaddr* dst = asSa(entry.Destination);
        const uint8_t family = dst->sa_family;
        if (dst->sa_len == 0 || (family != BSD_AF_INET && family != BSD_AF_INET6) ||
            dst->sa_len > sizeof(bsd_sockaddr_storage))
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid Route Entry");
        if (family == BSD_AF_INET6)
            ConvertLLScope(dst);
        size_t off = rt_put_sa(&msg, sizeof(msg), sizeof(bsd_rt_msghdr), dst);
        uint32_t addrs = BSD_RTA_DST;

        bsd_sockaddr* gw = asSa(entry.Gateway);
        bsd_sockaddr_dl link{};
        if (gw->sa_len != 0) {
            if (gw->sa_len > sizeof(bsd_sockaddr_storage))
                ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid Route Entry");
            flags |= BSD_RTF_GATEWAY;
            if (gw->sa_family == BSD_AF_INET6)
                ConvertLLScope(gw);
            off = rt_put_sa(&msg, sizeof(msg), off, gw);
            addrs |= BSD_RTA_GATEWAY;
        } else {
            flags &= ~BSD_RTF_GATEWAY;
            if (entry.InterfaceIndex != 0) {
                link.sdl_len = sizeof(link);
                link.sdl_family = BSD_AF_LINK;
                link.sdl_index = static_cast<uint16_t>(entry.InterfaceIndex);
                off = rt_put_sa(&msg, sizeof(msg), off, reinterpret_cast<bsd_sockaddr*>(&link));
                addrs |= BSD_RTA_GATEWAY;
            }
        }

        bsd_sockaddr_storage mask{};
        const unsigned width = family == BSD_AF_INET ? 32 : 128;
        if (entry.PrefixLength != 0) {
            mask.ss_family = family;
            // An IPv4 prefix above 32 has no mask: refused rather than sent cut short.
            if (entry.PrefixLength > width || plen2mask(entry.PrefixLength, asSa(mask)) != 0)
                ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s", "Invalid Prefix Length",
                            std::to_string(static_cast<unsigned>(entry.PrefixLength)).c_str());
            if (entry.PrefixLength == width && !(flags & BSD_RTF_CLONING))
                flags |= BSD_RTF_HOST;
        }
        off = rt_put_sa(&msg, sizeof(msg), off, asSa(mask)); // an empty mask takes 4 bytes
        addrs |= BSD_RTA_NETMASK;
        if (off == 0)
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid Route Entry");
        rtm.rtm_flags = static_cast<int32_t>(flags);
        rtm.rtm_addrs = static_cast<int32_t>(addrs);
        rtm.rtm_msglen = static_cast<uint16_t>(off);

        RecordedChange record(&msg, off);
        if (!record.allowed())
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "change not recorded, not sent");
        if (rt_write(sock.fd(), &msg, off) < 0) {
            int e = errno;
            record.refused();
            if (a_nType == BSD_RTM_ADD && e == EEXIST)
                ROUTE_THROW(FN, -4, "EXCEPTION - %s", "Route exists!");
            if (a_nType == BSD_RTM_DELETE && e == ESRCH)
                ROUTE_THROW(FN, -3, "EXCEPTION - %s", "No Such Route!");
            ROUTE_THROW(FN, e, "EXCEPTION - %s, %s", "write failed", strerror(e));
        }
        std::memset(&msg, 0, sizeof(msg));
        for (;;) {
            ssize_t n = rt_read(sock.fd(), &msg, sizeof(msg));
            if (n < static_cast<ssize_t>(sizeof(bsd_rt_msghdr))) {
                int e = errno;
                record.unanswered();
                ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s, %s", "Bad response",
                            std::to_string(static_cast<unsigned long>(n)).c_str(), std::to_string(e).c_str(),
                            strerror(e));
            }
            if (n == static_cast<ssize_t>(sizeof(bsd_rt_msghdr)) || isOurRouteReply(msg))
                break;
        }
        if (msg.m_rtm.rtm_errno != 0) {
            int e = msg.m_rtm.rtm_errno;
            record.refused();
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s", "Operation failed", std::to_string(e).c_str(), strerror(e));
        }
        return 0;
    });
}

int CMacOSXRouteTable::CreateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry)
{
    return guarded("CMacOSXRouteTable::CreateIpForwardEntry2 - EXCEPTION",
                   [&] { return UpdateIpForwardEntry2(a_pEntry, BSD_RTM_ADD); });
}

int CMacOSXRouteTable::SetIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry)
{
    return guarded("CMacOSXRouteTable::SetIpForwardEntry2 - EXCEPTION",
                   [&] { return UpdateIpForwardEntry2(a_pEntry, BSD_RTM_CHANGE); });
}

int CMacOSXRouteTable::DeleteIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry)
{
    return guarded("CMacOSXRouteTable::DeleteIpForwardEntry2 - EXCEPTION",
                   [&] { return UpdateIpForwardEntry2(a_pEntry, BSD_RTM_DELETE); });
}

int CMacOSXRouteTable::GetBestRoute2(ROUTE_TABLE_ENTRY* a_pEntry)
{
    static const char* const FN = "CMacOSXRouteTable::GetBestRoute2()";
    return guarded("CMacOSXRouteTable::GetBestRoute2 - EXCEPTION", [&]() -> int {
        if (!a_pEntry)
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid Parameter");
        bsd_rt_msgbuf msg{};
        RouteSocketGuard sock;
        if (!sock.ok()) {
            int e = errno;
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s", "socket() failed", std::to_string(e).c_str(), strerror(e));
        }
        bsd_rt_msghdr& rtm = msg.m_rtm;
        rtm.rtm_version = BSD_RTM_VERSION;
        rtm.rtm_type = BSD_RTM_GET;
        rtm.rtm_flags = static_cast<int32_t>(BSD_RTF_UP);
        rtm.rtm_seq = 1;
        rtm.rtm_pid = getpid();
        rtm.rtm_inits = 0xFF;
        rtm.rtm_rmx.rmx_hopcount = 1;

        // The destination is prepared in the caller's entry.
        bsd_sockaddr* dst = asSa(a_pEntry->Destination);
        if (dst->sa_len > sizeof(bsd_sockaddr_storage))
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid Parameter");
        if (dst->sa_len == 0)
            dst->sa_len = dst->sa_family == BSD_AF_INET6 ? sizeof(bsd_sockaddr_in6) : sizeof(bsd_sockaddr_in);
        if (dst->sa_family == BSD_AF_INET6)
            ConvertLLScope(dst);
        bsd_sockaddr_dl ifp{};
        ifp.sdl_len = sizeof(ifp);
        ifp.sdl_family = BSD_AF_LINK;
        size_t off = rt_put_sa(&msg, sizeof(msg), sizeof(bsd_rt_msghdr), dst);
        off = off ? rt_put_sa(&msg, sizeof(msg), off, reinterpret_cast<bsd_sockaddr*>(&ifp)) : 0;
        if (off == 0)
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid Parameter");
        rtm.rtm_addrs = static_cast<int32_t>(BSD_RTA_DST | BSD_RTA_IFP);
        rtm.rtm_msglen = static_cast<uint16_t>(off);

        size_t have = 0;
        if (sock.exchange(msg, off, FN, have) != 0)
            return -1;

        std::memset(a_pEntry, 0, sizeof(*a_pEntry));
        a_pEntry->Flags = static_cast<uint32_t>(msg.m_rtm.rtm_flags) & ~BSD_RTF_DONE;
        a_pEntry->InterfaceIndex = msg.m_rtm.rtm_index;
        const bsd_sockaddr* slots[BSD_RTAX_MAX];
        rt_split_addrs(&msg, std::min<size_t>(have, msg.m_rtm.rtm_msglen ? msg.m_rtm.rtm_msglen : have), slots);
        uint8_t family = 0;
        if (slots[0]) {
            copyAddr(a_pEntry->Destination, slots[0]);
            family = a_pEntry->Destination.ss_family;
            ExtractLLScope(asSa(a_pEntry->Destination));
        }
        if (slots[1] && slots[1]->sa_family != BSD_AF_LINK) {
            copyAddr(a_pEntry->Gateway, slots[1]);
            ExtractLLScope(asSa(a_pEntry->Gateway));
        }
        if (slots[2])
            a_pEntry->PrefixLength = static_cast<uint8_t>(prefixOf(slots[2], family, FN));
        if (a_pEntry->Flags & BSD_RTF_HOST)
            a_pEntry->PrefixLength = family == BSD_AF_INET6 ? 128 : 32;
        return 0;
    });
}

int CMacOSXRouteTable::GetIpForwardTable2(BYTE a_nFamily, ROUTE_TABLE** a_ppTable)
{
    static const char* const FN = "CMacOSXRouteTable::GetIpForwardTable2()";
    return guarded("CMacOSXRouteTable::GetIpForwardTable2 - EXCEPTION", [&]() -> int {
        if (a_nFamily != 0 && a_nFamily != BSD_AF_INET && a_nFamily != BSD_AF_INET6)
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s", "Unsupport family", std::to_string(unsigned(a_nFamily)).c_str());
        if (!a_ppTable || *a_ppTable)
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Invalid arguments");
        size_t size = 0;
        if (rt_dump(a_nFamily, nullptr, &size) != 0) {
            int e = errno;
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s", "sysctl request mib size failed", std::to_string(e).c_str(),
                        strerror(e));
        }
        std::vector<uint8_t> dump;
        try {
            dump.assign(size, 0);
        } catch (const std::bad_alloc&) {
            int e = ENOMEM;
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s", "malloc error", std::to_string(e).c_str(), strerror(e));
        }
        if (rt_dump(a_nFamily, dump.data(), &size) != 0) {
            int e = errno;
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s", "sysctl failed", std::to_string(e).c_str(), strerror(e));
        }
        std::vector<ROUTE_TABLE_ENTRY> entries;
        for (size_t off = 0; off + sizeof(bsd_rt_msghdr) <= size;) {
            bsd_rt_msghdr hdr;
            std::memcpy(&hdr, dump.data() + off, sizeof(hdr));
            if (hdr.rtm_msglen == 0 || off + hdr.rtm_msglen > size)
                break;
            const size_t len = hdr.rtm_msglen;
            const uint8_t* at = dump.data() + off;
            off += len;
            uint32_t flags = static_cast<uint32_t>(hdr.rtm_flags);
            if (flags & kSkippedFlags)
                continue;
            const bsd_sockaddr* slots[BSD_RTAX_MAX];
            rt_split_addrs(at, len, slots);
            ROUTE_TABLE_ENTRY entry;
            std::memset(&entry, 0, sizeof(entry));
            entry.Expire = static_cast<uint64_t>(static_cast<int64_t>(hdr.rtm_rmx.rmx_expire));
            entry.InterfaceIndex = hdr.rtm_index;
            entry.Metric = hdr.rtm_rmx.rmx_hopcount;
            entry.Flags = flags;
            uint8_t family = 0;
            if (slots[0]) {
                family = slots[0]->sa_family;
                copyAddr(entry.Destination, slots[0]);
                ExtractLLScope(asSa(entry.Destination));
            } else {
                ULOG_FN(LOGLEVEL_STANDARD, FN, "%1", "************* Routing Entry has no RTA_DST *************");
            }
            if (const bsd_sockaddr* gw = slots[1]) {
                if (gw->sa_family == BSD_AF_INET || gw->sa_family == BSD_AF_INET6) {
                    copyAddr(entry.Gateway, gw);
                    ExtractLLScope(asSa(entry.Gateway));
                }
            } else {
                ULOG_FN(LOGLEVEL_STANDARD, FN, "%1", "************* Routing Entry has no RTA_GATEWAY *************");
            }
            if (flags & BSD_RTF_HOST)
                entry.PrefixLength = family == BSD_AF_INET6 ? 128 : 32;
            else if (slots[2])
                entry.PrefixLength = static_cast<uint8_t>(prefixOf(slots[2], family, FN));
            entries.push_back(entry);
        }
        *a_ppTable = newTable<ROUTE_TABLE>(entries);
        return 0;
    });
}

void CMacOSXRouteTable::FreeIpForwardTable2(ROUTE_TABLE* a_pTable)
{
    std::free(a_pTable);
}

int CMacOSXRouteTable::GetIpAddrTable2(BYTE a_nFamily, IPADDR_TABLE** a_ppTable)
{
    static const char* const FN = "CMacOSXRouteTable::GetIpAddrTable2()";
    return guarded("CMacOSXRouteTable::GetIpAddrTable2() - EXCEPTION", [&]() -> int {
        if (!a_ppTable || *a_ppTable)
            ROUTE_THROW(FN, -1, "EXCEPTION - %s", "Wrong Arguments");
        bsd_ifaddrs* list = nullptr;
        if (bsd_getifaddrs(&list) != 0) {
            int e = errno;
            ROUTE_THROW(FN, -1, "EXCEPTION - %s, %s, %s", "getifaddrs failed", std::to_string(e).c_str(), strerror(e));
        }
        std::unique_ptr<bsd_ifaddrs, void (*)(bsd_ifaddrs*)> owner(list, bsd_freeifaddrs);
        std::vector<IPADDR_TABLE_ENTRY> entries;
        for (bsd_ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || (i->ifa_addr->sa_family != BSD_AF_INET && i->ifa_addr->sa_family != BSD_AF_INET6))
                continue;
            if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
                continue;
            if (a_nFamily != 0 && i->ifa_addr->sa_family != a_nFamily)
                continue;
            IPADDR_TABLE_ENTRY entry;
            std::memset(&entry, 0, sizeof(entry));
            copyAddr(entry.Address, i->ifa_addr);
            entry.InterfaceIndex = bsd_if_nametoindex(i->ifa_name);
            entry.Flags = i->ifa_flags;
            if (i->ifa_netmask) {
                unsigned char prefix = 0;
                sock_mask2plen(i->ifa_netmask, &prefix);
                entry.PrefixLength = prefix;
            }
            entries.push_back(entry);
        }
        *a_ppTable = newTable<IPADDR_TABLE>(entries);
        return 0;
    });
}

void CMacOSXRouteTable::FreeIpAddrTable2(IPADDR_TABLE* a_pTable)
{
    std::free(a_pTable);
}

int CMacOSXRouteTable::GetIfaceAddr2(IPADDR_TABLE_ENTRY* /*a_pEntry*/)
{
    return 0;
}
