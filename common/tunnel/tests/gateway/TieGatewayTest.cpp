// The tunnel tie against the fake gateway through its flags-15 stack: a PPP client on scapy
// behind it reaches a host behind the gateway; a refused port, refusals of the tunnel request and
// a dropped tunnel.
#include <tunnel/USSLTunnelTie.h>
#include <base/UCryptedString.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <netns/Sandbox.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UFakeGateway.h"
#include "UScapyPPPClient.h"

namespace {

const char kWork[] = "/tmp/tunneltiegw";

// A tie that records the pump's notes.
class URecordingTie : public USSLTunnelTie {
public:
    bool OnReconnecting(bool a_bStarts) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(a_bStarts ? "reconnecting" : "reconnected");
        return true;
    }
    bool OnConnectAborted() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back("aborted");
        return true;
    }
    std::vector<std::string> notes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_notes;
};

using fakegw::TieProperties;

int TunnelRequestCount()
{
    int n = 0;
    for (auto& e : fakegw::Json(fakegw::Control("GET", "/log")))
        if (e.second.get<std::string>("kind", "") == "tunnel")
            ++n;
    return n;
}

// A local connection: the client's end and the accepted end.
std::pair<int, int> LocalPair()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return {client, accepted};
}

} // namespace

// Refusals of the tunnel request are not retried; a dropped tunnel with "EnableReconnect" is
// reopened with a new "/myvpn" and the tie hears of both ends of the reconnection.
TEST(TunnelTieAgainstGateway, RefusalsAreNotRetriedAndADropReconnects)
{
    SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {"--dtls-port", "0"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    fakegw::CAHandler handler(kWork);
    g_puEventHandler = &handler;
    int nRequests = 0;
    for (const char* scenario :
         {R"({"tunnel_status": 504})", R"({"tunnel_status": 403})", R"({"session_invalid": true})"}) {
        SCOPED_TRACE(scenario);
        fakegw::Control("POST", "/scenario", scenario);
        handler.clear();
        auto local = LocalPair();
        URecordingTie tie;
        UPropertyList props = TieProperties();
        ASSERT_EQ(tie.setProperties(props), 0);
        tie.setSocket(local.second);
        tie.pump().setSleep([](unsigned) {});
        ASSERT_EQ(tie.open(), 0);
        ASSERT_EQ(tie.restart(), 0);
        for (int i = 0; i < 100 && tie.isRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(tie.isRunning());
        EXPECT_EQ(handler.count(EVENT_TYPE_CONNECT_FAILED), 1);
        EXPECT_EQ(TunnelRequestCount(), ++nRequests);
        tie.close();
        close(local.first);
    }
    fakegw::Control("POST", "/scenario", R"({"tunnel_status": null, "session_invalid": null})");

    handler.clear();
    auto local = LocalPair();
    URecordingTie tie;
    UPropertyList props = TieProperties();
    props.setVarAsInt("EnableReconnect", 1);
    props.setVarAsInt("ReconnectTimeout", 20000);
    ASSERT_EQ(tie.setProperties(props), 0);
    tie.setSocket(local.second);
    ASSERT_EQ(tie.open(), 0);
    ASSERT_EQ(tie.restart(), 0);
    for (int i = 0; i < 100 && TunnelRequestCount() < nRequests + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(TunnelRequestCount(), nRequests + 1);
    fakegw::Control("POST", "/tunnel", R"({"tunnel": "all", "command": "drop"})");
    for (int i = 0; i < 200 && tie.notes().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tie.notes(), (std::vector<std::string>{"reconnecting", "reconnected"}));
    EXPECT_EQ(handler.count(EVENT_NEED_TO_RECONNECT), 1);
    EXPECT_EQ(TunnelRequestCount(), nRequests + 2);
    EXPECT_TRUE(tie.isRunning());
    EXPECT_EQ(tie.close(), 0);
    close(local.first);
    g_puEventHandler = nullptr;
}

// The scapy client behind the tie (flags 15) reaches IPCP Opened; its echo request leaves the
// gateway's TUN and the answer of the host behind it comes back.
TEST(TunnelTieAgainstGateway, ScapyClientReachesTheHostBehindTheGateway)
{
    netns::SandboxOptions options = fakegw::Options(
        kWork, {"--dtls-port", "0", "--client-ip", "198.51.100.10", "--server-ip", "198.51.100.9", "--tun", "gwtun0"});
    options.gatewayTuns = {"gwtun0"};
    SANDBOX_RUN_INSIDE(options);
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    fakegw::CAHandler handler(kWork);
    g_puEventHandler = &handler;
    UScapyPPPClient client("198.51.100.1");
    ASSERT_GE(client.accepted, 0) << client.process->output();
    USSLTunnelTie tie;
    UPropertyList props = TieProperties();
    ASSERT_EQ(tie.setProperties(props), 0); // flags 15
    ASSERT_EQ(tie.setSocket(client.accepted), 0);
    ASSERT_EQ(tie.open(), 0);
    ASSERT_EQ(tie.restart(), 0);
    EXPECT_TRUE(client.process->waitFor("ECHO REPLY 198.51.100.1", std::chrono::seconds(25)))
        << client.process->output();
    EXPECT_NE(client.process->output().find("IPCP Opened 198.51.100.10"), std::string::npos);
    client.process->closeInput();
    EXPECT_EQ(client.process->wait(), 0);
    EXPECT_EQ(tie.close(), 0);
    // The gateway's side: the link opened, one packet went into its TUN and one came out of it.
    EXPECT_GE(fakegw::Json(fakegw::Control("GET", "/state")).get<int>("tun.out", 0), 1);
    int nLinkOpen = 0;
    fakegw::pt::ptree end;
    for (int i = 0; i < 50 && end.empty(); ++i) {
        nLinkOpen = 0;
        for (auto& e : fakegw::Json(fakegw::Control("GET", "/log"))) {
            if (e.second.get<std::string>("text", "").rfind("link open", 0) == 0)
                ++nLinkOpen;
            if (e.second.get<std::string>("kind", "") == "tunnel_end")
                end = e.second;
        }
        if (end.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(nLinkOpen, 1);
    EXPECT_EQ(end.get<int>("stats.ip_in", 0), 1);
    EXPECT_EQ(end.get<int>("stats.ip_out", 0), 1);
    g_puEventHandler = nullptr;
}

// A port the gateway does not serve: seven attempts 3 s apart per series through the whole
// stack; the host answers the failure with 4 (a new series), then 5 (abort, told to the tie).
TEST(TunnelTieAgainstGateway, RefusedPortIsTriedSevenTimesPerSeries)
{
    SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {"--dtls-port", "0"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    std::atomic<int> nFailed{0};
    fakegw::CAHandler handler(kWork, [&](DWORD a_nType, DWORD, const void*, const void*, const char*) {
        if (a_nType != EVENT_TYPE_CONNECT_FAILED)
            return 3;
        return ++nFailed == 1 ? 4 : 5;
    });
    g_puEventHandler = &handler;
    auto local = LocalPair();
    URecordingTie tie;
    UPropertyList props = TieProperties();
    props.setVarAsInt("TunnelPort", 444);
    ASSERT_EQ(tie.setProperties(props), 0);
    tie.setSocket(local.second);
    std::mutex m;
    std::vector<unsigned> sleeps;
    tie.pump().setSleep([&](unsigned a_nMs) {
        std::lock_guard<std::mutex> lock(m);
        sleeps.push_back(a_nMs);
    });
    ASSERT_EQ(tie.open(), 0);
    ASSERT_EQ(tie.restart(), 0);
    for (int i = 0; i < 200 && tie.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(tie.isRunning());
    EXPECT_EQ(handler.count(EVENT_TYPE_CONNECT_FAILED), 2);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(sleeps, std::vector<unsigned>(13, 3000u));
    }
    EXPECT_EQ(tie.notes(), std::vector<std::string>{"aborted"});
    EXPECT_EQ(TunnelRequestCount(), 0);
    // The cycle's end reaches the local client.
    pollfd p{local.first, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char c = 0;
    EXPECT_EQ(recv(local.first, &c, 1, 0), 0);
    tie.close();
    close(local.first);
    g_puEventHandler = nullptr;
}
