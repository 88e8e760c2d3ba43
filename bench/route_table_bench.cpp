// Route table load and verification pass of the IPv4 route management on the Linux kernel, with
// 2, 40 and 80 interfaces that each have an IPv4 and an IPv6 subnet (uplinks and the tunnel), in a private network namespace. Needs root; re-runs itself in tools/sandbox.
//   build/default/bench/bench_route_table
#include <daemon/routing/RoutingManagement.h>
#include <netns/Sandbox.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using netns::Ip;

int g_dummies = 0;
bool g_addressed = true;
int g_tun = -1;

// The uplink veth0 and the tunnel tun0, and as many more uplinks as make a_count in all (veth
// pairs whose far ends lie in the gateway namespace), with addresses (and so routes) or without.
void Interfaces(int a_count, bool a_addressed = true)
{
    if (a_addressed != g_addressed) {
        for (; g_dummies > 0; --g_dummies)
            Ip({"link", "del", "up" + std::to_string(g_dummies - 1)});
        g_addressed = a_addressed;
    }
    if (g_tun < 0) {
        g_tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "tun0", IFNAMSIZ - 1);
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (g_tun < 0 || ioctl(g_tun, TUNSETIFF, &ifr) != 0) {
            std::perror("tun0");
            std::exit(1);
        }
        Ip({"addr", "add", "198.51.100.66/32", "peer", "198.51.100.65", "dev", "tun0"});
        Ip({"link", "set", "tun0", "up"});
    }
    const int wanted = a_count - 2;
    for (; g_dummies < wanted; ++g_dummies) {
        const std::string name = "up" + std::to_string(g_dummies);
        const char* gw = std::getenv("SANDBOX_GATEWAY_NS");
        Ip({"link", "add", name, "type", "veth", "peer", "name", "far" + std::to_string(g_dummies), "netns",
            gw ? gw : "gw"});
        Ip({"-n", gw ? gw : "gw", "link", "set", "far" + std::to_string(g_dummies), "up"});
        if (a_addressed) {
            Ip({"addr", "add",
                "10." + std::to_string(g_dummies / 250) + "." + std::to_string(g_dummies % 250) + ".1/24", "dev",
                name});
            Ip({"-6", "addr", "add", "2001:db8:100:" + std::to_string(g_dummies) + "::1/64", "dev", name, "nodad"});
        }
        Ip({"link", "set", name, "up"});
    }
    for (; g_dummies > wanted; --g_dummies)
        Ip({"link", "del", "up" + std::to_string(g_dummies - 1)});
}

// Arguments: the number of interfaces, and whether the added ones have addresses (1) or only
// exist (0: the table stays as small as with 2).
void TableLoad(benchmark::State& a_state)
{
    Interfaces(static_cast<int>(a_state.range(0)), a_state.range(1) != 0);
    UIpForwardTable table;
    if (!table.Initialize()) {
        a_state.SkipWithError("no route table helper");
        return;
    }
    DWORD rows = 0;
    for (auto _ : a_state) {
        MIB_IPFORWARDTABLE* t = table.LoadIpForwardTable();
        if (!t) {
            a_state.SkipWithError("table load failed");
            return;
        }
        rows = t->dwNumEntries;
        UIpForwardTable::FreeTable(t);
    }
    a_state.counters["ipv4_routes"] = rows;
}

// A split tunnel patched once; each iteration is one verification of the main loop. Arguments:
// the number of interfaces and of split routes (LAN items).
void VerificationPass(benchmark::State& a_state)
{
    Interfaces(static_cast<int>(a_state.range(0)));
    RoutingManagement ctx;
    ctx.m_properties.setVar("HOST", "198.51.100.1");
    ctx.m_properties.setVar("PORT", "443");
    ctx.m_properties.setVar("VIRTUAL_IP", "198.51.100.66");
    ctx.m_properties.setVar("VIRTUAL_SERVER_IP", "198.51.100.65");
    std::string lan = "203.0.113.0/24";
    for (int64_t i = 1; i < a_state.range(1); ++i)
        lan += " 10." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250) + ".0/24";
    ctx.m_properties.setVar("LAN", lan.c_str());
    if (DoPrepareRoutingTable(&ctx) != 0 || DoPatchRoutingTable(&ctx) != 0) {
        a_state.SkipWithError("patching failed");
        return;
    }
    for (auto _ : a_state)
        if (DoVerifyRoutingTable(&ctx) != 0) {
            a_state.SkipWithError("verification found the table changed");
            break;
        }
    DoRestoreRoutingTable(&ctx);
}

BENCHMARK(TableLoad)->Args({2, 1})->Args({40, 1})->Args({80, 1})->Args({40, 0})->Args({80, 0})->Unit(
    benchmark::kMillisecond);
BENCHMARK(VerificationPass)->Args({2, 1})->Args({40, 1})->Args({80, 1})->Args({2, 1000})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!netns::InSandbox()) {
        if (!netns::IsRoot()) {
            std::fprintf(stderr, "needs root: runs in private network and mount namespaces\n");
            return netns::kSkipStatus;
        }
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::vector<std::string> args(argv, argv + argc);
        if (n > 0)
            args[0] = self;
        netns::SandboxOptions opts;
        opts.veth = true;
        return netns::RunInSandbox(opts, args);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_tun >= 0)
        close(g_tun);
    return 0;
}
