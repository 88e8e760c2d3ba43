// Verification and repair of the patched IPv4 table, and the table logs.
#include <daemon/routing/UIpForwardTable.h>

#include "route_util.h"

#include <base/UErrorLog.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

using namespace routing_detail;

namespace {

// Destination, mask, policy, next hop, interface, type, protocol and the first metric: rows with
// the same key are the same route to the checks.
auto IdentityKey(const MIB_IPFORWARDROW& r)
{
    return std::tie(r.dwForwardDest, r.dwForwardMask, r.dwForwardPolicy, r.dwForwardNextHop, r.dwForwardIfIndex,
                    r.dwForwardType, r.dwForwardProto, r.dwForwardMetric1);
}

bool KeyLess(const MIB_IPFORWARDROW* a, const MIB_IPFORWARDROW* b)
{
    return IdentityKey(*a) < IdentityKey(*b);
}

// A table's rows in key order: the checks of a table with thousands of split routes look each
// row up instead of scanning the other table for it.
class IdenticalIndex {
public:
    explicit IdenticalIndex(const MIB_IPFORWARDTABLE* a_pTable)
    {
        m_rows.reserve(a_pTable->dwNumEntries);
        for (DWORD i = 0; i < a_pTable->dwNumEntries; ++i)
            m_rows.push_back(&a_pTable->table[i]);
        std::sort(m_rows.begin(), m_rows.end(), KeyLess);
    }
    bool has(const MIB_IPFORWARDROW& a_row) const
    {
        return std::binary_search(m_rows.begin(), m_rows.end(), &a_row, KeyLess);
    }

private:
    std::vector<const MIB_IPFORWARDROW*> m_rows;
};

bool IsBroadcastHost(const MIB_IPFORWARDROW& a_r)
{
    return a_r.dwForwardDest == kNoAddress && a_r.dwForwardMask == kHostMask;
}

const MIB_IPFORWARDROW* FindHost(const MIB_IPFORWARDTABLE* a_pTable, DWORD a_dwDest)
{
    for (DWORD i = 0; i < a_pTable->dwNumEntries; ++i)
        if (a_pTable->table[i].dwForwardDest == a_dwDest && a_pTable->table[i].dwForwardMask == kHostMask)
            return &a_pTable->table[i];
    return nullptr;
}

struct CodeText {
    int bit;
    const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {0x1, "|Route to net_dst is missing"},
    {0x2, "|New records have added to VPN adapter"},
    {0x4, "|New records have added to other adapter"},
    {0x8, "|Existing records on VPN adapter have changed"},
    {0x10, "|Existing records on other adapter have changed"},
    {0x20, "|VPN IP is missing"},
    {0x40, "|New IP address table"},
    {0x80, "|IP address table does not have any public IP (only VPN and loopback)"},
    {0x100, "|Default route to VPN removed (case of new adapter added)"},
    {0x200, "|Check better route to ZTG was completed and a route (good existing or new) was found"},
};

} // namespace

CString UIpForwardTable::ChangeCodeToString(int a_nCode)
{
    if (a_nCode == -1)
        return "Error occurred";
    if (a_nCode == 0)
        return "OK";
    CString s;
    for (const CodeText& c : kCodeTexts)
        if (a_nCode & c.bit)
            s += c.text;
    if (s.IsEmpty())
        return sfmt("Unknown Code(%1)", a_nCode).str();
    s += "|";
    return s;
}

int UIpForwardTable::CompareTable(DWORD a_dwClient, DWORD a_dwServer, bool a_bCheckBetterRoute)
{
    static const char* const kFn = "UIpForwardTable::CompareTable";
    if (a_dwClient == kNoAddress) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid arguments");
        return -1;
    }
    if (!m_pSnapshot) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid argument - snapshot");
        return -1;
    }
    TablePtr pTable(LoadIpForwardTable());
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to load IP forwarding table");
        return -1;
    }
    int nCode = 0;

    AddrTablePtr pFresh(GetIpAddrTable(true));
    if (!pFresh) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to obtain IP address table");
    } else {
        bool bChanged = !m_pAddrTable || m_pAddrTable->dwNumEntries != pFresh->dwNumEntries;
        for (DWORD i = 0; !bChanged && i < pFresh->dwNumEntries; ++i) {
            bool bSeen = false;
            for (DWORD j = 0; j < m_pAddrTable->dwNumEntries; ++j)
                if (m_pAddrTable->table[j].dwIndex == pFresh->table[i].dwIndex &&
                    m_pAddrTable->table[j].dwAddr == pFresh->table[i].dwAddr) {
                    bSeen = true;
                    break;
                }
            bChanged = !bSeen;
        }
        if (bChanged) {
            nCode |= RT_CHANGE_ADDR_TABLE;
            ULOG_FN(LOGLEVEL_STANDARD, kFn, "IP address table changed");
            FreeTable(m_pAddrTable);
            m_pAddrTable = pFresh.release();
            LogIpAddressTable();
        }
    }
    if (m_pAddrTable) {
        bool bPublic = false;
        for (DWORD i = 0; i < m_pAddrTable->dwNumEntries; ++i) {
            const DWORD a = m_pAddrTable->table[i].dwAddr;
            if (a != a_dwClient && a != 0 && a != Addr(127, 0, 0, 1))
                bPublic = true;
        }
        if (!bPublic)
            nCode |= RT_CHANGE_NO_PUBLIC_IP;
    }
    const bool bQuiet = (nCode & RT_CHANGE_NO_PUBLIC_IP) != 0;

    if (a_dwServer != kNoAddress) {
        const MIB_IPFORWARDROW* pServer = FindHost(pTable.get(), a_dwServer);
        if (!pServer) {
            nCode |= RT_CHANGE_SERVER_ROUTE;
            if (!bQuiet)
                ULOG_FN(LOGLEVEL_STANDARD, kFn, "Route to ZTG server is broken");
        } else {
            if (a_bCheckBetterRoute) {
                std::unique_ptr<MIB_IPFORWARDROW> pBest(
                    GetBestRouteToDestination(pTable.get(), a_dwServer, a_dwClient,
                                              RT_SEARCH_SKIP_HOST_ROUTES | RT_SEARCH_SKIP_ADDED, nullptr, 0));
                if (pBest) {
                    if (pBest->dwForwardNextHop != pServer->dwForwardNextHop ||
                        pBest->dwForwardIfIndex != pServer->dwForwardIfIndex) {
                        ULOG_FN(LOGLEVEL_EXTENDED, kFn,
                                "Found better route to ZTG on interface %1. Exisitng route deleted",
                                Hex(pBest->dwForwardIfIndex));
                        MIB_IPFORWARDROW old = *pServer;
                        m_pRouteTable->DeleteIpForwardEntry(&old);
                        nCode |= RT_CHANGE_SERVER_ROUTE;
                    }
                    nCode |= RT_CHANGE_BETTER_ROUTE;
                }
            }
            if (HasGateway(*pServer)) {
                const DWORD dwIfAddr = IfaceAddr(pServer->dwForwardIfIndex);
                bool bLink = false;
                for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
                    const MIB_IPFORWARDROW& r = pTable->table[i];
                    if (r.dwForwardDest == pServer->dwForwardNextHop && r.dwForwardMask == kHostMask &&
                        r.dwForwardNextHop == dwIfAddr) {
                        bLink = true;
                        break;
                    }
                }
                if (!bLink) {
                    nCode |= RT_CHANGE_SERVER_ROUTE;
                    if (!bQuiet)
                        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Route to gateway to ZTG server is broken");
                }
            }
        }
    }

    const DWORD dwTunnelIf = GetIfIndexForAddress(a_dwClient);
    const IdenticalIndex current(pTable.get());
    const IdenticalIndex snapshot(m_pSnapshot);
    for (DWORD i = 0; i < m_pSnapshot->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& s = m_pSnapshot->table[i];
        if (IsBroadcastHost(s) || current.has(s))
            continue;
        if (s.dwForwardIfIndex == dwTunnelIf) {
            if (IsDefault(s)) {
                if (IsScoped(s)) {
                    ULOG_FN(LOGLEVEL_STANDARD, kFn, "default route through virtual adapter deleted");
                    continue;
                }
                nCode |= RT_CHANGE_VPN_DEFAULT_REMOVED;
            }
            ULOG_FN(LOGLEVEL_STANDARD, kFn, "%1, %2", "Routes missing from VPN interface",
                    CRouteTable::toHumanReadable(&s));
            nCode |= RT_CHANGE_MISSING_ON_VPN;
        } else {
            nCode |= RT_CHANGE_MISSING_ON_OTHER;
        }
    }
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& r = pTable->table[i];
        const bool bOnTunnel = r.dwForwardIfIndex == dwTunnelIf;
        if (bOnTunnel && IsDefault(r) && IsScoped(r)) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Ignore default route through PPP with IFSCOPE flag");
            continue;
        }
        if (bOnTunnel && IsBroadcastHost(r))
            continue;
        if (snapshot.has(r))
            continue;
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "New routes added", CRouteTable::toHumanReadable(&r));
        if (bOnTunnel) {
            ULOG_FN(LOGLEVEL_STANDARD, kFn, "New routes have found on VPN interface");
            nCode |= RT_CHANGE_NEW_ON_VPN;
        } else {
            nCode |= RT_CHANGE_NEW_ON_OTHER;
        }
    }
    return nCode;
}

bool UIpForwardTable::FixDefaultRouteToVPN()
{
    static const char* const kFn = "UIpForwardTable::FixDefaultRouteToVPN";
    if (!m_pSnapshot) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid snapshot");
        return false;
    }
    TablePtr pTable(LoadIpForwardTable());
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to load IP forwarding table");
        return false;
    }
    MIB_IPFORWARDROW* pNew = nullptr;
    for (DWORD i = 0; i < pTable->dwNumEntries && !pNew; ++i)
        if (IsDefault(pTable->table[i]) && !IsScoped(pTable->table[i]))
            pNew = &pTable->table[i];
    if (!pNew) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "New default route not found");
        return true;
    }
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "%1, %2", "Removing Default route", CRouteTable::toHumanReadable(pNew));
    const MIB_IPFORWARDROW removed = *pNew;
    if (!RemoveRoute(pNew)) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot remove default route");
        return false;
    }
    MIB_IPFORWARDROW ours{};
    bool bOurs = false;
    for (DWORD i = 0; i < m_pSnapshot->dwNumEntries; ++i)
        if (IsDefault(m_pSnapshot->table[i]) && !IsScoped(m_pSnapshot->table[i])) {
            ours = m_pSnapshot->table[i];
            bOurs = true;
            break;
        }
    if (bOurs) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "snapshot default found", CRouteTable::toHumanReadable(&ours));
        if (!AddRoute(&ours)) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot add default route");
            return false;
        }
    }
    // The final restore brings back the new adapter's default route, not the one it replaced.
    for (int i = m_removedRoutes.GetSize() - 1; i >= 0; --i)
        if (IsDefault(*m_removedRoutes[i]) && !IsScoped(*m_removedRoutes[i])) {
            *m_removedRoutes[i] = removed;
            break;
        }
    return true;
}

int UIpForwardTable::RemoveNewRecordsOnInterface(DWORD a_dwClient)
{
    static const char* const kFn = "UIpForwardTable::RemoveNewRecordsOnInterface";
    if (a_dwClient == kNoAddress) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid arguments");
        return -1;
    }
    if (!m_pSnapshot) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid argument - snapshot table");
        return -1;
    }
    TablePtr pTable(LoadIpForwardTable());
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Could not load route table");
        return -1;
    }
    const DWORD dwTunnelIf = GetIfIndexForAddress(a_dwClient);
    const IdenticalIndex snapshot(m_pSnapshot);
    int nResult = 0;
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        MIB_IPFORWARDROW& r = pTable->table[i];
        if (r.dwForwardIfIndex != dwTunnelIf || snapshot.has(r))
            continue;
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "%1, %2", "New routes have found on VPN interface",
                CRouteTable::toHumanReadable(&r));
        int n = RemoveConflictingRoute(&r, a_dwClient);
        if (n != 0) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Removing new records failed");
            nResult = n;
        }
    }
    return nResult;
}

bool UIpForwardTable::FixTable(DWORD a_dwClient, DWORD a_dwServer, const IPv4_SUBNET_LIST* a_pInclude,
                               const IPv4_SUBNET_LIST* a_pExclude)
{
    static const char* const kFn = "UIpForwardTable::FixTable";
    if (!m_pRouteTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid argument - m_pRouteTable");
        return false;
    }
    if (a_dwClient == kNoAddress) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid arguments");
        return false;
    }
    TablePtr pTable(LoadIpForwardTable());
    if (!pTable) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Could not load route table");
        return false;
    }
    const DWORD dwTunnelIf = GetIfIndexForAddress(a_dwClient);
    const MIB_IPFORWARDROW* rows = pTable->table;
    const DWORD n = pTable->dwNumEntries;
    bool bOk = true;
    for (DWORD v = 0; v < n && bOk; ++v) {
        const MIB_IPFORWARDROW& V = rows[v];
        if (V.dwForwardIfIndex != dwTunnelIf)
            continue;
        for (DWORD k = 0; k < n; ++k) {
            const MIB_IPFORWARDROW& R = rows[k];
            if (R.dwForwardIfIndex == dwTunnelIf)
                continue;
            if (OnDisabledInterface(R.dwForwardIfIndex)) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2", "Route is on disconnected interface. Ignore.",
                        CRouteTable::toHumanReadable(&R));
                continue;
            }
            if ((V.dwForwardDest & V.dwForwardMask & R.dwForwardMask) !=
                    (R.dwForwardDest & R.dwForwardMask & V.dwForwardMask) ||
                !NotLonger(V.dwForwardMask, R.dwForwardMask))
                continue;
            if (R.dwForwardMask == kHostMask && R.dwForwardDest == kNoAddress) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2, %3", "Ignore broadcast route conflict",
                        CRouteTable::toHumanReadable(&R), CRouteTable::toHumanReadable(&V));
                continue;
            }
            if (R.dwForwardMask == kHostMask && IsPublicAddress(R.dwForwardDest))
                continue;
            if (IsIgnoredDestination(R.dwForwardDest) || R.dwForwardNextHop == Addr(127, 0, 0, 1) ||
                (R.dwForwardIfIndex == 1 && R.dwForwardNextHop == 0) ||
                (a_dwServer != kNoAddress && R.dwForwardMask == kHostMask && R.dwForwardDest == a_dwServer))
                continue;
            if (IsDefault(R) && IsScoped(R)) {
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Ignoring conflicing default scoped iface route");
                continue;
            }
            if (a_pExclude && InsideAny(R.dwForwardDest, R.dwForwardMask, *a_pExclude))
                continue;
            ULOG_FN(LOGLEVEL_STANDARD, kFn, "%1, %2", "Conflicting route", CRouteTable::toHumanReadable(&R));
            bOk = false;
            break;
        }
    }
    // The included subnets the tunnel carries, ordered for lookups.
    std::vector<std::pair<DWORD, DWORD>> carried;
    for (DWORD k = 0; a_pInclude && k < n; ++k)
        if (rows[k].dwForwardIfIndex == dwTunnelIf &&
            (rows[k].dwForwardNextHop == a_dwClient || rows[k].dwForwardNextHop == 0))
            carried.emplace_back(rows[k].dwForwardDest, rows[k].dwForwardMask);
    std::sort(carried.begin(), carried.end());
    for (int i = 0; bOk && a_pInclude && i < a_pInclude->GetSize(); ++i) {
        const IPv4_SUBNET& s = (*a_pInclude)[i];
        if (std::binary_search(carried.begin(), carried.end(), std::make_pair(s.address, s.mask)))
            continue;
        if (a_pExclude && InsideAny(s.address, s.mask, *a_pExclude))
            continue;
        bool bInOther = false;
        for (int j = 0; j < a_pInclude->GetSize(); ++j) {
            const IPv4_SUBNET& o = (*a_pInclude)[j];
            if (j != i && (s.address & s.mask & o.mask) == (o.address & o.mask) && NotLonger(o.mask, s.mask)) {
                bInOther = true;
                break;
            }
        }
        if (bInOther) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "LAN route missing but is in within other LAN route");
            continue;
        }
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "LAN route %1/%2 not found", Ip(s.address), Ip(s.mask));
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "VPN route not found");
        bOk = false;
    }
    if (!bOk)
        return false;
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "non critical changes in routing table ignored");
    FreeTable(m_pSnapshot);
    m_pSnapshot = pTable.release();
    return true;
}

bool UIpForwardTable::CheckInterfaceMetric(DWORD a_dwIfIndex, unsigned long a_nValue)
{
    unsigned long nMetric = 0;
    return m_pRouteTable && m_pRouteTable->GetInterfaceMetric(2, a_dwIfIndex, nMetric) == 0 && nMetric == a_nValue;
}

void UIpForwardTable::LogIpAddressTable()
{
    static const char* const kFn = "UIpForwardTable::LogIpAddressTable";
    if (!m_pAddrTable) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "no stored address table available");
        return;
    }
    if (!uLogEnabled(LOGLEVEL_STANDARD))
        return;
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "IP address table");
    for (DWORD i = 0; i < m_pAddrTable->dwNumEntries; ++i) {
        const MIB_IPADDRROW& r = m_pAddrTable->table[i];
        CString line("\t");
        line += sfmt("#%1 %2\\%3 IF=%4", static_cast<unsigned>(i), Ip(r.dwAddr), Ip(r.dwMask),
                     static_cast<unsigned>(r.dwIndex))
                    .str();
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1", line);
    }
}

void UIpForwardTable::LogRouteTable(MIB_IPFORWARDTABLE* a_pTable, DWORD a_dwTunnelIf)
{
    static const char* const kFn = "UIpForwardTable::LogRouteTable";
    if (!a_pTable) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Invalid argument - pTable");
        return;
    }
    AddrTablePtr pAddr(GetIpAddrTable(true));
    if (!pAddr) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Failed to obtain IP address table");
        return;
    }
    for (DWORD i = 0; i < a_pTable->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& r = a_pTable->table[i];
        CString strIf("Unknown");
        for (DWORD j = 0; j < pAddr->dwNumEntries; ++j)
            if (pAddr->table[j].dwIndex == r.dwForwardIfIndex) {
                strIf = Ip(pAddr->table[j].dwAddr);
                break;
            }
        ULOG_RAW("Route #%1: Destination: %2 Mask: %3 Gateway: %4 Interface: %5 Metric: %6 %7",
                 static_cast<unsigned>(i + 1), Ip(r.dwForwardDest), Ip(r.dwForwardMask), Ip(r.dwForwardNextHop), strIf,
                 static_cast<unsigned>(r.dwForwardMetric1), r.dwForwardIfIndex == a_dwTunnelIf ? "(Secure)" : "");
    }
}

void UIpForwardTable::LogCurrentRouteTable(DWORD a_dwTunnelIf)
{
    TablePtr pTable(LoadIpForwardTable());
    LogRouteTable(pTable.get(), a_dwTunnelIf);
}

void UIpForwardTable::LogTable(const ROUTE_ROW_LIST& a_list, const char* a_pszTitle)
{
    if (a_pszTitle)
        ULOG_FN(LOGLEVEL_EXTENDED, "LogTable", "%1", a_pszTitle);
    ULOG_FN(LOGLEVEL_EXTENDED, "LogTable", "%1, %2",
            CRouteTable::toHumanReadable(static_cast<const MIB_IPFORWARDROW*>(nullptr)), a_list.GetSize());
    for (int i = 0; i < a_list.GetSize(); ++i)
        ULOG_FN(LOGLEVEL_EXTENDED, "LogTable", "%1", CRouteTable::toHumanReadable(a_list[i]));
}

void UIpForwardTable::LogRemovedRoutes()
{
    LogTable(m_removedRoutes, "Removed routes list:");
}
