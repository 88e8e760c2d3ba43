// The local IPv4 address the routing table would use towards a host: the first IPv4 address of
// the interface of the kernel's route to it. The DTLS channel binds its socket to it.
//
// This is the socket helper USocketHelper::getBestSourceIPForHost of the base library's socket
// unit. It needs the route access of the platform helpers, and the base library cannot depend on
// them, so it lives here; callers link the platform library.
#pragma once

#include <base/CString.h>

// a_pszHost: an IPv4 address in dotted form. Returns the local address in dotted form; "0.0.0.0"
// when the route's interface has no IPv4 address, "255.255.255.255" when the interface list
// cannot be read. Throws UException (-1, "EXCEPTION - cannot find IP for host, <result as %u>")
// when the kernel has no route; a host that is no dotted IPv4 address is refused the same way.
// Uses one routing-socket exchange of its own.
CString getBestSourceIPForHost(const char* a_pszHost);
