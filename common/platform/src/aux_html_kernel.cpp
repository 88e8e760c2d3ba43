// The route and address pages of the kernel's tables.
#include <platform/auxiliary.h>

#include <platform/CMacOSXRouteTable.h>

CString GetIpForwardTableAsHTML()
{
    CMacOSXRouteTable table;
    return GetIpForwardTableAsHTML(table);
}

CString GetIpAddrTableAsHTML()
{
    CMacOSXRouteTable table;
    return GetIpAddrTableAsHTML(table);
}
