// Route access against the Linux kernel in a sandbox, with iproute2 as the judge.
//
// Inside: veth0 192.0.2.2/24 and 2001:db8::2/64 (default routes via the gateway namespace's .1),
// a second network w0 198.51.100.130/25 and 2001:db8:5::2/64 (its peer end w1 stays without
// addresses), and the tunnel utun5 198.51.100.10 with peer 198.51.100.9.
#include <platform/BestSourceIP.h>
#include <platform/CMacOSXRouteTable.h>

#include <base/UException.h>
#include <netns/Sandbox.h>

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sstream>
#include <thread>
#include <chrono>

namespace {

std::string ip(const std::vector<std::string>& a_args)
{
    return netns::Ip(a_args);
}

// Waits (2 s at most) until the kernel reports the link's operational state as running or not:
// it follows carrier and admin changes a moment later than the command that caused them.
void waitForRunning(const char* a_pszDev, bool a_bRunning)
{
    for (int i = 0; i < 200; ++i) {
        const bool running = ip({"-o", "link", "show", a_pszDev}).find(" state UP ") != std::string::npos;
        if (running == a_bRunning)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << a_pszDev << (a_bRunning ? " never came up" : " never went down");
}

void setUpNetworks()
{
    ip({"link", "add", "w0", "type", "veth", "peer", "name", "w1"});
    ip({"addr", "add", "198.51.100.130/25", "brd", "+", "dev", "w0"});
    ip({"-6", "addr", "add", "2001:db8:5::2/64", "dev", "w0", "nodad"});
    ip({"link", "set", "w0", "up"});
    ip({"link", "set", "w1", "up"});
    ip({"addr", "add", "198.51.100.10", "peer", "198.51.100.9", "dev", "utun5"});
}

netns::SandboxOptions sandbox()
{
    netns::SandboxOptions opts;
    opts.veth = true;
    opts.tuns = {"utun5"};
    return opts;
}

DWORD v4(const char* a_text)
{
    return inet_addr(a_text);
}

MIB_IPFORWARDROW row(const char* a_dst, const char* a_mask, const char* a_gw, const char* a_dev,
                     DWORD a_flags = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC)
{
    MIB_IPFORWARDROW r;
    std::memset(&r, 0, sizeof(r));
    r.dwForwardDest = v4(a_dst);
    r.dwForwardMask = v4(a_mask);
    r.dwForwardNextHop = v4(a_gw);
    r.dwForwardIfIndex = if_nametoindex(a_dev);
    r.dwForwardMetric5 = a_flags;
    return r;
}

bsd_sockaddr_storage sa(const std::string& a_text)
{
    bsd_sockaddr_storage ss{};
    std::string text = a_text;
    unsigned zone = 0;
    if (auto pct = text.find('%'); pct != std::string::npos) {
        zone = if_nametoindex(text.substr(pct + 1).c_str());
        text.resize(pct);
    }
    if (text.find(':') == std::string::npos) {
        auto* in = reinterpret_cast<bsd_sockaddr_in*>(&ss);
        in->sin_len = sizeof(*in);
        in->sin_family = BSD_AF_INET;
        inet_pton(AF_INET, text.c_str(), &in->sin_addr);
    } else {
        auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(&ss);
        in6->sin6_len = sizeof(*in6);
        in6->sin6_family = BSD_AF_INET6;
        inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr);
        in6->sin6_scope_id = zone;
    }
    return ss;
}

std::string text(const bsd_sockaddr_storage& a_ss)
{
    char buf[64] = {};
    if (a_ss.ss_family == BSD_AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const bsd_sockaddr_in*>(&a_ss)->sin_addr, buf, sizeof(buf));
    else if (a_ss.ss_family == BSD_AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const bsd_sockaddr_in6*>(&a_ss)->sin6_addr, buf, sizeof(buf));
    return buf;
}

ROUTE_TABLE_ENTRY entry(const std::string& a_dst, unsigned a_prefix, const std::string& a_gw, const char* a_dev)
{
    ROUTE_TABLE_ENTRY e;
    std::memset(&e, 0, sizeof(e));
    e.Destination = sa(a_dst);
    if (!a_gw.empty())
        e.Gateway = sa(a_gw);
    e.PrefixLength = static_cast<uint8_t>(a_prefix);
    e.InterfaceIndex = a_dev ? if_nametoindex(a_dev) : 0;
    e.Flags = BSD_RTF_UP | BSD_RTF_STATIC;
    return e;
}

// "word value" pairs of an `ip route` line.
std::string field(const std::string& a_line, const std::string& a_word)
{
    std::istringstream in(a_line);
    std::string w, prev;
    while (in >> w) {
        if (prev == a_word)
            return w;
        prev = w;
    }
    return "";
}

bool contains(const std::string& a_haystack, const std::string& a_needle)
{
    return a_haystack.find(a_needle) != std::string::npos;
}

} // namespace

TEST(RouteAccessKernel, RowsAddedChangedDeletedAsIpRouteSeesThem)
{
    SANDBOX_RUN_INSIDE(sandbox());
    setUpNetworks();
    CMacOSXRouteTable table;
    auto r = row("198.51.100.32", "255.255.255.240", "192.0.2.1", "veth0");
    ASSERT_EQ(table.CreateIpForwardEntry(&r), 0);
    EXPECT_TRUE(contains(ip({"route", "show", "198.51.100.32/28"}), "via 192.0.2.1 dev veth0"));
    EXPECT_EQ(table.CreateIpForwardEntry(&r), -4);

    auto changed = row("198.51.100.32", "255.255.255.240", "198.51.100.254", "w0");
    ASSERT_EQ(table.SetIpForwardEntry(&changed), 0);
    std::string shown = ip({"route", "show", "198.51.100.32/28"});
    EXPECT_TRUE(contains(shown, "via 198.51.100.254 dev w0")) << shown;

    // The row still names veth0, but the route now leaves by w0: the delete leaves it in place.
    EXPECT_EQ(table.DeleteIpForwardEntry(&r), 0);
    EXPECT_TRUE(contains(ip({"route", "show", "198.51.100.32/28"}), "dev w0"));
    ASSERT_EQ(table.DeleteIpForwardEntry(&changed), 0);
    EXPECT_EQ(ip({"route", "show", "198.51.100.32/28"}), "");
    // Missing now; the default route leaves by veth0, as the row says: the kernel answers.
    EXPECT_EQ(table.DeleteIpForwardEntry(&r), -3);

    // A route into the tunnel through its own address (no gateway flag), as the route management
    // makes them; and the peer route names that address as next hop.
    auto tun = row("198.51.100.16", "255.255.255.240", "198.51.100.10", "utun5", BSD_RTF_UP | BSD_RTF_STATIC);
    ASSERT_EQ(table.CreateIpForwardEntry(&tun), 0);
    EXPECT_TRUE(contains(ip({"route", "show", "198.51.100.16/28"}), "dev utun5"));
    MIB_IPFORWARDROW found;
    ASSERT_EQ(GetRouteForAddr(v4("198.51.100.9"), &found, BSD_RTM_GET, 0, 0), 0);
    EXPECT_EQ(found.dwForwardNextHop, v4("198.51.100.10"));
    EXPECT_EQ(found.dwForwardIfIndex, if_nametoindex("utun5"));
    ASSERT_EQ(GetRouteForAddr(v4("198.51.100.20"), &found, BSD_RTM_GET, 0, 0), 0);
    EXPECT_EQ(found.dwForwardNextHop, v4("198.51.100.10"));
}

TEST(RouteAccessKernel, FamilyNeutralChangesAsIpRouteSeesThem)
{
    SANDBOX_RUN_INSIDE(sandbox());
    setUpNetworks();
    CMacOSXRouteTable table;
    struct Case {
        const char* dst;
        unsigned prefix;
        const char* gw;
        const char* gw2;
        const char* shownAfterAdd;
        const char* shownAfterChange;
        std::vector<std::string> show;
    } cases[] = {
        {"2001:db8:77::",
         48,
         "2001:db8::1",
         "fe80::1%w0",
         "via 2001:db8::1 dev veth0",
         "via fe80::1 dev w0",
         {"-6", "route", "show", "2001:db8:77::/48"}},
        {"198.51.100.48",
         28,
         "192.0.2.1",
         "198.51.100.254",
         "via 192.0.2.1 dev veth0",
         "via 198.51.100.254 dev w0",
         {"route", "show", "198.51.100.48/28"}},
    };
    for (const Case& c : cases) {
        auto e = entry(c.dst, c.prefix, c.gw, nullptr);
        ASSERT_EQ(table.CreateIpForwardEntry2(&e), 0) << c.dst;
        EXPECT_TRUE(contains(ip(c.show), c.shownAfterAdd)) << ip(c.show);
        EXPECT_EQ(table.CreateIpForwardEntry2(&e), -4) << c.dst;
        auto e2 = entry(c.dst, c.prefix, c.gw2, nullptr);
        ASSERT_EQ(table.SetIpForwardEntry2(&e2), 0) << c.dst;
        EXPECT_TRUE(contains(ip(c.show), c.shownAfterChange)) << ip(c.show);
        ASSERT_EQ(table.DeleteIpForwardEntry2(&e2), 0) << c.dst;
        EXPECT_EQ(ip(c.show), "") << c.dst;
        EXPECT_EQ(table.DeleteIpForwardEntry2(&e2), -3) << c.dst;
    }
    // An interface route without a gateway, then the wider-than-IPv4 prefix refused.
    auto link = entry("2001:db8:88::", 64, "", "w0");
    ASSERT_EQ(table.CreateIpForwardEntry2(&link), 0);
    EXPECT_TRUE(contains(ip({"-6", "route", "show", "2001:db8:88::/64"}), "dev w0"));
    auto wide = entry("198.51.100.64", 40, "192.0.2.1", nullptr);
    EXPECT_EQ(table.CreateIpForwardEntry2(&wide), -1);
    EXPECT_EQ(ip({"route", "show", "198.51.100.64/26"}), "");
}

TEST(RouteAccessKernel, ForwardTableSizeProtocolMatchesIpRoute)
{
    SANDBOX_RUN_INSIDE(sandbox());
    setUpNetworks();
    CMacOSXRouteTable table;
    std::string listed = ip({"-4", "route", "show"});
    DWORD lines = 0;
    for (char ch : listed)
        lines += ch == '\n';
    ASSERT_GT(lines, 2u);

    DWORD size = 0;
    ASSERT_EQ(table.GetIpForwardTable(nullptr, &size, FALSE), 1);
    EXPECT_EQ(size, MIB_IPFORWARDTABLE_SIZE(lines));
    std::vector<uint8_t> buf(size);
    auto* t = reinterpret_cast<MIB_IPFORWARDTABLE*>(buf.data());
    DWORD shortSize = size - 1;
    EXPECT_EQ(table.GetIpForwardTable(t, &shortSize, FALSE), 1);
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(t->dwNumEntries, lines - 1);
    ASSERT_EQ(table.GetIpForwardTable(t, &size, FALSE), 0);
    ASSERT_EQ(t->dwNumEntries, lines);

    bool sawDefault = false, sawLink = false, sawPeer = false;
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& r = t->table[i];
        if (r.dwForwardDest == 0 && r.dwForwardMask == 0) {
            sawDefault = true;
            EXPECT_EQ(r.dwForwardNextHop, v4("192.0.2.1"));
            EXPECT_EQ(r.dwForwardType, 2u);
            EXPECT_EQ(r.dwForwardIfIndex, if_nametoindex("veth0"));
        }
        if (r.dwForwardDest == v4("198.51.100.128")) {
            sawLink = true;
            EXPECT_EQ(r.dwForwardMask, v4("255.255.255.128"));
            EXPECT_EQ(r.dwForwardType, 18u);
            EXPECT_EQ(r.dwForwardNextHop, v4("198.51.100.130")) << "the interface's own address";
        }
        if (r.dwForwardDest == v4("198.51.100.9")) {
            sawPeer = true;
            EXPECT_EQ(r.dwForwardMask, 0xFFFFFFFFu);
            EXPECT_EQ(r.dwForwardNextHop, v4("198.51.100.10"));
        }
    }
    EXPECT_TRUE(sawDefault);
    EXPECT_TRUE(sawLink);
    EXPECT_TRUE(sawPeer);
}

TEST(RouteAccessKernel, AddressTableSkipsInterfacesThatAreDown)
{
    SANDBOX_RUN_INSIDE(sandbox());
    setUpNetworks();
    CMacOSXRouteTable table;
    auto addrs = [&] {
        std::vector<std::string> out;
        DWORD size = 0;
        EXPECT_EQ(table.GetIpAddrTable(nullptr, &size, FALSE), 1);
        std::vector<uint8_t> buf(size);
        auto* t = reinterpret_cast<MIB_IPADDRTABLE*>(buf.data());
        EXPECT_EQ(table.GetIpAddrTable(t, &size, FALSE), 0);
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            in_addr a{t->table[i].dwAddr};
            out.push_back(inet_ntoa(a));
            EXPECT_EQ(t->table[i].dwIndex, if_nametoindex(out.back() == "127.0.0.1"   ? "lo"
                                                          : out.back() == "192.0.2.2" ? "veth0"
                                                                                      : "w0"));
        }
        return out;
    };
    auto has = [](const std::vector<std::string>& a_list, const char* a_addr) {
        return std::find(a_list.begin(), a_list.end(), a_addr) != a_list.end();
    };
    waitForRunning("w0", true);
    auto before = addrs();
    EXPECT_TRUE(has(before, "192.0.2.2"));
    EXPECT_TRUE(has(before, "198.51.100.130"));
    EXPECT_FALSE(has(before, "198.51.100.10")) << "the tunnel is up but not running (nothing attached)";
    ip({"link", "set", "w1", "down"}); // w0 stays up, loses its carrier
    waitForRunning("w0", false);
    EXPECT_FALSE(has(addrs(), "198.51.100.130"));
    ip({"link", "set", "w1", "up"});
    waitForRunning("w0", true);
    ip({"link", "set", "w0", "down"});
    waitForRunning("w0", false);
    auto after = addrs();
    EXPECT_FALSE(has(after, "198.51.100.130"));
    EXPECT_TRUE(has(after, "192.0.2.2"));

    IPADDR_TABLE* t2 = nullptr;
    ASSERT_EQ(table.GetIpAddrTable2(BSD_AF_INET6, &t2), 0);
    bool global = false, linkLocal = false;
    for (uint32_t i = 0; i < t2->NumEntries; ++i) {
        const auto* a = reinterpret_cast<const bsd_sockaddr_in6*>(&t2->Table[i].Address);
        EXPECT_NE(t2->Table[i].InterfaceIndex, if_nametoindex("w0"));
        if (text(t2->Table[i].Address) == "2001:db8::2") {
            global = true;
            EXPECT_EQ(t2->Table[i].PrefixLength, 64);
        }
        if (a->sin6_addr.s6_addr[0] == 0xfe && t2->Table[i].InterfaceIndex == if_nametoindex("veth0")) {
            linkLocal = true;
            EXPECT_EQ(a->sin6_scope_id, if_nametoindex("veth0"));
        }
    }
    table.FreeIpAddrTable2(t2);
    EXPECT_TRUE(global);
    EXPECT_TRUE(linkLocal);
}

TEST(RouteAccessKernel, BestRouteAgreesWithFibMatch)
{
    SANDBOX_RUN_INSIDE(sandbox());
    setUpNetworks();
    CMacOSXRouteTable table;
    auto e = entry("2001:db8:77::", 48, "fe80::1%w0", nullptr);
    ASSERT_EQ(table.CreateIpForwardEntry2(&e), 0);
    auto r = row("198.51.100.32", "255.255.255.240", "198.51.100.254", "w0");
    ASSERT_EQ(table.CreateIpForwardEntry(&r), 0);

    for (std::string dst : {"198.51.100.1", "198.51.100.33", "198.51.100.140", "192.0.2.77", "198.51.100.9",
                            "2001:db8:1::1", "2001:db8:77::5", "2001:db8:5::99", "fe80::1234%w0"}) {
        std::string plain = dst.substr(0, dst.find('%'));
        std::vector<std::string> args{dst.find(':') != std::string::npos ? "-6" : "-4", "route", "get", "fibmatch",
                                      plain};
        if (dst.find('%') != std::string::npos) {
            args.push_back("oif");
            args.push_back(dst.substr(dst.find('%') + 1));
        }
        std::string judge = ip(args);
        std::string first = judge.substr(0, judge.find(' '));
        std::string wantDst = first == "default" ? (plain.find(':') != std::string::npos ? "::" : "0.0.0.0")
                                                 : first.substr(0, first.find('/'));
        unsigned wantPrefix = first == "default"                     ? 0
                              : first.find('/') == std::string::npos ? (plain.find(':') != std::string::npos ? 128 : 32)
                                                                     : std::stoul(first.substr(first.find('/') + 1));
        ROUTE_TABLE_ENTRY best;
        std::memset(&best, 0, sizeof(best));
        best.Destination = sa(dst);
        ASSERT_EQ(table.GetBestRoute2(&best), 0) << dst;
        EXPECT_EQ(text(best.Destination), wantDst) << dst << ": " << judge;
        EXPECT_EQ(best.PrefixLength, wantPrefix) << dst << ": " << judge;
        EXPECT_EQ(best.InterfaceIndex, if_nametoindex(field(judge, "dev").c_str())) << dst << ": " << judge;
        std::string via = field(judge, "via");
        if (!via.empty()) {
            EXPECT_EQ(text(best.Gateway), via) << dst << ": " << judge;
        }
        if (wantDst.rfind("fe80", 0) == 0) {
            EXPECT_EQ(reinterpret_cast<bsd_sockaddr_in6*>(&best.Destination)->sin6_scope_id, if_nametoindex("w0"));
        }
    }
    // The tunnel's peer routes name no gateway in Linux: both families report the tunnel's own
    // address as the next hop, as the route management expects.
    ip({"-6", "addr", "add", "2001:db8:9::2", "peer", "2001:db8:9::1", "dev", "utun5", "nodad"});
    for (auto [peer, own] :
         {std::pair<const char*, const char*>{"198.51.100.9", "198.51.100.10"}, {"2001:db8:9::1", "2001:db8:9::2"}}) {
        std::string judge =
            ip({std::string(peer).find(':') != std::string::npos ? "-6" : "-4", "route", "get", "fibmatch", peer});
        ROUTE_TABLE_ENTRY best;
        std::memset(&best, 0, sizeof(best));
        best.Destination = sa(peer);
        ASSERT_EQ(table.GetBestRoute2(&best), 0) << peer;
        EXPECT_EQ(judge.substr(0, judge.find(' ')), peer) << judge;
        EXPECT_EQ(text(best.Destination), peer);
        EXPECT_EQ(best.PrefixLength, std::string(peer).find(':') != std::string::npos ? 128 : 32) << peer;
        EXPECT_EQ(best.InterfaceIndex, if_nametoindex("utun5")) << peer;
        EXPECT_EQ(text(best.Gateway), own) << peer;
    }

    ip({"route", "del", "default"});
    ROUTE_TABLE_ENTRY none;
    std::memset(&none, 0, sizeof(none));
    none.Destination = sa("198.51.100.1");
    EXPECT_EQ(table.GetBestRoute2(&none), -1);
}

TEST(RouteAccessKernel, BestSourceAgreesWithIpRouteGet)
{
    SANDBOX_RUN_INSIDE(sandbox());
    setUpNetworks();
    for (const char* host : {"198.51.100.1", "198.51.100.140", "192.0.2.1", "198.51.100.9"}) {
        std::string judge = ip({"route", "get", host});
        EXPECT_EQ(std::string(getBestSourceIPForHost(host)), field(judge, "src")) << host << ": " << judge;
    }
    ip({"route", "del", "default"});
    try {
        getBestSourceIPForHost("198.51.100.1");
        ADD_FAILURE() << "no route: an exception expected";
    } catch (const UException& e) {
        EXPECT_EQ(e.GetErrorCode(), -1);
        EXPECT_STREQ(e.GetErrorMessage(), "EXCEPTION - cannot find IP for host, 4294967295");
    }
}
