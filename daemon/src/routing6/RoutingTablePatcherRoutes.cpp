// Include and exclude routes, and the conflict resolution of force-all-traffic.
#include <daemon/routing6/RoutingTablePatcher.h>

#include "patcher_log.h"

#include <base/UException.h>
#include <routing/route_msg.h>

#include <cstring>
#include <vector>

using namespace routing6;

namespace {

// The error boundary of the entry forms: the code of a raised UException, -1 for anything else,
// the code unchanged for an interruption.
template <class F>
void Guard(int& a_rCode, const char* a_pszContext, F&& a_fn)
{
    try {
        a_fn();
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        a_rCode = e.GetErrorCode();
        uLogCaught(a_pszContext, nullptr, __FILE__, __LINE__, "");
    } catch (...) {
        a_rCode = -1;
        uLogCaught(a_pszContext, nullptr, __FILE__, __LINE__, "");
    }
}

bool IsLinkLocal6(const bsd_sockaddr_storage& a_addr)
{
    const uint8_t* b = AddressBytes(reinterpret_cast<const bsd_sockaddr*>(&a_addr));
    return b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
}

// The entry for an address form: the whole address as the destination.
ROUTE_TABLE_ENTRY EntryFor(const bsd_sockaddr* a_pDestination, BYTE a_nPrefixLength)
{
    ROUTE_TABLE_ENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    size_t size = a_pDestination->sa_len ? a_pDestination->sa_len : bsd_sockaddr_size(a_pDestination->sa_family);
    if (size > sizeof(entry.Destination))
        size = sizeof(entry.Destination);
    std::memcpy(&entry.Destination, a_pDestination, size);
    entry.PrefixLength = a_nPrefixLength;
    return entry;
}

} // namespace

int RoutingTablePatcher::AddIncludeRoute(CString a_strDestination)
{
    PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Adding include route...", a_strDestination);
    bsd_sockaddr_storage address{};
    BYTE prefix = 0;
    if (AddressToSock(a_strDestination, reinterpret_cast<bsd_sockaddr*>(&address), &prefix) != 0) {
        PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "Bad argument", a_strDestination);
        return -2;
    }
    return AddIncludeRoute(reinterpret_cast<bsd_sockaddr*>(&address), prefix);
}

int RoutingTablePatcher::AddIncludeRoute(bsd_sockaddr* a_pDestination, BYTE a_nPrefixLength)
{
    if (!a_pDestination) {
        PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "Wrong 'address' argument. It cannot be null");
        return -2;
    }
    if (PrefixCheck(a_pDestination, a_nPrefixLength) != 0) {
        PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "Wrong prefix length", a_nPrefixLength);
        return -2;
    }
    ROUTE_TABLE_ENTRY entry = EntryFor(a_pDestination, a_nPrefixLength);
    return AddIncludeRoute(&entry);
}

int RoutingTablePatcher::AddIncludeRoute(ROUTE_TABLE_ENTRY* a_pRoute)
{
    if (!a_pRoute) {
        PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "Wrong 'address' argument. It cannot be null");
        return -2;
    }
    PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Adding include route...", Line(*a_pRoute));
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "not initialized(m_routeTable is NULL)");
        return 1;
    }
    int code = -1;
    Guard(code, "Exception", [&] {
        ROUTE_TABLE_ENTRY route = *a_pRoute;
        // No gateway at all: route access takes any gateway with a length byte as one.
        std::memset(&route.Gateway, 0, sizeof route.Gateway);
        route.InterfaceIndex = m_includeIfaceIndex;
        PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Adding include route", Line(route));
        if (m_routeTable->CreateIpForwardEntry2(&route) != 0) {
            PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "Adding include route was failed");
        } else {
            PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Include route was added successfully");
            code = 0;
            addedRoutes.Add(route);
        }
        if (!m_forceAllTraffic)
            return;
        PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Searching conflicts with existent routes");
        // The patcher's own exclude routes and gateway pins are left out: halving them into the
        // tunnel would undo every exclusion made before the include routes.
        const ROUTE_TABLE* snapshot = GetRoutingSnapshot(false);
        std::vector<unsigned char> others;
        if (snapshot) {
            others.resize(sizeof(ROUTE_TABLE) + sizeof(ROUTE_TABLE_ENTRY) * snapshot->NumEntries);
            auto* table = reinterpret_cast<ROUTE_TABLE*>(others.data());
            table->NumEntries = 0;
            for (DWORD i = 0; i < snapshot->NumEntries; ++i)
                if (!IsExistRouteInTable(&snapshot->Table[i], &addedRoutes))
                    table->Table[table->NumEntries++] = snapshot->Table[i];
            snapshot = table;
        }
        CArray<ROUTE_TABLE_ENTRY> resolution;
        if (SearchAndResolveConflicts(&route, snapshot, &resolution, true) != 0) {
            PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "Failed to resolve conflicts");
            return;
        }
        PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Count of required additional routes for resolving conflicts",
             resolution.GetSize());
        for (int i = 0; i < resolution.GetSize(); ++i) {
            ROUTE_TABLE_ENTRY& piece = resolution[i];
            PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Adding include route (for conflict resolution)", Line(piece));
            if (m_routeTable->CreateIpForwardEntry2(&piece) != 0) {
                PLOG(LOGLEVEL_ERROR, "AddIncludeRoute", "Adding include route was failed");
                continue;
            }
            PLOG(LOGLEVEL_EXTENDED, "AddIncludeRoute", "Include route was added successfully");
            code = 0;
            addedRoutes.Add(piece);
        }
    });
    return code == 0 ? 0 : -1;
}

int RoutingTablePatcher::SearchAndResolveConflicts(const ROUTE_TABLE_ENTRY* a_pNewRoute, const ROUTE_TABLE* a_pTable,
                                                   CArray<ROUTE_TABLE_ENTRY>* a_pResolution, bool a_bCopyMetrics)
{
    if (!a_pNewRoute || !a_pTable || !a_pResolution) {
        PLOG(LOGLEVEL_ERROR, "SearchAndResolveConflicts", "Wrong arguments");
        return -2;
    }
    for (DWORD i = 0; i < a_pTable->NumEntries; ++i) {
        const ROUTE_TABLE_ENTRY& h = a_pTable->Table[i];
        if (!IsSubnetOf(&h.Destination, h.PrefixLength, &a_pNewRoute->Destination, a_pNewRoute->PrefixLength))
            continue;
        PLOG(LOGLEVEL_STANDARD, "SearchAndResolveConflicts", "%1, %2, %3", "Found route with matched destination",
             Line(*a_pNewRoute), Line(h));
        if (h.InterfaceIndex == a_pNewRoute->InterfaceIndex) {
            PLOG(LOGLEVEL_EXTENDED, "SearchAndResolveConflicts", "They have same iface index, skip it...");
            continue;
        }
        PLOG(LOGLEVEL_STANDARD, "SearchAndResolveConflicts", "Conflict routes were found", Line(*a_pNewRoute), Line(h));
        CArray<ROUTE_TABLE_ENTRY> pieces;
        if (SplitRoute(&h, &pieces) != 0) {
            PLOG(LOGLEVEL_ERROR, "SearchAndResolveConflicts", "Cannot split route", Line(h));
            continue;
        }
        for (int k = 0; k < pieces.GetSize(); ++k) {
            ROUTE_TABLE_ENTRY piece = pieces[k];
            if (a_bCopyMetrics) {
                piece.Metric = a_pNewRoute->Metric;
                piece.Expire = a_pNewRoute->Expire;
                piece.Flags = a_pNewRoute->Flags;
            }
            piece.InterfaceIndex = a_pNewRoute->InterfaceIndex;
            piece.Gateway = a_pNewRoute->Gateway;
            // A scoped (link-local) piece moves with its zone: left on the old interface's zone it
            // would divert that link's own traffic into the tunnel, and the table would hold it
            // under a zone other than the one recorded, so neither verification nor restore could
            // find it again.
            if (piece.Destination.ss_family == BSD_AF_INET6) {
                auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(&piece.Destination);
                if (in6->sin6_scope_id != 0)
                    in6->sin6_scope_id = static_cast<uint32_t>(a_pNewRoute->InterfaceIndex);
            }
            a_pResolution->Add(piece);
            PLOG(LOGLEVEL_STANDARD, "SearchAndResolveConflicts", "Adding route as conflict resolving", Line(piece));
        }
    }
    return 0;
}

int RoutingTablePatcher::SplitRoute(const ROUTE_TABLE_ENTRY* a_pRoute, CArray<ROUTE_TABLE_ENTRY>* a_pPieces)
{
    if (!a_pRoute || !a_pPieces) {
        PLOG(LOGLEVEL_ERROR, "SplitRoute", "Wrong arguments");
        return -2;
    }
    const uint8_t family = a_pRoute->Destination.ss_family;
    if (family != BSD_AF_INET && family != BSD_AF_INET6) {
        PLOG(LOGLEVEL_ERROR, "SplitRoute", "Unknown family", static_cast<unsigned>(family));
        return -2;
    }
    PLOG(LOGLEVEL_EXTENDED, "SplitRoute", "Original route", Line(*a_pRoute));
    const unsigned width = family == BSD_AF_INET ? 32 : 128;
    if (a_pRoute->PrefixLength == width) {
        if (a_pRoute->Metric < 2)
            return -1;
        ROUTE_TABLE_ENTRY copy = *a_pRoute;
        copy.Metric = 1;
        PLOG(LOGLEVEL_EXTENDED, "SplitRoute", "Adding to array route with smaller metric", Line(copy));
        a_pPieces->Add(copy);
        return 0;
    }
    ROUTE_TABLE_ENTRY first = *a_pRoute;
    const unsigned prefix = a_pRoute->PrefixLength + 1u;
    if (prefix > width) {
        PLOG(LOGLEVEL_ERROR, "SplitRoute", "Wrong new prefix argument", prefix);
        return -2;
    }
    first.PrefixLength = static_cast<BYTE>(prefix);
    PLOG(LOGLEVEL_EXTENDED, "SplitRoute", "First route of split result", Line(first));
    a_pPieces->Add(first);
    ROUTE_TABLE_ENTRY second = first;
    AddressBytes(reinterpret_cast<bsd_sockaddr*>(&second.Destination))[(prefix - 1) / 8] |=
        static_cast<uint8_t>(0x80u >> ((prefix - 1) % 8));
    a_pPieces->Add(second);
    PLOG(LOGLEVEL_EXTENDED, "SplitRoute", "Second route of split result", Line(second));
    return 0;
}

int RoutingTablePatcher::AddExcludeRoute(CString a_strDestination)
{
    PLOG(LOGLEVEL_EXTENDED, "AddExcludeRoute", "Adding exclude route...", a_strDestination);
    bsd_sockaddr_storage address{};
    BYTE prefix = 0;
    if (AddressToSock(a_strDestination, reinterpret_cast<bsd_sockaddr*>(&address), &prefix) != 0) {
        PLOG(LOGLEVEL_ERROR, "AddExcludeRoute", "Bad argument", a_strDestination);
        return -2;
    }
    return AddExcludeRoute(reinterpret_cast<bsd_sockaddr*>(&address), prefix);
}

int RoutingTablePatcher::AddExcludeRoute(bsd_sockaddr* a_pDestination, BYTE a_nPrefixLength)
{
    if (!a_pDestination) {
        PLOG(LOGLEVEL_ERROR, "AddExcludeRoute", "Wrong 'address' argument. It cannot be null");
        return -2;
    }
    if (PrefixCheck(a_pDestination, a_nPrefixLength) != 0) {
        PLOG(LOGLEVEL_ERROR, "AddExcludeRoute", "Wrong prefix length", a_nPrefixLength);
        return -2;
    }
    ROUTE_TABLE_ENTRY entry = EntryFor(a_pDestination, a_nPrefixLength);
    return AddExcludeRoute(&entry);
}

void RoutingTablePatcher::BeginExcludePass()
{
    m_bExcludePass = true;
    m_bPassTableRead = false;
    m_passMade.RemoveAll();
}

void RoutingTablePatcher::EndExcludePass()
{
    m_bExcludePass = false;
    m_bPassTableRead = false;
    m_passMade.RemoveAll();
}

bool RoutingTablePatcher::PinMadeInPass(const bsd_sockaddr_storage& a_gateway) const
{
    for (int i = 0; i < m_passMade.GetSize(); ++i) {
        const ROUTE_TABLE_ENTRY& m = m_passMade[i];
        if (m.PrefixLength == 128 && m.Destination.ss_family == a_gateway.ss_family &&
            SIN_ADDR_EQUAL(reinterpret_cast<const bsd_sockaddr*>(&m.Destination),
                           reinterpret_cast<const bsd_sockaddr*>(&a_gateway)))
            return true;
    }
    return false;
}

ROUTE_TABLE* RoutingTablePatcher::ExcludeTable(const ROUTE_TABLE_ENTRY& a_route, const bsd_sockaddr_storage& a_gateway,
                                               bool* a_pRead)
{
    // The pass's copy lacks the routes it made; a lookup one of them could answer reads the
    // kernel's table, as every lookup outside a pass does. A host route to the next hop made in
    // the pass answers its own lookup: it exists.
    bool fresh = !m_bExcludePass || !m_bPassTableRead || !m_routingSnapshot;
    const bool pinKnown = a_gateway.ss_family == 0 || PinMadeInPass(a_gateway);
    // Lookups match the address alone.
    auto covers = [](const ROUTE_TABLE_ENTRY& a_made, const bsd_sockaddr_storage& a_addr) {
        return a_made.Destination.ss_family == a_addr.ss_family &&
               IsSubnetOf(&a_addr, HostAddressPrefix(a_addr.ss_family), &a_made.Destination, a_made.PrefixLength);
    };
    for (int i = 0; !fresh && i < m_passMade.GetSize(); ++i)
        fresh = covers(m_passMade[i], a_route.Destination) || (!pinKnown && covers(m_passMade[i], a_gateway));
    *a_pRead = fresh;
    if (!fresh)
        return m_routingSnapshot;
    ROUTE_TABLE* table = GetRoutingSnapshot(true);
    m_bPassTableRead = m_bExcludePass && table;
    m_passMade.RemoveAll();
    return table;
}

int RoutingTablePatcher::AddExcludeRoute(ROUTE_TABLE_ENTRY* a_pRoute)
{
    if (!a_pRoute) {
        PLOG(LOGLEVEL_ERROR, "AddExcludeRoute", "Wrong 'address' argument. It cannot be null");
        return -2;
    }
    PLOG(LOGLEVEL_EXTENDED, "AddExcludeRoute", "Adding exclude route...", Line(*a_pRoute));
    if (!m_routeTable) {
        PLOG(LOGLEVEL_ERROR, "AddExcludeRoute", "Not initialized(m_routeTable is NULL)");
        return 1;
    }
    int code = 0;
    Guard(code, "RoutingTablePatcher::AddExcludeRoute - EXCEPTION", [&] {
        const bsd_sockaddr_storage none{};
        bool read = false;
        ROUTE_TABLE* snapshot = ExcludeTable(*a_pRoute, none, &read);
        ROUTE_TABLE_ENTRY route = *a_pRoute;
        int found = GetBestRouteToDestination(&route, snapshot, BEST_ROUTE_SKIP_INCLUDE_IFACE);
        if (found == 0 && m_bPassTableRead && !read && route.Gateway.ss_family == BSD_AF_INET6 &&
            !IsLinkLocal6(route.Gateway) && (snapshot = ExcludeTable(*a_pRoute, route.Gateway, &read), read)) {
            // The next hop's lookup needs the kernel's table, and so the route's own.
            route = *a_pRoute;
            found = GetBestRouteToDestination(&route, snapshot, BEST_ROUTE_SKIP_INCLUDE_IFACE);
        }
        if (found != 0)
            UTHROW(-3, "EXCEPTION - %s, %s", "Cannot find route for exclude destination",
                   static_cast<const char*>(Line(route)));
        route.Destination = a_pRoute->Destination;
        route.PrefixLength = a_pRoute->PrefixLength;
        PLOG(LOGLEVEL_EXTENDED, "AddExcludeRoute", "Adding exclude route", Line(route));
        int c = m_routeTable->CreateIpForwardEntry2(&route);
        if (c != 0)
            UTHROW(c, "EXCEPTION - %s", "Adding exclude route was failed");
        PLOG(LOGLEVEL_EXTENDED, "AddExcludeRoute", "Exclude route was added successfully");
        addedRoutes.Add(route);
        const bool pinMade = PinMadeInPass(route.Gateway);
        if (m_bPassTableRead)
            m_passMade.Add(route);

        if (route.Gateway.ss_family != BSD_AF_INET6 || IsLinkLocal6(route.Gateway))
            return;
        ROUTE_TABLE_ENTRY pin;
        std::memset(&pin, 0, sizeof pin);
        pin.Destination = route.Gateway;
        pin.PrefixLength = 128;
        if (GetBestRouteToDestination(&pin, snapshot, BEST_ROUTE_SKIP_INCLUDE_IFACE) != 0)
            UTHROW(-3, "EXCEPTION - %s, %s", "Cannot find route for exclude destination",
                   static_cast<const char*>(Line(pin)));
        pin.Destination = route.Gateway;
        pin.PrefixLength = 128;
        PLOG(LOGLEVEL_EXTENDED, "AddExcludeRoute", "Adding exclude route to GW", Line(pin));
        if (pinMade || IsExistRouteInTable(&pin, snapshot)) {
            PLOG(LOGLEVEL_EXTENDED, "AddExcludeRoute", "Route to GW is already exist");
            return;
        }
        c = m_routeTable->CreateIpForwardEntry2(&pin);
        if (c != 0)
            UTHROW(c, "EXCEPTION - %s", "Adding exclude route to GW was failed");
        PLOG(LOGLEVEL_EXTENDED, "AddExcludeRoute", "Exclude route to GW was added successfully");
        addedRoutes.Add(pin);
        if (m_bPassTableRead)
            m_passMade.Add(pin);
    });
    return code;
}

bool RoutingTablePatcher::CreateExcludeRoute(ROUTE_TABLE_ENTRY* a_pRoute, ROUTE_TABLE* a_pTable)
{
    if (!m_routeTable || !a_pRoute)
        return false;
    ROUTE_TABLE_ENTRY route = *a_pRoute;
    if (GetBestRouteToDestination(&route, a_pTable, BEST_ROUTE_SKIP_INCLUDE_IFACE) != 0) {
        PLOG(LOGLEVEL_STANDARD, "CreateExcludeRoute", "Cannot find route for Exclude destination");
        return false;
    }
    route.Destination = a_pRoute->Destination;
    route.PrefixLength = a_pRoute->PrefixLength;
    *a_pRoute = route;
    PLOG(LOGLEVEL_EXTENDED, "CreateExcludeRoute", "New destination", Line(*a_pRoute));
    const int code = m_routeTable->CreateIpForwardEntry2(a_pRoute);
    if (code != 0) {
        PLOG(LOGLEVEL_ERROR, "CreateExcludeRoute", "Failed to create Exclude route", code);
        return false;
    }
    return true;
}
