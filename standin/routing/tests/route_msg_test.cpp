// The routing-message layout and codec, byte for byte.
#include <routing/route_msg.h>

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

namespace {

bsd_sockaddr_in in4(const char* a_text)
{
    bsd_sockaddr_in sa{};
    sa.sin_len = sizeof(sa);
    sa.sin_family = BSD_AF_INET;
    inet_pton(AF_INET, a_text, &sa.sin_addr);
    return sa;
}

const bsd_sockaddr* sa(const void* a_p)
{
    return static_cast<const bsd_sockaddr*>(a_p);
}

} // namespace

TEST(RouteMsg, LayoutMatchesVersion5)
{
    EXPECT_EQ(sizeof(bsd_rt_msghdr), 92u);
    EXPECT_EQ(sizeof(bsd_rt_msgbuf), 604u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_index), 4u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_addrs), 12u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_pid), 16u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_seq), 20u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_errno), 24u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_inits), 32u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_rmx) + offsetof(bsd_rt_metrics, rmx_hopcount), 44u);
    EXPECT_EQ(offsetof(bsd_rt_msghdr, rtm_rmx) + offsetof(bsd_rt_metrics, rmx_expire), 48u);
}

// The two requests of the IPv4 route code: a get (destination and an empty link-layer address
// asking for the interface) and an add/change/delete (destination, gateway, netmask).
TEST(RouteMsg, GetIs128AndUpdateIs140Bytes)
{
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = BSD_RTM_GET;
    bsd_sockaddr_in dst = in4("192.0.2.7");
    bsd_sockaddr_dl ifp{};
    ifp.sdl_len = sizeof(ifp);
    ifp.sdl_family = BSD_AF_LINK;
    const bsd_sockaddr* get[BSD_RTAX_MAX] = {sa(&dst), nullptr, nullptr, nullptr, sa(&ifp)};
    auto msg = rt_build_msg(hdr, get);
    ASSERT_EQ(msg.size(), 128u);
    bsd_rt_msghdr out;
    std::memcpy(&out, msg.data(), sizeof(out));
    EXPECT_EQ(out.rtm_msglen, 128);
    EXPECT_EQ(out.rtm_addrs, 0x11);
    EXPECT_EQ(msg[92], 16); // destination length byte
    EXPECT_EQ(msg[93], BSD_AF_INET);
    EXPECT_EQ(msg[108], 20); // link-layer address right after it
    EXPECT_EQ(msg[109], BSD_AF_LINK);

    bsd_sockaddr_in gw = in4("198.51.100.1"), mask = in4("255.255.255.0");
    const bsd_sockaddr* upd[BSD_RTAX_MAX] = {sa(&dst), sa(&gw), sa(&mask)};
    msg = rt_build_msg(hdr, upd);
    ASSERT_EQ(msg.size(), 140u);
    std::memcpy(&out, msg.data(), sizeof(out));
    EXPECT_EQ(out.rtm_addrs, 0x7);
    EXPECT_EQ(std::memcmp(msg.data() + 124, &mask, 16), 0);
}

TEST(RouteMsg, AddressesRoundToFourBytesAndEmptyTakesFour)
{
    unsigned char buf[64];
    std::memset(buf, 0xAA, sizeof(buf));
    bsd_sockaddr empty{}; // length 0: an empty netmask
    size_t off = rt_put_sa(buf, sizeof(buf), 0, &empty);
    EXPECT_EQ(off, 4u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[3], 0);
    unsigned char mask[7] = {7, 0, 0, 0, 255, 255, 255}; // a truncated /24 mask
    off = rt_put_sa(buf, sizeof(buf), off, reinterpret_cast<bsd_sockaddr*>(mask));
    EXPECT_EQ(off, 12u);
    EXPECT_EQ(buf[10], 255);
    EXPECT_EQ(buf[11], 0); // the padding byte is zeroed
    bsd_sockaddr_in6 in6{};
    in6.sin6_len = sizeof(in6);
    EXPECT_EQ(rt_put_sa(buf, sizeof(buf), 40, reinterpret_cast<bsd_sockaddr*>(&in6)), 0u); // no room
}

TEST(RouteMsg, SplitFindsSlotsAndRefusesOverruns)
{
    bsd_rt_msghdr hdr{};
    bsd_sockaddr_in dst = in4("192.0.2.0"), mask = in4("255.255.255.0");
    bsd_sockaddr_in6 gw{};
    gw.sin6_len = sizeof(gw);
    gw.sin6_family = BSD_AF_INET6;
    const bsd_sockaddr* in[BSD_RTAX_MAX] = {sa(&dst), sa(&gw), nullptr, nullptr, nullptr, sa(&mask)};
    auto msg = rt_build_msg(hdr, in);
    ASSERT_EQ(msg.size(), 92u + 16 + 28 + 16);
    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    ASSERT_EQ(rt_split_addrs(msg.data(), msg.size(), slots), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(slots[0]) - msg.data(), 92);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(slots[1]) - msg.data(), 108);
    EXPECT_EQ(slots[2], nullptr);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(slots[5]) - msg.data(), 136);

    // A message cut inside its last address, or one whose length byte points past the end.
    EXPECT_EQ(rt_split_addrs(msg.data(), msg.size() - 1, slots), -1);
    msg[108] = 200;
    EXPECT_EQ(rt_split_addrs(msg.data(), msg.size(), slots), -1);
    EXPECT_EQ(rt_split_addrs(msg.data(), 91, slots), -1);
}

TEST(RouteMsg, MaskPrefixTable)
{
    struct Case {
        uint8_t family;
        std::vector<uint8_t> bytes; // the whole address as it sits in a message
        int prefix;
    } cases[] = {
        {BSD_AF_INET, {16, 2, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 24},
        {BSD_AF_INET, {7, 0, 0, 0, 255, 255, 255}, 24}, // truncated, family 0
        {BSD_AF_INET, {0}, 0},                          // empty mask
        {BSD_AF_INET, {16, 2, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}, 32},
        {BSD_AF_INET, {16, 2, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},       // holes
        {BSD_AF_INET, {16, 2, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0}, -1}, // past 32
        {BSD_AF_INET6,
         {28, 30, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         64},
        {BSD_AF_INET6, {12, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xfe, 0}, 23},
        {BSD_AF_LINK, {20, 18}, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> store(c.bytes);
        store.resize(128, 0);
        EXPECT_EQ(rt_mask_to_prefix(reinterpret_cast<const bsd_sockaddr*>(store.data()), c.family), c.prefix)
            << "family " << int(c.family) << " len " << int(c.bytes[0]);
    }
}

TEST(RouteMsg, PrefixToMaskRefusesTooLong)
{
    bsd_sockaddr_storage m;
    ASSERT_EQ(rt_prefix_to_mask(BSD_AF_INET, 20, &m), 0);
    EXPECT_EQ(m.ss_len, 16);
    EXPECT_EQ(rt_mask_to_prefix(reinterpret_cast<bsd_sockaddr*>(&m), BSD_AF_INET), 20);
    EXPECT_EQ(rt_prefix_to_mask(BSD_AF_INET, 33, &m), -1);
    EXPECT_EQ(rt_prefix_to_mask(BSD_AF_INET6, 128, &m), 0);
    EXPECT_EQ(rt_mask_to_prefix(reinterpret_cast<bsd_sockaddr*>(&m), BSD_AF_INET6), 128);
    EXPECT_EQ(rt_prefix_to_mask(BSD_AF_INET6, 129, &m), -1);
}

TEST(RouteMsg, ScopedIPv6Addresses)
{
    struct Case {
        const char* addr;
        bool scoped;
    } cases[] = {
        {"fe80::1", true}, {"febf::1", true},  {"fec0::1", false}, {"ff02::1", true},
        {"ff12::1", true}, {"ff32::1", false}, {"ff05::1", false}, {"2001:db8::1", false},
    };
    for (const Case& c : cases) {
        in6_addr a;
        ASSERT_EQ(inet_pton(AF_INET6, c.addr, &a), 1);
        EXPECT_EQ(rt_in6_is_scoped(a), c.scoped) << c.addr;
    }
}
