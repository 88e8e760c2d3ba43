// The in-memory model through the socket calls: BSD answers, lookups, clones, scopes, dumps.
#include <routing/model_backend.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

bsd_sockaddr_storage addr(const char* a_text)
{
    bsd_sockaddr_storage ss{};
    EXPECT_TRUE(CModelRouteBackend::parse(a_text, &ss)) << a_text;
    return ss;
}

bsd_sockaddr_storage mask(uint8_t a_family, unsigned a_prefix)
{
    bsd_sockaddr_storage ss{};
    EXPECT_EQ(rt_prefix_to_mask(a_family, a_prefix, &ss), 0);
    return ss;
}

bsd_sockaddr_storage link(unsigned a_index)
{
    bsd_sockaddr_storage ss{};
    auto* dl = reinterpret_cast<bsd_sockaddr_dl*>(&ss);
    dl->sdl_len = sizeof(bsd_sockaddr_dl);
    dl->sdl_family = BSD_AF_LINK;
    dl->sdl_index = static_cast<uint16_t>(a_index);
    return ss;
}

// Embeds the zone of an IPv6 link-local address, as callers do before sending.
bsd_sockaddr_storage kernelForm(bsd_sockaddr_storage a_ss)
{
    auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(&a_ss);
    if (in6->sin6_family == BSD_AF_INET6 && in6->sin6_scope_id) {
        in6->sin6_addr.s6_addr[2] = static_cast<uint8_t>(in6->sin6_scope_id >> 8);
        in6->sin6_addr.s6_addr[3] = static_cast<uint8_t>(in6->sin6_scope_id);
        in6->sin6_scope_id = 0;
    }
    return a_ss;
}

struct Reply {
    int result = 0; // 0 or the errno of the write
    bsd_rt_msghdr hdr{};
    std::vector<uint8_t> bytes;
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
};

// One exchange over a routing socket.
Reply exchange(uint8_t a_type, uint32_t a_flags, const bsd_sockaddr_storage* a_dst, const bsd_sockaddr_storage* a_gw,
               const bsd_sockaddr_storage* a_mask, unsigned a_index = 0, bool a_askIf = false, uint32_t a_hops = 0)
{
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = a_type;
    hdr.rtm_flags = static_cast<int32_t>(a_flags);
    hdr.rtm_index = static_cast<uint16_t>(a_index);
    hdr.rtm_seq = 1;
    hdr.rtm_pid = getpid();
    hdr.rtm_inits = a_hops ? BSD_RTV_HOPCOUNT : 0;
    hdr.rtm_rmx.rmx_hopcount = a_hops;
    bsd_sockaddr_storage ifp = link(0);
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
    ssize_t w = rt_write(s, msg.data(), msg.size());
    r.result = w < 0 ? errno : 0;
    bsd_rt_msgbuf buf{};
    ssize_t n = rt_read(s, &buf, sizeof(buf));
    EXPECT_GE(n, 92);
    r.bytes.assign(reinterpret_cast<uint8_t*>(&buf), reinterpret_cast<uint8_t*>(&buf) + n);
    EXPECT_EQ(rt_read(s, &buf, sizeof(buf)), 0); // one reply per request
    EXPECT_EQ(rt_close(s), 0);
    std::memcpy(&r.hdr, r.bytes.data(), sizeof(r.hdr));
    EXPECT_EQ(rt_split_addrs(r.bytes.data(), r.bytes.size(), r.slots), 0);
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

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_model->addInterface(1, "lo0");
        m_model->addInterface(4, "en0");
        m_model->addInterface(5, "en1");
        ASSERT_EQ(m_model->addAddress(1, "127.0.0.1", 8), 0);
        ASSERT_EQ(m_model->addAddress(4, "192.0.2.10", 24), 0);
        ASSERT_EQ(m_model->addAddress(5, "198.51.100.10", 24), 0);
        ASSERT_EQ(m_model->addAddress(4, "fe80::10%4", 64), 0);
    }

    std::shared_ptr<CModelRouteBackend> m_model = std::make_shared<CModelRouteBackend>();
    RouteBackendScope m_scope{m_model};
};

} // namespace

TEST_F(ModelTest, AddExistsChangeDeleteAnswers)
{
    auto dst = addr("203.0.113.0"), gw = addr("192.0.2.1"), m24 = mask(BSD_AF_INET, 24);
    Reply r = exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_STATIC, &dst, &gw, &m24, 0, false, 7);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.hdr.rtm_errno, 0);
    EXPECT_TRUE(r.hdr.rtm_flags & BSD_RTF_DONE);
    EXPECT_EQ(r.hdr.rtm_seq, 1);

    // Same destination and prefix, another gateway: still the same key.
    auto gw2 = addr("198.51.100.1");
    r = exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY, &dst, &gw2, &m24);
    EXPECT_EQ(r.result, EEXIST);
    EXPECT_EQ(r.hdr.rtm_errno, EEXIST); // the reply still arrives, carrying the error

    r = exchange(BSD_RTM_CHANGE, BSD_RTF_UP | BSD_RTF_GATEWAY, &dst, &gw2, &m24, 0, false, 3);
    EXPECT_EQ(r.result, 0);
    auto routes = m_model->routes();
    auto it = std::find_if(routes.begin(), routes.end(),
                           [](auto& x) { return x.prefix == 24 && x.ifindex == 5 && (x.flags & BSD_RTF_GATEWAY); });
    ASSERT_NE(it, routes.end());
    EXPECT_EQ(it->hopcount, 3u);

    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, &gw2, &m24).result, 0);
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, &gw2, &m24).result, ESRCH);
    EXPECT_EQ(exchange(BSD_RTM_CHANGE, BSD_RTF_UP | BSD_RTF_GATEWAY, &dst, &gw2, &m24).result, ESRCH);
}

TEST_F(ModelTest, GatewaysMustBeReachable)
{
    auto dst = addr("203.0.113.0"), m24 = mask(BSD_AF_INET, 24);
    struct Case {
        const char* what;
        bsd_sockaddr_storage gw;
        uint32_t flags;
        int result;
        unsigned ifindex;
    } cases[] = {
        {"off-link gateway", addr("203.0.113.1"), BSD_RTF_UP | BSD_RTF_GATEWAY, ENETUNREACH, 0},
        {"interface by link address", link(5), BSD_RTF_UP, 0, 5},
        {"interface by its own address", addr("192.0.2.10"), BSD_RTF_UP, 0, 4},
        {"no such interface", link(9), BSD_RTF_UP, ENETUNREACH, 0},
    };
    for (const Case& c : cases) {
        Reply r = exchange(BSD_RTM_ADD, c.flags, &dst, &c.gw, &m24);
        EXPECT_EQ(r.result, c.result) << c.what;
        if (c.result == 0) {
            auto routes = m_model->routes();
            EXPECT_EQ(routes.back().ifindex, c.ifindex) << c.what;
            EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &dst, nullptr, &m24).result, 0);
        }
    }
    EXPECT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP, &dst, nullptr, &m24).result, EINVAL) << "no gateway at all";
}

TEST_F(ModelTest, GetReportsMatchedRouteThenClone)
{
    auto host = addr("192.0.2.77");
    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr, 0, true);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.hdr.rtm_index, 4);
    EXPECT_EQ(text(r.slots[0]), "192.0.2.0");
    EXPECT_EQ(text(r.slots[1]), "link#4");
    EXPECT_EQ(rt_mask_to_prefix(r.slots[2], BSD_AF_INET), 24);
    EXPECT_TRUE(r.hdr.rtm_flags & BSD_RTF_CLONING);
    ASSERT_NE(r.slots[4], nullptr);
    auto* ifp = reinterpret_cast<const bsd_sockaddr_dl*>(r.slots[4]);
    EXPECT_EQ(ifp->sdl_index, 4);
    EXPECT_EQ(std::string(ifp->sdl_data, ifp->sdl_nlen), "en0");
    EXPECT_EQ(text(r.slots[5]), "192.0.2.10");

    // Traffic clones a host route from the cloning subnet route; it is what a get finds now.
    ASSERT_TRUE(m_model->sendTraffic("192.0.2.77"));
    r = exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr);
    EXPECT_EQ(text(r.slots[0]), "192.0.2.77");
    EXPECT_EQ(r.slots[2], nullptr); // host routes carry no netmask
    EXPECT_TRUE(r.hdr.rtm_flags & BSD_RTF_WASCLONED);

    // Deleting the parent takes its clones along.
    auto net = addr("192.0.2.0"), m24 = mask(BSD_AF_INET, 24);
    ASSERT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &net, nullptr, &m24).result, 0);
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr).result, ESRCH);
}

TEST_F(ModelTest, ProtocolClonesKeepTheGateway)
{
    auto def = addr("0.0.0.0"), gw = addr("192.0.2.1"), m0 = mask(BSD_AF_INET, 0);
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_PRCLONING, &def, &gw, &m0).result, 0);
    ASSERT_TRUE(m_model->sendTraffic("203.0.113.5"));
    auto routes = m_model->routes();
    const auto& clone = routes.back();
    EXPECT_EQ(clone.prefix, 32);
    EXPECT_TRUE(clone.flags & BSD_RTF_WASCLONED);
    EXPECT_FALSE(clone.flags & BSD_RTF_PRCLONING);
    EXPECT_EQ(text(reinterpret_cast<const bsd_sockaddr*>(&clone.gateway)), "192.0.2.1");
}

TEST_F(ModelTest, ScopedRoutesOnlyAnswerScopedLookups)
{
    auto def = addr("0.0.0.0"), m0 = mask(BSD_AF_INET, 0), gw4 = addr("192.0.2.1"), gw5 = addr("198.51.100.1");
    auto far = addr("203.0.113.9");
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_IFSCOPE, &def, &gw5, &m0, 5).result, 0);
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &far, nullptr, nullptr).result, ESRCH);
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY, &def, &gw4, &m0).result, 0) << "unscoped twin";
    EXPECT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY | BSD_RTF_IFSCOPE, &def, &gw5, &m0, 5).result, EEXIST);

    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &far, nullptr, nullptr);
    EXPECT_EQ(r.hdr.rtm_index, 4);
    r = exchange(BSD_RTM_GET, BSD_RTF_UP | BSD_RTF_IFSCOPE, &far, nullptr, nullptr, 5);
    EXPECT_EQ(r.hdr.rtm_index, 5);
    EXPECT_TRUE(r.hdr.rtm_flags & BSD_RTF_IFSCOPE);
    EXPECT_EQ(text(r.slots[1]), "198.51.100.1");
    // Deleting without the scope reaches the unscoped one only.
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &def, nullptr, &m0).result, 0);
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &def, nullptr, &m0).result, ESRCH);
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP | BSD_RTF_IFSCOPE, &def, nullptr, &m0, 5).result, 0);
}

TEST_F(ModelTest, LinkLocalZonesAndTheLinkLocalDeleteError)
{
    // Messages carry the zone embedded; the model keeps it in the scope id.
    auto net = kernelForm(addr("fe80::%4")), m64 = mask(BSD_AF_INET6, 64);
    auto host = kernelForm(addr("fe80::99%4"));
    Reply r = exchange(BSD_RTM_GET, BSD_RTF_UP, &host, nullptr, nullptr);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.hdr.rtm_index, 4);
    auto* d = reinterpret_cast<const bsd_sockaddr_in6*>(r.slots[0]);
    EXPECT_EQ(d->sin6_addr.s6_addr[3], 4);
    EXPECT_EQ(d->sin6_scope_id, 0u);
    auto other = kernelForm(addr("fe80::99%5"));
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &other, nullptr, nullptr).result, ESRCH);

    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &net, nullptr, &m64).result, EINVAL);
    auto mc = addr("ff02::"), gw = link(4), m16 = mask(BSD_AF_INET6, 16);
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP, &mc, &gw, &m16).result, 0);
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &mc, nullptr, &m16).result, EINVAL);
    auto global = addr("2001:db8:1::"), m48 = mask(BSD_AF_INET6, 48), gw6 = kernelForm(addr("fe80::1%4"));
    ASSERT_EQ(exchange(BSD_RTM_ADD, BSD_RTF_UP | BSD_RTF_GATEWAY, &global, &gw6, &m48).result, 0);
    EXPECT_EQ(exchange(BSD_RTM_DELETE, BSD_RTF_UP, &global, nullptr, &m48).result, 0);
}

TEST_F(ModelTest, DumpInTableOrderWithBsdAddresses)
{
    ASSERT_TRUE(m_model->sendTraffic("192.0.2.5"));
    m_model->addInterface(7, "utun3");
    ASSERT_EQ(m_model->addAddress(7, "10.9.0.2", 32, "10.9.0.1"), 0);

    size_t len = 0;
    ASSERT_EQ(rt_dump(BSD_AF_INET, nullptr, &len), 0);
    std::vector<uint8_t> buf(len);
    ASSERT_EQ(rt_dump(BSD_AF_INET, buf.data(), &len), 0);
    std::vector<std::string> lines;
    for (size_t off = 0; off < len;) {
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, buf.data() + off, sizeof(hdr));
        ASSERT_GE(hdr.rtm_msglen, 92);
        const bsd_sockaddr* slots[BSD_RTAX_MAX];
        ASSERT_EQ(rt_split_addrs(buf.data() + off, hdr.rtm_msglen, slots), 0);
        std::string line = text(slots[0]) + " " + text(slots[1]) + " " +
                           (slots[2] ? std::to_string(rt_mask_to_prefix(slots[2], BSD_AF_INET)) : "host") + " " +
                           std::to_string(hdr.rtm_index) + ((hdr.rtm_flags & BSD_RTF_WASCLONED) ? " W" : "");
        lines.push_back(line);
        off += hdr.rtm_msglen;
    }
    std::vector<std::string> expected = {
        "10.9.0.1 10.9.0.2 host 7", // the peer route leaves by the interface's own address
        "127.0.0.0 link#1 8 1",     "192.0.2.0 link#4 24 4", "192.0.2.5 link#4 host 4 W", "198.51.100.0 link#5 24 5",
    };
    EXPECT_EQ(lines, expected);

    // A buffer one byte short: ENOMEM with the whole messages that fit.
    size_t shortLen = len - 1;
    errno = 0;
    EXPECT_EQ(rt_dump(BSD_AF_INET, buf.data(), &shortLen), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_LT(shortLen, len);
    EXPECT_EQ(rt_dump(17, nullptr, &len), -1);
}

TEST_F(ModelTest, SocketCallsRefuseBadInput)
{
    int s = rt_socket();
    ASSERT_GE(s, 0);
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = 4;
    hdr.rtm_msglen = sizeof(hdr);
    hdr.rtm_type = BSD_RTM_GET;
    EXPECT_EQ(rt_write(s, &hdr, sizeof(hdr)), -1);
    EXPECT_EQ(errno, EPROTONOSUPPORT);
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_msglen = 100; // disagrees with the write's length
    EXPECT_EQ(rt_write(s, &hdr, sizeof(hdr)), -1);
    EXPECT_EQ(errno, EINVAL);
    hdr.rtm_msglen = sizeof(hdr);
    EXPECT_EQ(rt_write(s, &hdr, sizeof(hdr)), -1); // no destination
    EXPECT_EQ(errno, EINVAL);
    m_model->failNext(BSD_RTM_GET, ENOBUFS);
    auto dst = addr("192.0.2.1");
    EXPECT_EQ(exchange(BSD_RTM_GET, BSD_RTF_UP, &dst, nullptr, nullptr).result, ENOBUFS);
    EXPECT_EQ(rt_close(s), 0);
    EXPECT_EQ(rt_close(s), -1);
    EXPECT_EQ(errno, EBADF);
    char b[4];
    EXPECT_EQ(rt_read(s, b, sizeof(b)), -1);
}
