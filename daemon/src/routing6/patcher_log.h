// Log lines of the patcher: function field "RoutingTablePatcher::<operation>", values joined
// to the text by ", " (the "%1, %2" template).
#pragma once

#include <base/CString.h>
#include <base/UErrorLog.h>
#include <base/bsd_sockaddr.h>
#include <platform/CRouteTable.h>

#define PLOG(level, op, ...) ULOG_FN((level), "RoutingTablePatcher::" op, __VA_ARGS__)

namespace routing6 {
const uint8_t* AddressBytes(const bsd_sockaddr* a_pAddr);
uint8_t* AddressBytes(bsd_sockaddr* a_pAddr);
bool HasGateway(const ROUTE_TABLE_ENTRY& a_route);
CString Line(const ROUTE_TABLE_ENTRY& a_route); // the route line of toHumanReadable
} // namespace routing6
