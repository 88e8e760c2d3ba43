// The IPv6 route patcher against the Linux kernel in a private network namespace, through the
// platform's route table, with `ip -6 route` as the judge: conflict splitting when all traffic is
// forced through the tunnel, exclude routes and their gateway pins, verification and repair, the
// restore, the table dumps, and a dual-stack machine whose tunnel carries IPv4 only.
//
// The namespace (tools/sandbox --veth --tun utun3): veth0 2001:db8::2/64 and 192.0.2.2/24 with
// the default routes via the gateway namespace (2001:db8::1, 192.0.2.1), which holds the access
// server 2001:db8:1::1 and 198.51.100.1 behind it; the test gives utun3 the tunnel's addresses.
#include "routing6_route_access.h"
#include "routing6_support.h"

#include <daemon/routing/RoutingManagement.h>
#include <netns/Sandbox.h>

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
#include <vector>

using namespace rt6test;

namespace {

constexpr const char* kTun = "utun3";
constexpr const char* kServer = "2001:db8:1::1";

using netns::Ip;

// The main IPv6 table as iproute2 shows it.
std::string Routes6()
{
    return Ip({"-6", "route", "show", "table", "main"});
}

// The lines of the table that begin with a_prefix (a destination and what follows it).
std::vector<std::string> Lines(const std::string& a_table, const std::string& a_prefix)
{
    std::vector<std::string> out;
    std::istringstream in(a_table);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(a_prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// Whether a route to this destination ("2001:db8::/33 ") goes through that device.
bool HasRoute(const std::string& a_table, const std::string& a_dst, const std::string& a_rest)
{
    for (const auto& l : Lines(a_table, a_dst + " "))
        if (l.find(a_rest) != std::string::npos)
            return true;
    return false;
}

// "via X dev Y" or "dev Y" of the kernel's choice for a destination.
std::string RouteGet(int a_family, const char* a_dst)
{
    const std::string out = Ip({a_family == 6 ? "-6" : "-4", "route", "get", a_dst}, false);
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
    o.tuns = {kTun};
    return o;
}

class Routing6Netns : public ::testing::Test {
protected:
    // Inside the sandbox only (every test body starts with SANDBOX_RUN_INSIDE).
    void Build(bool a_ipv6Tunnel = true)
    {
        // A reader holds the TUN, or it has no carrier and its addresses do not count.
        m_tunFd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_tunFd, 0) << std::strerror(errno);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, kTun, IFNAMSIZ - 1);
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        ASSERT_EQ(ioctl(m_tunFd, TUNSETIFF, &ifr), 0) << std::strerror(errno);
        Ip({"addr", "add", "198.51.100.66/32", "peer", "198.51.100.65", "dev", kTun});
        if (a_ipv6Tunnel)
            Ip({"-6", "addr", "add", "2001:db8:77::2/64", "dev", kTun, "nodad"});
        Ip({"link", "set", kTun, "up"});
        m_tunIndex = if_nametoindex(kTun);
        ASSERT_NE(m_tunIndex, 0u);
        ASSERT_TRUE(m_patcher.Init(&m_table));
        m_patcher.SetIncludeIface(m_tunIndex);
    }
    void TearDown() override
    {
        if (m_tunFd >= 0)
            close(m_tunFd);
    }

    // A route through the platform's route table (which keeps its metric), as another program
    // of the system would add it.
    void Add(const char* a_dst, unsigned a_prefix, const char* a_gw, unsigned a_metric = 0)
    {
        auto r = Route(a_dst, a_prefix, a_gw, if_nametoindex("veth0"), a_metric, BSD_RTF_UP | BSD_RTF_STATIC);
        ASSERT_EQ(m_table.CreateIpForwardEntry2(&r), 0) << a_dst;
    }
    std::string LogText() { return ::testing::PrintToString(m_log.lines()); }

    KeepLog m_log;
    StoreRoot6 m_store;
    CTestRouteTable6 m_table;
    RoutingTablePatcher m_patcher;
    unsigned m_tunIndex = 0;
    int m_tunFd = -1;
};

TEST_F(Routing6Netns, ForceAllSplitsConflictingRoutesAndRestores)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    Add("fc00::", 7, "2001:db8::1");
    Add("2001:db8::", 32, "2001:db8::1");
    Add("2001:db8:40::", 128, "2001:db8::1", 0);
    Add("2001:db8:40::1", 128, "2001:db8::1", 1);
    Add("2001:db8:40::5", 128, "2001:db8::1", 5);
    const std::string before = Routes6();
    std::cout << "before:\n" << before;

    m_patcher.SetForceAllTraffic(true);
    ASSERT_NE(m_patcher.GetRoutingSnapshot(true), nullptr);
    EXPECT_EQ(m_patcher.AddIncludeRoute(CString("::/0")), 0) << LogText();
    const std::string patched = Routes6();
    std::cout << "patched:\n" << patched;

    // The default itself: the table holds one unscoped ::/0 already, so the tunnel's is refused
    // (EEXIST) and its two halves carry the traffic instead.
    EXPECT_TRUE(m_log.has("Adding include route was failed")) << LogText();
    EXPECT_FALSE(HasRoute(patched, "default", "dev utun3"));
    const std::string tun = std::string("dev ") + kTun;
    for (const char* half : {"::/1", "8000::/1", "fc00::/8", "fd00::/8", "2001:db8::/33", "2001:db8:8000::/33",
                             "2001:db8::/65", "2001:db8:0:0:8000::/65", "fe80::/65", "fe80::8000:0:0:0/65"})
        EXPECT_TRUE(HasRoute(patched, half, tun)) << half;
    // Host routes: metric 0 and 1 cannot be split; metric 5 gives a metric-1 copy, which the table
    // refuses beside the original (same destination and prefix).
    EXPECT_TRUE(m_log.has("Cannot split route, 2001:db8:40::/128")) << LogText();
    EXPECT_TRUE(m_log.has("Cannot split route, 2001:db8:40::1/128"));
    EXPECT_TRUE(m_log.has("Adding include route (for conflict resolution), 2001:db8:40::5/128"));
    for (const char* host : {"2001:db8:40::", "2001:db8:40::1", "2001:db8:40::5"}) {
        EXPECT_FALSE(HasRoute(patched, host, tun)) << host;
        EXPECT_TRUE(HasRoute(patched, host, "via 2001:db8::1 dev veth0")) << host;
    }
    // The tunnel's own subnet is not split; the originals all stay.
    EXPECT_FALSE(HasRoute(patched, "2001:db8:77::/65", tun));
    EXPECT_TRUE(HasRoute(patched, "default", "via 2001:db8::1 dev veth0"));
    EXPECT_TRUE(HasRoute(patched, "fc00::/7", "via 2001:db8::1 dev veth0"));
    EXPECT_EQ(RouteGet(6, "2001:db9::1"), tun);
    EXPECT_EQ(RouteGet(6, "fd12::1"), tun);
    EXPECT_EQ(RouteGet(6, "2001:db8:40::1"), "via 2001:db8::1 dev veth0");
    // Every route that went in is recorded.
    for (int i = 0; i < m_patcher.addedRoutes.GetSize(); ++i)
        EXPECT_EQ(m_patcher.addedRoutes[i].InterfaceIndex, m_tunIndex) << Key(m_patcher.addedRoutes[i]);

    // Without force-all an include route looks at nothing else.
    m_log.clear();
    m_patcher.SetForceAllTraffic(false);
    EXPECT_EQ(m_patcher.AddIncludeRoute(CString("2001:db8:5::/48")), 0);
    EXPECT_TRUE(HasRoute(Routes6(), "2001:db8:5::/48", tun));
    EXPECT_FALSE(m_log.has("Searching conflicts with existent routes"));

    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false)) << LogText();
    EXPECT_EQ(Routes6(), before);
}

TEST_F(Routing6Netns, ExcludeRoutesAndTheirGatewayPins)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    const std::string before = Routes6();
    std::cout << "before:\n" << before;

    // A global next hop: the exclude route and the host route pinning its gateway.
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString(kServer)), 0) << LogText();
    std::string t = Routes6();
    std::cout << "server excluded:\n" << t;
    EXPECT_EQ(Lines(t, "2001:db8:1::1 "),
              std::vector<std::string>{"2001:db8:1::1 via 2001:db8::1 dev veth0 proto static metric 1024 pref medium"});
    EXPECT_EQ(Lines(t, "2001:db8::1 "),
              std::vector<std::string>{"2001:db8::1 dev veth0 proto static metric 1024 pref medium"});
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 2);
    // The same again: the route exists (-4) and nothing more is recorded.
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString(kServer)), -4);
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 2);
    // A second exclusion through the same next hop finds its pin in place.
    m_log.clear();
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:abcd::/48")), 0);
    EXPECT_TRUE(m_log.has("Route to GW is already exist")) << LogText();
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 3);

    // A link-local next hop gets no pin.
    Ip({"-6", "route", "replace", "default", "via", "fe80::1", "dev", "veth0", "proto", "static"});
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:9::/48")), 0) << LogText();
    t = Routes6();
    EXPECT_EQ(Lines(t, "2001:db8:9::/48 "),
              std::vector<std::string>{"2001:db8:9::/48 via fe80::1 dev veth0 proto static metric 1024 pref medium"});
    EXPECT_TRUE(Lines(t, "fe80::1 ").empty()) << t;
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 4);

    // Only the tunnel reaches the destination, and no deleted route covers it: -3, nothing added.
    Ip({"-6", "route", "del", "default", "dev", "veth0"});
    Ip({"-6", "route", "add", "default", "dev", kTun, "proto", "static"});
    m_log.clear();
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:44::/48")), -3);
    EXPECT_TRUE(m_log.has("Cannot find route for exclude destination")) << LogText();
    EXPECT_TRUE(Lines(Routes6(), "2001:db8:44::/48 ").empty());
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 4);
    // A text the parser refuses never reaches the table.
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8::/200")), -2);

    // The original default back as it was made (by hand here: the patcher never deleted it).
    Ip({"-6", "route", "del", "default", "dev", kTun});
    Ip({"-6", "route", "add", "default", "via", "2001:db8::1", "dev", "veth0"});
    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false)) << LogText();
    EXPECT_EQ(Routes6(), before);
}

// The daemon's sequence: the server's exclude route first, then force-all, the exclusions, the
// LAN list, the initial verification; periodic checks; the restore at the end.
TEST_F(Routing6Netns, VerificationAdoptsDeletesRecordsAndRestores)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    const std::string before = Routes6();
    std::cout << "before:\n" << before;
    auto server = Addr(kServer);

    ASSERT_EQ(m_patcher.AddExcludeRoute(CString(kServer)), 0) << LogText();
    m_patcher.SetForceAllTraffic(true);
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:abcd::/48")), 0);
    ASSERT_NE(m_patcher.GetRoutingSnapshot(true), nullptr);
    EXPECT_EQ(m_patcher.AddIncludeRoute(CString("::/0")), 0);
    // The tunnel's configuration adds a route of its own once the interface is up.
    Ip({"-6", "route", "add", "2001:db8:88::/64", "dev", kTun, "proto", "static"});

    ASSERT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, TRUE, TRUE, FALSE, TRUE)) << LogText();
    const std::string verified = Routes6();
    std::cout << "after the initial verification:\n" << verified;
    // Deleted and recorded: the physical default and subnet; the link-local route is refused by
    // the table (EINVAL), kept on the safe list and recorded all the same.
    EXPECT_TRUE(Lines(verified, "default").empty()) << verified;
    EXPECT_TRUE(Lines(verified, "2001:db8::/64 ").empty()) << verified;
    EXPECT_TRUE(HasRoute(verified, "fe80::/64", "dev veth0"));
    const auto deleted = Keys(m_patcher.deletedRoutes);
    const unsigned veth = if_nametoindex("veth0");
    const std::string v = " " + std::to_string(veth);
    const std::string linkLocal = "fe80::%" + std::to_string(veth) + "/64 -" + v;
    for (const std::string& k : {"::/0 2001:db8::1" + v, "2001:db8::/64 -" + v, linkLocal})
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), k), deleted.end()) << k << "\n"
                                                                               << ::testing::PrintToString(deleted);
    EXPECT_TRUE(m_log.has("Ignore Invalid Arguement error while deleting IPV6 Link local or Multicast route"));
    // Kept: the server's route (safe), the pinned next hop and the exclusion (ours).
    EXPECT_TRUE(HasRoute(verified, "2001:db8:1::1", "via 2001:db8::1 dev veth0"));
    EXPECT_TRUE(HasRoute(verified, "2001:db8::1", "dev veth0"));
    EXPECT_TRUE(HasRoute(verified, "2001:db8:abcd::/48", "via 2001:db8::1 dev veth0"));
    EXPECT_TRUE(Lines(verified, "2001:db8:abcd::/49").empty()) << verified; // the exclusion is not halved
    EXPECT_EQ(RouteGet(6, "2001:db8:abcd::1"), "via 2001:db8::1 dev veth0");
    // The server's route is the patcher's own exclude route, so only the refused link-local
    // route lands on the safe list.
    EXPECT_EQ(Keys(m_patcher.safeRoutes), std::vector<std::string>{linkLocal});
    // Adopted: the tunnel route the patcher did not add; the tunnel's own subnet is not.
    const auto added = Keys(m_patcher.addedRoutes);
    const std::string t = " " + std::to_string(m_tunIndex);
    EXPECT_NE(std::find(added.begin(), added.end(), "2001:db8:88::/64 -" + t), added.end());
    EXPECT_EQ(std::find(added.begin(), added.end(), "2001:db8:77::/64 -" + t), added.end());
    EXPECT_EQ(RouteGet(6, "2001:db9::1"), std::string("dev ") + kTun);
    EXPECT_EQ(RouteGet(6, kServer), "via 2001:db8::1 dev veth0");

    // Periodic, nothing changed: TRUE and the table stays.
    EXPECT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, FALSE, TRUE, FALSE, FALSE));
    EXPECT_EQ(Routes6(), verified);

    // The server's route gone: re-created through the deleted default's next hop (the table has
    // no other way out).
    Ip({"-6", "route", "del", std::string(kServer) + "/128"});
    m_log.clear();
    EXPECT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, FALSE, TRUE, FALSE, FALSE)) << LogText();
    EXPECT_TRUE(m_log.has("Route to ZTG broken"));
    EXPECT_TRUE(m_log.has("Successfuly restored route to ZTG"));
    EXPECT_EQ(Routes6(), verified);

    // Enforced: a new route on veth0 and one on the tunnel are deleted and not recorded; an
    // include half someone removed comes back.
    Ip({"-6", "route", "add", "2001:db8:60::/48", "via", "2001:db8::1", "dev", "veth0", "proto", "static"});
    Ip({"-6", "route", "add", "2001:db8:61::/48", "dev", kTun, "proto", "static"});
    Ip({"-6", "route", "del", "8000::/1", "dev", kTun});
    const int deletedBefore = m_patcher.deletedRoutes.GetSize();
    m_log.clear();
    EXPECT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, TRUE, TRUE, FALSE, FALSE)) << LogText();
    EXPECT_EQ(Routes6(), verified);
    EXPECT_EQ(m_patcher.deletedRoutes.GetSize(), deletedBefore);
    EXPECT_TRUE(m_log.has("Route missing from the table, 8000::/1"));
    EXPECT_TRUE(m_log.has("Unexpected route in the table, 2001:db8:60::/48"));
    EXPECT_TRUE(m_log.has("Unexpected route in the table, 2001:db8:61::/48"));

    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false)) << LogText();
    const std::string restored = Routes6();
    std::cout << "restored:\n" << restored;
    EXPECT_EQ(restored, before);
    EXPECT_EQ(m_patcher.addedRoutes.GetSize() + m_patcher.deletedRoutes.GetSize() + m_patcher.safeRoutes.GetSize(), 0);
}

TEST_F(Routing6Netns, TableDumps)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    ROUTE_TABLE* table = nullptr;
    ASSERT_EQ(m_table.GetIpForwardTable2(0, &table), 0);
    std::vector<std::string> expected{
        "0,,,, " + CRouteTable::toHumanReadable(static_cast<const ROUTE_TABLE_ENTRY*>(nullptr)).toStdString() + "\n"};
    for (DWORD i = 0; i < table->NumEntries; ++i)
        expected.push_back("0,,,, " + CRouteTable::toHumanReadable(&table->Table[i]).toStdString() + "\n");
    m_table.FreeIpForwardTable2(table);
    m_log.clear();
    m_log.SetLogLevel(1); // the rows are written whatever the level
    m_patcher.LogRouteTable(0);
    EXPECT_EQ(m_log.lines(), expected);
    std::cout << "route dump:\n";
    for (const auto& l : m_log.lines())
        std::cout << l;

    m_log.clear();
    m_patcher.LogIpAddrTable(0);
    const auto lines = m_log.lines();
    std::cout << "address dump:\n";
    for (const auto& l : lines)
        std::cout << l;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "0,,,, " + FormatIpAddrEntry(nullptr).toStdString() + "\n");
    char name[32];
    std::snprintf(name, sizeof name, "%s(%2u)", kTun, m_tunIndex);
    char row[128];
    std::snprintf(row, sizeof row, "0,,,, %-45s   %-15s   \n", "2001:db8:77::2/64", name);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(row)), lines.end()) << row;
    std::snprintf(name, sizeof name, "veth0(%2u)", if_nametoindex("veth0"));
    std::snprintf(row, sizeof row, "0,,,, %-45s   %-15s   \n", "192.0.2.2/24", name);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(row)), lines.end()) << row;
}

// A dual-stack machine whose tunnel carries IPv4 only, in full-tunnel mode. The daemon patches
// IPv6 only when the tunnel device has IPv6 enabled, so the patcher is bound and given the
// tunnel interface and nothing more; the IPv4 side takes the default through the tunnel.
TEST_F(Routing6Netns, DualStackWithAnIpv4OnlyTunnel)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build(false);
    const std::string before6 = Routes6();

    RoutingManagement ctx;
    ctx.m_properties.setVar("HOST", "198.51.100.1");
    ctx.m_properties.setVar("PORT", "443");
    ctx.m_properties.setVar("UseDefaultGateway", "ON");
    ctx.m_properties.setVar("VIRTUAL_IP", "198.51.100.66");
    ctx.m_properties.setVar("VIRTUAL_SERVER_IP", "198.51.100.65");
    ASSERT_EQ(DoPrepareRoutingTable(&ctx), 0) << LogText();
    ASSERT_EQ(DoPatchRoutingTable(&ctx), 0) << LogText();

    std::cout << "IPv4 routes with the tunnel up:\n" << Ip({"-4", "route", "show", "table", "main"});
    std::cout << "IPv6 routes with the tunnel up:\n" << Routes6();
    const std::string tun = std::string("dev ") + kTun;
    struct Probe {
        int family;
        const char* dst;
        const char* what;
    } probes[] = {
        {4, "203.0.113.9", "IPv4 internet host"},
        {4, "198.51.100.1", "IPv4 access server"},
        {6, "2001:db8:ffff::9", "IPv6 internet host"},
        {6, "2001:db8:1::1", "IPv6 host behind the gateway"},
        {6, "2001:db8::77", "IPv6 host on the local subnet"},
    };
    std::cout << "where traffic leaves:\n";
    for (const auto& p : probes)
        std::cout << "  " << p.what << " " << p.dst << ": " << RouteGet(p.family, p.dst) << "\n";
    EXPECT_EQ(RouteGet(4, "203.0.113.9"), tun);
    EXPECT_EQ(RouteGet(4, "198.51.100.1"), "via 192.0.2.1 dev veth0");
    // Every IPv6 destination still leaves by the physical interface: the IPv6 table is untouched.
    EXPECT_EQ(RouteGet(6, "2001:db8:ffff::9"), "via 2001:db8::1 dev veth0");
    EXPECT_EQ(RouteGet(6, "2001:db8:1::1"), "via 2001:db8::1 dev veth0");
    EXPECT_EQ(RouteGet(6, "2001:db8::77"), "dev veth0");
    EXPECT_EQ(Routes6(), before6);
    EXPECT_EQ(m_patcher.addedRoutes.GetSize() + m_patcher.deletedRoutes.GetSize(), 0);

    // The end of the tunnel: IPv4 restore first, then the patcher's (which has nothing to undo).
    EXPECT_EQ(DoRestoreRoutingTable(&ctx), 0);
    EXPECT_TRUE(m_patcher.RestoreAllRoutingChanges(false));
    EXPECT_EQ(Routes6(), before6);
}

} // namespace
