// Restore on tables as real machines have them, with `ip route show table all` as the judge and
// nothing normalised: dhcp defaults with metrics and a preferred source, a static route with a
// metric, the kernel's connected routes with their metrics, a second uplink whose default has a
// higher metric, an IPv6 RA default and a global next-hop route. The daemon's call sequence
// (prepare, patch, verify, restore) runs for full and split tunnels; the table after the restore
// equals the one before, and once the tunnel interface has gone, the one from before the tunnel.
//
// The namespace (tools/sandbox --veth): veth0 192.0.2.2/24 and 2001:db8::2/64 towards the
// gateway namespace (192.0.2.1, 2001:db8::1, the access server 198.51.100.1 and 2001:db8:1::1
// behind it); a second uplink lan1 198.51.100.130/25 (its far end 198.51.100.129 in a namespace of
// its own) and 2001:db8:500::2/64, whose defaults have higher metrics; the tunnel tun0
// 198.51.100.66 (peer 198.51.100.65) and 2001:db8:77::2/64, alive while the test holds it open.
#include "routing6_route_access.h"
#include "routing6_support.h"
#include "routing_fixture.h"

#include <daemon/routing/RoutingManagement.h>
#include <netns/Sandbox.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using netns::Ip;

std::string Table(const char* a_family)
{
    return Ip({a_family, "route", "show", "table", "all"});
}

bool HasLine(const std::string& a_table, const std::string& a_line)
{
    return ("\n" + a_table).find("\n" + a_line + "\n") != std::string::npos;
}

// The lines of a table that do not mention a_word.
std::string LinesWithout(const std::string& a_table, const std::string& a_word)
{
    std::istringstream in(a_table);
    std::string out, line;
    while (std::getline(in, line))
        if (line.find(a_word) == std::string::npos)
            out += line + "\n";
    return out;
}

// Whether a line of the table begins with a_prefix.
bool StartsLine(const std::string& a_table, const std::string& a_prefix)
{
    return ("\n" + a_table).find("\n" + a_prefix) != std::string::npos;
}

// The table without one of its lines (which must be there).
std::string Without(const std::string& a_table, const std::string& a_line)
{
    std::string t = "\n" + a_table;
    const size_t p = t.find("\n" + a_line + "\n");
    EXPECT_NE(p, std::string::npos) << a_line << " in\n" << a_table;
    if (p != std::string::npos)
        t.erase(p, a_line.size() + 1);
    return t.substr(1);
}

// "via Y dev X" or "dev X" of the kernel's choice for a destination; "" without a route.
std::string RouteGet(const char* a_family, const char* a_dest)
{
    const std::string out = Ip({a_family, "route", "get", a_dest}, false);
    auto field = [&](const char* a_key) {
        size_t p = out.find(a_key);
        if (p == std::string::npos)
            return std::string();
        p += std::strlen(a_key);
        return std::string(a_key) + out.substr(p, out.find(' ', p) - p);
    };
    std::string r = field("via ");
    return (r.empty() ? r : r + " ") + field("dev ");
}

netns::SandboxOptions Opts()
{
    netns::SandboxOptions o;
    o.veth = true;
    return o;
}

// The client's host route that the IPv4 patching makes outside its lists: the restore leaves it
// by design (the tunnel's own address), and it goes with the tunnel interface.
const char* const kClientRoute = "198.51.100.66 dev tun0 proto static scope link ";

class RestoreNetns : public ::testing::Test {
protected:
    // The uplinks as a DHCP client and router advertisements leave them.
    void Uplinks(bool a_second)
    {
        Ip({"-4", "addr", "del", "192.0.2.2/24", "dev", "veth0"});
        Ip({"addr", "add", "192.0.2.2/24", "dev", "veth0", "metric", "100"});
        Ip({"route", "replace", "default", "via", "192.0.2.1", "dev", "veth0", "proto", "dhcp", "src", "192.0.2.2",
            "metric", "100"});
        Ip({"route", "add", "203.0.113.0/24", "via", "192.0.2.1", "dev", "veth0", "metric", "50"});
        Ip({"-6", "route", "del", "default", "via", "2001:db8::1", "dev", "veth0"});
        Ip({"-6", "route", "add", "default", "via", "fe80::1", "dev", "veth0", "proto", "ra", "metric", "1024"});
        Ip({"-6", "route", "add", "2001:db8:200::/48", "via", "2001:db8::1", "dev", "veth0", "metric", "100"});
        if (a_second) {
            Ip({"netns", "add", "lan"});
            Ip({"link", "add", "lan1", "type", "veth", "peer", "name", "lan1p", "netns", "lan"});
            Ip({"-n", "lan", "addr", "add", "198.51.100.129/25", "dev", "lan1p"});
            Ip({"-n", "lan", "link", "set", "lan1p", "up"});
            Ip({"link", "set", "lan1", "up"});
            Ip({"addr", "add", "198.51.100.130/25", "dev", "lan1", "metric", "600"});
            Ip({"route", "add", "default", "via", "198.51.100.129", "dev", "lan1", "proto", "dhcp", "metric", "600"});
            Ip({"-6", "addr", "add", "2001:db8:500::2/64", "dev", "lan1", "nodad"});
            Ip({"-6", "route", "add", "default", "via", "fe80::2", "dev", "lan1", "proto", "ra", "metric", "1600"});
        }
        m_before4 = Table("-4");
        m_before6 = Table("-6");
        std::cout << "before the tunnel:\n" << m_before4 << m_before6;
    }
    // The tunnel interface with its addresses; a reader holds it, or it has no carrier.
    void OpenTun()
    {
        m_tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_tun, 0) << std::strerror(errno);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "tun0", IFNAMSIZ - 1);
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        ASSERT_EQ(ioctl(m_tun, TUNSETIFF, &ifr), 0) << std::strerror(errno);
        Ip({"addr", "add", "198.51.100.66/32", "peer", "198.51.100.65", "dev", "tun0"});
        Ip({"-6", "addr", "add", "2001:db8:77::2/64", "dev", "tun0", "nodad"});
        Ip({"link", "set", "tun0", "up"});
        m_tunIndex = if_nametoindex("tun0");
        // The tunnel's link-local address and its routes settle before the table is taken.
        for (int i = 0;
             i < 200 && Ip({"-6", "addr", "show", "dev", "tun0", "scope", "link"}).find("fe80") == std::string::npos;
             ++i)
            usleep(10000);
        m_withTun4 = Table("-4");
        m_withTun6 = Table("-6");
    }
    void CloseTun()
    {
        if (m_tun >= 0)
            close(m_tun);
        m_tun = -1;
        for (int i = 0; i < 200 && if_nametoindex("tun0"); ++i)
            usleep(10000);
    }
    void SetUp() override
    {
        m_savedLog = errorLog;
        errorLog = &m_log;
    }
    void TearDown() override
    {
        errorLog = m_savedLog;
        CloseTun();
    }
    void Configure(bool a_full)
    {
        m_ctx.m_properties.setVar("HOST", "198.51.100.1");
        m_ctx.m_properties.setVar("PORT", "443");
        m_ctx.m_properties.setVar("VIRTUAL_IP", "198.51.100.66");
        m_ctx.m_properties.setVar("VIRTUAL_SERVER_IP", "198.51.100.65");
        if (a_full) {
            m_ctx.m_properties.setVar("UseDefaultGateway", "ON");
            m_ctx.m_properties.setVar("ExcludeSubnets", "203.0.113.128/25");
        } else {
            m_ctx.m_properties.setVar("LAN", "203.0.113.0/25 10.20.0.0/16");
        }
    }
    std::string LogText() { return ::testing::PrintToString(m_log.lines()); }

    rmtest::KeptLog m_log;
    IUErrorLog* m_savedLog = nullptr;
    RoutingManagement m_ctx;
    int m_tun = -1;
    unsigned m_tunIndex = 0;
    std::string m_before4, m_before6, m_withTun4, m_withTun6;
};

struct Case4 {
    bool full;
    bool twoUplinks;
};

class Restore4Netns : public RestoreNetns, public ::testing::WithParamInterface<Case4> {};

TEST_P(Restore4Netns, TableComesBackLineForLine)
{
    SANDBOX_RUN_INSIDE(Opts());
    const Case4 c = GetParam();
    Uplinks(c.twoUplinks);
    OpenTun();
    Configure(c.full);
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0) << LogText();
    // The gateway's host route through the uplink the kernel itself uses.
    EXPECT_EQ(RouteGet("-4", "198.51.100.1"), "via 192.0.2.1 dev veth0");
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0) << LogText();
    const std::string patched = Table("-4");
    std::cout << "patched:\n" << patched;
    EXPECT_EQ(RouteGet("-4", "198.51.100.1"), "via 192.0.2.1 dev veth0");
    EXPECT_TRUE(HasLine(patched, "198.51.100.1 via 192.0.2.1 dev veth0 proto static ")) << patched;
    if (c.full) {
        EXPECT_EQ(RouteGet("-4", "203.0.113.9"), "dev tun0");
        EXPECT_EQ(RouteGet("-4", "192.0.2.77"), "dev tun0");
        EXPECT_EQ(RouteGet("-4", "203.0.113.200"), "via 192.0.2.1 dev veth0"); // excluded
        EXPECT_TRUE(HasLine(patched, "default dev tun0 proto static scope link ")) << patched;
    } else {
        EXPECT_EQ(RouteGet("-4", "203.0.113.9"), "dev tun0");
        EXPECT_EQ(RouteGet("-4", "10.20.1.1"), "dev tun0");
        EXPECT_EQ(RouteGet("-4", "203.0.113.200"), "via 192.0.2.1 dev veth0");
        EXPECT_EQ(RouteGet("-4", "192.0.2.77"), "dev veth0");
        EXPECT_TRUE(HasLine(patched, "default via 192.0.2.1 dev veth0 proto dhcp src 192.0.2.2 metric 100 "))
            << patched;
    }
    if (c.twoUplinks) {
        // The other uplink's default is its interface's scoped route: it stays as it was.
        EXPECT_TRUE(HasLine(patched, "default via 198.51.100.129 dev lan1 proto dhcp metric 600 ")) << patched;
        EXPECT_TRUE(m_log.has("Skip removing default route with IFSCOPE flag") || !c.full) << LogText();
    }

    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_FALSE(m_log.has("Routing table modified")) << LogText();
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    const std::string after = Table("-4");
    std::cout << "after the restore:\n" << after;
    EXPECT_EQ(Without(after, kClientRoute), m_withTun4);
    EXPECT_EQ(Table("-6"), m_withTun6);
    CloseTun();
    EXPECT_EQ(Table("-4"), m_before4);
    EXPECT_EQ(Table("-6"), m_before6);
}

INSTANTIATE_TEST_SUITE_P(Tunnels, Restore4Netns,
                         ::testing::Values(Case4{true, false}, Case4{false, false}, Case4{true, true},
                                           Case4{false, true}),
                         [](const ::testing::TestParamInfo<Case4>& a_info) {
                             return std::string(a_info.param.full ? "Full" : "Split") +
                                    (a_info.param.twoUplinks ? "TwoUplinks" : "OneUplink");
                         });

class Patcher6Netns : public RestoreNetns {
protected:
    StoreRoot6 m_store;
    CMacOSXRouteTable m_table;
    RoutingTablePatcher m_patcher;
};

class Restore6Netns : public Patcher6Netns, public ::testing::WithParamInterface<Case4> {};

TEST_P(Restore6Netns, TableComesBackLineForLine)
{
    SANDBOX_RUN_INSIDE(Opts());
    const bool full = GetParam().full;
    Uplinks(GetParam().twoUplinks);
    OpenTun();
    ASSERT_TRUE(m_patcher.Init(&m_table));
    m_patcher.SetIncludeIface(m_tunIndex);
    auto server = rt6test::Addr("2001:db8:1::1");
    const std::string serverPath = RouteGet("-6", "2001:db8:1::1");
    EXPECT_EQ(serverPath, "via fe80::1 dev veth0");
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:1::1")), 0) << LogText();
    m_patcher.SetForceAllTraffic(full);
    ASSERT_NE(m_patcher.GetRoutingSnapshot(true), nullptr);
    EXPECT_EQ(m_patcher.AddIncludeRoute(CString(full ? "::/0" : "2001:db8:300::/48")), 0) << LogText();
    ASSERT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, FALSE, full, FALSE, TRUE)) << LogText();
    const std::string patched = Table("-6");
    std::cout << "patched:\n" << patched;
    EXPECT_EQ(RouteGet("-6", "2001:db8:1::1"), serverPath);
    EXPECT_EQ(RouteGet("-6", "2001:db8:300::1"), "dev tun0");
    if (full) {
        // The uplink's routes were deleted for the tunnel and recorded, the RA default among them.
        EXPECT_FALSE(StartsLine(patched, "default ")) << patched;
        EXPECT_FALSE(StartsLine(patched, "2001:db8:200::/48 ")) << patched;
    }
    EXPECT_EQ(RouteGet("-6", "2001:db9::1"), full ? "dev tun0" : "via fe80::1 dev veth0");
    EXPECT_EQ(RouteGet("-6", "2001:db8:200::1"), full ? "dev tun0" : "via 2001:db8::1 dev veth0");

    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false)) << LogText();
    const std::string after = Table("-6");
    std::cout << "after the restore:\n" << after;
    EXPECT_EQ(after, m_withTun6);
    EXPECT_EQ(Table("-4"), m_withTun4);
    CloseTun();
    EXPECT_EQ(Table("-6"), m_before6);
    EXPECT_EQ(Table("-4"), m_before4);
}

INSTANTIATE_TEST_SUITE_P(Tunnels, Restore6Netns,
                         ::testing::Values(Case4{true, false}, Case4{false, false}, Case4{true, true},
                                           Case4{false, true}),
                         [](const ::testing::TestParamInfo<Case4>& a_info) {
                             return std::string(a_info.param.full ? "Full" : "Split") +
                                    (a_info.param.twoUplinks ? "TwoUplinks" : "OneUplink");
                         });

TEST_F(Patcher6Netns, AnUplinkThatWentAwayIsLeftOutOfTheRestore)
{
    SANDBOX_RUN_INSIDE(Opts());
    Uplinks(true);
    OpenTun();
    ASSERT_TRUE(m_patcher.Init(&m_table));
    m_patcher.SetIncludeIface(m_tunIndex);
    auto server = rt6test::Addr("2001:db8:1::1");
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:1::1")), 0) << LogText();
    m_patcher.SetForceAllTraffic(true);
    ASSERT_NE(m_patcher.GetRoutingSnapshot(true), nullptr);
    EXPECT_EQ(m_patcher.AddIncludeRoute(CString("::/0")), 0) << LogText();
    ASSERT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, FALSE, TRUE, FALSE, TRUE)) << LogText();
    Ip({"link", "del", "lan1"});
    m_log.clear();
    EXPECT_TRUE(m_patcher.RestoreAllRoutingChanges(false)) << LogText();
    EXPECT_TRUE(m_log.has("Interface Index no longer valid")) << LogText();
    EXPECT_EQ(Table("-6"), LinesWithout(m_withTun6, "lan1"));
    CloseTun();
    EXPECT_EQ(Table("-6"), LinesWithout(m_before6, "lan1"));
}

// The front end's answer to the proxy question: this proxy for every URL.
class ProxyHandler : public IUEventHandler {
public:
    int HandleEvent(DWORD a_nType, DWORD, const void* a_pContext1, const void*, const char*) override
    {
        if (a_nType != EVENT_TYPE_FIND_PROXY_FOR_URL)
            return 3;
        auto* info = static_cast<UProxyInfo*>(const_cast<void*>(a_pContext1));
        info->m_bUseHTTPProxy = true;
        info->m_strProxyHost = "198.51.100.140";
        info->m_nProxyPort = 3128;
        return 0;
    }
    IUEventHandler2* getEventHandler2() override { return nullptr; }
};

TEST_F(RestoreNetns, ProxyOnAnAttachedSubnetGetsTheDirectHostRoute)
{
    SANDBOX_RUN_INSIDE(Opts());
    Uplinks(true);
    OpenTun();
    Configure(true);
    m_ctx.m_properties.setVar("TargetURL", "https://198.51.100.1/");
    ProxyHandler handler;
    IUEventHandler* saved = g_puEventHandler;
    g_puEventHandler = &handler;
    const int prepared = DoPrepareRoutingTable(&m_ctx);
    g_puEventHandler = saved;
    ASSERT_EQ(prepared, 0) << LogText();
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0) << LogText();
    const std::string patched = Table("-4");
    std::cout << "patched:\n" << patched;
    // The route that must survive is the one to the proxy, inside the second uplink's subnet: a
    // host route on that interface without a gateway. The gateway itself goes into the tunnel.
    EXPECT_TRUE(HasLine(patched, "198.51.100.140 dev lan1 proto static scope link ")) << patched;
    EXPECT_EQ(RouteGet("-4", "198.51.100.140"), "dev lan1");
    EXPECT_EQ(RouteGet("-4", "198.51.100.1"), "dev tun0");
    EXPECT_EQ(m_ctx.m_nServerPort, 3128);
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    EXPECT_EQ(Without(Table("-4"), kClientRoute), m_withTun4);
    CloseTun();
    EXPECT_EQ(Table("-4"), m_before4);
}

TEST_F(RestoreNetns, LocalSubnetAccessKeepsTheAttachedSubnetsOutOfTheTunnel)
{
    SANDBOX_RUN_INSIDE(Opts());
    Uplinks(false);
    OpenTun();
    Configure(true);
    m_ctx.m_properties.setVar("AllowLocalSubnetAccess", "1");
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0) << LogText();
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0) << LogText();
    const std::string patched = Table("-4");
    EXPECT_TRUE(HasLine(patched, "192.0.2.0/24 dev veth0 proto kernel scope link src 192.0.2.2 metric 100 "))
        << patched;
    EXPECT_EQ(RouteGet("-4", "192.0.2.77"), "dev veth0");
    EXPECT_EQ(RouteGet("-4", "192.0.2.255"), "dev veth0");
    EXPECT_EQ(RouteGet("-4", "203.0.113.9"), "dev tun0");
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    EXPECT_EQ(Without(Table("-4"), kClientRoute), m_withTun4);
}

TEST_F(RestoreNetns, AnExclusionWithoutAWayOutFailsThePatchAndTheRestoreUndoesTheRest)
{
    SANDBOX_RUN_INSIDE(Opts());
    Uplinks(false);
    OpenTun();
    Configure(false);
    m_ctx.m_properties.setVar("ExcludeSubnets", "100.64.0.0/10");
    // No default: nothing leads to the exclusion.
    Ip({"route", "del", "default"});
    m_withTun4 = Table("-4");
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0) << LogText();
    EXPECT_EQ(DoPatchRoutingTable(&m_ctx), -1);
    EXPECT_TRUE(m_log.has("Public route to 100.64.0.0 not created - gateway not found")) << LogText();
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    EXPECT_EQ(Without(Table("-4"), kClientRoute), m_withTun4);
}

TEST_F(RestoreNetns, AClientAddressOfNoInterfaceFailsThePatch)
{
    SANDBOX_RUN_INSIDE(Opts());
    Uplinks(false);
    OpenTun();
    Configure(false);
    m_ctx.m_properties.setVar("VIRTUAL_IP", "198.51.100.99");
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0) << LogText();
    EXPECT_EQ(DoPatchRoutingTable(&m_ctx), -1);
    EXPECT_TRUE(m_log.has("Failed to lookup index for 198.51.100.99")) << LogText();
    EXPECT_EQ(RouteGet("-4", "203.0.113.9"), "via 192.0.2.1 dev veth0");
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    // The client's host route, made outside the lists, stays as for any client address.
    EXPECT_EQ(Without(Table("-4"), "198.51.100.99 dev tun0 proto static scope link "), m_withTun4);
}

TEST_F(RestoreNetns, AnUplinkThatWentAwayIsLeftOutOfTheRestore)
{
    SANDBOX_RUN_INSIDE(Opts());
    Uplinks(true);
    OpenTun();
    Configure(true);
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0) << LogText();
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0) << LogText();
    Ip({"link", "del", "lan1"});
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    const std::string after = Table("-4");
    std::cout << "after the restore:\n" << after;
    EXPECT_EQ(Without(after, kClientRoute), LinesWithout(m_withTun4, "lan1"));
    CloseTun();
    EXPECT_EQ(Table("-4"), LinesWithout(m_before4, "lan1"));
    EXPECT_EQ(Table("-6"), LinesWithout(m_before6, "lan1"));
}

TEST_F(RestoreNetns, EnforcedVerificationRemovesForeignRoutesOnTheTunnel)
{
    SANDBOX_RUN_INSIDE(Opts());
    Uplinks(true);
    OpenTun();
    Configure(false);
    m_ctx.m_properties.setVar("EnforceRouteTable", "ON");
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0) << LogText();
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0) << LogText();
    const std::string patched = Table("-4");
    Ip({"route", "add", "10.99.0.0/16", "dev", "tun0"});
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0) << LogText();
    EXPECT_TRUE(m_log.has("Routing table modified")) << LogText();
    EXPECT_TRUE(m_log.has("New routes have found on VPN interface")) << LogText();
    EXPECT_FALSE(m_log.has("Removing new records failed")) << LogText();
    EXPECT_EQ(Table("-4"), patched);
    EXPECT_EQ(RouteGet("-4", "10.99.1.1"), "via 192.0.2.1 dev veth0");
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    EXPECT_EQ(Without(Table("-4"), kClientRoute), m_withTun4);
}

} // namespace
