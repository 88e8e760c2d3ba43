// Patching and restore of the IPv4 forward table: loaders, lists, route operations.
#include <daemon/routing/UIpForwardTable.h>

#include "route_util.h"

#include <base/UErrorLog.h>
#include <platform/CMacOSXRouteTable.h>
#include <routing/route_msg.h>

#include <cstdlib>
#include <cstring>
#include <new>

using namespace routing_detail;

namespace {

UIpForwardTable::HelperFactory g_pfnFactory = nullptr;
UIpForwardTable::IfaceAddrFunction g_pfnIfaceAddr = nullptr;

bool SameKey4(const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b)
{
    return a.dwForwardDest == b.dwForwardDest && a.dwForwardMask == b.dwForwardMask &&
           a.dwForwardIfIndex == b.dwForwardIfIndex && a.dwForwardNextHop == b.dwForwardNextHop;
}

MIB_IPFORWARDROW* CopyRow(const MIB_IPFORWARDROW& a_row)
{
    return new (std::nothrow) MIB_IPFORWARDROW(a_row);
}

// Releases and drops every entry with the row's destination, mask, interface and next hop;
// whether there was one.
bool DropRows(ROUTE_ROW_LIST& a_list, const MIB_IPFORWARDROW& a_row)
{
    bool bDropped = false;
    for (int i = a_list.GetSize() - 1; i >= 0; --i)
        if (SameKey4(*a_list[i], a_row)) {
            delete a_list[i];
            a_list.RemoveAt(i);
            bDropped = true;
        }
    return bDropped;
}

} // namespace

UIpForwardTable::UIpForwardTable() = default;

UIpForwardTable::~UIpForwardTable()
{
    if (m_pInterfaceTable && m_pRouteTable)
        m_pRouteTable->FreeMibTable(m_pInterfaceTable);
    m_pInterfaceTable = nullptr;
    FreeTable(m_pSnapshot);
    FreeTable(m_pPassTable);
    delete m_pRouteTable;
    FreeTable(m_pAddrTable);
    ClearRows(m_addedRoutes);
    ClearRows(m_removedRoutes);
}

void UIpForwardTable::SetHelperFactory(HelperFactory a_pfnFactory, IfaceAddrFunction a_pfnIfaceAddr)
{
    g_pfnFactory = a_pfnFactory;
    g_pfnIfaceAddr = a_pfnIfaceAddr;
}

CRouteTable* UIpForwardTable::NewHelper()
{
    if (g_pfnFactory)
        return g_pfnFactory();
    try {
        return new CMacOSXRouteTable();
    } catch (...) {
        // The dynamic store could not be read: Initialize reports the missing helper.
        return nullptr;
    }
}

DWORD UIpForwardTable::IfaceAddr(DWORD a_dwIfIndex)
{
    return g_pfnIfaceAddr ? g_pfnIfaceAddr(a_dwIfIndex) : GetIfaceAddr(a_dwIfIndex);
}

void UIpForwardTable::FreeTable(void* a_pTable)
{
    std::free(a_pTable);
}

void UIpForwardTable::ClearRows(ROUTE_ROW_LIST& a_list)
{
    for (int i = 0; i < a_list.GetSize(); ++i)
        delete a_list[i];
    a_list.RemoveAll();
}

bool UIpForwardTable::Initialize()
{
    // Each connection prepares again on the same object: the previous helper (and the interface
    // table it handed out) goes first.
    if (m_pRouteTable) {
        if (m_pInterfaceTable)
            m_pRouteTable->FreeMibTable(m_pInterfaceTable);
        m_pInterfaceTable = nullptr;
        delete m_pRouteTable;
    }
    m_pRouteTable = NewHelper();
    if (!m_pRouteTable || !m_pRouteTable->Init()) {
        ULOG_FN(LOGLEVEL_ERROR, "UIpForwardTable::Initialize", "Could not init route table helper");
        delete m_pRouteTable;
        m_pRouteTable = nullptr;
        return false;
    }
    return true;
}

// ---- loaders ----

MIB_IPFORWARDTABLE* UIpForwardTable::LoadIpForwardTable()
{
    static const char* const kFn = "UIpForwardTable::LoadIpForwardTable";
    if (!m_pRouteTable)
        return nullptr;
    DWORD dwSize = 0;
    int r = m_pRouteTable->GetIpForwardTable(nullptr, &dwSize, FALSE);
    if (r != 1 || dwSize == 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to get IP forwarding table (error: %1)", Hex(r));
        return nullptr;
    }
    // The table may grow between the probe and the fetch; the helper then stores the new size.
    for (int nFetch = 0; nFetch < 5; ++nFetch) {
        auto* pTable = static_cast<MIB_IPFORWARDTABLE*>(std::malloc(dwSize));
        if (!pTable) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed allocate memory");
            return nullptr;
        }
        r = m_pRouteTable->GetIpForwardTable(pTable, &dwSize, TRUE);
        if (r == 0)
            return pTable;
        std::free(pTable);
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to get IP forwarding table (error: %1)", Hex(r));
        if (r != 1)
            return nullptr;
    }
    return nullptr;
}

MIB_IPADDRTABLE* UIpForwardTable::GetIpAddrTable(bool a_bOrder)
{
    static const char* const kFn = "UIpForwardTable::GetIpAddrTable";
    if (!m_pRouteTable)
        return nullptr;
    DWORD dwSize = 0;
    int r = m_pRouteTable->GetIpAddrTable(nullptr, &dwSize, a_bOrder);
    if (r != 1 || dwSize == 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to get IP address table (GetIpAddrTable error: %1)", Hex(r));
        return nullptr;
    }
    auto* pTable = static_cast<MIB_IPADDRTABLE*>(std::malloc(dwSize));
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to allocate memory");
        return nullptr;
    }
    r = m_pRouteTable->GetIpAddrTable(pTable, &dwSize, a_bOrder);
    if (r != 0) {
        std::free(pTable);
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to get IP address table (GetIpAddrTable error: %1)", Hex(r));
        return nullptr;
    }
    return pTable;
}

_IP_ADAPTER_INFO* UIpForwardTable::GetAdaptersInfo()
{
    static const char* const kFn = "UIpForwardTable::GetAdaptersInfo";
    if (!m_pRouteTable)
        return nullptr;
    DWORD dwSize = 0;
    int r = m_pRouteTable->GetAdaptersInfo(nullptr, &dwSize);
    if (r != 1 || dwSize == 0)
        return nullptr;
    auto* pInfo = static_cast<_IP_ADAPTER_INFO*>(std::malloc(dwSize));
    if (!pInfo) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to allocate memory");
        return nullptr;
    }
    r = m_pRouteTable->GetAdaptersInfo(pInfo, &dwSize);
    if (r != 0) {
        std::free(pInfo);
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to get network adapters info (GetAdaptersInfo error: %1)", Hex(r));
        return nullptr;
    }
    return pInfo;
}

void* UIpForwardTable::GetAdaptersAddresses()
{
    static const char* const kFn = "UIpForwardTable::GetAdaptersAddresses";
    if (!m_pRouteTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "m_pRouteTable == NULL");
        return nullptr;
    }
    char dummy = 0;
    DWORD dwSize = 0;
    int r = m_pRouteTable->GetAdaptersAddresses(2, 0, nullptr, &dummy, &dwSize);
    if (r != 1) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "GetAdaptersAddresses 1 failed (error %1)", static_cast<unsigned>(r));
        return nullptr;
    }
    void* p = std::malloc(dwSize ? dwSize : 1);
    if (!p) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "malloc failed");
        return nullptr;
    }
    r = m_pRouteTable->GetAdaptersAddresses(2, 0, nullptr, p, &dwSize);
    if (r != 0) {
        std::free(p);
        ULOG_FN(LOGLEVEL_ERROR, kFn, "GetAdaptersAddresses 2 failed (error %1)", static_cast<unsigned>(r));
        return nullptr;
    }
    return p;
}

// ---- address cache and lists ----

bool UIpForwardTable::CacheIPAddressTable()
{
    FreeTable(m_pAddrTable);
    m_pAddrTable = GetIpAddrTable(true);
    ULOG_FN(LOGLEVEL_EXTENDED, "UIpForwardTable::CacheIPAddressTable", "Cache IP address table");
    LogIpAddressTable();
    return true;
}

DWORD UIpForwardTable::GetIfIndexForAddress(DWORD a_dwAddress) const
{
    if (!m_pAddrTable)
        return 0;
    for (DWORD i = 0; i < m_pAddrTable->dwNumEntries; ++i)
        if (m_pAddrTable->table[i].dwAddr == a_dwAddress)
            return m_pAddrTable->table[i].dwIndex;
    return 0;
}

bool UIpForwardTable::IsPublicAddress(DWORD a_dwAddress) const
{
    return Contains(m_publicAddresses, a_dwAddress, simpleCompare<unsigned int>);
}

bool UIpForwardTable::AddPublicAddress(DWORD a_dwAddress)
{
    m_publicAddresses.Add(a_dwAddress);
    return true;
}

bool UIpForwardTable::SetPublicAddresses(const DWORD* a_pList)
{
    m_publicAddresses.RemoveAll();
    for (const DWORD* p = a_pList; p && *p != 0; ++p)
        m_publicAddresses.Add(*p);
    return true;
}

void UIpForwardTable::RemovePublicAddress(DWORD a_dwAddress)
{
    RemoveAllOccurrences(m_publicAddresses, a_dwAddress, simpleCompare<unsigned int>);
}

void UIpForwardTable::AddIgnoredDestination(DWORD a_dwAddress)
{
    if (!IsIgnoredDestination(a_dwAddress))
        m_ignoredDestinations.Add(a_dwAddress);
}

bool UIpForwardTable::IsIgnoredDestination(DWORD a_dwAddress) const
{
    return Contains(m_ignoredDestinations, a_dwAddress, simpleCompare<unsigned int>);
}

void UIpForwardTable::RemoveIgnoredDestination(DWORD a_dwAddress)
{
    int i = Find(m_ignoredDestinations, a_dwAddress, simpleCompare<unsigned int>);
    if (i >= 0)
        m_ignoredDestinations.RemoveAt(i);
}

bool UIpForwardTable::HasNoIgnoredDestinations() const
{
    return m_ignoredDestinations.IsEmpty();
}

void UIpForwardTable::SetDisabledInterfaces(const CArray<unsigned int, unsigned int>& a_list)
{
    m_disabledInterfaces.RemoveAll();
    m_disabledInterfaces.Append(a_list);
}

bool UIpForwardTable::OnDisabledInterface(DWORD a_dwIfIndex) const
{
    return Contains(m_disabledInterfaces, a_dwIfIndex, simpleCompare<unsigned int>);
}

bool UIpForwardTable::RefreshSnapshot()
{
    FreeTable(m_pSnapshot);
    m_pSnapshot = LoadIpForwardTable();
    return m_pSnapshot != nullptr;
}

bool UIpForwardTable::HasGateway(const MIB_IPFORWARDROW& a_row) const
{
    return a_row.dwForwardNextHop != 0 && a_row.dwForwardNextHop != IfaceAddr(a_row.dwForwardIfIndex);
}

// ---- route operations ----

void UIpForwardTable::BeginPatchPass()
{
    EndPatchPass();
    m_bInPatchPass = true;
}

void UIpForwardTable::EndPatchPass()
{
    FreeTable(m_pPassTable);
    m_pPassTable = nullptr;
    m_bInPatchPass = false;
    m_bPassTableStale = false;
}

MIB_IPFORWARDTABLE* UIpForwardTable::PatchTable(MIB_IPFORWARDTABLE*& a_rOwned)
{
    a_rOwned = nullptr;
    if (!m_bInPatchPass)
        return a_rOwned = LoadIpForwardTable();
    if (m_bPassTableStale) {
        FreeTable(m_pPassTable);
        m_pPassTable = nullptr;
        m_bPassTableStale = false;
    }
    if (!m_pPassTable)
        m_pPassTable = LoadIpForwardTable();
    return m_pPassTable;
}

// The pass's copy after one patch: the rows it deleted (indexes, highest first) go, the routes it
// made come last, as a fresh read would list them.
void UIpForwardTable::FollowPatch(const std::vector<DWORD>& a_erased, const std::vector<MIB_IPFORWARDROW>& a_made)
{
    if (!m_bInPatchPass || !m_pPassTable || m_bPassTableStale)
        return;
    MIB_IPFORWARDTABLE* t = m_pPassTable;
    for (DWORD k : a_erased) {
        if (k >= t->dwNumEntries)
            continue;
        std::memmove(&t->table[k], &t->table[k + 1], (t->dwNumEntries - k - 1) * sizeof(t->table[0]));
        --t->dwNumEntries;
    }
    if (a_made.empty())
        return;
    const DWORD n = t->dwNumEntries + static_cast<DWORD>(a_made.size());
    auto* pGrown = static_cast<MIB_IPFORWARDTABLE*>(std::realloc(t, MIB_IPFORWARDTABLE_SIZE(n)));
    if (!pGrown) {
        m_bPassTableStale = true; // read again at the next patch
        return;
    }
    std::memcpy(&pGrown->table[pGrown->dwNumEntries], a_made.data(), a_made.size() * sizeof(a_made[0]));
    pGrown->dwNumEntries = n;
    m_pPassTable = pGrown;
}

void UIpForwardTable::RecordRemoved(const MIB_IPFORWARDROW& a_row)
{
    for (int i = m_removedRoutes.GetSize() - 1; i >= 0; --i) {
        const MIB_IPFORWARDROW* p = m_removedRoutes[i];
        if (p->dwForwardDest == a_row.dwForwardDest && p->dwForwardMask == a_row.dwForwardMask &&
            p->dwForwardNextHop == a_row.dwForwardNextHop)
            return;
    }
    MIB_IPFORWARDROW* pCopy = CopyRow(a_row);
    if (!pCopy)
        return;
    for (int i = 0; i < m_removedRoutes.GetSize(); ++i) {
        MIB_IPFORWARDROW* p = m_removedRoutes[i];
        if (p->dwForwardDest == a_row.dwForwardDest && p->dwForwardIfIndex == a_row.dwForwardIfIndex &&
            p->dwForwardMask == a_row.dwForwardMask && p->dwForwardProto == a_row.dwForwardProto &&
            p->dwForwardType == a_row.dwForwardType) {
            delete p;
            m_removedRoutes[i] = pCopy;
            return;
        }
    }
    m_removedRoutes.Add(pCopy);
}

bool UIpForwardTable::PatchRouteTable(bool a_bUseCachedTable, DWORD a_dwDest, DWORD a_dwMask, DWORD a_dwNextHop,
                                      bool a_bPublic, DWORD a_dwMetric, const IPv4_SUBNET_LIST* a_pExclusions)
{
    static const char* const kFn = "UIpForwardTable::PatchRouteTable";
    if (!m_pRouteTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid argument - m_pRouteTable");
        return false;
    }
    if (a_bUseCachedTable)
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "called with UseCachedTable = TRUE. Obsoleted");
    MIB_IPFORWARDTABLE* pOwned = nullptr;
    MIB_IPFORWARDTABLE* const pTable = PatchTable(pOwned);
    const TablePtr ownedTable(pOwned);
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid argument - pTable");
        return false;
    }
    std::vector<DWORD> erased;
    std::vector<MIB_IPFORWARDROW> made;
    const DWORD dwDest = a_dwDest & a_dwMask;
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Patch route (public: %0) ======> %1 %2 %3", a_bPublic, Ip(dwDest), Ip(a_dwMask),
            Ip(a_dwNextHop));
    int nResult = -1;
    MIB_IPFORWARDROW* const rows = pTable->table;
    const DWORD n = pTable->dwNumEntries;

    if (a_bPublic) {
        bool bDone = false;
        for (DWORD i = 0; i < n; ++i) {
            const MIB_IPFORWARDROW& r = rows[i];
            if (r.dwForwardDest != dwDest || r.dwForwardMask != a_dwMask)
                continue;
            const DWORD dwIfAddr = IfaceAddr(r.dwForwardIfIndex);
            if (r.dwForwardNextHop == 0 || r.dwForwardNextHop == dwIfAddr) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Public record exists");
                nResult = 0;
                bDone = true;
                break;
            }
            bool bLink = false;
            for (DWORD j = 0; j < n; ++j)
                if (rows[j].dwForwardDest == r.dwForwardNextHop && rows[j].dwForwardMask == kHostMask &&
                    rows[j].dwForwardNextHop == dwIfAddr) {
                    bLink = true;
                    break;
                }
            if (bLink) {
                if (!IsPublicAddress(r.dwForwardNextHop))
                    AddPublicAddress(r.dwForwardNextHop);
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Public record exists");
                nResult = 0;
                bDone = true;
            } else {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Public record exists but link route to gateway is missing");
            }
            break;
        }
        if (!bDone && dwDest == kNoAddress) {
            nResult = 0;
            bDone = true;
        }
        if (!bDone) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2, %3", "Trying to add public route", Ip(dwDest), Ip(a_dwMask));
            int nLocal = 0;
            std::unique_ptr<MIB_IPFORWARDROW> pBest(
                GetBestRouteToDestination(pTable, dwDest, a_dwNextHop, 0, &nLocal, 0));
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "Route in local subnet", nLocal & 1);
            if (!pBest) {
                ULOG_FN(LOGLEVEL_STANDARD, kFn, "Public route to %1 not created - gateway not found", Ip(dwDest));
            } else {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "Best Route", CRouteTable::toHumanReadable(pBest.get()));
                if (!(nLocal & 1)) {
                    const DWORD dwGw = pBest->dwForwardNextHop;
                    const DWORD dwIf = pBest->dwForwardIfIndex;
                    bool bHasRoute = false;
                    for (DWORD i = 0; i < n; ++i)
                        if (rows[i].dwForwardDest == dwGw) {
                            bHasRoute = true;
                            break;
                        }
                    if (!bHasRoute) {
                        MIB_IPFORWARDROW link{};
                        link.dwForwardDest = dwGw;
                        link.dwForwardMask = kHostMask;
                        link.dwForwardNextHop = IfaceAddr(dwIf);
                        link.dwForwardMetric1 = a_dwMetric;
                        link.dwForwardIfIndex = dwIf;
                        link.dwForwardMetric5 = BSD_RTF_STATIC | BSD_RTF_CLONING;
                        // Only a route made here is one to remove at the end.
                        if (m_pRouteTable->CreateIpForwardEntry(&link) == 0) {
                            made.push_back(link);
                            if (MIB_IPFORWARDROW* p = CopyRow(link))
                                m_addedRoutes.Add(p);
                        } else {
                            m_bPassTableStale = true;
                        }
                    }
                    if (!IsPublicAddress(dwGw))
                        AddPublicAddress(dwGw);
                } else {
                    pBest->dwForwardMetric5 |= BSD_RTF_STATIC | BSD_RTF_CLONING;
                    pBest->dwForwardMetric5 &= ~(BSD_RTF_GATEWAY | BSD_RTF_IFSCOPE);
                }
                MIB_IPFORWARDROW route = *pBest;
                route.dwForwardDest = dwDest;
                route.dwForwardMask = a_dwMask;
                route.dwForwardMetric1 = a_dwMetric;
                route.dwForwardProto = 3;
                route.dwForwardType = 3;
                route.dwForwardMetric5 &= ~BSD_RTF_IFSCOPE;
                nResult = m_pRouteTable->CreateIpForwardEntry(&route);
                if (nResult != 0) {
                    m_bPassTableStale = true;
                    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Failed to create IP forward entry (result: %1). Will retry",
                            static_cast<unsigned>(nResult));
                    ClearExtras(route);
                    nResult = m_pRouteTable->CreateIpForwardEntry(&route);
                    if (nResult != 0) {
                        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to create IP forward entry (result: %1)",
                                static_cast<unsigned>(nResult));
                        nResult = m_pRouteTable->SetIpForwardEntry(&route);
                        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "SetIpForwardEntry returned %1)", nResult);
                    }
                }
                if (nResult == 0) {
                    made.push_back(route);
                    if (MIB_IPFORWARDROW* p = CopyRow(route))
                        m_addedRoutes.Add(p);
                }
            }
        }
    } else {
        bool bFound = false;
        const DWORD dwN = GetIfIndexForAddress(a_dwNextHop);
        for (DWORD k = n; k-- > 0;) {
            MIB_IPFORWARDROW& r = rows[k];
            const bool bScoped = IsScoped(r);
            const bool bLoopHop = IsLoopback(r.dwForwardNextHop);
            if (InSubnet(dwDest, r.dwForwardDest, r.dwForwardMask) && NotLonger(r.dwForwardMask, a_dwMask) &&
                !bLoopHop && r.dwForwardIfIndex == dwN &&
                (r.dwForwardNextHop == a_dwNextHop || r.dwForwardNextHop == 0) && !bScoped) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Found wider route with correct gateway - skip adding new route");
                bFound = true;
            }
            const bool bConflict =
                (r.dwForwardDest & r.dwForwardMask & a_dwMask) == dwDest && !bLoopHop && r.dwForwardIfIndex != 1 &&
                (NotLonger(a_dwMask, r.dwForwardMask) || bScoped) &&
                !(r.dwForwardMask == kHostMask && r.dwForwardDest == a_dwNextHop && r.dwForwardIfIndex == dwN);
            if (!bConflict)
                continue;
            if (r.dwForwardMask == kHostMask && IsPublicAddress(r.dwForwardDest))
                continue;
            if (a_pExclusions && InsideAny(r.dwForwardDest, r.dwForwardMask, *a_pExclusions))
                continue;
            if (r.dwForwardDest == dwDest && r.dwForwardMask == a_dwMask &&
                (r.dwForwardNextHop == a_dwNextHop || r.dwForwardNextHop == 0) && r.dwForwardMetric1 == a_dwMetric &&
                r.dwForwardIfIndex == dwN) {
                bFound = true;
                continue;
            }
            if ((a_dwMetric == 9999 || r.dwForwardMetric1 != 0) && r.dwForwardMetric1 < a_dwMetric) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2, %3", "Conflicting route has higher metric - ignore",
                        static_cast<unsigned>(r.dwForwardMetric1), static_cast<unsigned>(a_dwMetric));
                continue;
            }
            if (OnDisabledInterface(r.dwForwardIfIndex)) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "Route on disabled Interface - ignore",
                        CRouteTable::toHumanReadable(&r));
                continue;
            }
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "Found conflicting route. Trying to delete record",
                    CRouteTable::toHumanReadable(&r));
            if (IsDefault(r) && bScoped) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Skip removing default route with IFSCOPE flag");
                continue;
            }
            // A route made here for an earlier, narrower item is ours, not the system's: the
            // restore must not bring it back.
            if (RemoveConflictingRoute(&r, a_dwNextHop) == 0) {
                erased.push_back(k);
                if (!DropRows(m_addedRoutes, r))
                    RecordRemoved(r);
            }
        }
        if (a_pExclusions && InsideAny(dwDest, a_dwMask, *a_pExclusions))
            bFound = true;
        if (bFound) {
            nResult = 0;
        } else if (dwN == 0) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to lookup index for %1", Ip(a_dwNextHop));
        } else {
            MIB_IPFORWARDROW route{};
            route.dwForwardDest = dwDest;
            route.dwForwardMask = a_dwMask;
            route.dwForwardMetric1 = a_dwMetric;
            route.dwForwardNextHop = a_dwNextHop;
            route.dwForwardIfIndex = dwN;
            route.dwForwardProto = 3;
            route.dwForwardType = 3;
            nResult = m_pRouteTable->CreateIpForwardEntry(&route);
            if (nResult != 0) {
                m_bPassTableStale = true;
                ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to create IP forwarding entry (error: %1)", Hex(nResult));
                ClearExtras(route);
                nResult = m_pRouteTable->CreateIpForwardEntry(&route);
                if (nResult != 0)
                    nResult = m_pRouteTable->SetIpForwardEntry(&route);
            }
            if (nResult == 0) {
                made.push_back(route);
                if (MIB_IPFORWARDROW* p = CopyRow(route))
                    m_addedRoutes.Add(p);
            }
        }
    }
    FollowPatch(erased, made);
    return nResult == 0;
}

int UIpForwardTable::RemoveConflictingRoute(MIB_IPFORWARDROW* a_pRow, DWORD a_dwOurNextHop)
{
    if (!m_pRouteTable)
        return 1;
    MIB_IPFORWARDROW& r = *a_pRow;
    if (r.dwForwardType == 0)
        r.dwForwardType = 3;
    r.dwForwardMetric2 = r.dwForwardMetric3 = r.dwForwardMetric4 = 0xFFFFFFFF;
    int nResult = m_pRouteTable->DeleteIpForwardEntry(&r);
    int nLast = nResult;
    if (nResult != 0)
        m_bPassTableStale = true; // stand-in copies and shadows: a pass reads the table again
    const DWORD dwProto = r.dwForwardProto;
    const DWORD dwMetric = r.dwForwardMetric1;
    if (nResult != 0) {
        // A route the system refuses to delete may go once a copy with a high metric stands in.
        r.dwForwardProto = 3;
        r.dwForwardMetric1 = 1000;
        nLast = m_pRouteTable->CreateIpForwardEntry(&r);
        if (nLast == 0) {
            r.dwForwardMetric1 = dwMetric;
            nLast = m_pRouteTable->DeleteIpForwardEntry(&r);
            if (nLast == 0) {
                nResult = 0;
                r.dwForwardMetric1 = 1000;
                nLast = m_pRouteTable->DeleteIpForwardEntry(&r);
            }
        }
    }
    r.dwForwardMetric1 = dwMetric;
    r.dwForwardProto = dwProto;
    if (nLast != 0) {
        // Still there: shadow it with a route of the same destination through our next hop.
        const DWORD dwIf = r.dwForwardIfIndex;
        const DWORD dwHop = r.dwForwardNextHop;
        const DWORD dwM = r.dwForwardMetric1;
        r.dwForwardIfIndex = GetIfIndexForAddress(a_dwOurNextHop);
        if (r.dwForwardIfIndex != dwIf) {
            r.dwForwardNextHop = a_dwOurNextHop;
            r.dwForwardMetric1 = 1;
            const int nCreate = m_pRouteTable->CreateIpForwardEntry(&r);
            r.dwForwardNextHop = dwHop;
            r.dwForwardMetric1 = dwM;
            if (nResult != 0)
                nResult = nCreate;
        }
        r.dwForwardIfIndex = dwIf;
    }
    return nResult;
}

bool UIpForwardTable::DeleteIpForwardEntryHard(MIB_IPFORWARDROW* a_pRow)
{
    static const char* const kFn = "UIpForwardTable::DeleteIpForwardEntryHard";
    int r = m_pRouteTable->DeleteIpForwardEntry(a_pRow);
    if (r != 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "DeleteIpForwardEntry 1 failed %1", static_cast<unsigned>(r));
        return false;
    }
    TablePtr pTable(LoadIpForwardTable());
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "LoadIpForwardTable failed");
        return false;
    }
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        if (SameKey4(pTable->table[i], *a_pRow)) {
            r = m_pRouteTable->DeleteIpForwardEntry(a_pRow);
            if (r != 0) {
                ULOG_FN(LOGLEVEL_ERROR, kFn, "DeleteIpForwardEntry 2 failed %1", static_cast<unsigned>(r));
                return false;
            }
            break;
        }
    }
    return true;
}

bool UIpForwardTable::RemoveRoute(MIB_IPFORWARDROW* a_pRow)
{
    if (!m_pRouteTable)
        return true;
    if (!DeleteIpForwardEntryHard(a_pRow)) {
        ULOG_FN(LOGLEVEL_ERROR, "UIpForwardTable::RemoveRoute", "DeleteIpForwardEntryHard failed");
        return false;
    }
    DropRows(m_addedRoutes, *a_pRow);
    return true;
}

bool UIpForwardTable::AddRoute(MIB_IPFORWARDROW* a_pRow)
{
    static const char* const kFn = "UIpForwardTable::AddRoute";
    if (!m_pRouteTable)
        return true;
    int r = m_pRouteTable->CreateIpForwardEntry(a_pRow);
    if (r != 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "CreateIpForwardEntry failed %1", static_cast<unsigned>(r));
        return false;
    }
    MIB_IPFORWARDROW* p = CopyRow(*a_pRow);
    if (!p) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "malloc failed");
        return false;
    }
    m_addedRoutes.Add(p);
    return true;
}

bool UIpForwardTable::RemoveAddedRoute(DWORD a_dwDest, DWORD a_dwMask)
{
    static const char* const kFn = "UIpForwardTable::RemoveAddedRoute";
    if (!m_pRouteTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "m_pRouteTable == NULL");
        return false;
    }
    bool bOk = true;
    for (int i = m_addedRoutes.GetSize() - 1; i >= 0; --i) {
        MIB_IPFORWARDROW* p = m_addedRoutes[i];
        if (p->dwForwardDest != a_dwDest || p->dwForwardMask != a_dwMask)
            continue;
        int r = m_pRouteTable->DeleteIpForwardEntry(p);
        if (r == 0) {
            delete p;
            m_addedRoutes.RemoveAt(i);
        } else {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "DeleteIpForwardEntry failed (error %1)", static_cast<unsigned>(r));
            bOk = false;
        }
    }
    return bOk;
}

bool UIpForwardTable::RemoveRoutes(DWORD a_dwGateway, DWORD a_dwServer, DWORD a_dwDest, DWORD a_dwIfIndex)
{
    static const char* const kFn = "UIpForwardTable::RemoveRoutes";
    if (a_dwGateway == kNoAddress) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid gateway");
        return false;
    }
    TablePtr pTable(LoadIpForwardTable());
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to load table");
        return false;
    }
    if (a_dwIfIndex == 0xFFFFFFFF)
        a_dwIfIndex = GetIfIndexForAddress(a_dwGateway);
    bool bOk = true;
    const DWORD kMc = Addr(224, 0, 0, 0);
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        MIB_IPFORWARDROW& r = pTable->table[i];
        const bool bHost = r.dwForwardMask == kHostMask;
        if (!(r.dwForwardNextHop == a_dwGateway || r.dwForwardIfIndex == a_dwIfIndex))
            continue;
        if (a_dwDest != kNoAddress && r.dwForwardDest != a_dwDest)
            continue;
        if (r.dwForwardDest == kNoAddress && bHost)
            continue;
        if (r.dwForwardDest == kMc && (r.dwForwardMask == Addr(240, 0, 0, 0) || r.dwForwardMask == Addr(224, 0, 0, 0)))
            continue;
        if (bHost && r.dwForwardDest == a_dwServer)
            continue;
        if (bHost && (ntohl(r.dwForwardDest) & 0xFF) == 0xFF)
            continue;
        if (bHost && r.dwForwardDest == a_dwGateway)
            continue;
        if (RemoveConflictingRoute(&r, a_dwGateway) != 0) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to remove route");
            bOk = false;
        }
    }
    return bOk;
}

bool UIpForwardTable::SaveIpForwardTable(MIB_IPFORWARDTABLE* a_pIgnored)
{
    static const char* const kFn = "UIpForwardTable::SaveIpForwardTable";
    if (!m_pRouteTable) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Table - NULL");
        return false;
    }
    if (a_pIgnored)
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "called with non-null argument. Obsoleted\n");
    for (int i = 0; i < m_addedRoutes.GetSize(); ++i) {
        int r = m_pRouteTable->DeleteIpForwardEntry(m_addedRoutes[i]);
        if (r != 0)
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "DeleteIpForwardEntry() failed", r);
    }
    ClearRows(m_addedRoutes);

    // Direct routes first, so that the gateways of the others are reachable again.
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (int i = m_removedRoutes.GetSize() - 1; i >= 0; --i) {
            MIB_IPFORWARDROW& r = *m_removedRoutes[i];
            const bool bGateway = HasGateway(r);
            if (m_pAddrTable) {
                const MIB_IPADDRROW* pIf = nullptr;
                for (DWORD j = 0; j < m_pAddrTable->dwNumEntries; ++j)
                    if (m_pAddrTable->table[j].dwIndex == r.dwForwardIfIndex) {
                        pIf = &m_pAddrTable->table[j];
                        break;
                    }
                if (!pIf) {
                    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Skip invalid route to %1 (interface index %2 not valid)",
                            Ip(r.dwForwardDest), static_cast<unsigned>(r.dwForwardIfIndex));
                    continue;
                }
                if (nPass == 0 && bGateway)
                    continue;
                if (nPass == 1 && !bGateway)
                    continue;
                if (nPass == 1 && InSubnet(r.dwForwardDest, pIf->dwAddr, pIf->dwMask)) {
                    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Skip invalid route to %1 (local route has invalid gateway, %2)",
                            Ip(r.dwForwardDest), CRouteTable::toHumanReadable(&r));
                    continue;
                }
            }
            if (m_pRouteTable->CreateIpForwardEntry(&r) != 0) {
                r.dwForwardProto = 3;
                r.dwForwardType = 3;
                ClearExtras(r);
                m_pRouteTable->CreateIpForwardEntry(&r);
            }
        }
    }
    ClearRows(m_removedRoutes);
    return true;
}

void UIpForwardTable::RestoreRouteTable(MIB_IPFORWARDTABLE* a_pIgnored)
{
    static const char* const kFn = "UIpForwardTable::RestoreRouteTable";
    // A connection that never came up prepared nothing: there is nothing to put back.
    if (!m_pRouteTable && m_addedRoutes.GetSize() == 0 && m_removedRoutes.GetSize() == 0) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Routing table was not patched, nothing to restore");
        return;
    }
    if (!SaveIpForwardTable(a_pIgnored))
        ULOG_FN(LOGLEVEL_ERROR, kFn,
                "Failed to properly restore routing table. Possibly routing table is corrupted. Restart the system");
    else
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Routing table restored");
}

void UIpForwardTable::AddExclusionDefaultRouteNextHop()
{
    static const char* const kFn = "UIpForwardTable::AddExclusionDefaultRouteNextHop";
    TablePtr pTable(LoadIpForwardTable());
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to load IP forwarding table");
        return;
    }
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& r = pTable->table[i];
        if (IsDefault(r) && !IsPublicAddress(r.dwForwardNextHop)) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "adding default route next hop to exclusion",
                    CRouteTable::toHumanReadable(&r));
            AddPublicAddress(r.dwForwardNextHop);
        }
    }
}

bool UIpForwardTable::RememberDefaultRoutesState()
{
    if (!m_pRouteTable)
        return false;
    if (m_pInterfaceTable)
        m_pRouteTable->FreeMibTable(m_pInterfaceTable);
    m_pInterfaceTable = nullptr;
    int r = m_pRouteTable->GetIpInterfaceTable(0, &m_pInterfaceTable);
    if (r == 0)
        return true;
    m_pInterfaceTable = nullptr;
    if (r == 1) {
        // A system without interface parameters has no disabled default routes to remember.
        ULOG_FN(LOGLEVEL_EXTENDED, "UIpForwardTable::RememberDefaultRoutesState", "No interface table");
        return true;
    }
    ULOG_FN(LOGLEVEL_ERROR, "UIpForwardTable::RememberDefaultRoutesState", "GetIpInterfaceTable failed (error %1)",
            static_cast<unsigned>(r));
    return false;
}

bool UIpForwardTable::EnableDefaultRoutes()
{
    static const char* const kFn = "UIpForwardTable::EnableDefaultRoutes";
    if (!m_pInterfaceTable)
        return true;
    if (!m_pRouteTable)
        return false;
    _MIB_IPINTERFACE_TABLE* pCurrent = nullptr;
    int r = m_pRouteTable->GetIpInterfaceTable(0, &pCurrent);
    if (r != 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "GetIpInterfaceTable failed (error %1)", static_cast<unsigned>(r));
        return false;
    }
    if (!pCurrent)
        return true;
    for (ULONGLONG i = 0; i < m_pInterfaceTable->NumEntries; ++i) {
        const _MIB_IPINTERFACE_ROW& old = m_pInterfaceTable->Table[i];
        for (ULONGLONG j = 0; j < pCurrent->NumEntries; ++j) {
            _MIB_IPINTERFACE_ROW& cur = pCurrent->Table[j];
            if (cur.Family != old.Family || cur.InterfaceIndex != old.InterfaceIndex)
                continue;
            if (!old.DisableDefaultRoutes && cur.DisableDefaultRoutes) {
                cur.DisableDefaultRoutes = 0;
                r = m_pRouteTable->SetIpInterfaceEntry(&cur);
                if (r != 0)
                    ULOG_FN(LOGLEVEL_ERROR, kFn, "SetIpInterfaceEntry failed (error %1)", static_cast<unsigned>(r));
            }
            break;
        }
    }
    m_pRouteTable->FreeMibTable(pCurrent);
    return true;
}

bool UIpForwardTable::EnableDefaultRoutes(DWORD a_dwIfIndex)
{
    static const char* const kFn = "UIpForwardTable::EnableDefaultRoutes";
    if (a_dwIfIndex == 0 || !m_pRouteTable)
        return false;
    _MIB_IPINTERFACE_ROW row{};
    row.Family = 2;
    row.InterfaceIndex = a_dwIfIndex;
    int r = m_pRouteTable->GetIpInterfaceEntry(&row);
    if (r != 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "GetIpInterfaceEntry failed (error %1)", static_cast<unsigned>(r));
        return false;
    }
    if (!row.DisableDefaultRoutes)
        return true;
    row.DisableDefaultRoutes = 0;
    r = m_pRouteTable->SetIpInterfaceEntry(&row);
    if (r != 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "SetIpInterfaceEntry failed (error %1)", static_cast<unsigned>(r));
        return false;
    }
    return true;
}
