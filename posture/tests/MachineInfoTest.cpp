// The machine-information check on the kernel's own interfaces inside the sandbox: Ethernet
// adapters (veth pairs: this kernel has no dummy links) with known addresses, up, down and with
// a "-" in the name, a TUN device and lo.
#include <posture/CheckerBase.h>
#include <posture/MachineInfoChecker.h>

#include <base/UErrorLog.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Report(CheckerBase& a_checker)
{
    EXPECT_TRUE(a_checker.DoRun(a_checker.m_request, a_checker.m_output));
    return std::string(a_checker.m_output.begin(), a_checker.m_output.end());
}

TEST(MachineInfoChecker, ReportsUpAdaptersWithSixByteAddresses)
{
    netns::SandboxOptions options;
    options.tuns = {"tun7"};
    SANDBOX_RUN_INSIDE(options);
    const std::string logPath = "/tmp/machineinfo.log";
    UErrorLog log;
    log.Open(logPath.c_str(), "w");
    log.SetLogLevel(63);
    errorLog = &log;

    netns::Ip({"link", "set", "lo", "up"});
    netns::Ip({"link", "set", "tun7", "up"});
    // Only lo and the TUN device: nothing to report, and still a pass.
    std::shared_ptr<CheckerBase> checker = MakeChecker(CHECK_TYPE_MACHINE_INFO, {});
    EXPECT_EQ(checker->CheckType(), 4u);
    EXPECT_EQ(Report(*checker), "");

    const struct {
        const char* name;
        const char* peer;
        const char* address;
        const char* peerAddress;
        bool up;
    } pairs[] = {{"eth0", "eth-b", "00:1c:ab:00:00:08", "02:aa:bb:cc:dd:ee", true},
                 {"ethdown", "ethdown2", "02:00:00:00:00:01", "02:00:00:00:00:02", false}};
    for (const auto& p : pairs) {
        netns::Ip({"link", "add", p.name, "type", "veth", "peer", "name", p.peer});
        netns::Ip({"link", "set", p.name, "address", p.address});
        netns::Ip({"link", "set", p.peer, "address", p.peerAddress});
        if (p.up) {
            netns::Ip({"link", "set", p.name, "up"});
            netns::Ip({"link", "set", p.peer, "up"});
        }
    }
    netns::Ip({"addr", "add", "198.51.100.7/24", "dev", "eth0"});
    // The kernel's order: the peer of a pair gets the lower index.
    const std::string expected = "netadaptercount=2&netadapternames=eth%2Db\\;eth0\\;"
                                 "&netadaptermacaddresses=02%3AAA%3ABB%3ACC%3ADD%3AEE\\;00%3A1C%3AAB%3A00%3A00%3A08\\;";
    EXPECT_EQ(Report(*checker), expected);
    EXPECT_EQ(Report(*checker), expected) << "a later run reports anew, it does not append";

    netns::Ip({"link", "del", "eth0"});
    EXPECT_EQ(Report(*checker), "") << "adapters gone, report gone";

    errorLog = nullptr;
    log.Close();
    const std::string text = ReadFile(logPath);
    for (const char* line :
         {"ValidateIface, Ignoring loopback device:, lo\n",
          // A Linux TUN device has no link-layer entry: the first rule already refuses it.
          "ValidateIface, interface address is not found\n", "ValidateIface, ignore down interface:, ethdown\n",
          "ValidateIface, interface is not AF_LINK type:, 2\n", "GetNetInfo, Adding interface=, eth-b\n",
          "GetNetInfo, Enumerating interface, eth0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

} // namespace
