// The IPv4 route-management context and its driver.
//
// The daemon owns one RoutingManagement for its whole life and calls the driver on its main
// thread: DoPrepareRoutingTable (or the IPv6 form) once per connection, DoPatchRoutingTable once
// when the tunnel interface has its IPv4 address, DoVerifyRoutingTable from the main loop at least
// two seconds apart, DoRestoreRoutingTable when the tunnel ends. All configuration comes from the
// context's property list ("HOST", "PORT", "TargetURL", "UseDefaultGateway", "LAN",
// "ExcludeSubnets", "EnforceRouteTable", "VIRTUAL_IP", "VIRTUAL_SERVER_IP", ...). Results:
// prepare 0 / -1; patch 0 / 1 (unusable "VIRTUAL_IP") / -1; verify 0 / -1 (three failed
// restores in a row) / -2 (comparison impossible, or the tunnel's default route not put back);
// restore always 0. Nothing throws.
#pragma once

#include <base/UPropertyList.h>
#include <daemon/routing/UIpForwardTable.h>

#include <thread>

struct RoutingManagement {
    RoutingManagement();
    ~RoutingManagement();
    RoutingManagement(const RoutingManagement&) = delete;
    RoutingManagement& operator=(const RoutingManagement&) = delete;

    UPropertyList m_properties;
    DWORD m_dwVpnClientIp = 0xFFFFFFFF; // "VIRTUAL_IP"
    DWORD m_dwVpnServerIp = 0xFFFFFFFF; // "VIRTUAL_SERVER_IP"
    DWORD m_dwServerIp = 0xFFFFFFFF;    // the gateway, or the proxy in front of it
    int m_nServerPort = 0;
    int m_nDtlsPort = 0;
    bool m_bEnforceRouteTable = false;
    bool m_bUseDefaultGateway = false;
    bool m_bEnforceStoneWall = false;
    bool m_bAllowLocalSubnetAccess = false;
    bool m_bAllowLocalDHCPAccess = false;
    UIpForwardTable m_routeTable;
    IPv4_SUBNET_LIST m_excludeSubnets;
    IPv4_SUBNET_LIST m_includeSubnets;
    std::thread::id m_ownerThread; // the constructing thread, the one the driver is called on
};

int DoPrepareRoutingTable(RoutingManagement* a_pContext);
int DoPrepareRoutingTableIPv6(RoutingManagement* a_pContext);
int DoPatchRoutingTable(RoutingManagement* a_pContext);
bool PatchRouting(RoutingManagement* a_pContext, bool a_bInitial);
int DoVerifyRoutingTable(RoutingManagement* a_pContext);
int DoRestoreRoutingTable(RoutingManagement* a_pContext);

// One subnet item: "a.b[.c[.d]]" with an optional "/prefix" or "/dotted.mask". Cuts the text at
// its first "/" in place. Address parts longer than 15 characters are refused. The address is
// returned as read (callers mask it).
bool ParseSubnet(char* a_pszText, DWORD* a_pdwAddress, DWORD* a_pdwMask);

// Failed restores since the last verification that found the table unchanged (process-wide).
int GetFailedRestoreCount();
