// The files the configuration agent reads and writes, in one place.
#pragma once

namespace scagent {

// The name servers and search domains the machine's network gives its primary service (what
// DHCP or the administrator would hand the platform), in resolver-file syntax.
inline constexpr const char* kNetworkDNSPath = "/etc/systemconfiguration/dns.conf";
// The resolver configuration glibc reads ("/etc/resolv.conf" must be a link to it).
inline constexpr const char* kResolverPath = "/var/run/resolv.conf";
// The local dnsmasq's servers file (its --servers-file) and pid file (for the reload signal).
inline constexpr const char* kDnsmasqServersPath = "/var/run/dnsmasq/servers.conf";
inline constexpr const char* kDnsmasqPidPath = "/var/run/dnsmasq/dnsmasq.pid";
// Service ids of the machine's interfaces: this prefix and the interface name.
inline constexpr const char* kServicePrefix = "Linux-";

} // namespace scagent
