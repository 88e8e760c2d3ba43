// The best local source address for a host, from the kernel's route to it.
#include <platform/BestSourceIP.h>
#include <platform/CMacOSXRouteTable.h>

#include <base/UException.h>

#include <arpa/inet.h>

CString getBestSourceIPForHost(const char* a_pszHost)
{
    in_addr host{};
    // A text that is no dotted address would be looked up as 0.0.0.0: refuse it instead.
    int result = (a_pszHost && inet_aton(a_pszHost, &host)) ? 0 : -1;
    MIB_IPFORWARDROW row;
    if (result == 0)
        result = GetRouteForAddr(host.s_addr, &row, BSD_RTM_GET, 0, 0);
    if (result != 0)
        throw UException(-1, __FILE__, "USocketHelper::getBestSourceIPForHost", __LINE__, "EXCEPTION - %s, %u",
                         "cannot find IP for host", static_cast<unsigned>(result));
    in_addr local{};
    local.s_addr = GetIfaceAddr(row.dwForwardIfIndex);
    return CString(inet_ntoa(local));
}
