// The IPv6 route patcher on tables made by the test and on the in-memory model of the BSD
// routing table (interface-scoped routes, the link-local delete error, exact answers).
#include "routing6_route_access.h"
#include "routing6_support.h"

#include <platform/DynamicStore.h>
#include <routing/route_msg.h>
#include <routing/route_socket.h>

#include <memory>

using namespace rt6test;

namespace {

// ---- address helpers -------------------------------------------------------------------------

TEST(Routing6Helpers, CompareAddresses)
{
    KeepLog log;
    struct Case {
        const char* a;
        const char* b;
        int prefix;
        bool equal;
    } cases[] = {
        {"2001:db8::1", "2001:db8:0:1::1", 63, true},
        {"2001:db8::1", "2001:db8:0:1::1", 64, false},
        {"2001:db8::1", "ff02::1", 0, true},
        {"fe80::1%4", "fe80::1%5", 0, true}, // prefix 0 ignores the zone
        {"fe80::1%4", "fe80::1%5", 128, false},
        {"fe80::1%4", "fe80::1%4", 128, true},
        {"2001:db8::1", "2001:db8::1", 129, false},
        {"192.0.2.1", "192.0.2.200", 24, true},
        {"192.0.2.1", "192.0.3.1", 23, true},
        {"192.0.2.1", "192.0.3.1", 24, false},
        {"192.0.2.1", "192.0.2.1", 33, false},
        {"192.0.2.1", "2001:db8::1", 0, false}, // families differ, even under prefix 0
    };
    for (const auto& c : cases) {
        const auto a = Addr(c.a), b = Addr(c.b);
        EXPECT_EQ(RoutingTablePatcher::CompareAddresses(Sa(a), Sa(b), static_cast<BYTE>(c.prefix)), c.equal)
            << c.a << " " << c.b << " /" << c.prefix;
    }
    EXPECT_TRUE(log.has("Cannot compare addresses with different family"));
    EXPECT_TRUE(log.has("Wrong prefix argument, 129"));
    EXPECT_TRUE(log.has("Wrong prefix argument, 33"));
}

TEST(Routing6Helpers, AddressToSock)
{
    KeepLog log;
    struct Case {
        const char* text;
        int rc;
        const char* address; // expected address text (rc 0)
        int prefix;
        const char* message; // expected log text (rc -2)
    } cases[] = {
        {"2001:db8::/ffff:ffff::", 0, "2001:db8::", 32, nullptr},
        {"10.0.0.0/255.255.255.0", 0, "10.0.0.0", 24, nullptr},
        {"10.0.0.1", 0, "10.0.0.1", 32, nullptr},
        {"2001:db8::1", 0, "2001:db8::1", 128, nullptr},
        {"  2001:db8:1::  /  64 ", 0, "2001:db8:1::", 64, nullptr},
        {"10.0.0.0/40", -2, nullptr, 0, "Wrong prefix length, 40"},
        {"/64", -2, nullptr, 0, "Destination address is empty"},
        {"2001:db8::/200", -2, nullptr, 0, "Wrong prefix argument. Cannot get plen value, 200"},
        {"2001:db8::/-1", -2, nullptr, 0, "Wrong prefix argument. Cannot get plen value, -1"},
        {"gateway.example/24", -2, nullptr, 0, "Wrong 'address' argument, gateway.example"},
        {"10.0.0.0/255.0.255.0", 0, "10.0.0.0", 8, nullptr}, // leading ones of the mask count
        {"10.0.0.0/1.2.3.x", -2, nullptr, 0, "Wrong prefix argument, 1.2.3.x"},
    };
    for (const auto& c : cases) {
        log.clear();
        bsd_sockaddr_storage ss{};
        BYTE prefix = 0;
        const int rc = RoutingTablePatcher::AddressToSock(c.text, reinterpret_cast<bsd_sockaddr*>(&ss), &prefix);
        ASSERT_EQ(rc, c.rc) << c.text;
        if (rc == 0) {
            EXPECT_EQ(Text(ss), c.address) << c.text;
            EXPECT_EQ(prefix, c.prefix) << c.text;
        } else {
            EXPECT_TRUE(log.has(c.message)) << c.text << " wanted: " << c.message;
        }
    }
}

TEST(Routing6Helpers, SubnetFromPrefix)
{
    struct Case {
        const char* address;
        int prefix;
        const char* subnet;
        int rc;
    } cases[] = {
        {"2001:db8:abcd:12ff::7", 57, "2001:db8:abcd:1280::", 0},
        {"2001:db8:abcd:12ff::7", 64, "2001:db8:abcd:12ff::", 0},
        {"2001:db8:abcd:12ff::7", 0, "::", 0},
        {"2001:db8:abcd:12ff::7", 128, "2001:db8:abcd:12ff::7", 0},
        {"fe80::1:2%4", 64, "fe80::%4", 0}, // the zone is kept
        {"192.0.2.77", 25, "192.0.2.0", 0},
        {"192.0.2.200", 25, "192.0.2.128", 0},
        {"192.0.2.200", 33, nullptr, -2},
        {"2001:db8::1", 129, nullptr, -2},
    };
    KeepLog log;
    for (const auto& c : cases) {
        const auto a = Addr(c.address);
        bsd_sockaddr_storage out{};
        ASSERT_EQ(RoutingTablePatcher::GetSubnetAddressFromPrefix(Sa(a), static_cast<BYTE>(c.prefix), &out), c.rc)
            << c.address << "/" << c.prefix;
        if (c.rc == 0) {
            EXPECT_EQ(Text(out), c.subnet) << c.address << "/" << c.prefix;
        }
    }
    // Subnet lists: a /64 inside 2001:db8:1::/48, not inside a /56 elsewhere.
    CArray<IP_SUBNET> list;
    IP_SUBNET s{};
    s.Address = Addr("2001:db8:2::");
    s.PrefixLength = 56;
    list.Add(s);
    const auto inner = Addr("2001:db8:1:5::");
    EXPECT_FALSE(RoutingTablePatcher::IsInSubnetList(&inner, 64, list));
    s.Address = Addr("2001:db8:1::");
    s.PrefixLength = 48;
    list.Add(s);
    EXPECT_TRUE(RoutingTablePatcher::IsInSubnetList(&inner, 64, list));
    EXPECT_FALSE(RoutingTablePatcher::IsInSubnetList(&inner, 40, list)); // wider than the subnet
}

TEST(Routing6Helpers, MulticastLoopbackDefault)
{
    KeepLog log;
    struct Case {
        const char* dst;
        int prefix;
        bool multicast;
    } cases[] = {
        {"ff02::", 16, true},   {"ff01::", 64, true},   {"ff00::", 8, true},           {"ff05::", 16, false},
        {"ff00::", 9, false},   {"ff02::", 15, false},  {"255.255.255.255", 32, true}, {"224.0.0.0", 4, true},
        {"128.0.0.0", 4, true}, {"16.0.0.0", 4, false}, {"224.0.0.0", 8, false},
    };
    for (const auto& c : cases) {
        const auto r = Route(c.dst, static_cast<unsigned>(c.prefix), nullptr, 4);
        EXPECT_EQ(RoutingTablePatcher::isMulticastRoute(&r), c.multicast) << c.dst << "/" << c.prefix;
    }
    const auto v6default = Route("::", 0, "fe80::1%4", 4);
    const auto v4default = Route("0.0.0.0", 0, nullptr, 4);
    const auto notDefault = Route("2001:db8::", 0, nullptr, 4); // prefix 0 but a non-zero address
    const auto hostZero = Route("::", 128, nullptr, 4);
    EXPECT_TRUE(RoutingTablePatcher::IsDefaultRoute(&v6default));
    EXPECT_TRUE(RoutingTablePatcher::IsDefaultRoute(&v4default));
    EXPECT_FALSE(RoutingTablePatcher::IsDefaultRoute(&notDefault));
    EXPECT_FALSE(RoutingTablePatcher::IsDefaultRoute(&hostZero));
    EXPECT_FALSE(RoutingTablePatcher::isMulticastRoute(nullptr));
    EXPECT_TRUE(log.has("RoutingTablePatcher::isMulticastRoute, Wrong argument"));
}

TEST(Routing6Helpers, RouteEntriesCompareDestinationGatewayInterfacePrefix)
{
    const auto a = Route("2001:db8::", 64, "fe80::1%4", 4, 10, BSD_RTF_UP);
    auto b = a;
    b.Metric = 99;
    b.Flags = BSD_RTF_UP | BSD_RTF_STATIC;
    b.Expire = 7;
    EXPECT_TRUE(RoutingTablePatcher::CompareRouteEntries(&a, &b)); // metric, flags, expiry ignored
    b = a;
    b.Gateway = Addr("fe80::1%5");
    EXPECT_FALSE(RoutingTablePatcher::CompareRouteEntries(&a, &b));
    b = a;
    b.Gateway.ss_family = 0;
    EXPECT_FALSE(RoutingTablePatcher::CompareRouteEntries(&a, &b));
    b = a;
    b.InterfaceIndex = 5;
    EXPECT_FALSE(RoutingTablePatcher::CompareRouteEntries(&a, &b));
    b = a;
    b.PrefixLength = 63;
    EXPECT_FALSE(RoutingTablePatcher::CompareRouteEntries(&a, &b));
}

TEST(Routing6Helpers, IsBetterRoute)
{
    RoutingTablePatcher p;
    struct Case {
        const char* name;
        ROUTE_TABLE_ENTRY current, candidate;
        bool better;
    } cases[] = {
        {"longer prefix", Route("2001:db8::", 48, nullptr, 4), Route("2001:db8::", 64, nullptr, 5), true},
        {"shorter prefix", Route("2001:db8::", 64, nullptr, 4), Route("2001:db8::", 48, nullptr, 5), false},
        {"lower metric of two defaults", Route("::", 0, "fe80::1%4", 4, 10), Route("::", 0, "fe80::2%5", 5, 5), true},
        {"higher metric", Route("::", 0, "fe80::1%4", 4, 5), Route("::", 0, "fe80::2%5", 5, 10), false},
        {"equal metric keeps the first", Route("2001:db8::", 64, nullptr, 4, 5), Route("2001:db8::", 64, nullptr, 5, 5),
         false},
        {"unscoped default beats scoped /64", Route("2001:db8::", 64, nullptr, 4, 0, BSD_RTF_UP | BSD_RTF_IFSCOPE),
         Route("::", 0, "fe80::1%5", 5), true},
        {"scoped never beats unscoped of same prefix", Route("2001:db8::", 64, nullptr, 4),
         Route("2001:db8::", 64, nullptr, 5, 0, BSD_RTF_IFSCOPE), false},
        {"lower metric default does not beat a non-default current", Route("8000::", 0, nullptr, 4, 10),
         Route("::", 0, nullptr, 5, 1), false},
    };
    for (auto& c : cases)
        EXPECT_EQ(p.IsBetterRoute(&c.current, &c.candidate), c.better) << c.name;
}

TEST(Routing6Helpers, SplitRoute)
{
    KeepLog log;
    struct Case {
        ROUTE_TABLE_ENTRY route;
        int rc;
        std::vector<std::string> pieces;
    } cases[] = {
        {Route("10.0.0.0", 7, "192.0.2.1", 4), 0, {"10.0.0.0/8 192.0.2.1 4", "11.0.0.0/8 192.0.2.1 4"}},
        {Route("2001:db8::", 32, nullptr, 4), 0, {"2001:db8::/33 - 4", "2001:db8:8000::/33 - 4"}},
        {Route("2001:db8::", 39, nullptr, 4), 0, {"2001:db8::/40 - 4", "2001:db8:100::/40 - 4"}},
        {Route("::", 0, "fe80::1%4", 4), 0, {"::/1 fe80::1%4 4", "8000::/1 fe80::1%4 4"}},
        {Route("2001:db8::5", 128, nullptr, 4, 0), -1, {}},
        {Route("2001:db8::5", 128, nullptr, 4, 1), -1, {}},
        {Route("2001:db8::5", 128, nullptr, 4, 5), 0, {"2001:db8::5/128 - 4"}},
        {Route("192.0.2.5", 32, nullptr, 4, 3), 0, {"192.0.2.5/32 - 4"}},
    };
    for (auto& c : cases) {
        CArray<ROUTE_TABLE_ENTRY> pieces;
        EXPECT_EQ(RoutingTablePatcher::SplitRoute(&c.route, &pieces), c.rc) << Key(c.route);
        EXPECT_EQ(Keys(pieces), c.pieces) << Key(c.route);
        for (int i = 0; i < pieces.GetSize(); ++i)
            if (pieces[i].PrefixLength == c.route.PrefixLength) {
                EXPECT_EQ(pieces[i].Metric, 1u) << "host route copy gets metric 1";
            }
    }
    auto link = Route("2001:db8::", 64, nullptr, 4);
    link.Destination.ss_family = BSD_AF_LINK;
    CArray<ROUTE_TABLE_ENTRY> pieces;
    EXPECT_EQ(RoutingTablePatcher::SplitRoute(&link, &pieces), -2);
    EXPECT_TRUE(log.has("Unknown family, 18"));
    EXPECT_EQ(RoutingTablePatcher::SplitRoute(nullptr, &pieces), -2);
}

TEST(Routing6Helpers, SearchAndResolveConflicts)
{
    KeepLog log;
    const auto include = Route("2001:db8::", 32, nullptr, 7, 3, BSD_RTF_UP | BSD_RTF_STATIC);
    OwnedTable table({
        Route("2001:db8:5::", 48, "fe80::1%4", 4, 20, BSD_RTF_UP | BSD_RTF_GATEWAY),
        Route("2001:db8:6::", 48, nullptr, 7),        // already on the tunnel
        Route("2001:db9::", 48, "fe80::1%4", 4),      // outside
        Route("2001:db8::", 16, "fe80::1%4", 4),      // wider than the include route
        Route("2001:db8::9", 128, "fe80::1%4", 4, 1), // host route, metric 1: cannot split
        Route("2001:db8::", 32, nullptr, 4),          // equal destination and prefix
    });
    CArray<ROUTE_TABLE_ENTRY> out;
    ASSERT_EQ(RoutingTablePatcher::SearchAndResolveConflicts(&include, table.get(), &out, true), 0);
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"2001:db8:5::/49 - 7", "2001:db8:5:8000::/49 - 7",
                                                   "2001:db8::/33 - 7", "2001:db8:8000::/33 - 7"}));
    for (int i = 0; i < out.GetSize(); ++i) {
        EXPECT_EQ(out[i].Metric, 3u);
        EXPECT_EQ(out[i].Flags, BSD_RTF_UP | BSD_RTF_STATIC);
    }
    EXPECT_TRUE(log.has("They have same iface index, skip it..."));
    EXPECT_TRUE(log.has("Cannot split route, 2001:db8::9/128"));
    // Without copy metrics the pieces keep theirs.
    CArray<ROUTE_TABLE_ENTRY> kept;
    ASSERT_EQ(RoutingTablePatcher::SearchAndResolveConflicts(&include, table.get(), &kept, false), 0);
    EXPECT_EQ(kept[0].Metric, 20u);
    EXPECT_EQ(RoutingTablePatcher::SearchAndResolveConflicts(&include, nullptr, &kept, false), -2);
}

TEST(Routing6Helpers, CompareRouteTable)
{
    KeepLog log;
    OwnedTable empty1({}), empty2({});
    EXPECT_EQ(RoutingTablePatcher::CompareRouteTable(empty1.get(), empty2.get()), 0);
    const auto a = Route("2001:db8::", 64, nullptr, 4), b = Route("2001:db8:1::", 64, nullptr, 4),
               c = Route("::", 0, "fe80::1%4", 4), d = Route("2001:db8:2::", 64, nullptr, 4);
    OwnedTable three({a, b, c}), four({a, b, c, d}), other({a, b, d});
    EXPECT_EQ(RoutingTablePatcher::CompareRouteTable(three.get(), four.get()), -1);
    EXPECT_TRUE(log.has("Number of elements in the tables is different, 3, 4"));
    EXPECT_EQ(RoutingTablePatcher::CompareRouteTable(three.get(), other.get()), -1);
    EXPECT_TRUE(log.has("Tables are different. Cannot find route in the second table, ::/0"));
    CArray<ROUTE_TABLE_ENTRY> l1, l2;
    l1.Add(a);
    l1.Add(a);
    l2.Add(a);
    l2.Add(b);
    EXPECT_EQ(RoutingTablePatcher::CompareRouteTable(&l1, &l2), 0); // b is not looked up in l1
    EXPECT_EQ(RoutingTablePatcher::CompareRouteTable(&l2, &l1), -1);
    EXPECT_EQ(RoutingTablePatcher::CompareRouteTable(static_cast<ROUTE_TABLE*>(nullptr), empty1.get()), -2);
}

TEST(Routing6Helpers, BestRouteModes)
{
    KeepLog log;
    RoutingTablePatcher p;
    p.SetIncludeIface(7);
    OwnedTable table({
        Route("::", 0, "fe80::1%4", 4), Route("2001:db8::", 64, nullptr, 4),
        Route("2001:db8::", 96, nullptr, 7), // through the tunnel, most specific
    });
    struct Case {
        const char* dst;
        int mode;
        int rc;
        const char* expected;
    } cases[] = {
        {"2001:db8::5", 0, 0, "2001:db8::/96 - 7"},
        {"2001:db8::5", BEST_ROUTE_SKIP_INCLUDE_IFACE, 0, "2001:db8::/64 - 4"},
        {"2001:db8::5", BEST_ROUTE_GATEWAY_ONLY, 0, "::/0 fe80::1%4 4"},
        {"2001:db9::5", BEST_ROUTE_SKIP_INCLUDE_IFACE, 0, "::/0 fe80::1%4 4"},
        {"192.0.2.1", BEST_ROUTE_NO_FALLBACK, -1, nullptr},
    };
    for (const auto& c : cases) {
        auto e = Route(c.dst, 128, nullptr, 0);
        EXPECT_EQ(p.GetBestRouteToDestination(&e, table.get(), c.mode), c.rc) << c.dst << " mode " << c.mode;
        if (c.expected) {
            EXPECT_EQ(Key(e), c.expected) << c.dst << " mode " << c.mode;
        }
    }
    // Mode 0: a direct route wins over every gateway route, even a more specific one.
    OwnedTable directWins({Route("2001:db8::", 64, "fe80::1%4", 4), Route("::", 0, nullptr, 5)});
    auto e = Route("2001:db8::5", 128, nullptr, 0);
    ASSERT_EQ(p.GetBestRouteToDestination(&e, directWins.get(), 0), 0);
    EXPECT_EQ(Key(e), "::/0 - 5");
    EXPECT_EQ(p.GetBestRouteToDestination(&e, nullptr, 0), -2);
    EXPECT_EQ(p.GetBestRouteToDestination(nullptr, directWins.get(), 0), -2);
}

// ---- on the in-memory model --------------------------------------------------------------------

constexpr unsigned kLo = 1, kEn0 = 4, kEn1 = 5, kTun = 7;

class Routing6Model : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_model->addInterface(kLo, "lo0", 0x49);
        ASSERT_EQ(m_model->addAddress(kLo, "::1", 128), 0);
        m_model->addInterface(kEn0, "en0");
        ASSERT_EQ(m_model->addAddress(kEn0, "2001:db8:1::10", 64), 0);
        ASSERT_EQ(m_model->addAddress(kEn0, "fe80::10%4", 64), 0);
        m_model->addInterface(kEn1, "en1");
        ASSERT_EQ(m_model->addAddress(kEn1, "2001:db8:2::10", 64), 0);
        m_model->addInterface(kTun, "utun0");
        ASSERT_EQ(m_model->addAddress(kTun, "2001:db8:77::2", 64), 0);
        ASSERT_TRUE(m_patcher.Init(&m_table));
        m_patcher.SetIncludeIface(kTun);
    }

    // The model's routes of one family as keys (in the patcher's form: zones in the scope id).
    std::vector<std::string> routes(uint8_t a_family = BSD_AF_INET6)
    {
        std::vector<std::string> out;
        ROUTE_TABLE* t = nullptr;
        EXPECT_EQ(m_table.GetIpForwardTable2(a_family, &t), 0);
        for (DWORD i = 0; t && i < t->NumEntries; ++i)
            out.push_back(Key(t->Table[i]));
        m_table.FreeIpForwardTable2(t);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Network settings that make an interface the hidden iBridge one; the route table reads them
    // when it is constructed.
    void markIBridge(const char* a_device)
    {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFStringRef device = CFStringCreateWithCString(nullptr, a_device, kCFStringEncodingUTF8);
        CFDictionarySetValue(d, CFSTR("DeviceName"), device);
        CFDictionarySetValue(d, CFSTR("UserDefinedName"), CFSTR("iBridge"));
        CFDictionarySetValue(d, CFSTR("HiddenConfiguration"), kCFBooleanTrue);
        {
            DynamicStore store(nullptr);
            EXPECT_TRUE(store.setKey("Setup:/Network/Service/B/Interface", d));
        }
        CFRelease(device);
        CFRelease(d);
        CTestRouteTable6 reread;
    }
    bool has(const std::string& a_key)
    {
        const auto r = routes();
        return std::find(r.begin(), r.end(), a_key) != r.end();
    }
    void insert(const char* a_dst, unsigned a_prefix, const char* a_gw, unsigned a_if, unsigned a_hops = 0,
                uint32_t a_flags = BSD_RTF_UP | BSD_RTF_STATIC)
    {
        CModelRouteBackend::Route r;
        ASSERT_TRUE(CModelRouteBackend::parse(a_dst, &r.dst));
        r.prefix = static_cast<uint8_t>(a_prefix);
        if (a_gw) {
            ASSERT_TRUE(CModelRouteBackend::parse(a_gw, &r.gateway));
            a_flags |= BSD_RTF_GATEWAY;
        }
        if (a_prefix == 128)
            a_flags |= BSD_RTF_HOST;
        r.ifindex = a_if;
        r.flags = a_flags;
        r.hopcount = a_hops;
        m_model->insert(r);
    }

    KeepLog m_log;
    std::shared_ptr<CModelRouteBackend> m_model = std::make_shared<CModelRouteBackend>();
    RouteBackendScope m_scope{m_model};
    StoreRoot6 m_store;
    CTestRouteTable6 m_table;
    RoutingTablePatcher m_patcher;
};

TEST_F(Routing6Model, SetIncludeIfaceByAddress)
{
    ASSERT_EQ(m_model->addAddress(kEn1, "2001:db8:99::1", 64), 0);
    ASSERT_EQ(m_model->addAddress(kTun, "2001:db8:99::1", 64), 0); // the same address twice
    EXPECT_EQ(m_patcher.SetIncludeIface(CString("2001:db8:99::1")), -1);
    EXPECT_EQ(m_patcher.includeIfaceIndex(), kTun);
    m_patcher.SetIncludeIface(0u);
    EXPECT_EQ(m_patcher.SetIncludeIface(CString("2001:db8:99::1")), -1);
    EXPECT_EQ(m_patcher.includeIfaceIndex(), 0u); // unchanged
    EXPECT_EQ(m_patcher.SetIncludeIface(CString("2001:db8:55::1")), -3);
    EXPECT_EQ(m_patcher.SetIncludeIface(CString("not an address")), -2);
    EXPECT_EQ(m_patcher.SetIncludeIface(CString("2001:db8:2::10")), 0);
    EXPECT_EQ(m_patcher.includeIfaceIndex(), kEn1);
    EXPECT_EQ(m_patcher.SetIncludeIface(CString("fe80::10%4")), 0);
    EXPECT_EQ(m_patcher.includeIfaceIndex(), kEn0);
    EXPECT_TRUE(m_log.has("Set interface index for includes routes, 4"));
    RoutingTablePatcher unbound;
    EXPECT_EQ(unbound.SetIncludeIface(CString("2001:db8:2::10")), 1);
}

TEST_F(Routing6Model, SnapshotsAreCachedUntilRefreshed)
{
    ROUTE_TABLE* first = m_patcher.GetRoutingSnapshot(false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_patcher.GetRoutingSnapshot(false), first);
    EXPECT_EQ(m_table.forwardTableFetches, 1);
    m_patcher.GetRoutingSnapshot(true);
    m_patcher.GetRoutingSnapshot(true);
    EXPECT_EQ(m_table.forwardTableFetches, 3);
    ASSERT_NE(m_patcher.GetIpAddrTableSnapshot(false), nullptr);
    m_patcher.GetIpAddrTableSnapshot(false);
    EXPECT_EQ(m_table.addrTableFetches, 1);
    RoutingTablePatcher unbound;
    EXPECT_EQ(unbound.GetRoutingSnapshot(false), nullptr);
    EXPECT_TRUE(m_log.has("Not initialized (m_routeTable is NULL)"));
    EXPECT_FALSE(unbound.Init(nullptr));
    EXPECT_TRUE(m_log.has("Initialization was failed, wrong argument"));
}

TEST_F(Routing6Model, ForceAllIncludeDefaultSplitsOtherRoutes)
{
    insert("::", 0, "fe80::1%4", kEn0);
    insert("2001:db8:5::9", 128, "fe80::1%4", kEn0, 1); // host route with metric 1: stays alone
    insert("2001:db8:5::a", 128, "fe80::1%4", kEn0, 5); // metric 5: a copy with metric 1
    const auto before = routes();
    m_patcher.SetForceAllTraffic(true);
    ASSERT_NE(m_patcher.GetRoutingSnapshot(true), nullptr);
    // A second unscoped ::/0 is refused (EEXIST, as on the BSD kernel), and so is the metric-1 copy
    // of the host route (same destination and prefix); the halves still go in, so the call succeeds.
    ASSERT_EQ(m_patcher.AddIncludeRoute(CString("::/0")), 0);
    EXPECT_TRUE(m_log.has("Adding include route was failed"));
    const auto added = Keys(m_patcher.addedRoutes);
    for (const char* k : {"::/1 - 7", "8000::/1 - 7", "2001:db8:1::/65 - 7", "2001:db8:1:0:8000::/65 - 7",
                          "2001:db8:2::/65 - 7", "2001:db8:2:0:8000::/65 - 7",
                          // en0's link-local range moves with its zone, so its own link traffic stays
                          "fe80::%7/65 - 7", "fe80::8000:0:0:0%7/65 - 7"})
        EXPECT_NE(std::find(added.begin(), added.end(), k), added.end()) << k;
    EXPECT_EQ(std::find(added.begin(), added.end(), "::/0 - 7"), added.end());
    EXPECT_EQ(std::find(added.begin(), added.end(), "2001:db8:5::a/128 - 7"), added.end());
    EXPECT_TRUE(m_log.has("Adding include route (for conflict resolution), 2001:db8:5::a/128"));
    EXPECT_FALSE(has("::/0 - 7"));
    EXPECT_TRUE(has("::/1 - 7"));
    EXPECT_TRUE(has("8000::/1 - 7"));
    EXPECT_TRUE(has("::/0 fe80::1%4 4")); // the original stays
    EXPECT_TRUE(m_log.has("Cannot split route, 2001:db8:5::9/128"));
    EXPECT_FALSE(m_log.has("Adding include route (for conflict resolution), 2001:db8:5::9/128"));
    // The tunnel's own subnet is not split.
    EXPECT_EQ(std::find(added.begin(), added.end(), "2001:db8:77::/65 - 7"), added.end());
    auto linkLocal = Route("fe80::1%4", 128, nullptr, 0);
    ASSERT_EQ(m_patcher.GetBestRouteToDestination(&linkLocal, m_patcher.GetRoutingSnapshot(true), 0), 0);
    EXPECT_EQ(Key(linkLocal), "fe80::%4/64 - 4");
    // Every piece is found again; the model refuses to delete link-local ranges (EINVAL), so the
    // two link-local pieces are the only ones left.
    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false));
    EXPECT_FALSE(m_log.has("Route is not existent in routing table"));
    auto after = routes();
    std::erase_if(after, [](const std::string& a_k) {
        return a_k.rfind("fe80::", 0) == 0 && a_k.find("%7/65") != std::string::npos;
    });
    EXPECT_EQ(after, before);
    // Without force-all the other routes are not looked at.
    m_log.clear();
    m_patcher.SetForceAllTraffic(false);
    ASSERT_EQ(m_patcher.AddIncludeRoute(CString("2001:db8::/32")), 0);
    EXPECT_FALSE(m_log.has("Searching conflicts with existent routes"));
    EXPECT_EQ(m_patcher.AddIncludeRoute(CString("2001:db8::/32")), -1); // exists now
    EXPECT_EQ(m_patcher.AddIncludeRoute(CString("10.0.0.0/40")), -2);
}

TEST_F(Routing6Model, IncludeRouteFromARouteWithAGateway)
{
    // The entry form given a route that has a next hop: the include route and its conflict pieces
    // are direct routes on the tunnel, with no trace of the next hop for the kernel to refuse.
    insert("::", 0, "fe80::1%4", kEn0);
    insert("2001:db8:99:1::", 64, "fe80::1%4", kEn0);
    m_patcher.SetForceAllTraffic(true);
    ASSERT_NE(m_patcher.GetRoutingSnapshot(true), nullptr);
    auto route = Route("2001:db8:99::", 48, "fe80::1%4", kEn0);
    ASSERT_EQ(m_patcher.AddIncludeRoute(&route), 0);
    EXPECT_FALSE(m_log.has("Adding include route was failed"));
    EXPECT_EQ(Keys(m_patcher.addedRoutes), (std::vector<std::string>{"2001:db8:99::/48 - 7", "2001:db8:99:1::/65 - 7",
                                                                     "2001:db8:99:1:8000::/65 - 7"}));
    for (const char* k : {"2001:db8:99::/48 - 7", "2001:db8:99:1::/65 - 7", "2001:db8:99:1:8000::/65 - 7"})
        EXPECT_TRUE(has(k)) << k;
}

TEST_F(Routing6Model, ExclusionsStayOutsideAForceAllInclude)
{
    insert("::", 0, "2001:db8:1::1", kEn0);
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:abcd::/48")), 0); // with its gateway pin
    m_patcher.SetForceAllTraffic(true);
    ASSERT_EQ(m_patcher.AddIncludeRoute(CString("::/0")), 0);
    const auto added = Keys(m_patcher.addedRoutes);
    EXPECT_EQ(std::find(added.begin(), added.end(), "2001:db8:abcd::/49 - 7"), added.end());
    EXPECT_FALSE(has("2001:db8:abcd::/49 - 7"));
    EXPECT_FALSE(m_log.has("Original route, 2001:db8:abcd::/48"));
    EXPECT_FALSE(m_log.has("Original route, 2001:db8:1::1/128")); // nor its gateway pin
    auto e = Route("2001:db8:abcd::1", 128, nullptr, 0);
    ASSERT_EQ(m_table.GetBestRoute2(&e), 0); // the table's own choice for the traffic
    EXPECT_EQ(Key(e), "2001:db8:abcd::/48 2001:db8:1::1 4");
    // Routes of the system are still halved.
    EXPECT_TRUE(has("::/1 - 7"));
    EXPECT_TRUE(has("2001:db8:2::/65 - 7"));
}

TEST_F(Routing6Model, ExcludeRouteGatewayPins)
{
    insert("::", 0, "fe80::1%4", kEn0);
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8::/32")), 0);
    EXPECT_EQ(Keys(m_patcher.addedRoutes), std::vector<std::string>{"2001:db8::/32 fe80::1%4 4"});
    EXPECT_TRUE(has("2001:db8::/32 fe80::1%4 4"));

    // A global next hop gets its host route, with that address's own best route.
    insert("2001:db9::", 32, "2001:db8:1::1", kEn0, 0, BSD_RTF_UP | BSD_RTF_STATIC);
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db9:1::/48")), 0);
    ASSERT_EQ(m_patcher.addedRoutes.GetSize(), 3);
    EXPECT_EQ(Key(m_patcher.addedRoutes[1]), "2001:db9:1::/48 2001:db8:1::1 4");
    EXPECT_EQ(Key(m_patcher.addedRoutes[2]), "2001:db8:1::1/128 - 4"); // the direct /64's next hop
    EXPECT_TRUE(has("2001:db8:1::1/128 - 4"));

    // The pin exists already: logged, not added again.
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db9:2::/48")), 0);
    EXPECT_TRUE(m_log.has("Route to GW is already exist"));
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 4);

    // The same exclude route again: -4, nothing recorded.
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db9:2::/48")), -4);
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 4);
    EXPECT_TRUE(m_log.has("EXCEPTION caught: RoutingTablePatcher::AddExcludeRoute - EXCEPTION"));
}

// One pass of exclude routes reads the table once (again only for a route inside one it made) and
// makes exactly what one read per route makes: the same routes, pins and answers.
TEST_F(Routing6Model, ExcludePassReadsTheTableOnceAndMakesTheSameRoutes)
{
    insert("::", 0, "fe80::1%4", kEn0);
    insert("2001:db9::", 32, "2001:db8:1::1", kEn0, 0, BSD_RTF_UP | BSD_RTF_STATIC); // next hops with pins
    std::vector<std::string> items;
    for (int i = 1; i <= 30; ++i)
        items.push_back("2001:db9:" + std::to_string(i) + "::/48");
    for (int i = 1; i <= 10; ++i)
        items.push_back("2001:dba:" + std::to_string(i) + "::/48");
    items.push_back("2001:db9:5:1::/64"); // inside a route the pass made
    items.push_back("2001:dba:3::/48");   // made already: -4
    items.push_back("2001:db9:40::/48");
    const auto before = routes();
    auto run = [&](bool a_pass, std::vector<int>* a_codes) {
        m_table.forwardTableFetches = 0;
        if (a_pass)
            m_patcher.BeginExcludePass();
        for (const std::string& item : items)
            a_codes->push_back(m_patcher.AddExcludeRoute(CString(item.c_str())));
        if (a_pass)
            m_patcher.EndExcludePass();
        return m_table.forwardTableFetches;
    };
    std::vector<int> codes, passCodes;
    EXPECT_EQ(run(false, &codes), static_cast<int>(items.size()));
    const auto made = Keys(m_patcher.addedRoutes);
    const auto table = routes();
    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false));
    ASSERT_EQ(routes(), before);
    m_patcher.addedRoutes.RemoveAll();

    EXPECT_EQ(run(true, &passCodes), 2);
    EXPECT_EQ(passCodes, codes);
    EXPECT_EQ(codes[items.size() - 2], -4);
    EXPECT_EQ(Keys(m_patcher.addedRoutes), made);
    EXPECT_EQ(routes(), table);
    EXPECT_EQ(std::count(made.begin(), made.end(), "2001:db8:1::1/128 - 4"), 1); // one pin
}

TEST_F(Routing6Model, ExcludeRouteOnlyThroughTunnelIsMinus3)
{
    insert("::", 0, nullptr, kTun); // the only default goes into the tunnel
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:44::/48")), -3);
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 0);
    EXPECT_TRUE(m_log.has("Cannot find route for exclude destination"));
    // A deleted route that covers it is the fallback.
    m_patcher.deletedRoutes.Add(Route("::", 0, "fe80::1%4", kEn0));
    EXPECT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:44::/48")), 0);
    EXPECT_TRUE(has("2001:db8:44::/48 fe80::1%4 4"));
    EXPECT_TRUE(m_log.has("no best destination found in current table, lookup in removed routes"));
}

TEST_F(Routing6Model, InterfaceScopedRouteYieldsToUnscoped)
{
    // A scoped default on en1 (as the system keeps one per interface) and the unscoped one on en0.
    insert("::", 0, "2001:db8:2::1", kEn1, 0, BSD_RTF_UP | BSD_RTF_STATIC | BSD_RTF_IFSCOPE);
    insert("::", 0, "fe80::1%4", kEn0);
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:45::/48")), 0);
    EXPECT_EQ(Key(m_patcher.addedRoutes[0]), "2001:db8:45::/48 fe80::1%4 4");
    // A scoped /64 and the unscoped default: the scoped route yields when it is met first; met
    // after the default it wins by its longer prefix (table order decides).
    const auto scoped = Route("2001:db8:46::", 64, "2001:db8:2::1", kEn1, 0, BSD_RTF_UP | BSD_RTF_IFSCOPE);
    const auto unscoped = Route("::", 0, "fe80::1%4", kEn0);
    OwnedTable scopedFirst({scoped, unscoped}), scopedLast({unscoped, scoped});
    auto e = Route("2001:db8:46::1", 128, nullptr, 0);
    ASSERT_EQ(m_patcher.GetBestRouteToDestination(&e, scopedFirst.get(), BEST_ROUTE_SKIP_INCLUDE_IFACE), 0);
    EXPECT_EQ(Key(e), "::/0 fe80::1%4 4");
    e = Route("2001:db8:46::1", 128, nullptr, 0);
    ASSERT_EQ(m_patcher.GetBestRouteToDestination(&e, scopedLast.get(), BEST_ROUTE_SKIP_INCLUDE_IFACE), 0);
    EXPECT_EQ(Key(e), "2001:db8:46::/64 2001:db8:2::1 5");
}

TEST_F(Routing6Model, InitialVerificationForceAll)
{
    insert("::", 0, "fe80::1%4", kEn0);
    insert("2001:db8:1::abc", 128, "fe80::1%4", kEn0); // route to the server
    insert("2001:db8:3::", 64, "fe80::1%4", kEn0);
    insert("2001:db8:88::", 64, nullptr, kTun); // on the tunnel, not added by us
    markIBridge("en1");
    const auto server = Addr("2001:db8:1::abc");
    auto s = server;
    ASSERT_EQ(m_patcher.AddIncludeRoute(CString("2001:db8:99::/48")), 0);
    ASSERT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &s, TRUE, TRUE, FALSE, TRUE));
    const auto deleted = Keys(m_patcher.deletedRoutes);
    for (const char* k : {"::/0 fe80::1%4 4", "2001:db8:3::/64 fe80::1%4 4", "2001:db8:1::/64 - 4", "fe80::%4/64 - 4"})
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), k), deleted.end()) << k;
    EXPECT_FALSE(has("::/0 fe80::1%4 4"));
    EXPECT_TRUE(has("2001:db8:1::abc/128 fe80::1%4 4")); // the server route stays, listed safe
    EXPECT_TRUE(has("fe80::%4/64 - 4"));                 // the link-local delete error
    const auto safe = Keys(m_patcher.safeRoutes);
    EXPECT_NE(std::find(safe.begin(), safe.end(), "2001:db8:1::abc/128 fe80::1%4 4"), safe.end());
    EXPECT_NE(std::find(safe.begin(), safe.end(), "fe80::%4/64 - 4"), safe.end());
    // The iBridge interface's route stays, listed safe, not deleted.
    EXPECT_TRUE(has("2001:db8:2::/64 - 5"));
    EXPECT_NE(std::find(safe.begin(), safe.end(), "2001:db8:2::/64 - 5"), safe.end());
    EXPECT_EQ(std::find(deleted.begin(), deleted.end(), "2001:db8:2::/64 - 5"), deleted.end());
    EXPECT_TRUE(m_log.has("route on iBridge interface, adding to safe list"));
    EXPECT_TRUE(m_log.has("Ignore Invalid Arguement error while deleting IPV6 Link local or Multicast route"));
    EXPECT_TRUE(m_log.has("Potential iBridge interface route. Add route to safe list"));
    // Loopback routes stay without being listed.
    EXPECT_TRUE(has("::1/128 - 1"));
    EXPECT_EQ(std::find(safe.begin(), safe.end(), "::1/128 - 1"), safe.end());
    // The tunnel route that we did not add is adopted; the tunnel's own subnet is not.
    const auto added = Keys(m_patcher.addedRoutes);
    EXPECT_NE(std::find(added.begin(), added.end(), "2001:db8:88::/64 - 7"), added.end());
    EXPECT_EQ(std::find(added.begin(), added.end(), "2001:db8:77::/64 - 7"), added.end());

    // Restore: the deleted routes come back, the added ones go.
    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false));
    EXPECT_TRUE(has("::/0 fe80::1%4 4"));
    EXPECT_TRUE(has("2001:db8:3::/64 fe80::1%4 4"));
    EXPECT_FALSE(has("2001:db8:99::/48 - 7"));
    EXPECT_FALSE(has("2001:db8:88::/64 - 7"));                       // adopted, so removed as ours
    EXPECT_TRUE(m_log.has("Route already exists in current table")); // fe80::/64 never went
    EXPECT_EQ(m_patcher.addedRoutes.GetSize() + m_patcher.deletedRoutes.GetSize() + m_patcher.safeRoutes.GetSize(), 0);
}

TEST_F(Routing6Model, InitialVerificationWithoutForceAllKeepsEverything)
{
    insert("::", 0, "fe80::1%4", kEn0);
    insert("ff02::", 16, nullptr, kTun);               // multicast on the tunnel: neither adopted nor deleted
    insert("2001:db8:1::abc", 128, "fe80::1%4", kEn0); // route to the server
    const auto before = routes();
    auto server = Addr("2001:db8:1::abc");
    ASSERT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, TRUE, FALSE, FALSE, TRUE));
    EXPECT_EQ(routes(), before);
    EXPECT_EQ(m_patcher.deletedRoutes.GetSize(), 0);
    const auto safe = Keys(m_patcher.safeRoutes);
    EXPECT_NE(std::find(safe.begin(), safe.end(), "::/0 fe80::1%4 4"), safe.end());
    EXPECT_NE(std::find(safe.begin(), safe.end(), "2001:db8:2::/64 - 5"), safe.end());
    EXPECT_EQ(Keys(m_patcher.addedRoutes).size(), 0u);
    // Allow local subnets with force-all: the en0 subnet stays, a foreign /64 goes.
    insert("2001:db8:3::", 64, "fe80::1%4", kEn0);
    RoutingTablePatcher p;
    p.Init(&m_table);
    p.SetIncludeIface(kTun);
    ASSERT_TRUE(p.VerifyRouting(BSD_AF_INET6, &server, TRUE, TRUE, TRUE, TRUE));
    EXPECT_TRUE(has("2001:db8:1::/64 - 4"));
    EXPECT_TRUE(has("2001:db8:2::/64 - 5"));
    EXPECT_TRUE(has("2001:db8:1::abc/128 fe80::1%4 4"));
    EXPECT_FALSE(has("2001:db8:3::/64 fe80::1%4 4"));
    EXPECT_FALSE(has("::/0 fe80::1%4 4"));
    EXPECT_TRUE(has("ff02::/16 - 7"));
    EXPECT_EQ(Keys(p.deletedRoutes), (std::vector<std::string>{"::/0 fe80::1%4 4", "2001:db8:3::/64 fe80::1%4 4"}));
}

TEST_F(Routing6Model, PeriodicVerification)
{
    insert("::", 0, "fe80::1%4", kEn0);
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:1::abc")), 0); // the server's route
    ASSERT_EQ(m_patcher.AddIncludeRoute(CString("2001:db8:99::/48")), 0);
    auto server = Addr("2001:db8:1::abc");
    ASSERT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, TRUE, TRUE, FALSE, TRUE));
    const auto patched = routes();

    // Nothing changed: TRUE, nothing done, the table read once (it becomes the snapshot).
    m_log.clear();
    m_table.forwardTableFetches = 0;
    EXPECT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, FALSE, TRUE, FALSE, FALSE));
    ASSERT_NE(m_patcher.GetRoutingSnapshot(false), nullptr);
    EXPECT_EQ(m_table.forwardTableFetches, 1);
    EXPECT_EQ(routes(), patched);

    // The server route gone: re-created with the current next hop outside the tunnel.
    auto serverRoute = m_patcher.addedRoutes[0];
    ASSERT_EQ(m_table.DeleteIpForwardEntry2(&serverRoute), 0);
    // The initial call deleted the en0 subnet route; a new route via another router on en0 is now
    // the best one outside the tunnel.
    insert("2001:db8:1::", 48, "fe80::2%4", kEn0);
    EXPECT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, FALSE, TRUE, FALSE, FALSE));
    EXPECT_TRUE(m_log.has("Route to ZTG broken"));
    EXPECT_TRUE(m_log.has("Successfuly restored route to ZTG"));
    EXPECT_TRUE(has("2001:db8:1::abc/128 fe80::2%4 4"));
    EXPECT_EQ(Key(m_patcher.addedRoutes[0]), "2001:db8:1::abc/128 fe80::2%4 4"); // updated in place

    // An enforced periodic call deletes the new route and does not record it, and re-creates an
    // include route someone removed.
    auto include = m_patcher.addedRoutes[1];
    ASSERT_EQ(m_table.DeleteIpForwardEntry2(&include), 0);
    const int deletedBefore = m_patcher.deletedRoutes.GetSize();
    EXPECT_TRUE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, TRUE, TRUE, FALSE, FALSE));
    EXPECT_FALSE(has("2001:db8:1::/48 fe80::2%4 4"));
    EXPECT_TRUE(has("2001:db8:1::abc/128 fe80::2%4 4"));
    EXPECT_TRUE(has("2001:db8:99::/48 - 7"));
    EXPECT_EQ(m_patcher.deletedRoutes.GetSize(), deletedBefore);
    EXPECT_TRUE(m_log.has("Route missing from the table"));

    // The include route gone with its interface: "Failed to create removed LAN route".
    ASSERT_EQ(m_table.DeleteIpForwardEntry2(&include), 0);
    m_table.failNextCreate = 51; // ENETUNREACH, as for an interface that went away
    EXPECT_FALSE(m_patcher.VerifyRouting(BSD_AF_INET6, &server, TRUE, TRUE, FALSE, FALSE));
    EXPECT_TRUE(m_log.has("Failed to create removed LAN route, 51"));

    // The server route gone and not in addedRoutes.
    RoutingTablePatcher fresh;
    fresh.Init(&m_table);
    fresh.SetIncludeIface(kTun);
    auto elsewhere = Addr("2001:db8:1::def");
    EXPECT_FALSE(fresh.VerifyRouting(BSD_AF_INET6, &elsewhere, FALSE, FALSE, FALSE, FALSE));
    EXPECT_TRUE(m_log.has("Route to ZTG not found in addedRoutes"));
    // An IPv4 server skips the server step.
    auto v4 = Addr("192.0.2.1");
    EXPECT_TRUE(fresh.VerifyRouting(BSD_AF_INET6, &v4, FALSE, FALSE, FALSE, FALSE));
}

TEST_F(Routing6Model, RestoreEdgeCases)
{
    insert("::", 0, "fe80::1%4", kEn0);
    ASSERT_EQ(m_patcher.AddIncludeRoute(CString("2001:db8:99::/48")), 0);
    ASSERT_EQ(m_patcher.AddExcludeRoute(CString("2001:db8:98::/48")), 0);
    // The system dropped the include route already.
    auto include = m_patcher.addedRoutes[0];
    ASSERT_EQ(m_table.DeleteIpForwardEntry2(&include), 0);
    // A deleted route whose interface has no address any more, and one present again.
    m_patcher.deletedRoutes.Add(Route("2001:db8:60::", 64, nullptr, 9));
    m_patcher.deletedRoutes.Add(Route("::", 0, "fe80::1%4", kEn0));
    ASSERT_TRUE(m_patcher.RestoreAllRoutingChanges(false));
    EXPECT_TRUE(m_log.has("Route is not existent in routing table, 2001:db8:99::/48"));
    EXPECT_TRUE(m_log.has("Interface Index no longer valid, 9"));
    EXPECT_TRUE(m_log.has("Route already exists in current table"));
    EXPECT_FALSE(has("2001:db8:98::/48 fe80::1%4 4"));
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 0);
    EXPECT_EQ(m_patcher.deletedRoutes.GetSize(), 0);

    // Skip include routes: they stay in the system but are forgotten.
    ASSERT_EQ(m_patcher.AddIncludeRoute(CString("2001:db8:97::/48")), 0);
    EXPECT_EQ(m_patcher.RemoveAddedRoutes(true), 0);
    EXPECT_TRUE(has("2001:db8:97::/48 - 7"));
    EXPECT_EQ(m_patcher.addedRoutes.GetSize(), 0);

    // Unbound: false, only the safe list emptied.
    RoutingTablePatcher unbound;
    unbound.safeRoutes.Add(Route("::", 0, nullptr, 4));
    unbound.addedRoutes.Add(Route("::", 0, nullptr, 4));
    EXPECT_FALSE(unbound.RestoreAllRoutingChanges(false));
    EXPECT_EQ(unbound.safeRoutes.GetSize(), 0);
    EXPECT_EQ(unbound.addedRoutes.GetSize(), 1);
}

TEST_F(Routing6Model, Dumps)
{
    IPADDR_TABLE_ENTRY e{};
    e.Address = Addr("2001:db8::5");
    e.PrefixLength = 64;
    e.InterfaceIndex = kEn0;
    const std::string row = FormatIpAddrEntry(&e).toStdString();
    EXPECT_EQ(row, std::string("2001:db8::5/64") + std::string(45 - 14, ' ') + "   " + "en0( 4)" +
                       std::string(15 - 7, ' ') + "   ");
    e.InterfaceIndex = 0;
    EXPECT_NE(FormatIpAddrEntry(&e).toStdString().find("( 0)"), std::string::npos);
    EXPECT_EQ(FormatIpAddrEntry(nullptr).toStdString(),
              std::string("Address") + std::string(38, ' ') + "   " + "Netif" + std::string(10, ' '));

    // A route dump of one family: the header row, then one "0,,,, " row per route.
    m_log.clear();
    m_patcher.LogRouteTable(BSD_AF_INET); // the model has no IPv4 route: the header only
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "0,,,, " +
                            CRouteTable::toHumanReadable(static_cast<const ROUTE_TABLE_ENTRY*>(nullptr)).toStdString() +
                            "\n");
    m_log.clear();
    m_log.SetLogLevel(1); // the rows are written whatever the level
    m_patcher.LogIpAddrTable(BSD_AF_INET6);
    lines = m_log.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[0].find("0,,,, Address"), std::string::npos);
    bool found = false;
    for (const auto& l : lines)
        found |= l.rfind("0,,,, 2001:db8:1::10/64", 0) == 0 && l.find("en0( 4)") != std::string::npos;
    EXPECT_TRUE(found);
}

} // namespace
