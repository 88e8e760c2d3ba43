// The IPv6 route patcher: include and exclude routes for the life of a tunnel, verification of
// the patched table, and the undoing of every change at the end.
//
// The daemon embeds one patcher in its tunnel object and calls it from its single-threaded main
// loop only: Init binds it to the daemon's route-table object (not owned; any CRouteTable with
// the family-neutral operations, normally CMacOSXRouteTable), SetIncludeIface names the tunnel
// interface, the Add* calls patch, VerifyRouting checks after patching and periodically, and
// RestoreAllRoutingChanges undoes everything before the tunnel ends. The patcher owns its two
// snapshots and its three route lists (copies); the routes themselves stay in the system until
// restored. Results: 0 success, 1 not initialised, -2 bad argument; -1, -3 and -4 as stated per
// operation. Nothing throws out of these operations; every failure is logged.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>
#include <base/types.h>
#include <platform/CRouteTable.h>

// A subnet of either family; for subnets made here the bits beyond the prefix are 0.
struct IP_SUBNET {
    bsd_sockaddr_storage Address;
    BYTE PrefixLength;
};

typedef BYTE ADDRESS_FAMILY;

// Mode bits of GetBestRouteToDestination.
enum {
    BEST_ROUTE_GATEWAY_ONLY = 1,       // only routes with a gateway
    BEST_ROUTE_SKIP_INCLUDE_IFACE = 2, // never a route through the include interface
    BEST_ROUTE_NO_FALLBACK = 4,        // no lookup in deletedRoutes
};

class RoutingTablePatcher {
public:
    RoutingTablePatcher();
    // Releases the snapshots when bound; the routes stay in the system.
    virtual ~RoutingTablePatcher();
    RoutingTablePatcher(const RoutingTablePatcher&) = delete;
    RoutingTablePatcher& operator=(const RoutingTablePatcher&) = delete;

    // Binds the route table (not owned); false for null. Lists and snapshots stay as they are.
    virtual bool Init(CRouteTable* a_pRouteTable);
    virtual int SetIncludeIface(UINT32 a_nIfaceIndex);
    // The interface that owns the address: 0, 1 unbound, -2 bad text, -1 ambiguous, -3 none,
    // or the code of a failed address-table query.
    virtual int SetIncludeIface(CString a_strAddress);
    virtual void SetForceAllTraffic(bool a_bForce);

    // Include routes: 0 when at least one route was added, -1 when none, -2 bad text, 1 unbound.
    virtual int AddIncludeRoute(CString a_strDestination);
    virtual int AddIncludeRoute(bsd_sockaddr* a_pDestination, BYTE a_nPrefixLength);
    virtual int AddIncludeRoute(ROUTE_TABLE_ENTRY* a_pRoute);
    // Exclude routes: 0, 1 unbound, -2 bad text, -3 no route outside the tunnel, -4 the route
    // exists, or the code of another failed add.
    virtual int AddExcludeRoute(CString a_strDestination);
    virtual int AddExcludeRoute(bsd_sockaddr* a_pDestination, BYTE a_nPrefixLength);
    virtual int AddExcludeRoute(ROUTE_TABLE_ENTRY* a_pRoute);
    // A run of exclude routes (one patch pass) reads the table once, at its first route, and again
    // only where a route it made could answer a later lookup; outside a pass each exclude route
    // reads the table. The routes made are the same either way.
    void BeginExcludePass();
    void EndExcludePass();

    virtual int RemoveAddedRoutes(bool a_bSkipIncludeRoutes);
    virtual int RestoreDeletedRoutes();
    // Deleted routes back first, then the added ones removed; true when both gave 0.
    virtual bool RestoreAllRoutingChanges(bool a_bSkipIncludeRoutes);

    // Best route for a_pEntry's destination in a_pTable (then in deletedRoutes unless
    // BEST_ROUTE_NO_FALLBACK), written over a_pEntry: 0, -1 none, -2 null argument.
    virtual int GetBestRouteToDestination(ROUTE_TABLE_ENTRY* a_pEntry, ROUTE_TABLE* a_pTable, int a_nMode);
    // TRUE when the table is as it should be after any repairs; FALSE at the first failure.
    virtual BOOL VerifyRouting(ADDRESS_FAMILY a_nFamily, bsd_sockaddr_storage* a_pServerAddress, BOOL a_bEnforce,
                               BOOL a_bForceAllTraffic, BOOL a_bAllowLocalSubnets, BOOL a_bInitial);

    // Cached tables, owned by the patcher; fetched when absent or a_bRefresh; null on failure.
    virtual IPADDR_TABLE* GetIpAddrTableSnapshot(bool a_bRefresh);
    virtual ROUTE_TABLE* GetRoutingSnapshot(bool a_bRefresh);
    // Appends the subnets of a_pTable's addresses (family 0: all) to the two lists: those on the
    // include interface and the others. 0, or -1 for a null table.
    virtual int GetLocalSubnets(BYTE a_nFamily, IPADDR_TABLE* a_pTable, CArray<IP_SUBNET>& a_otherSubnets,
                                CArray<IP_SUBNET>& a_includeSubnets);
    virtual int GetExcludedSubnets(BYTE a_nFamily, CArray<IP_SUBNET>& a_subnets);

    // Address and route helpers (also used by the daemon's connectivity check).
    static bool CompareAddresses(const bsd_sockaddr* a_pA, const bsd_sockaddr* a_pB, BYTE a_nPrefixLength);
    static bool CompareRouteEntries(const ROUTE_TABLE_ENTRY* a_pA, const ROUTE_TABLE_ENTRY* a_pB);
    // "address[/prefix]" with a decimal prefix or a netmask: 0 or -2.
    static int AddressToSock(CString a_strText, bsd_sockaddr* a_pAddress, BYTE* a_pPrefixLength);
    static int PrefixCheck(const bsd_sockaddr* a_pAddress, BYTE a_nPrefixLength);
    static int GetSubnetAddressFromPrefix(const bsd_sockaddr* a_pAddress, BYTE a_nPrefixLength,
                                          bsd_sockaddr_storage* a_pSubnet);
    static bool IsExistRouteInTable(const ROUTE_TABLE_ENTRY* a_pRoute, const ROUTE_TABLE* a_pTable);
    static bool IsExistRouteInTable(const ROUTE_TABLE_ENTRY* a_pRoute, const CArray<ROUTE_TABLE_ENTRY>* a_pList);
    static bool isLoopbackRoute(const ROUTE_TABLE_ENTRY* a_pRoute);
    static bool isMulticastRoute(const ROUTE_TABLE_ENTRY* a_pRoute);
    static bool IsDefaultRoute(const ROUTE_TABLE_ENTRY* a_pRoute);
    // a/prefix a inside b/prefix b; a and b are read only through their leading socket address.
    static bool IsSubnetOf(const void* a_pA, BYTE a_nPrefixA, const void* a_pB, BYTE a_nPrefixB);
    static bool IsInSubnetList(const void* a_pA, BYTE a_nPrefixA, const CArray<IP_SUBNET>& a_subnets);
    static bool IsSameSubnet(const void* a_pA, BYTE a_nPrefixA, const void* a_pB, BYTE a_nPrefixB);
    // 0 same routes, -1 different, -2 null argument (routes of b are not looked up in a).
    static int CompareRouteTable(const ROUTE_TABLE* a_pA, const ROUTE_TABLE* a_pB);
    static int CompareRouteTable(const CArray<ROUTE_TABLE_ENTRY>* a_pA, const CArray<ROUTE_TABLE_ENTRY>* a_pB);
    // Every route of a_pTable inside a_pNewRoute on another interface, halved and re-targeted
    // at a_pNewRoute's interface and gateway, appended to a_pResolution: 0 or -2.
    static int SearchAndResolveConflicts(const ROUTE_TABLE_ENTRY* a_pNewRoute, const ROUTE_TABLE* a_pTable,
                                         CArray<ROUTE_TABLE_ENTRY>* a_pResolution, bool a_bCopyMetrics);
    // Two halves one bit longer, or for a host route with metric 2 or more one copy with metric
    // 1: 0, -1 (host route with metric below 2), -2 bad argument.
    static int SplitRoute(const ROUTE_TABLE_ENTRY* a_pRoute, CArray<ROUTE_TABLE_ENTRY>* a_pPieces);

    bool IsIfaceIndexValid(ULONGLONG a_nIfaceIndex, const IPADDR_TABLE* a_pTable);
    bool IsBetterRoute(const ROUTE_TABLE_ENTRY* a_pCurrent, const ROUTE_TABLE_ENTRY* a_pCandidate);
    int GetBestRouteToDestinationFromArray(ROUTE_TABLE_ENTRY* a_pEntry, const CArray<ROUTE_TABLE_ENTRY>& a_list,
                                           int a_nMode);
    // Re-creates a missing exclude route with the current best next hop outside the tunnel,
    // written over a_pRoute. False when unbound, without such a route, or when the add fails.
    bool CreateExcludeRoute(ROUTE_TABLE_ENTRY* a_pRoute, ROUTE_TABLE* a_pTable);
    // Table dumps to the process log ("0,,,, " rows, whatever the level); family 0 for all.
    void LogIpAddrTable(BYTE a_nFamily);
    void LogRouteTable(BYTE a_nFamily);

    // Read access for the daemon's diagnostics and the tests.
    CRouteTable* routeTable() const { return m_routeTable; }
    UINT32 includeIfaceIndex() const { return m_includeIfaceIndex; }
    bool forceAllTraffic() const { return m_forceAllTraffic; }

    CArray<ROUTE_TABLE_ENTRY> addedRoutes;
    CArray<ROUTE_TABLE_ENTRY> deletedRoutes;
    CArray<ROUTE_TABLE_ENTRY> safeRoutes;

protected:
    // Whether the named (BSD-named) interface is the system's iBridge interface, as the platform's
    // route table read it at its last construction. Virtual so that a test can name one.
    virtual bool IsIBridgeInterface(const char* a_pszIfName);

private:
    bool goesThroughInclude(const ROUTE_TABLE_ENTRY& a_route) const
    {
        return a_route.InterfaceIndex == static_cast<ULONGLONG>(m_includeIfaceIndex);
    }

    // The table an exclude route is looked up in; a_gateway (family 0: none yet) is the next hop
    // whose host route may be looked up too. *a_pRead: the table was read for it.
    ROUTE_TABLE* ExcludeTable(const ROUTE_TABLE_ENTRY& a_route, const bsd_sockaddr_storage& a_gateway, bool* a_pRead);
    bool PinMadeInPass(const bsd_sockaddr_storage& a_gateway) const;

    CRouteTable* m_routeTable = nullptr;
    UINT32 m_includeIfaceIndex = 0;
    ROUTE_TABLE* m_routingSnapshot = nullptr;
    IPADDR_TABLE* m_ipAddrSnapshot = nullptr;
    bool m_forceAllTraffic = false;
    bool m_bExcludePass = false;
    bool m_bPassTableRead = false;        // m_routingSnapshot is the pass's read of the table
    CArray<ROUTE_TABLE_ENTRY> m_passMade; // routes made since that read
};

BOOL SIN_ADDR_EQUAL(const bsd_sockaddr* a_pA, const bsd_sockaddr* a_pB);
// 32 for BSD_AF_INET, 128 for BSD_AF_INET6, 0 (logged) otherwise.
BYTE HostAddressPrefix(BYTE a_nFamily);
// One address-table row for the dumps; the header for null.
CString FormatIpAddrEntry(const IPADDR_TABLE_ENTRY* a_pEntry);
