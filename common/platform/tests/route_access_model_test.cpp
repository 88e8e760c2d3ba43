// CMacOSXRouteTable against the in-memory BSD model: exact request bytes and the BSD answers.
#include <platform/DynamicStore.h>
#include <platform/GetCFString.h>
#include <platform/CMacOSXRouteTable.h>

#include <routing/model_backend.h>

#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <filesystem>

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

namespace {

DWORD ip(const char* a_text)
{
    return inet_addr(a_text);
}

bsd_sockaddr_storage sa(const char* a_text)
{
    bsd_sockaddr_storage ss{};
    EXPECT_TRUE(CModelRouteBackend::parse(a_text, &ss)) << a_text;
    return ss;
}

MIB_IPFORWARDROW row(const char* a_dst, const char* a_mask, const char* a_gw, DWORD a_if, DWORD a_flags = 0,
                     DWORD a_metric = 0)
{
    MIB_IPFORWARDROW r;
    std::memset(&r, 0, sizeof(r));
    r.dwForwardDest = ip(a_dst);
    r.dwForwardMask = ip(a_mask);
    r.dwForwardNextHop = ip(a_gw);
    r.dwForwardIfIndex = a_if;
    r.dwForwardMetric5 = a_flags;
    r.dwForwardMetric1 = a_metric;
    return r;
}

ROUTE_TABLE_ENTRY entry(const char* a_dst, unsigned a_prefix, const char* a_gw = nullptr, uint64_t a_if = 0,
                        uint32_t a_flags = 0)
{
    ROUTE_TABLE_ENTRY e;
    std::memset(&e, 0, sizeof(e));
    e.Destination = sa(a_dst);
    if (a_gw)
        e.Gateway = sa(a_gw);
    e.PrefixLength = static_cast<uint8_t>(a_prefix);
    e.InterfaceIndex = a_if;
    e.Flags = a_flags;
    return e;
}

bsd_rt_msghdr header(const std::vector<uint8_t>& a_msg)
{
    bsd_rt_msghdr h;
    std::memcpy(&h, a_msg.data(), sizeof(h));
    return h;
}

// A private dynamic-store folder for the life of a test: constructing the route table reads the
// network services' interface settings from it.
class StoreRoot {
public:
    StoreRoot()
    {
        char dir[] = "/tmp/route-store-XXXXXX";
        m_dir = mkdtemp(dir) ? dir : "";
        SCDynamicStoreSetTestRoot(m_dir.c_str());
    }
    ~StoreRoot()
    {
        SCDynamicStoreSetTestRoot(nullptr);
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
};

class RouteTableModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_model->addInterface(1, "lo0");
        m_model->addInterface(4, "en0");
        m_model->addInterface(5, "en1");
        m_model->addInterface(7, "utun2");
        ASSERT_EQ(m_model->addAddress(1, "127.0.0.1", 8), 0);
        ASSERT_EQ(m_model->addAddress(4, "192.0.2.10", 24), 0);
        ASSERT_EQ(m_model->addAddress(5, "198.51.100.10", 24), 0);
        ASSERT_EQ(m_model->addAddress(4, "fe80::10%4", 64), 0);
        ASSERT_EQ(m_model->addAddress(4, "2001:db8:4::10", 64), 0);
        auto def = row("0.0.0.0", "0.0.0.0", "192.0.2.1", 4, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC);
        ASSERT_EQ(m_table.CreateIpForwardEntry(&def), 0);
    }

    std::vector<uint8_t> lastRequest() const { return m_model->requests().back(); }

    StoreRoot m_store;
    std::shared_ptr<CModelRouteBackend> m_model = std::make_shared<CModelRouteBackend>();
    RouteBackendScope m_scope{m_model};
    CMacOSXRouteTable m_table;
};

} // namespace

TEST_F(RouteTableModel, RouteLookupSends128Bytes)
{
    MIB_IPFORWARDROW found;
    ASSERT_EQ(GetRouteForAddr(ip("203.0.113.5"), &found, BSD_RTM_GET, 0, 0), 0);
    auto req = lastRequest();
    ASSERT_EQ(req.size(), 128u);
    bsd_rt_msghdr h = header(req);
    EXPECT_EQ(h.rtm_msglen, 128);
    EXPECT_EQ(h.rtm_version, 5);
    EXPECT_EQ(h.rtm_type, BSD_RTM_GET);
    EXPECT_EQ(h.rtm_addrs, 0x11);
    EXPECT_EQ(static_cast<uint32_t>(h.rtm_flags), BSD_RTF_UP);
    EXPECT_EQ(h.rtm_seq, 1);
    EXPECT_EQ(h.rtm_pid, getpid());
    EXPECT_EQ(h.rtm_inits, 0xFFu);
    EXPECT_EQ(h.rtm_rmx.rmx_hopcount, 1u);
    EXPECT_EQ(req[108], 20);
    EXPECT_EQ(req[109], BSD_AF_LINK);
    // The answer: the default route, its interface, its gateway.
    EXPECT_EQ(found.dwForwardDest, 0u);
    EXPECT_EQ(found.dwForwardNextHop, ip("192.0.2.1"));
    EXPECT_EQ(found.dwForwardType, 2u);
    EXPECT_EQ(found.dwForwardIfIndex, 4u);
    EXPECT_EQ(found.dwForwardMask, 0u); // the mask is not read
    EXPECT_EQ(found.dwForwardMetric5 & BSD_RTF_DONE, 0u);

    // Scoped: RTF_IFSCOPE and the interface in rtm_index.
    GetRouteForAddr(ip("198.51.100.7"), &found, BSD_RTM_GET, 1, 5);
    h = header(lastRequest());
    EXPECT_EQ(static_cast<uint32_t>(h.rtm_flags), BSD_RTF_UP | BSD_RTF_IFSCOPE);
    EXPECT_EQ(h.rtm_index, 5);
}

TEST_F(RouteTableModel, RouteLookupNextHopOfLinkRoutes)
{
    MIB_IPFORWARDROW found;
    ASSERT_EQ(GetRouteForAddr(ip("192.0.2.77"), &found, BSD_RTM_GET, 0, 0), 0);
    EXPECT_EQ(found.dwForwardType, 18u);
    EXPECT_EQ(found.dwForwardNextHop, GetIfaceAddr(4)); // the interface's own address
    EXPECT_EQ(found.dwForwardIfIndex, 4u);

    // Nothing matches: -1, next hop 0 and interface 0xFFFFFFFF.
    auto def = row("0.0.0.0", "0.0.0.0", "192.0.2.1", 4, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC);
    ASSERT_EQ(m_table.DeleteIpForwardEntry(&def), 0);
    EXPECT_EQ(GetRouteForAddr(ip("203.0.113.5"), &found, BSD_RTM_GET, 0, 0), -1);
    EXPECT_EQ(found.dwForwardNextHop, 0u);
    EXPECT_EQ(found.dwForwardIfIndex, 0xFFFFFFFFu);
    EXPECT_EQ(GetRouteForAddr(ip("203.0.113.5"), nullptr, BSD_RTM_GET, 0, 0), -1);
}

TEST_F(RouteTableModel, RowUpdatesSend140BytesWithDerivedFlags)
{
    struct Case {
        DWORD flags;
        uint32_t sent;
    } cases[] = {
        {0, BSD_RTF_UP | BSD_RTF_STATIC},
        {BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_PRCLONING, BSD_RTF_UP | BSD_RTF_GATEWAY},
        {BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC},
    };
    for (const Case& c : cases) {
        auto r = row("203.0.113.0", "255.255.255.0", "192.0.2.1", 4, c.flags, 6);
        ASSERT_EQ(m_table.CreateIpForwardEntry(&r), 0) << c.flags;
        auto req = lastRequest();
        ASSERT_EQ(req.size(), 140u);
        bsd_rt_msghdr h = header(req);
        EXPECT_EQ(static_cast<uint32_t>(h.rtm_flags), c.sent);
        EXPECT_EQ(h.rtm_addrs, 0x7);
        EXPECT_EQ(h.rtm_inits, BSD_RTV_HOPCOUNT);
        EXPECT_EQ(h.rtm_rmx.rmx_hopcount, 6u);
        EXPECT_EQ(h.rtm_index, 4);
        EXPECT_EQ(req[108], 16); // the gateway, then the 16-byte mask
        EXPECT_EQ(req[124], 16);
        EXPECT_EQ(m_table.DeleteIpForwardEntry(&r), 0);
    }
}

TEST_F(RouteTableModel, RowAnswersExistsMissingAndMoved)
{
    auto r = row("203.0.113.0", "255.255.255.0", "192.0.2.1", 4, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC);
    ASSERT_EQ(m_table.CreateIpForwardEntry(&r), 0);
    EXPECT_EQ((m_table.CreateIpForwardEntry(&r)), -4);
    ASSERT_EQ(m_table.DeleteIpForwardEntry(&r), 0);
    EXPECT_EQ((m_table.DeleteIpForwardEntry(&r)), -3) << "the default route still leaves by en0";

    // The destination now leaves by en1: the delete leaves everything as it is.
    auto moved = row("203.0.113.0", "255.255.255.0", "198.51.100.1", 5, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC);
    ASSERT_EQ(m_table.CreateIpForwardEntry(&moved), 0);
    size_t before = m_model->routes().size();
    EXPECT_EQ(m_table.DeleteIpForwardEntry(&r), 0);
    EXPECT_EQ(m_model->routes().size(), before);
    EXPECT_EQ(header(lastRequest()).rtm_type, BSD_RTM_GET) << "no delete was sent";

    EXPECT_EQ((m_table.SetIpForwardEntry(nullptr)), -1);
    EXPECT_EQ((m_table.DeleteIpForwardEntry(nullptr)), -1);
}

TEST_F(RouteTableModel, ForwardTableSizeProtocolAndSkippedRoutes)
{
    ASSERT_TRUE(m_model->sendTraffic("192.0.2.55")); // a cloned host route: never listed
    CModelRouteBackend::Route proto;
    proto.dst = sa("203.0.113.0");
    proto.prefix = 24;
    proto.gateway = sa("192.0.2.1");
    proto.ifindex = 4;
    proto.flags = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_PROTO1;
    m_model->insert(proto);
    CModelRouteBackend::Route host;
    host.dst = sa("198.51.100.99");
    host.prefix = 32;
    host.gateway = sa("198.51.100.1");
    host.ifindex = 5;
    host.flags = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_HOST;
    host.hopcount = 3;
    host.expire = -5;
    m_model->insert(host);
    // Listed: 0/0, 127/8, 192.0.2/24, 198.51.100/24, 198.51.100.99 (the IPv6 routes never).
    const DWORD need = 4 + 56 * 5;

    DWORD size = 0;
    EXPECT_EQ(m_table.GetIpForwardTable(nullptr, &size, FALSE), 1);
    EXPECT_EQ(size, need);

    std::vector<uint8_t> buf(need);
    auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buf.data());
    size = need - 56; // one row short
    EXPECT_EQ(m_table.GetIpForwardTable(table, &size, FALSE), 1);
    EXPECT_EQ(size, need);
    EXPECT_EQ(table->dwNumEntries, 4u);
    size = need;
    ASSERT_EQ(m_table.GetIpForwardTable(table, &size, TRUE), 0);
    EXPECT_EQ(size, need);
    ASSERT_EQ(table->dwNumEntries, 5u);

    const MIB_IPFORWARDROW& def = table->table[0];
    EXPECT_EQ(def.dwForwardDest, 0u);
    EXPECT_EQ(def.dwForwardMask, 0u);
    EXPECT_EQ(def.dwForwardNextHop, ip("192.0.2.1"));
    EXPECT_EQ(def.dwForwardType, 2u);
    const MIB_IPFORWARDROW& lan = table->table[2];
    EXPECT_EQ(lan.dwForwardDest, ip("192.0.2.0"));
    EXPECT_EQ(lan.dwForwardMask, ip("255.255.255.0"));
    EXPECT_EQ(lan.dwForwardType, 18u);
    EXPECT_EQ(lan.dwForwardNextHop, ip("192.0.2.10"));
    const MIB_IPFORWARDROW& h = table->table[4];
    EXPECT_EQ(h.dwForwardDest, ip("198.51.100.99"));
    EXPECT_EQ(h.dwForwardMask, 0xFFFFFFFFu);
    EXPECT_EQ(h.dwForwardMetric1, 3u);
    EXPECT_EQ(static_cast<int32_t>(h.dwForwardAge), -5);
    EXPECT_EQ(h.dwForwardIfIndex, 5u);

    // A size below the count itself: nothing is written into the caller's buffer.
    uint8_t tiny[2] = {0xAA, 0xAA};
    size = sizeof(tiny);
    EXPECT_EQ(m_table.GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(tiny), &size, FALSE), 1);
    EXPECT_EQ(tiny[0], 0xAA);
    EXPECT_EQ(size, need);
}

TEST_F(RouteTableModel, FamilyNeutralRequestsTable)
{
    struct Case {
        const char* what;
        ROUTE_TABLE_ENTRY e;
        uint8_t type;
        uint32_t flags; // as sent
        uint32_t addrs;
        size_t length;
    } cases[] = {
        {"IPv6 link-local destination", entry("fe80::%5", 64, nullptr, 5), BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_STATIC,
         0x7, 92 + 28 + 20 + 28},
        {"interface without gateway", entry("203.0.113.0", 24, nullptr, 7, BSD_RTF_UP | BSD_RTF_GATEWAY), BSD_RTM_ADD,
         BSD_RTF_UP, 0x7, 92 + 16 + 20 + 16},
        {"neither gateway nor interface", entry("203.0.113.0", 24), BSD_RTM_DELETE, BSD_RTF_UP | BSD_RTF_STATIC, 0x5,
         92 + 16 + 16},
        {"host route", entry("203.0.113.9", 32, "192.0.2.1", 4), BSD_RTM_ADD,
         BSD_RTF_UP | BSD_RTF_STATIC | BSD_RTF_GATEWAY | BSD_RTF_HOST, 0x7, 92 + 16 + 16 + 16},
        {"cloning full prefix", entry("2001:db8::9", 128, "2001:db8:4::1", 4, BSD_RTF_UP | BSD_RTF_CLONING),
         BSD_RTM_CHANGE, BSD_RTF_UP | BSD_RTF_CLONING | BSD_RTF_GATEWAY, 0x7, 92 + 28 + 28 + 28},
        {"default: empty netmask", entry("0.0.0.0", 0, "192.0.2.1", 4, BSD_RTF_UP | BSD_RTF_PRCLONING), BSD_RTM_CHANGE,
         BSD_RTF_UP | BSD_RTF_GATEWAY, 0x7, 92 + 16 + 16 + 4},
    };
    for (Case& c : cases) {
        ROUTE_TABLE_ENTRY before = c.e;
        CMacOSXRouteTable::UpdateIpForwardEntry2(&c.e, c.type);
        EXPECT_EQ(std::memcmp(&before, &c.e, sizeof(before)), 0) << c.what << ": the caller's entry is untouched";
        auto req = lastRequest();
        ASSERT_EQ(req.size(), c.length) << c.what;
        bsd_rt_msghdr h = header(req);
        EXPECT_EQ(h.rtm_type, c.type) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(h.rtm_flags), c.flags) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(h.rtm_addrs), c.addrs) << c.what;
        EXPECT_EQ(h.rtm_index, static_cast<uint16_t>(c.e.InterfaceIndex)) << c.what;
    }
    // The zone went into bytes three and four, the scope id out.
    CMacOSXRouteTable::UpdateIpForwardEntry2(&cases[0].e, BSD_RTM_ADD);
    auto req = lastRequest();
    bsd_sockaddr_in6 dst;
    std::memcpy(&dst, req.data() + 92, sizeof(dst));
    EXPECT_EQ(dst.sin6_addr.s6_addr[2], 0);
    EXPECT_EQ(dst.sin6_addr.s6_addr[3], 5);
    EXPECT_EQ(dst.sin6_scope_id, 0u);
    bsd_sockaddr_dl gw;
    std::memcpy(&gw, req.data() + 120, sizeof(gw));
    EXPECT_EQ(gw.sdl_len, 20);
    EXPECT_EQ(gw.sdl_family, BSD_AF_LINK);
    EXPECT_EQ(gw.sdl_index, 5);
}

TEST_F(RouteTableModel, FamilyNeutralResultCodes)
{
    auto e = entry("203.0.113.0", 24, "192.0.2.1", 4, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC);
    ASSERT_EQ(m_table.CreateIpForwardEntry2(&e), 0);
    EXPECT_EQ(m_table.CreateIpForwardEntry2(&e), -4);
    EXPECT_EQ(m_table.SetIpForwardEntry2(&e), 0);
    EXPECT_EQ(m_table.DeleteIpForwardEntry2(&e), 0);
    EXPECT_EQ(m_table.DeleteIpForwardEntry2(&e), -3);
    auto unreachable = entry("203.0.113.0", 24, "203.0.113.1", 4, BSD_RTF_UP | BSD_RTF_GATEWAY);
    EXPECT_EQ(m_table.CreateIpForwardEntry2(&unreachable), ENETUNREACH) << "another write error gives its errno";
    // The kernel's link-local delete error comes through as EINVAL.
    auto ll = entry("fe80::%4", 64, nullptr, 4, BSD_RTF_UP);
    EXPECT_EQ(m_table.DeleteIpForwardEntry2(&ll), EINVAL);

    size_t sent = m_model->requests().size();
    auto noLen = entry("203.0.113.0", 24);
    noLen.Destination.ss_len = 0;
    auto link = entry("203.0.113.0", 24);
    link.Destination.ss_family = BSD_AF_LINK;
    auto wide = entry("203.0.113.0", 33, "192.0.2.1");
    auto wide6 = entry("2001:db8::", 129, "2001:db8:4::1");
    for (ROUTE_TABLE_ENTRY* bad : {&noLen, &link, &wide, &wide6})
        EXPECT_EQ(m_table.CreateIpForwardEntry2(bad), -1);
    EXPECT_EQ(m_table.CreateIpForwardEntry2(nullptr), -1);
    EXPECT_EQ(m_model->requests().size(), sent) << "refused entries never reach the socket";
}

TEST_F(RouteTableModel, BestRouteFillsTheEntry)
{
    struct Case {
        const char* dst;
        const char* dest; // the route's destination
        unsigned prefix;
        const char* gw; // "" when the route has none
        uint64_t ifindex;
    } cases[] = {
        {"203.0.113.1", "0.0.0.0", 0, "192.0.2.1", 4},
        {"192.0.2.200", "192.0.2.0", 24, "", 4},
        {"fe80::abc%4", "fe80::", 64, "", 4},
        {"2001:db8:4::99", "2001:db8:4::", 64, "", 4},
    };
    for (const Case& c : cases) {
        ROUTE_TABLE_ENTRY e;
        std::memset(&e, 0, sizeof(e));
        e.Destination = sa(c.dst);
        e.Destination.ss_len = 0; // filled in by the call
        ASSERT_EQ(m_table.GetBestRoute2(&e), 0) << c.dst;
        EXPECT_EQ(lastRequest().size(), 92u + (e.Destination.ss_family == BSD_AF_INET6 ? 28 : 16) + 20) << c.dst;
        ROUTE_TABLE_ENTRY want = entry(c.dest, c.prefix);
        if (want.Destination.ss_family == BSD_AF_INET6 && c.dest[0] == 'f')
            reinterpret_cast<bsd_sockaddr_in6*>(&want.Destination)->sin6_scope_id = 4;
        EXPECT_EQ(std::memcmp(&e.Destination, &want.Destination, sizeof(bsd_sockaddr_in6)), 0) << c.dst;
        EXPECT_EQ(e.PrefixLength, c.prefix) << c.dst;
        EXPECT_EQ(e.InterfaceIndex, c.ifindex) << c.dst;
        if (*c.gw) {
            bsd_sockaddr_storage g = sa(c.gw);
            EXPECT_EQ(std::memcmp(&e.Gateway, &g, 16), 0) << c.dst;
        } else {
            EXPECT_EQ(e.Gateway.ss_family, 0) << c.dst;
        }
        EXPECT_EQ(e.Flags & BSD_RTF_DONE, 0u);
    }
    ASSERT_TRUE(m_model->sendTraffic("192.0.2.201"));
    ROUTE_TABLE_ENTRY h = entry("192.0.2.201", 0);
    ASSERT_EQ(m_table.GetBestRoute2(&h), 0);
    EXPECT_EQ(h.PrefixLength, 32);

    EXPECT_EQ(m_table.GetBestRoute2(nullptr), -1);
    ROUTE_TABLE_ENTRY none = entry("fe80::1%5", 0);
    EXPECT_EQ(m_table.GetBestRoute2(&none), -1);
    auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(&none.Destination);
    EXPECT_EQ(in6->sin6_addr.s6_addr[3], 5) << "on failure the destination stays prepared (kernel form)";
}

TEST_F(RouteTableModel, ForwardTable2FamiliesAndArguments)
{
    ROUTE_TABLE* table = nullptr;
    EXPECT_EQ(m_table.GetIpForwardTable2(17, &table), -1);
    EXPECT_EQ(m_table.GetIpForwardTable2(BSD_AF_INET, nullptr), -1);
    ROUTE_TABLE* bogus = reinterpret_cast<ROUTE_TABLE*>(0x1);
    EXPECT_EQ(m_table.GetIpForwardTable2(BSD_AF_INET, &bogus), -1);
    EXPECT_EQ(bogus, reinterpret_cast<ROUTE_TABLE*>(0x1));

    ASSERT_TRUE(m_model->sendTraffic("192.0.2.55"));
    struct Case {
        uint8_t family;
        unsigned count;
    } cases[] = {{0, 7}, {BSD_AF_INET, 4}, {BSD_AF_INET6, 3}};
    // IPv4: 0/0, 127/8, 192.0.2/24, 198.51.100/24; IPv6: fe80::%4/64, 2001:db8:4::/64, and one more
    // added below.
    auto e = entry("2001:db8:77::", 48, "fe80::1%4", 4, BSD_RTF_UP | BSD_RTF_GATEWAY);
    ASSERT_EQ(m_table.CreateIpForwardEntry2(&e), 0);
    for (const Case& c : cases) {
        table = nullptr;
        ASSERT_EQ(m_table.GetIpForwardTable2(c.family, &table), 0);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->NumEntries, c.count) << int(c.family);
        for (uint32_t i = 0; i < table->NumEntries; ++i) {
            const ROUTE_TABLE_ENTRY& r = table->Table[i];
            EXPECT_FALSE(r.Flags & BSD_RTF_WASCLONED);
            if (r.Destination.ss_family != BSD_AF_INET6)
                continue;
            auto* d = reinterpret_cast<const bsd_sockaddr_in6*>(&r.Destination);
            if (d->sin6_addr.s6_addr[0] == 0xfe) {
                EXPECT_EQ(d->sin6_addr.s6_addr[2] | d->sin6_addr.s6_addr[3], 0) << "zone bytes cleared";
                EXPECT_EQ(d->sin6_scope_id, 4u);
            }
            if (r.PrefixLength == 48) {
                auto* g = reinterpret_cast<const bsd_sockaddr_in6*>(&r.Gateway);
                EXPECT_EQ(g->sin6_scope_id, 4u);
                EXPECT_EQ(g->sin6_addr.s6_addr[3], 0);
            } else {
                EXPECT_EQ(r.Gateway.ss_family, 0) << "a link-layer gateway gives an empty gateway";
            }
        }
        m_table.FreeIpForwardTable2(table);
    }
    m_table.FreeIpForwardTable2(nullptr);
}

TEST(RouteTableZones, ConvertAndExtractTable)
{
    struct Case {
        const char* addr;
        uint32_t scope; // scope id before
        uint8_t b2, b3; // embedded bytes before
        void (*op)(bsd_sockaddr*);
        uint32_t scopeAfter;
        uint8_t b2After, b3After;
    } cases[] = {
        {"fe80::1", 5, 0, 0, CMacOSXRouteTable::ConvertLLScope, 0, 0, 5},
        {"fe80::1", 0x1234, 0, 0, CMacOSXRouteTable::ConvertLLScope, 0, 0x12, 0x34},
        {"2001:db8::1", 3, 0, 0, CMacOSXRouteTable::ConvertLLScope, 0, 0, 3}, // any address with a scope
        {"fe80::1", 0, 0, 0, CMacOSXRouteTable::ConvertLLScope, 0, 0, 0},
        {"fe80::1", 0, 0, 7, CMacOSXRouteTable::ExtractLLScope, 7, 0, 0},
        {"ff02::1", 0, 1, 2, CMacOSXRouteTable::ExtractLLScope, 0x102, 0, 0},
        {"ff32::1", 0, 0, 7, CMacOSXRouteTable::ExtractLLScope, 0, 0, 7}, // flag nibble 3: not scoped
        {"fe80::1", 9, 0, 7, CMacOSXRouteTable::ExtractLLScope, 9, 0, 0}, // differing: scope id kept
        {"2001:db8::1", 3, 0, 0, CMacOSXRouteTable::ExtractLLScope, 0, 0xd, 0xb8},
    };
    for (const Case& c : cases) {
        bsd_sockaddr_storage ss = sa(c.addr);
        auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(&ss);
        in6->sin6_scope_id = c.scope;
        if (c.b2 || c.b3) {
            in6->sin6_addr.s6_addr[2] = c.b2;
            in6->sin6_addr.s6_addr[3] = c.b3;
        }
        c.op(reinterpret_cast<bsd_sockaddr*>(&ss));
        EXPECT_EQ(in6->sin6_scope_id, c.scopeAfter) << c.addr << " " << c.scope;
        EXPECT_EQ(in6->sin6_addr.s6_addr[2], c.b2After) << c.addr;
        EXPECT_EQ(in6->sin6_addr.s6_addr[3], c.b3After) << c.addr;
    }
    bsd_sockaddr_in v4{};
    v4.sin_len = sizeof(v4);
    v4.sin_family = BSD_AF_INET;
    v4.sin_addr.s_addr = ip("192.0.2.1");
    bsd_sockaddr_in copy = v4;
    CMacOSXRouteTable::ConvertLLScope(reinterpret_cast<bsd_sockaddr*>(&v4));
    CMacOSXRouteTable::ExtractLLScope(reinterpret_cast<bsd_sockaddr*>(&v4));
    CMacOSXRouteTable::ExtractLLScope(nullptr);
    EXPECT_EQ(std::memcmp(&v4, &copy, sizeof(v4)), 0);
}

TEST_F(RouteTableModel, AddressTablesListInterfacesThatAreUpAndRunning)
{
    m_model->setInterfaceFlags(5, IFF_UP); // up but not running
    DWORD size = 0;
    EXPECT_EQ(m_table.GetIpAddrTable(nullptr, &size, FALSE), 1);
    ASSERT_EQ(size, 4u + 24 * 2); // 127.0.0.1 and 192.0.2.10
    std::vector<uint8_t> buf(size);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buf.data());
    ASSERT_EQ(m_table.GetIpAddrTable(table, &size, FALSE), 0);
    ASSERT_EQ(table->dwNumEntries, 2u);
    const MIB_IPADDRROW& en0 = table->table[1];
    EXPECT_EQ(en0.dwAddr, ip("192.0.2.10"));
    EXPECT_EQ(en0.dwIndex, 4u);
    EXPECT_EQ(en0.dwMask, ip("255.255.255.0"));
    EXPECT_EQ(en0.dwBCastAddr, ip("192.0.2.255"));
    EXPECT_EQ(en0.dwReasmSize & (IFF_UP | IFF_RUNNING), unsigned(IFF_UP | IFF_RUNNING));
    EXPECT_EQ(en0.wType, 2);
    size = 4 + 24;
    EXPECT_EQ(m_table.GetIpAddrTable(table, &size, FALSE), 1);
    EXPECT_EQ(size, 4u + 24 * 2);
    EXPECT_EQ(table->dwNumEntries, 1u);

    struct Case {
        uint8_t family;
        unsigned count;
    } cases[] = {{0, 4}, {BSD_AF_INET, 2}, {BSD_AF_INET6, 2}, {17, 0}};
    for (const Case& c : cases) {
        IPADDR_TABLE* t = nullptr;
        ASSERT_EQ(m_table.GetIpAddrTable2(c.family, &t), 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->NumEntries, c.count) << int(c.family);
        for (uint32_t i = 0; i < t->NumEntries; ++i) {
            const IPADDR_TABLE_ENTRY& e = t->Table[i];
            EXPECT_NE(e.InterfaceIndex, 5u);
            auto* in6 = reinterpret_cast<const bsd_sockaddr_in6*>(&e.Address);
            if (e.Address.ss_family == BSD_AF_INET6 && in6->sin6_addr.s6_addr[0] == 0xfe) {
                EXPECT_EQ(in6->sin6_scope_id, 4u);
                EXPECT_EQ(in6->sin6_addr.s6_addr[3], 0);
            }
            EXPECT_EQ(e.PrefixLength, e.Address.ss_family == BSD_AF_INET6 ? 64 : (e.InterfaceIndex == 1 ? 8 : 24));
        }
        m_table.FreeIpAddrTable2(t);
    }
    IPADDR_TABLE* existing = reinterpret_cast<IPADDR_TABLE*>(0x1);
    EXPECT_EQ(m_table.GetIpAddrTable2(0, &existing), -1);
    EXPECT_EQ(m_table.GetIpAddrTable2(0, nullptr), -1);
}

TEST(RouteTableIBridge, RecognisedFromTheServicesInterfaceSettings)
{
    StoreRoot root;
    {
        // No settings at all yet: false whatever the name.
        CMacOSXRouteTable empty;
        EXPECT_FALSE(CMacOSXRouteTable::isIBridgeInterface("en5"));
    }
    auto settings = [](const char* a_device, const char* a_user, CFBooleanRef a_hidden) {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        if (a_device)
            CFDictionarySetValue(
                d, CFSTR("DeviceName"),
                CFHolder<CFStringRef>(CFStringCreateWithCString(nullptr, a_device, kCFStringEncodingUTF8)).get());
        if (a_user)
            CFDictionarySetValue(
                d, CFSTR("UserDefinedName"),
                CFHolder<CFStringRef>(CFStringCreateWithCString(nullptr, a_user, kCFStringEncodingUTF8)).get());
        if (a_hidden)
            CFDictionarySetValue(d, CFSTR("HiddenConfiguration"), a_hidden);
        return CFHolder<CFMutableDictionaryRef>(d);
    };
    {
        DynamicStore store(nullptr);
        ASSERT_TRUE(
            store.setKey("Setup:/Network/Service/A/Interface", settings("en5", "iBridge", kCFBooleanTrue).get()));
        ASSERT_TRUE(store.setKey("Setup:/Network/Service/B/Interface", settings("en6", "iBridge", nullptr).get()));
        ASSERT_TRUE(store.setKey("Setup:/Network/Service/C/Interface", settings("en7", nullptr, kCFBooleanTrue).get()));
        ASSERT_TRUE(
            store.setKey("Setup:/Network/Service/D/Interface", settings("en8", "iBridge", kCFBooleanFalse).get()));
        ASSERT_TRUE(store.setKey("Setup:/Network/Service/E/Interface", CFSTR("not a dictionary")));
        ASSERT_TRUE(store.setKey("Setup:/Network/Service/F/IPv4", settings("en9", "iBridge", kCFBooleanTrue).get()));
    }
    CMacOSXRouteTable table;
    struct Case {
        const char* name;
        bool ibridge;
    } cases[] = {
        {"en5", true},
        {"en6", false} /* no HiddenConfiguration */,
        {"en7", false} /* no user name */,
        {"en8", false} /* hidden false */,
        {"en9", false} /* not an interface key */,
        {"EN5", false},
        {"utun0", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMacOSXRouteTable::isIBridgeInterface(c.name), c.ibridge) << (c.name ? c.name : "null");
}

TEST(RouteTableStrings, GetCFString)
{
    EXPECT_EQ(GetCFString(nullptr), "");
    EXPECT_EQ(GetCFString(CFSTR("utun3")), "utun3");
    CFHolder<CFStringRef> s(CFStringCreateWithCString(nullptr, "Wi-Fi \xc3\xa9t\xc3\xa9", kCFStringEncodingUTF8));
    EXPECT_EQ(GetCFString(s.get()), "Wi-Fi \xc3\xa9t\xc3\xa9");
}

TEST_F(RouteTableModel, ForwardTableRetriesWhileTheTableGrows)
{
    // A route appears between the size query and the fetch: the fetch finds no room and the query
    // starts again, at most three times.
    struct Case {
        unsigned growFor; // dumps after which a route is added
        int result;
    } cases[] = {{1, 0}, {2, 0}, {100, -1}};
    unsigned added = 0;
    for (const Case& c : cases) {
        m_model->setDumpHook([&](unsigned a_n) {
            // Odd dumps are size queries: the table grows right after them.
            if (a_n % 2 == 0 && added < c.growFor) {
                CModelRouteBackend::Route r;
                r.dst = sa(("198.51.100." + std::to_string(++added % 250)).c_str());
                r.prefix = 32;
                r.gateway = sa("198.51.100.1");
                r.ifindex = 5;
                r.flags = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_HOST;
                m_model->insert(r);
            }
        });
        added = 0;
        DWORD size = 0;
        EXPECT_EQ(m_table.GetIpForwardTable(nullptr, &size, FALSE), c.result == 0 ? 1 : -1) << c.growFor;
        m_model->setDumpHook(nullptr);
    }
}

TEST_F(RouteTableModel, ForwardTable2CarriesMetricsAndExpiry)
{
    CModelRouteBackend::Route r;
    r.dst = sa("198.51.100.99");
    r.prefix = 32;
    r.gateway = sa("198.51.100.1");
    r.ifindex = 5;
    r.flags = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_HOST;
    r.hopcount = 4;
    r.expire = -7;
    m_model->insert(r);
    ROUTE_TABLE* table = nullptr;
    ASSERT_EQ(m_table.GetIpForwardTable2(BSD_AF_INET, &table), 0);
    bool seen = false;
    for (uint32_t i = 0; i < table->NumEntries; ++i) {
        const ROUTE_TABLE_ENTRY& e = table->Table[i];
        if (e.PrefixLength != 32)
            continue;
        seen = true;
        EXPECT_EQ(e.Metric, 4u);
        EXPECT_EQ(static_cast<int64_t>(e.Expire), -7) << "sign-extended";
        EXPECT_EQ(e.InterfaceIndex, 5u);
        EXPECT_EQ(e.Protocol, 0u);
    }
    EXPECT_TRUE(seen);
    m_table.FreeIpForwardTable2(table);
}

TEST(RouteTableModelIPv6Only, ForwardTableWithoutIPv4RoutesLeavesTheSizeAlone)
{
    StoreRoot store;
    auto model = std::make_shared<CModelRouteBackend>();
    RouteBackendScope scope(model);
    model->addInterface(4, "en0");
    ASSERT_EQ(model->addAddress(4, "2001:db8:4::10", 64), 0);
    CMacOSXRouteTable table;

    DWORD size = 12345;
    EXPECT_EQ(table.GetIpForwardTable(nullptr, &size, FALSE), 0);
    EXPECT_EQ(size, 12345u);
    MIB_IPFORWARDTABLE t;
    t.dwNumEntries = 99;
    size = sizeof(t);
    EXPECT_EQ(table.GetIpForwardTable(&t, &size, FALSE), 0);
    EXPECT_EQ(t.dwNumEntries, 0u);
    EXPECT_EQ(size, sizeof(t));
}
