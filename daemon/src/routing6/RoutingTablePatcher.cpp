// The patcher's model: snapshots, the include interface, address and route helpers, and the
// best-route lookup.
#include <daemon/routing6/RoutingTablePatcher.h>

#include "patcher_log.h"

#include <base/HostAddress.h>
#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <routing/if_names.h>
#include <routing/route_msg.h>

#include <cstdlib>
#include <cstring>

namespace routing6 {

const uint8_t* AddressBytes(const bsd_sockaddr* a_pAddr)
{
    if (a_pAddr->sa_family == BSD_AF_INET6)
        return reinterpret_cast<const bsd_sockaddr_in6*>(a_pAddr)->sin6_addr.s6_addr;
    return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const bsd_sockaddr_in*>(a_pAddr)->sin_addr);
}

uint8_t* AddressBytes(bsd_sockaddr* a_pAddr)
{
    return const_cast<uint8_t*>(AddressBytes(static_cast<const bsd_sockaddr*>(a_pAddr)));
}

bool HasGateway(const ROUTE_TABLE_ENTRY& a_route)
{
    return a_route.Gateway.ss_family != 0;
}

CString Line(const ROUTE_TABLE_ENTRY& a_route)
{
    return CRouteTable::toHumanReadable(&a_route);
}

} // namespace routing6

using namespace routing6;

RoutingTablePatcher::RoutingTablePatcher() = default;

RoutingTablePatcher::~RoutingTablePatcher()
{
    if (m_routeTable) {
        if (m_routingSnapshot)
            m_routeTable->FreeIpForwardTable2(m_routingSnapshot);
        m_routingSnapshot = nullptr;
        if (m_ipAddrSnapshot)
            m_routeTable->FreeIpAddrTable2(m_ipAddrSnapshot);
        m_ipAddrSnapshot = nullptr;
    }
}

bool RoutingTablePatcher::Init(CRouteTable* a_pRouteTable)
{
    if (!a_pRouteTable) {
        PLOG(LOGLEVEL_ERROR, "Init", "Initialization was failed, wrong argument");
        return false;
    }
    m_routeTable = a_pRouteTable;
    return true;
}

int RoutingTablePatcher::SetIncludeIface(UINT32 a_nIfaceIndex)
{
    PLOG(LOGLEVEL_EXTENDED, "SetIncludeIface", "Set interface index for includes routes", a_nIfaceIndex);
    m_includeIfaceIndex = a_nIfaceIndex;
    return 0;
}

int RoutingTablePatcher::SetIncludeIface(CString a_strAddress)
{
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "SetIncludeIface", "Not initialized(m_routeTable is NULL)");
        return 1;
    }
    bsd_sockaddr_storage address{};
    unsigned size = sizeof(address);
    if (sock_pton(a_strAddress, reinterpret_cast<bsd_sockaddr*>(&address), &size) != 0) {
        PLOG(LOGLEVEL_ERROR, "SetIncludeIface", "Wrong address", a_strAddress);
        return -2;
    }
    IPADDR_TABLE* table = nullptr;
    int code = m_routeTable->GetIpAddrTable2(address.ss_family, &table);
    if (code != 0 || !table) {
        PLOG(LOGLEVEL_ERROR, "SetIncludeIface", "Failed to get IP address configuration(error)", code);
        if (table)
            m_routeTable->FreeIpAddrTable2(table);
        return code != 0 ? code : -1; // a null table is no success
    }
    const BYTE width = address.ss_family == BSD_AF_INET ? 32 : 128;
    int result = -3;
    UINT32 index = 0;
    for (DWORD i = 0; i < table->NumEntries; ++i) {
        if (!CompareAddresses(reinterpret_cast<const bsd_sockaddr*>(&address),
                              reinterpret_cast<const bsd_sockaddr*>(&table->Table[i].Address), width))
            continue;
        if (result == 0) {
            result = -1;
            break;
        }
        index = table->Table[i].InterfaceIndex;
        result = 0;
    }
    m_routeTable->FreeIpAddrTable2(table);
    if (result != 0)
        return result;
    return SetIncludeIface(index);
}

void RoutingTablePatcher::SetForceAllTraffic(bool a_bForce)
{
    m_forceAllTraffic = a_bForce;
}

ROUTE_TABLE* RoutingTablePatcher::GetRoutingSnapshot(bool a_bRefresh)
{
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "GetRoutingSnapshot", "Not initialized (m_routeTable is NULL)");
        return nullptr;
    }
    if (a_bRefresh)
        m_bPassTableRead = false; // an exclude pass reads its own again
    if (a_bRefresh && m_routingSnapshot) {
        m_routeTable->FreeIpForwardTable2(m_routingSnapshot);
        m_routingSnapshot = nullptr;
    }
    if (m_routingSnapshot)
        return m_routingSnapshot;
    ROUTE_TABLE* table = nullptr;
    if (m_routeTable->GetIpForwardTable2(0, &table) != 0 || !table) {
        if (table)
            m_routeTable->FreeIpForwardTable2(table);
        PLOG(LOGLEVEL_ERROR, "GetRoutingSnapshot", "Failed to get routing table");
        return nullptr;
    }
    m_routingSnapshot = table;
    return m_routingSnapshot;
}

IPADDR_TABLE* RoutingTablePatcher::GetIpAddrTableSnapshot(bool a_bRefresh)
{
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "GetIpAddrTableSnapshot", "Not initialized (m_routeTable is NULL)");
        return nullptr;
    }
    if (a_bRefresh && m_ipAddrSnapshot) {
        m_routeTable->FreeIpAddrTable2(m_ipAddrSnapshot);
        m_ipAddrSnapshot = nullptr;
    }
    if (m_ipAddrSnapshot)
        return m_ipAddrSnapshot;
    IPADDR_TABLE* table = nullptr;
    if (m_routeTable->GetIpAddrTable2(0, &table) != 0 || !table) {
        if (table)
            m_routeTable->FreeIpAddrTable2(table);
        PLOG(LOGLEVEL_ERROR, "GetIpAddrTableSnapshot", "Failed to get IP address table");
        return nullptr;
    }
    m_ipAddrSnapshot = table;
    return m_ipAddrSnapshot;
}

int RoutingTablePatcher::GetLocalSubnets(BYTE a_nFamily, IPADDR_TABLE* a_pTable, CArray<IP_SUBNET>& a_otherSubnets,
                                         CArray<IP_SUBNET>& a_includeSubnets)
{
    if (!a_pTable) {
        PLOG(LOGLEVEL_ERROR, "GetLocalSubnets", "pIpAddrTable is NULL");
        return -1;
    }
    for (DWORD i = 0; i < a_pTable->NumEntries; ++i) {
        const IPADDR_TABLE_ENTRY& entry = a_pTable->Table[i];
        if (a_nFamily != 0 && entry.Address.ss_family != a_nFamily)
            continue;
        IP_SUBNET subnet;
        std::memset(&subnet, 0, sizeof subnet);
        subnet.PrefixLength = entry.PrefixLength;
        if (GetSubnetAddressFromPrefix(reinterpret_cast<const bsd_sockaddr*>(&entry.Address), entry.PrefixLength,
                                       &subnet.Address) != 0)
            PLOG(LOGLEVEL_ERROR, "GetLocalSubnets", "Failed to query subnet information from IP address");
        if (entry.InterfaceIndex == m_includeIfaceIndex)
            a_includeSubnets.Add(subnet);
        else
            a_otherSubnets.Add(subnet);
    }
    return 0;
}

int RoutingTablePatcher::GetExcludedSubnets(BYTE a_nFamily, CArray<IP_SUBNET>& a_subnets)
{
    for (int i = 0; i < addedRoutes.GetSize(); ++i) {
        const ROUTE_TABLE_ENTRY& route = addedRoutes[i];
        if ((a_nFamily != 0 && route.Destination.ss_family != a_nFamily) || goesThroughInclude(route))
            continue;
        IP_SUBNET subnet;
        std::memset(&subnet, 0, sizeof subnet);
        subnet.Address = route.Destination;
        subnet.PrefixLength = route.PrefixLength;
        a_subnets.Add(subnet);
    }
    return 0;
}

bool RoutingTablePatcher::CompareAddresses(const bsd_sockaddr* a_pA, const bsd_sockaddr* a_pB, BYTE a_nPrefixLength)
{
    if (!a_pA || !a_pB)
        return false;
    if (a_pA->sa_family != a_pB->sa_family) {
        PLOG(LOGLEVEL_ERROR, "CompareAddresses", "Cannot compare addresses with different family");
        return false;
    }
    if (a_nPrefixLength == 0)
        return true;
    if (a_pA->sa_family == BSD_AF_INET) {
        if (a_nPrefixLength > 32) {
            PLOG(LOGLEVEL_ERROR, "CompareAddresses", "Wrong prefix argument", a_nPrefixLength);
            return false;
        }
    } else if (a_pA->sa_family == BSD_AF_INET6) {
        if (a_nPrefixLength > 128) {
            PLOG(LOGLEVEL_ERROR, "CompareAddresses", "Wrong prefix argument", a_nPrefixLength);
            return false;
        }
        if (reinterpret_cast<const bsd_sockaddr_in6*>(a_pA)->sin6_scope_id !=
            reinterpret_cast<const bsd_sockaddr_in6*>(a_pB)->sin6_scope_id)
            return false;
    } else {
        PLOG(LOGLEVEL_ERROR, "CompareAddresses", "Wrong arguments, unknown family");
        return false;
    }
    const uint8_t* a = AddressBytes(a_pA);
    const uint8_t* b = AddressBytes(a_pB);
    const unsigned whole = a_nPrefixLength / 8;
    const unsigned rest = a_nPrefixLength % 8;
    if (std::memcmp(a, b, whole) != 0)
        return false;
    return rest == 0 || (a[whole] >> (8 - rest)) == (b[whole] >> (8 - rest));
}

BOOL SIN_ADDR_EQUAL(const bsd_sockaddr* a_pA, const bsd_sockaddr* a_pB)
{
    if (a_pA->sa_family == BSD_AF_INET6 && a_pB->sa_family == BSD_AF_INET6) {
        const auto* a = reinterpret_cast<const bsd_sockaddr_in6*>(a_pA);
        const auto* b = reinterpret_cast<const bsd_sockaddr_in6*>(a_pB);
        return a->sin6_scope_id == b->sin6_scope_id && std::memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0;
    }
    if (a_pA->sa_family == BSD_AF_INET && a_pB->sa_family == BSD_AF_INET)
        return std::memcmp(AddressBytes(a_pA), AddressBytes(a_pB), 4) == 0;
    if (a_pA->sa_family == 0 && a_pB->sa_family == 0)
        return TRUE;
    ULOG_FN(LOGLEVEL_STANDARD, "SIN_ADDR_EQUAL", "%1, %2, %3", "Comparing different address families",
            static_cast<unsigned>(a_pA->sa_family), static_cast<unsigned>(a_pB->sa_family));
    return FALSE;
}

bool RoutingTablePatcher::CompareRouteEntries(const ROUTE_TABLE_ENTRY* a_pA, const ROUTE_TABLE_ENTRY* a_pB)
{
    if (!a_pA || !a_pB)
        return false;
    return a_pA->Destination.ss_family == a_pB->Destination.ss_family &&
           SIN_ADDR_EQUAL(reinterpret_cast<const bsd_sockaddr*>(&a_pA->Destination),
                          reinterpret_cast<const bsd_sockaddr*>(&a_pB->Destination)) &&
           a_pA->Gateway.ss_family == a_pB->Gateway.ss_family &&
           SIN_ADDR_EQUAL(reinterpret_cast<const bsd_sockaddr*>(&a_pA->Gateway),
                          reinterpret_cast<const bsd_sockaddr*>(&a_pB->Gateway)) &&
           a_pA->InterfaceIndex == a_pB->InterfaceIndex && a_pA->PrefixLength == a_pB->PrefixLength;
}

bool RoutingTablePatcher::IsSubnetOf(const void* a_pA, BYTE a_nPrefixA, const void* a_pB, BYTE a_nPrefixB)
{
    const auto* a = static_cast<const bsd_sockaddr*>(a_pA);
    const auto* b = static_cast<const bsd_sockaddr*>(a_pB);
    if (!a || !b || a->sa_family != b->sa_family || a_nPrefixA < a_nPrefixB)
        return false;
    return CompareAddresses(b, a, a_nPrefixB);
}

bool RoutingTablePatcher::IsInSubnetList(const void* a_pA, BYTE a_nPrefixA, const CArray<IP_SUBNET>& a_subnets)
{
    for (int i = 0; i < a_subnets.GetSize(); ++i)
        if (IsSubnetOf(a_pA, a_nPrefixA, &a_subnets[i].Address, a_subnets[i].PrefixLength))
            return true;
    return false;
}

bool RoutingTablePatcher::IsSameSubnet(const void* a_pA, BYTE a_nPrefixA, const void* a_pB, BYTE a_nPrefixB)
{
    const auto* a = static_cast<const bsd_sockaddr*>(a_pA);
    const auto* b = static_cast<const bsd_sockaddr*>(a_pB);
    return a && b && a->sa_family == b->sa_family && a_nPrefixA == a_nPrefixB &&
           IsSubnetOf(a_pA, a_nPrefixA, a_pB, a_nPrefixB);
}

int RoutingTablePatcher::AddressToSock(CString a_strText, bsd_sockaddr* a_pAddress, BYTE* a_pPrefixLength)
{
    if (!a_pAddress || !a_pPrefixLength)
        return -2;
    CString address, prefix;
    SplitString(a_strText, address, prefix, '/');
    if (address.IsEmpty()) {
        PLOG(LOGLEVEL_STANDARD, "AddressToSock", "Destination address is empty");
        return -2;
    }
    unsigned size = sizeof(bsd_sockaddr_storage);
    if (sock_pton(address, a_pAddress, &size) != 0) {
        PLOG(LOGLEVEL_ERROR, "AddressToSock", "Wrong 'address' argument", address);
        return -2;
    }
    const uint8_t family = a_pAddress->sa_family;
    if (family != BSD_AF_INET && family != BSD_AF_INET6) {
        PLOG(LOGLEVEL_ERROR, "AddressToSock", "Wrong 'address' argument. Unknown family", address);
        return -2;
    }
    int length;
    if (prefix.IsEmpty()) {
        length = family == BSD_AF_INET ? 32 : 128;
    } else if (!std::strchr(prefix, '.') && !std::strchr(prefix, ':')) {
        length = std::atoi(prefix);
        if (length < 0 || length > 128) {
            PLOG(LOGLEVEL_ERROR, "AddressToSock", "Wrong prefix argument. Cannot get plen value", prefix);
            return -2;
        }
    } else {
        bsd_sockaddr_storage mask{};
        unsigned maskSize = sizeof(mask);
        if (sock_pton(prefix, reinterpret_cast<bsd_sockaddr*>(&mask), &maskSize) != 0) {
            PLOG(LOGLEVEL_ERROR, "AddressToSock", "Wrong prefix argument", prefix);
            return -2;
        }
        unsigned char plen = 0;
        if (sock_mask2plen(reinterpret_cast<const bsd_sockaddr*>(&mask), &plen) != 0) {
            PLOG(LOGLEVEL_ERROR, "AddressToSock", "Wrong prefix argument. Cannot get plen value", prefix);
            return -2;
        }
        length = plen;
    }
    if ((family == BSD_AF_INET && length >= 33) || (family == BSD_AF_INET6 && length > 128)) {
        PLOG(LOGLEVEL_ERROR, "AddressToSock", "Wrong prefix length", length);
        return -2;
    }
    *a_pPrefixLength = static_cast<BYTE>(length);
    return 0;
}

int RoutingTablePatcher::PrefixCheck(const bsd_sockaddr* a_pAddress, BYTE a_nPrefixLength)
{
    if (!a_pAddress)
        return -2;
    unsigned width;
    if (a_pAddress->sa_family == BSD_AF_INET)
        width = 32;
    else if (a_pAddress->sa_family == BSD_AF_INET6)
        width = 128;
    else {
        PLOG(LOGLEVEL_ERROR, "PrefixCheck", "Unknown family of destination",
             static_cast<unsigned>(a_pAddress->sa_family));
        return -2;
    }
    if (a_nPrefixLength > width) {
        PLOG(LOGLEVEL_ERROR, "PrefixCheck", "Wrong prefix length", a_nPrefixLength);
        return -2;
    }
    return 0;
}

BYTE HostAddressPrefix(BYTE a_nFamily)
{
    if (a_nFamily == BSD_AF_INET)
        return 32;
    if (a_nFamily == BSD_AF_INET6)
        return 128;
    ULOG_FN(LOGLEVEL_ERROR, "HostAddressPrefix", "Wrong address family", static_cast<unsigned>(a_nFamily));
    return 0;
}

int RoutingTablePatcher::GetSubnetAddressFromPrefix(const bsd_sockaddr* a_pAddress, BYTE a_nPrefixLength,
                                                    bsd_sockaddr_storage* a_pSubnet)
{
    const int check = PrefixCheck(a_pAddress, a_nPrefixLength);
    if (check != 0)
        return check;
    if (!a_pSubnet)
        return -2;
    std::memcpy(a_pSubnet, a_pAddress, sizeof(*a_pSubnet));
    bsd_sockaddr* subnet = reinterpret_cast<bsd_sockaddr*>(a_pSubnet);
    uint8_t* bytes = AddressBytes(subnet);
    const unsigned width = a_pAddress->sa_family == BSD_AF_INET ? 4 : 16;
    const uint8_t* source = AddressBytes(a_pAddress);
    uint8_t copy[16];
    std::memcpy(copy, source, width);
    std::memset(bytes, 0, width);
    const unsigned whole = a_nPrefixLength / 8;
    const unsigned rest = a_nPrefixLength % 8;
    std::memcpy(bytes, copy, whole);
    if (rest != 0)
        bytes[whole] = static_cast<uint8_t>(copy[whole] & static_cast<uint8_t>(0xFF00 >> rest));
    return 0;
}

bool RoutingTablePatcher::IsExistRouteInTable(const ROUTE_TABLE_ENTRY* a_pRoute, const ROUTE_TABLE* a_pTable)
{
    if (!a_pRoute || !a_pTable) {
        PLOG(LOGLEVEL_ERROR, "IsExistRouteInTable", "Wrong arguments, route and/or table cannot be NULL");
        return false;
    }
    for (DWORD i = 0; i < a_pTable->NumEntries; ++i)
        if (CompareRouteEntries(a_pRoute, &a_pTable->Table[i]))
            return true;
    return false;
}

bool RoutingTablePatcher::IsExistRouteInTable(const ROUTE_TABLE_ENTRY* a_pRoute,
                                              const CArray<ROUTE_TABLE_ENTRY>* a_pList)
{
    if (!a_pRoute || !a_pList) {
        PLOG(LOGLEVEL_ERROR, "IsExistRouteInTable", "Wrong arguments, route and/or table cannot be NULL");
        return false;
    }
    for (int i = 0; i < a_pList->GetSize(); ++i)
        if (CompareRouteEntries(a_pRoute, &(*a_pList)[i]))
            return true;
    return false;
}

bool RoutingTablePatcher::isLoopbackRoute(const ROUTE_TABLE_ENTRY* a_pRoute)
{
    if (!a_pRoute) {
        PLOG(LOGLEVEL_ERROR, "isLoopbackRoute", "Wrong argument");
        return false;
    }
    return a_pRoute->InterfaceIndex == bsd_if_nametoindex("lo0");
}

bool RoutingTablePatcher::isMulticastRoute(const ROUTE_TABLE_ENTRY* a_pRoute)
{
    if (!a_pRoute) {
        PLOG(LOGLEVEL_ERROR, "isMulticastRoute", "Wrong argument");
        return false;
    }
    const auto* dst = reinterpret_cast<const bsd_sockaddr*>(&a_pRoute->Destination);
    const uint8_t* b = AddressBytes(dst);
    const BYTE prefix = a_pRoute->PrefixLength;
    if (dst->sa_family == BSD_AF_INET6) {
        if (prefix >= 16)
            return b[0] == 0xFF && (b[1] == 0x01 || b[1] == 0x02);
        if (prefix == 8)
            return b[0] == 0xFF;
        return false;
    }
    if (dst->sa_family == BSD_AF_INET) {
        if (prefix == 32)
            return b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
        if (prefix == 4)
            return (b[0] & 0xE0) != 0; // any bit shared with 224.0.0.0
    }
    return false;
}

bool RoutingTablePatcher::IsDefaultRoute(const ROUTE_TABLE_ENTRY* a_pRoute)
{
    if (!a_pRoute || a_pRoute->PrefixLength != 0)
        return false;
    const auto* dst = reinterpret_cast<const bsd_sockaddr*>(&a_pRoute->Destination);
    unsigned width;
    if (dst->sa_family == BSD_AF_INET)
        width = 4;
    else if (dst->sa_family == BSD_AF_INET6)
        width = 16;
    else {
        PLOG(LOGLEVEL_STANDARD, "IsDefaultRoute", "Unexpected address family", static_cast<unsigned>(dst->sa_family));
        return false;
    }
    const uint8_t* b = AddressBytes(dst);
    for (unsigned i = 0; i < width; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

bool RoutingTablePatcher::IsIfaceIndexValid(ULONGLONG a_nIfaceIndex, const IPADDR_TABLE* a_pTable)
{
    if (!a_pTable) {
        PLOG(LOGLEVEL_ERROR, "IsIfaceIndexValid", "Invalid IP Address Table");
        return false;
    }
    for (DWORD i = 0; i < a_pTable->NumEntries; ++i)
        if (a_pTable->Table[i].InterfaceIndex == a_nIfaceIndex)
            return true;
    return false;
}

bool RoutingTablePatcher::IsBetterRoute(const ROUTE_TABLE_ENTRY* a_pCurrent, const ROUTE_TABLE_ENTRY* a_pCandidate)
{
    if (a_pCandidate->PrefixLength > a_pCurrent->PrefixLength)
        return true;
    if (a_pCandidate->PrefixLength == a_pCurrent->PrefixLength && a_pCandidate->Metric < a_pCurrent->Metric) {
        const bool candidateDefault = IsDefaultRoute(a_pCandidate);
        if (!candidateDefault || IsDefaultRoute(a_pCurrent))
            return true;
    }
    return (a_pCurrent->Flags & BSD_RTF_IFSCOPE) != 0 && (a_pCandidate->Flags & BSD_RTF_IFSCOPE) == 0;
}

namespace {

bool Matches(const ROUTE_TABLE_ENTRY& a_dest, const ROUTE_TABLE_ENTRY& a_route)
{
    return a_dest.Destination.ss_family == a_route.Destination.ss_family &&
           RoutingTablePatcher::CompareAddresses(reinterpret_cast<const bsd_sockaddr*>(&a_dest.Destination),
                                                 reinterpret_cast<const bsd_sockaddr*>(&a_route.Destination),
                                                 a_route.PrefixLength);
}

} // namespace

int RoutingTablePatcher::GetBestRouteToDestination(ROUTE_TABLE_ENTRY* a_pEntry, ROUTE_TABLE* a_pTable, int a_nMode)
{
    if (!a_pTable) {
        PLOG(LOGLEVEL_ERROR, "GetBestRouteToDestination", "ROUTE_TABLE argument cannot be NULL");
        return -2;
    }
    if (!a_pEntry) {
        PLOG(LOGLEVEL_ERROR, "GetBestRouteToDestination", "Destination argument cannot be NULL");
        return -2;
    }
    const ROUTE_TABLE_ENTRY* best = nullptr;
    const ROUTE_TABLE_ENTRY* bestViaGateway = nullptr;
    for (DWORD i = 0; i < a_pTable->NumEntries; ++i) {
        const ROUTE_TABLE_ENTRY& route = a_pTable->Table[i];
        if (route.Destination.ss_family != a_pEntry->Destination.ss_family)
            continue;
        const ROUTE_TABLE_ENTRY** slot;
        if (a_nMode & BEST_ROUTE_GATEWAY_ONLY) {
            if (!HasGateway(route))
                continue;
            slot = &best;
        } else if (a_nMode & BEST_ROUTE_SKIP_INCLUDE_IFACE) {
            if (goesThroughInclude(route))
                continue;
            slot = &best;
        } else {
            slot = HasGateway(route) ? &bestViaGateway : &best;
        }
        if (!Matches(*a_pEntry, route))
            continue;
        if (!*slot || IsBetterRoute(*slot, &route))
            *slot = &route;
    }
    if (best || bestViaGateway) {
        *a_pEntry = best ? *best : *bestViaGateway;
        return 0;
    }
    int result = -1;
    if (!(a_nMode & BEST_ROUTE_NO_FALLBACK)) {
        PLOG(LOGLEVEL_EXTENDED, "GetBestRouteToDestination",
             "no best destination found in current table, lookup in removed routes");
        result = GetBestRouteToDestinationFromArray(a_pEntry, deletedRoutes, a_nMode);
    }
    if (result != 0)
        PLOG(LOGLEVEL_ERROR, "GetBestRouteToDestination", "Failed to find best route", Line(*a_pEntry));
    return result;
}

int RoutingTablePatcher::GetBestRouteToDestinationFromArray(ROUTE_TABLE_ENTRY* a_pEntry,
                                                            const CArray<ROUTE_TABLE_ENTRY>& a_list, int a_nMode)
{
    if (!a_pEntry) {
        PLOG(LOGLEVEL_ERROR, "GetBestRouteToDestinationFromArray", "Destination argument cannot be NULL");
        return -2;
    }
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "GetBestRouteToDestinationFromArray", "Not initialized(m_routeTable is NULL)");
        return 1;
    }
    IPADDR_TABLE* addresses = nullptr;
    const int code = m_routeTable->GetIpAddrTable2(0, &addresses);
    if (code != 0 || !addresses) {
        if (addresses)
            m_routeTable->FreeIpAddrTable2(addresses);
        PLOG(LOGLEVEL_ERROR, "GetBestRouteToDestinationFromArray", "Failed to get interface table", code);
        return -3;
    }
    const ROUTE_TABLE_ENTRY* best = nullptr;
    const ROUTE_TABLE_ENTRY* bestViaGateway = nullptr;
    for (int i = a_list.GetSize() - 1; i >= 0; --i) {
        const ROUTE_TABLE_ENTRY& route = a_list[i];
        if (route.Destination.ss_family != a_pEntry->Destination.ss_family)
            continue;
        if ((a_nMode & BEST_ROUTE_GATEWAY_ONLY) && !HasGateway(route))
            continue;
        if ((a_nMode & BEST_ROUTE_SKIP_INCLUDE_IFACE) && goesThroughInclude(route))
            continue;
        if (!IsIfaceIndexValid(route.InterfaceIndex, addresses))
            continue;
        if (!Matches(*a_pEntry, route))
            continue;
        const ROUTE_TABLE_ENTRY** slot =
            (HasGateway(route) && !(a_nMode & BEST_ROUTE_GATEWAY_ONLY)) ? &bestViaGateway : &best;
        if (!*slot || IsBetterRoute(*slot, &route))
            *slot = &route;
    }
    m_routeTable->FreeIpAddrTable2(addresses);
    if (!best && !bestViaGateway)
        return -1;
    *a_pEntry = best ? *best : *bestViaGateway;
    return 0;
}
