// Step 100: the Linux network state in the dynamic store. One service per interface that is up
// (not loopback, not a tunnel's utun, which publishes its own service), named kServicePrefix and
// the interface name:
//   State:/Network/Interface                        Interfaces
//   State:/Network/Interface/<if>/Link              Active
//   Setup:/Network/Service/<svc>/Interface          DeviceName, Type
//   State:/Network/Service/<svc>/IPv4               Addresses, SubnetMasks, InterfaceName[, Router]
//   State:/Network/Service/<svc>/IPv6               Addresses, PrefixLength, InterfaceName[, Router]
//   State:/Network/Service/<primary>/DNS            ServerAddresses, SearchDomains, DomainName (kNetworkDNSPath)
//   State:/Network/Global/IPv4, State:/Network/Global/IPv6   PrimaryInterface, PrimaryService, Router
// The primary interface is that of the kernel's default route with the lowest metric.
#include "AgentStep.h"
#include "agent_paths.h"
#include "dns_syntax.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace scagent {
namespace {

struct Iface {
    bool up = false;
    std::vector<std::string> ipv4, masks, ipv6;
    std::vector<int> prefixes;
};

struct DefaultRoute {
    std::string iface, router;
    long metric = LONG_MAX;
};

bool IsServiceInterface(const std::string& a_name, unsigned a_flags)
{
    return !(a_flags & IFF_LOOPBACK) && a_name.compare(0, 4, "utun") != 0;
}

int PrefixOf(const sockaddr_in6* a_mask)
{
    int n = 0;
    for (unsigned char b : a_mask->sin6_addr.s6_addr)
        for (int bit = 7; bit >= 0; --bit)
            n += (b >> bit) & 1;
    return n;
}

std::map<std::string, Iface> ReadInterfaces()
{
    std::map<std::string, Iface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!IsServiceInterface(a->ifa_name, a->ifa_flags))
            continue;
        Iface& iface = out[a->ifa_name];
        iface.up = iface.up || (a->ifa_flags & IFF_UP);
        if (!a->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (a->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
            iface.ipv4.push_back(text);
            char mask[INET_ADDRSTRLEN] = "";
            if (a->ifa_netmask)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, mask, sizeof(mask));
            iface.masks.push_back(mask);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* addr = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&addr->sin6_addr))
                continue;
            inet_ntop(AF_INET6, &addr->sin6_addr, text, sizeof(text));
            iface.ipv6.push_back(text);
            iface.prefixes.push_back(a->ifa_netmask ? PrefixOf(reinterpret_cast<sockaddr_in6*>(a->ifa_netmask)) : 128);
        }
    }
    freeifaddrs(list);
    return out;
}

DefaultRoute ReadDefaultRoute4()
{
    DefaultRoute best;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        if (!(f >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask))
            continue;
        if (dest != "00000000" || mask != "00000000")
            continue;
        const long m = std::strtol(metric.c_str(), nullptr, 10);
        if (m >= best.metric)
            continue;
        in_addr addr{};
        addr.s_addr = static_cast<in_addr_t>(std::strtoul(gw.c_str(), nullptr, 16));  // kernel byte order
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr, text, sizeof(text));
        best = {iface, addr.s_addr ? text : "", m};
    }
    return best;
}

DefaultRoute ReadDefaultRoute6()
{
    DefaultRoute best;
    std::ifstream in("/proc/net/ipv6_route");
    std::string dest, plen, src, splen, hop, metric, refcnt, use, flags, iface;
    while (in >> dest >> plen >> src >> splen >> hop >> metric >> refcnt >> use >> flags >> iface) {
        if (dest != std::string(32, '0') || plen != "00" || iface == "lo" || hop.size() != 32)
            continue;
        const long m = std::strtol(metric.c_str(), nullptr, 16);
        if (m >= best.metric)
            continue;
        in6_addr addr{};
        for (int i = 0; i < 16; ++i)
            addr.s6_addr[i] = static_cast<unsigned char>(std::strtoul(hop.substr(static_cast<size_t>(i) * 2, 2).c_str(), nullptr, 16));
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, &addr, text, sizeof(text));
        best = {iface, IN6_IS_ADDR_UNSPECIFIED(&addr) ? "" : text, m};
    }
    return best;
}

// The network's name servers, search domains and domain name ("domain", the last one counts);
// entries that are no address or name are left out.
void ReadNetworkDNS(std::vector<std::string>& a_servers, std::vector<std::string>& a_domains, std::string& a_domainName)
{
    std::ifstream in(kNetworkDNSPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string keyword, value;
        f >> keyword;
        while (f >> value) {
            if (keyword == "nameserver" && IsAddress(value))
                a_servers.push_back(value);
            else if (keyword == "domain" && IsDomainName(value))
                a_domainName = value;
            else if (keyword == "search" && IsDomainName(value))
                a_domains.push_back(value);
        }
    }
}

class Dict {
public:
    Dict()
        : m_dict(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks))
    {
    }
    Dict& set(CFStringRef a_key, CFTypeRef a_value)
    {
        if (a_value)
            CFDictionarySetValue(m_dict.get(), a_key, a_value);
        return *this;
    }
    Dict& set(CFStringRef a_key, const std::string& a_text) { return set(a_key, MakeCFString(a_text).get()); }
    Dict& set(CFStringRef a_key, const std::vector<std::string>& a_texts)
    {
        return set(a_key, MakeCFArray(a_texts).get());
    }
    CFDictionaryRef get() const { return m_dict.get(); }

private:
    CFHolder<CFMutableDictionaryRef> m_dict;
};

CFHolder<CFArrayRef> Numbers(const std::vector<int>& a_values)
{
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (int v : a_values) {
        CFHolder<CFNumberRef> n(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &v));
        CFArrayAppendValue(array, n.get());
    }
    return CFHolder<CFArrayRef>(array);
}

class NetworkStateStep : public AgentStep {
public:
    const char* name() const override { return "network"; }

    void apply(AgentContext& a_ctx) override
    {
        const std::map<std::string, Iface> ifaces = ReadInterfaces();
        const DefaultRoute route4 = ReadDefaultRoute4();
        const DefaultRoute route6 = ReadDefaultRoute6();
        std::set<std::string> keys;
        auto publish = [&](const std::string& a_key, const Dict& a_value) {
            keys.insert(a_key);
            a_ctx.publish(a_key, a_value.get());
        };
        std::vector<std::string> names;
        for (const auto& [ifname, iface] : ifaces) {
            names.push_back(ifname);
            publish("State:/Network/Interface/" + ifname + "/Link", Dict().set(kSCPropNetLinkActive, iface.up ? kCFBooleanTrue : kCFBooleanFalse));
            if (!iface.up)
                continue;
            const std::string service = kServicePrefix + ifname;
            publish("Setup:/Network/Service/" + service + "/Interface",
                    Dict().set(kSCPropNetInterfaceDeviceName, ifname).set(kSCPropNetInterfaceType, std::string("Ethernet")));
            if (!iface.ipv4.empty()) {
                Dict d;
                d.set(kSCPropNetIPv4Addresses, iface.ipv4).set(kSCPropNetIPv4SubnetMasks, iface.masks).set(kSCPropInterfaceName, ifname);
                if (route4.iface == ifname && !route4.router.empty())
                    d.set(kSCPropNetIPv4Router, route4.router);
                publish("State:/Network/Service/" + service + "/IPv4", d);
            }
            if (!iface.ipv6.empty()) {
                Dict d;
                d.set(kSCPropNetIPv6Addresses, iface.ipv6).set(kSCPropNetIPv6PrefixLength, Numbers(iface.prefixes).get()).set(kSCPropInterfaceName, ifname);
                if (route6.iface == ifname && !route6.router.empty())
                    d.set(kSCPropNetIPv6Router, route6.router);
                publish("State:/Network/Service/" + service + "/IPv6", d);
            }
        }

        auto hasService = [&](const DefaultRoute& a_route) {
            auto it = ifaces.find(a_route.iface);
            return it != ifaces.end() && it->second.up;
        };
        std::string primary;
        if (hasService(route4)) {
            primary = kServicePrefix + route4.iface;
            Dict d;
            d.set(kSCDynamicStorePropNetPrimaryInterface, route4.iface).set(kSCDynamicStorePropNetPrimaryService, primary);
            if (!route4.router.empty())
                d.set(kSCPropNetIPv4Router, route4.router);
            publish("State:/Network/Global/IPv4", d);
        }
        if (hasService(route6)) {
            if (primary.empty())
                primary = kServicePrefix + route6.iface;
            Dict d;
            d.set(kSCDynamicStorePropNetPrimaryInterface, route6.iface).set(kSCDynamicStorePropNetPrimaryService, kServicePrefix + route6.iface);
            if (!route6.router.empty())
                d.set(kSCPropNetIPv6Router, route6.router);
            publish("State:/Network/Global/IPv6", d);
        }
        std::vector<std::string> servers, domains;
        std::string domainName;
        ReadNetworkDNS(servers, domains, domainName);
        if (!primary.empty() && (!servers.empty() || !domains.empty() || !domainName.empty())) {
            Dict d;
            if (!domainName.empty())
                d.set(kSCPropNetDNSDomainName, domainName);
            d.set(kSCPropNetDNSServerAddresses, servers);
            if (!domains.empty())
                d.set(kSCPropNetDNSSearchDomains, domains);
            publish("State:/Network/Service/" + primary + "/DNS", d);
        }
        // Last: tools/sandbox takes this key as the sign that the network state is there.
        publish("State:/Network/Interface", Dict().set(CFSTR("Interfaces"), names));
        // What is gone from the kernel goes from the store.
        for (const auto& k : m_published)
            if (!keys.count(k))
                a_ctx.unpublish(k);
        m_published = keys;
    }

private:
    std::set<std::string> m_published;
};

} // namespace

SC_AGENT_STEP(NetworkStateStep, 100);

} // namespace scagent
