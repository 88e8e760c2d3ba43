// Host texts, socket addresses in the BSD layout, masks and URLs.
// The address classifications and canonical texts below were checked once against Python 3.11's
// ipaddress module (ip_address(), str(), network(...).netmask) and are stored here.
#include <base/HostAddress.h>
#include <base/bsd_sockaddr.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <string>

namespace {

std::string str(const CString& a_s)
{
    return std::string(static_cast<const char*>(a_s), size_t(a_s.GetLength()));
}

std::string hex(const unsigned char* a_p, size_t a_n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < a_n; ++i) {
        s += d[a_p[i] >> 4];
        s += d[a_p[i] & 15];
    }
    return s;
}

} // namespace

TEST(HostAddressTypeTest, Table)
{
    const struct {
        const char* text;
        int kind;
    } cases[] = {
        {"192.0.2.1", 2},
        {"0.0.0.0", 2},
        {"255.255.255.255", 2},
        // Not dotted IPv4 (Python: invalid); without ":" the host-name rule decides.
        {"256.1.1.1", 1},
        {"1.2.3", 1},
        {"01.2.3.4", 1},
        {"2001:db8::1", 3},
        {"2001:DB8:0:0:0:0:0:1", 3},
        {"[2001:db8::1]", 3},
        {"::", 3},
        {"::1", 3},
        {"::ffff:192.0.2.1", 3},
        {"fe80::1%lo", 3},
        {"[fe80::1%lo]", 3},
        {"1:2:3:4:5:6:7:8", 3},
        {"fe80::1%", 0},
        {"2001:db8::1::2", 0},
        {"2001:db8:::1", 0},
        {"[2001:db8::1", 3},
        {"2001:db8::1]", 3},
        {"[[2001:db8::1]]", 0},
        {"host:8080", 0},
        {"gateway.example.com", 1},
        {"host_name", 1},
        {"-bad.example", 0},
        {"a!b", 0},
        {"a@b", 0},
        {"a<b", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.kind, HostAddressType::Parse(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(0, HostAddressType::Parse(static_cast<const char*>(nullptr)));
    EXPECT_EQ(1, HostAddressType::Parse(std::string(512, 'a').c_str()));
    EXPECT_EQ(0, HostAddressType::Parse(std::string(513, 'a').c_str()));
    EXPECT_EQ(3, HostAddressType::Parse(CString("[::1]")));
}

TEST(SockAddrTest, PtonNtopRoundTrip)
{
    const struct {
        const char* text;
        int family;
        const char* canonical;
    } cases[] = {
        {"192.0.2.1", BSD_AF_INET, "192.0.2.1"},
        {"0.0.0.0", BSD_AF_INET, "0.0.0.0"},
        {"2001:db8::1", BSD_AF_INET6, "2001:db8::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", BSD_AF_INET6, "2001:db8::1"},
        {"2001:DB8:0:0:1:0:0:1", BSD_AF_INET6, "2001:db8::1:0:0:1"},
        {"::", BSD_AF_INET6, "::"},
        {"1:2:3:4:5:6:7:8", BSD_AF_INET6, "1:2:3:4:5:6:7:8"},
        // Python 3.11 writes "::ffff:c000:201"; RFC 5952 section 5 (and the C library) keep the
        // dotted form for mapped addresses.
        {"::ffff:192.0.2.1", BSD_AF_INET6, "::ffff:192.0.2.1"},
    };
    for (const auto& c : cases) {
        bsd_sockaddr_storage ss;
        std::memset(&ss, 0xEE, sizeof(ss));
        unsigned size = sizeof(ss);
        ASSERT_EQ(0, sock_pton(c.text, reinterpret_cast<bsd_sockaddr*>(&ss), &size)) << c.text;
        EXPECT_EQ(c.family, ss.ss_family) << c.text;
        EXPECT_EQ(c.family == BSD_AF_INET ? 16u : 28u, size) << c.text;
        EXPECT_EQ(size, ss.ss_len) << c.text;
        EXPECT_EQ(c.canonical, str(sock_ntop(reinterpret_cast<bsd_sockaddr*>(&ss)))) << c.text;
    }
}

TEST(SockAddrTest, PtonRefusals)
{
    bsd_sockaddr_in6 in6;
    unsigned size = 16; // room for IPv4 only
    EXPECT_EQ(1, sock_pton("2001:db8::1", reinterpret_cast<bsd_sockaddr*>(&in6), &size));
    EXPECT_EQ(16u, size);
    for (const char* bad : {"1.2.3", "10.1", "0x7f.0.0.1", "256.1.1.1", "gateway.example.com", "2001:db8:::1", ""}) {
        bsd_sockaddr_storage ss;
        unsigned n = sizeof(ss);
        EXPECT_NE(0, sock_pton(bad, reinterpret_cast<bsd_sockaddr*>(&ss), &n)) << bad;
    }
    unsigned n = 28;
    EXPECT_EQ(-1, sock_pton(nullptr, reinterpret_cast<bsd_sockaddr*>(&in6), &n));
    EXPECT_EQ(-1, sock_pton("::1", nullptr, &n));
}

TEST(SockAddrTest, ScopedIPv6)
{
    unsigned lo = if_nametoindex("lo");
    ASSERT_NE(0u, lo);
    bsd_sockaddr_in6 in6;
    unsigned size = sizeof(in6);
    ASSERT_EQ(0, sock_pton("fe80::1%lo", reinterpret_cast<bsd_sockaddr*>(&in6), &size));
    EXPECT_EQ(lo, in6.sin6_scope_id);
    EXPECT_EQ(0xfe, in6.sin6_addr.s6_addr[0]);
    EXPECT_EQ(0, in6.sin6_addr.s6_addr[2]) << "the zone is not embedded in the address bytes";
    EXPECT_EQ(0, in6.sin6_addr.s6_addr[3]);
    EXPECT_EQ("fe80::1%lo", str(sock_ntop(reinterpret_cast<bsd_sockaddr*>(&in6))));

    in6.sin6_scope_id = 4242; // no interface has this index here
    EXPECT_EQ("fe80::1%4242", str(sock_ntop(reinterpret_cast<bsd_sockaddr*>(&in6))));
    in6.sin6_scope_id = 0;
    EXPECT_EQ("fe80::1", str(sock_ntop(reinterpret_cast<bsd_sockaddr*>(&in6))));

    // The same address straight from the kernel's layout.
    sockaddr_in6 lin{};
    lin.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::2", &lin.sin6_addr);
    lin.sin6_scope_id = lo;
    EXPECT_EQ("fe80::2%lo", str(sock_ntop(reinterpret_cast<sockaddr*>(&lin))));
    sockaddr_in l4{};
    l4.sin_family = AF_INET;
    inet_pton(AF_INET, "198.51.100.7", &l4.sin_addr);
    EXPECT_EQ("198.51.100.7", str(sock_ntop(reinterpret_cast<sockaddr*>(&l4))));

    bsd_sockaddr other{};
    other.sa_len = 16;
    other.sa_family = BSD_AF_LINK;
    EXPECT_EQ("", str(sock_ntop(&other)));
    EXPECT_EQ("", str(sock_ntop(static_cast<const bsd_sockaddr*>(nullptr))));
}

TEST(Plen2MaskTest, Table)
{
    const struct {
        int family;
        int prefix;
        int rc;
        const char* mask; // hex of the address bytes (Python's netmask.packed)
    } cases[] = {
        {BSD_AF_INET, 0, 0, "00000000"},
        {BSD_AF_INET, 1, 0, "80000000"},
        {BSD_AF_INET, 24, 0, "ffffff00"},
        {BSD_AF_INET, 31, 0, "fffffffe"},
        {BSD_AF_INET, 32, 0, "ffffffff"},
        {BSD_AF_INET, 33, -1, nullptr},
        {BSD_AF_INET, 128, -1, nullptr},
        {BSD_AF_INET, -1, -1, nullptr},
        {BSD_AF_INET6, 0, 0, "00000000000000000000000000000000"},
        {BSD_AF_INET6, 1, 0, "80000000000000000000000000000000"},
        {BSD_AF_INET6, 64, 0, "ffffffffffffffff0000000000000000"},
        {BSD_AF_INET6, 127, 0, "fffffffffffffffffffffffffffffffe"},
        {BSD_AF_INET6, 128, 0, "ffffffffffffffffffffffffffffffff"},
        {BSD_AF_INET6, 129, -1, nullptr},
    };
    for (const auto& c : cases) {
        // The mask's own size, then guard bytes: nothing may be written past the address.
        unsigned char buf[sizeof(bsd_sockaddr_in6) + 16];
        std::memset(buf, 0xA5, sizeof(buf));
        size_t size = c.family == BSD_AF_INET ? sizeof(bsd_sockaddr_in) : sizeof(bsd_sockaddr_in6);
        buf[1] = static_cast<unsigned char>(c.family);
        auto* sa = reinterpret_cast<bsd_sockaddr*>(buf);
        EXPECT_EQ(c.rc, plen2mask(c.prefix, sa)) << c.family << "/" << c.prefix;
        for (size_t i = size; i < sizeof(buf); ++i)
            ASSERT_EQ(0xA5, buf[i]) << "written past the mask at " << i << " for /" << c.prefix;
        if (c.rc != 0) {
            EXPECT_EQ(0xA5, buf[0]) << "a refused prefix leaves the mask alone";
            continue;
        }
        EXPECT_EQ(size, buf[0]);
        EXPECT_EQ(c.family, buf[1]);
        size_t off = c.family == BSD_AF_INET ? 4 : 8;
        EXPECT_EQ(c.mask, hex(buf + off, size == 16 ? 4 : 16)) << c.prefix;
        unsigned char back = 0xFF;
        EXPECT_EQ(0, sock_mask2plen(sa, &back));
        EXPECT_EQ(c.prefix, back);
    }
    bsd_sockaddr link{};
    link.sa_family = BSD_AF_LINK;
    EXPECT_EQ(-1, plen2mask(8, &link));
    EXPECT_EQ(-1, plen2mask(8, nullptr));
}

TEST(SockMask2PlenTest, TruncatedAndOddMasks)
{
    const struct {
        int len, family;
        const char* bytes; // address bytes as hex
        int rc;
        int prefix; // -1: left unchanged
    } cases[] = {
        {5, BSD_AF_INET, "ff", 0, 8}, // routing masks are cut after their last non-zero byte
        {7, BSD_AF_INET, "ffffff", 0, 24},
        {6, BSD_AF_INET, "fff0", 0, 12},
        {16, BSD_AF_INET, "ff00ff00", 0, 8},   // not contiguous: the leading run counts
        {0, BSD_AF_INET, "ffffffff", 0, -1},   // length byte 0: unchanged
        {4, BSD_AF_INET, "ffffffff", 0, 0},    // no address byte present
        {200, BSD_AF_INET, "ffffffff", 0, 32}, // a length beyond the address reads 4 bytes only
        {16, BSD_AF_INET6, "ffffffffffffffff", 0, 64},
        {28, BSD_AF_INET6, "ffffffffffffffffffffffffffffff80", 0, 121},
        {16, BSD_AF_LINK, "ffffffff", 0, -1},
    };
    for (const auto& c : cases) {
        unsigned char buf[sizeof(bsd_sockaddr_storage)] = {};
        buf[0] = static_cast<unsigned char>(c.len);
        buf[1] = static_cast<unsigned char>(c.family);
        size_t off = c.family == BSD_AF_INET6 ? 8 : 4;
        for (size_t i = 0; c.bytes[2 * i]; ++i)
            buf[off + i] = static_cast<unsigned char>(std::stoi(std::string(c.bytes + 2 * i, 2), nullptr, 16));
        unsigned char prefix = 0xEE;
        EXPECT_EQ(c.rc, sock_mask2plen(reinterpret_cast<bsd_sockaddr*>(buf), &prefix)) << c.bytes;
        EXPECT_EQ(c.prefix < 0 ? 0xEE : c.prefix, prefix) << c.len << " " << c.bytes;
    }
    unsigned char p = 0;
    EXPECT_EQ(-1, sock_mask2plen(nullptr, &p));
}

TEST(IPv4TextTest, Conversions)
{
    in_addr a;
    inet_pton(AF_INET, "192.0.2.1", &a);
    EXPECT_EQ("192.0.2.1", str(IPv4toString(a.s_addr)));
    EXPECT_EQ("1.0.0.0", str(IPv4toString(1)));
    EXPECT_EQ("255.255.255.255", str(IPv4toString(0xFFFFFFFFu)));

    bool ok = false;
    EXPECT_EQ(0xC0000201u, strIPtoDWORD("192.0.2.1", 7, &ok));
    EXPECT_TRUE(ok);
    for (const char* bad : {"192.0.2", "192.0.2.256", "host", "", " 192.0.2.1"}) {
        EXPECT_EQ(7u, strIPtoDWORD(bad, 7, &ok)) << bad;
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(7u, strIPtoDWORD(nullptr, 7, nullptr));
}

TEST(BsdSockaddrTest, ConversionBothWays)
{
    sockaddr_in6 lin{};
    lin.sin6_family = AF_INET6;
    lin.sin6_port = htons(443);
    lin.sin6_flowinfo = htonl(5);
    inet_pton(AF_INET6, "fe80::1", &lin.sin6_addr);
    lin.sin6_scope_id = 3;
    bsd_sockaddr_storage bsd;
    ASSERT_EQ(0, bsd_from_sockaddr(reinterpret_cast<sockaddr*>(&lin), sizeof(lin), &bsd));
    bsd_sockaddr_in6 b6;
    std::memcpy(&b6, &bsd, sizeof(b6));
    EXPECT_EQ(28, b6.sin6_len);
    EXPECT_EQ(30, b6.sin6_family);
    EXPECT_EQ(htons(443), b6.sin6_port);
    EXPECT_EQ(3u, b6.sin6_scope_id);
    EXPECT_EQ(0, std::memcmp(&b6.sin6_addr, &lin.sin6_addr, 16));

    sockaddr_storage back;
    socklen_t len = 0;
    ASSERT_EQ(0, bsd_to_sockaddr(reinterpret_cast<bsd_sockaddr*>(&bsd), &back, &len));
    EXPECT_EQ(sizeof(sockaddr_in6), len);
    EXPECT_EQ(0, std::memcmp(&back, &lin, sizeof(lin)));

    // A routing mask cut after its second byte: the rest reads as zero.
    unsigned char mask[16];
    std::memset(mask, 0xFF, sizeof(mask));
    mask[0] = 6;
    mask[1] = BSD_AF_INET;
    ASSERT_EQ(0, bsd_to_sockaddr(reinterpret_cast<bsd_sockaddr*>(mask), &back, &len));
    auto* l4 = reinterpret_cast<sockaddr_in*>(&back);
    EXPECT_EQ(AF_INET, l4->sin_family);
    EXPECT_EQ(htonl(0xFFFF0000u), l4->sin_addr.s_addr);

    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = 7;
    ll.sll_halen = 6;
    const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(ll.sll_addr, mac, 6);
    ASSERT_EQ(0, bsd_from_sockaddr(reinterpret_cast<sockaddr*>(&ll), sizeof(ll), &bsd));
    bsd_sockaddr_dl dl;
    std::memcpy(&dl, &bsd, sizeof(dl));
    EXPECT_EQ(20, dl.sdl_len);
    EXPECT_EQ(18, dl.sdl_family);
    EXPECT_EQ(7, dl.sdl_index);
    EXPECT_EQ(6, dl.sdl_alen);
    EXPECT_EQ(0, dl.sdl_nlen);
    EXPECT_EQ(0, std::memcmp(dl.sdl_data, mac, 6));
    EXPECT_EQ(-1, bsd_to_sockaddr(reinterpret_cast<bsd_sockaddr*>(&dl), &back, &len)) << "no kernel form for links";

    sockaddr_in shortIn{};
    shortIn.sin_family = AF_INET;
    EXPECT_EQ(-1, bsd_from_sockaddr(reinterpret_cast<sockaddr*>(&shortIn), 8, &bsd));
    sockaddr unixLike{};
    unixLike.sa_family = AF_UNIX;
    EXPECT_EQ(-1, bsd_from_sockaddr(&unixLike, sizeof(unixLike), &bsd));

    EXPECT_EQ(AF_INET6, bsd_family_to_linux(BSD_AF_INET6));
    EXPECT_EQ(BSD_AF_INET6, linux_family_to_bsd(AF_INET6));
    EXPECT_EQ(0, bsd_family_to_linux(99));
    const struct {
        int len;
        unsigned room;
    } rounding[] = {{0, 4}, {1, 4}, {5, 8}, {16, 16}, {20, 20}, {28, 28}, {29, 32}};
    for (const auto& r : rounding) {
        bsd_sockaddr sa{};
        sa.sa_len = static_cast<uint8_t>(r.len);
        EXPECT_EQ(r.room, bsd_sa_roundup(&sa)) << r.len;
    }
}

TEST(ParseURLTest, Table)
{
    const struct {
        const char* url;
        bool any;
        bool ok;
        unsigned scheme;
        const char *host, *path;
        unsigned port;
    } cases[] = {
        {"http://gw.example.com", false, true, 1, "gw.example.com", "/", 80},
        {" HTTPS://user:pw@gw.example.com:8443/my.logon.php3?x=1&y=/z \t", false, true, 2, "gw.example.com",
         "/my.logon.php3?x=1&y=/z", 8443},
        {"Ftp://ftp.example.com/pub/", false, true, 3, "ftp.example.com", "/pub/", 21},
        {"https://[2001:db8::1]:4433/p", false, true, 2, "[2001:db8::1]", "/p", 4433},
        {"https://[2001:db8::1]/", false, true, 2, "[2001:db8::1]", "/", 443},
        {"http://192.0.2.1:8080", false, true, 1, "192.0.2.1", "/", 8080},
        {"file:///etc/q7/q7_iqo.conf", false, true, 4, "", "/etc/q7/q7_iqo.conf", 0},
        {"q7-iqo://open?x=1", true, true, 0xFFFFFFFFu, "open?x=1", "/", 0},
        {"q7-iqo://host:99/x", true, true, 0xFFFFFFFFu, "host", "/x", 99},
        {"q7-iqo://host/x", false, false, 0, nullptr, nullptr, 0},
        {"gw.example.com/path", true, false, 0, nullptr, nullptr, 0},
        {"://host/", true, false, 0, nullptr, nullptr, 0},
        {"http://", false, false, 0, nullptr, nullptr, 0},
        {"http:///path", false, false, 0, nullptr, nullptr, 0},
        {"http://host:abc/", false, false, 0, nullptr, nullptr, 0},
        {"http://host:0/", false, false, 0, nullptr, nullptr, 0},
        {"http://host:65536/", false, false, 0, nullptr, nullptr, 0},
        {"http://[2001:db8::1/", false, false, 0, nullptr, nullptr, 0},
        {"http://[2001:db8::1]x/", false, false, 0, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        unsigned scheme = 77, port = 77;
        CString host("old"), path("old");
        EXPECT_EQ(c.ok, ParseURL_BASIC(c.url, scheme, host, path, port, c.any)) << c.url;
        if (c.ok) {
            EXPECT_EQ(c.scheme, scheme) << c.url;
            EXPECT_EQ(c.host, str(host)) << c.url;
            EXPECT_EQ(c.path, str(path)) << c.url;
            EXPECT_EQ(c.port, port) << c.url;
        } else {
            EXPECT_EQ(77u, scheme) << "outputs unchanged on failure: " << c.url;
            EXPECT_EQ("old", str(host)) << c.url;
            EXPECT_EQ("old", str(path)) << c.url;
            EXPECT_EQ(77u, port) << c.url;
        }
    }
}
