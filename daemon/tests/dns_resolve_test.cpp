// Name resolution while the DNS patcher is in force, with real peers inside tools/sandbox:
// dnsmasq as the machine's own name server and as the tunnel's (on a dummy interface, answering
// the same names differently), a local dnsmasq that the configuration agent (scagent) feeds,
// glibc through getent and dig at the local dnsmasq. "/etc/resolv.conf" links to
// "/var/run/resolv.conf", as the platform's does.
#include "dns_fixture.h"

#include <daemon/dns/UDNSPatcher.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace dnstest;

extern char** environ;

namespace {

const char* const kMachineDns = "198.51.100.53";
const char* const kTunnelDns = "198.51.100.153";
const char* const kServersFile = "/var/run/dnsmasq/servers.conf";

// A program running for the life of the object (SIGTERM, then reaped).
class Child {
public:
    explicit Child(const std::vector<std::string>& a_argv)
    {
        std::vector<char*> argv;
        for (const auto& a : a_argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        EXPECT_GT(m_pid, 0) << a_argv[0];
    }
    ~Child()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t m_pid = -1;
};

// Polls the condition until it holds or 10 s have passed.
bool WaitFor(const std::function<bool()>& a_condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!a_condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string FirstWord(const std::string& a_text)
{
    return a_text.substr(0, a_text.find_first_of(" \t\n"));
}

// The first IPv4 address glibc gives for the name; "" when none.
std::string Getent(const std::string& a_name)
{
    std::string out;
    netns::Run({"getent", "ahostsv4", a_name}, &out);
    return FirstWord(out);
}

// The first address dig gets from the server; "" when none (its ";;" lines are no answer).
std::string Dig(const std::string& a_server, const std::string& a_name)
{
    std::string out;
    netns::Run({"dig", "@" + a_server, "+short", "+time=1", "+tries=1", a_name}, &out);
    return out.rfind(";;", 0) == 0 ? std::string() : FirstWord(out);
}

std::vector<std::string> NameServer(const char* a_address, const char* a_prefix)
{
    return {"dnsmasq",
            "-k",
            "--conf-file=/dev/null",
            "--no-resolv",
            "--no-hosts",
            "--bind-interfaces",
            std::string("--listen-address=") + a_address,
            std::string("--pid-file=/var/run/ns-") + a_address + ".pid",
            std::string("--host-record=intranet.corp.example,") + a_prefix + "81",
            std::string("--host-record=www.split.example,") + a_prefix + "82",
            std::string("--host-record=www.example.org,") + a_prefix + "83"};
}

struct Answers {
    std::string gateway, shortName, corp, split, other;
    bool operator==(const Answers&) const = default;
};
std::ostream& operator<<(std::ostream& a_os, const Answers& a)
{
    return a_os << "getent gw.example.com=" << a.gateway << " intranet=" << a.shortName
                << "; dig intranet.corp.example=" << a.corp << " www.split.example=" << a.split
                << " www.example.org=" << a.other;
}
Answers Ask()
{
    return {Getent("gw.example.com"), Getent("intranet"), Dig("127.0.0.1", "intranet.corp.example"),
            Dig("127.0.0.1", "www.split.example"), Dig("127.0.0.1", "www.example.org")};
}

} // namespace

TEST(DnsResolution, TunnelNamesWhilePatchedTheOriginalsAfter)
{
    netns::SandboxOptions opts;
    opts.veth = true; // a default route: the agent's primary service is veth0's
    SANDBOX_RUN_INSIDE(opts);

    // The name servers' addresses on a dummy interface, or on loopback where the kernel has no
    // dummy driver (some containers).
    std::string serverIf = "dummy0";
    std::string ipOutput;
    if (netns::Run({"ip", "link", "add", serverIf, "type", "dummy"}, &ipOutput) != 0)
        serverIf = "lo";
    netns::Ip({"addr", "add", std::string(kMachineDns) + "/32", "dev", serverIf});
    netns::Ip({"addr", "add", std::string(kTunnelDns) + "/32", "dev", serverIf});
    netns::Ip({"link", "set", serverIf, "up"});
    ASSERT_EQ(netns::Run({"mkdir", "-p", "/etc/systemconfiguration", "/var/run/dnsmasq"}), 0);
    WriteFileAs("/etc/systemconfiguration/dns.conf",
                std::string("nameserver ") + kMachineDns + "\nsearch home.example\n");
    ASSERT_EQ(netns::Run({"ln", "-sfn", "/var/run/resolv.conf", "/etc/resolv.conf"}), 0);
    WriteFileAs("/etc/hosts", "127.0.0.1 localhost\n");

    Child machine(NameServer(kMachineDns, "198.51.100."));
    Child tunnel(NameServer(kTunnelDns, "192.0.2."));
    Child agent({VPN_SCAGENT});
    ASSERT_TRUE(
        WaitFor([] { return ReadText(kServersFile).find(std::string("server=") + kMachineDns) != std::string::npos; }));
    EXPECT_EQ(ReadText("/var/run/resolv.conf"), std::string("search home.example\nnameserver ") + kMachineDns + "\n");
    Child local({"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
                 "--listen-address=127.0.0.1", "--cache-size=0", std::string("--servers-file=") + kServersFile,
                 "--pid-file=/var/run/dnsmasq/dnsmasq.pid"});

    const Answers original{"", "", "198.51.100.81", "198.51.100.82", "198.51.100.83"};
    ASSERT_TRUE(WaitFor([&] { return Ask() == original; })) << Ask();
    const Snapshot before = TakeSnapshot();

    struct Mode {
        const char* name;
        const char* splitTunneling;
        Answers patched;
    };
    const std::vector<Mode> modes = {
        {"split domains to the tunnel, other names to the machine's server",
         "1",
         {"192.0.2.1", "192.0.2.81", "192.0.2.81", "192.0.2.82", "198.51.100.83"}},
        {"\"* \": every name to the tunnel",
         "2",
         {"192.0.2.1", "192.0.2.81", "192.0.2.81", "192.0.2.82", "192.0.2.83"}},
    };
    UDNSPatcher patcher; // one object, a connection per mode
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        patcher.Init(MakeProps({{"X-VPN-client-IP", "192.0.2.5"},
                                {"X-VPN-server-IP", "192.0.2.6"},
                                {"DNS_PROP_Iface", "utun9"},
                                {"dns0", kTunnelDns},
                                {"dnssuffix0", "corp.example"},
                                {"dns_split0", "*.split.example"},
                                {"splittunneling0", m.splitTunneling},
                                {"add2hosts0", "gw.example.com|192.0.2.1"}}));
        patcher.Patch();
        EXPECT_TRUE(WaitFor([&] { return Ask() == m.patched; })) << Ask();
        patcher.Restore();
        EXPECT_TRUE(WaitFor([&] { return Ask() == original; })) << Ask();
        ExpectSameSnapshot(before, TakeSnapshot());
    }
}
