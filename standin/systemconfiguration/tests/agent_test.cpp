// The configuration agent in a sandbox (veth0 192.0.2.2/24, default route via 192.0.2.1): the
// network state it publishes and follows, what it copies from the DNS entities into the local
// dnsmasq's servers file, and that it removes only its own keys when it ends.
#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

std::string Text(CFTypeRef a_value)
{
    if (!a_value || CFGetTypeID(a_value) != CFStringGetTypeID())
        return "<none>";
    char buf[512] = "";
    CFStringGetCString(static_cast<CFStringRef>(a_value), buf, sizeof(buf), kCFStringEncodingUTF8);
    return buf;
}

// A property of a key's dictionary as text; arrays joined by ",".
std::string Prop(SCDynamicStoreRef a_store, const char* a_key, CFStringRef a_prop)
{
    CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key, kCFStringEncodingUTF8));
    CFHolder<CFPropertyListRef> value(SCDynamicStoreCopyValue(a_store, key.get()));
    if (!value || CFGetTypeID(value.get()) != CFDictionaryGetTypeID())
        return "<no key>";
    CFTypeRef p = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value.get()), a_prop);
    if (p && CFGetTypeID(p) == CFArrayGetTypeID()) {
        std::string out;
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(p)); ++i)
            out += (i ? "," : "") + Text(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(p), i));
        return out;
    }
    return Text(p);
}

bool WaitFor(const std::function<bool()>& a_condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!a_condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string ReadText(const char* a_path)
{
    std::ifstream in(a_path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Exists(const char* a_path)
{
    struct stat st {};
    return stat(a_path, &st) == 0;
}

CFHolder<CFArrayRef> Strings(std::initializer_list<const char*> a_texts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* t : a_texts) {
        CFHolder<CFStringRef> s(CFStringCreateWithCString(nullptr, t, kCFStringEncodingUTF8));
        CFArrayAppendValue(array, s.get());
    }
    return CFHolder<CFArrayRef>(array);
}

} // namespace

TEST(ConfigurationAgent, PublishesFollowsAndCleansUp)
{
    netns::SandboxOptions opts;
    opts.veth = true;
    SANDBOX_RUN_INSIDE(opts);
    ASSERT_EQ(netns::Run({"mkdir", "-p", "/etc/systemconfiguration", "/var/run/dnsmasq"}), 0);
    {
        std::ofstream dns("/etc/systemconfiguration/dns.conf");
        dns << "nameserver 198.51.100.53\nnameserver 198.51.100.54;evil\nsearch home.example bad/name\n";
    }
    CFHolder<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("agent-test"), nullptr, nullptr));
    ASSERT_TRUE(store);
    // A key of somebody else's, which the agent must leave alone: the primary service's
    // configured proxies, which the agent's proxy merge reads.
    int one = 1;
    CFHolder<CFNumberRef> oneRef(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    CFHolder<CFMutableDictionaryRef> setupProxies(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(setupProxies.get(), kSCPropNetProxiesHTTPEnable, oneRef.get());
    CFDictionarySetValue(setupProxies.get(), kSCPropNetProxiesHTTPProxy, CFSTR("setup.example"));
    ASSERT_TRUE(
        SCDynamicStoreSetValue(store.get(), CFSTR("Setup:/Network/Service/Linux-veth0/Proxies"), setupProxies.get()));

    pid_t agent = -1;
    char* argv[] = {const_cast<char*>(VPN_SCAGENT), nullptr};
    ASSERT_EQ(posix_spawn(&agent, VPN_SCAGENT, nullptr, nullptr, argv, environ), 0);
    const char* global = "State:/Network/Global/IPv4";
    const char* service4 = "State:/Network/Service/Linux-veth0/IPv4";
    ASSERT_TRUE(
        WaitFor([&] { return Prop(store.get(), global, kSCDynamicStorePropNetPrimaryService) == "Linux-veth0"; }));
    EXPECT_EQ(Prop(store.get(), global, kSCDynamicStorePropNetPrimaryInterface), "veth0");
    EXPECT_EQ(Prop(store.get(), global, kSCPropNetIPv4Router), "192.0.2.1");
    EXPECT_EQ(Prop(store.get(), service4, kSCPropNetIPv4Addresses), "192.0.2.2");
    EXPECT_EQ(Prop(store.get(), service4, kSCPropNetIPv4SubnetMasks), "255.255.255.0");
    EXPECT_EQ(Prop(store.get(), service4, kSCPropInterfaceName), "veth0");
    EXPECT_EQ(Prop(store.get(), "State:/Network/Service/Linux-veth0/IPv6", kSCPropNetIPv6Addresses), "2001:db8::2");
    EXPECT_EQ(Prop(store.get(), "State:/Network/Global/IPv6", kSCPropNetIPv6Router), "2001:db8::1");
    EXPECT_EQ(Prop(store.get(), "Setup:/Network/Service/Linux-veth0/Interface", kSCPropNetInterfaceDeviceName),
              "veth0");
    EXPECT_EQ(Prop(store.get(), "State:/Network/Service/Linux-veth0/DNS", kSCPropNetDNSServerAddresses),
              "198.51.100.53");
    EXPECT_EQ(Prop(store.get(), "State:/Network/Service/Linux-veth0/DNS", kSCPropNetDNSSearchDomains), "home.example");
    EXPECT_TRUE(
        WaitFor([] { return ReadText("/var/run/resolv.conf") == "search home.example\nnameserver 198.51.100.53\n"; }));

    // The effective proxies: the primary service's State Proxies, else its Setup Proxies.
    const char* proxies = "State:/Network/Global/Proxies";
    EXPECT_TRUE(WaitFor([&] { return Prop(store.get(), proxies, kSCPropNetProxiesHTTPProxy) == "setup.example"; }));
    CFHolder<CFMutableDictionaryRef> stateProxies(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(stateProxies.get(), kSCPropNetProxiesHTTPSEnable, oneRef.get());
    CFDictionarySetValue(stateProxies.get(), kSCPropNetProxiesHTTPSProxy, CFSTR("state.example"));
    ASSERT_TRUE(
        SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Service/Linux-veth0/Proxies"), stateProxies.get()));
    EXPECT_TRUE(WaitFor([&] { return Prop(store.get(), proxies, kSCPropNetProxiesHTTPSProxy) == "state.example"; }));
    EXPECT_EQ(Prop(store.get(), proxies, kSCPropNetProxiesHTTPProxy), "<none>");
    SCDynamicStoreRemoveValue(store.get(), CFSTR("State:/Network/Service/Linux-veth0/Proxies"));
    EXPECT_TRUE(WaitFor([&] { return Prop(store.get(), proxies, kSCPropNetProxiesHTTPProxy) == "setup.example"; }));

    // The kernel's changes are followed.
    netns::Ip({"addr", "add", "192.0.2.3/24", "dev", "veth0"});
    EXPECT_TRUE(WaitFor([&] { return Prop(store.get(), service4, kSCPropNetIPv4Addresses) == "192.0.2.2,192.0.2.3"; }));

    // A tunnel's DNS entity: malformed entries never reach the servers file.
    CFMutableDictionaryRef vpn =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFHolder<CFMutableDictionaryRef> vpnHolder(vpn);
    CFDictionarySetValue(vpn, kSCPropNetDNSServerAddresses,
                         Strings({"10.0.0.1", "10.0.0.2\nserver=/x/192.0.2.9"}).get());
    CFDictionarySetValue(vpn, kSCPropNetDNSSupplementalMatchDomains,
                         Strings({"corp.example", "evil/example", "", "a b.example"}).get());
    ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Service/VPN/DNS"), vpn));
    const std::string expected = "# the dynamic store's DNS entities (configuration agent)\n"
                                 "server=/corp.example/10.0.0.1\nserver=10.0.0.1\n";
    EXPECT_TRUE(WaitFor([&] { return ReadText("/var/run/dnsmasq/servers.conf") == expected; }))
        << ReadText("/var/run/dnsmasq/servers.conf");
    // The primary service's DNS did not change: the resolver file stays as the tunnel leaves it.
    EXPECT_EQ(ReadText("/var/run/resolv.conf"), "search home.example\nnameserver 198.51.100.53\n");
    SCDynamicStoreRemoveValue(store.get(), CFSTR("State:/Network/Service/VPN/DNS"));
    EXPECT_TRUE(WaitFor([&] {
        return ReadText("/var/run/dnsmasq/servers.conf") ==
               "# the dynamic store's DNS entities (configuration agent)\nserver=198.51.100.53\n";
    }));

    kill(agent, SIGTERM);
    int status = 0;
    waitpid(agent, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CFHolder<CFArrayRef> left(SCDynamicStoreCopyKeyList(store.get(), CFSTR(".*")));
    ASSERT_TRUE(left);
    ASSERT_EQ(CFArrayGetCount(left.get()), 1);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(left.get(), 0)), "Setup:/Network/Service/Linux-veth0/Proxies");
    EXPECT_FALSE(Exists("/var/run/resolv.conf"));
    EXPECT_FALSE(Exists("/var/run/dnsmasq/servers.conf"));
}

// The resolver file the agent found comes back at its exit, unless another program (a DHCP
// client, the tunnel daemon's restore) wrote the file after the agent did: that version stays.
TEST(ConfigurationAgent, ResolverWrittenByAnotherProgramStaysAtExit)
{
    netns::SandboxOptions opts;
    opts.veth = true;
    SANDBOX_RUN_INSIDE(opts);
    ASSERT_EQ(netns::Run({"mkdir", "-p", "/etc/systemconfiguration", "/var/run/dnsmasq"}), 0);
    std::ofstream("/etc/systemconfiguration/dns.conf") << "nameserver 198.51.100.53\n";
    for (bool otherWrites : {false, true}) {
        SCOPED_TRACE(otherWrites ? "rewritten by another program" : "left as the agent wrote it");
        std::ofstream("/var/run/resolv.conf") << "nameserver 192.0.2.53\n";
        pid_t agent = -1;
        char* argv[] = {const_cast<char*>(VPN_SCAGENT), nullptr};
        ASSERT_EQ(posix_spawn(&agent, VPN_SCAGENT, nullptr, nullptr, argv, environ), 0);
        EXPECT_TRUE(WaitFor([] { return ReadText("/var/run/resolv.conf") == "nameserver 198.51.100.53\n"; }));
        if (otherWrites)
            std::ofstream("/var/run/resolv.conf") << "nameserver 192.0.2.153\n";
        kill(agent, SIGTERM);
        int status = 0;
        waitpid(agent, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(ReadText("/var/run/resolv.conf"), otherWrites ? "nameserver 192.0.2.153\n" : "nameserver 192.0.2.53\n");
    }
}

TEST(ConfigurationAgent, StartedByTheSandbox)
{
    if (netns::InSandbox() || !netns::IsRoot())
        GTEST_SKIP() << "needs root, outside a sandbox";
    netns::SandboxOptions opts;
    opts.veth = true;
    opts.agent = VPN_SCAGENT;
    // The command starts once the network state is published.
    const int rc = netns::RunInSandbox(
        opts, {"test", "-e", std::string(kSCDynamicStoreRootDir) + "/State%3A%2FNetwork%2FGlobal%2FIPv4"});
    if (rc == netns::kSkipStatus)
        GTEST_SKIP() << "namespaces are not available on this machine";
    EXPECT_EQ(rc, 0);
}

// The primary service follows the default route with the lowest metric among the interfaces with a
// service, and a tunnel's own service (its utun named in the IPv4 entity) once a /1 pair or a better
// default sends the traffic through the tunnel, as the platform's ranking does.
TEST(ConfigurationAgent, PrimaryServiceFollowsTheBestDefaultRoute)
{
    netns::SandboxOptions opts;
    opts.veth = true;
    opts.tuns = {"utun7"};
    SANDBOX_RUN_INSIDE(opts);
    ASSERT_EQ(netns::Run({"ip", "route", "del", "default", "via", "192.0.2.1", "dev", "veth0"}), 0);
    ASSERT_EQ(netns::Run({"ip", "route", "add", "default", "via", "192.0.2.1", "dev", "veth0", "metric", "100"}), 0);
    ASSERT_EQ(netns::Run({"ip", "link", "add", "lan1", "type", "veth", "peer", "name", "lan1p"}), 0);
    ASSERT_EQ(netns::Run({"ip", "link", "set", "lan1p", "up"}), 0);
    ASSERT_EQ(netns::Run({"ip", "addr", "add", "10.9.0.2/24", "dev", "lan1"}), 0);
    ASSERT_EQ(netns::Run({"ip", "link", "set", "lan1", "up"}), 0);
    ASSERT_EQ(netns::Run({"ip", "route", "add", "default", "via", "10.9.0.1", "dev", "lan1", "metric", "600"}), 0);
    ASSERT_EQ(netns::Run({"ip", "addr", "add", "198.51.100.10", "peer", "198.51.100.9", "dev", "utun7"}), 0);
    CFHolder<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("agent-test"), nullptr, nullptr));
    ASSERT_TRUE(store);
    pid_t agent = -1;
    char* argv[] = {const_cast<char*>(VPN_SCAGENT), nullptr};
    ASSERT_EQ(posix_spawn(&agent, VPN_SCAGENT, nullptr, nullptr, argv, environ), 0);
    const char* global = "State:/Network/Global/IPv4";
    auto primary = [&] {
        return Prop(store.get(), global, kSCDynamicStorePropNetPrimaryService) + " " +
               Prop(store.get(), global, kSCDynamicStorePropNetPrimaryInterface) + " " +
               Prop(store.get(), global, kSCPropNetIPv4Router);
    };
    auto becomes = [&](const std::string& a_want) { return WaitFor([&] { return primary() == a_want; }); };
    EXPECT_TRUE(becomes("Linux-veth0 veth0 192.0.2.1")) << primary();
    EXPECT_EQ(Prop(store.get(), "State:/Network/Service/Linux-lan1/IPv4", kSCPropNetIPv4Router), "10.9.0.1");
    // The second uplink's metric drops below the first's.
    ASSERT_EQ(netns::Run({"ip", "route", "add", "default", "via", "10.9.0.1", "dev", "lan1", "metric", "50"}), 0);
    ASSERT_EQ(netns::Run({"ip", "route", "del", "default", "via", "10.9.0.1", "dev", "lan1", "metric", "600"}), 0);
    EXPECT_TRUE(becomes("Linux-lan1 lan1 10.9.0.1")) << primary();
    // A full tunnel's /1 pair: no service names utun7 yet, so the best uplink stays primary.
    ASSERT_EQ(netns::Run({"ip", "route", "add", "0.0.0.0/1", "dev", "utun7"}), 0);
    ASSERT_EQ(netns::Run({"ip", "route", "add", "128.0.0.0/1", "dev", "utun7"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(primary(), "Linux-lan1 lan1 10.9.0.1");
    // The tunnel publishes its service: it is the primary one while the pair routes through it.
    CFHolder<CFMutableDictionaryRef> vpn(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(vpn.get(), kSCPropInterfaceName, CFSTR("utun7"));
    CFDictionarySetValue(vpn.get(), kSCPropNetIPv4Router, CFSTR("198.51.100.9"));
    CFDictionarySetValue(vpn.get(), kSCPropNetIPv4Addresses, Strings({"198.51.100.10"}).get());
    ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Service/VPN-1/IPv4"), vpn.get()));
    EXPECT_TRUE(becomes("VPN-1 utun7 198.51.100.9")) << primary();
    // One half of the pair is no full tunnel; a default via utun7 with a better metric is.
    ASSERT_EQ(netns::Run({"ip", "route", "del", "128.0.0.0/1", "dev", "utun7"}), 0);
    EXPECT_TRUE(becomes("Linux-lan1 lan1 10.9.0.1")) << primary();
    ASSERT_EQ(netns::Run({"ip", "route", "add", "default", "dev", "utun7", "metric", "10"}), 0);
    EXPECT_TRUE(becomes("VPN-1 utun7 198.51.100.9")) << primary();
    // The tunnel's service gone: the uplink again.
    SCDynamicStoreRemoveValue(store.get(), CFSTR("State:/Network/Service/VPN-1/IPv4"));
    EXPECT_TRUE(becomes("Linux-lan1 lan1 10.9.0.1")) << primary();
    kill(agent, SIGTERM);
    int status = 0;
    waitpid(agent, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
