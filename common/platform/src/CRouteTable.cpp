#include <platform/CRouteTable.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <routing/if_names.h>

#include <cstring>

namespace {

void NotImplemented(const char* a_pszFunction)
{
    ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "ERROR_CALL_NOT_IMPLEMENTED");
}

struct FlagLetter {
    DWORD bit;
    const char* letter;
};
// In the order the letters are written.
constexpr FlagLetter kFlagLetters[] = {
    {0x1, "U"},      {0x2, "G"},      {0x4, "H"},      {0x8, "R"},      {0x10, "D"},      {0x20, "M"},
    {0x40, "d"},     {0x80, "e"},     {0x100, "C"},    {0x200, "X"},    {0x400, "L"},     {0x800, "S"},
    {0x1000, "B"},   {0x4000, "2"},   {0x8000, "1"},   {0x10000, "c"},  {0x20000, "W"},   {0x40000, "3"},
    {0x100000, "i"}, {0x200000, "l"}, {0x400000, "b"}, {0x800000, "m"}, {0x1000000, "I"},
};

void SetIPv4(bsd_sockaddr_storage* a_pStorage, DWORD a_dwAddr)
{
    auto* sin = reinterpret_cast<bsd_sockaddr_in*>(a_pStorage);
    sin->sin_family = BSD_AF_INET;
    sin->sin_addr.s_addr = a_dwAddr;
}

} // namespace

int CRouteTable::CreateIpForwardEntry2(ROUTE_TABLE_ENTRY*)
{
    NotImplemented("CRouteTable::CreateIpForwardEntry2");
    return 1;
}

int CRouteTable::SetIpForwardEntry2(ROUTE_TABLE_ENTRY*)
{
    NotImplemented("CRouteTable::SetIpForwardEntry2");
    return 1;
}

int CRouteTable::DeleteIpForwardEntry2(ROUTE_TABLE_ENTRY*)
{
    NotImplemented("CRouteTable::DeleteIpForwardEntry2");
    return 1;
}

int CRouteTable::GetIpForwardTable2(BYTE, ROUTE_TABLE**)
{
    NotImplemented("CRouteTable::GetIpForwardTable2");
    return 1;
}

void CRouteTable::FreeIpForwardTable2(ROUTE_TABLE*)
{
    NotImplemented("CRouteTable::FreeIpForwardTable2");
}

int CRouteTable::GetBestRoute2(ROUTE_TABLE_ENTRY*)
{
    NotImplemented("CRouteTable::GetBestRoute2");
    return 1;
}

int CRouteTable::GetIpAddrTable2(BYTE, IPADDR_TABLE**)
{
    NotImplemented("CRouteTable::GetIpAddrTable2");
    return 1;
}

void CRouteTable::FreeIpAddrTable2(IPADDR_TABLE*)
{
    NotImplemented("CRouteTable::FreeIpAddrTable2");
}

int CRouteTable::GetInterfaceMetric(BYTE, DWORD, unsigned long&)
{
    return 1;
}

int CRouteTable::FreeMibTable(void*)
{
    return 1;
}

int CRouteTable::GetIpInterfaceTable(BYTE, _MIB_IPINTERFACE_TABLE**)
{
    return 1;
}

int CRouteTable::SetIpInterfaceEntry(_MIB_IPINTERFACE_ROW*)
{
    return 1;
}

int CRouteTable::GetIpInterfaceEntry(_MIB_IPINTERFACE_ROW*)
{
    return 1;
}

CString CRouteTable::HumanReadableRouteFlags(DWORD a_dwFlags)
{
    CString str;
    for (const FlagLetter& f : kFlagLetters)
        if (a_dwFlags & f.bit)
            str += f.letter;
    return str;
}

CString CRouteTable::toHumanReadable(const ROUTE_TABLE_ENTRY* a_pEntry)
{
    if (!a_pEntry)
        return CString(CString::FORMAT, "%-39s   %-31s   %-8s   %-12s   %-10s   %-20s   %-35s", "Destination",
                       "Gateway", "Flags", "Netif", "Expire", "Proto", "Preferred Source Address");

    const CString dest = sock_ntop(reinterpret_cast<const bsd_sockaddr*>(&a_pEntry->Destination));
    const CString destColumn(CString::FORMAT, "%s/%u", static_cast<const char*>(dest),
                             static_cast<unsigned>(a_pEntry->PrefixLength));
    CString gateway;
    if (a_pEntry->Gateway.ss_family == 0)
        gateway.Format("link#%lu", static_cast<unsigned long>(a_pEntry->InterfaceIndex));
    else
        gateway = sock_ntop(reinterpret_cast<const bsd_sockaddr*>(&a_pEntry->Gateway));

    char ifname[16];
    std::memset(ifname, 0, sizeof ifname);
    if (a_pEntry->InterfaceIndex != 0 && !bsd_if_indextoname(static_cast<unsigned>(a_pEntry->InterfaceIndex), ifname))
        ifname[0] = '\0';
    const CString netif(CString::FORMAT, "%s(%u)", ifname, static_cast<unsigned>(a_pEntry->InterfaceIndex));

    CString line;
    line.Format("%-39s   ", static_cast<const char*>(destColumn));
    line.AppendFormat("%-31s   ", static_cast<const char*>(gateway));
    line.AppendFormat("%-8s   ", static_cast<const char*>(HumanReadableRouteFlags(a_pEntry->Flags)));
    line.AppendFormat("%-12s   ", static_cast<const char*>(netif));
    line.AppendFormat("%-10lu   ", static_cast<unsigned long>(a_pEntry->Expire));
    return line;
}

CString CRouteTable::toHumanReadable(const MIB_IPFORWARDROW* a_pRow)
{
    if (!a_pRow)
        return toHumanReadable(static_cast<const ROUTE_TABLE_ENTRY*>(nullptr));
    ROUTE_TABLE_ENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    ConvertEntry(&entry, a_pRow);
    return toHumanReadable(&entry);
}

int CRouteTable::ConvertEntry(ROUTE_TABLE_ENTRY* a_pTo, const MIB_IPFORWARDROW* a_pFrom)
{
    if (!a_pTo) {
        ULOG_FN(LOGLEVEL_ERROR, "CRouteTable::ConvertEntry", "Wrong arguments - 'to' is  NULL");
        return -2;
    }
    if (!a_pFrom) {
        ULOG_FN(LOGLEVEL_ERROR, "CRouteTable::ConvertEntry", "Wrong arguments - 'form' is NULL");
        return -2;
    }
    std::memset(a_pTo, 0, sizeof *a_pTo);
    a_pTo->Expire = a_pFrom->dwForwardAge;
    SetIPv4(&a_pTo->Destination, a_pFrom->dwForwardDest);
    a_pTo->InterfaceIndex = a_pFrom->dwForwardIfIndex;
    SetIPv4(&a_pTo->Gateway, a_pFrom->dwForwardNextHop);
    a_pTo->Metric = a_pFrom->dwForwardMetric1;
    a_pTo->Flags = a_pFrom->dwForwardMetric5;
    a_pTo->Protocol = a_pFrom->dwForwardProto;

    bsd_sockaddr_in mask;
    std::memset(&mask, 0, sizeof mask);
    mask.sin_len = sizeof mask;
    mask.sin_family = BSD_AF_INET;
    mask.sin_addr.s_addr = a_pFrom->dwForwardMask;
    unsigned char prefix = 0;
    if (sock_mask2plen(reinterpret_cast<const bsd_sockaddr*>(&mask), &prefix) != 0) {
        ULOG_FN(LOGLEVEL_ERROR, "CRouteTable::ConvertEntry", "Failed to convert sock_mask to plen");
        return -2;
    }
    a_pTo->PrefixLength = prefix;
    return 0;
}
