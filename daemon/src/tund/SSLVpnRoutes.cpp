// The daemon's side of route management: the gateway's address from the tunnel socket, the
// routing context's keys, IPv4 through route management and IPv6 through the route patcher,
// the guard of the route to the gateway, and the DNS and application steps of a connection.
#include <daemon/tund/SSLVpn.h>
#include <daemon/tund/TunnelSetup.h>
#include <daemon/tund/TundStartup.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/strings.h>
#include <platform/CMacOSXRouteTable.h>
#include <platform/DynamicStore.h>
#include <platform/GetCFString.h>
#include <platform/auxiliary.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace {

bool HasNextHop(const ROUTE_TABLE_ENTRY& a_route)
{
    return a_route.Gateway.ss_family != 0;
}

// The local DNS servers as host exclusions: the first two of the dynamic store's global DNS.
CString LocalDnsExclusions()
{
    CString strText;
    try {
        DynamicStore store;
        CFHolder<CFPropertyListRef> dns(store.copyKey("State:/Network/Global/DNS"));
        if (!dns || CFGetTypeID(dns.get()) != CFDictionaryGetTypeID())
            return strText;
        auto servers = static_cast<CFArrayRef>(
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(dns.get()), kSCPropNetDNSServerAddresses));
        if (servers == nullptr || CFGetTypeID(servers) != CFArrayGetTypeID())
            return strText;
        CFIndex n = CFArrayGetCount(servers);
        for (CFIndex i = 0; i < n && i < 2; ++i) {
            auto entry = static_cast<CFStringRef>(CFArrayGetValueAtIndex(servers, i));
            if (entry == nullptr || CFGetTypeID(entry) != CFStringGetTypeID())
                continue;
            if (i > 0)
                strText += "  ";
            strText += GetCFString(entry).c_str();
            strText += "/255.255.255.255";
        }
    } catch (const std::exception&) {
        ULOG_ERROR("Failed to read the local DNS servers");
    }
    return strText;
}

// The items of a blank-separated list, last first (the order the patcher is given them).
CArray<CString> ItemsLastFirst(const CString& a_strList)
{
    UPropertyList items;
    items.initFromValNameString(a_strList, ' ', '=');
    CArray<CString> out;
    for (int i = items.getCount() - 1; i >= 0; --i)
        if (!items.getNameByIndex(i).IsEmpty())
            out.Add(items.getNameByIndex(i));
    return out;
}

} // namespace

CString ExcludeWithServers(const CString& a_strExclude, const CString& a_strServers)
{
    const CArray<CString> listed = ItemsLastFirst(a_strExclude);
    const CArray<CString> servers = ItemsLastFirst(a_strServers);
    CString strNew;
    for (int i = servers.GetSize() - 1; i >= 0; --i) {
        bool bListed = false;
        for (int j = 0; j < listed.GetSize(); ++j)
            bListed = bListed || listed[j].Compare(servers[i]) == 0;
        if (bListed)
            continue;
        if (!strNew.IsEmpty())
            strNew += "  ";
        strNew += servers[i];
    }
    return strNew.IsEmpty() ? a_strExclude : a_strExclude + " " + strNew;
}

void SSLVpn::PrepareRoutingTable()
{
    UPropertyList& routing = m_routing.m_properties;
    if (m_hTunnel == -1 && m_gatewayAddr.ss_family == 0)
        UTHROW(12, "EXCEPTION - %s", "Tunnel not opened");
    if (!m_pDevice)
        UTHROW(12, "EXCEPTION - %s", "Tun/PPP interface is not active");
    if (m_hTunnel != -1) {
        sockaddr_storage peer = {};
        socklen_t nLength = sizeof(peer);
        if (::getpeername(m_hTunnel, reinterpret_cast<sockaddr*>(&peer), &nLength) != 0)
            UTHROW(12, "EXCEPTION - ERROR! preparing routing table, reason '%d'", errno);
        std::memset(&m_gatewayAddr, 0, sizeof(m_gatewayAddr));
        if (bsd_from_sockaddr(reinterpret_cast<sockaddr*>(&peer), nLength, &m_gatewayAddr) != 0)
            UTHROW(12, "EXCEPTION - ERROR! preparing routing table, reason '%d'", EAFNOSUPPORT);
    }
    CString strDns;
    if (routing.getVarAsInt("AllowLocalDNSServersAccess", 0) == 1)
        strDns = LocalDnsExclusions();
    // A reconnection prepares again on the same properties.
    const CString strExclude = ExcludeWithServers(routing.getVar("ExcludeSubnets"), strDns);
    routing.setVar("ExcludeSubnets", strExclude);
    ULOG_EXT("Exclude routes with local DNS", strExclude);
    CString strGateway = sock_ntop(reinterpret_cast<bsd_sockaddr*>(&m_gatewayAddr));
    routing.setVar("HOST", strGateway);
    ULOG_EXT("ZTG/QX IP Address", strGateway);
    m_routePatcher.SetIncludeIface(static_cast<UINT32>(m_pDevice->GetInterfaceIndex()));
    int r = 0;
    if (m_gatewayAddr.ss_family == BSD_AF_INET) {
        r = DoPrepareRoutingTable(&m_routing);
    } else if (m_gatewayAddr.ss_family == BSD_AF_INET6) {
        r = DoPrepareRoutingTableIPv6(&m_routing);
        if (r == 0) {
            r = m_routePatcher.AddExcludeRoute(strGateway);
            if (r == -4)
                r = 0;
        }
    }
    if (r != 0)
        UTHROW(12, "EXCEPTION - ERROR! preparing routing table, reason '%d'", r);
}

void SSLVpn::PatchRouting6()
{
    UPropertyList& routing = m_routing.m_properties;
    if (m_pDevice->IsIPv4Enabled()) {
        routing.setVar("VIRTUAL_SERVER_IP", routing.getVar("X-VPN-server-IP"));
        routing.setVar("VIRTUAL_IP", routing.getVar("X-VPN-client-IP"));
        int r = DoPatchRoutingTable(&m_routing);
        if (r != 0)
            UTHROW(12, "EXCEPTION - %s, %s", "Initial patching for v4 failed",
                   SFormat("%u", static_cast<unsigned>(r)).GetString());
    }
    if (m_pDevice->IsIPv6Enabled()) {
        int r = PatchRoutingTable6();
        if (r != 0)
            UTHROW(12, "EXCEPTION - %s, %s", "Initial patching for v6 failed",
                   SFormat("%u", static_cast<unsigned>(r)).GetString());
    }
    if (m_pRouteRecord)
        m_pRouteRecord->Sync();
}

int SSLVpn::PatchRoutingTable6()
{
    UPropertyList& routing = m_routing.m_properties;
    CString strLan = routing.getVar("lan6_0");
    CString strExclude = routing.getVar("excludesubnets6_0");
    ULOG_FN(LOGLEVEL_EXTENDED, "SSLVpn::PatchRouting6", "Force all traffic through tunnel", m_bSplitTunneling2);
    ULOG_FN(LOGLEVEL_EXTENDED, "SSLVpn::PatchRouting6", "Allow Local Subnet", m_bAllowLocalSubnet);
    m_routePatcher.SetForceAllTraffic(!m_bSplitTunneling2 && !m_bAllowLocalSubnet);
    CArray<CString> excludes = ItemsLastFirst(strExclude);
    {
        // The whole run of exclude routes reads the table once; the pass ends on every way out.
        struct ExcludePass {
            RoutingTablePatcher& patcher;
            explicit ExcludePass(RoutingTablePatcher& a_patcher) : patcher(a_patcher) { patcher.BeginExcludePass(); }
            ~ExcludePass() { patcher.EndExcludePass(); }
        } pass(m_routePatcher);
        for (int i = 0; i < excludes.GetSize(); ++i)
            m_routePatcher.AddExcludeRoute(excludes[i]);
    }
    CArray<CString> includes = ItemsLastFirst(strLan);
    for (int i = 0; i < includes.GetSize(); ++i)
        m_routePatcher.AddIncludeRoute(includes[i]);
    BOOL ok = m_routePatcher.VerifyRouting(AF_INET6, &m_gatewayAddr, m_bEnforceRouteTable, m_bSplitTunneling2,
                                           m_bAllowLocalSubnet, TRUE);
    if (m_bEnforceRouteTable && !ok) {
        ULOG_ERROR("Could not verify IPv6 Routing table.  Returning Error");
        return -1;
    }
    return 0;
}

void SSLVpn::RestoreRoutingTable()
{
    DoRestoreRoutingTable(&m_routing);
    m_routePatcher.RestoreAllRoutingChanges(false);
    // What the patchers did not undo (or could not: a link down) is still in the record.
    if (m_pRouteRecord && m_pRouteRecord->OutstandingCount() > 0)
        m_pRouteRecord->PutBack();
    if (m_pRouteRecord)
        m_pRouteRecord->Compact();
}

void SSLVpn::VerifyRoutingTable()
{
    ULOG_EXT("Verification start");
    if (m_pDevice->IsIPv4Enabled()) {
        int r = DoVerifyRoutingTable(&m_routing);
        if (m_bTunnelOpen && r != 0)
            UTHROW(13, "EXCEPTION - ERROR! Verification failed: return %d", r);
        ULOG_EXT("Verification pass", r);
        RelayWaiting();
    }
    if (m_pDevice->IsIPv6Enabled()) {
        BOOL ok = m_routePatcher.VerifyRouting(AF_INET6, &m_gatewayAddr, m_bEnforceRouteTable, m_bSplitTunneling2,
                                               m_bAllowLocalSubnet, FALSE);
        ULOG_FN(LOGLEVEL_EXTENDED, "SSLVpn::tund()", "VerifyRouting (IPv6)", ok);
    }
    if (m_pRouteRecord)
        m_pRouteRecord->Sync();
}

bool SSLVpn::ServerReachable()
{
    if (m_gatewayAddr.ss_family == 0)
        return true;
    int nCode = 0;
    try {
        ROUTE_TABLE_ENTRY route = {};
        route.Destination = m_gatewayAddr;
        if (m_routeTable.GetBestRoute2(&route) != 0)
            UTHROW(-1, "EXCEPTION - %s", "No Route to QX/ZTG");
        ULOGF(LOGLEVEL_EXTENDED, "Route to ZTG/Tarn: %s", CRouteTable::toHumanReadable(&route).GetString());
        const ULONGLONG nDevice = m_pDevice ? static_cast<ULONGLONG>(m_pDevice->GetInterfaceIndex()) : 0;
        if (nDevice != 0 && route.InterfaceIndex == nDevice)
            UTHROW(-1, "EXCEPTION - %s", "Route to ZTG/Tarn is through PPP");
        if (!IsIfaceUp(static_cast<int>(route.InterfaceIndex))) {
            ULOG_STD("Route to ZTG/Tarn is through an invalid interface (link#%1)", route.InterfaceIndex);
            // A link without carrier keeps the machine's routes for its return: only a route made
            // here may go.
            RemoveOwnRoute(route, "Invalid route removed");
            if (HasNextHop(route)) {
                ROUTE_TABLE_ENTRY link = {};
                link.Destination = route.Gateway;
                link.PrefixLength = HostAddressPrefix(route.Gateway.ss_family);
                link.InterfaceIndex = route.InterfaceIndex;
                RemoveOwnRoute(link, "Invalid link route removed");
            }
            nCode = -1;
            throw UBreakException();
        }
        if (HasNextHop(route)) {
            ROUTE_TABLE_ENTRY gw = {};
            gw.Destination = route.Gateway;
            nCode = -1;
            if (m_routeTable.GetBestRoute2(&gw) != 0)
                UTHROW(-1, "EXCEPTION - %s", "Failed to retrieve route to Gateway");
            ULOG_EXT("Route to GW (next hop in ZTG route)", CRouteTable::toHumanReadable(&gw));
            bool bDelete = false;
            if (gw.InterfaceIndex != route.InterfaceIndex) {
                ULOG_STD("Route to gateway has non-matching interface index");
                bDelete = (gw.Flags & 0x4) != 0;
            } else if (!RoutingTablePatcher::CompareAddresses(reinterpret_cast<const bsd_sockaddr*>(&gw.Destination),
                                                              reinterpret_cast<const bsd_sockaddr*>(&route.Gateway),
                                                              gw.PrefixLength)) {
                ULOG_STD("Gateway is not reached through a HOST route?");
                bDelete = (gw.Flags & 0x4) != 0;
            } else if (nDevice != 0 && gw.InterfaceIndex == nDevice) {
                ULOG_ERROR("Route to ZTG/Tarn Link GW is through PPP interface");
                bDelete = true;
            } else {
                nCode = 0;
            }
            if (nCode != 0) {
                ULOG_ERROR("Unreachable route to Gateway", CRouteTable::toHumanReadable(&gw));
                if (bDelete)
                    RemoveOwnRoute(gw, "Invalid route removed");
                throw UBreakException();
            }
        }
        if (m_bTunnelOpen) {
            if (m_gatewayRoute.Destination.ss_family == 0)
                m_gatewayRoute = route;
            if (!RoutingTablePatcher::CompareRouteEntries(&m_gatewayRoute, &route))
                UTHROW(-1, "EXCEPTION - Route to ZTG/Tarn changed!\nOld Route: %s\nNewRoute: %s",
                       CRouteTable::toHumanReadable(&m_gatewayRoute).GetString(),
                       CRouteTable::toHumanReadable(&route).GetString());
        } else {
            m_gatewayRoute = ROUTE_TABLE_ENTRY{};
        }
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        nCode = e.GetErrorCode();
        ULOG_ERROR("EXCEPTION caught: SSLVpn::ServerReachable() - EXCEPTION");
    }
    if (nCode != 0)
        m_gatewayRoute = ROUTE_TABLE_ENTRY{};
    return nCode == 0;
}

bool SSLVpn::IsOwnRoute(const ROUTE_TABLE_ENTRY& a_route) const
{
    auto same = [&](const ROUTE_TABLE_ENTRY& a_made) {
        return a_made.Destination.ss_family == a_route.Destination.ss_family &&
               a_made.PrefixLength == a_route.PrefixLength && a_made.InterfaceIndex == a_route.InterfaceIndex &&
               RoutingTablePatcher::CompareAddresses(reinterpret_cast<const bsd_sockaddr*>(&a_made.Destination),
                                                     reinterpret_cast<const bsd_sockaddr*>(&a_route.Destination),
                                                     a_route.PrefixLength);
    };
    for (int i = 0; i < m_routePatcher.addedRoutes.GetSize(); ++i)
        if (same(m_routePatcher.addedRoutes[i]))
            return true;
    const ROUTE_ROW_LIST& rows = m_routing.m_routeTable.GetAddedRoutes();
    for (int i = 0; i < rows.GetSize(); ++i) {
        ROUTE_TABLE_ENTRY made = {};
        if (CRouteTable::ConvertEntry(&made, rows[i]) == 0 && same(made))
            return true;
    }
    return false;
}

void SSLVpn::RemoveOwnRoute(ROUTE_TABLE_ENTRY a_route, const char* a_pszWhat)
{
    if (!IsOwnRoute(a_route)) {
        ULOG_EXT("Route kept: not made by this daemon", CRouteTable::toHumanReadable(&a_route));
        return;
    }
    if (m_routeTable.DeleteIpForwardEntry2(&a_route) != 0)
        ULOG_ERROR("Failed to remove route", CRouteTable::toHumanReadable(&a_route));
    else
        ULOG_EXT(a_pszWhat, CRouteTable::toHumanReadable(&a_route));
}

bool SSLVpn::HasTunIPv6LinkLocalAddress()
{
    return m_pDevice && !m_pDevice->GetIPv6LinkLocalAddress().IsEmpty();
}

void SSLVpn::PatchDNS()
{
    UPropertyList props = m_routing.m_properties;
    // The patcher logs its input: no secret goes in.
    for (int i = props.getCount() - 1; i >= 0; --i)
        if (IsSecretProperty(props.getNameByIndex(i)))
            props.unsetVar(props.getNameByIndex(i));
    props.setVar("DNS_PROP_Iface", m_pDevice->GetInterfaceName());
    if (!m_pDevice->IsIPv6Enabled()) {
        props.unsetVar("X-VPN-client-IPv6");
        props.unsetVar("X-VPN-server-IPv6");
    }
    CString strHost = props.getVar("tunnel_host0");
    if (HostAddressType::Parse(strHost) == HostAddressType::HOSTNAME) {
        CString strEntry = strHost + "|" + props.getVar("HOST");
        CString strExtra = props.getVar("add2hosts0");
        if (!strExtra.IsEmpty())
            strEntry = strExtra + "|" + strEntry;
        props.setVar("add2hosts0", strEntry);
    }
    m_dnsPatcher.Init(props);
    m_dnsPatcher.Patch();
}

bool SSLVpn::IsRouteToVpnServerValid()
{
    MIB_IPFORWARDROW row = {};
    GetRouteForAddr(m_routing.m_dwVpnServerIp, &row, 4, 0, 0);
    ULOGF(LOGLEVEL_EXTENDED, "Route to VPN Server IP: %s", IPv4toString(row.dwForwardNextHop).GetString());
    return row.dwForwardNextHop == m_routing.m_dwVpnClientIp;
}

void SSLVpn::LaunchApplications()
{
    for (int i = 0;; ++i) {
        CString strKey = SFormat("%sapplaunch%d0", "mac_", i);
        CString strCommand = m_routing.m_properties.getVar(strKey);
        if (strCommand.IsEmpty())
            return;
        ULOG_FN(LOGLEVEL_EXTENDED, "SSLVpn::LaunchApplications()", "launching", strCommand);
        int nPid = RunQX_LaunchApp(strCommand, q7::system::GetLaunchingUser());
        if (nPid > 0)
            m_launchedApps.setVar(pidToChar(nPid), strCommand);
    }
}
