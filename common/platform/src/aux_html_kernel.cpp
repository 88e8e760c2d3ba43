// The route and address pages of the kernel's tables.
#include <platform/auxiliary.h>

#include <platform/CMacOSXRouteTable.h>

#include <base/UErrorLog.h>

#include <optional>
#include <stdexcept>

namespace {

// The route table, or nothing (logged) when it cannot be made: the pages then give no page
// rather than an exception.
bool makeTable(std::optional<CMacOSXRouteTable>& a_table, const char* a_pszFunction)
{
    try {
        a_table.emplace();
        return true;
    } catch (const std::exception&) {
        ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "Could not init route table helper II");
        return false;
    }
}

} // namespace

CString GetIpForwardTableAsHTML()
{
    std::optional<CMacOSXRouteTable> table;
    if (!makeTable(table, "GetIpForwardTableAsHTML()"))
        return CString();
    return GetIpForwardTableAsHTML(*table);
}

CString GetIpAddrTableAsHTML()
{
    std::optional<CMacOSXRouteTable> table;
    if (!makeTable(table, "GetIpAddrTableAsHTML()"))
        return CString();
    return GetIpAddrTableAsHTML(*table);
}
