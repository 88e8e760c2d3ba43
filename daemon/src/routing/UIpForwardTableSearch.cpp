// The best route to a destination outside the tunnel, and the two adapter helpers.
#include <daemon/routing/UIpForwardTable.h>

#include "route_util.h"

#include <base/UErrorLog.h>

#include <new>

using namespace routing_detail;

namespace {

bool SameAdded(const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b)
{
    return a.dwForwardDest == b.dwForwardDest && a.dwForwardIfIndex == b.dwForwardIfIndex &&
           a.dwForwardMask == b.dwForwardMask && a.dwForwardNextHop == b.dwForwardNextHop &&
           a.dwForwardProto == b.dwForwardProto && a.dwForwardType == b.dwForwardType;
}

DWORD Dotted(const char* a_psz)
{
    return inet_addr(a_psz);
}

// R's subnet lies in one of the adapter's subnets (its mask not longer than R's).
bool InAdapterSubnet(const _IP_ADAPTER_INFO& a_adapter, DWORD a_dwDest, DWORD a_dwMask)
{
    for (const _IP_ADDR_STRING* p = &a_adapter.IpAddressList; p; p = p->Next) {
        const DWORD a = Dotted(p->IpAddress.String);
        const DWORD m = Dotted(p->IpMask.String);
        if ((a_dwDest & a_dwMask & m) == (a & m) && NotLonger(m, a_dwMask))
            return true;
    }
    return false;
}

} // namespace

MIB_IPFORWARDROW* UIpForwardTable::CheckForGateway(MIB_IPFORWARDROW* a_pCandidate, MIB_IPFORWARDROW* a_pBest,
                                                   DWORD a_dwDest, DWORD a_dwAvoidIf, DWORD a_dwAvoid,
                                                   DWORD a_dwPreferredIf)
{
    static const char* const kFn = "UIpForwardTable::CheckForGateway";
    MIB_IPFORWARDROW* c = a_pCandidate;
    if (!c || (a_dwDest & c->dwForwardMask) != c->dwForwardDest || c->dwForwardNextHop == a_dwAvoid ||
        c->dwForwardIfIndex == a_dwAvoidIf)
        return a_pBest;
    if (m_pAddrTable) {
        bool bIf = false;
        for (DWORD i = 0; i < m_pAddrTable->dwNumEntries; ++i)
            if (m_pAddrTable->table[i].dwIndex == c->dwForwardIfIndex) {
                bIf = true;
                break;
            }
        if (!bIf) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "gateway found (%1) on invalid interface (%2)", Ip(c->dwForwardNextHop),
                    static_cast<unsigned>(c->dwForwardIfIndex));
            return a_pBest;
        }
    }
    const DWORD dwGwIf = GetIfIndexForAddress(c->dwForwardNextHop);
    if (dwGwIf != 0 && dwGwIf != c->dwForwardIfIndex) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1, %2, %3, %4", "gateway found is invalid", Ip(c->dwForwardNextHop),
                static_cast<unsigned>(dwGwIf), static_cast<unsigned>(c->dwForwardIfIndex));
        return a_pBest;
    }
    if (!a_pBest)
        return c;
    if (a_dwPreferredIf != 0 && c->dwForwardIfIndex == a_dwPreferredIf)
        return c;
    if (ntohl(c->dwForwardMask) > ntohl(a_pBest->dwForwardMask))
        return c;
    if (c->dwForwardMask == a_pBest->dwForwardMask && c->dwForwardMetric1 < a_pBest->dwForwardMetric1 &&
        (c->dwForwardDest != 0 || a_pBest->dwForwardDest == 0))
        return c;
    if (!IsScoped(*c) && IsScoped(*a_pBest))
        return c;
    return a_pBest;
}

MIB_IPFORWARDROW* UIpForwardTable::GetBestRouteToDestination(MIB_IPFORWARDTABLE* a_pCurrent, DWORD a_dwDest,
                                                             DWORD a_dwAvoid, DWORD a_dwFlags, int* a_pLocal,
                                                             DWORD a_dwPreferredIf)
{
    static const char* const kFn = "UIpForwardTable::GetBestRouteToDestination";
    const DWORD dwAvoidIf = GetIfIndexForAddress(a_dwAvoid);
    MIB_IPFORWARDROW local{};
    const MIB_IPFORWARDROW* pBest = nullptr;
    const char* pszPlace = "";
    CString strSearched;
    CString strNote;

    if (!(a_dwFlags & RT_SEARCH_SKIP_LOCAL)) {
        strSearched += "L";
        CacheIPAddressTable();
        if (m_pAddrTable) {
            const MIB_IPADDRROW* pWin = nullptr;
            unsigned long nWinMetric = 9999;
            for (DWORD i = 0; i < m_pAddrTable->dwNumEntries; ++i) {
                const MIB_IPADDRROW& r = m_pAddrTable->table[i];
                unsigned long nMetric = 0;
                if (m_pRouteTable)
                    m_pRouteTable->GetInterfaceMetric(2, r.dwIndex, nMetric);
                if (nMetric == 0)
                    nMetric = 9998;
                if (r.dwAddr == 0 || r.dwAddr == a_dwAvoid || (a_dwDest & r.dwMask) != (r.dwAddr & r.dwMask))
                    continue;
                if (nMetric < nWinMetric) {
                    pWin = &r;
                    nWinMetric = nMetric;
                }
            }
            if (pWin) {
                local.dwForwardDest = a_dwDest;
                local.dwForwardMask = kHostMask;
                local.dwForwardNextHop = pWin->dwAddr;
                local.dwForwardIfIndex = pWin->dwIndex;
                local.dwForwardType = 2;
                local.dwForwardProto = 3;
                pBest = &local;
                pszPlace = "local subnet";
                if (a_pLocal)
                    *a_pLocal |= 1;
            }
        }
    }
    if (!pBest && !(a_dwFlags & RT_SEARCH_SKIP_CURRENT)) {
        strSearched += "C";
        MIB_IPFORWARDROW* pFound = nullptr;
        for (DWORD k = a_pCurrent ? a_pCurrent->dwNumEntries : 0; k-- > 0;) {
            MIB_IPFORWARDROW* r = &a_pCurrent->table[k];
            if ((a_dwFlags & RT_SEARCH_SKIP_HOST_ROUTES) && r->dwForwardMask == kHostMask)
                continue;
            if ((a_dwFlags & RT_SEARCH_SKIP_ADDED) &&
                Contains(m_addedRoutes, r, [](MIB_IPFORWARDROW* a, MIB_IPFORWARDROW* b) { return SameAdded(*a, *b); }))
                continue;
            pFound = CheckForGateway(r, pFound, a_dwDest, dwAvoidIf, a_dwAvoid, a_dwPreferredIf);
        }
        if (pFound && IsDefault(*pFound) && IsScoped(*pFound)) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "ignoring default IFSCOPE route...keep searching");
            pFound = nullptr;
        }
        if (pFound) {
            pBest = pFound;
            pszPlace = "current table";
        }
    }
    if (!pBest && !(a_dwFlags & RT_SEARCH_SKIP_REMOVED)) {
        strSearched += "R";
        MIB_IPFORWARDROW* pFound = nullptr;
        CString strTrace;
        int nLetters = 0;
        for (int i = m_removedRoutes.GetSize() - 1; i >= 0; --i) {
            MIB_IPFORWARDROW* pBefore = pFound;
            pFound = CheckForGateway(m_removedRoutes[i], pFound, a_dwDest, dwAvoidIf, a_dwAvoid, a_dwPreferredIf);
            if (nLetters > 0 && nLetters % 10 == 0)
                strTrace += ":";
            strTrace += !pFound ? "N" : (pFound == pBefore ? "-" : "F");
            ++nLetters;
        }
        strNote += ", R:";
        strNote += strTrace;
        if (pFound) {
            pBest = pFound;
            pszPlace = "removed routes";
        }
    }
    if (!pBest && !(a_dwFlags & RT_SEARCH_SKIP_ADDED)) {
        strSearched += "A";
        MIB_IPFORWARDROW* pFound = nullptr;
        for (int i = m_addedRoutes.GetSize() - 1; i >= 0; --i)
            pFound = CheckForGateway(m_addedRoutes[i], pFound, a_dwDest, dwAvoidIf, a_dwAvoid, a_dwPreferredIf);
        if (pFound) {
            pBest = pFound;
            pszPlace = "added routes";
        }
    }
    CString strSuffix;
    if (a_dwPreferredIf != 0)
        strSuffix = sfmt(" on interface %1", static_cast<unsigned>(a_dwPreferredIf)).str();
    strSuffix += strNote;
    if (pBest) {
        CString line = sfmt("Route to %1 found at %2", Ip(a_dwDest), pszPlace).str();
        line += strSuffix;
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1", line);
        MIB_IPFORWARDROW* pCopy = new (std::nothrow) MIB_IPFORWARDROW(*pBest);
        if (!pCopy)
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to allocate memory");
        return pCopy;
    }
    CString line = sfmt("Route to %1 not found. Searched in %2", Ip(a_dwDest),
                        strSearched.IsEmpty() ? CString("<empty>") : strSearched)
                       .str();
    line += strSuffix;
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1", line);
    return nullptr;
}

bool UIpForwardTable::AdjustGateway(_IP_ADAPTER_INFO* a_pAdapters, MIB_IPFORWARDROW* a_pRoute, DWORD a_dwAvoid)
{
    static const char* const kFn = "UIpForwardTable::AdjustGateway";
    const _IP_ADAPTER_INFO* pAdapter = nullptr;
    for (const _IP_ADAPTER_INFO* p = a_pAdapters; p; p = p->Next)
        if (p->Index == a_pRoute->dwForwardIfIndex) {
            pAdapter = p;
            break;
        }
    if (!pAdapter)
        return true;
    TablePtr pTable(LoadIpForwardTable());
    assert_null(pTable.get()); // throws "pointer is NULL", the one failure this helper lets escape
    std::unique_ptr<MIB_IPFORWARDROW> pBest(GetBestRouteToDestination(
        pTable.get(), a_pRoute->dwForwardDest, a_dwAvoid, RT_SEARCH_SKIP_ADDED, nullptr, a_pRoute->dwForwardIfIndex));
    const DWORD dwNewGw = pBest ? pBest->dwForwardNextHop : Dotted(pAdapter->GatewayList.IpAddress.String);
    const DWORD dwNewIf = pBest ? pBest->dwForwardIfIndex : a_pRoute->dwForwardIfIndex;
    const bool bInSubnet = InAdapterSubnet(*pAdapter, a_pRoute->dwForwardDest, a_pRoute->dwForwardMask);
    if ((dwNewGw != 0 || bInSubnet) &&
        (a_pRoute->dwForwardNextHop != dwNewGw || a_pRoute->dwForwardIfIndex != dwNewIf)) {
        if (dwNewIf == a_pRoute->dwForwardIfIndex)
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Adjust required for route to %1/%2 on interface %3, GW '%4' -> '%5'",
                    Ip(a_pRoute->dwForwardDest), Ip(a_pRoute->dwForwardMask), static_cast<unsigned>(pAdapter->Index),
                    Ip(a_pRoute->dwForwardNextHop), Ip(dwNewGw));
        else
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Adjust required for route to %1/%2 GW '%4' -> '%5', interface %3 -> %6",
                    Ip(a_pRoute->dwForwardDest), Ip(a_pRoute->dwForwardMask), static_cast<unsigned>(pAdapter->Index),
                    Ip(a_pRoute->dwForwardNextHop), Ip(dwNewGw), static_cast<unsigned>(dwNewIf));
        if (!RemoveRoute(a_pRoute)) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "RemoveRoute failed");
            return false;
        }
        a_pRoute->dwForwardNextHop = dwNewGw;
        a_pRoute->dwForwardIfIndex = dwNewIf;
        if (!AddRoute(a_pRoute)) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "AddRoute failed");
            return false;
        }
    }
    return true;
}

bool UIpForwardTable::GwInDifferentSubnet(_IP_ADAPTER_INFO* a_pAdapter)
{
    if (!a_pAdapter)
        return false;
    if (a_pAdapter->GatewayList.Next || a_pAdapter->IpAddressList.Next)
        ULOG_FN(LOGLEVEL_STANDARD, "UIpForwardTable::GwInDifferentSubnet",
                "Adapter with index %1 has more than one address/gateway. Currently such configurations are not fully "
                "supported and such systems may have some issues related to routing table manipulation",
                static_cast<unsigned>(a_pAdapter->Index));
    const DWORD dwGw = Dotted(a_pAdapter->GatewayList.IpAddress.String);
    const DWORD a = Dotted(a_pAdapter->IpAddressList.IpAddress.String);
    const DWORD m = Dotted(a_pAdapter->IpAddressList.IpMask.String);
    return !((dwGw & kHostMask & m) == (a & m) && NotLonger(m, kHostMask));
}
