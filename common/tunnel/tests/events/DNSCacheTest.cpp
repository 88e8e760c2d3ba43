// The host-name cache. The resolver cases use the real system resolver: the test moves itself
// into a private mount and network namespace and binds its own hosts file over /etc/hosts, so
// nothing of the machine's own configuration is read or changed.
#include <gtest/gtest.h>

#include <tunnel/UDNSCacheEx.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "URecordingLog.h"

namespace {

// Enters the private namespaces once per process; → an empty text or the reason to skip.
std::string enterPrivateNamespaces()
{
    static std::string reason = [] {
        if (geteuid() != 0)
            return std::string("needs root for a private mount and network namespace");
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            return std::string("unshare: ") + strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mount private: ") + strerror(errno);
        // A private /tmp for the hosts files: it vanishes with the namespace.
        if (mount("tunnel-dns-test", "/tmp", "tmpfs", 0, "size=1m") != 0)
            return std::string("mount tmpfs: ") + strerror(errno);
        return std::string();
    }();
    return reason;
}

// Binds a file with the given text over /etc/hosts (inside the private mount namespace, from
// the namespace's own /tmp).
void useHosts(const std::string& a_text)
{
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/tunnel-hosts-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    } else {
        umount2("/etc/hosts", MNT_DETACH);
    }
    std::ofstream(path, std::ios::trunc) << a_text;
    ASSERT_EQ(mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
}

class DNSCacheResolver : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = enterPrivateNamespaces();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        useHosts("127.0.0.1 localhost\n"
                 "192.0.2.10 gw.example.test\n"
                 "2001:db8::10 gw.example.test\n"
                 "192.0.2.11 gw.example.test\n");
    }
    time_t m_now = 1000000;
    UDNSCacheEx m_cache{[this] { return m_now; }};
};

TEST_F(DNSCacheResolver, IPv4AddressesFirstThenIPv6ThenNoMore)
{
    struct {
        int index;
        int result;
        const char* address;
    } cases[] = {
        {0, 0, "192.0.2.10"},      {1, 0, "192.0.2.11"},       {2, 0, "2001:db8::10"},
        {3, 5, "gw.example.test"}, {-1, 5, "gw.example.test"}, // a negative index is refused, never read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        CString address;
        EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", c.index, &address), c.result);
        EXPECT_STREQ(address, c.address);
    }
}

TEST_F(DNSCacheResolver, EntryLivesExactly1800Seconds)
{
    CString address;
    ASSERT_EQ(m_cache.ResolveHostName("gw.example.test", 0, &address), 0);
    ASSERT_STREQ(address, "192.0.2.10");
    useHosts("192.0.2.20 gw.example.test\n");

    m_now += 1800;
    EXPECT_EQ(m_cache.ResolveHostName("GW.Example.Test", 0, &address), 0); // cached, any case
    EXPECT_STREQ(address, "192.0.2.10");
    EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", 2, &address), 0);

    URecordingLog log;
    m_now += 1;
    EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", 0, &address), 0);
    EXPECT_STREQ(address, "192.0.2.20");
    EXPECT_EQ(log.count("remove expired entry for host", "gw.example.test"), 1);
    EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", 1, &address), 5);
}

TEST_F(DNSCacheResolver, FailedLookupIsNotCachedAndClearForgetsEverything)
{
    URecordingLog log;
    CString address;
    EXPECT_EQ(m_cache.ResolveHostName("late.example.test", 0, &address), 5);
    EXPECT_STREQ(address, "late.example.test");
    EXPECT_EQ(log.count("1, ", "Unable to resolve", "late.example.test"), 1);

    useHosts("192.0.2.30 late.example.test\n192.0.2.40 gw.example.test\n");
    EXPECT_EQ(m_cache.ResolveHostName("late.example.test", 0, &address), 0);
    EXPECT_STREQ(address, "192.0.2.30");

    EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", 0, &address), 0);
    EXPECT_STREQ(address, "192.0.2.40");
    m_cache.SetPreferredIPForHostName("gw.example.test", "192.0.2.99");
    m_cache.Clear();
    useHosts("192.0.2.41 gw.example.test\n");
    EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", 0, &address), 0);
    EXPECT_STREQ(address, "192.0.2.41"); // neither the old entry nor the preferred address
}

TEST_F(DNSCacheResolver, PreferredAddressIsTheOnlyAnswer)
{
    m_cache.SetPreferredIPForHostName("gw.example.test", "192.0.2.11");
    CString address;
    EXPECT_EQ(m_cache.ResolveHostName("GW.EXAMPLE.TEST", 0, &address), 0);
    EXPECT_STREQ(address, "192.0.2.11");
    EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", 1, &address), 5);
    m_cache.SetPreferredIPForHostName("gw.example.test", nullptr);
    EXPECT_EQ(m_cache.ResolveHostName("gw.example.test", 1, &address), 0);
    EXPECT_STREQ(address, "192.0.2.11");
}

// Without a lookup: literals, empty and invalid names, a missing output.
TEST(DNSCacheAnswers, WithoutLookup)
{
    UDNSCacheEx cache([] { return time_t(0); });
    struct {
        const char* host;
        int index;
        int result;
        const char* address;
    } cases[] = {
        {"192.0.2.1", 0, 0, "192.0.2.1"},
        {"192.0.2.1", 1, 5, "192.0.2.1"},
        {"[2001:db8::1]", 0, 0, "[2001:db8::1]"},
        {"2001:db8::1", 1, 5, "2001:db8::1"},
        {"", 0, 0, ""},
        {"", 1, 5, ""},
        {"bad host!", 0, 5, "bad host!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        CString address = "stale";
        EXPECT_EQ(cache.ResolveHostName(c.host, c.index, &address), c.result);
        EXPECT_STREQ(address, c.address);
    }
    URecordingLog log(LOGLEVEL_STANDARD);
    EXPECT_EQ(cache.ResolveHostName("192.0.2.1", 0, nullptr), 5);
    EXPECT_EQ(log.count("2, ", "Invalid IP Address parameter"), 1);
}

TEST(DNSCacheAnswers, PreferredTable)
{
    UDNSCacheEx cache;
    CString address = "stale";
    EXPECT_EQ(cache.GetPreferredIPForHostName(nullptr, address), 0);
    EXPECT_STREQ(address, "stale");
    cache.SetPreferredIPForHostName(nullptr, "192.0.2.1"); // ignored
    cache.SetPreferredIPForHostName("gw.example.test", "192.0.2.1");
    EXPECT_EQ(cache.GetPreferredIPForHostName("Gw.Example.Test", address), 0);
    EXPECT_STREQ(address, "192.0.2.1");
    cache.Clear();
    EXPECT_EQ(cache.GetPreferredIPForHostName("gw.example.test", address), 0);
    EXPECT_TRUE(address.IsEmpty());
}

} // namespace
