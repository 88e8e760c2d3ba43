// Helpers of the daemon's tunnel set-up: name resolution, the MRU the tunnel asks for, the
// state of an interface, and the channel flags of the start configuration. None throws.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>
#include <base/UPropertyList.h>

class CMacOSXRouteTable;

// The MRU for an interface MTU: MTU - 116 (- 20 more over IPv6), at most 1500; no lower bound
// (the PPP layer applies its own minimum).
short MRUForMTU(int a_nMTU, bool a_bIPv6);
// The MRU towards the gateway: the MTU of the best route's interface (1500 without a route).
short GetMTUForPPP(CMacOSXRouteTable& a_routeTable, const CString& a_strAddress, bool a_bIPv6);
// The utun MTU: the gateway's MRU, or the largest packet that still fits the uplink in one datagram
// when that is smaller (a_nUplinkFit, 0 when unknown or not a datagram tunnel).
int DeviceMTU(int a_nPeerMRU, int a_nUplinkFit);
// The MTU of an interface, -1 on failure.
int GetInterfaceMTU(int a_nIfIndex);
// True unless the interface is seen down or not running (a failed query never blocks).
bool IsIfaceUp(int a_nIfIndex);
// An address text unchanged, or the first address of a host name; empty when it resolves not.
CString ResolveHostNameGetFirstIp(const CString& a_strHost);

namespace q7 {
// Every address of the host in the resolver's order. → false, list unchanged, on failure.
bool ResolveHostName(const CString& a_strHost, CArray<CString>& a_list);
} // namespace q7

// The EnabledChannels flags of the TCP chain for the start configuration ("server_scheme",
// "gzipdeflate0"), with the PPP emulation; the DTLS chain is always TUND_DTLS_CHAIN_FLAGS.
unsigned TunnelChainFlags(const UPropertyList& a_startProps);
inline constexpr unsigned TUND_DTLS_CHAIN_FLAGS = 0x888;

// The route exclusions ("ExcludeSubnets") with the blank-separated servers they do not list yet
// appended after one blank, two blanks between them; unchanged when every server is listed.
CString ExcludeWithServers(const CString& a_strExclude, const CString& a_strServers);
