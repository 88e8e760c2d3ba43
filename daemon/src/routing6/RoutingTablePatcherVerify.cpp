// Verification of the patched table: the route to the server, missing and unexpected routes.
#include <daemon/routing6/RoutingTablePatcher.h>

#include "patcher_log.h"

#include <platform/CMacOSXRouteTable.h>
#include <routing/if_names.h>

#include <cerrno>
#include <cstring>

using namespace routing6;

namespace {

constexpr const char* kVerifySignature =
    "virtual BOOL RoutingTablePatcher::VerifyRouting(ADDRESS_FAMILY, sockaddr_storage *, BOOL, BOOL, BOOL, BOOL)";

bool SameAddress(const bsd_sockaddr_storage& a_a, const bsd_sockaddr_storage& a_b)
{
    return a_a.ss_family == a_b.ss_family &&
           SIN_ADDR_EQUAL(reinterpret_cast<const bsd_sockaddr*>(&a_a), reinterpret_cast<const bsd_sockaddr*>(&a_b));
}

bool IsLinkLocalOrMulticast6(const bsd_sockaddr_storage& a_addr)
{
    if (a_addr.ss_family != BSD_AF_INET6)
        return false;
    const uint8_t* b = AddressBytes(reinterpret_cast<const bsd_sockaddr*>(&a_addr));
    return (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || b[0] == 0xFF;
}

// The two working tables of one call, released on every path.
struct Tables {
    CRouteTable* owner;
    ROUTE_TABLE* routes = nullptr;
    IPADDR_TABLE* addresses = nullptr;
    explicit Tables(CRouteTable* a_pOwner) : owner(a_pOwner) {}
    ~Tables()
    {
        if (routes)
            owner->FreeIpForwardTable2(routes);
        if (addresses)
            owner->FreeIpAddrTable2(addresses);
    }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
};

} // namespace

bool RoutingTablePatcher::IsIBridgeInterface(const char* a_pszIfName)
{
    return CMacOSXRouteTable::isIBridgeInterface(a_pszIfName);
}

BOOL RoutingTablePatcher::VerifyRouting(ADDRESS_FAMILY a_nFamily, bsd_sockaddr_storage* a_pServerAddress,
                                        BOOL a_bEnforce, BOOL a_bForceAllTraffic, BOOL a_bAllowLocalSubnets,
                                        BOOL a_bInitial)
{
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "VerifyRouting", "m_routeTable is NULL");
        return FALSE;
    }
    Tables current(m_routeTable);
    int code = m_routeTable->GetIpForwardTable2(0, &current.routes);
    if (code != 0 || !current.routes) {
        PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to get routing table", code);
        return FALSE;
    }
    code = m_routeTable->GetIpAddrTable2(0, &current.addresses);
    if (code != 0 || !current.addresses) {
        PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to get interface table", code);
        return FALSE;
    }
    if (a_bInitial)
        safeRoutes.RemoveAll();

    // The route to the server.
    CArray<IP_SUBNET> nextHopSubnet;
    bool stale = false;
    if (a_pServerAddress && a_pServerAddress->ss_family == BSD_AF_INET6) {
        const ROUTE_TABLE_ENTRY* serverRoute = nullptr;
        for (DWORD i = 0; i < current.routes->NumEntries && !serverRoute; ++i) {
            const ROUTE_TABLE_ENTRY& r = current.routes->Table[i];
            if (!goesThroughInclude(r) && SameAddress(r.Destination, *a_pServerAddress))
                serverRoute = &r;
        }
        if (serverRoute) {
            if (HasGateway(*serverRoute)) {
                IP_SUBNET subnet;
                std::memset(&subnet, 0, sizeof subnet);
                subnet.Address = serverRoute->Gateway;
                subnet.PrefixLength = HostAddressPrefix(serverRoute->Gateway.ss_family);
                nextHopSubnet.Add(subnet);
            }
        } else {
            PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Route to ZTG broken");
            int found = -1;
            for (int i = 0; i < addedRoutes.GetSize() && found < 0; ++i)
                if (SameAddress(addedRoutes[i].Destination, *a_pServerAddress))
                    found = i;
            if (found < 0) {
                PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Route to ZTG not found in addedRoutes");
                return FALSE;
            }
            if (!CreateExcludeRoute(&addedRoutes[found], current.routes)) {
                PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to restore route to ZTG");
                return FALSE;
            }
            PLOG(LOGLEVEL_EXTENDED, "VerifyRouting", "Successfuly restored route to ZTG");
            stale = true;
        }
    }
    if (stale) {
        m_routeTable->FreeIpForwardTable2(current.routes);
        current.routes = nullptr;
        code = m_routeTable->GetIpForwardTable2(0, &current.routes);
        if (code != 0 || !current.routes) {
            PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to refresh routing table", code);
            return FALSE;
        }
    }

    if (a_bEnforce || a_bInitial) {
        // Missing routes.
        for (int i = 0; i < addedRoutes.GetSize(); ++i) {
            ROUTE_TABLE_ENTRY& a = addedRoutes[i];
            if ((a_nFamily != 0 && a.Destination.ss_family != a_nFamily) || IsExistRouteInTable(&a, current.routes))
                continue;
            PLOG(LOGLEVEL_STANDARD, "VerifyRouting", "Route missing from the table", Line(a));
            if (goesThroughInclude(a)) {
                code = m_routeTable->CreateIpForwardEntry2(&a);
                if (code != 0) {
                    PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to create removed LAN route", code);
                    return FALSE;
                }
            } else {
                CreateExcludeRoute(&a, current.routes);
            }
        }

        CArray<IP_SUBNET> otherSubnets, includeSubnets;
        code = GetLocalSubnets(a_nFamily, current.addresses, otherSubnets, includeSubnets);
        if (code != 0) {
            PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to get local subnets", code);
            return FALSE;
        }

        // Unexpected routes.
        for (DWORD i = 0; i < current.routes->NumEntries; ++i) {
            ROUTE_TABLE_ENTRY r = current.routes->Table[i];
            if (a_nFamily != 0 && r.Destination.ss_family != a_nFamily)
                continue;
            if (goesThroughInclude(r)) {
                if (isMulticastRoute(&r) || IsInSubnetList(&r.Destination, r.PrefixLength, includeSubnets) ||
                    IsExistRouteInTable(&r, &addedRoutes))
                    continue;
                if (a_bInitial) {
                    addedRoutes.Add(r);
                    continue;
                }
                PLOG(LOGLEVEL_EXTENDED, "VerifyRouting", "Unexpected route in the table", Line(r));
                code = m_routeTable->DeleteIpForwardEntry2(&r);
                if (code != 0) {
                    PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to delete unexpected route", code);
                    return FALSE;
                }
                continue;
            }
            if (a_bAllowLocalSubnets && isMulticastRoute(&r))
                continue;
            if (a_bAllowLocalSubnets && IsInSubnetList(&r.Destination, r.PrefixLength, otherSubnets))
                continue;
            if (IsInSubnetList(&r.Destination, r.PrefixLength, nextHopSubnet) || isLoopbackRoute(&r) ||
                IsExistRouteInTable(&r, &safeRoutes) || IsExistRouteInTable(&r, &addedRoutes))
                continue;
            if (a_bInitial && !a_bForceAllTraffic) {
                safeRoutes.Add(r);
                continue;
            }
            if (a_bInitial && a_pServerAddress && SameAddress(r.Destination, *a_pServerAddress)) {
                safeRoutes.Add(r);
                continue;
            }
            if (a_bInitial) {
                char name[16];
                std::memset(name, 0, sizeof name);
                if (!bsd_if_indextoname(static_cast<unsigned>(r.InterfaceIndex), name)) {
                    ULOG_FN(LOGLEVEL_ERROR, kVerifySignature, "failed to retreive interface name from index");
                    return FALSE;
                }
                if (IsIBridgeInterface(name)) {
                    ULOG_FN(LOGLEVEL_EXTENDED, kVerifySignature, "route on iBridge interface, adding to safe list");
                    safeRoutes.Add(r);
                    continue;
                }
            }
            PLOG(LOGLEVEL_EXTENDED, "VerifyRouting", "Unexpected route in the table", Line(r));
            code = m_routeTable->DeleteIpForwardEntry2(&r);
            if (code == EINVAL && IsLinkLocalOrMulticast6(r.Destination)) {
                ULOG_FN(LOGLEVEL_EXTENDED, "",
                        "Ignore Invalid Arguement error while deleting IPV6 Link local or Multicast route", Line(r));
                ULOG_FN(LOGLEVEL_EXTENDED, "", "Potential iBridge interface route. Add route to safe list");
                safeRoutes.Add(r);
                code = 0;
            }
            if (code != 0) {
                PLOG(LOGLEVEL_ERROR, "VerifyRouting", "Failed to delete unexpected route", code);
                return FALSE;
            }
            if (a_bInitial)
                deletedRoutes.Add(r);
        }
    }
    if (a_bEnforce || a_bInitial || stale) {
        GetRoutingSnapshot(true);
    } else {
        // Nothing was changed: the table just read is the snapshot, no second read of it.
        if (m_routingSnapshot)
            m_routeTable->FreeIpForwardTable2(m_routingSnapshot);
        m_routingSnapshot = current.routes;
        current.routes = nullptr;
        m_bPassTableRead = false;
    }
    return TRUE;
}
