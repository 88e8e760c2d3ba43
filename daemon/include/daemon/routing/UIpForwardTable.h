// The IPv4 route engine of the tunnel daemon: snapshot, patching, verification, repair and
// restore of the system's IPv4 routing table through a route-table helper (CRouteTable).
//
// One instance lives in the daemon's routing context (RoutingManagement.h) and is used only from
// the daemon's main thread. It owns its helper, the snapshot, the cached interface address table
// and the heap copies held by the added and removed route lists. Addresses and masks are 32-bit
// values in network byte order; 0xFFFFFFFF in an address argument means "no such address".
// Tables returned by the loaders are single heap blocks the caller releases with FreeTable.
// No operation throws: failures are logged and reported through the result.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>
#include <base/types.h>
#include <platform/CRouteTable.h>

#include <vector>

struct IPv4_SUBNET {
    DWORD address; // network order; not necessarily masked
    DWORD mask;
};

typedef CArray<IPv4_SUBNET, IPv4_SUBNET> IPv4_SUBNET_LIST;
typedef CArray<MIB_IPFORWARDROW*, MIB_IPFORWARDROW*> ROUTE_ROW_LIST;

// Comparison result bits of CompareTable (-1: the comparison could not be made).
enum : int {
    RT_CHANGE_SERVER_ROUTE = 0x1,
    RT_CHANGE_NEW_ON_VPN = 0x2,
    RT_CHANGE_NEW_ON_OTHER = 0x4,
    RT_CHANGE_MISSING_ON_VPN = 0x8,
    RT_CHANGE_MISSING_ON_OTHER = 0x10,
    RT_CHANGE_VPN_IP_MISSING = 0x20,
    RT_CHANGE_ADDR_TABLE = 0x40,
    RT_CHANGE_NO_PUBLIC_IP = 0x80,
    RT_CHANGE_VPN_DEFAULT_REMOVED = 0x100,
    RT_CHANGE_BETTER_ROUTE = 0x200,
};

// Search flags of GetBestRouteToDestination.
enum : DWORD {
    RT_SEARCH_SKIP_HOST_ROUTES = 0x1,
    RT_SEARCH_SKIP_CURRENT = 0x2,
    RT_SEARCH_SKIP_LOCAL = 0x4,
    RT_SEARCH_SKIP_REMOVED = 0x8,
    RT_SEARCH_SKIP_ADDED = 0x10,
};

class UIpForwardTable {
public:
    UIpForwardTable();
    virtual ~UIpForwardTable();
    UIpForwardTable(const UIpForwardTable&) = delete;
    UIpForwardTable& operator=(const UIpForwardTable&) = delete;

    // Creates the helper and calls its Init; false (helper dropped) when Init fails.
    virtual bool Initialize();

    // Where helpers come from: by default the routing-socket helper of the platform. Tests
    // install an in-memory helper; a_pfnIfaceAddr answers "first IPv4 address of interface N"
    // (0 none, 0xFFFFFFFF unreadable). Null arguments put the defaults back.
    typedef CRouteTable* (*HelperFactory)();
    typedef DWORD (*IfaceAddrFunction)(DWORD a_dwIfIndex);
    static void SetHelperFactory(HelperFactory a_pfnFactory, IfaceAddrFunction a_pfnIfaceAddr);
    static CRouteTable* NewHelper(); // owned by the caller
    static DWORD IfaceAddr(DWORD a_dwIfIndex);
    static void FreeTable(void* a_pTable);

    // Loaders (heap blocks released with FreeTable, or null).
    MIB_IPFORWARDTABLE* LoadIpForwardTable();
    MIB_IPADDRTABLE* GetIpAddrTable(bool a_bOrder);
    _IP_ADAPTER_INFO* GetAdaptersInfo();
    void* GetAdaptersAddresses();

    bool CacheIPAddressTable();
    DWORD GetIfIndexForAddress(DWORD a_dwAddress) const;

    bool IsPublicAddress(DWORD a_dwAddress) const;
    bool AddPublicAddress(DWORD a_dwAddress);
    bool SetPublicAddresses(const DWORD* a_pList); // up to the first 0
    void RemovePublicAddress(DWORD a_dwAddress);
    void AddIgnoredDestination(DWORD a_dwAddress);
    bool IsIgnoredDestination(DWORD a_dwAddress) const;
    void RemoveIgnoredDestination(DWORD a_dwAddress);
    bool HasNoIgnoredDestinations() const;
    void SetDisabledInterfaces(const CArray<unsigned int, unsigned int>& a_list);
    bool RefreshSnapshot();

    // A pass that patches many routes reads the table once: between these two, PatchRouteTable
    // works on one copy that it keeps current with the routes it adds and deletes (and reads the
    // table again only after an outcome it cannot follow, such as a refused delete).
    void BeginPatchPass();
    void EndPatchPass();

    // Route operations.
    bool PatchRouteTable(bool a_bUseCachedTable, DWORD a_dwDest, DWORD a_dwMask, DWORD a_dwNextHop, bool a_bPublic,
                         DWORD a_dwMetric, const IPv4_SUBNET_LIST* a_pExclusions);
    int RemoveConflictingRoute(MIB_IPFORWARDROW* a_pRow, DWORD a_dwOurNextHop);
    bool DeleteIpForwardEntryHard(MIB_IPFORWARDROW* a_pRow);
    bool RemoveRoute(MIB_IPFORWARDROW* a_pRow);
    bool AddRoute(MIB_IPFORWARDROW* a_pRow);
    bool RemoveAddedRoute(DWORD a_dwDest, DWORD a_dwMask);
    bool RemoveRoutes(DWORD a_dwGateway, DWORD a_dwServer, DWORD a_dwDest, DWORD a_dwIfIndex);
    bool SaveIpForwardTable(MIB_IPFORWARDTABLE* a_pIgnored);
    void RestoreRouteTable(MIB_IPFORWARDTABLE* a_pIgnored);
    void AddExclusionDefaultRouteNextHop();
    bool RememberDefaultRoutesState();
    bool EnableDefaultRoutes(DWORD a_dwIfIndex);
    bool EnableDefaultRoutes();

    // Verification and repair.
    int CompareTable(DWORD a_dwClient, DWORD a_dwServer, bool a_bCheckBetterRoute);
    bool FixDefaultRouteToVPN();
    int RemoveNewRecordsOnInterface(DWORD a_dwClient);
    bool FixTable(DWORD a_dwClient, DWORD a_dwServer, const IPv4_SUBNET_LIST* a_pInclude,
                  const IPv4_SUBNET_LIST* a_pExclude);
    static CString ChangeCodeToString(int a_nCode);
    bool CheckInterfaceMetric(DWORD a_dwIfIndex, unsigned long a_nValue);

    // Best-route search. The answer is a heap copy the caller deletes, or null.
    MIB_IPFORWARDROW* GetBestRouteToDestination(MIB_IPFORWARDTABLE* a_pCurrent, DWORD a_dwDest, DWORD a_dwAvoid,
                                                DWORD a_dwFlags, int* a_pLocal, DWORD a_dwPreferredIf);
    MIB_IPFORWARDROW* CheckForGateway(MIB_IPFORWARDROW* a_pCandidate, MIB_IPFORWARDROW* a_pBest, DWORD a_dwDest,
                                      DWORD a_dwAvoidIf, DWORD a_dwAvoid, DWORD a_dwPreferredIf);
    bool AdjustGateway(_IP_ADAPTER_INFO* a_pAdapters, MIB_IPFORWARDROW* a_pRoute, DWORD a_dwAvoid);
    bool GwInDifferentSubnet(_IP_ADAPTER_INFO* a_pAdapter);

    // Logs.
    void LogIpAddressTable();
    void LogRouteTable(MIB_IPFORWARDTABLE* a_pTable, DWORD a_dwTunnelIf);
    void LogCurrentRouteTable(DWORD a_dwTunnelIf);
    static void LogTable(const ROUTE_ROW_LIST& a_list, const char* a_pszTitle);
    void LogRemovedRoutes();

    // State, for the driver and for tests.
    CRouteTable* GetHelper() const { return m_pRouteTable; }
    const ROUTE_ROW_LIST& GetAddedRoutes() const { return m_addedRoutes; }
    const ROUTE_ROW_LIST& GetRemovedRoutes() const { return m_removedRoutes; }
    const MIB_IPFORWARDTABLE* GetSnapshot() const { return m_pSnapshot; }
    const MIB_IPADDRTABLE* GetCachedAddressTable() const { return m_pAddrTable; }
    const CArray<unsigned int, unsigned int>& GetPublicAddresses() const { return m_publicAddresses; }

private:
    bool HasGateway(const MIB_IPFORWARDROW& a_row) const;
    bool OnDisabledInterface(DWORD a_dwIfIndex) const;
    void RecordRemoved(const MIB_IPFORWARDROW& a_row);
    static void ClearRows(ROUTE_ROW_LIST& a_list);
    // The table PatchRouteTable decides on: the pass's copy, or a_rOwned loaded for this call.
    MIB_IPFORWARDTABLE* PatchTable(MIB_IPFORWARDTABLE*& a_rOwned);
    void FollowPatch(const std::vector<DWORD>& a_erased, const std::vector<MIB_IPFORWARDROW>& a_made);

    CRouteTable* m_pRouteTable = nullptr;
    CArray<unsigned int, unsigned int> m_publicAddresses;
    CArray<unsigned int, unsigned int> m_ignoredDestinations;
    ROUTE_ROW_LIST m_addedRoutes;
    ROUTE_ROW_LIST m_removedRoutes;
    MIB_IPFORWARDTABLE* m_pSnapshot = nullptr;
    bool m_bInPatchPass = false;
    MIB_IPFORWARDTABLE* m_pPassTable = nullptr; // null in a pass: to be read at the next patch
    bool m_bPassTableStale = false;             // a change of unknown outcome since the last read
    MIB_IPADDRTABLE* m_pAddrTable = nullptr;
    _MIB_IPINTERFACE_TABLE* m_pInterfaceTable = nullptr;
    CArray<unsigned int, unsigned int> m_disabledInterfaces;
};

// Generic helpers over CArray.
template <class T, class A, class V, class C>
int Find(const CArray<T, A>& a_array, const V& a_value, C a_compare)
{
    for (int i = 0; i < a_array.GetSize(); ++i)
        if (a_compare(a_array[i], a_value))
            return i;
    return -1;
}
template <class T, class A, class V, class C>
bool Contains(const CArray<T, A>& a_array, const V& a_value, C a_compare)
{
    return Find(a_array, a_value, a_compare) >= 0;
}
template <class T, class A, class V, class C>
void RemoveAllOccurrences(CArray<T, A>& a_array, const V& a_value, C a_compare)
{
    for (int i = a_array.GetSize() - 1; i >= 0; --i)
        if (a_compare(a_array[i], a_value))
            a_array.RemoveAt(i);
}
template <class T>
bool simpleCompare(const T& a, const T& b)
{
    return a == b;
}
