// IPv4 route management on the Linux kernel, in a private network namespace, with iproute2 as
// the judge: full and split tunnel, verification and repair, restore, and a killed patcher.
//
// The namespace (tools/sandbox --veth): veth0 192.0.2.2/24 with the default gateway 192.0.2.1
// (the gateway namespace, which holds the gateway host 198.51.100.1 behind it); the test adds a
// second LAN lan1 198.51.100.130/25 (a veth pair into a namespace of its own, far end
// 198.51.100.129) and a TUN device tun0 with the client address 198.51.100.66/32 and the tunnel
// server 198.51.100.65 as its peer. Like the daemon's tunnel interface, tun0 lives only while its
// owner holds it open.
#include "routing_fixture.h"

#include <daemon/routing/RoutingManagement.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/if_tun.h>
#include <net/if.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace rmtest;

namespace {

using netns::Ip;

std::string Routes()
{
    return Ip({"-4", "route", "show", "table", "main"});
}

// The next hop and interface the kernel picks for a destination ("via Y dev X" or "dev X");
// "" when it has no route.
std::string RouteGet(const char* a_dest)
{
    const std::string out = Ip({"-4", "route", "get", a_dest}, false);
    auto field = [&](const char* a_key) {
        size_t p = out.find(a_key);
        if (p == std::string::npos)
            return std::string();
        p += std::strlen(a_key);
        return std::string(a_key) + out.substr(p, out.find(' ', p) - p);
    };
    std::string r = field("via ");
    if (!r.empty())
        r += " ";
    return r + field("dev ");
}

bool HasLine(const std::string& a_table, const std::string& a_line)
{
    return ("\n" + a_table).find("\n" + a_line + "\n") != std::string::npos;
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

std::string Dotted(DWORD a_addr)
{
    in_addr a{};
    a.s_addr = a_addr;
    return inet_ntoa(a);
}

// "destination/mask via next hop" of every recorded row.
std::set<std::string> Rows(const ROUTE_ROW_LIST& a_list)
{
    std::set<std::string> out;
    for (int i = 0; i < a_list.GetSize(); ++i)
        out.insert(Dotted(a_list[i]->dwForwardDest) + "/" + Dotted(a_list[i]->dwForwardMask) + " via " +
                   Dotted(a_list[i]->dwForwardNextHop));
    return out;
}

netns::SandboxOptions Opts()
{
    netns::SandboxOptions o;
    o.veth = true;
    return o;
}

// The client's host route that the patching makes outside its lists: the restore leaves it, and
// it goes with the tunnel interface.
const char* const kClientRoute = "198.51.100.66 dev tun0 proto static scope link ";

// Opens tun0 for the calling process and gives it the tunnel's addresses. A reader must hold the
// device, or it has no carrier and its address would not count as an interface address.
int OpenTun()
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd < 0)
        return -1;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "tun0", IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    EXPECT_EQ(ioctl(fd, TUNSETIFF, &ifr), 0) << std::strerror(errno);
    Ip({"addr", "add", "198.51.100.66/32", "peer", "198.51.100.65", "dev", "tun0"});
    Ip({"link", "set", "tun0", "up"});
    return fd;
}

class RoutingNetns : public ::testing::Test {
protected:
    // Runs inside the sandbox only (the test bodies start with SANDBOX_RUN_INSIDE).
    void Build(bool a_withTun = true)
    {
        Ip({"netns", "add", "lan"});
        Ip({"link", "add", "lan1", "type", "veth", "peer", "name", "lan1p", "netns", "lan"});
        Ip({"-n", "lan", "addr", "add", "198.51.100.129/25", "dev", "lan1p"});
        Ip({"-n", "lan", "link", "set", "lan1p", "up"});
        Ip({"addr", "add", "198.51.100.130/25", "dev", "lan1"});
        Ip({"link", "set", "lan1", "up"});
        m_beforeTunnel = Routes();
        if (a_withTun)
            m_tun = OpenTun();
        m_savedLog = errorLog;
        errorLog = &m_log;
        m_ctx.m_properties.setVar("HOST", "198.51.100.1");
        m_ctx.m_properties.setVar("PORT", "443");
        m_ctx.m_properties.setVar("VIRTUAL_IP", "198.51.100.66");
        m_ctx.m_properties.setVar("VIRTUAL_SERVER_IP", "198.51.100.65");
    }
    void TearDown() override
    {
        if (errorLog == &m_log)
            errorLog = m_savedLog;
        CloseTun();
    }
    void CloseTun()
    {
        if (m_tun >= 0)
            close(m_tun);
        m_tun = -1;
    }
    void Prepare() { ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0); }
    void Patch() { ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0); }
    DWORD TunIndex() { return if_nametoindex("tun0"); }
    std::string LogText() { return ::testing::PrintToString(m_log.lines()); }
    // Whether one logged line holds every one of the texts.
    bool Logged(std::initializer_list<const char*> a_texts)
    {
        for (const std::string& l : m_log.lines()) {
            bool all = true;
            for (const char* t : a_texts)
                all = all && l.find(t) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    }

    int m_tun = -1;
    std::string m_beforeTunnel;
    KeptLog m_log;
    IUErrorLog* m_savedLog = nullptr;
    RoutingManagement m_ctx;
};

TEST_F(RoutingNetns, FullTunnelTakesTheDefaultAndRestoresTheTableByteForByte)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    const std::string before = Routes();
    std::cout << "before:\n" << before;

    m_ctx.m_properties.setVar("UseDefaultGateway", "ON");
    Prepare();
    // The gateway's host route through the physical next hop.
    EXPECT_EQ(RouteGet("198.51.100.1"), "via 192.0.2.1 dev veth0");
    // Verification before any snapshot: the comparison cannot be made (-1, every bit), the server
    // route is re-added and the tunnel is to be dropped.
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), -2);
    EXPECT_TRUE(m_log.has("Routing table modified (result: 0xffffffff)")) << LogText();
    EXPECT_TRUE(m_log.has("VPN IP is missing from the table. Drop connection"));
    EXPECT_EQ(RouteGet("198.51.100.1"), "via 192.0.2.1 dev veth0");

    Patch();
    const std::string patched = Routes();
    std::cout << "patched:\n" << patched;
    EXPECT_EQ(RouteGet("203.0.113.9"), "dev tun0");
    EXPECT_EQ(RouteGet("192.0.2.77"), "dev tun0");     // the physical subnet too
    EXPECT_EQ(RouteGet("198.51.100.200"), "dev tun0"); // and the second LAN
    EXPECT_EQ(RouteGet("198.51.100.1"), "via 192.0.2.1 dev veth0");
    EXPECT_EQ(RouteGet("192.0.2.1"), "dev veth0");
    EXPECT_TRUE(HasLine(patched, "default dev tun0 proto static scope link ")) << patched;
    EXPECT_TRUE(HasLine(patched, "198.51.100.1 via 192.0.2.1 dev veth0 proto static ")) << patched;
    EXPECT_TRUE(HasLine(patched, "192.0.2.1 dev veth0 proto static scope link ")) << patched;
    // Every route of another interface that nothing protects was deleted and recorded.
    const std::set<std::string> removed = {"0.0.0.0/0.0.0.0 via 192.0.2.1", "192.0.2.0/255.255.255.0 via 192.0.2.2",
                                           "198.51.100.128/255.255.255.128 via 198.51.100.130"};
    EXPECT_EQ(Rows(m_ctx.m_routeTable.GetRemovedRoutes()), removed);

    // The patched table as the engine writes it to the log.
    m_log.clear();
    m_ctx.m_routeTable.LogCurrentRouteTable(TunIndex());
    EXPECT_TRUE(m_log.has("0,,,, Route #1: Destination: ")) << LogText();
    EXPECT_TRUE(m_log.has("Destination: 0.0.0.0 Mask: 0.0.0.0 Gateway: 198.51.100.66 Interface: 198.51.100.66 "
                          "Metric: 1 (Secure)\n"))
        << LogText();
    EXPECT_TRUE(m_log.has("Destination: 198.51.100.1 Mask: 255.255.255.255 Gateway: 192.0.2.1 Interface: 192.0.2.2 "
                          "Metric: 1 \n"))
        << LogText();

    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_FALSE(m_log.has("Routing table modified")) << LogText();
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    const std::string after = Routes();
    std::cout << "after restore:\n" << after;
    EXPECT_EQ(Without(after, kClientRoute), before);
    // The tunnel ends: with its interface gone the table is the one from before the tunnel.
    CloseTun();
    EXPECT_EQ(Routes(), m_beforeTunnel);
}

TEST_F(RoutingNetns, SplitTunnelRoutesOnlyItsNetworksAndBringsConflictsBack)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    // Routes of another interface: one that the LAN covers, one inside an excluded subnet.
    Ip({"route", "add", "198.51.100.16/28", "via", "192.0.2.1", "dev", "veth0", "proto", "static"});
    Ip({"route", "add", "198.51.100.56/29", "via", "192.0.2.1", "dev", "veth0", "proto", "static"});
    const std::string before = Routes();

    m_ctx.m_properties.setVar("LAN", "198.51.100.0/26 198.51.100.128/27");
    m_ctx.m_properties.setVar("ExcludeSubnets", "198.51.100.48/28");
    Prepare();
    Patch();
    const std::string patched = Routes();
    std::cout << "patched:\n" << patched;
    struct Case {
        const char* dest;
        const char* path;
    } cases[] = {
        {"198.51.100.20", "dev tun0"},                 // LAN, its conflicting route deleted
        {"198.51.100.40", "dev tun0"},                 // LAN
        {"198.51.100.140", "dev tun0"},                // LAN inside the second LAN's subnet
        {"198.51.100.50", "via 192.0.2.1 dev veth0"},  // excluded
        {"198.51.100.58", "via 192.0.2.1 dev veth0"},  // inside the exclusion: kept
        {"198.51.100.100", "via 192.0.2.1 dev veth0"}, // neither: the physical default
        {"198.51.100.200", "dev lan1"},
        {"203.0.113.9", "via 192.0.2.1 dev veth0"},
        {"198.51.100.1", "via 192.0.2.1 dev veth0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RouteGet(c.dest), c.path) << c.dest;
    // Only the LAN networks, the tunnel's peer and the client's own address use the tunnel.
    std::string onTun;
    for (size_t pos = 0, end; pos < patched.size(); pos = end + 1) {
        end = patched.find('\n', pos);
        const std::string line = patched.substr(pos, end - pos);
        if (line.find("dev tun0") != std::string::npos)
            onTun += line.substr(0, line.find(' ')) + " ";
    }
    EXPECT_EQ(onTun, "198.51.100.0/26 198.51.100.65 198.51.100.66 198.51.100.128/27 ") << patched;
    EXPECT_TRUE(HasLine(patched, "198.51.100.48/28 via 192.0.2.1 dev veth0 proto static ")) << patched;
    // The covered route was recorded; the one inside the exclusion was left alone.
    EXPECT_EQ(Rows(m_ctx.m_routeTable.GetRemovedRoutes()),
              std::set<std::string>{"198.51.100.16/255.255.255.240 via 192.0.2.1"});
    EXPECT_EQ(m_ctx.m_excludeSubnets.GetSize(), 1);
    EXPECT_EQ(m_ctx.m_includeSubnets.GetSize(), 2);

    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    const std::string after = Routes();
    EXPECT_EQ(Without(after, kClientRoute), before);
    EXPECT_TRUE(HasLine(after, "198.51.100.16/28 via 192.0.2.1 dev veth0 proto static ")) << after;
}

TEST_F(RoutingNetns, EnforcedVerificationRepairsTheServerRouteAndPutsTheTunnelDefaultBack)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    m_ctx.m_properties.setVar("UseDefaultGateway", "ON");
    m_ctx.m_properties.setVar("EnforceRouteTable", "ON");
    Prepare();
    Patch();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);

    // The gateway's host route goes: server route missing (0x1), a snapshot route of another
    // interface missing (0x10).
    Ip({"route", "del", "198.51.100.1/32"});
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_TRUE(m_log.has("Routing table modified (result: 0x11)")) << LogText();
    EXPECT_TRUE(m_log.has("Route to ZTG server is broken"));
    EXPECT_TRUE(m_log.has("Routing table restored"));
    EXPECT_EQ(RouteGet("198.51.100.1"), "via 192.0.2.1 dev veth0");

    // A new adapter comes up with its subnet and takes the default route.
    Ip({"route", "add", "198.51.100.128/25", "dev", "lan1", "proto", "kernel", "scope", "link", "src",
        "198.51.100.130"});
    Ip({"route", "replace", "default", "via", "198.51.100.129", "dev", "lan1"});
    EXPECT_EQ(RouteGet("203.0.113.9"), "via 198.51.100.129 dev lan1");
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    // The tunnel's default missing (0x100 with 0x8), new routes on another interface (0x4).
    EXPECT_TRUE(m_log.has("Routing table modified (result: 0x10c)")) << LogText();
    EXPECT_TRUE(Logged({"Routes missing from VPN interface, 0.0.0.0/0 ", "198.51.100.66", "tun0"})) << LogText();
    EXPECT_TRUE(Logged({"New routes added, 0.0.0.0/0 ", "198.51.100.129", "lan1"})) << LogText();
    EXPECT_TRUE(Logged({"New routes added, 198.51.100.128/25 ", "lan1"})) << LogText();
    EXPECT_TRUE(Logged({"Removing Default route, 0.0.0.0/0 ", "198.51.100.129"})) << LogText();
    EXPECT_TRUE(m_log.has("Routing table restored"));
    EXPECT_EQ(RouteGet("203.0.113.9"), "dev tun0");
    EXPECT_EQ(RouteGet("198.51.100.200"), "dev tun0");
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_FALSE(m_log.has("Routing table modified")) << LogText();

    // The final restore brings back the new adapter's default, not the one it replaced.
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    const std::string after = Routes();
    std::cout << "after restore:\n" << after;
    EXPECT_EQ(RouteGet("203.0.113.9"), "via 198.51.100.129 dev lan1");
    EXPECT_EQ(RouteGet("198.51.100.200"), "dev lan1");
    EXPECT_EQ(RouteGet("192.0.2.77"), "dev veth0");
}

TEST_F(RoutingNetns, UnenforcedVerificationAcceptsNewRoutesIntoTheSnapshot)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build();
    m_ctx.m_properties.setVar("LAN", "198.51.100.0/26");
    Prepare();
    Patch();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    // Another interface brings a default route of its own and a route inside the tunnel's LAN.
    Ip({"route", "add", "default", "via", "198.51.100.129", "dev", "lan1", "metric", "100"});
    Ip({"route", "add", "198.51.100.16/28", "via", "198.51.100.129", "dev", "lan1"});
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_TRUE(m_log.has("Routing table modified (result: 0x4)")) << LogText();
    EXPECT_TRUE(m_log.has("Conflicting route"));
    EXPECT_EQ(RouteGet("198.51.100.20"), "via 198.51.100.129 dev lan1"); // left as it is
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_FALSE(m_log.has("Routing table modified")); // part of the snapshot now

    // The same change with an enforced table is repaired: the route inside the LAN goes.
    RoutingManagement enforced;
    enforced.m_properties = m_ctx.m_properties;
    enforced.m_properties.setVar("EnforceRouteTable", "ON");
    DoRestoreRoutingTable(&m_ctx);
    Ip({"route", "del", "198.51.100.16/28", "dev", "lan1"});
    ASSERT_EQ(DoPrepareRoutingTable(&enforced), 0);
    ASSERT_EQ(DoPatchRoutingTable(&enforced), 0);
    Ip({"route", "add", "198.51.100.16/28", "via", "198.51.100.129", "dev", "lan1"});
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&enforced), 0);
    EXPECT_TRUE(m_log.has("Routing table modified (result: 0x4)"));
    EXPECT_TRUE(m_log.has("Routing table restored"));
    EXPECT_EQ(RouteGet("198.51.100.20"), "dev tun0");
    DoRestoreRoutingTable(&enforced);
}

// The daemon's tunnel interface lives only while the daemon holds it, and the lists of what the
// patching changed live only in its memory. A SIGKILL therefore takes the tunnel's routes away with
// the interface, while the routes deleted to make room for the tunnel stay deleted; nothing in a
// later start knows them.
TEST_F(RoutingNetns, KilledPatcherLeavesTheTableWithoutItsDeletedRoutesAndALaterStartDoesNotRestoreThem)
{
    SANDBOX_RUN_INSIDE(Opts());
    Build(false);
    std::cout << "route table before the tunnel:\n" << m_beforeTunnel;
    m_ctx.m_properties.setVar("UseDefaultGateway", "ON");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The patching process owns the tunnel device: prepare and patch, report, wait for the kill.
        close(fds[0]);
        errorLog = nullptr;
        const int tun = OpenTun();
        const bool ok = tun >= 0 && DoPrepareRoutingTable(&m_ctx) == 0 && DoPatchRoutingTable(&m_ctx) == 0;
        const char c = ok ? 'p' : 'f';
        if (write(fds[1], &c, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    EXPECT_EQ(c, 'p');
    const std::string patched = Routes();
    std::cout << "route table of the patching process:\n" << patched;
    EXPECT_EQ(RouteGet("203.0.113.9"), "dev tun0");
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    for (int i = 0; i < 100 && if_nametoindex("tun0") != 0; ++i)
        usleep(10000);
    EXPECT_EQ(if_nametoindex("tun0"), 0u) << "the tunnel device outlived its owner";

    const std::string killed = Routes();
    std::cout << "route table after SIGKILL of the patching process:\n" << killed;
    // Left: the host routes made for the gateway. Gone: the default route and the subnet routes
    // of both LANs, so the machine reaches nothing but the gateway host and its next hop.
    EXPECT_EQ(killed, "192.0.2.1 dev veth0 proto static scope link \n"
                      "198.51.100.1 via 192.0.2.1 dev veth0 proto static \n");
    EXPECT_EQ(RouteGet("203.0.113.9"), "");
    EXPECT_EQ(RouteGet("198.51.100.1"), "via 192.0.2.1 dev veth0");

    // A later start knows nothing of the dead process's lists: neither a restore on its own nor a
    // preparation followed by a restore brings the deleted routes back.
    RoutingManagement later;
    later.m_properties = m_ctx.m_properties;
    EXPECT_EQ(DoRestoreRoutingTable(&later), 0);
    EXPECT_EQ(Routes(), killed);
    ASSERT_EQ(DoPrepareRoutingTable(&later), 0);
    EXPECT_EQ(DoRestoreRoutingTable(&later), 0);
    const std::string restarted = Routes();
    std::cout << "route table after a later start's preparation and restore:\n" << restarted;
    EXPECT_EQ(restarted, killed);
}

} // namespace
