// Route records as log lines, row conversion, flag letters and the interface's default bodies.
#include <platform/CRouteTable.h>

#include <base/UErrorLog.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Collects the process log's lines.
class CaptureLog : public IUErrorLog {
public:
    CaptureLog() { errorLog = this; }
    ~CaptureLog() override { errorLog = nullptr; }
    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int) override {}
    int GetLogLevel() override { return LOGSETTING_EXTENDED; }
    int WriteLogItem(const char* a_pszText) override
    {
        lines.emplace_back(a_pszText);
        return static_cast<int>(lines.back().size());
    }
    bool has(const std::string& a_function, const std::string& a_message) const
    {
        for (const auto& l : lines)
            if (l.rfind("1, ", 0) == 0 && l.find(", " + a_function + ", " + a_message + "\n") != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

DWORD IP(const char* a_text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, a_text, &a), 1);
    return a.s_addr;
}

MIB_IPFORWARDROW Row(const char* a_dest, const char* a_mask, const char* a_next, DWORD a_if, DWORD a_flags,
                     DWORD a_age = 0)
{
    MIB_IPFORWARDROW r{};
    r.dwForwardDest = IP(a_dest);
    r.dwForwardMask = IP(a_mask);
    r.dwForwardNextHop = IP(a_next);
    r.dwForwardIfIndex = a_if;
    r.dwForwardMetric5 = a_flags;
    r.dwForwardAge = a_age;
    return r;
}

TEST(RouteTableText, GoldenLines)
{
    EXPECT_EQ(std::string(CRouteTable::toHumanReadable(static_cast<const ROUTE_TABLE_ENTRY*>(nullptr))),
              "Destination                               Gateway                           Flags      "
              "Netif          Expire       Proto                  Preferred Source Address           ");
    EXPECT_EQ(std::string(CRouteTable::toHumanReadable(static_cast<const MIB_IPFORWARDROW*>(nullptr))),
              std::string(CRouteTable::toHumanReadable(static_cast<const ROUTE_TABLE_ENTRY*>(nullptr))));

    // A route to a link on no interface: link#0 and (0).
    ROUTE_TABLE_ENTRY link{};
    auto* d4 = reinterpret_cast<bsd_sockaddr_in*>(&link.Destination);
    d4->sin_family = BSD_AF_INET;
    d4->sin_addr.s_addr = IP("192.0.2.0");
    link.PrefixLength = 24;
    link.Flags = 0x1000803;
    EXPECT_EQ(std::string(CRouteTable::toHumanReadable(&link)),
              "192.0.2.0/24                              link#0                            UGSI       "
              "(0)            0            ");

    // Rows: the mask becomes the prefix; index 1 is the loopback, shown by its system name.
    const MIB_IPFORWARDROW host = Row("198.51.100.7", "255.255.255.255", "192.0.2.1", 1, 0x805, 3600);
    EXPECT_EQ(std::string(CRouteTable::toHumanReadable(&host)),
              "198.51.100.7/32                           192.0.2.1                         UHS        "
              "lo0(1)         3600         ");
    const MIB_IPFORWARDROW def = Row("0.0.0.0", "0.0.0.0", "192.0.2.1", 32767, 0x803);
    EXPECT_EQ(std::string(CRouteTable::toHumanReadable(&def)),
              "0.0.0.0/0                                 192.0.2.1                         UGS        "
              "(32767)        0            ");
    const MIB_IPFORWARDROW net = Row("192.0.2.0", "255.255.255.0", "192.0.2.1", 0, 0x1);
    EXPECT_EQ(std::string(CRouteTable::toHumanReadable(&net)).substr(0, 42),
              "192.0.2.0/24                              ");

    // IPv6, and an expiry the kernel reported as -1 (sign-extended).
    ROUTE_TABLE_ENTRY v6{};
    auto* d6 = reinterpret_cast<bsd_sockaddr_in6*>(&v6.Destination);
    d6->sin6_len = sizeof *d6;
    d6->sin6_family = BSD_AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::", &d6->sin6_addr), 1);
    auto* g6 = reinterpret_cast<bsd_sockaddr_in6*>(&v6.Gateway);
    g6->sin6_len = sizeof *g6;
    g6->sin6_family = BSD_AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &g6->sin6_addr), 1);
    v6.PrefixLength = 32;
    v6.InterfaceIndex = 1;
    v6.Flags = 0x803;
    v6.Expire = static_cast<ULONGLONG>(static_cast<int64_t>(-1));
    EXPECT_EQ(std::string(CRouteTable::toHumanReadable(&v6)),
              "2001:db8::/32                             2001:db8::1                       UGS        "
              "lo0(1)         18446744073709551615   ");
}

TEST(RouteTableText, FlagLetters)
{
    const struct {
        DWORD flags;
        const char* letters;
    } cases[] = {
        {0x1000803, "UGSI"},
        {0x2000, ""},
        {0x80000, ""},
        {0, ""},
        {0xFE000000, ""},
        {0x4000 | 0x8000 | 0x40000, "213"},
        {0xFFFFFFFF, "UGHRDMdeCXLSB21cW3ilbmI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(CRouteTable::HumanReadableRouteFlags(c.flags)), c.letters) << std::hex << c.flags;
}

TEST(RouteTableConvert, FieldsAndFailures)
{
    CaptureLog log;
    MIB_IPFORWARDROW row = Row("198.51.100.0", "255.255.255.128", "192.0.2.1", 7, 0x803, 55);
    row.dwForwardProto = 3;
    row.dwForwardMetric1 = 9;
    ROUTE_TABLE_ENTRY e;
    std::memset(&e, 0xAB, sizeof e);
    ASSERT_EQ(CRouteTable::ConvertEntry(&e, &row), 0);
    const auto* dest = reinterpret_cast<const bsd_sockaddr_in*>(&e.Destination);
    const auto* gw = reinterpret_cast<const bsd_sockaddr_in*>(&e.Gateway);
    EXPECT_EQ(dest->sin_len, 0);
    EXPECT_EQ(dest->sin_family, BSD_AF_INET);
    EXPECT_EQ(dest->sin_addr.s_addr, IP("198.51.100.0"));
    EXPECT_EQ(gw->sin_len, 0);
    EXPECT_EQ(gw->sin_family, BSD_AF_INET);
    EXPECT_EQ(gw->sin_addr.s_addr, IP("192.0.2.1"));
    EXPECT_EQ(e.PrefixLength, 25);
    EXPECT_EQ(e.InterfaceIndex, 7u);
    EXPECT_EQ(e.Metric, 9u);
    EXPECT_EQ(e.Expire, 55u);
    EXPECT_EQ(e.Flags, 0x803u);
    EXPECT_EQ(e.Protocol, 3u);
    EXPECT_EQ(e.Gateway.ss_pad2[100], 0) << "the entry is zeroed first";

    // Null target or source: -2, a level-1 line, nothing written.
    EXPECT_EQ(CRouteTable::ConvertEntry(nullptr, &row), -2);
    EXPECT_TRUE(log.has("CRouteTable::ConvertEntry", "Wrong arguments - 'to' is  NULL"));
    ROUTE_TABLE_ENTRY untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(CRouteTable::ConvertEntry(&untouched, nullptr), -2);
    EXPECT_TRUE(log.has("CRouteTable::ConvertEntry", "Wrong arguments - 'form' is NULL"));
    for (size_t i = 0; i < sizeof untouched; ++i)
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(&untouched)[i], 0xAB) << "byte " << i;
}

// An implementation that overrides only what must be overridden.
class MinimalRouteTable : public CRouteTable {
public:
    bool Init() override { return true; }
    int CreateIpForwardEntry(MIB_IPFORWARDROW*) override { return 0; }
    int SetIpForwardEntry(MIB_IPFORWARDROW*) override { return 0; }
    int DeleteIpForwardEntry(MIB_IPFORWARDROW*) override { return 0; }
    int GetIpForwardTable(MIB_IPFORWARDTABLE*, DWORD*, BOOL) override { return 0; }
    int GetIpAddrTable(MIB_IPADDRTABLE*, DWORD*, BOOL) override { return 0; }
    int GetAdaptersInfo(_IP_ADAPTER_INFO*, DWORD*) override { return 0; }
    int GetAdaptersAddresses(unsigned long, unsigned long, void*, void*, DWORD*) override { return 0; }
};

TEST(RouteTableDefaults, NotImplementedAndNeutral)
{
    CaptureLog log;
    MinimalRouteTable t;
    CRouteTable& rt = t;
    ROUTE_TABLE_ENTRY e;
    std::memset(&e, 0x5A, sizeof e);
    const ROUTE_TABLE_ENTRY before = e;
    ROUTE_TABLE* table = reinterpret_cast<ROUTE_TABLE*>(0x1);
    IPADDR_TABLE* addrs = reinterpret_cast<IPADDR_TABLE*>(0x1);

    EXPECT_EQ(rt.CreateIpForwardEntry2(&e), 1);
    EXPECT_EQ(rt.SetIpForwardEntry2(&e), 1);
    EXPECT_EQ(rt.DeleteIpForwardEntry2(&e), 1);
    EXPECT_EQ(rt.GetIpForwardTable2(BSD_AF_INET6, &table), 1);
    rt.FreeIpForwardTable2(nullptr);
    EXPECT_EQ(rt.GetBestRoute2(&e), 1);
    EXPECT_EQ(rt.GetIpAddrTable2(BSD_AF_INET6, &addrs), 1);
    rt.FreeIpAddrTable2(nullptr);
    for (const char* fn : {"CreateIpForwardEntry2", "SetIpForwardEntry2", "DeleteIpForwardEntry2", "GetIpForwardTable2",
                           "FreeIpForwardTable2", "GetBestRoute2", "GetIpAddrTable2", "FreeIpAddrTable2"})
        EXPECT_TRUE(log.has(std::string("CRouteTable::") + fn, "ERROR_CALL_NOT_IMPLEMENTED")) << fn;
    EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0);
    EXPECT_EQ(table, reinterpret_cast<ROUTE_TABLE*>(0x1));
    EXPECT_EQ(addrs, reinterpret_cast<IPADDR_TABLE*>(0x1));

    const size_t logged = log.lines.size();
    unsigned long metric = 77;
    _MIB_IPINTERFACE_TABLE* ifTable = nullptr;
    _MIB_IPINTERFACE_ROW row{};
    EXPECT_EQ(rt.GetInterfaceMetric(BSD_AF_INET, 1, metric), 1);
    EXPECT_EQ(metric, 77u);
    EXPECT_EQ(rt.FreeMibTable(nullptr), 1);
    EXPECT_EQ(rt.GetIpInterfaceTable(BSD_AF_INET, &ifTable), 1);
    EXPECT_EQ(ifTable, nullptr);
    EXPECT_EQ(rt.SetIpInterfaceEntry(&row), 1);
    EXPECT_EQ(rt.GetIpInterfaceEntry(&row), 1);
    EXPECT_EQ(log.lines.size(), logged) << "the neutral defaults log nothing";
}

} // namespace
