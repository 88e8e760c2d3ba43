// The daemon object in a private network namespace (its front end takes the fixed control
// port): the start properties' mapping and their log, and the reaping of finished children.
#include <daemon/tund/SSLVpn.h>

#include <base/UErrorLog.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

UPropertyList Props(std::initializer_list<std::pair<const char*, const char*>> a_pairs)
{
    UPropertyList p;
    for (const auto& [name, value] : a_pairs)
        p.setVar(name, value);
    return p;
}

// The installation's folders, inside the sandbox.
void Install()
{
    ASSERT_EQ(netns::Run({"mkdir", "-p", "/Library/Logs"}), 0);
}

} // namespace

TEST(TundDaemon, StartPropertiesAndTheirLog)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Install();
    UErrorLog log;
    ASSERT_EQ(log.Open("/tmp/tund_daemon.log", "a"), 0);
    errorLog = &log;
    {
        SSLVpn vpn(0);
        EXPECT_GT(vpn.GetFrontEndPid(), 0);

        // The version rule: newer than 2.10, or no "major.minor", maps nothing.
        const struct {
            const char* version;
            int result;
        } versions[] = {{"2.10", 0}, {"2.10.5", 0}, {"1.0", 0}, {"2.9", 0}, {"2.11", 1},
                        {"3.0", 1},  {"2", 1},      {".5", 1},  {"", 1}};
        for (const auto& v : versions) {
            EXPECT_EQ(vpn.SetProperties(Props({{"version", v.version}, {"tunnel_host0", "gw"}})), v.result)
                << v.version;
            EXPECT_EQ(vpn.GetRoutingProperties().getVar("HOST") == "gw", v.result == 0) << v.version;
            const_cast<UPropertyList&>(vpn.GetRoutingProperties()).removeAll();
        }

        EXPECT_EQ(vpn.SetProperties(Props({{"version", "2.9"},
                                           {"tunnel_host0", "[2001:db8::1]"},
                                           {"usedefaultgateway0", "ON"},
                                           {"enforceroutetable0", "ON"},
                                           {"pacignoreerror0", "YeS"},
                                           {"lan0", "198.51.100.0/24"},
                                           {"session_id", "0123456789abcdef0123456789ABCDEF"}})),
                  0);
        const UPropertyList& routing = vpn.GetRoutingProperties();
        EXPECT_EQ(vpn.GetStartProperties().getVar("tunnel_host0"), "2001:db8::1");
        EXPECT_EQ(routing.getVar("HOST"), "2001:db8::1");
        EXPECT_EQ(vpn.GetStartProperties().getVar("splittunneling0"), "2");
        EXPECT_EQ(vpn.GetStartProperties().getVar("allowlocalsubnetaccess0"), "1");
        EXPECT_EQ(routing.getVar("UseDefaultGateway"), "ON");
        EXPECT_EQ(routing.getVar("LAN"), "198.51.100.0/24");
        EXPECT_EQ(routing.getVar("EnforceRouteTable"), "ON");
        EXPECT_TRUE(vpn.IsEnforceRouteTable());
        EXPECT_TRUE(vpn.IsSplitTunneling2());
        EXPECT_TRUE(vpn.IsAllowLocalSubnet());
        EXPECT_TRUE(vpn.IsPacIgnoreError());

        const struct {
            const char* host;
            const char* stored;
            const char* gateway;
            const char* split;
            const char* local;
            const char* useDefault;
        } cases[] = {
            {"[]", "[]", "on", "", "", "OFF"}, // two characters stay; "on" is not "ON"
            {"[2001:db8::1", "[2001:db8::1", "ON", "2", "0", "OFF"},
            {"[x]", "x", "ON", "", "", "ON"},
        };
        for (const auto& c : cases) {
            vpn.SetProperties(Props({{"version", "2.9"},
                                     {"tunnel_host0", c.host},
                                     {"usedefaultgateway0", c.gateway},
                                     {"splittunneling0", c.split},
                                     {"allowlocalsubnetaccess0", c.local}}));
            EXPECT_EQ(vpn.GetStartProperties().getVar("tunnel_host0"), c.stored) << c.host;
            EXPECT_EQ(vpn.GetRoutingProperties().getVar("UseDefaultGateway"), c.useDefault) << c.host;
        }
        EXPECT_TRUE(vpn.IsEnforceRouteTable()) << "never set back here";
        EXPECT_FALSE(vpn.IsPacIgnoreError());
    }
    errorLog = nullptr;
    log.Close();
    std::ifstream f("/tmp/tund_daemon.log");
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_NE(s.str().find("session_id, 89ABCDEF, 0"), std::string::npos);
    EXPECT_EQ(s.str().find("0123456789abcdef0123"), std::string::npos);
    EXPECT_NE(s.str().find("lan0, 198.51.100.0/24, 198"), std::string::npos);
}

TEST(TundDaemon, ReapsAtMostTwentyChildrenAPass)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Install();
    SSLVpn vpn(0);
    std::vector<pid_t> pids;
    for (int i = 0; i < 25; ++i) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        pids.push_back(pid);
    }
    // Wait until all 25 are zombies (waitid with WNOWAIT leaves them to be reaped).
    for (pid_t pid : pids) {
        siginfo_t info = {};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    }
    EXPECT_EQ(vpn.ReapLaunchedApps(), 20);
    EXPECT_EQ(vpn.GetLaunchedApps().getCount(), 20);
    EXPECT_EQ(vpn.ReapLaunchedApps(), 2);
    EXPECT_EQ(vpn.GetLaunchedApps().getCount(), 25);
    for (pid_t pid : pids)
        EXPECT_TRUE(vpn.GetLaunchedApps().isVarSet(std::to_string(pid).c_str()));
    EXPECT_FALSE(vpn.GetLaunchedApps().isVarSet(std::to_string(vpn.GetFrontEndPid()).c_str()));
}
