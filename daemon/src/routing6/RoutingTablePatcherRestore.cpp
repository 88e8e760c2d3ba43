// Undoing the patcher's changes, comparing route tables, and the table dumps.
#include <daemon/routing6/RoutingTablePatcher.h>

#include "patcher_log.h"

#include <base/HostAddress.h>
#include <routing/if_names.h>

#include <cstring>

using namespace routing6;

int RoutingTablePatcher::RemoveAddedRoutes(bool a_bSkipIncludeRoutes)
{
    PLOG(LOGLEVEL_EXTENDED, "RemoveAddedRoutes", "Removing added routes...");
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "RemoveAddedRoutes", "Not initialized(m_routeTable is NULL)");
        return 1;
    }
    ROUTE_TABLE* snapshot = GetRoutingSnapshot(true);
    for (int i = 0; i < addedRoutes.GetSize(); ++i) {
        ROUTE_TABLE_ENTRY& route = addedRoutes[i];
        if (a_bSkipIncludeRoutes && goesThroughInclude(route)) {
            PLOG(LOGLEVEL_EXTENDED, "RemoveAddedRoutes", "Skipping include routes", Line(route));
        } else if (IsExistRouteInTable(&route, snapshot)) {
            if (m_routeTable->DeleteIpForwardEntry2(&route) != 0)
                PLOG(LOGLEVEL_ERROR, "RemoveAddedRoutes", "Failed to remove route", Line(route));
            else
                PLOG(LOGLEVEL_EXTENDED, "RemoveAddedRoutes", "Route removed successfully", Line(route));
        } else {
            PLOG(LOGLEVEL_EXTENDED, "RemoveAddedRoutes", "Route is not existent in routing table", Line(route));
        }
    }
    addedRoutes.RemoveAll();
    return 0;
}

int RoutingTablePatcher::RestoreDeletedRoutes()
{
    PLOG(LOGLEVEL_EXTENDED, "RestoreDeletedRoutes", "Restoring deleted routes...");
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "RestoreDeletedRoutes", "Not initialized(m_routeTable is NULL)");
        return 1;
    }
    ROUTE_TABLE* routes = GetRoutingSnapshot(true);
    if (!routes) {
        PLOG(LOGLEVEL_ERROR, "RestoreDeletedRoutes", "Failed to retrieve routing table snapshot");
        return -3;
    }
    IPADDR_TABLE* addresses = GetIpAddrTableSnapshot(true);
    if (!addresses) {
        PLOG(LOGLEVEL_ERROR, "RestoreDeletedRoutes", "Failed to retrieve ipaddr table snapshot");
        return -3;
    }
    for (int i = 0; i < deletedRoutes.GetSize(); ++i) {
        ROUTE_TABLE_ENTRY& route = deletedRoutes[i];
        PLOG(LOGLEVEL_EXTENDED, "RestoreDeletedRoutes", "Restoring deleted route", Line(route));
        if (!IsIfaceIndexValid(route.InterfaceIndex, addresses))
            PLOG(LOGLEVEL_EXTENDED, "RestoreDeletedRoutes", "Interface Index no longer valid", route.InterfaceIndex);
        else if (IsExistRouteInTable(&route, routes))
            PLOG(LOGLEVEL_EXTENDED, "RestoreDeletedRoutes", "Route already exists in current table");
        else if (m_routeTable->CreateIpForwardEntry2(&route) != 0)
            PLOG(LOGLEVEL_ERROR, "RestoreDeletedRoutes", "Failed to restore route");
        else
            PLOG(LOGLEVEL_EXTENDED, "RestoreDeletedRoutes", " Route was restored successfully");
    }
    deletedRoutes.RemoveAll();
    return 0;
}

bool RoutingTablePatcher::RestoreAllRoutingChanges(bool a_bSkipIncludeRoutes)
{
    PLOG(LOGLEVEL_EXTENDED, "RestoreAllRoutingChanges", "Restoring all routing changes...");
    safeRoutes.RemoveAll();
    const int restored = RestoreDeletedRoutes();
    const int removed = RemoveAddedRoutes(a_bSkipIncludeRoutes);
    return restored == 0 && removed == 0;
}

namespace {

template <class Table, class Count, class At>
int CompareTables(const Table* a_pA, const Table* a_pB, Count a_count, At a_at)
{
    if (!a_pA || !a_pB) {
        PLOG(LOGLEVEL_ERROR, "CompareRouteTable", "Wrong arguments");
        return -2;
    }
    const int countA = a_count(a_pA);
    const int countB = a_count(a_pB);
    if (countA != countB) {
        PLOG(LOGLEVEL_EXTENDED, "CompareRouteTable", "%1, %2, %3", "Number of elements in the tables is different",
             countA, countB);
        return -1;
    }
    for (int i = 0; i < countA; ++i) {
        const ROUTE_TABLE_ENTRY& route = a_at(a_pA, i);
        if (!RoutingTablePatcher::IsExistRouteInTable(&route, a_pB)) {
            PLOG(LOGLEVEL_EXTENDED, "CompareRouteTable", "Tables are different. Cannot find route in the second table",
                 Line(route));
            return -1;
        }
    }
    return 0;
}

} // namespace

int RoutingTablePatcher::CompareRouteTable(const ROUTE_TABLE* a_pA, const ROUTE_TABLE* a_pB)
{
    return CompareTables(
        a_pA, a_pB, [](const ROUTE_TABLE* t) { return static_cast<int>(t->NumEntries); },
        [](const ROUTE_TABLE* t, int i) -> const ROUTE_TABLE_ENTRY& { return t->Table[i]; });
}

int RoutingTablePatcher::CompareRouteTable(const CArray<ROUTE_TABLE_ENTRY>* a_pA, const CArray<ROUTE_TABLE_ENTRY>* a_pB)
{
    return CompareTables(
        a_pA, a_pB, [](const CArray<ROUTE_TABLE_ENTRY>* t) { return t->GetSize(); },
        [](const CArray<ROUTE_TABLE_ENTRY>* t, int i) -> const ROUTE_TABLE_ENTRY& { return (*t)[i]; });
}

CString FormatIpAddrEntry(const IPADDR_TABLE_ENTRY* a_pEntry)
{
    if (!a_pEntry)
        return CString(CString::FORMAT, "%-45s   %-15s", "Address", "Netif");
    const CString address = sock_ntop(reinterpret_cast<const bsd_sockaddr*>(&a_pEntry->Address));
    const CString addressColumn(CString::FORMAT, "%s/%u", static_cast<const char*>(address),
                                static_cast<unsigned>(a_pEntry->PrefixLength));
    char name[16];
    std::memset(name, 0, sizeof name);
    if (a_pEntry->InterfaceIndex > 0 && !bsd_if_indextoname(a_pEntry->InterfaceIndex, name))
        name[0] = '\0';
    const CString netif(CString::FORMAT, "%s(%2d)", name, static_cast<int>(a_pEntry->InterfaceIndex));
    CString row(CString::FORMAT, "%-45s   ", static_cast<const char*>(addressColumn));
    row.AppendFormat("%-15s   ", static_cast<const char*>(netif));
    return row;
}

namespace {

void DumpAddresses(const IPADDR_TABLE* a_pTable)
{
    uLogRaw(FormatIpAddrEntry(nullptr));
    for (DWORD i = 0; i < a_pTable->NumEntries; ++i)
        uLogRaw(FormatIpAddrEntry(&a_pTable->Table[i]));
}

} // namespace

void RoutingTablePatcher::LogRouteTable(BYTE a_nFamily)
{
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "LogRouteTable", "Not initialized (m_routeTable is NULL)");
        return;
    }
    ROUTE_TABLE* table = nullptr;
    const int code = m_routeTable->GetIpForwardTable2(a_nFamily, &table);
    if (code != 0 || !table) {
        if (table)
            m_routeTable->FreeIpForwardTable2(table);
        PLOG(LOGLEVEL_ERROR, "LogRouteTable", "Failed to get Routing Configuration", code);
        return;
    }
    uLogRaw(CRouteTable::toHumanReadable(static_cast<const ROUTE_TABLE_ENTRY*>(nullptr)));
    for (DWORD i = 0; i < table->NumEntries; ++i)
        uLogRaw(Line(table->Table[i]));
    m_routeTable->FreeIpForwardTable2(table);
}

void RoutingTablePatcher::LogIpAddrTable(BYTE a_nFamily)
{
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "LogIpAddrTable", "Not initialized (m_routeTable is NULL)");
        return;
    }
    IPADDR_TABLE* table = nullptr;
    int code = m_routeTable->GetIpAddrTable2(a_nFamily, &table);
    if (code == 0 && table) {
        DumpAddresses(table);
        m_routeTable->FreeIpAddrTable2(table);
        return;
    }
    if (table)
        m_routeTable->FreeIpAddrTable2(table);
    if (a_nFamily != 0) {
        PLOG(LOGLEVEL_ERROR, "LogIpAddrTable", "Failed to get IP Configuration", code);
        return;
    }
    const BYTE families[] = {BSD_AF_INET6, BSD_AF_INET};
    const char* failures[] = {"Failed to get IPv6 Configuration", "Failed to get IPv4 Configuration"};
    for (int k = 0; k < 2; ++k) {
        table = nullptr;
        code = m_routeTable->GetIpAddrTable2(families[k], &table);
        if (code != 0 || !table) {
            if (table)
                m_routeTable->FreeIpAddrTable2(table);
            PLOG(LOGLEVEL_ERROR, "LogIpAddrTable", failures[k], code);
            continue;
        }
        DumpAddresses(table);
        m_routeTable->FreeIpAddrTable2(table);
    }
}
