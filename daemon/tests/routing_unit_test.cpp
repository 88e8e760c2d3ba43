// IPv4 route management on an in-memory route table: subnet parsing, the best-route ranking,
// the comparison bits, the loader's retries and the driver's verification counter.
#include "routing_fixture.h"

#include <daemon/routing/RoutingManagement.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <functional>
#include <memory>
#include <string>

using namespace rmtest;

namespace {

// lo 127.0.0.1 (1), en0 192.0.2.2/24 (2) with its gateway 192.0.2.1, en1 198.51.100.130/25 (3),
// the tunnel 198.51.100.66/32 (4) whose peer is 198.51.100.65.
class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeNet::current() = &m_net;
        UIpForwardTable::SetHelperFactory(&FakeRouteTable::Make, &FakeRouteTable::IfaceAddr);
        m_savedLog = errorLog;
        errorLog = &m_log;
        m_net.addAddr("127.0.0.1", "255.0.0.0", 1);
        m_net.addAddr("192.0.2.2", "255.255.255.0", 2);
        m_net.addAddr("198.51.100.130", "255.255.255.128", 3);
        m_net.addAddr("198.51.100.66", "255.255.255.255", 4);
    }
    void TearDown() override
    {
        errorLog = m_savedLog;
        UIpForwardTable::SetHelperFactory(nullptr, nullptr);
        FakeNet::current() = nullptr;
    }

    FakeNet m_net;
    KeptLog m_log;
    IUErrorLog* m_savedLog = nullptr;
};

// ---- ParseSubnet ----

TEST(ParseSubnet, AcceptedAndRefusedItems)
{
    struct Case {
        const char* text;
        bool ok;
        const char* addr;
        const char* mask;
    } cases[] = {
        {"10.1", true, "10.1.0.0", "255.255.0.0"},
        {"10.1.2", true, "10.1.2.0", "255.255.255.0"},
        {"10.1.2.3", true, "10.1.2.3", "255.255.255.255"},
        {"10.0.0.0/32", true, "10.0.0.0", "255.255.255.255"},
        {"192.168.0.0/16", true, "192.168.0.0", "255.255.0.0"},
        {"172.16.0.0/255.240.0.0", true, "172.16.0.0", "255.240.0.0"},
        {"10.1.2.3/24", true, "10.1.2.3", "255.255.255.0"},      // returned as read; callers mask
        {"10.1/", true, "10.1.0.0", "255.255.0.0"},              // an empty mask part counts as none
        {"10.0.0.0/255.x", true, "10.0.0.0", "255.255.255.255"}, // unreadable dotted mask
        {"10", false, nullptr, nullptr},
        {"10.0.0.0.0", false, nullptr, nullptr},
        {"255.255.255.255", false, nullptr, nullptr},
        {"10.0.0.0/0", false, nullptr, nullptr},
        {"10.0.0.0/33", false, nullptr, nullptr},
        {"bad", false, nullptr, nullptr},
        {"a.b", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
        // Address parts longer than a dotted address can be: refused, never copied.
        {"0010.0001.0002.3", false, nullptr, nullptr},
        {"10.1.2.000000000000000000000000000000000000000003/24", false, nullptr, nullptr},
        {"010.001.002.003", true, "8.1.2.3", "255.255.255.255"}, // 15 characters: read as inet_addr does
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        DWORD addr = 1, mask = 1;
        EXPECT_EQ(ParseSubnet(text.data(), &addr, &mask), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(addr, A(c.addr)) << c.text;
            EXPECT_EQ(mask, A(c.mask)) << c.text;
        }
    }
    // The text is cut at its first "/" in place.
    char text[] = "10.1.0.0/16";
    DWORD addr = 0, mask = 0;
    ASSERT_TRUE(ParseSubnet(text, &addr, &mask));
    EXPECT_STREQ(text, "10.1.0.0");
    // A very long gateway-supplied item never overruns the working buffer (checked under asan).
    std::string longItem(4000, '1');
    longItem[1] = '.';
    longItem[3] = '.';
    EXPECT_FALSE(ParseSubnet(longItem.data(), &addr, &mask));
}

// ---- CheckForGateway ----

TEST_F(RoutingTest, CheckForGatewayAppliesTheFirstRuleThatFits)
{
    UIpForwardTable t;
    ASSERT_TRUE(t.Initialize());
    t.CacheIPAddressTable();
    const DWORD dest = A("198.51.100.1");
    const DWORD tunIf = 4, client = A("198.51.100.66");
    const DWORD scoped = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_IFSCOPE;
    struct Case {
        const char* name;
        bool hasCandidate;
        MIB_IPFORWARDROW candidate;
        bool hasBest;
        MIB_IPFORWARDROW best;
        DWORD preferred;
        bool takesCandidate;
        const char* log;
    } cases[] = {
        {"no candidate", false, {}, true, Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2), 0, false, nullptr},
        {"destination outside", true, Row("10.0.0.0", "255.0.0.0", "192.0.2.1", 2), false, {}, 0, false, nullptr},
        {"next hop is the avoided address",
         true,
         Row("0.0.0.0", "0.0.0.0", "198.51.100.66", 2),
         false,
         {},
         0,
         false,
         nullptr},
        {"on the avoided interface", true, Row("0.0.0.0", "0.0.0.0", "192.0.2.1", tunIf), false, {}, 0, false, nullptr},
        {"interface without address",
         true,
         Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 9),
         false,
         {},
         0,
         false,
         "gateway found (192.0.2.1) on invalid interface (9)"},
        {"gateway is another interface's address",
         true,
         Row("0.0.0.0", "0.0.0.0", "198.51.100.130", 2),
         false,
         {},
         0,
         false,
         "gateway found is invalid, 198.51.100.130, 3, 2"},
        {"first candidate", true, Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2), false, {}, 0, true, nullptr},
        {"preferred interface beats a longer mask", true, Row("0.0.0.0", "0.0.0.0", "198.51.100.129", 3), true,
         Row("198.51.100.0", "255.255.255.0", "192.0.2.1", 2), 3, true, nullptr},
        {"host route beats network route", true, Row("198.51.100.1", "255.255.255.255", "192.0.2.1", 2), true,
         Row("198.51.100.0", "255.255.255.0", "192.0.2.1", 2), 0, true, nullptr},
        {"longer prefix wins", true, Row("198.51.100.0", "255.255.255.0", "192.0.2.1", 2), true,
         Row("198.51.100.0", "255.255.254.0", "192.0.2.1", 2), 0, true, nullptr},
        {"shorter prefix loses", true, Row("198.51.100.0", "255.255.254.0", "192.0.2.1", 2), true,
         Row("198.51.100.0", "255.255.255.0", "192.0.2.1", 2), 0, false, nullptr},
        {"lower metric wins between equal masks", true, Row("0.0.0.0", "0.0.0.0", "198.51.100.129", 3, 1), true,
         Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 5), 0, true, nullptr},
        {"higher metric loses", true, Row("0.0.0.0", "0.0.0.0", "198.51.100.129", 3, 5), true,
         Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 1), 0, false, nullptr},
        {"unscoped beats scoped", true, Row("0.0.0.0", "0.0.0.0", "198.51.100.129", 3), true,
         Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 0, scoped), 0, true, nullptr},
        {"scoped does not beat unscoped", true, Row("0.0.0.0", "0.0.0.0", "198.51.100.129", 3, 0, scoped), true,
         Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2), 0, false, nullptr},
        {"a tie keeps the best so far", true, Row("0.0.0.0", "0.0.0.0", "198.51.100.129", 3), true,
         Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2), 0, false, nullptr},
    };
    for (Case& c : cases) {
        m_log.clear();
        MIB_IPFORWARDROW* pCand = c.hasCandidate ? &c.candidate : nullptr;
        MIB_IPFORWARDROW* pBest = c.hasBest ? &c.best : nullptr;
        MIB_IPFORWARDROW* got = t.CheckForGateway(pCand, pBest, dest, tunIf, client, c.preferred);
        EXPECT_EQ(got, c.takesCandidate ? pCand : pBest) << c.name;
        if (c.log) {
            EXPECT_TRUE(m_log.has(c.log)) << c.name;
        }
    }
}

// ---- GetBestRouteToDestination ----

TEST_F(RoutingTest, BestRouteSearchRanksPlacesAndCandidates)
{
    UIpForwardTable t;
    ASSERT_TRUE(t.Initialize());
    const DWORD none = 0xFFFFFFFF;
    m_net.routes = {
        Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 0, BSD_RTF_UP | BSD_RTF_GATEWAY),
        Row("198.51.100.0", "255.255.255.0", "192.0.2.1", 2, 0, BSD_RTF_UP | BSD_RTF_GATEWAY),
        Row("198.51.100.7", "255.255.255.255", "192.0.2.1", 2, 0, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_HOST),
        Row("0.0.0.0", "0.0.0.0", "198.51.100.66", 4), // the tunnel's: never chosen
    };
    std::unique_ptr<MIB_IPFORWARDTABLE, decltype(&UIpForwardTable::FreeTable)> cur(t.LoadIpForwardTable(),
                                                                                   &UIpForwardTable::FreeTable);
    ASSERT_TRUE(cur);
    struct Case {
        const char* dest;
        DWORD flags;
        const char* hop; // null: not found
        DWORD ifIndex;
        int local;
        const char* log;
    } cases[] = {
        // An attached subnet answers first, even with a matching route in the table.
        {"192.0.2.77", 0, "192.0.2.2", 2, 1, "Route to 192.0.2.77 found at local subnet"},
        {"198.51.100.7", 0x4, "192.0.2.1", 2, 0, "Route to 198.51.100.7 found at current table"},
        {"198.51.100.9", 0x4, "192.0.2.1", 2, 0, nullptr},
        // Host routes skipped: the /24 answers for the host.
        {"198.51.100.7", 0x5, "192.0.2.1", 2, 0, nullptr},
        {"203.0.113.1", 0x4, "192.0.2.1", 2, 0, nullptr}, // the physical default, not the tunnel's
        {"203.0.113.1", 0x1F, nullptr, 0, 0, "Route to 203.0.113.1 not found. Searched in <empty>"},
        {"203.0.113.1", 0x1A, nullptr, 0, 0, "not found. Searched in L"},
    };
    for (const Case& c : cases) {
        m_log.clear();
        int local = 0;
        std::unique_ptr<MIB_IPFORWARDROW> got(
            t.GetBestRouteToDestination(cur.get(), A(c.dest), A("198.51.100.66"), c.flags, &local, 0));
        if (!c.hop) {
            EXPECT_FALSE(got) << c.dest;
        } else {
            ASSERT_TRUE(got) << c.dest << " flags " << c.flags;
            EXPECT_EQ(got->dwForwardNextHop, A(c.hop)) << c.dest;
            EXPECT_EQ(got->dwForwardIfIndex, c.ifIndex) << c.dest;
        }
        EXPECT_EQ(local, c.local) << c.dest;
        if (c.log) {
            EXPECT_TRUE(m_log.has(c.log)) << c.dest;
        }
    }
    // A local-subnet answer is a made-up host route on the interface.
    int local = 0;
    std::unique_ptr<MIB_IPFORWARDROW> l(t.GetBestRouteToDestination(cur.get(), A("192.0.2.77"), none, 0, &local, 0));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->dwForwardMask, 0xFFFFFFFFu);
    EXPECT_EQ(l->dwForwardType, 2u);
    EXPECT_EQ(l->dwForwardProto, 3u);
}

TEST_F(RoutingTest, BestRouteSearchAmongLocalSubnetsAndScopedDefaults)
{
    UIpForwardTable t;
    ASSERT_TRUE(t.Initialize());
    // Two attached subnets hold the destination: without interface metrics the first row wins,
    // with metrics the lower one does.
    m_net.addAddr("192.0.2.130", "255.255.255.128", 5);
    int local = 0;
    std::unique_ptr<MIB_IPFORWARDROW> a(
        t.GetBestRouteToDestination(nullptr, A("192.0.2.200"), 0xFFFFFFFF, 0, &local, 0));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->dwForwardIfIndex, 2u);
    m_net.metrics[5] = 10;
    m_net.metrics[2] = 20;
    std::unique_ptr<MIB_IPFORWARDROW> b(
        t.GetBestRouteToDestination(nullptr, A("192.0.2.200"), 0xFFFFFFFF, 0, &local, 0));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->dwForwardIfIndex, 5u);

    // A scoped default found in the current table is dropped and the search goes on.
    m_net.routes = {Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 0, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_IFSCOPE)};
    std::unique_ptr<MIB_IPFORWARDTABLE, decltype(&UIpForwardTable::FreeTable)> cur(t.LoadIpForwardTable(),
                                                                                   &UIpForwardTable::FreeTable);
    m_log.clear();
    std::unique_ptr<MIB_IPFORWARDROW> c(
        t.GetBestRouteToDestination(cur.get(), A("203.0.113.1"), 0xFFFFFFFF, 0x4, nullptr, 0));
    EXPECT_FALSE(c);
    EXPECT_TRUE(m_log.has("ignoring default IFSCOPE route...keep searching"));
    EXPECT_TRUE(m_log.has("Route to 203.0.113.1 not found. Searched in CRA"));
}

TEST_F(RoutingTest, BestRouteFoundAmongRemovedRoutesWithItsTrace)
{
    // The tunnel's full-space route deletes the only default route; the search for the server
    // still finds it, in the removed route list.
    m_net.routes = {
        Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 0, BSD_RTF_UP | BSD_RTF_GATEWAY),
        Row("198.51.100.128", "255.255.255.128", "198.51.100.130", 3),
        Row("10.9.0.0", "255.255.0.0", "192.0.2.1", 2),
    };
    UIpForwardTable t;
    ASSERT_TRUE(t.Initialize());
    t.CacheIPAddressTable();
    ASSERT_TRUE(t.PatchRouteTable(false, 0, 0, A("198.51.100.66"), false, 1, nullptr));
    ASSERT_EQ(t.GetRemovedRoutes().GetSize(), 3);
    m_log.clear();
    std::unique_ptr<MIB_IPFORWARDTABLE, decltype(&UIpForwardTable::FreeTable)> cur(t.LoadIpForwardTable(),
                                                                                   &UIpForwardTable::FreeTable);
    std::unique_ptr<MIB_IPFORWARDROW> got(
        t.GetBestRouteToDestination(cur.get(), A("203.0.113.1"), A("198.51.100.66"), 0x4, nullptr, 0));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dwForwardNextHop, A("192.0.2.1"));
    // Newest first: the default (recorded last: the table is walked from its end) becomes the
    // best route, the two subnets after it change nothing.
    EXPECT_TRUE(m_log.has("Route to 203.0.113.1 found at removed routes, R:F--")) << m_log.lines().back();
}

// ---- CompareTable ----

TEST_F(RoutingTest, CompareTableResultBits)
{
    const DWORD client = A("198.51.100.66"), server = A("198.51.100.1");
    const DWORD gw = BSD_RTF_UP | BSD_RTF_GATEWAY;
    const std::vector<MIB_IPFORWARDROW> patched = {
        Row("0.0.0.0", "0.0.0.0", "198.51.100.66", 4),
        Row("198.51.100.65", "255.255.255.255", "198.51.100.66", 4),
        Row("198.51.100.1", "255.255.255.255", "192.0.2.1", 2, 1, gw),
        Row("192.0.2.1", "255.255.255.255", "192.0.2.2", 2, 1),
        Row("192.0.2.0", "255.255.255.0", "192.0.2.2", 2),
        Row("255.255.255.255", "255.255.255.255", "192.0.2.2", 2),
        Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 0, gw | BSD_RTF_IFSCOPE),
    };
    struct Case {
        const char* name;
        std::function<void(FakeNet&)> change;
        int code;
        const char* log;
        const char* absent;
    } cases[] = {
        {"unchanged", [](FakeNet&) {}, 0, nullptr, nullptr},
        {"one interface address changed", [](FakeNet& n) { n.addrs[2].dwAddr = A("198.51.100.131"); }, 0x40,
         "IP address table changed", nullptr},
        {"server route gone", [](FakeNet& n) { n.erase("198.51.100.1", "255.255.255.255"); }, 0x11,
         "Route to ZTG server is broken", nullptr},
        {"link route to the server's gateway gone", [](FakeNet& n) { n.erase("192.0.2.1", "255.255.255.255"); }, 0x11,
         "Route to gateway to ZTG server is broken", nullptr},
        {"only tunnel and loopback addresses left",
         [](FakeNet& n) {
             n.addrs.erase(n.addrs.begin() + 1, n.addrs.begin() + 3);
             n.erase("198.51.100.1", "255.255.255.255");
         },
         0x40 | 0x80 | 0x1 | 0x10, nullptr, "Route to ZTG server is broken"},
        {"tunnel default removed", [](FakeNet& n) { n.erase("0.0.0.0", "0.0.0.0"); }, 0x108,
         "Routes missing from VPN interface", nullptr},
        {"a new adapter took the default",
         [](FakeNet& n) {
             n.erase("0.0.0.0", "0.0.0.0");
             n.routes.push_back(Row("0.0.0.0", "0.0.0.0", "198.51.100.129", 3, 0, BSD_RTF_UP | BSD_RTF_GATEWAY));
         },
         0x10C, "New routes added", nullptr},
        {"scoped default on the tunnel",
         [](FakeNet& n) {
             n.routes.push_back(Row("0.0.0.0", "0.0.0.0", "198.51.100.66", 4, 0, BSD_RTF_UP | BSD_RTF_IFSCOPE));
         },
         0, "Ignore default route through PPP with IFSCOPE flag", nullptr},
        {"broadcast route disappears", [](FakeNet& n) { n.erase("255.255.255.255", "255.255.255.255"); }, 0, nullptr,
         nullptr},
        {"broadcast route appears on the tunnel",
         [](FakeNet& n) { n.routes.push_back(Row("255.255.255.255", "255.255.255.255", "198.51.100.66", 4)); }, 0,
         nullptr, nullptr},
        {"broadcast route appears on another interface",
         [](FakeNet& n) { n.routes.push_back(Row("255.255.255.255", "255.255.255.255", "198.51.100.130", 3)); }, 0x4,
         nullptr, nullptr},
        {"new route on the tunnel",
         [](FakeNet& n) { n.routes.push_back(Row("10.0.0.0", "255.0.0.0", "198.51.100.66", 4)); }, 0x2,
         "New routes have found on VPN interface", nullptr},
        {"metric of a route changed", [](FakeNet& n) { n.routes[4].dwForwardMetric1 = 7; }, 0x14, nullptr, nullptr},
        {"flags alone do not count", [](FakeNet& n) { n.routes[4].dwForwardMetric5 |= BSD_RTF_CLONING; }, 0, nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        m_net.routes = patched;
        FakeNet saved = m_net;
        UIpForwardTable t;
        ASSERT_TRUE(t.Initialize());
        t.CacheIPAddressTable();
        ASSERT_TRUE(t.RefreshSnapshot());
        c.change(m_net);
        m_log.clear();
        EXPECT_EQ(t.CompareTable(client, server, false), c.code) << c.name;
        if (c.log) {
            EXPECT_TRUE(m_log.has(c.log)) << c.name;
        }
        if (c.absent) {
            EXPECT_FALSE(m_log.has(c.absent)) << c.name;
        }
        m_net.addrs = saved.addrs;
    }

    UIpForwardTable t;
    ASSERT_TRUE(t.Initialize());
    EXPECT_EQ(t.CompareTable(client, server, false), -1); // no snapshot
    EXPECT_TRUE(m_log.has("Invalid argument - snapshot"));
    ASSERT_TRUE(t.RefreshSnapshot());
    EXPECT_EQ(t.CompareTable(0xFFFFFFFF, server, false), -1);
    EXPECT_TRUE(m_log.has("Invalid arguments"));

    EXPECT_EQ(UIpForwardTable::ChangeCodeToString(0x41).toStdString(),
              "|Route to net_dst is missing|New IP address table|");
    EXPECT_EQ(UIpForwardTable::ChangeCodeToString(0).toStdString(), "OK");
    EXPECT_EQ(UIpForwardTable::ChangeCodeToString(-1).toStdString(), "Error occurred");
    EXPECT_EQ(UIpForwardTable::ChangeCodeToString(0x400).toStdString(), "Unknown Code(1024)");
}

// ---- the loader ----

TEST_F(RoutingTest, LoaderRetriesWhileTheTableGrowsAtMostFiveFetches)
{
    m_net.routes = {Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2)};
    UIpForwardTable t;
    ASSERT_TRUE(t.Initialize());
    struct Case {
        int grows;
        bool loaded;
        int fetches;
    } cases[] = {{0, true, 1}, {4, true, 5}, {5, false, 5}, {9, false, 5}};
    for (const Case& c : cases) {
        m_net.growFetches = c.grows;
        m_net.routeFetches = 0;
        m_log.clear();
        std::unique_ptr<MIB_IPFORWARDTABLE, decltype(&UIpForwardTable::FreeTable)> p(t.LoadIpForwardTable(),
                                                                                     &UIpForwardTable::FreeTable);
        EXPECT_EQ(p != nullptr, c.loaded) << c.grows;
        EXPECT_EQ(m_net.routeFetches, c.fetches) << c.grows;
        EXPECT_EQ(m_log.count("Failed to get IP forwarding table (error: 0x1)"), c.loaded ? c.grows : 5) << c.grows;
        if (p) {
            EXPECT_EQ(p->dwNumEntries, 1u);
        }
    }
    // A helper that answers the probe with anything but "too small" gives no table.
    m_net.routes.clear();
    UIpForwardTable none;
    EXPECT_FALSE(none.LoadIpForwardTable()); // no helper yet
}

// ---- the driver on the in-memory table ----

class DriverTest : public RoutingTest {
protected:
    void SetUp() override
    {
        RoutingTest::SetUp();
        const DWORD gw = BSD_RTF_UP | BSD_RTF_GATEWAY;
        m_net.routes = {
            Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 2, 0, gw),
            Row("192.0.2.0", "255.255.255.0", "192.0.2.2", 2),
            Row("198.51.100.128", "255.255.255.128", "198.51.100.130", 3),
            Row("198.51.100.65", "255.255.255.255", "198.51.100.66", 4),
        };
        m_ctx.m_properties.setVar("HOST", "198.51.100.1");
        m_ctx.m_properties.setVar("PORT", "443");
        m_ctx.m_properties.setVar("VIRTUAL_IP", "198.51.100.66");
        m_ctx.m_properties.setVar("VIRTUAL_SERVER_IP", "198.51.100.65");
    }
    RoutingManagement m_ctx;
};

TEST_F(DriverTest, LanItemsBecomeIncludeSubnetsAndBadItemsAreSkipped)
{
    m_ctx.m_properties.setVar("LAN", "10.1 192.168.0.0/16  172.16.0.0/255.240.0.0 bad 10.1.2.3/24");
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
    const IPv4_SUBNET_LIST& inc = m_ctx.m_includeSubnets;
    ASSERT_EQ(inc.GetSize(), 4);
    const char* want[][2] = {{"10.1.0.0", "255.255.0.0"},
                             {"192.168.0.0", "255.255.0.0"},
                             {"172.16.0.0", "255.240.0.0"},
                             {"10.1.2.0", "255.255.255.0"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(inc[i].address, A(want[i][0])) << i;
        EXPECT_EQ(inc[i].mask, A(want[i][1])) << i;
        // 10.1.2.0/24 lies inside the tunnel's 10.1.0.0/16: no route of its own.
        EXPECT_EQ(m_net.has(A(want[i][0]), A(want[i][1]), 4), i < 3) << i;
    }
    // The server's host route goes through the physical gateway, its gateway keeps a link route.
    const MIB_IPFORWARDROW* srv = m_net.find("198.51.100.1", "255.255.255.255");
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->dwForwardNextHop, A("192.0.2.1"));
    EXPECT_EQ(srv->dwForwardIfIndex, 2u);
    EXPECT_TRUE(m_net.find("192.0.2.1", "255.255.255.255"));
    EXPECT_TRUE(m_net.find("0.0.0.0", "0.0.0.0")); // split tunnel: the physical default stays
}

TEST_F(DriverTest, ARefusedLinkRouteIsNotOursToRemove)
{
    // The system refuses the link route to the server's gateway; the same route made later by
    // someone else stays after the restore.
    m_ctx.m_properties.setVar("LAN", "10.1.0.0/16");
    m_net.refusedDests.insert(A("192.0.2.1"));
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
    ASSERT_FALSE(m_net.find("192.0.2.1", "255.255.255.255"));
    m_net.refusedDests.clear();
    m_net.routes.push_back(Row("192.0.2.1", "255.255.255.255", "192.0.2.2", 2));
    DoRestoreRoutingTable(&m_ctx);
    EXPECT_TRUE(m_net.find("192.0.2.1", "255.255.255.255"));
}

TEST_F(DriverTest, AWiderLanItemAfterANarrowerOneLeavesNothingOfOursBehindAfterRestore)
{
    // The narrower route, made first, conflicts with the wider one and goes: it was never the
    // system's, so the restore must not re-create it.
    m_ctx.m_properties.setVar("LAN", "10.1.0.0/16 10.0.0.0/8");
    const std::vector<MIB_IPFORWARDROW> before = m_net.routes;
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
    EXPECT_TRUE(m_net.has(A("10.0.0.0"), A("255.0.0.0"), 4));
    EXPECT_FALSE(m_net.find("10.1.0.0", "255.255.0.0"));
    EXPECT_EQ(m_ctx.m_routeTable.GetRemovedRoutes().GetSize(), 0);
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    m_log.clear();
    DoRestoreRoutingTable(&m_ctx);
    EXPECT_FALSE(m_net.find("10.1.0.0", "255.255.0.0"));
    EXPECT_FALSE(m_net.find("10.0.0.0", "255.0.0.0"));
    EXPECT_EQ(m_net.routes.size(), before.size() + 1); // and the client's host route
    EXPECT_FALSE(m_log.has("DeleteIpForwardEntry() failed"));
}

TEST_F(DriverTest, ThousandSplitRoutesReadTheTableOncePerPass)
{
    // 1000 subnets, then a wider one that replaces the 200 under it, a repeated item and one
    // inside the wider one; two exclusions through the same physical gateway.
    std::string lan;
    for (int i = 0; i < 1000; ++i)
        lan += "10." + std::to_string(1 + i / 200) + "." + std::to_string(i % 200) + ".0/24 ";
    lan += "10.1.0.0/16 10.2.7.0/24 10.1.5.0/24";
    m_ctx.m_properties.setVar("LAN", lan.c_str());
    m_ctx.m_properties.setVar("ExcludeSubnets", "203.0.113.0/24 203.0.114.0/24");
    const std::vector<MIB_IPFORWARDROW> before = m_net.routes;
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    m_net.routeFetches = 0;
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
    const int nPatchReads = m_net.routeFetches;
    EXPECT_LE(nPatchReads, 4); // a handful for the whole pass, not one per item

    // The routes are those that one read per item gave.
    EXPECT_TRUE(m_net.has(A("10.1.0.0"), A("255.255.0.0"), 4));
    int nNarrow = 0, nUnderWide = 0;
    for (const MIB_IPFORWARDROW& r : m_net.routes)
        if (r.dwForwardMask == A("255.255.255.0") && r.dwForwardIfIndex == 4) {
            ++nNarrow;
            nUnderWide += (r.dwForwardDest & A("255.255.0.0")) == A("10.1.0.0");
        }
    EXPECT_EQ(nNarrow, 800);
    EXPECT_EQ(nUnderWide, 0);
    for (const char* excluded : {"203.0.113.0", "203.0.114.0"}) {
        const MIB_IPFORWARDROW* p = m_net.find(excluded, "255.255.255.0");
        ASSERT_TRUE(p) << excluded;
        EXPECT_EQ(p->dwForwardIfIndex, 2u) << excluded;
    }
    int nLinks = 0;
    for (int i = 0; i < m_ctx.m_routeTable.GetAddedRoutes().GetSize(); ++i) {
        const MIB_IPFORWARDROW* p = m_ctx.m_routeTable.GetAddedRoutes()[i];
        nLinks += p->dwForwardDest == A("192.0.2.1") && p->dwForwardMask == A("255.255.255.255");
    }
    EXPECT_LE(nLinks, 1); // the gateway's link route made once at most
    EXPECT_EQ(m_ctx.m_routeTable.GetRemovedRoutes().GetSize(), 0);

    // The checks of a connected tunnel read it once more, and restore leaves the table as it was.
    m_net.routeFetches = 0;
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_LE(m_net.routeFetches, 2);
    DoRestoreRoutingTable(&m_ctx);
    EXPECT_EQ(m_net.routes.size(), before.size() + 1); // and the client's host route
    for (const MIB_IPFORWARDROW& r : before)
        EXPECT_TRUE(m_net.has(r.dwForwardDest, r.dwForwardMask, r.dwForwardIfIndex));
}

TEST_F(DriverTest, EmptyLanWithoutDefaultGatewayFailsThePatching)
{
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    EXPECT_EQ(DoPatchRoutingTable(&m_ctx), -1);
    EXPECT_TRUE(m_log.has("Invalid LAN address space. Abort"));
    EXPECT_TRUE(m_log.has("Failed to patch routing table"));
    m_ctx.m_properties.setVar("VIRTUAL_IP", "not an address");
    EXPECT_EQ(DoPatchRoutingTable(&m_ctx), 1);
    EXPECT_TRUE(m_log.has("Failed to resolve virtual client address"));
}

TEST_F(DriverTest, VerificationBeforeAnySnapshotReaddsTheServerRouteAndAsksToDrop)
{
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    ASSERT_TRUE(m_net.find("198.51.100.1", "255.255.255.255"));
    m_net.erase("198.51.100.1", "255.255.255.255");
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), -2);
    EXPECT_TRUE(m_log.has("Routing table modified (result: 0xffffffff)"));
    EXPECT_TRUE(m_log.has("VPN IP is missing from the table. Drop connection"));
    EXPECT_TRUE(m_net.find("198.51.100.1", "255.255.255.255"));
}

TEST_F(DriverTest, EnforcedRepairThatKeepsFailingDropsOnTheThirdAttempt)
{
    m_ctx.m_properties.setVar("LAN", "10.0.0.0/8");
    m_ctx.m_properties.setVar("EnforceRouteTable", "ON");
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
    ASSERT_TRUE(m_ctx.m_bEnforceRouteTable);
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    // A route inside the tunnel's 10/8 on another interface that cannot be deleted.
    const MIB_IPFORWARDROW stray = Row("10.1.0.0", "255.255.0.0", "192.0.2.1", 2);
    m_net.routes.push_back(stray);
    m_net.stickyDests.insert(stray.dwForwardDest);
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_EQ(GetFailedRestoreCount(), 2);
    // Unchanged in between: the count starts again.
    m_net.erase("10.1.0.0", "255.255.0.0");
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_EQ(GetFailedRestoreCount(), 0);
    m_net.routes.push_back(stray);
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), -1);
    EXPECT_TRUE(m_log.has("Routing table modified (result: 0x4)"));
    EXPECT_TRUE(m_log.has("Conflicting route"));
    EXPECT_TRUE(m_log.has("Routing table was not restored.Drop connection"));
}

TEST_F(DriverTest, UnenforcedVerificationAcceptsNewRoutesIntoTheSnapshot)
{
    m_ctx.m_properties.setVar("LAN", "10.0.0.0/8");
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
    m_net.routes.push_back(Row("10.1.0.0", "255.255.0.0", "192.0.2.1", 2));
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_TRUE(m_net.find("10.1.0.0", "255.255.0.0")); // left in place
    m_log.clear();
    EXPECT_EQ(DoVerifyRoutingTable(&m_ctx), 0);
    EXPECT_FALSE(m_log.has("Routing table modified")); // now part of the snapshot
}

TEST(RoutingContext, ConstructionRecordsTheOwnerThreadAndStartValues)
{
    std::thread::id other;
    std::unique_ptr<RoutingManagement> made;
    std::thread([&] {
        other = std::this_thread::get_id();
        made = std::make_unique<RoutingManagement>();
    }).join();
    EXPECT_EQ(made->m_ownerThread, other);
    RoutingManagement here;
    EXPECT_EQ(here.m_ownerThread, std::this_thread::get_id());
    EXPECT_EQ(here.m_dwVpnClientIp, 0xFFFFFFFFu);
    EXPECT_EQ(here.m_dwVpnServerIp, 0xFFFFFFFFu);
    EXPECT_EQ(here.m_dwServerIp, 0xFFFFFFFFu);
    EXPECT_EQ(here.m_nServerPort, 0);
    EXPECT_EQ(here.m_excludeSubnets.GetSize(), 0);
}

TEST_F(DriverTest, ReconnectionsOnTheSameContextKeepOneHelper)
{
    m_ctx.m_properties.setVar("UseDefaultGateway", "ON");
    const int nBefore = FakeRouteTable::live();
    for (int nConnection = 0; nConnection < 3; ++nConnection) {
        ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
        ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
        EXPECT_EQ(FakeRouteTable::live(), nBefore + 1) << nConnection;
        const MIB_IPFORWARDROW* def = m_net.find("0.0.0.0", "0.0.0.0");
        ASSERT_TRUE(def);
        EXPECT_EQ(def->dwForwardIfIndex, 4u) << nConnection;
        EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
        EXPECT_EQ(m_net.find("0.0.0.0", "0.0.0.0")->dwForwardIfIndex, 2u) << nConnection;
    }
}

TEST_F(DriverTest, RestoreAfterAConnectionThatNeverCameUpChangesNothingAndReportsNoFailure)
{
    const std::vector<MIB_IPFORWARDROW> before = m_net.routes;
    m_log.clear();
    EXPECT_EQ(DoRestoreRoutingTable(&m_ctx), 0);
    EXPECT_EQ(m_net.routes.size(), before.size());
    EXPECT_FALSE(m_log.has("Failed to properly restore routing table")) << m_log.lines().size();
    EXPECT_TRUE(m_log.has("nothing to restore"));
    // Once prepared, a restore is a real one again.
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    m_log.clear();
    DoRestoreRoutingTable(&m_ctx);
    EXPECT_TRUE(m_log.has("Routing table restored"));
}

TEST_F(DriverTest, RestoreDeletesAddedRoutesAndRecreatesDirectRoutesFirst)
{
    m_ctx.m_properties.setVar("UseDefaultGateway", "ON");
    const std::vector<MIB_IPFORWARDROW> before = m_net.routes;
    ASSERT_EQ(DoPrepareRoutingTable(&m_ctx), 0);
    ASSERT_EQ(DoPatchRoutingTable(&m_ctx), 0);
    const MIB_IPFORWARDROW* def = m_net.find("0.0.0.0", "0.0.0.0");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->dwForwardIfIndex, 4u);
    EXPECT_EQ(m_ctx.m_routeTable.GetRemovedRoutes().GetSize(), 3); // default, en0 and en1 subnets
    const size_t nBefore = m_net.routes.size();
    EXPECT_GT(nBefore, 0u);
    DoRestoreRoutingTable(&m_ctx);
    // Only the client host route the patching made outside the lists is left over.
    std::vector<MIB_IPFORWARDROW> after = m_net.routes;
    ASSERT_EQ(after.size(), before.size() + 1);
    // Direct routes were re-created before the default route through a gateway.
    size_t posDefault = 0, posSubnet = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].dwForwardDest == 0)
            posDefault = i;
        if (after[i].dwForwardDest == A("192.0.2.0"))
            posSubnet = i;
    }
    EXPECT_LT(posSubnet, posDefault);
    EXPECT_EQ(after[posDefault].dwForwardNextHop, A("192.0.2.1"));
    EXPECT_EQ(after[posDefault].dwForwardIfIndex, 2u);
}

} // namespace
