// The route and address pages from a route table of the test's own: exact rows, the rows of
// routes without a gateway or an interface name, and the failures that give no page at all.
#include <platform/auxiliary.h>

#include "aux_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

bsd_sockaddr_storage v4(const char* a_text)
{
    bsd_sockaddr_storage s{};
    auto& sin = reinterpret_cast<bsd_sockaddr_in&>(s);
    sin.sin_len = sizeof(bsd_sockaddr_in);
    sin.sin_family = BSD_AF_INET;
    inet_pton(AF_INET, a_text, &sin.sin_addr);
    return s;
}

bsd_sockaddr_storage v6(const char* a_text, uint32_t a_zone = 0)
{
    bsd_sockaddr_storage s{};
    auto& sin6 = reinterpret_cast<bsd_sockaddr_in6&>(s);
    sin6.sin6_len = sizeof(bsd_sockaddr_in6);
    sin6.sin6_family = BSD_AF_INET6;
    sin6.sin6_scope_id = a_zone;
    inet_pton(AF_INET6, a_text, &sin6.sin6_addr);
    return s;
}

ROUTE_TABLE_ENTRY route(bsd_sockaddr_storage a_dest, BYTE a_plen, bsd_sockaddr_storage a_gateway, ULONGLONG a_index,
                        ULONGLONG a_metric)
{
    ROUTE_TABLE_ENTRY e{};
    e.Destination = a_dest;
    e.PrefixLength = a_plen;
    e.Gateway = a_gateway;
    e.InterfaceIndex = a_index;
    e.Metric = a_metric;
    return e;
}

IPADDR_TABLE_ENTRY address(bsd_sockaddr_storage a_addr, BYTE a_plen, DWORD a_index)
{
    IPADDR_TABLE_ENTRY e{};
    e.Address = a_addr;
    e.PrefixLength = a_plen;
    e.InterfaceIndex = a_index;
    return e;
}

constexpr ULONGLONG kLoopback = 1;    // "lo0" on this system
constexpr ULONGLONG kNoName = 987654; // an index without an interface

// A route table that hands out the lists it was given, in allocations it counts.
class ListRouteTable : public CRouteTable {
public:
    bool initOk = true;
    BYTE failFamily = 0; // GetIpForwardTable2 / GetIpAddrTable2 of this family give no table
    std::vector<ROUTE_TABLE_ENTRY> routes[2];
    std::vector<IPADDR_TABLE_ENTRY> addresses[2];
    int outstanding = 0;

    bool Init() override { return initOk; }
    int CreateIpForwardEntry(MIB_IPFORWARDROW*) override { return -1; }
    int SetIpForwardEntry(MIB_IPFORWARDROW*) override { return -1; }
    int DeleteIpForwardEntry(MIB_IPFORWARDROW*) override { return -1; }
    int GetIpForwardTable(MIB_IPFORWARDTABLE*, DWORD*, BOOL) override { return -1; }
    int GetIpAddrTable(MIB_IPADDRTABLE*, DWORD*, BOOL) override { return -1; }
    int GetAdaptersInfo(_IP_ADAPTER_INFO*, DWORD*) override { return -1; }
    int GetAdaptersAddresses(unsigned long, unsigned long, void*, void*, DWORD*) override { return -1; }

    int GetIpForwardTable2(BYTE a_family, ROUTE_TABLE** a_table) override
    {
        *a_table = a_family == failFamily ? nullptr : make<ROUTE_TABLE>(routes[slot(a_family)]);
        return *a_table ? 0 : -1;
    }
    void FreeIpForwardTable2(ROUTE_TABLE* a_table) override { release(a_table); }
    int GetIpAddrTable2(BYTE a_family, IPADDR_TABLE** a_table) override
    {
        *a_table = a_family == failFamily ? nullptr : make<IPADDR_TABLE>(addresses[slot(a_family)]);
        return *a_table ? 0 : -1;
    }
    void FreeIpAddrTable2(IPADDR_TABLE* a_table) override { release(a_table); }

private:
    static int slot(BYTE a_family) { return a_family == BSD_AF_INET6 ? 1 : 0; }

    template <class Table, class Entry>
    Table* make(const std::vector<Entry>& a_entries)
    {
        void* memory = ::operator new(sizeof(Table) + a_entries.size() * sizeof(Entry));
        auto* table = static_cast<Table*>(memory);
        table->NumEntries = static_cast<DWORD>(a_entries.size());
        if (!a_entries.empty())
            std::memcpy(static_cast<void*>(table->Table), a_entries.data(), a_entries.size() * sizeof(Entry));
        ++outstanding;
        return table;
    }
    void release(void* a_table)
    {
        if (a_table) {
            ::operator delete(a_table);
            --outstanding;
        }
    }
};

void fillSample(ListRouteTable& t)
{
    bsd_sockaddr_storage none{};
    t.routes[0] = {route(v4("0.0.0.0"), 0, v4("192.0.2.1"), kLoopback, 1),
                   route(v4("198.51.100.0"), 24, none, kNoName, 0)};
    t.routes[1] = {route(v6("::"), 0, v6("fe80::1", 1), kLoopback, 1024),
                   route(v6("2001:db8::"), 32, none, kLoopback, 256)};
    t.addresses[0] = {address(v4("192.0.2.10"), 24, kLoopback)};
    t.addresses[1] = {address(v6("fe80::10", 1), 64, kLoopback), address(v6("2001:db8::10"), 64, kNoName)};
}

TEST(RouteTablePages, RowsOfEachFamily)
{
    ListRouteTable t;
    fillSample(t);
    EXPECT_STREQ(GetIpForwardTableAsHTML(t),
                 "<html><body><table border=\"1\"><tr><th>Destination</th><th>Netmask</th><th>Gateway</th>"
                 "<th>If</th><th>Metric</th></tr>\n"
                 "<tr><td>0.0.0.0</td><td>0</td><td>192.0.2.1</td><td>lo0(1)</td><td>1</td>"
                 "<tr><td>198.51.100.0</td><td>24</td><td>0.0.0.0</td><td>(null)(987654)</td><td>0</td>"
                 "<tr><td>::</td><td>0</td><td>fe80::1</td><td>lo0(1)</td><td>1024</td>"
                 "<tr><td>2001:db8::</td><td>32</td><td>::</td><td>lo0(1)</td><td>256</td>"
                 "</table></body></html>");
    EXPECT_STREQ(GetIpAddrTableAsHTML(t),
                 "<html><body><table border=\"1\"><tr><th>Address</th><th>Netmask</th><th>If</th></tr>"
                 "<tr><td>192.0.2.10</td><td>24</td><td>lo0(1)</td></tr>\n"
                 "<tr><td>fe80::10</td><td>64</td><td>lo0(1)</td></tr>\n"
                 "<tr><td>2001:db8::10</td><td>64</td><td>(null)(987654)</td></tr>\n"
                 "</table></body></html>");
    EXPECT_EQ(t.outstanding, 0);
}

TEST(RouteTablePages, AnyFailureGivesNoPage)
{
    struct Case {
        const char* name;
        bool initOk;
        BYTE failFamily;
        const char* routeLog;
        const char* addressLog;
    } cases[] = {
        {"init", false, 0, "GetIpForwardTableAsHTML(), Could not init route table helper II",
         "GetIpAddrTableAsHTML(), Could not init route table helper II"},
        {"IPv4", true, BSD_AF_INET, "GetIpForwardTable2(AF_INET) failed, -1", "GetIpAddrTable2(AF_INET) failed, -1"},
        {"IPv6 after IPv4 rows", true, BSD_AF_INET6, "GetIpForwardTable2(AF_INET6) failed, -1",
         "GetIpAddrTable2(AF_INET6) failed, -1"},
    };
    for (const Case& c : cases) {
        ListRouteTable t;
        fillSample(t);
        t.initOk = c.initOk;
        t.failFamily = c.failFamily;
        CaptureLog log;
        EXPECT_STREQ(GetIpForwardTableAsHTML(t), "") << c.name;
        EXPECT_STREQ(GetIpAddrTableAsHTML(t), "") << c.name;
        EXPECT_TRUE(log.contains(c.routeLog)) << c.name;
        EXPECT_TRUE(log.contains(c.addressLog)) << c.name;
        EXPECT_EQ(t.outstanding, 0) << c.name; // the IPv4 table is freed when IPv6 fails
    }
}

// The kernel's pages build their own route table; when the dynamic store it reads cannot be
// opened they give no page, as for any other failure, instead of throwing.
TEST(RouteTablePages, NoRouteTableGivesNoPage)
{
    SCDynamicStoreSetTestRoot("not/an/absolute/folder"); // the store refuses it
    CaptureLog log;
    CString routes, addresses;
    EXPECT_NO_THROW(routes = GetIpForwardTableAsHTML());
    EXPECT_NO_THROW(addresses = GetIpAddrTableAsHTML());
    SCDynamicStoreSetTestRoot(nullptr);
    EXPECT_STREQ(routes, "");
    EXPECT_STREQ(addresses, "");
    EXPECT_TRUE(log.contains("GetIpForwardTableAsHTML(), Could not init route table helper II"));
    EXPECT_TRUE(log.contains("GetIpAddrTableAsHTML(), Could not init route table helper II"));
}

} // namespace
