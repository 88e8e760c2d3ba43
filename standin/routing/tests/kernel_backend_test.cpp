// The rtnetlink backend against the kernel in a private network namespace, judged by iproute2.
#include <routing/if_names.h>
#include <routing/kernel_backend.h>
#include <routing/model_backend.h>
#include <routing/route_socket.h>

#include "netns_fixture.h"

#include <arpa/inet.h>
#include <map>

namespace {

bsd_sockaddr_storage addr(const char* a_text)
{
    bsd_sockaddr_storage ss{};
    EXPECT_TRUE(CModelRouteBackend::parse(a_text, &ss)) << a_text;
    auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(&ss);
    if (in6->sin6_family == BSD_AF_INET6 && in6->sin6_scope_id) { // kernel form in messages
        in6->sin6_addr.s6_addr[2] = static_cast<uint8_t>(in6->sin6_scope_id >> 8);
        in6->sin6_addr.s6_addr[3] = static_cast<uint8_t>(in6->sin6_scope_id);
        in6->sin6_scope_id = 0;
    }
    return ss;
}

bsd_sockaddr_storage mask(uint8_t a_family, unsigned a_prefix)
{
    bsd_sockaddr_storage ss{};
    rt_prefix_to_mask(a_family, a_prefix, &ss);
    return ss;
}

struct Reply {
    int result = 0;
    bsd_rt_msghdr hdr{};
    std::vector<uint8_t> bytes;
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
};

Reply exchange(uint8_t a_type, uint32_t a_flags, const bsd_sockaddr_storage* a_dst, const bsd_sockaddr_storage* a_gw,
               const bsd_sockaddr_storage* a_mask, bool a_askIf = false, uint32_t a_hops = 0)
{
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = a_type;
    hdr.rtm_flags = static_cast<int32_t>(a_flags);
    hdr.rtm_seq = 1;
    hdr.rtm_pid = getpid();
    hdr.rtm_inits = BSD_RTV_HOPCOUNT;
    hdr.rtm_rmx.rmx_hopcount = a_hops;
    bsd_sockaddr_dl ifp{};
    ifp.sdl_len = sizeof(ifp);
    ifp.sdl_family = BSD_AF_LINK;
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = reinterpret_cast<const bsd_sockaddr*>(a_dst);
    slots[1] = reinterpret_cast<const bsd_sockaddr*>(a_gw);
    slots[2] = reinterpret_cast<const bsd_sockaddr*>(a_mask);
    if (a_askIf)
        slots[4] = reinterpret_cast<const bsd_sockaddr*>(&ifp);
    auto msg = rt_build_msg(hdr, slots);
    Reply r;
    int s = rt_socket();
    EXPECT_GE(s, 0);
    r.result = rt_write(s, msg.data(), msg.size()) < 0 ? errno : 0;
    bsd_rt_msgbuf buf{};
    ssize_t n = rt_read(s, &buf, sizeof(buf));
    rt_close(s);
    EXPECT_GE(n, 92);
    r.bytes.assign(reinterpret_cast<uint8_t*>(&buf), reinterpret_cast<uint8_t*>(&buf) + std::max<ssize_t>(n, 0));
    std::memcpy(&r.hdr, &buf, sizeof(r.hdr));
    rt_split_addrs(r.bytes.data(), r.bytes.size(), r.slots);
    return r;
}

std::string text(const bsd_sockaddr* a_sa)
{
    if (!a_sa)
        return "-";
    char buf[64] = {};
    if (a_sa->sa_family == BSD_AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const bsd_sockaddr_in*>(a_sa)->sin_addr, buf, sizeof(buf));
    else if (a_sa->sa_family == BSD_AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const bsd_sockaddr_in6*>(a_sa)->sin6_addr, buf, sizeof(buf));
    else if (a_sa->sa_family == BSD_AF_LINK)
        return "link#" + std::to_string(reinterpret_cast<const bsd_sockaddr_dl*>(a_sa)->sdl_index);
    return buf;
}

// The dump as lines "destination gateway prefix|host index".
std::vector<std::string> dumpLines(uint8_t a_family)
{
    size_t len = 0;
    EXPECT_EQ(rt_dump(a_family, nullptr, &len), 0);
    std::vector<uint8_t> buf(len + 1024);
    len = buf.size();
    EXPECT_EQ(rt_dump(a_family, buf.data(), &len), 0);
    std::vector<std::string> lines;
    for (size_t off = 0; off + sizeof(bsd_rt_msghdr) <= len;) {
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, buf.data() + off, sizeof(hdr));
        if (hdr.rtm_msglen == 0)
            break;
        const bsd_sockaddr* s[BSD_RTAX_MAX];
        EXPECT_EQ(rt_split_addrs(buf.data() + off, hdr.rtm_msglen, s), 0);
        uint8_t fam = s[0] ? s[0]->sa_family : 0;
        lines.push_back(text(s[0]) + " " + text(s[1]) + " " +
                        (s[2] ? std::to_string(rt_mask_to_prefix(s[2], fam)) : "host") + " " +
                        std::to_string(hdr.rtm_index));
        off += hdr.rtm_msglen;
    }
    return lines;
}

bool has(const std::vector<std::string>& a_lines, const std::string& a_line)
{
    return std::find(a_lines.begin(), a_lines.end(), a_line) != a_lines.end();
}

} // namespace

TEST(KernelBackend, AddExistsChangeDeleteAsIpRouteSeesThem)
{
    NETNS_ENTER_OR_SKIP();
    auto dst = addr("203.0.113.0"), gw = addr("192.0.2.254"), gw2 = addr("198.51.100.254");
    auto m24 = mask(BSD_AF_INET, 24);
    const uint32_t fl = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC;
    ASSERT_EQ(exchange(BSD_RTM_ADD, fl, &dst, &gw, &m24, false, 5).result, 0);
    EXPECT_NE(netns::must({"ip", "route", "show", "203.0.113.0/24"}).find("via 192.0.2.254 dev v0"), std::string::npos);
    EXPECT_EQ(exchange(BSD_RTM_ADD, fl, &dst, &gw2, &m24).result, EEXIST);

    ASSERT_EQ(exchange(BSD_RTM_CHANGE, fl, &dst, &gw2, &m24, false, 9).result, 0);
    std::string shown = netns::must({"ip", "route", "show", "203.0.113.0/24"});
    EXPECT_NE(shown.find("via 198.51.100.254 dev w0"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("192.0.2.254"), std::string::npos) << "changed, not added beside: " << shown;

    // A get reports the matched /24 with the hop count kept beside the route.
    auto host = addr("203.0.113.77");
    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr, true);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(text(r.slots[0]), "203.0.113.0");
    EXPECT_EQ(rt_mask_to_prefix(r.slots[2], BSD_AF_INET), 24);
    EXPECT_EQ(text(r.slots[1]), "198.51.100.254");
    EXPECT_EQ(r.hdr.rtm_index, netns::ifindex("w0"));
    EXPECT_EQ(r.hdr.rtm_rmx.rmx_hopcount, 9u);
    EXPECT_EQ(static_cast<uint32_t>(r.hdr.rtm_flags) & ~BSD_RTF_DONE, fl);
    ASSERT_NE(r.slots[4], nullptr);
    auto* ifp = reinterpret_cast<const bsd_sockaddr_dl*>(r.slots[4]);
    EXPECT_EQ(std::string(ifp->sdl_data, ifp->sdl_nlen), "w0");
    EXPECT_EQ(text(r.slots[5]), "198.51.100.1");

    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m24).result, 0);
    EXPECT_EQ(netns::must({"ip", "route", "show", "203.0.113.0/24"}), "");
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m24).result, ESRCH);
    EXPECT_EQ(exchange(BSD_RTM_CHANGE, fl, &dst, &gw, &m24).result, ESRCH);
}

TEST(KernelBackend, GetFindsPrefixNotHostAndNoRouteIsEsrch)
{
    NETNS_ENTER_OR_SKIP();
    auto far = addr("203.0.113.9");
    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &far, nullptr, nullptr, true);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(text(r.slots[0]), "0.0.0.0");
    EXPECT_EQ(rt_mask_to_prefix(r.slots[2], BSD_AF_INET), 0);
    EXPECT_EQ(text(r.slots[1]), "192.0.2.254");
    auto near = addr("192.0.2.77");
    r = exchange(BSD_RTM_GET, BSD_RTF_UP, &near, nullptr, nullptr);
    EXPECT_EQ(text(r.slots[0]), "192.0.2.0");
    EXPECT_EQ(text(r.slots[1]), "link#" + std::to_string(netns::ifindex("v0")));
    EXPECT_TRUE(r.hdr.rtm_flags & BSD_RTF_CLONING);
    // The unspecified address is matched in the table too: the default route (Linux itself
    // would answer it from the loopback).
    auto any = addr("0.0.0.0");
    r = exchange(BSD_RTM_GET, BSD_RTF_UP, &any, nullptr, nullptr, true);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(text(r.slots[0]), "0.0.0.0");
    EXPECT_EQ(text(r.slots[1]), "192.0.2.254");
    EXPECT_EQ(r.hdr.rtm_index, netns::ifindex("v0"));

    netns::must({"ip", "route", "del", "default"});
    r = exchange(BSD_RTM_GET, BSD_RTF_UP, &far, nullptr, nullptr);
    EXPECT_EQ(r.result, ESRCH);
    EXPECT_EQ(r.hdr.rtm_errno, ESRCH);
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &any, nullptr, nullptr).result, ESRCH);
}

TEST(KernelBackend, DirectRoutesTunPeerAndLocalGateways)
{
    NETNS_ENTER_OR_SKIP();
    netns::must({"ip", "tuntap", "add", "dev", "utun5", "mode", "tun"});
    netns::must({"ip", "addr", "add", "10.9.0.2", "peer", "10.9.0.1", "dev", "utun5"});
    netns::must({"ip", "link", "set", "utun5", "up"});
    const std::string tun = std::to_string(netns::ifindex("utun5"));
    // A gateway that is the tunnel's own address makes a route into the tunnel, shown as given.
    auto dst = addr("203.0.113.0"), own = addr("10.9.0.2"), m25 = mask(BSD_AF_INET, 25);
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_STATIC, &dst, &own, &m25).result, 0);
    EXPECT_NE(netns::must({"ip", "route", "show", "203.0.113.0/25"}).find("dev utun5"), std::string::npos);

    auto lines = dumpLines(BSD_AF_INET);
    EXPECT_TRUE(has(lines, "10.9.0.1 10.9.0.2 host " + tun)) << "the peer route leaves by the own address";
    EXPECT_TRUE(has(lines, "203.0.113.0 10.9.0.2 25 " + tun));
    EXPECT_TRUE(has(lines, "192.0.2.0 link#" + std::to_string(netns::ifindex("v0")) + " 24 " +
                               std::to_string(netns::ifindex("v0"))));
    EXPECT_TRUE(has(lines, "0.0.0.0 192.0.2.254 0 " + std::to_string(netns::ifindex("v0"))));

    auto peer = addr("10.9.0.1");
    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &peer, nullptr, nullptr);
    EXPECT_EQ(text(r.slots[1]), "10.9.0.2");
}

TEST(KernelBackend, InterfaceRouteAddedBackAsDumpedIsTheKernelsOwnAgain)
{
    NETNS_ENTER_OR_SKIP();
    const std::string before = netns::must({"ip", "-4", "route", "show", "192.0.2.0/24"});
    auto net = addr("192.0.2.0"), own = addr("192.0.2.1"), m24 = mask(BSD_AF_INET, 24);
    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &net, nullptr, &m24).result, 0);
    ASSERT_EQ(netns::must({"ip", "-4", "route", "show", "192.0.2.0/24"}), "");
    // Re-created with the flags the dump gave it (no RTF_STATIC).
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_CLONING, &net, &own, &m24).result, 0);
    EXPECT_EQ(netns::must({"ip", "-4", "route", "show", "192.0.2.0/24"}), before);
    // A static route of the same shape stays a static route.
    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &net, nullptr, &m24).result, 0);
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_STATIC | BSD_RTF_CLONING, &net, &own, &m24).result, 0);
    EXPECT_EQ(netns::must({"ip", "-4", "route", "show", "192.0.2.0/24"}),
              "192.0.2.0/24 dev v0 proto static scope link \n");
}

TEST(KernelBackend, IPv6ZonesEmbeddedInMessages)
{
    NETNS_ENTER_OR_SKIP();
    const unsigned w0 = netns::ifindex("w0");
    const std::string zone = "%" + std::to_string(w0);
    auto dst = addr("2001:db8:99::"), m48 = mask(BSD_AF_INET6, 48), gw = addr(("fe80::1" + zone).c_str());
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, &dst, &gw, &m48).result, 0);
    EXPECT_NE(netns::must({"ip", "-6", "route", "show", "2001:db8:99::/48"}).find("via fe80::1 dev w0"),
              std::string::npos);
    EXPECT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY, &dst, &gw, &m48).result, EEXIST);

    auto host = addr("2001:db8:99::5");
    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr);
    ASSERT_EQ(r.result, 0);
    auto* g = reinterpret_cast<const bsd_sockaddr_in6*>(r.slots[1]);
    ASSERT_EQ(g->sin6_family, BSD_AF_INET6);
    EXPECT_EQ((g->sin6_addr.s6_addr[2] << 8) | g->sin6_addr.s6_addr[3], static_cast<int>(w0));
    EXPECT_EQ(g->sin6_scope_id, 0u);

    // Each interface's fe80::/64 is its own route: the zone is part of the destination.
    auto lines = dumpLines(BSD_AF_INET6);
    bool found = false;
    for (const auto& l : lines)
        found |= l.rfind("fe80:" + std::to_string(w0) + "::", 0) == 0 &&
                 l.find(" 64 " + std::to_string(w0)) != std::string::npos;
    EXPECT_TRUE(found) << ::testing::PrintToString(lines);
    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m48).result, 0);
    EXPECT_EQ(netns::must({"ip", "-6", "route", "show", "2001:db8:99::/48"}), "");

    // The interface's own link-local route stays, refused as the BSD kernel refuses it.
    auto ll = addr(("fe80::" + zone).c_str()), m64 = mask(BSD_AF_INET6, 64);
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &ll, nullptr, &m64).result, EINVAL);
    EXPECT_NE(netns::must({"ip", "-6", "route", "show", "fe80::/64", "dev", "w0"}), "");
}

TEST(KernelBackend, LoopbackIsLo0)
{
    NETNS_ENTER_OR_SKIP();
    EXPECT_EQ(bsd_if_nametoindex("lo0"), netns::ifindex("lo"));
    char name[IF_NAMESIZE] = {};
    ASSERT_NE(bsd_if_indextoname(netns::ifindex("lo"), name), nullptr);
    EXPECT_STREQ(name, "lo0");
    bsd_ifaddrs* list = nullptr;
    ASSERT_EQ(bsd_getifaddrs(&list), 0);
    bool lo0 = false, v0 = false;
    for (bsd_ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != BSD_AF_INET)
            continue;
        lo0 |= std::string(i->ifa_name) == "lo0" && text(i->ifa_addr) == "127.0.0.1";
        if (std::string(i->ifa_name) == "v0") {
            v0 = true;
            EXPECT_EQ(i->ifa_addr->sa_len, 16);
            EXPECT_EQ(rt_mask_to_prefix(i->ifa_netmask, BSD_AF_INET), 24);
            EXPECT_EQ(text(i->ifa_dst), "192.0.2.255");
        }
    }
    bsd_freeifaddrs(list);
    EXPECT_TRUE(lo0);
    EXPECT_TRUE(v0);
}

namespace {

// Exchange with an interface named in rtm_index (as the route code sends every row).
Reply exchangeOn(uint8_t a_type, uint32_t a_flags, unsigned a_index, const bsd_sockaddr_storage* a_dst,
                 const bsd_sockaddr_storage* a_gw, const bsd_sockaddr_storage* a_mask)
{
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = a_type;
    hdr.rtm_flags = static_cast<int32_t>(a_flags);
    hdr.rtm_index = static_cast<uint16_t>(a_index);
    hdr.rtm_seq = 1;
    hdr.rtm_pid = getpid();
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = reinterpret_cast<const bsd_sockaddr*>(a_dst);
    slots[1] = reinterpret_cast<const bsd_sockaddr*>(a_gw);
    slots[2] = reinterpret_cast<const bsd_sockaddr*>(a_mask);
    auto msg = rt_build_msg(hdr, slots);
    Reply r;
    int s = rt_socket();
    r.result = rt_write(s, msg.data(), msg.size()) < 0 ? errno : 0;
    bsd_rt_msgbuf buf{};
    ssize_t n = rt_read(s, &buf, sizeof(buf));
    rt_close(s);
    r.bytes.assign(reinterpret_cast<uint8_t*>(&buf), reinterpret_cast<uint8_t*>(&buf) + std::max<ssize_t>(n, 0));
    std::memcpy(&r.hdr, &buf, sizeof(r.hdr));
    rt_split_addrs(r.bytes.data(), r.bytes.size(), r.slots);
    return r;
}

// The flags of the dumped routes to one destination, by interface index (a_all: every route's,
// in dump order, under its position).
std::map<unsigned, uint32_t> dumpFlags(uint8_t a_family, const std::string& a_dst, unsigned a_prefix,
                                       bool a_all = false)
{
    size_t len = 0;
    EXPECT_EQ(rt_dump(a_family, nullptr, &len), 0);
    std::vector<uint8_t> buf(len + 1024);
    len = buf.size();
    EXPECT_EQ(rt_dump(a_family, buf.data(), &len), 0);
    std::map<unsigned, uint32_t> out;
    for (size_t off = 0; off + sizeof(bsd_rt_msghdr) <= len;) {
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, buf.data() + off, sizeof(hdr));
        if (hdr.rtm_msglen == 0)
            break;
        const bsd_sockaddr* s[BSD_RTAX_MAX];
        rt_split_addrs(buf.data() + off, hdr.rtm_msglen, s);
        const int prefix = s[2] ? rt_mask_to_prefix(s[2], s[0]->sa_family) : -1;
        if (text(s[0]) == a_dst && prefix == static_cast<int>(a_prefix))
            out[a_all ? static_cast<unsigned>(out.size()) : hdr.rtm_index] = static_cast<uint32_t>(hdr.rtm_flags);
        off += hdr.rtm_msglen;
    }
    return out;
}

} // namespace

TEST(KernelBackend, DefaultsOfTwoUplinksAreDistinctRoutesAndComeBackWhole)
{
    NETNS_ENTER_OR_SKIP();
    const unsigned v0 = netns::ifindex("v0"), w0 = netns::ifindex("w0");
    netns::must({"ip", "route", "del", "default"});
    netns::must({"ip", "route", "add", "default", "via", "192.0.2.254", "dev", "v0", "proto", "dhcp", "src",
                 "192.0.2.1", "metric", "100"});
    netns::must(
        {"ip", "route", "add", "default", "via", "198.51.100.254", "dev", "w0", "proto", "dhcp", "metric", "600"});
    const std::string before = netns::must({"ip", "-4", "route", "show", "default"});

    // The kernel's choice is the unscoped default, the other uplink's is scoped to it.
    auto flags = dumpFlags(BSD_AF_INET, "0.0.0.0", 0);
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_FALSE(flags[v0] & BSD_RTF_IFSCOPE);
    EXPECT_TRUE(flags[w0] & BSD_RTF_IFSCOPE);

    auto any = addr("0.0.0.0"), m0 = mask(BSD_AF_INET, 0), gw0 = addr("192.0.2.254"), gw1 = addr("198.51.100.254");
    // An unscoped delete names the unscoped default and nothing else; a second finds none.
    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &any, nullptr, &m0).result, 0);
    EXPECT_EQ(netns::must({"ip", "-4", "route", "show", "default"}),
              "default via 198.51.100.254 dev w0 proto dhcp metric 600 \n");
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &any, nullptr, &m0).result, ESRCH);
    EXPECT_TRUE(dumpFlags(BSD_AF_INET, "0.0.0.0", 0)[w0] & BSD_RTF_IFSCOPE) << "stays scoped";
    // A new unscoped default goes in beside the scoped one, which keeps its interface and metric.
    auto tunGw = addr("192.0.2.1");
    ASSERT_EQ(exchangeOn(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_STATIC, v0, &any, &tunGw, &m0).result, 0);
    EXPECT_NE(netns::must({"ip", "-4", "route", "show", "default"})
                  .find("default via 198.51.100.254 dev w0 proto dhcp metric 600"),
              std::string::npos);
    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &any, nullptr, &m0).result, 0);
    // The deleted default asked back comes back as the kernel had it.
    ASSERT_EQ(exchangeOn(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, v0, &any, &gw0, &m0).result, 0);
    EXPECT_EQ(netns::must({"ip", "-4", "route", "show", "default"}), before);
    // A scoped delete names the route of its interface only.
    ASSERT_EQ(exchangeOn(BSD_RTM_DELETE, BSD_RTF_UP | BSD_RTF_IFSCOPE, w0, &any, nullptr, &m0).result, 0);
    EXPECT_EQ(netns::must({"ip", "-4", "route", "show", "default"}),
              "default via 192.0.2.254 dev v0 proto dhcp src 192.0.2.1 metric 100 \n");
    ASSERT_EQ(
        exchangeOn(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC | BSD_RTF_IFSCOPE, w0, &any, &gw1, &m0)
            .result,
        0);
    EXPECT_EQ(netns::must({"ip", "-4", "route", "show", "default"}), before);
}

TEST(KernelBackend, TwoDefaultsOfOneInterfaceLeaveOneUnscoped)
{
    NETNS_ENTER_OR_SKIP();
    netns::must({"ip", "route", "add", "default", "via", "192.0.2.253", "dev", "v0", "metric", "200"});
    for (int pass = 0; pass < 2; ++pass) { // the scoped one stays scoped
        auto flags = dumpFlags(BSD_AF_INET, "0.0.0.0", 0, true);
        ASSERT_EQ(flags.size(), 2u);
        EXPECT_FALSE(flags[0] & BSD_RTF_IFSCOPE) << pass;
        EXPECT_TRUE(flags[1] & BSD_RTF_IFSCOPE) << pass;
    }
}

TEST(KernelBackend, NextHopsResolveOnTheInterfaceTheMessageNames)
{
    NETNS_ENTER_OR_SKIP();
    const unsigned w0 = netns::ifindex("w0");
    netns::must(
        {"ip", "-6", "route", "add", "2001:db8:200::/48", "via", "2001:db8:1::fe", "dev", "w0", "metric", "100"});
    const std::string before = netns::must({"ip", "-6", "route", "show", "2001:db8:200::/48"});
    // Routes of another interface cover the next hop (as a tunnel's halves would).
    netns::must({"ip", "-6", "route", "add", "::/1", "dev", "v0"});
    netns::must({"ip", "-6", "route", "add", "2001:db8:1::fe/128", "dev", "v0"});
    auto dst = addr("2001:db8:200::"), m48 = mask(BSD_AF_INET6, 48), gw = addr("2001:db8:1::fe");
    ASSERT_EQ(exchangeOn(BSD_RTM_DELETE, BSD_RTF_UP, w0, &dst, nullptr, &m48).result, 0);
    ASSERT_EQ(exchangeOn(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, w0, &dst, &gw, &m48).result, 0);
    EXPECT_EQ(netns::must({"ip", "-6", "route", "show", "2001:db8:200::/48"}), before);
    // A route this process never deleted is made afresh, on the named interface all the same.
    auto other = addr("2001:db8:201::");
    ASSERT_EQ(exchangeOn(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, w0, &other, &gw, &m48).result, 0);
    EXPECT_NE(netns::must({"ip", "-6", "route", "show", "2001:db8:201::/48"}).find("via 2001:db8:1::fe dev w0"),
              std::string::npos);
}

namespace {

// The netlink messages one add, get and delete of a host route read.
uint64_t messagesOfOneRoute(const char* a_dst, const char* a_gw)
{
    auto dst = addr(a_dst), gw = addr(a_gw);
    const uint64_t before = CKernelRouteBackend::messagesRead();
    EXPECT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, &dst, &gw, nullptr).result, 0)
        << a_dst;
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &dst, nullptr, nullptr, true).result, 0) << a_dst;
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, nullptr).result, 0) << a_dst;
    return CKernelRouteBackend::messagesRead() - before;
}

} // namespace

TEST(KernelBackend, RequestsReadTheSameWithATableTwentyTimesLarger)
{
    NETNS_ENTER_OR_SKIP();
    struct Case {
        uint8_t family;
        const char* net; // host routes net + n
        const char* gw;
        const char* probe;
    };
    for (const Case& c : {Case{BSD_AF_INET, "10.9.", "192.0.2.254", "10.8.0.1"},
                          Case{BSD_AF_INET6, "2001:db8:9::", "2001:db8:1::fe", "2001:db8:8::1"}}) {
        auto gw = addr(c.gw);
        auto addRoutes = [&](int a_from, int a_to) {
            for (int n = a_from; n < a_to; ++n) {
                std::string text = c.family == BSD_AF_INET
                                       ? c.net + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1)
                                       : c.net + std::to_string(n + 1);
                auto dst = addr(text.c_str());
                ASSERT_EQ(
                    exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, &dst, &gw, nullptr).result, 0)
                    << text;
            }
        };
        addRoutes(0, 25);
        const uint64_t small = messagesOfOneRoute(c.probe, c.gw);
        addRoutes(25, 500);
        const uint64_t large = messagesOfOneRoute(c.probe, c.gw);
        EXPECT_EQ(large, small) << "family " << int(c.family) << ": a request must not read the whole table";
        EXPECT_LT(large, 100u) << "family " << int(c.family) << ": the addresses, the answers and the notifications";
        const auto lines = dumpLines(c.family);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& a_l) { return a_l.rfind(c.net, 0) == 0; }),
            500);
    }
}

TEST(KernelBackend, RequestsSeeWhatOtherProgramsAndTheKernelChanged)
{
    NETNS_ENTER_OR_SKIP();
    auto dst = addr("203.0.113.0"), m24 = mask(BSD_AF_INET, 24), gw = addr("198.51.100.254");
    const uint32_t fl = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC;
    auto host = addr("203.0.113.5");
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr).hdr.rtm_index, netns::ifindex("v0"));
    // Another program's add and delete.
    netns::must({"ip", "route", "add", "203.0.113.0/24", "via", "198.51.100.254"});
    EXPECT_EQ(exchange(BSD_RTM_ADD, fl, &dst, &gw, &m24).result, EEXIST);
    netns::must({"ip", "route", "del", "203.0.113.0/24"});
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m24).result, ESRCH);
    // The kernel drops IPv4 routes through an address that goes, and says nothing of them.
    ASSERT_EQ(exchange(BSD_RTM_ADD, fl, &dst, &gw, &m24).result, 0);
    netns::must({"ip", "addr", "del", "198.51.100.1/24", "dev", "w0"});
    netns::must({"ip", "addr", "add", "198.51.100.1/24", "brd", "+", "dev", "w0"});
    ASSERT_EQ(netns::must({"ip", "route", "show", "203.0.113.0/24"}), "");
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m24).result, ESRCH);
    EXPECT_EQ(exchange(BSD_RTM_ADD, fl, &dst, &gw, &m24).result, 0);
    // A replaced route (the kernel's choice among equal metrics) is read again whole.
    netns::must({"ip", "route", "replace", "203.0.113.0/24", "via", "192.0.2.254"});
    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr);
    EXPECT_EQ(r.hdr.rtm_index, netns::ifindex("v0"));
    EXPECT_EQ(text(r.slots[1]), "192.0.2.254");
    auto v6 = addr("2001:db8:300::"), m48 = mask(BSD_AF_INET6, 48), gw6 = addr("2001:db8:1::fe");
    netns::must({"ip", "-6", "route", "add", "2001:db8:300::/48", "via", "2001:db8:1::fe"});
    EXPECT_EQ(exchange(BSD_RTM_ADD, fl, &v6, &gw6, &m48).result, EEXIST);
    netns::must({"ip", "link", "set", "w0", "down"});
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &v6, nullptr, &m48).result, ESRCH);
}

TEST(KernelBackend, DumpsRepeatedWithoutAChangeReadNothingAndShowEveryChange)
{
    NETNS_ENTER_OR_SKIP();
    auto hops = [](const char* a_dst) {
        size_t len = 0;
        EXPECT_EQ(rt_dump(0, nullptr, &len), 0);
        std::vector<uint8_t> buf(len);
        EXPECT_EQ(rt_dump(0, buf.data(), &len), 0);
        for (size_t off = 0; off + sizeof(bsd_rt_msghdr) <= len;) {
            bsd_rt_msghdr hdr;
            std::memcpy(&hdr, buf.data() + off, sizeof(hdr));
            const bsd_sockaddr* s[BSD_RTAX_MAX];
            rt_split_addrs(buf.data() + off, hdr.rtm_msglen, s);
            if (text(s[0]) == a_dst)
                return static_cast<int>(hdr.rtm_rmx.rmx_hopcount);
            off += hdr.rtm_msglen;
        }
        return -1;
    };
    auto dst = addr("203.0.113.0"), m24 = mask(BSD_AF_INET, 24), gw = addr("192.0.2.254");
    const uint32_t fl = BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC;
    ASSERT_EQ(exchange(BSD_RTM_ADD, fl, &dst, &gw, &m24, false, 3).result, 0);
    EXPECT_EQ(hops("203.0.113.0"), 3);
    const uint64_t before = CKernelRouteBackend::messagesRead();
    const auto first = dumpLines(0);
    EXPECT_EQ(dumpLines(0), first);
    EXPECT_EQ(CKernelRouteBackend::messagesRead(), before) << "an unchanged table is not read again";
    // What this process keeps beside a route, another program's route and an address.
    ASSERT_EQ(exchange(BSD_RTM_CHANGE, fl, &dst, &gw, &m24, false, 7).result, 0);
    EXPECT_EQ(hops("203.0.113.0"), 7);
    netns::must({"ip", "route", "add", "203.0.114.0/24", "via", "198.51.100.254"});
    EXPECT_TRUE(has(dumpLines(BSD_AF_INET), "203.0.114.0 198.51.100.254 24 " + std::to_string(netns::ifindex("w0"))));
    netns::must({"ip", "addr", "add", "192.0.2.9/24", "dev", "w0"});
    EXPECT_TRUE(has(dumpLines(0), "192.0.2.0 link#" + std::to_string(netns::ifindex("w0")) + " 24 " +
                                      std::to_string(netns::ifindex("w0"))));
    netns::must({"ip", "-6", "route", "add", "2001:db8:300::/48", "via", "2001:db8:1::fe"});
    EXPECT_TRUE(
        has(dumpLines(BSD_AF_INET6), "2001:db8:300:: 2001:db8:1::fe 48 " + std::to_string(netns::ifindex("w0"))));
}

// A route shown scoped stays so whatever the other family's requests: each family's marks are
// kept and dropped with that family's table.
TEST(KernelBackend, ScopedRoutesOfOneFamilyOutliveTheOthersRequests)
{
    NETNS_ENTER_OR_SKIP();
    const unsigned w0 = netns::ifindex("w0");
    netns::must({"ip", "-6", "route", "add", "2001:db8:500::/48", "dev", "v0", "metric", "100"});
    netns::must({"ip", "-6", "route", "add", "2001:db8:500::/48", "dev", "w0", "metric", "200"});
    ASSERT_TRUE(dumpFlags(BSD_AF_INET6, "2001:db8:500::", 48)[w0] & BSD_RTF_IFSCOPE);
    auto dst = addr("2001:db8:500::"), m48 = mask(BSD_AF_INET6, 48);
    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m48).result, 0); // the unscoped one
    EXPECT_TRUE(dumpFlags(BSD_AF_INET6, "2001:db8:500::", 48)[w0] & BSD_RTF_IFSCOPE);
    auto host = addr("192.0.2.77");
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr).result, 0);
    EXPECT_FALSE(dumpLines(BSD_AF_INET).empty());
    EXPECT_TRUE(dumpFlags(BSD_AF_INET6, "2001:db8:500::", 48)[w0] & BSD_RTF_IFSCOPE);
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m48).result, ESRCH) << "no unscoped route";
}
