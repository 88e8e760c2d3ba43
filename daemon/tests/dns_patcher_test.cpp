// The DNS patcher inside tools/sandbox, over the sandbox's own "/etc/hosts",
// "/var/run/resolv.conf" and dynamic store: the patched files byte for byte, the published
// entities as a second process reads them, and the state after every way out of a connection.
#include "URecordingLog.h"
#include "dns_fixture.h"
#include "routing_fixture.h"

#include <daemon/dns/UDNSPatcher.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace dnstest;

namespace {

const std::string kMarker = "#V7 Azurezar Ozo. :File modified by VPN process\n";
const char* const kService = "V7IdedaradIvediraDUD";

const std::string kHosts = "127.0.0.1\tlocalhost\n"
                           "::1\tlocalhost ip6-localhost ip6-loopback\n"
                           "# 192.0.2.10 gw.example.com is the old gateway\n"
                           "198.51.100.7 old.example.com gw.example.com\n"
                           "198.51.100.8\tGW.Example.COM\talias1\n"
                           "192.0.2.99   other.example.com\n";

const std::string kResolv = "nameserver 198.51.100.53\nsearch home.example\n";

// Hosts and resolver files as a connection starts: owned by 1234:5678 with unusual modes, so
// that owner and mode are seen to come back.
void SetUpFiles(const std::string& a_hosts, const std::optional<std::string>& a_resolv)
{
    WriteFileAs("/etc/hosts", a_hosts, 0640, 1234, 5678);
    unlink("/var/run/resolv.conf");
    if (a_resolv)
        WriteFileAs("/var/run/resolv.conf", *a_resolv, 0604, 4321, 8765);
}

// Moves a file's modification time well away from now, as an outside edit would.
void TouchAway(const char* a_path)
{
    ASSERT_EQ(netns::Run({"touch", "-d", "@1000000000", a_path}), 0);
}

struct HostsCase {
    const char* name;
    std::string hosts;
    std::string add2hosts;
    std::string expected; // after the marker line
};

std::string LongLine(const char* a_prefix, char a_fill)
{
    std::string line = a_prefix;
    line.append(3000 - line.size() - 1, a_fill);
    return line + "\n";
}

} // namespace

TEST(DnsPatcherFiles, HostsTable)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::string longDropped = LongLine("198.51.100.50 long.example ", 'a');
    const std::string longKept = LongLine("198.51.100.51 kept.example ", 'b');
    const std::vector<HostsCase> cases = {
        {"N|A: tabs and case replace a line, aliases and comments do not", kHosts, "gw.example.com|192.0.2.1",
         "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
         "# 192.0.2.10 gw.example.com is the old gateway\n198.51.100.7 old.example.com gw.example.com\n"
         "192.0.2.99   other.example.com\n\n192.0.2.1 gw.example.com\n"},
        {"E|N|A", kHosts, " intra.example | 198.51.100.20|OTHER.example.com|192.0.2.30 |gw.example.com|192.0.2.1",
         "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
         "# 192.0.2.10 gw.example.com is the old gateway\n198.51.100.7 old.example.com gw.example.com\n\n"
         "198.51.100.20 intra.example\n192.0.2.30 OTHER.example.com\n192.0.2.1 gw.example.com\n"},
        {"an odd count removes the last name's line and adds none", kHosts, "a.example|198.51.100.30|other.example.com",
         "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
         "# 192.0.2.10 gw.example.com is the old gateway\n198.51.100.7 old.example.com gw.example.com\n"
         "198.51.100.8\tGW.Example.COM\talias1\n\n198.51.100.30 a.example\n"},
        {"3000-character lines are judged whole", "127.0.0.1 localhost\n" + longDropped + longKept,
         "long.example|198.51.100.60", "127.0.0.1 localhost\n" + longKept + "\n198.51.100.60 long.example\n"},
        {"a last line without a line end", "127.0.0.1 localhost\n192.0.2.5 x.example", "y.example|192.0.2.6",
         "127.0.0.1 localhost\n192.0.2.5 x.example\n192.0.2.6 y.example\n"},
        {"pieces holding control characters are dropped with their pair", kHosts,
         "evil.example\n192.0.2.66 bank.example|192.0.2.5|ok.example|192.0.2.6\t7|good.example|192.0.2.7",
         kHosts + "\n192.0.2.7 good.example\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpFiles(c.hosts, kResolv);
        const Snapshot before = TakeSnapshot();
        {
            UDNSPatcher patcher;
            EXPECT_EQ(patcher.Init(MakeProps({{"add2hosts0", c.add2hosts}})), 0);
            patcher.Patch();
            const FileState patched = ReadState("/etc/hosts");
            EXPECT_EQ(patched.bytes, kMarker + c.expected);
            EXPECT_EQ(patched.uid, 1234u);
            EXPECT_EQ(patched.gid, 5678u);
            EXPECT_EQ(patched.mode, 0640u);
            EXPECT_EQ(ReadState("/etc/.hosts.bkp"), before.hosts);
            patcher.Restore();
        }
        ExpectSameSnapshot(before, TakeSnapshot());
        EXPECT_FALSE(ReadState("/etc/.hosts.bkp").exists);
        EXPECT_FALSE(ReadState("/etc/.hosts.tmp").exists);
    }
}

TEST(DnsPatcherFiles, NoStaticHostsLeavesHostsAlone)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    SetUpFiles(kHosts, kResolv);
    TouchAway("/etc/hosts");
    UDNSPatcher patcher;
    patcher.Init(MakeProps({{"dns0", "10.0.0.1"}}));
    patcher.Patch();
    struct stat st {};
    ASSERT_EQ(stat("/etc/hosts", &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(ReadText("/etc/hosts"), kHosts);
    EXPECT_FALSE(ReadState("/etc/.hosts.bkp").exists);
}

TEST(DnsPatcherFiles, ControlCharactersAreDroppedWithALogLine)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    SetUpFiles(kHosts, kResolv);
    rmtest::KeptLog log;
    errorLog = &log;
    {
        UDNSPatcher patcher;
        patcher.Init(MakeProps({{"add2hosts0", "a.example|192.0.2.5\n192.0.2.66 bank.example"},
                                {"dns0", "10.0.0.1\r"},
                                {"dnssuffix0", "x.example\ny"},
                                {"dns_split0", "s\x7f.example"}}));
        patcher.Patch();
        EXPECT_EQ(ReadText("/etc/hosts"), kHosts); // the only pair was dropped: nothing to add
        EXPECT_EQ(ReadText("/var/run/resolv.conf"), kMarker + "search  home.example\nnameserver 198.51.100.53\n");
        patcher.Restore();
    }
    errorLog = nullptr;
    EXPECT_TRUE(
        log.has("dropped a static host holding a control character, a.example, 192.0.2.5\\x0A192.0.2.66 bank.example"));
    EXPECT_TRUE(log.has("dropped an entry holding a control character, server, 10.0.0.1\\x0D"));
    EXPECT_TRUE(log.has("dropped an entry holding a control character, suffix, x.example\\x0Ay"));
    EXPECT_TRUE(log.has("dropped an entry holding a control character, split suffix, s\\x7F.example"));
}

struct ResolvCase {
    const char* name;
    std::optional<std::string> resolv; // nullopt: no file before
    Props props;
    std::string expected; // after the marker line
};

TEST(DnsPatcherFiles, ResolverTable)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::vector<ResolvCase> cases = {
        // Without tunnel suffixes the machine's follow an empty list: two spaces, as glibc allows.
        {"tunnel servers replace the machine's, suffixes merge",
         kResolv,
         {{"dns0", "10.0.0.1"}, {"dnssuffix0", "corp.example"}},
         "search corp.example home.example\nnameserver 10.0.0.1\n"},
        {"dns6_0 with IPv6 on",
         kResolv,
         {{"ipv6_0", "1"}, {"dns0", "10.0.0.1"}, {"dns6_0", "2001:db8::53"}},
         "search  home.example\nnameserver 10.0.0.1\nnameserver 2001:db8::53\n"},
        {"dns6_0 with IPv6 off",
         kResolv,
         {{"ipv6_0", "0"}, {"dns0", "10.0.0.1"}, {"dns6_0", "2001:db8::53"}},
         "search  home.example\nnameserver 10.0.0.1\n"},
        {"repeats are written once, commas and semicolons separate",
         "nameserver 10.0.0.2\nnameserver 198.51.100.53\nnameserver\t198.51.100.53\n",
         {{"dns0", "10.0.0.1,10.0.0.1;10.0.0.2"}, {"allowlocaldnsserversaccess0", "1"}},
         "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 198.51.100.53\n"},
        {"allowlocaldnsserversaccess0 1 keeps the machine's servers after the tunnel's",
         kResolv,
         {{"dns0", "10.0.0.1"}, {"allowlocaldnsserversaccess0", "1"}},
         "search  home.example\nnameserver 10.0.0.1\nnameserver 198.51.100.53\n"},
        {"allowlocaldnsserversaccess0 0 without tunnel servers keeps the machine's",
         kResolv,
         {{"allowlocaldnsserversaccess0", "0"}},
         "search  home.example\nnameserver 198.51.100.53\n"},
        {"no search line", "nameserver 198.51.100.53\n", {{"dns0", "10.0.0.1"}}, "nameserver 10.0.0.1\n"},
        {"10.0.0.1 after 10.0.0.10 is carried over",
         "nameserver 10.0.0.10\nnameserver 10.0.0.1\n",
         {{"dns0", "192.0.2.53"}, {"allowlocaldnsserversaccess0", "1"}},
         "nameserver 192.0.2.53\nnameserver 10.0.0.10\nnameserver 10.0.0.1\n"},
        {"corp after corp.example is carried over, a repeat in other case is not",
         "search corp CORP.EXAMPLE\nnameserver 198.51.100.53\n",
         {{"dns0", "10.0.0.1"}, {"dnssuffix0", "corp.example"}},
         "search corp.example corp\nnameserver 10.0.0.1\n"},
        {"keywords in lower case only, a last line without a line end",
         "NAMESERVER 192.0.2.200\nSearch upper.example\nnameserver 198.51.100.54",
         {{"allowlocaldnsserversaccess0", "1"}, {"dns0", "10.0.0.1"}},
         "nameserver 10.0.0.1\nnameserver 198.51.100.54\n"},
        {"servers and suffixes holding control characters are dropped",
         kResolv,
         {{"dns0", "10.0.0.1 10.0.0.9\nnameserver 192.0.2.66"}, {"dnssuffix0", "a.example b\x1b.example"}},
         "search a.example home.example\nnameserver 10.0.0.1\nnameserver 192.0.2.66\n"},
        {"a resolver file that did not exist",
         std::nullopt,
         {{"dns0", "10.0.0.1"}, {"dnssuffix0", "corp.example"}},
         "search corp.example\nnameserver 10.0.0.1\n"},
    };
    WriteFileAs("/etc/hosts", kHosts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpFiles(kHosts, c.resolv);
        const Snapshot before = TakeSnapshot();
        {
            UDNSPatcher patcher;
            EXPECT_EQ(patcher.Init(MakeProps(c.props)), 0);
            patcher.Patch();
            const FileState patched = ReadState("/var/run/resolv.conf");
            EXPECT_EQ(patched.bytes, kMarker + c.expected);
            if (c.resolv) {
                EXPECT_EQ(patched.uid, 4321u);
                EXPECT_EQ(patched.mode, 0604u);
            }
            patcher.Restore();
        }
        ExpectSameSnapshot(before, TakeSnapshot());
        EXPECT_FALSE(ReadState("/var/run/resolv.conf.qx-saved").exists);
    }
}

// ---- The dynamic-store entities ----

struct EntityCase {
    const char* name;
    Props props;
    std::string ipv4, ipv6, dns;
};

TEST(DnsPatcherStore, EntitiesTable)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    // 135 tunnel suffixes after one of 512 characters: the first 129 of the others are published.
    std::string many, published;
    for (int i = 0; i < 135; ++i) {
        many += (i == 0 ? std::string(512, 'x') + "," : std::string(",")) + "n" + std::to_string(i) + ".example";
        if (i < 129)
            published += (i ? ", n" : "n") + std::to_string(i) + ".example";
    }
    const std::vector<EntityCase> cases = {
        {"at most 129 match domains, none of 512 characters or more",
         {{"X-VPN-client-IP", "10.0.0.5"}, {"dns0", "10.0.0.1"}, {"dnssuffix0", many}},
         "{Addresses=[10.0.0.5]; InterfaceName=''; Router=''}",
         "<none>",
         "{ServerAddresses=[10.0.0.1]; SupplementalMatchDomains=[" + published + "]}"},
        {"IPv4 and DNS; the tunnel's suffixes and split domains are matched",
         {{"X-VPN-client-IP", "10.0.0.5"},
          {"X-VPN-server-IP", "10.0.0.6"},
          {"DNS_PROP_Iface", "utun3"},
          {"dns0", "10.0.0.1 10.0.0.1,10.0.0.2"},
          {"dnssuffix0", "corp.example"},
          {"dns_split0", "*.split.example, other.example;CORP.example"},
          {"splittunneling0", "1"}},
         "{Addresses=[10.0.0.5]; InterfaceName=utun3; Router=10.0.0.6}",
         "<none>",
         "{ServerAddresses=[10.0.0.1, 10.0.0.2]; SupplementalMatchDomains=[corp.example, split.example, "
         "other.example]}"},
        {"\"* \" mode: the machine's suffixes too, and '' for every other name",
         {{"X-VPN-client-IP", "10.0.0.5"},
          {"DNS_PROP_Iface", "utun3"},
          {"X-VPN-client-IPv6", "2001:db8:5::5"},
          {"X-VPN-server-IPv6", "2001:db8:5::6"},
          {"DNS_PROP_Service", "TestService"},
          {"dns0", "10.0.0.1"},
          {"dnssuffix0", "corp.example"},
          {"splittunneling0", "2"}},
         "{Addresses=[10.0.0.5]; InterfaceName=utun3; Router=''}",
         "{Addresses=[2001:db8:5::5]; InterfaceName=utun3; Router=2001:db8:5::6}",
         "{ServerAddresses=[10.0.0.1]; SupplementalMatchDomains=[corp.example, home.example, '']}"},
        {"no servers anywhere: nothing published",
         {{"X-VPN-client-IP", "10.0.0.5"}, {"dnssuffix0", "corp.example"}},
         "<none>",
         "<none>",
         "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool noServers = std::string(c.name).rfind("no servers", 0) == 0;
        SetUpFiles(kHosts, noServers ? std::string("search home.example\n") : kResolv);
        const Snapshot before = TakeSnapshot();
        const UPropertyList props = MakeProps(c.props);
        const std::string service = props.getVar("DNS_PROP_Service", kService).toStdString();
        {
            UDNSPatcher patcher;
            patcher.Init(props);
            patcher.Patch();
            EXPECT_EQ(ReadKeyInOtherProcess(ServiceKey(service, "IPv4")), c.ipv4);
            EXPECT_EQ(ReadKeyInOtherProcess(ServiceKey(service, "IPv6")), c.ipv6);
            EXPECT_EQ(ReadKeyInOtherProcess(ServiceKey(service, "DNS")), c.dns);
            patcher.Restore();
        }
        ExpectSameSnapshot(before, TakeSnapshot());
    }
}

TEST(DnsPatcherStore, FailedDnsEntityRemovesTheEntitiesWritten)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    SetUpFiles(kHosts, kResolv);
    // The DNS key's file is a folder with something in it: the store cannot replace it.
    const std::string root = kSCDynamicStoreRootDir;
    ASSERT_EQ(netns::Run({"mkdir", "-p", root + "/State%3A%2FNetwork%2FService%2F" + kService + "%2FDNS/x"}), 0);
    const Snapshot before = TakeSnapshot();
    {
        UDNSPatcher patcher;
        patcher.Init(
            MakeProps({{"X-VPN-client-IP", "10.0.0.5"}, {"X-VPN-client-IPv6", "2001:db8:5::5"}, {"dns0", "10.0.0.1"}}));
        patcher.Patch();
        EXPECT_NE(ReadKeyInOtherProcess(ServiceKey(kService, "IPv4")), "<none>");
        EXPECT_NE(ReadKeyInOtherProcess(ServiceKey(kService, "IPv6")), "<none>");
        patcher.Restore();
        EXPECT_EQ(ReadKeyInOtherProcess(ServiceKey(kService, "IPv4")), "<none>");
        EXPECT_EQ(ReadKeyInOtherProcess(ServiceKey(kService, "IPv6")), "<none>");
    }
    ExpectSameSnapshot(before, TakeSnapshot());
}

// ---- Every way out of a connection leaves the state as it was ----

namespace {

UPropertyList TunnelProps()
{
    return MakeProps({{"X-VPN-client-IP", "10.0.0.5"},
                      {"X-VPN-server-IP", "10.0.0.6"},
                      {"X-VPN-client-IPv6", "2001:db8:5::5"},
                      {"DNS_PROP_Iface", "utun3"},
                      {"ipv6_0", "1"},
                      {"dns0", "10.0.0.1"},
                      {"dns6_0", "2001:db8:5::53"},
                      {"dnssuffix0", "corp.example"},
                      {"dns_split0", "split.example"},
                      {"add2hosts0", "gw.example.com|192.0.2.1"}});
}

bool IsPatched(const char* a_path)
{
    return ReadText(a_path).rfind(kMarker, 0) == 0;
}

// Runs Init (and Patch, then a_then) in a child that is then killed with SIGKILL.
void PatchInKilledProcess(bool a_bPatch = true, const UPropertyList& a_props = TunnelProps(),
                          const std::function<void(UDNSPatcher&)>& a_then = {})
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        UDNSPatcher patcher;
        patcher.Init(a_props);
        if (a_bPatch)
            patcher.Patch();
        if (a_then)
            a_then(patcher);
        char c = 'p';
        if (write(fds[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}

} // namespace

TEST(DnsPatcherExit, EveryWayOutRestores)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    struct ExitCase {
        const char* name;
        bool resolvExists;
        std::function<void()> run;
    };
    const std::vector<ExitCase> cases = {
        {"Restore", true,
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             EXPECT_TRUE(IsPatched("/etc/hosts"));
             EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
             p.Restore();
         }},
        {"destruction without Restore", true,
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             EXPECT_NE(ReadKeyInOtherProcess(ServiceKey(kService, "DNS")), "<none>");
         }},
        {"a resolver file that did not exist, destruction without Restore", false,
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
         }},
        {"an outside touch re-patched, then restored", true,
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             const std::string hosts = ReadText("/etc/hosts"), resolv = ReadText("/var/run/resolv.conf");
             TouchAway("/etc/hosts");
             TouchAway("/var/run/resolv.conf");
             EXPECT_EQ(p.Verify(), 0);
             EXPECT_EQ(ReadText("/etc/hosts"), hosts);
             EXPECT_EQ(ReadText("/var/run/resolv.conf"), resolv);
             p.Restore();
         }},
        {"a failed re-patch of the hosts file", true,
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             TouchAway("/etc/hosts");
             ASSERT_EQ(mkdir("/etc/.hosts.tmp", 0700), 0); // the new version cannot be written
             p.Verify();
             EXPECT_TRUE(IsPatched("/etc/hosts"));
             rmdir("/etc/.hosts.tmp");
             p.Restore();
         }},
        {"links planted at the temporary paths are not written through", true,
         [] {
             WriteFileAs("/var/run/victim", "precious\n");
             ASSERT_EQ(symlink("/var/run/victim", "/etc/.hosts.tmp"), 0);
             ASSERT_EQ(symlink("/var/run/victim", "/var/run/resolv.conf.qx-tmp"), 0);
             {
                 UDNSPatcher p;
                 p.Init(TunnelProps());
                 p.Patch();
                 EXPECT_TRUE(IsPatched("/etc/hosts"));
                 EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
                 p.Restore();
             }
             EXPECT_EQ(ReadText("/var/run/victim"), "precious\n");
             unlink("/var/run/victim");
         }},
        {"two connect cycles on one object", true,
         [] {
             UDNSPatcher p;
             for (int i = 0; i < 2; ++i) {
                 SCOPED_TRACE(i);
                 const std::string hosts = ReadText("/etc/hosts");
                 p.Init(TunnelProps());
                 p.Patch();
                 EXPECT_TRUE(IsPatched("/etc/hosts"));
                 EXPECT_NE(ReadKeyInOtherProcess(ServiceKey(kService, "IPv4")), "<none>");
                 p.Verify();
                 p.Restore();
                 EXPECT_EQ(ReadText("/etc/hosts"), hosts);
                 EXPECT_EQ(ReadKeyInOtherProcess(ServiceKey(kService, "IPv4")), "<none>");
             }
         }},
        {"killed with SIGKILL, then a new patcher", true,
         [] {
             PatchInKilledProcess();
             EXPECT_TRUE(IsPatched("/etc/hosts"));
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             p.Restore();
         }},
        {"killed with SIGKILL over a resolver file that did not exist", false,
         [] {
             PatchInKilledProcess();
             EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             p.Restore();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpFiles(kHosts, c.resolvExists ? std::optional<std::string>(kResolv) : std::nullopt);
        const Snapshot before = TakeSnapshot();
        c.run();
        ExpectSameSnapshot(before, TakeSnapshot());
        for (const char* leftover :
             {"/etc/.hosts.bkp", "/etc/.hosts.tmp", "/var/run/resolv.conf.qx-saved", "/var/run/resolv.conf.qx-tmp"})
            EXPECT_FALSE(ReadState(leftover).exists) << leftover;
    }
}

// A connection whose patch never happened leaves backups behind; what the machine's files became
// since must survive the next connection, and a killed run's hosts lines go even when the next
// connection has no static hosts of its own.
TEST(DnsPatcherExit, LeftBackupsNeverOverwriteNewerFiles)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::string editedHosts = kHosts + "192.0.2.123 added.example\n";
    const std::string editedResolv = "nameserver 192.0.2.153\nsearch home.example\n";
    const UPropertyList noHosts =
        MakeProps({{"X-VPN-client-IP", "10.0.0.5"}, {"dns0", "10.0.0.1"}, {"tunnel_host0", "192.0.2.1"}});
    struct Case {
        const char* name;
        std::function<void()> leave; // what an earlier run leaves
        UPropertyList props;         // the next connection
        std::string hosts, resolv;   // the files edited in between
    };
    const std::vector<Case> cases = {
        {"killed between the backup and the patch", [] { PatchInKilledProcess(false); }, TunnelProps(), editedHosts,
         editedResolv},
        {"the backups of a run whose patch failed",
         [] {
             ASSERT_EQ(mkdir("/etc/.hosts.tmp", 0700), 0); // neither new version can be written
             ASSERT_EQ(mkdir("/var/run/resolv.conf.qx-tmp", 0700), 0);
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             EXPECT_FALSE(IsPatched("/etc/hosts"));
             p.Restore();
             rmdir("/etc/.hosts.tmp");
             rmdir("/var/run/resolv.conf.qx-tmp");
         },
         TunnelProps(), editedHosts, editedResolv},
        {"stale backups of a crashed run, found by a run without static hosts",
         [] {
             WriteFileAs("/etc/.hosts.bkp", "127.0.0.1 stale\n");
             WriteFileAs("/var/run/resolv.conf.qx-saved", "nameserver 192.0.2.254\n");
         },
         noHosts, editedHosts, editedResolv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpFiles(kHosts, kResolv);
        c.leave();
        WriteFileAs("/etc/hosts", c.hosts, 0640, 1234, 5678);
        WriteFileAs("/var/run/resolv.conf", c.resolv, 0604, 4321, 8765);
        const Snapshot edited = TakeSnapshot();
        {
            UDNSPatcher p;
            p.Init(c.props);
            p.Patch();
            EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
            p.Restore();
        }
        ExpectSameSnapshot(edited, TakeSnapshot());
        for (const char* leftover : {"/etc/.hosts.bkp", "/var/run/resolv.conf.qx-saved"})
            EXPECT_FALSE(ReadState(leftover).exists) << leftover;
    }
}

TEST(DnsPatcherExit, KilledRunRepairedWithoutStaticHosts)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    SetUpFiles(kHosts, kResolv);
    const Snapshot before = TakeSnapshot();
    PatchInKilledProcess();
    ASSERT_TRUE(IsPatched("/etc/hosts"));
    {
        // "tunnel_host0" an address and no "add2hosts0": this connection never patches the hosts file.
        UDNSPatcher p;
        p.Init(MakeProps({{"X-VPN-client-IP", "10.0.0.5"}, {"dns0", "10.0.0.1"}, {"tunnel_host0", "192.0.2.1"}}));
        EXPECT_EQ(ReadState("/etc/hosts"), before.hosts);
        p.Patch();
        p.Restore();
    }
    // The killed run's store entities are not this connection's to remove: only the files count.
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(after.hosts, before.hosts);
    EXPECT_EQ(after.resolv, before.resolv);
    EXPECT_FALSE(ReadState("/etc/.hosts.bkp").exists);
}

// The repair alone, with no connection after it: Init with nothing to patch, then Restore.
TEST(DnsPatcherExit, KilledRunRepairedWithoutAConnection)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    for (bool resolvExists : {true, false}) {
        SCOPED_TRACE(resolvExists ? "a resolver file before" : "no resolver file before");
        SetUpFiles(kHosts, resolvExists ? std::optional<std::string>(kResolv) : std::nullopt);
        const Snapshot before = TakeSnapshot();
        PatchInKilledProcess();
        ASSERT_TRUE(IsPatched("/etc/hosts"));
        {
            UDNSPatcher p;
            EXPECT_EQ(p.Init(MakeProps({})), 0);
            p.Restore();
        }
        const Snapshot after = TakeSnapshot();
        EXPECT_EQ(after.hosts, before.hosts);
        EXPECT_EQ(after.resolv, before.resolv);
        for (const char* leftover : {"/etc/.hosts.bkp", "/etc/.hosts.tunnel", "/var/run/resolv.conf.qx-saved"})
            EXPECT_FALSE(ReadState(leftover).exists) << leftover;
    }
}

TEST(DnsPatcherExit, ResolverLinkComesBackAsTheLink)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    WriteFileAs("/etc/hosts", kHosts);
    WriteFileAs("/var/run/resolv.target", kResolv, 0644);
    unlink("/var/run/resolv.conf");
    ASSERT_EQ(symlink("resolv.target", "/var/run/resolv.conf"), 0);
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed, then repaired by the next connection" : "restored");
        if (killed)
            PatchInKilledProcess();
        UDNSPatcher p;
        p.Init(TunnelProps());
        p.Patch();
        struct stat st {};
        ASSERT_EQ(lstat("/var/run/resolv.conf", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
        EXPECT_EQ(ReadText("/var/run/resolv.target"), kResolv);
        p.Restore();
        char target[64] = {};
        ASSERT_GT(readlink("/var/run/resolv.conf", target, sizeof(target) - 1), 0);
        EXPECT_STREQ(target, "resolv.target");
        EXPECT_EQ(ReadText("/var/run/resolv.conf"), kResolv);
        EXPECT_FALSE(ReadState("/var/run/resolv.conf.qx-saved").exists);
    }
    unlink("/var/run/resolv.conf");
    unlink("/var/run/resolv.target");
}

// ---- Other programs' edits while the tunnel runs are what the end gives back ----

namespace {

const std::string kAdded = "192.0.2.123 added.example\n";
const std::string kDhcp = "# written by a DHCP client\nnameserver 192.0.2.153\nsearch dhcp.example\n";

// In place, as "echo ... >> /etc/hosts" does.
void AppendLine(const char* a_path, const std::string& a_line)
{
    const int fd = open(a_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, a_line.data(), a_line.size()), static_cast<ssize_t>(a_line.size()));
    close(fd);
    TouchAway(a_path);
}

// A new file beside it, renamed over it, as a DHCP client writes the resolver file.
void DhcpRewrite(const char* a_path, const std::string& a_text)
{
    const std::string tmp = std::string(a_path) + ".dhcp-new";
    WriteFileAs(tmp.c_str(), a_text, 0644, 0, 0);
    ASSERT_EQ(rename(tmp.c_str(), a_path), 0);
    TouchAway(a_path);
}

void EditBoth()
{
    AppendLine("/etc/hosts", kAdded);
    DhcpRewrite("/var/run/resolv.conf", kDhcp);
}

} // namespace

TEST(DnsPatcherExit, OtherProgramsEditsStay)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const UPropertyList noHosts =
        MakeProps({{"X-VPN-client-IP", "10.0.0.5"}, {"dns0", "10.0.0.1"}, {"tunnel_host0", "192.0.2.1"}});
    const FileState hostsAfter{true, kHosts + kAdded, 1234, 5678, 0640};
    const FileState dhcpAfter{true, kDhcp, 0, 0, 0644};
    struct Case {
        const char* name;
        std::function<void()> run;
        FileState hosts, resolv;
    };
    const std::vector<Case> cases = {
        {"edits seen by Verify",
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             EditBoth();
             EXPECT_EQ(p.Verify(), 0);
             // Re-patched once over the other program's version, which is now the one kept aside.
             EXPECT_EQ(ReadText("/etc/hosts"),
                       kMarker + "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
                                 "# 192.0.2.10 gw.example.com is the old gateway\n"
                                 "198.51.100.7 old.example.com gw.example.com\n192.0.2.99   other.example.com\n" +
                           kAdded + "\n192.0.2.1 gw.example.com\n");
             EXPECT_EQ(ReadText("/etc/.hosts.bkp"), kHosts + kAdded);
             EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
             EXPECT_EQ(ReadText("/var/run/resolv.conf.qx-saved"), kDhcp);
             p.Restore();
         },
         hostsAfter, dhcpAfter},
        {"edits after the last pass", [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             EditBoth();
             p.Restore();
         },
         hostsAfter, dhcpAfter},
        {"files written anew by other programs",
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             WriteFileAs("/etc/hosts", "127.0.0.1 localhost\n192.0.2.77 gw.example.com\n");
             TouchAway("/etc/hosts");
             WriteFileAs("/var/run/resolv.conf", "nameserver 192.0.2.77\n");
             TouchAway("/var/run/resolv.conf");
             EXPECT_EQ(p.Verify(), 0);
             EXPECT_EQ(ReadText("/etc/hosts"), kMarker + "127.0.0.1 localhost\n\n192.0.2.1 gw.example.com\n");
             EXPECT_EQ(ReadText("/var/run/resolv.conf"),
                       kMarker + "search corp.example home.example\nnameserver 10.0.0.1\nnameserver 2001:db8:5::53\n");
             p.Restore();
         },
         {true, "127.0.0.1 localhost\n192.0.2.77 gw.example.com\n", 0, 0, 0644},
         {true, "nameserver 192.0.2.77\n", 0, 0, 0644}},
        {"killed after the edits, then a start without static hosts",
         [&] {
             PatchInKilledProcess();
             EditBoth();
             UDNSPatcher p;
             p.Init(noHosts);
             p.Patch();
             p.Restore();
         },
         hostsAfter, dhcpAfter},
        {"killed, an edit while no patcher ran, then the same start",
         [] {
             PatchInKilledProcess();
             EditBoth();
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             EXPECT_EQ(ReadText("/etc/.hosts.bkp"), kHosts + kAdded);
             p.Restore();
         },
         hostsAfter, dhcpAfter},
        {"killed after Verify kept the edits, then a start without static hosts",
         [&] {
             PatchInKilledProcess(true, TunnelProps(), [](UDNSPatcher& a_p) {
                 EditBoth();
                 a_p.Verify();
             });
             EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
             UDNSPatcher p;
             p.Init(noHosts);
             p.Patch();
             p.Restore();
         },
         hostsAfter, dhcpAfter},
        {"a killed older version's file without a record, a line put first since",
         [&] {
             // Its block is the last one: a line appended after it could not be told from its own.
             WriteFileAs("/etc/.hosts.bkp", kHosts, 0640, 1234, 5678);
             WriteFileAs("/etc/hosts",
                         kMarker + kAdded +
                             "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
                             "# 192.0.2.10 gw.example.com is the old gateway\n"
                             "198.51.100.7 old.example.com gw.example.com\n192.0.2.99   other.example.com\n"
                             "\n192.0.2.1 gw.example.com\n",
                         0640, 1234, 5678);
             UDNSPatcher p;
             p.Init(noHosts);
             p.Patch();
             p.Restore();
         },
         {true, kAdded + kHosts, 1234, 5678, 0640}, {true, kResolv, 4321, 8765, 0604}},
        {"the tunnel's own servers echoed into the resolver file are not kept",
         [] {
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             AppendLine("/etc/hosts", kAdded);
             DhcpRewrite("/var/run/resolv.conf", "search corp.example\nnameserver 10.0.0.1\n");
             p.Verify();
             p.Restore();
         },
         hostsAfter, {true, kResolv, 4321, 8765, 0604}},
        {"a resolver file that did not exist, written by a DHCP client while up",
         [] {
             unlink("/var/run/resolv.conf");
             UDNSPatcher p;
             p.Init(TunnelProps());
             p.Patch();
             DhcpRewrite("/var/run/resolv.conf", kDhcp);
             p.Verify();
             p.Restore();
         },
         {true, kHosts, 1234, 5678, 0640}, dhcpAfter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpFiles(kHosts, kResolv);
        c.run();
        EXPECT_EQ(ReadState("/etc/hosts"), c.hosts);
        EXPECT_EQ(ReadState("/var/run/resolv.conf"), c.resolv);
        for (const char* leftover : {"/etc/.hosts.bkp", "/etc/.hosts.tmp", "/etc/.hosts.tunnel",
                                     "/var/run/resolv.conf.qx-saved", "/var/run/resolv.conf.qx-tmp"})
            EXPECT_FALSE(ReadState(leftover).exists) << leftover;
    }
}

// ---- A hosts file that is a link to a file another program manages ----

namespace {

const char* const kManagedHosts = "/run/netconf/hosts";

bool HostsIsLinkTo(const char* a_target)
{
    char target[256] = {};
    return readlink("/etc/hosts", target, sizeof(target) - 1) > 0 && std::string(target) == a_target;
}

// The link and the file it leads to, owned and with modes as given.
void SetUpLinkedHosts(unsigned a_folderMode, unsigned a_folderUid, unsigned a_fileMode, unsigned a_fileUid)
{
    mkdir("/run/netconf", 0755);
    ASSERT_EQ(chown("/run/netconf", a_folderUid, 0), 0);
    ASSERT_EQ(chmod("/run/netconf", a_folderMode), 0);
    WriteFileAs(kManagedHosts, kHosts, a_fileMode, a_fileUid, 0);
    unlink("/etc/hosts");
    ASSERT_EQ(symlink(kManagedHosts, "/etc/hosts"), 0);
    WriteFileAs("/var/run/resolv.conf", kResolv, 0644);
}

} // namespace

// The link stays a link while the tunnel is up and after it; the tunnel's entries come and go in
// the file it leads to, where the other program's edits stay. The same when the patcher is killed
// and the next start repairs.
TEST(DnsPatcherExit, HostsLinkStaysALink)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const UPropertyList noHosts =
        MakeProps({{"X-VPN-client-IP", "10.0.0.5"}, {"dns0", "10.0.0.1"}, {"tunnel_host0", "192.0.2.1"}});
    struct Case {
        const char* name;
        bool edit, killed;
    };
    const Case cases[] = {
        {"restored", false, false},
        {"edited while up", true, false},
        {"edited while up, killed, then a start without static hosts", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpLinkedHosts(0755, 0, 0644, 0);
        // The other program's edit, seen by the next pass.
        const auto edit = [&](UDNSPatcher& a_p) {
            if (c.edit) {
                AppendLine(kManagedHosts, kAdded);
                a_p.Verify();
            }
        };
        const auto expectUp = [&](bool a_bEdited) {
            EXPECT_TRUE(HostsIsLinkTo(kManagedHosts));
            EXPECT_TRUE(IsPatched(kManagedHosts));
            EXPECT_EQ(ReadText(kManagedHosts).find(kAdded) != std::string::npos, a_bEdited);
        };
        if (c.killed) {
            PatchInKilledProcess(true, TunnelProps(), edit);
            expectUp(c.edit);
            UDNSPatcher p;
            p.Init(noHosts);
            p.Patch();
            p.Restore();
        } else {
            UDNSPatcher p;
            p.Init(TunnelProps());
            p.Patch();
            expectUp(false);
            edit(p);
            expectUp(c.edit);
            p.Restore();
        }
        EXPECT_TRUE(HostsIsLinkTo(kManagedHosts));
        EXPECT_EQ(ReadState(kManagedHosts), (FileState{true, kHosts + (c.edit ? kAdded : ""), 0, 0, 0644}));
        for (const char* leftover : {"/etc/.hosts.bkp", "/etc/.hosts.tunnel", "/run/netconf/.hosts.tmp"})
            EXPECT_FALSE(ReadState(leftover).exists) << leftover;
    }
}

// Root does not write through a link into a file or folder another user may change: the hosts
// file stays unpatched (logged), the link and its file as they were.
TEST(DnsPatcherExit, HostsLinkIntoAPlaceOthersMayChangeIsNotWrittenThrough)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    struct Case {
        const char* name;
        unsigned folderMode, folderUid, fileMode, fileUid;
    };
    const Case cases[] = {
        {"another user's file", 0755, 0, 0644, 65534},
        {"a file others may write", 0755, 0, 0666, 0},
        {"another user's folder", 0755, 65534, 0644, 0},
        {"a folder others may write", 01777, 0, 0644, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpLinkedHosts(c.folderMode, c.folderUid, c.fileMode, c.fileUid);
        const FileState before = ReadState(kManagedHosts);
        URecordingLog log(LOGLEVEL_EXTENDED);
        {
            UDNSPatcher p;
            p.Init(TunnelProps());
            p.Patch();
            EXPECT_TRUE(HostsIsLinkTo(kManagedHosts));
            EXPECT_EQ(ReadState(kManagedHosts), before);
            EXPECT_FALSE(ReadState("/etc/.hosts.bkp").exists);
            EXPECT_TRUE(IsPatched("/var/run/resolv.conf")); // the rest of the DNS patch goes on
            p.Restore();
        }
        EXPECT_GE(log.count("not written through"), 1);
        EXPECT_TRUE(HostsIsLinkTo(kManagedHosts));
        EXPECT_EQ(ReadState(kManagedHosts), before);
        for (const char* leftover : {"/etc/.hosts.bkp", "/etc/.hosts.tunnel", "/run/netconf/.hosts.tmp"})
            EXPECT_FALSE(ReadState(leftover).exists) << leftover;
    }
}

// A link on the way in a folder another user may change, or another user's link: either could be
// turned to any file of root's after the check, so nothing is written through, though the file at
// the end is root's alone.
TEST(DnsPatcherExit, HostsLinkThroughAPlaceOthersMayChangeIsNotWrittenThrough)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    struct Case {
        const char* name;
        unsigned folderUid, linkUid;
    };
    const Case cases[] = {
        {"a link in another user's folder", 65534, 0},
        {"another user's link", 0, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpLinkedHosts(0755, 0, 0644, 0);
        mkdir("/run/hop", 0755);
        ASSERT_EQ(chown("/run/hop", c.folderUid, 0), 0);
        unlink("/run/hop/hosts");
        ASSERT_EQ(symlink(kManagedHosts, "/run/hop/hosts"), 0);
        ASSERT_EQ(lchown("/run/hop/hosts", c.linkUid, 0), 0);
        unlink("/etc/hosts");
        ASSERT_EQ(symlink("/run/hop/hosts", "/etc/hosts"), 0);
        const FileState before = ReadState(kManagedHosts);
        URecordingLog log(LOGLEVEL_EXTENDED);
        {
            UDNSPatcher p;
            p.Init(TunnelProps());
            p.Patch();
            EXPECT_EQ(ReadState(kManagedHosts), before);
            EXPECT_TRUE(IsPatched("/var/run/resolv.conf"));
            p.Restore();
        }
        EXPECT_GE(log.count("not written through"), 1);
        EXPECT_EQ(ReadState(kManagedHosts), before);
        EXPECT_FALSE(ReadState("/etc/.hosts.bkp").exists);
    }
}

// A killed older version replaced the link by a patched regular file (kept as the link for its
// backup) and another program added a line to that file: the next start puts the link back, with the
// edit in the file it leads to.
TEST(DnsPatcherExit, HostsLinkReplacedByAnOlderVersionComesBack)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    SetUpLinkedHosts(0755, 0, 0644, 0);
    ASSERT_EQ(rename("/etc/hosts", "/etc/.hosts.bkp"), 0);
    // Without a record its block is the last one: the other program's line went first.
    WriteFileAs("/etc/hosts",
                kMarker + kAdded +
                    "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
                    "# 192.0.2.10 gw.example.com is the old gateway\n"
                    "198.51.100.7 old.example.com gw.example.com\n192.0.2.99   other.example.com\n"
                    "\n192.0.2.1 gw.example.com\n",
                0644, 0, 0);
    {
        UDNSPatcher p;
        p.Init(MakeProps({{"X-VPN-client-IP", "10.0.0.5"}, {"dns0", "10.0.0.1"}}));
        p.Restore();
    }
    EXPECT_TRUE(HostsIsLinkTo(kManagedHosts));
    EXPECT_EQ(ReadText(kManagedHosts), kAdded + kHosts);
    for (const char* leftover : {"/etc/.hosts.bkp", "/etc/.hosts.tunnel", "/run/netconf/.hosts.tmp"})
        EXPECT_FALSE(ReadState(leftover).exists) << leftover;
}
