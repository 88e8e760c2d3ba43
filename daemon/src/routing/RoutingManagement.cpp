// The IPv4 route-management driver over the daemon's routing context.
#include <daemon/routing/RoutingManagement.h>

#include "route_util.h"

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>

#include <cstring>
#include <memory>
#include <netdb.h>
#include <string>
#include <vector>

using namespace routing_detail;

namespace {

// Failed restores since the last verification that found the table unchanged.
int g_nFailedRestores = 0;

#define RMLOG(level, fn, ...) ULOG_FN(level, fn, __VA_ARGS__)

DWORD ReadDotted(const CString& a_str)
{
    return inet_addr(a_str.c_str());
}

// Every blank-separated item of a_text, in a private copy that ParseSubnet may cut.
template <class F>
void ForEachItem(const CString& a_text, F a_fn)
{
    std::string copy = a_text.toStdString();
    size_t pos = 0;
    while (pos <= copy.size()) {
        size_t end = copy.find(' ', pos);
        if (end == std::string::npos)
            end = copy.size();
        std::string item = copy.substr(pos, end - pos);
        if (!item.empty()) {
            std::vector<char> buf(item.begin(), item.end());
            buf.push_back('\0');
            a_fn(buf.data());
        }
        pos = end + 1;
    }
}

} // namespace

RoutingManagement::RoutingManagement() : m_ownerThread(std::this_thread::get_id()) {}
RoutingManagement::~RoutingManagement() = default;

int GetFailedRestoreCount()
{
    return g_nFailedRestores;
}

bool ParseSubnet(char* a_pszText, DWORD* a_pdwAddress, DWORD* a_pdwMask)
{
    if (!a_pszText || !a_pdwAddress || !a_pdwMask)
        return false;
    char* pszMask = nullptr;
    if (char* pSlash = std::strchr(a_pszText, '/')) {
        *pSlash = '\0';
        if (pSlash[1] != '\0')
            pszMask = pSlash + 1;
    }
    int nDots = 0;
    for (const char* p = a_pszText; *p; ++p)
        nDots += *p == '.';
    if (nDots < 1 || nDots > 3)
        return false;
    // The working buffer holds 15 characters: gateway-supplied text that does not fit is refused.
    char szAddr[16];
    const size_t nLen = std::strlen(a_pszText);
    if (nLen > 15)
        return false;
    std::memcpy(szAddr, a_pszText, nLen + 1);
    std::string addr(szAddr);
    for (int i = nDots; i < 3; ++i)
        addr += ".0";
    const DWORD dwAddr = inet_addr(addr.c_str());
    if (dwAddr == kNoAddress)
        return false;
    DWORD dwMask = 0;
    if (pszMask) {
        if (std::strchr(pszMask, '.')) {
            dwMask = inet_addr(pszMask);
        } else {
            char* pEnd = nullptr;
            const long n = std::strtol(pszMask, &pEnd, 10);
            if (n < 1 || n > 32)
                return false;
            dwMask = htonl(n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n));
        }
    } else {
        auto* b = reinterpret_cast<BYTE*>(&dwMask);
        for (int i = 0; i <= nDots; ++i)
            b[i] = 0xFF;
    }
    *a_pdwAddress = dwAddr;
    *a_pdwMask = dwMask;
    return true;
}

int DoPrepareRoutingTable(RoutingManagement* a_pContext)
{
    static const char* const kFn = "::DoPrepareRoutingTable()";
    RoutingManagement& c = *a_pContext;
    CString strHost = c.m_properties.getVar("HOST");
    c.m_nServerPort = c.m_properties.getVarAsInt("PORT");
    const CString strUrl = c.m_properties.getVar("TargetURL");
    if (!strUrl.IsEmpty()) {
        CString strProxy;
        unsigned nProxyPort = 0;
        if (uEventHandlerFindProxyForUrl(g_puEventHandler, strUrl, strProxy, nProxyPort) == 0 && !strProxy.IsEmpty() &&
            nProxyPort != 0) {
            // The route that must survive is the route to the proxy.
            strHost = strProxy;
            c.m_nServerPort = static_cast<int>(nProxyPort);
        }
    }
    c.m_nDtlsPort = c.m_properties.getVarAsInt("DTLS_PORT");

    CString strResolved;
    if (uEventHandlerResolveHostName(g_puEventHandler, strHost, 0, &strResolved) == 0)
        c.m_dwServerIp = ReadDotted(strResolved);
    else
        c.m_dwServerIp = ReadDotted(strHost);
    if (c.m_dwServerIp == kNoAddress || c.m_dwServerIp == 0) {
        c.m_dwServerIp = kNoAddress;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* pList = nullptr;
        if (!strHost.IsEmpty() && getaddrinfo(strHost.c_str(), nullptr, &hints, &pList) == 0) {
            for (addrinfo* p = pList; p; p = p->ai_next)
                if (p->ai_family == AF_INET) {
                    c.m_dwServerIp = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
                    break;
                }
            freeaddrinfo(pList);
        }
    }
    if (c.m_dwServerIp != kNoAddress)
        uEventHandlerSetPreferredIPForHostName(g_puEventHandler, strHost, Ip(c.m_dwServerIp));

    if (!c.m_routeTable.Initialize()) {
        RMLOG(LOGLEVEL_ERROR, kFn, "Failed to initialize IP route helper");
        return -1;
    }
    if (!c.m_routeTable.RememberDefaultRoutesState())
        RMLOG(LOGLEVEL_ERROR, kFn, "RememberDefaultRoutesState failed");
    c.m_routeTable.CacheIPAddressTable();

    c.m_bEnforceStoneWall = c.m_properties.getVar("EnforceStoneWall") == CString("ON");
    c.m_bUseDefaultGateway = c.m_properties.getVar("UseDefaultGateway") == CString("ON");
    c.m_bAllowLocalSubnetAccess = c.m_properties.getVarAsInt("AllowLocalSubnetAccess") == 1;
    c.m_bAllowLocalDHCPAccess = c.m_properties.getVarAsInt("AllowLocalDHCPAccess") == 1;

    DWORD list[3] = {0, 0, 0};
    int n = 0;
    if (c.m_dwServerIp != kNoAddress)
        list[n++] = c.m_dwServerIp;
    if ((c.m_bEnforceStoneWall && c.m_bAllowLocalDHCPAccess) || c.m_bAllowLocalSubnetAccess)
        list[n++] = kNoAddress;
    c.m_routeTable.SetPublicAddresses(list);

    if (c.m_dwServerIp != kNoAddress)
        c.m_routeTable.PatchRouteTable(false, c.m_dwServerIp, kHostMask, kNoAddress, true, 1, nullptr);
    return 0;
}

int DoPrepareRoutingTableIPv6(RoutingManagement* a_pContext)
{
    RoutingManagement& c = *a_pContext;
    if (!c.m_routeTable.Initialize()) {
        RMLOG(LOGLEVEL_ERROR, "::DoPrepareRoutingTableIPv6()", "Failed to initialize IP route helper");
        return -1;
    }
    c.m_routeTable.CacheIPAddressTable();
    c.m_bEnforceStoneWall = c.m_properties.getVar("EnforceStoneWall") == CString("ON");
    c.m_bUseDefaultGateway = c.m_properties.getVar("UseDefaultGateway") == CString("ON");
    c.m_bAllowLocalSubnetAccess = c.m_properties.getVarAsInt("AllowLocalSubnetAccess") == 1;
    c.m_bAllowLocalDHCPAccess = c.m_properties.getVarAsInt("AllowLocalDHCPAccess") == 1;
    return 0;
}

int DoPatchRoutingTable(RoutingManagement* a_pContext)
{
    static const char* const kFn = "::DoPatchRoutingTable()";
    RoutingManagement& c = *a_pContext;
    c.m_dwVpnClientIp = kNoAddress;
    c.m_dwVpnServerIp = kNoAddress;
    const CString strClient = c.m_properties.getVar("VIRTUAL_IP");
    if (HostAddressType::Parse(strClient) != HostAddressType::IPV6) {
        const DWORD dw = ReadDotted(strClient);
        if (dw == kNoAddress || dw == 0) {
            RMLOG(LOGLEVEL_ERROR, kFn, "Failed to resolve virtual client address");
            return 1;
        }
        c.m_dwVpnClientIp = dw;
    }
    const CString strServer = c.m_properties.getVar("VIRTUAL_SERVER_IP");
    if (HostAddressType::Parse(strServer) != HostAddressType::IPV6) {
        const DWORD dw = ReadDotted(strServer);
        c.m_dwVpnServerIp = dw == 0 ? kNoAddress : dw;
    }
    if (c.m_dwVpnServerIp != kNoAddress)
        c.m_routeTable.AddPublicAddress(c.m_dwVpnServerIp);
    c.m_routeTable.CacheIPAddressTable();
    c.m_routeTable.AddExclusionDefaultRouteNextHop();

    if (c.m_dwVpnClientIp != kNoAddress && c.m_dwVpnServerIp != kNoAddress) {
        c.m_routeTable.AddPublicAddress(c.m_dwVpnClientIp);
        RMLOG(LOGLEVEL_EXTENDED, kFn, "add route to vpn_client_ip");
        std::unique_ptr<CRouteTable> pHelper(UIpForwardTable::NewHelper());
        if (pHelper) {
            MIB_IPFORWARDROW row{};
            row.dwForwardDest = c.m_dwVpnClientIp;
            row.dwForwardMask = kHostMask;
            row.dwForwardNextHop = c.m_dwVpnServerIp;
            row.dwForwardIfIndex = c.m_routeTable.GetIfIndexForAddress(c.m_dwVpnClientIp);
            pHelper->CreateIpForwardEntry(&row);
        }
    }
    if (!PatchRouting(a_pContext, true)) {
        RMLOG(LOGLEVEL_ERROR, kFn, "Failed to patch routing table");
        return -1;
    }
    if (c.m_properties.getVarAsInt("SplitTunneling") == 1 && !c.m_routeTable.EnableDefaultRoutes())
        RMLOG(LOGLEVEL_ERROR, kFn, "EnableDefaultRoutes failed");
    if (c.m_properties.getVar("EnforceRouteTable") == CString("ON"))
        c.m_bEnforceRouteTable = true;
    return 0;
}

bool PatchRouting(RoutingManagement* a_pContext, bool a_bInitial)
{
    static const char* const kFn = "::PatchRouting()";
    RoutingManagement& c = *a_pContext;
    UIpForwardTable& t = c.m_routeTable;
    bool bFailed = false;
    CString strLan = c.m_properties.getVar("LAN");
    c.m_includeSubnets.RemoveAll();
    c.m_excludeSubnets.RemoveAll();
    RMLOG(LOGLEVEL_EXTENDED, kFn, "first step");
    if (c.m_bUseDefaultGateway)
        strLan = "0.0.0.0/0.0.0.0";
    if (strLan.IsEmpty()) {
        RMLOG(LOGLEVEL_ERROR, kFn, "Invalid LAN address space. Abort");
        return false;
    }
    AddrTablePtr pAddr(t.GetIpAddrTable(true));
    if (!pAddr) {
        RMLOG(LOGLEVEL_ERROR, kFn, "Cannot load IP Address table. Abort");
        return false;
    }
    if (a_bInitial) {
        RMLOG(LOGLEVEL_EXTENDED, kFn, "remove all routes through our adapter");
        if (c.m_dwVpnClientIp != kNoAddress && c.m_dwVpnServerIp != kNoAddress &&
            !t.RemoveRoutes(c.m_dwVpnClientIp, c.m_dwVpnServerIp, kNoAddress,
                            t.GetIfIndexForAddress(c.m_dwVpnClientIp)))
            bFailed = true;
    }
    RMLOG(LOGLEVEL_EXTENDED, kFn, "second step");
    // One read of the table for all the items below, however many the gateway sends.
    struct PatchPass {
        UIpForwardTable& table;
        explicit PatchPass(UIpForwardTable& a_table) : table(a_table) { table.BeginPatchPass(); }
        ~PatchPass() { table.EndPatchPass(); }
    } pass(t);
    RMLOG(LOGLEVEL_EXTENDED, kFn, "third step");
    try {
        const CString strExclude = c.m_properties.getVar("ExcludeSubnets");
        ForEachItem(strExclude, [&](char* a_pszItem) {
            DWORD dwAddr = 0, dwMask = 0;
            if (!ParseSubnet(a_pszItem, &dwAddr, &dwMask))
                return;
            dwAddr &= dwMask;
            c.m_excludeSubnets.Add(IPv4_SUBNET{dwAddr, dwMask});
            if (!t.PatchRouteTable(false, dwAddr, dwMask, c.m_dwVpnClientIp, true, 1, nullptr)) {
                RMLOG(LOGLEVEL_ERROR, kFn, "Failed to patch routing table");
                bFailed = true;
            }
        });
    } catch (...) {
        RMLOG(LOGLEVEL_ERROR, kFn, "EXCEPTION - Parsing exclusion rules");
        return false;
    }
    if (c.m_bAllowLocalSubnetAccess) {
        for (DWORD i = 0; i < pAddr->dwNumEntries; ++i) {
            const MIB_IPADDRROW& r = pAddr->table[i];
            if (r.dwAddr != 0 && r.dwAddr != c.m_dwVpnClientIp)
                c.m_excludeSubnets.Add(IPv4_SUBNET{r.dwAddr, r.dwMask});
        }
    }
    RMLOG(LOGLEVEL_EXTENDED, kFn, "fourth step");
    try {
        ForEachItem(strLan, [&](char* a_pszItem) {
            DWORD dwAddr = 0, dwMask = 0;
            if (!ParseSubnet(a_pszItem, &dwAddr, &dwMask))
                return;
            dwAddr &= dwMask;
            c.m_includeSubnets.Add(IPv4_SUBNET{dwAddr, dwMask});
            if (!t.PatchRouteTable(false, dwAddr, dwMask, c.m_dwVpnClientIp, false, 1, &c.m_excludeSubnets))
                bFailed = true;
        });
    } catch (...) {
        RMLOG(LOGLEVEL_ERROR, kFn, "EXCEPTION - parsing rules on fourth step");
        bFailed = true;
    }
    RMLOG(LOGLEVEL_EXTENDED, kFn, "5th step");
    if (c.m_bAllowLocalDHCPAccess) {
        try {
            std::unique_ptr<_IP_ADAPTER_INFO, FreeDeleter> pAdapters(t.GetAdaptersInfo());
            for (const _IP_ADAPTER_INFO* p = pAdapters.get(); p; p = p->Next) {
                if (p->DhcpEnabled == 0)
                    RMLOG(LOGLEVEL_STANDARD, kFn, "%1, %2",
                          "Dynamic configuration is not enabled on IP interface. Skip.",
                          static_cast<unsigned>(p->Index));
                else if (inet_addr(p->DhcpServer.IpAddress.String) == kNoAddress)
                    RMLOG(
                        LOGLEVEL_STANDARD, kFn, "%1, %2",
                        "DHCP server  server could not be reached, or is in the process of being reached on IP interface.",
                        static_cast<unsigned>(p->Index));
            }
        } catch (...) {
            RMLOG(LOGLEVEL_ERROR, kFn, "EXCEPTION - enabling local DHCP access");
            bFailed = true;
        }
    }
    RMLOG(LOGLEVEL_EXTENDED, kFn, "6th step");
    pAddr.reset();
    if (bFailed)
        return false;
    return a_bInitial ? t.RefreshSnapshot() : true;
}

int DoVerifyRoutingTable(RoutingManagement* a_pContext)
{
    static const char* const kFn = "::DoVerifyRoutingTable()";
    RoutingManagement& c = *a_pContext;
    UIpForwardTable& t = c.m_routeTable;
    const int r = t.CompareTable(c.m_dwVpnClientIp, c.m_dwServerIp, false);
    if (r == 0) {
        g_nFailedRestores = 0;
        return 0;
    }
    RMLOG(LOGLEVEL_STANDARD, kFn, "Routing table modified (result: %1)", Hex(r));
    if (r & RT_CHANGE_SERVER_ROUTE)
        t.PatchRouteTable(false, c.m_dwServerIp, kHostMask, c.m_dwVpnClientIp, true, 1, nullptr);
    if (r & RT_CHANGE_VPN_IP_MISSING) {
        RMLOG(LOGLEVEL_ERROR, kFn, "VPN IP is missing from the table. Drop connection");
        return -2;
    }
    t.AddExclusionDefaultRouteNextHop();
    bool bOk = true;
    if ((r & RT_CHANGE_VPN_DEFAULT_REMOVED) && c.m_bUseDefaultGateway && !t.FixDefaultRouteToVPN()) {
        RMLOG(LOGLEVEL_STANDARD, kFn, "%1, %2", "FixDefaultRoute() failed", false);
        return -2;
    }
    if ((r & 0x1E) && c.m_bEnforceRouteTable) {
        if (r & RT_CHANGE_NEW_ON_VPN)
            bOk = t.RemoveNewRecordsOnInterface(c.m_dwVpnClientIp) == 0;
        if (bOk)
            bOk = PatchRouting(a_pContext, false);
    }
    if (bOk)
        bOk = t.FixTable(c.m_dwVpnClientIp, c.m_dwServerIp, &c.m_includeSubnets, &c.m_excludeSubnets);
    if (bOk) {
        RMLOG(LOGLEVEL_EXTENDED, kFn, "Routing table restored");
        return 0;
    }
    if (c.m_bEnforceRouteTable) {
        if (++g_nFailedRestores > 2) {
            RMLOG(LOGLEVEL_ERROR, kFn, "Routing table was not restored.Drop connection");
            return -1;
        }
        RMLOG(LOGLEVEL_STANDARD, kFn, "Routing table was not restored. Next attempt to be done");
        return 0;
    }
    t.RefreshSnapshot();
    g_nFailedRestores = 0;
    return 0;
}

int DoRestoreRoutingTable(RoutingManagement* a_pContext)
{
    a_pContext->m_routeTable.RestoreRouteTable(nullptr);
    return 0;
}
