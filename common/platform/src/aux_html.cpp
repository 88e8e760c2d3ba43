// The route and address pages of the daemon's control interface, over any route table.
#include <platform/auxiliary.h>

#include <base/UErrorLog.h>
#include <base/bsd_sockaddr.h>
#include <routing/if_names.h>

#include <arpa/inet.h>

namespace {

// The family's address of a BSD socket address; the family's zero address when it holds
// another family (a route without an IP gateway).
CString addressText(const bsd_sockaddr_storage& a_address, BYTE a_family)
{
    char text[46] = {};
    if (a_family == BSD_AF_INET) {
        in_addr address{};
        if (a_address.ss_family == BSD_AF_INET)
            address = reinterpret_cast<const bsd_sockaddr_in&>(a_address).sin_addr;
        inet_ntop(AF_INET, &address, text, sizeof text);
    } else {
        in6_addr address{};
        if (a_address.ss_family == BSD_AF_INET6)
            address = reinterpret_cast<const bsd_sockaddr_in6&>(a_address).sin6_addr; // no zone
        inet_ntop(AF_INET6, &address, text, sizeof text);
    }
    return CString(text);
}

// The interface's name as the system shows it; "(null)" (what printf makes of a null text)
// for an index without a name.
CString interfaceName(unsigned long long a_index)
{
    char name[16] = {};
    if (a_index > 0xFFFFFFFFull || !bsd_if_indextoname(static_cast<unsigned>(a_index), name))
        return CString("(null)");
    return CString(name);
}

constexpr const char* kForwardFn = "GetIpForwardTableAsHTML()";
constexpr const char* kAddrFn = "GetIpAddrTableAsHTML()";

bool appendRoutes(CRouteTable& a_table, BYTE a_family, const char* a_failure, CString& a_page)
{
    ROUTE_TABLE* table = nullptr;
    const int rc = a_table.GetIpForwardTable2(a_family, &table);
    if (!table) {
        ULOG_FN(LOGLEVEL_ERROR, kForwardFn, "%1, %2", a_failure, rc);
        return false;
    }
    for (DWORD i = 0; i < table->NumEntries; ++i) {
        const ROUTE_TABLE_ENTRY& entry = table->Table[i];
        a_page.AppendFormat("<tr><td>%s</td><td>%d</td><td>%s</td><td>%s(%llu)</td><td>%llu</td>",
                            addressText(entry.Destination, a_family).c_str(), entry.PrefixLength,
                            addressText(entry.Gateway, a_family).c_str(), interfaceName(entry.InterfaceIndex).c_str(),
                            static_cast<unsigned long long>(entry.InterfaceIndex),
                            static_cast<unsigned long long>(entry.Metric));
    }
    a_table.FreeIpForwardTable2(table);
    return true;
}

bool appendAddresses(CRouteTable& a_table, BYTE a_family, const char* a_failure, CString& a_page)
{
    IPADDR_TABLE* table = nullptr;
    const int rc = a_table.GetIpAddrTable2(a_family, &table);
    if (!table) {
        ULOG_FN(LOGLEVEL_ERROR, kAddrFn, "%1, %2", a_failure, rc);
        return false;
    }
    for (DWORD i = 0; i < table->NumEntries; ++i) {
        const IPADDR_TABLE_ENTRY& entry = table->Table[i];
        a_page.AppendFormat("<tr><td>%s</td><td>%d</td><td>%s(%u)</td></tr>\n",
                            addressText(entry.Address, a_family).c_str(), entry.PrefixLength,
                            interfaceName(entry.InterfaceIndex).c_str(), entry.InterfaceIndex);
    }
    a_table.FreeIpAddrTable2(table);
    return true;
}

} // namespace

CString GetIpForwardTableAsHTML(CRouteTable& a_table)
{
    if (!a_table.Init()) {
        ULOG_FN(LOGLEVEL_ERROR, kForwardFn, "Could not init route table helper II");
        return CString();
    }
    CString page("<html><body><table border=\"1\"><tr><th>Destination</th><th>Netmask</th>"
                 "<th>Gateway</th><th>If</th><th>Metric</th></tr>\n");
    if (!appendRoutes(a_table, BSD_AF_INET, "GetIpForwardTable2(AF_INET) failed", page) ||
        !appendRoutes(a_table, BSD_AF_INET6, "GetIpForwardTable2(AF_INET6) failed", page))
        return CString();
    page += "</table></body></html>";
    return page;
}

CString GetIpAddrTableAsHTML(CRouteTable& a_table)
{
    if (!a_table.Init()) {
        ULOG_FN(LOGLEVEL_ERROR, kAddrFn, "Could not init route table helper II");
        return CString();
    }
    CString page("<html><body><table border=\"1\"><tr><th>Address</th><th>Netmask</th><th>If</th></tr>");
    if (!appendAddresses(a_table, BSD_AF_INET, "GetIpAddrTable2(AF_INET) failed", page) ||
        !appendAddresses(a_table, BSD_AF_INET6, "GetIpAddrTable2(AF_INET6) failed", page))
        return CString();
    page += "</table></body></html>";
    return page;
}
