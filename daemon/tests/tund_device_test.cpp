// The TUN device channel against the kernel, in a private network namespace: addresses, MTU,
// queue length and link state as iproute2 shows them, packets with their family prefix in both
// directions (a ping to the peer answered through the channel), and the interface gone after Close.
#include <daemon/device/UTunChannel.h>

#include <base/UPropertyList.h>
#include <netns/Sandbox.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

pid_t Spawn(const std::vector<std::string>& a_argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : a_argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int Reap(pid_t a_pid)
{
    int status = 0;
    waitpid(a_pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint16_t Checksum(const void* a_pData, size_t a_nSize, uint32_t a_nSum = 0)
{
    const auto* p = static_cast<const uint8_t*>(a_pData);
    for (size_t i = 0; i + 1 < a_nSize; i += 2)
        a_nSum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (a_nSize & 1)
        a_nSum += static_cast<uint32_t>(p[a_nSize - 1] << 8);
    while (a_nSum >> 16)
        a_nSum = (a_nSum & 0xffff) + (a_nSum >> 16);
    return htons(static_cast<uint16_t>(~a_nSum));
}

uint32_t Prefix(const unsigned char* a_pBuffer)
{
    uint32_t v;
    std::memcpy(&v, a_pBuffer, 4);
    return ntohl(v);
}

// Reads packets until one matches, for at most 5 s. → its length with the prefix, or 0.
template <class Match>
int ReadUntil(UTunChannel& a_dev, unsigned char* a_pBuffer, int a_nSize, Match&& a_match)
{
    for (int i = 0; i < 50; ++i) {
        struct pollfd pfd = {a_dev.getReadHandle(), POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0)
            return 0;
        int n = a_dev.Read(a_pBuffer, a_nSize);
        if (n <= 0)
            return 0;
        if (a_match(n))
            return n;
    }
    return 0;
}

UPropertyList Addresses(bool a_bIPv4, bool a_bIPv6, const char* a_pszMru)
{
    UPropertyList p;
    if (a_bIPv4) {
        p.setVar("X-VPN-client-IP", "192.0.2.10");
        p.setVar("X-VPN-server-IP", "192.0.2.11");
    }
    if (a_bIPv6) {
        p.setVar("X-VPN-client-IPv6", "2001:db8:5::10");
        p.setVar("X-VPN-server-IPv6", "2001:db8:5::11");
    }
    if (a_pszMru != nullptr)
        p.setVar("LCP_PEERMRU", a_pszMru);
    return p;
}

} // namespace

TEST(TunDevice, AddressesMtuPacketsAndClose)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    UTunChannel dev;
    EXPECT_EQ(dev.isWriteable(), 1); // not opened
    EXPECT_EQ(dev.isAvailable(0), -1);
    EXPECT_TRUE(dev.IsDeviceAvailable());
    EXPECT_EQ(netns::Ip({"-o", "link", "show"}).find("utun"), std::string::npos);

    UPropertyList props = Addresses(true, true, "1400");
    dev.setProperties(props);
    ASSERT_EQ(dev.Open(), 0);
    const std::string name = dev.GetInterfaceName().GetString();
    EXPECT_EQ(name.rfind("utun", 0), 0u);
    EXPECT_GT(dev.GetInterfaceIndex(), 0);
    std::string shown = netns::Ip({"addr", "show", "dev", name});
    EXPECT_NE(shown.find("inet 192.0.2.10 peer 192.0.2.11/32"), std::string::npos) << shown;
    EXPECT_NE(shown.find("inet6 2001:db8:5::10/64"), std::string::npos) << shown;
    EXPECT_NE(shown.find("mtu 1400"), std::string::npos) << shown;
    EXPECT_NE(shown.find(",UP"), std::string::npos) << shown;
    // The kernel's default queue (500) drops a local sender's bursts before tund reads them.
    EXPECT_NE(shown.find(" qlen " + std::to_string(UTunChannel::kDeviceQueueLength) + "\n"), std::string::npos)
        << shown;
    // A local sender's 44-segment bursts overflow that queue even so.
    const std::string details = netns::Ip({"-d", "link", "show", "dev", name});
    EXPECT_NE(details.find(" gso_max_segs " + std::to_string(UTunChannel::kDeviceBurstSegments) + " "),
              std::string::npos)
        << details;
    EXPECT_TRUE(dev.HasIPv6GlobalScopeAddress());

    unsigned char buffer[20480];
    // IPv4: the kernel's echo request comes out with prefix 2; the reply written back completes it.
    pid_t ping = Spawn({"ping", "-n", "-c", "1", "-W", "5", "192.0.2.11"});
    int n = ReadUntil(dev, buffer, sizeof(buffer), [&](int a_n) {
        return a_n > 4 + 20 && Prefix(buffer) == 2 && buffer[4 + 9] == IPPROTO_ICMP && buffer[4 + 20] == ICMP_ECHO;
    });
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::memcmp(buffer, "\0\0\0\x02", 4), 0);
    auto* ip = reinterpret_cast<struct ip*>(buffer + 4);
    std::swap(ip->ip_src, ip->ip_dst);
    ip->ip_sum = 0;
    ip->ip_sum = Checksum(ip, static_cast<size_t>(ip->ip_hl) * 4);
    auto* icmp = reinterpret_cast<struct icmphdr*>(buffer + 4 + ip->ip_hl * 4);
    icmp->type = ICMP_ECHOREPLY;
    icmp->checksum = 0;
    icmp->checksum = Checksum(icmp, static_cast<size_t>(n - 4 - ip->ip_hl * 4));
    EXPECT_EQ(dev.Write(buffer, 0, n), n);
    EXPECT_EQ(Reap(ping), 0);

    // IPv6: prefix 30 (00 00 00 1e), answered the same way.
    ping = Spawn({"ping", "-6", "-n", "-c", "1", "-W", "5", "2001:db8:5::11"});
    n = ReadUntil(dev, buffer, sizeof(buffer), [&](int a_n) {
        return a_n > 4 + 40 && Prefix(buffer) == 30 && buffer[4 + 6] == IPPROTO_ICMPV6 &&
               buffer[4 + 40] == ICMP6_ECHO_REQUEST;
    });
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::memcmp(buffer, "\0\0\0\x1e", 4), 0);
    auto* ip6 = reinterpret_cast<struct ip6_hdr*>(buffer + 4);
    std::swap(ip6->ip6_src, ip6->ip6_dst);
    auto* icmp6 = reinterpret_cast<struct icmp6_hdr*>(buffer + 4 + 40);
    icmp6->icmp6_type = ICMP6_ECHO_REPLY;
    icmp6->icmp6_cksum = 0;
    const uint32_t nPayload = static_cast<uint32_t>(n - 4 - 40);
    uint32_t sum = 0;
    for (const in6_addr* a : {&ip6->ip6_src, &ip6->ip6_dst})
        for (int i = 0; i < 16; i += 2)
            sum += static_cast<uint32_t>(a->s6_addr[i] << 8 | a->s6_addr[i + 1]);
    sum += nPayload + IPPROTO_ICMPV6;
    icmp6->icmp6_cksum = Checksum(icmp6, nPayload, sum);
    // A prefix that does not match the packet's version is refused before anything is written.
    uint32_t wrong = htonl(2);
    std::memcpy(buffer, &wrong, 4);
    EXPECT_EQ(dev.Write(buffer, 0, n), -1);
    uint32_t right = htonl(30);
    std::memcpy(buffer, &right, 4);
    EXPECT_EQ(dev.Write(buffer, 0, n), n);
    EXPECT_EQ(Reap(ping), 0);

    ULONGLONG nIn = 0, nOut = 0;
    EXPECT_EQ(dev.getTrafficCounters(nIn, nOut), 0);
    EXPECT_GT(nIn, 0u);
    EXPECT_GT(nOut, 0u);

    EXPECT_EQ(dev.Close(), 0);
    EXPECT_EQ(dev.getReadHandle(), -1);
    EXPECT_EQ(netns::Ip({"-o", "link", "show"}).find(name), std::string::npos);
    EXPECT_EQ(dev.Close(), 0); // "Device already closed"
}

TEST(TunDevice, OpenWithoutAnAddressFamilyFailsAndLeavesNoInterface)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    UTunChannel dev;
    UPropertyList props;
    props.setVar("X-VPN-client-IP", "192.0.2.10"); // no peer: IPv4 is skipped
    dev.setProperties(props);
    EXPECT_EQ(dev.Open(), 1);
    EXPECT_EQ(dev.getReadHandle(), -1);
    EXPECT_FALSE(dev.isOpened());
    EXPECT_EQ(netns::Ip({"-o", "link", "show"}).find("utun"), std::string::npos);
}

TEST(TunDevice, MtuDefaultsAndPrefixLengths)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    UTunChannel dev;
    UPropertyList v4 = Addresses(true, false, nullptr);
    dev.setProperties(v4);
    EXPECT_EQ(dev.GetMTU(), 576);
    UPropertyList v6 = Addresses(false, true, nullptr);
    dev.setProperties(v6);
    EXPECT_EQ(dev.GetMTU(), 1280);
    ASSERT_EQ(dev.Open(), 0); // IPv6 alone is enough
    EXPECT_EQ(dev.AddIPv6Address("2001:db8:6::1", 129), -1);
    EXPECT_EQ(dev.AddIPv6Address("2001:db8:6::1", 128), 0);
    EXPECT_EQ(dev.AddIPv6Address("192.0.2.1", 64), -1);
    EXPECT_EQ(dev.AddIPv4Address("192.0.2.20", ""), -1);
    EXPECT_NE(netns::Ip({"addr", "show", "dev", dev.GetInterfaceName().GetString()}).find("inet6 2001:db8:6::1/128"),
              std::string::npos);
    // Linux gives the link its own link-local address once it is up.
    EXPECT_EQ(dev.GetIPv6LinkLocalAddress().Left(5), "fe80:");
    UTunChannel closed;
    EXPECT_EQ(closed.GetIPv6LinkLocalAddress(), ""); // no interface name
}
