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
// The primary service is that of the kernel's default route with the lowest metric whose interface
// has a service: one of ours, or a tunnel's that its owner published with the interface's name
// (a VPN's utun). A pair of /1 routes on one interface (a full tunnel) outranks every default.
#include "AgentStep.h"
#include "agent_paths.h"
#include "dns_syntax.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstring>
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

// Every route that carries the default traffic, best first: a /1 pair on one interface, then the
// defaults by metric.
std::vector<DefaultRoute> SortRoutes(std::vector<DefaultRoute> a_defaults, const std::map<std::string, int>& a_halves,
                                     const std::map<std::string, std::string>& a_halfRouter)
{
    for (const auto& [iface, halves] : a_halves)
        if (halves == 3) {
            auto it = a_halfRouter.find(iface);
            a_defaults.push_back({iface, it != a_halfRouter.end() ? it->second : "", -1});
        }
    std::stable_sort(a_defaults.begin(), a_defaults.end(),
                     [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
    return a_defaults;
}

std::vector<DefaultRoute> ReadDefaultRoutes4()
{
    std::vector<DefaultRoute> defaults;
    std::map<std::string, int> halves;
    std::map<std::string, std::string> halfRouter;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        if (!(f >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask))
            continue;
        // The kernel prints the addresses as numbers in its own byte order.
        const auto d = static_cast<in_addr_t>(std::strtoul(dest.c_str(), nullptr, 16));
        const auto m = static_cast<in_addr_t>(std::strtoul(mask.c_str(), nullptr, 16));
        in_addr addr{};
        addr.s_addr = static_cast<in_addr_t>(std::strtoul(gw.c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr, text, sizeof(text));
        const std::string router = addr.s_addr ? text : "";
        if (d == 0 && m == 0)
            defaults.push_back({iface, router, std::strtol(metric.c_str(), nullptr, 10)});
        else if (m == htonl(0x80000000u) && (d == 0 || d == htonl(0x80000000u))) {
            halves[iface] |= d == 0 ? 1 : 2;
            halfRouter[iface] = router;
        }
    }
    return SortRoutes(std::move(defaults), halves, halfRouter);
}

std::vector<DefaultRoute> ReadDefaultRoutes6()
{
    std::vector<DefaultRoute> defaults;
    std::map<std::string, int> halves;
    std::map<std::string, std::string> halfRouter;
    std::ifstream in("/proc/net/ipv6_route");
    std::string dest, plen, src, splen, hop, metric, refcnt, use, flags, iface;
    while (in >> dest >> plen >> src >> splen >> hop >> metric >> refcnt >> use >> flags >> iface) {
        if (iface == "lo" || hop.size() != 32 || dest.size() != 32)
            continue;
        const bool isDefault = dest == std::string(32, '0') && plen == "00";
        const bool isHalf = plen == "01" && (dest == std::string(32, '0') || dest == "8" + std::string(31, '0'));
        if (!isDefault && !isHalf)
            continue;
        in6_addr addr{};
        for (int i = 0; i < 16; ++i)
            addr.s6_addr[i] = static_cast<unsigned char>(
                std::strtoul(hop.substr(static_cast<size_t>(i) * 2, 2).c_str(), nullptr, 16));
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, &addr, text, sizeof(text));
        const std::string router = IN6_IS_ADDR_UNSPECIFIED(&addr) ? "" : text;
        if (isDefault)
            defaults.push_back({iface, router, std::strtol(metric.c_str(), nullptr, 16)});
        else {
            halves[iface] |= dest[0] == '0' ? 1 : 2;
            halfRouter[iface] = router;
        }
    }
    return SortRoutes(std::move(defaults), halves, halfRouter);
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

// The first router of the routes via a_iface, or "".
std::string RouterVia(const std::vector<DefaultRoute>& a_routes, const std::string& a_iface)
{
    for (const DefaultRoute& r : a_routes)
        if (r.iface == a_iface)
            return r.router;
    return std::string();
}

struct Primary {
    std::string iface, service, router;
};

// The service of the best route whose interface has one. a_entity: "IPv4" or "IPv6".
Primary ChoosePrimary(AgentContext& a_ctx, const std::vector<DefaultRoute>& a_routes,
                      const std::map<std::string, Iface>& a_ifaces, const char* a_entity, bool a_ownOnly)
{
    // The services others published (a tunnel's) by the interface they name.
    std::map<std::string, std::pair<std::string, std::string>> foreign;
    if (!a_ownOnly) {
        const std::string prefix = "State:/Network/Service/";
        const std::string pattern = prefix + "[^/]+/" + a_entity;
        CFHolder<CFArrayRef> keys(SCDynamicStoreCopyKeyList(a_ctx.store(), MakeCFString(pattern).get()));
        for (const std::string& key : ToStrings(keys.get())) {
            const std::string service =
                key.substr(prefix.size(), key.size() - prefix.size() - std::strlen(a_entity) - 1);
            if (service.compare(0, std::strlen(kServicePrefix), kServicePrefix) == 0)
                continue;
            CFHolder<CFPropertyListRef> v(a_ctx.copy(key));
            if (!v || CFGetTypeID(v.get()) != CFDictionaryGetTypeID())
                continue;
            auto d = static_cast<CFDictionaryRef>(v.get());
            const std::string iface = ToString(CFDictionaryGetValue(d, kSCPropInterfaceName));
            const std::string router = ToString(CFDictionaryGetValue(
                d, std::strcmp(a_entity, "IPv4") == 0 ? kSCPropNetIPv4Router : kSCPropNetIPv6Router));
            if (!iface.empty() && !foreign.count(iface))
                foreign[iface] = {service, router};
        }
    }
    for (const DefaultRoute& r : a_routes) {
        auto own = a_ifaces.find(r.iface);
        if (own != a_ifaces.end() && own->second.up)
            return {r.iface, kServicePrefix + r.iface, r.router};
        auto other = foreign.find(r.iface);
        if (other != foreign.end())
            return {r.iface, other->second.first, r.router.empty() ? other->second.second : r.router};
    }
    return {};
}

class NetworkStateStep : public AgentStep {
public:
    const char* name() const override { return "network"; }

    // A tunnel's service appearing or going changes the primary service.
    void watch(std::vector<std::string>&, std::vector<std::string>& a_patterns) override
    {
        a_patterns.push_back("State:/Network/Service/[^/]+/IPv[46]");
    }

    void apply(AgentContext& a_ctx) override
    {
        const std::map<std::string, Iface> ifaces = ReadInterfaces();
        const std::vector<DefaultRoute> routes4 = ReadDefaultRoutes4();
        const std::vector<DefaultRoute> routes6 = ReadDefaultRoutes6();
        std::set<std::string> keys;
        auto publish = [&](const std::string& a_key, const Dict& a_value) {
            keys.insert(a_key);
            a_ctx.publish(a_key, a_value.get());
        };
        std::vector<std::string> names;
        for (const auto& [ifname, iface] : ifaces) {
            names.push_back(ifname);
            publish("State:/Network/Interface/" + ifname + "/Link",
                    Dict().set(kSCPropNetLinkActive, iface.up ? kCFBooleanTrue : kCFBooleanFalse));
            if (!iface.up)
                continue;
            const std::string service = kServicePrefix + ifname;
            publish("Setup:/Network/Service/" + service + "/Interface",
                    Dict()
                        .set(kSCPropNetInterfaceDeviceName, ifname)
                        .set(kSCPropNetInterfaceType, std::string("Ethernet")));
            if (!iface.ipv4.empty()) {
                Dict d;
                d.set(kSCPropNetIPv4Addresses, iface.ipv4)
                    .set(kSCPropNetIPv4SubnetMasks, iface.masks)
                    .set(kSCPropInterfaceName, ifname);
                const std::string router = RouterVia(routes4, ifname);
                if (!router.empty())
                    d.set(kSCPropNetIPv4Router, router);
                publish("State:/Network/Service/" + service + "/IPv4", d);
            }
            if (!iface.ipv6.empty()) {
                Dict d;
                d.set(kSCPropNetIPv6Addresses, iface.ipv6)
                    .set(kSCPropNetIPv6PrefixLength, Numbers(iface.prefixes).get())
                    .set(kSCPropInterfaceName, ifname);
                const std::string router = RouterVia(routes6, ifname);
                if (!router.empty())
                    d.set(kSCPropNetIPv6Router, router);
                publish("State:/Network/Service/" + service + "/IPv6", d);
            }
        }

        auto publishGlobal = [&](const char* a_key, const Primary& a_p, CFStringRef a_routerProp) {
            if (a_p.service.empty())
                return;
            Dict d;
            d.set(kSCDynamicStorePropNetPrimaryInterface, a_p.iface)
                .set(kSCDynamicStorePropNetPrimaryService, a_p.service);
            if (!a_p.router.empty())
                d.set(a_routerProp, a_p.router);
            publish(a_key, d);
        };
        publishGlobal("State:/Network/Global/IPv4", ChoosePrimary(a_ctx, routes4, ifaces, "IPv4", false),
                      kSCPropNetIPv4Router);
        publishGlobal("State:/Network/Global/IPv6", ChoosePrimary(a_ctx, routes6, ifaces, "IPv6", false),
                      kSCPropNetIPv6Router);
        // The network's own DNS belongs to the best of our services, never to a tunnel's.
        std::string primary = ChoosePrimary(a_ctx, routes4, ifaces, "IPv4", true).service;
        if (primary.empty())
            primary = ChoosePrimary(a_ctx, routes6, ifaces, "IPv6", true).service;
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
