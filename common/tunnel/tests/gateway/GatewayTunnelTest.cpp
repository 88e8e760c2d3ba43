// The tunnel stack (socket, TLS, HTTP request, packetizer, PPP) against the fake gateway over
// TLS. Each case runs in its own sandbox with a fresh gateway in the "gw" namespace; the
// gateway's PPP peer is scapy's encoder, not ours. What the gateway saw comes from its log and
// its control API (curl).
#include <tunnel/UHTTPChannel.h>
#include <tunnel/UQ7FramePacketizerChannel.h>
#include <tunnel/UQ7PPPEmulationChannel.h>
#include <tunnel/USSLChannel.h>
#include <tunnel/USocketChannel.h>

#include <base/UCryptedString.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <netns/Sandbox.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UFakeGateway.h"
#include "URecordingEventHandler.h"

namespace {

namespace pt = boost::property_tree;
using fakegw::Control;
using fakegw::Json;
using fakegw::LastTunnel;
using fakegw::kGateway;
using fakegw::kSid;

const char kWork[] = "/tmp/tunnelgw";
const char kClientIP[] = "198.51.100.10";
const char kServerIP[] = "198.51.100.9";
const char kClientIP6[] = "2001:db8:2::10";
const char kServerIP6[] = "2001:db8:2::1";

netns::SandboxOptions GatewayOptions(std::vector<std::string> a_extra = {})
{
    std::vector<std::string> args = {"--dtls-port", "0", "--client-ip", kClientIP, "--server-ip", kServerIP};
    args.insert(args.end(), a_extra.begin(), a_extra.end());
    return fakegw::Options(kWork, args);
}

bool WaitForGateway()
{
    return fakegw::WaitForReady(kWork);
}

// The tunnel requests the gateway logged, in order.
std::vector<pt::ptree> TunnelRequests()
{
    std::vector<pt::ptree> out;
    pt::ptree log = Json(Control("GET", "/log"));
    for (auto& e : log)
        if (e.second.get<std::string>("kind", "") == "tunnel")
            out.push_back(e.second);
    return out;
}

// Answers the TLS channel's question for the CA file with the gateway's test CA.
struct CAHandler : fakegw::CAHandler {
    CAHandler() : fakegw::CAHandler(kWork) {}
};

// The daemon's stack: socket, TLS, HTTP, and with PPP the packetizer and the PPP channel.
struct Stack {
    explicit Stack(bool a_bPPP)
    {
        g_puEventHandler = &handler;
        socketChannel = std::make_unique<USocketChannel>(&socket);
        ssl = std::make_unique<USSLChannel>(socketChannel.get());
        http = std::make_unique<UHTTPChannel>(ssl.get());
        top = http.get();
        if (a_bPPP) {
            packetizer = std::make_unique<UQ7FramePacketizerChannel>(http.get());
            ppp = std::make_unique<UQ7PPPEmulationChannel>(packetizer.get());
            top = ppp.get();
        }
        props.setVar("TunnelHost", kGateway);
        props.setVarAsInt("TunnelPort", 443);
        CString sid;
        UCryptedString::EncryptString(kSid, sid);
        props.setVar("SessionID", sid);
        props.setVar("Location", "/myvpn");
        props.setVar("WorkstationHostname", "sandbox");
        props.setVarAsInt("TunnelTypeInt", 2);
        props.setVar("UserAgent", "Deskgate/7.2 (Macintosh; Intel Mac OS X)");
        props.setVarAsInt("FastPPPMode", 1);
    }
    ~Stack()
    {
        if (top != nullptr)
            top->Close();
        g_puEventHandler = nullptr;
    }
    int Open()
    {
        top->setProperties(props);
        return top->Open();
    }
    UPropertyList Properties()
    {
        UPropertyList out;
        top->getProperties(out);
        return out;
    }
    // Reads until a packet comes (control frames give 0) or the time is up.
    int ReadPacket(unsigned char* a_pBuffer, int a_nSize, int a_nMs = 5000)
    {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_nMs);
        while (std::chrono::steady_clock::now() < tEnd) {
            if (top->isAvailable(100) <= 0)
                continue;
            int n = top->Read(a_pBuffer, a_nSize);
            if (n != 0)
                return n;
        }
        return 0;
    }

    CAHandler handler;
    USocketEx socket;
    std::unique_ptr<USocketChannel> socketChannel;
    std::unique_ptr<USSLChannel> ssl;
    std::unique_ptr<UHTTPChannel> http;
    std::unique_ptr<UQ7FramePacketizerChannel> packetizer;
    std::unique_ptr<UQ7PPPEmulationChannel> ppp;
    IUChannel* top = nullptr;
    UPropertyList props;
};

std::string HexOf(const std::string& a_bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : a_bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string Bin(const char* a_pszHex)
{
    std::string out, s;
    for (const char* p = a_pszHex; *p; ++p)
        if (*p != ' ')
            s += *p;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// An ICMP echo request 198.51.100.10 → 198.51.100.1 (checksums are not checked on the way).
const std::string kPing4 = Bin("45 00 00 1c 00 01 00 00 40 01 00 00 c6 33 64 0a c6 33 64 01 08 00 f7 fe 00 01 00 00");
// An IPv6 packet with no next header, 2001:db8:2::10 → 2001:db8:1::1.
const std::string kPing6 = Bin("60 00 00 00 00 00 3b 40 20 01 0d b8 00 02 00 00 00 00 00 00 00 00 00 10"
                               " 20 01 0d b8 00 01 00 00 00 00 00 00 00 00 00 01");

} // namespace

TEST(TunnelAgainstGateway, RequestIsTheNotesTextAndTheReplyGivesTheAddresses)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    Stack s(false);
    ASSERT_EQ(s.Open(), 0) << s.top->getLastChannelErrorString();
    UPropertyList p = s.Properties();
    EXPECT_EQ(std::string(p.getVar("X-VPN-client-IP", "")), kClientIP);
    EXPECT_EQ(std::string(p.getVar("X-VPN-server-IP", "")), kServerIP);
    EXPECT_EQ(std::string(p.getVar("NegotiateGZIPCompression", "")), "Disabled");
    std::vector<pt::ptree> reqs = TunnelRequests();
    ASSERT_EQ(reqs.size(), 1u);
    // The request as the gateway received it, line by line.
    std::string text = reqs[0].get<std::string>("method") + " " + reqs[0].get<std::string>("target") + " HTTP/1.0\r\n";
    for (auto& h : reqs[0].get_child("headers")) {
        std::vector<std::string> pair;
        for (auto& v : h.second)
            pair.push_back(v.second.data());
        ASSERT_EQ(pair.size(), 2u);
        text += pair[0] + ": " + pair[1] + "\r\n";
    }
    text += "\r\n";
    EXPECT_EQ(text, std::string("GET /myvpn?sess=") + kSid +
                        "&hostname=sandbox&hdlc_framing=no&ipv4=yes&ipv6=no HTTP/1.0\r\n"
                        "Host: 192.0.2.1\r\nUser-Agent: Deskgate/7.2 (Macintosh; Intel Mac OS X)\r\n"
                        "Cookie: ZOROzediru=" +
                        kSid + "\r\n\r\n");
    for (auto& c : reqs[0].get_child("checks"))
        EXPECT_EQ(c.second.data(), "true") << c.first;
    // And the head exactly as it came off the wire (the gateway masks the session id in its log).
    const std::string masked(sizeof kSid - 1, '*');
    EXPECT_EQ(reqs[0].get<std::string>("head") + "\r\n\r\n",
              "GET /myvpn?sess=" + masked +
                  "&hostname=sandbox&hdlc_framing=no&ipv4=yes&ipv6=no HTTP/1.0\r\n"
                  "Host: 192.0.2.1\r\nUser-Agent: Deskgate/7.2 (Macintosh; Intel Mac OS X)\r\n"
                  "Cookie: ZOROzediru=" +
                  masked + "\r\n\r\n");
}

TEST(TunnelAgainstGateway, RefusedRequestsGiveTheirLastError)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    struct Row {
        const char* scenario; // JSON for POST /scenario
        const char* sid;      // null: the live session
        DWORD error;
    } rows[] = {
        {R"({"tunnel_status": 504})", nullptr, 0xC0000520},
        {R"({"tunnel_status": null, "session_invalid": true})", nullptr, 0xC0000520},
        {R"({"session_invalid": null, "tunnel_status": 403})", nullptr, 403},
        {R"({"tunnel_status": null})", "00000000000000000000000000000000", 0xC0000520},
    };
    for (const Row& row : rows) {
        Control("POST", "/scenario", row.scenario);
        Stack s(true);
        if (row.sid != nullptr) {
            CString sid;
            UCryptedString::EncryptString(row.sid, sid);
            s.props.setVar("SessionID", sid);
        }
        EXPECT_EQ(s.Open(), -1) << row.scenario;
        EXPECT_EQ(s.top->getLastChannelError(), row.error) << row.scenario;
        EXPECT_FALSE(s.top->isOpened());
    }
}

TEST(TunnelAgainstGateway, ReplySplitOrByteByByteStillOpensTheLink)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    // The reply in three segments, the last carrying the first PPP frame; then one byte at a time.
    // The gateway's restart timer is long: had its first Configure-Request (sent with the reply
    // head) been lost, the link could not open before the gateway sent it again.
    for (const char* scenario :
         {R"({"split_reply": true, "ppp_restart_timer": 25})", R"({"split_reply": null, "slow_reply": 2})"}) {
        Control("POST", "/scenario", scenario);
        Stack s(true);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(s.Open(), 0) << scenario << " " << s.top->getLastChannelErrorString();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0) << scenario;
        EXPECT_EQ(fakegw::OpenedTunnel().get<std::string>("open"), "true") << scenario;
        Control("POST", "/tunnel", R"({"tunnel": "all", "command": "drop"})");
    }
}

TEST(TunnelAgainstGateway, HdlcFramingCarriesTheLinkToo)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    Stack s(true);
    s.props.setVarAsInt("FastPPPMode", 0);
    ASSERT_EQ(s.Open(), 0) << s.top->getLastChannelErrorString();
    EXPECT_TRUE(s.packetizer->isHDLCMode());
    std::vector<pt::ptree> reqs = TunnelRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].get<std::string>("query.hdlc_framing"), "yes");
    std::string w4 = Bin("00 00 00 02") + kPing4;
    EXPECT_EQ(s.top->Write(reinterpret_cast<unsigned char*>(w4.data()), 0, static_cast<int>(w4.size())),
              static_cast<int>(w4.size()));
    for (int i = 0; i < 50 && LastTunnel().get<int>("stats.ip_in") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(LastTunnel().get<int>("stats.ip_in"), 1);
    unsigned char buf[20480 + 8];
    Control("POST", "/tunnel", R"({"tunnel": "all", "command": "send_ip:)" + HexOf(kPing4) + "\"}");
    int n = s.ReadPacket(buf, sizeof(buf));
    ASSERT_EQ(n, static_cast<int>(w4.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), w4);
}

TEST(TunnelAgainstGateway, PPPOpensAndCarriesIPv4AndIPv6BothWays)
{
    SANDBOX_RUN_INSIDE(GatewayOptions({"--client-ipv6", kClientIP6, "--server-ipv6", kServerIP6}));
    ASSERT_TRUE(WaitForGateway());
    Stack s(true);
    s.props.setVarAsInt("NegotiateIPCPv6", 1);
    s.props.setVarAsInt("LCP_LOCAL_MRU", 1364);
    ASSERT_EQ(s.Open(), 0) << s.top->getLastChannelErrorString();
    UPropertyList p = s.Properties();
    EXPECT_EQ(std::string(p.getVar("X-VPN-client-IP", "")), kClientIP);
    EXPECT_EQ(std::string(p.getVar("X-VPN-client-IPv6", "")), kClientIP6);
    EXPECT_EQ(std::string(p.getVar("X-PPP-client-IPv4", "")), kClientIP);
    EXPECT_EQ(std::string(p.getVar("X-PPP-server-IPv4", "")), kServerIP);
    EXPECT_EQ(std::string(p.getVar("X-PPP-client-IPv6-LL", "")), "fe80::10");
    EXPECT_EQ(std::string(p.getVar("X-PPP-server-IPv6-LL", "")), "fe80::1");
    EXPECT_EQ(p.getVarAsInt("LCP_PEERMRU", 0), 1500);
    EXPECT_EQ(p.getVarAsInt("LCP_LOCAL_MRU", 0), 1364);
    EXPECT_EQ(p.getVarAsInt("NegotiateIPCPv6", 0), 1);
    pt::ptree t = fakegw::OpenedTunnel();
    EXPECT_EQ(t.get<std::string>("open"), "true");
    EXPECT_EQ(t.get<int>("client_mru"), 1364);

    // Client to gateway, with the prefixes 2 and 30.
    std::string w4 = Bin("00 00 00 02") + kPing4, w6 = Bin("00 00 00 1e") + kPing6;
    EXPECT_EQ(s.top->Write(reinterpret_cast<unsigned char*>(w4.data()), 0, static_cast<int>(w4.size())),
              static_cast<int>(w4.size()));
    EXPECT_EQ(s.top->Write(reinterpret_cast<unsigned char*>(w6.data()), 0, static_cast<int>(w6.size())),
              static_cast<int>(w6.size()));
    std::string w0 = Bin("00 00 00 00") + kPing4;
    EXPECT_EQ(s.top->Write(reinterpret_cast<unsigned char*>(w0.data()), 0, static_cast<int>(w0.size())), -1);
    EXPECT_EQ(std::string(s.top->getLastChannelErrorString()), "Failed to identify address family");
    for (int i = 0; i < 50 && LastTunnel().get<int>("stats.ip_in") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(LastTunnel().get<int>("stats.ip_in"), 2);

    // Gateway to client.
    unsigned char buf[20480 + 8];
    Control("POST", "/tunnel", R"({"tunnel": "all", "command": "send_ip:)" + HexOf(kPing4) + "\"}");
    int n = s.ReadPacket(buf, sizeof(buf));
    ASSERT_EQ(n, static_cast<int>(w4.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), w4);
    Control("POST", "/tunnel", R"({"tunnel": "all", "command": "send_ip:)" + HexOf(kPing6) + "\"}");
    n = s.ReadPacket(buf, sizeof(buf));
    ASSERT_EQ(n, static_cast<int>(w6.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), w6);

    // The gateway's Echo-Request is answered; ours is seen by the gateway.
    Control("POST", "/tunnel", R"({"tunnel": "all", "command": "echo"})");
    for (int i = 0; i < 30 && LastTunnel().get<int>("echo_replies") < 1; ++i) {
        if (s.top->isAvailable(100) > 0)
            s.top->Read(buf, sizeof(buf));
    }
    EXPECT_GE(LastTunnel().get<int>("echo_replies"), 1);
    EXPECT_GT(s.top->IOControl(UChannelIOControlMsg::SEND_ECHO_REQUEST, 0, 0, nullptr), 0);
    for (int i = 0; i < 30 && LastTunnel().get<int>("echo_requests_seen") < 1; ++i) {
        if (s.top->isAvailable(100) > 0)
            s.top->Read(buf, sizeof(buf));
    }
    EXPECT_GE(LastTunnel().get<int>("echo_requests_seen"), 1);
}

TEST(TunnelAgainstGateway, APeerThatNaksTheMruOrRejectsAnOptionIsFollowed)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    struct Row {
        const char* scenario;
        int localMru; // what the link ends with
    } rows[] = {
        {R"({"ppp": {"nak": {"LCP": 1}}})", 1400},         // the gateway's suggestion
        {R"({"ppp": {"reject": {"LCP": [8, 7]}}})", 1384}, // ACFC and PFC left out
        {R"({"ppp": {"nak": {"IPCP": 2}}})", 1384},        // the address asked again
    };
    for (const Row& row : rows) {
        Control("POST", "/scenario", row.scenario);
        Stack s(true);
        s.props.setVarAsInt("LCP_LOCAL_MRU", 1384);
        ASSERT_EQ(s.Open(), 0) << row.scenario << " " << s.top->getLastChannelErrorString();
        UPropertyList p = s.Properties();
        EXPECT_EQ(p.getVarAsInt("LCP_LOCAL_MRU", 0), row.localMru) << row.scenario;
        EXPECT_EQ(std::string(p.getVar("X-PPP-client-IPv4", "")), kClientIP) << row.scenario;
        pt::ptree t = fakegw::OpenedTunnel();
        EXPECT_EQ(t.get<std::string>("open"), "true") << row.scenario;
        EXPECT_EQ(t.get<int>("client_mru"), row.localMru) << row.scenario;
        EXPECT_EQ(std::string(p.getVar("NegotiateIPCPv6", "")), "0");
        s.top->Close();
        s.top = nullptr;
    }
}

namespace {
// The PPP channel's clock, five times as fast as the real one: the 30 s limit passes in 6 s.
const auto g_tFastClockStart = std::chrono::steady_clock::now();
time_t FastClock()
{
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_tFastClockStart)
            .count();
    return static_cast<time_t>(1000000 + ms * 5 / 1000);
}
} // namespace

TEST(TunnelAgainstGateway, ASilentPeerFailsTheOpenWithinTheTimeLimit)
{
    SANDBOX_RUN_INSIDE(GatewayOptions({"--scenario", "silent_after_reply"}));
    ASSERT_TRUE(WaitForGateway());
    Stack s(true);
    s.ppp->setClock(FastClock);
    const time_t t0 = FastClock();
    EXPECT_EQ(s.Open(), -1);
    const time_t seconds = FastClock() - t0;
    // The opening time limit of 30 s; the channel waits on its transport a real second (five of
    // its own) at most before it looks at its clock again.
    EXPECT_GE(seconds, 26);
    EXPECT_LE(seconds, 38); // 30, one wait of 5 and some slack for a loaded machine
    EXPECT_FALSE(s.top->isOpened());
    EXPECT_FALSE(std::string(s.top->getLastChannelErrorString()).empty());
}
