// The stacks the daemon builds, through UChannelChain and the daemon's property list, against
// the fake gateway: TLS 0x80F, TLS with compression 0x81F, plain TCP 0x80B and DTLS 0x888 with
// the TLS stack as its alternative channel. Each case runs in its own sandbox with a fresh
// gateway in the "gw" namespace; its TUN device puts the gateway's kernel behind the tunnel, so
// an ICMP echo to the gateway's tunnel address comes back from a real IP stack.
#include <tunnel/UChannelChain.h>

#include <base/UCryptedString.h>
#include <base/UPropertyList.h>
#include <netns/Sandbox.h>
#include <tunnel/IUChannelImpl.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

const char kWork[] = "/tmp/tunnelstacks";
const char kClientIP[] = "198.51.100.10";
const char kServerIP[] = "198.51.100.9";
const int kDtlsPort = 4433;

netns::SandboxOptions GatewayOptions(std::vector<std::string> a_extra = {})
{
    std::vector<std::string> args = {
        "--dtls-port", std::to_string(kDtlsPort), "--client-ip", kClientIP, "--server-ip", kServerIP, "--tun",
        "gwtun0"};
    args.insert(args.end(), a_extra.begin(), a_extra.end());
    netns::SandboxOptions o = fakegw::Options(kWork, args);
    o.gatewayTuns = {"gwtun0"};
    return o;
}

bool WaitForGateway()
{
    return fakegw::WaitForReady(kWork);
}

// Waits until the gateway has logged the end of that many tunnels.
bool WaitForTunnelEnd(int a_nCount)
{
    for (int i = 0; i < 100; ++i) {
        int n = 0;
        for (auto& e : Json(Control("GET", "/log")))
            if (e.second.get<std::string>("kind", "") == "tunnel_end")
                ++n;
        if (n >= a_nCount)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The daemon's handler as far as the stacks ask it: the gateway's test CA; nothing else.
struct CAHandler : fakegw::CAHandler {
    CAHandler() : fakegw::CAHandler(kWork) { g_puEventHandler = this; }
    ~CAHandler() override { g_puEventHandler = nullptr; }
};

// The daemon's tunnel property list.
UPropertyList DaemonProperties(bool a_bCompression)
{
    UPropertyList p;
    CString sid;
    UCryptedString::EncryptString(kSid, sid);
    p.setVar("SessionID", sid);
    p.setVar("Location", "/myvpn");
    p.setVar("WorkstationHostname", "sandbox");
    p.setVarAsInt("TunnelTypeInt", 2);
    p.setVar("TunnelHost", kGateway);
    p.setVarAsInt("TunnelPort", 443);
    p.setVar("UserAgent", "Deskgate/7.2 (Macintosh; Intel Mac OS X)");
    if (a_bCompression)
        p.setVar("NegotiateGZIPCompression", "Negotiate");
    p.setVarAsInt("FastPPPMode", 1);
    return p;
}

uint16_t Checksum(const std::string& a_bytes, size_t a_nFrom, size_t a_nLength)
{
    uint32_t sum = 0;
    for (size_t i = a_nFrom; i + 1 < a_nFrom + a_nLength; i += 2)
        sum += (static_cast<uint8_t>(a_bytes[i]) << 8) | static_cast<uint8_t>(a_bytes[i + 1]);
    if (a_nLength % 2)
        sum += static_cast<uint8_t>(a_bytes[a_nFrom + a_nLength - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An ICMP echo request 198.51.100.10 → 198.51.100.9 with a payload, checksums right, behind the
// PPP channel's family prefix (2: IPv4).
std::string EchoRequest(uint16_t a_nSequence, size_t a_nPayload)
{
    std::string p(20 + 8 + a_nPayload, '\0');
    const size_t total = p.size();
    p[0] = 0x45;
    p[2] = static_cast<char>(total >> 8);
    p[3] = static_cast<char>(total & 0xFF);
    p[8] = 64;
    p[9] = 1;
    const unsigned char src[] = {198, 51, 100, 10}, dst[] = {198, 51, 100, 9};
    for (int i = 0; i < 4; ++i) {
        p[12 + i] = static_cast<char>(src[i]);
        p[16 + i] = static_cast<char>(dst[i]);
    }
    uint16_t c = Checksum(p, 0, 20);
    p[10] = static_cast<char>(c >> 8);
    p[11] = static_cast<char>(c & 0xFF);
    p[20] = 8;
    p[24] = 0x12;
    p[25] = 0x34;
    p[26] = static_cast<char>(a_nSequence >> 8);
    p[27] = static_cast<char>(a_nSequence & 0xFF);
    for (size_t i = 0; i < a_nPayload; ++i)
        p[28 + i] = static_cast<char>('a' + i % 26);
    c = Checksum(p, 20, 8 + a_nPayload);
    p[22] = static_cast<char>(c >> 8);
    p[23] = static_cast<char>(c & 0xFF);
    return std::string("\x00\x00\x00\x02", 4) + p;
}

// Sends echo requests through the stack's top and waits for each reply from the gateway's kernel.
void PingThroughTheTunnel(IUChannel* a_pTop, int a_nCount, size_t a_nPayload)
{
    unsigned char buffer[20480 + 8];
    for (int seq = 1; seq <= a_nCount; ++seq) {
        std::string request = EchoRequest(static_cast<uint16_t>(seq), a_nPayload);
        ASSERT_EQ(a_pTop->Write(reinterpret_cast<unsigned char*>(request.data()), 0, static_cast<int>(request.size())),
                  static_cast<int>(request.size()));
        bool replied = false;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!replied && std::chrono::steady_clock::now() < tEnd) {
            if (a_pTop->isAvailable(100) <= 0)
                continue;
            const int n = a_pTop->Read(buffer, sizeof buffer);
            ASSERT_GE(n, 0);
            // Other packets of the gateway's kernel (IPv6 chatter) pass by.
            if (n < 4 + 28 || buffer[3] != 2 || buffer[4 + 9] != 1 || buffer[4 + 20] != 0)
                continue;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 4 + 12, 4), std::string("\xc6\x33\x64\x09", 4));
            EXPECT_EQ((buffer[4 + 26] << 8) | buffer[4 + 27], seq);
            EXPECT_EQ(static_cast<size_t>(n), request.size());
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 4 + 28, a_nPayload), request.substr(4 + 28));
            replied = true;
        }
        EXPECT_TRUE(replied) << "no echo reply for " << seq;
    }
}

// What the daemon reads back after the open.
void ExpectDaemonProperties(IUChannel* a_pTop, const char* a_pszProxy, int a_nPort)
{
    UPropertyList p;
    a_pTop->getProperties(p);
    EXPECT_STREQ(p.getVar("X-VPN-client-IP"), kClientIP);
    EXPECT_STREQ(p.getVar("X-VPN-server-IP"), kServerIP);
    EXPECT_EQ(p.getVarAsInt("LCP_PEERMRU", 0), 1500);
    EXPECT_STREQ(p.getVar("ProxyConnection"), a_pszProxy);
    EXPECT_STREQ(p.getVar("TunnelHost"), kGateway);
    EXPECT_EQ(p.getVarAsInt("TunnelPort", 0), a_nPort);
}

} // namespace

TEST(StacksAgainstGateway, TLSPlainAndCompressedStacksOpenAndCarryPackets)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    CAHandler handler;
    struct Row {
        unsigned flags;
        bool compression;
        const char* transport; // as the gateway saw it
        const char* gzip;      // "NegotiateGZIPCompression" afterwards
    } rows[] = {
        {0x80F, false, "tls", ""},
        {0x81F, true, "tls", "Enabled"},
        {0x80B, false, "plain", ""},
        {0x81B, true, "plain", "Enabled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(UChannelChain::chainFlagsToString(row.flags).c_str());
        UChannelChain chain;
        UPropertyList props = DaemonProperties(row.compression);
        chain.BuildChannels(row.flags, props);
        IUChannel* top = chain;
        ASSERT_EQ(top->Open(), 0) << chain.getLastChannelErrorString();
        pt::ptree t = fakegw::OpenedTunnel();
        EXPECT_EQ(t.get<std::string>("transport"), row.transport);
        EXPECT_EQ(t.get<std::string>("open"), "true");
        EXPECT_EQ(t.get<std::string>("gzip"), row.compression ? "true" : "false");
        ExpectDaemonProperties(top, "Disabled", 443);
        if (row.compression) {
            UPropertyList p;
            top->getProperties(p);
            EXPECT_STREQ(p.getVar("NegotiateGZIPCompression"), row.gzip);
        }
        PingThroughTheTunnel(top, 3, 1000);
        EXPECT_GE(LastTunnel().get<int>("stats.ip_in"), 3);
        top->Close();
    }
}

TEST(StacksAgainstGateway, DTLSStackOpensAndFallsBackToTLSWhenItsPortIsRefused)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    CAHandler handler;
    // The daemon's two chains: the TLS stack as the alternative, the DTLS stack first.
    UPropertyList props = DaemonProperties(false);
    props.setVarAsInt("tunnel_dtls", 0);
    UChannelChain alternative;
    alternative.BuildChannels(0x80F, props);
    props.setVarAsInt("tunnel_dtls", 1);
    props.setVarAsInt("TunnelPort", kDtlsPort);
    props.setVarAsInt("VsPort", 443);
    props.setVar("dtls_v1_2_supported", "1");
    props.setVar("NegotiateGZIPCompression", "Disabled");
    UChannelChain primary;
    primary.BuildChannels(0x888, props);
    primary.asIUChannel()->setAlternativeChannel(alternative.asIUChannel());
    EXPECT_EQ(primary.getLowLevelChannel()->getType(), static_cast<DWORD>(U_CHANNEL_DTLS));

    // The daemon's open: the primary, and the alternative when the primary fails.
    auto openTunnel = [&]() -> IUChannel* {
        IUChannel* top = primary.asIUChannel();
        if (top->Open() == 0)
            return top;
        top = top->getAlternativeChannel();
        if (top == nullptr || top->Open() != 0)
            return nullptr;
        return top;
    };

    IUChannel* top = openTunnel();
    ASSERT_EQ(top, primary.asIUChannel());
    pt::ptree t = fakegw::OpenedTunnel();
    EXPECT_EQ(t.get<std::string>("transport"), "dtls");
    EXPECT_EQ(t.get<std::string>("open"), "true");
    UPropertyList p;
    top->getProperties(p);
    EXPECT_STREQ(p.getVar("X-VPN-client-IP"), kClientIP);
    EXPECT_STREQ(p.getVar("X-VPN-server-IP"), kServerIP);
    EXPECT_EQ(p.getVarAsInt("LCP_PEERMRU", 0), 1500);
    EXPECT_STREQ(p.getVar("ProxyConnection"), "Disabled");
    EXPECT_STREQ(p.getVar("TunnelTransportProto"), "UDP");
    EXPECT_STREQ(p.getVar("TunnelTransportSecurityProto"), "DTLSv1.2");
    PingThroughTheTunnel(top, 3, 1000);
    top->Close();
    // The gateway lets the old link go once its Terminate-Request times out; its client address
    // comes free then.
    EXPECT_TRUE(WaitForTunnelEnd(1));

    // The DTLS port closed: the TLS stack carries the tunnel.
    Control("POST", "/dtls", R"({"refuse": true})");
    top = openTunnel();
    ASSERT_EQ(top, alternative.asIUChannel());
    t = fakegw::OpenedTunnel();
    EXPECT_EQ(t.get<std::string>("transport"), "tls");
    EXPECT_EQ(t.get<std::string>("open"), "true");
    ExpectDaemonProperties(top, "Disabled", 443);
    PingThroughTheTunnel(top, 2, 500);
    top->Close();
}

// The gateway's name has two addresses and the first one is dropped on the way (nftables in the
// client's namespace): the first handshake times out, the second address carries the tunnel,
// and the handler learns which address worked.
TEST(StacksAgainstGateway, DTLSRetriesWithTheNextAddressWhenTheFirstIsDropped)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    ASSERT_TRUE(WaitForGateway());
    // Dropped silently on the way out of the client's interface (an output-hook drop would fail
    // the send at once instead).
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"nft", "add", "table", "netdev", "drop_first"},
          std::vector<std::string>{"nft", "add", "chain", "netdev", "drop_first", "out",
                                   "{ type filter hook egress device veth0 priority 0; }"},
          std::vector<std::string>{"nft", "add", "rule", "netdev", "drop_first", "out", "ip", "daddr", kServerIP, "udp",
                                   "dport", std::to_string(kDtlsPort), "counter", "drop"}})
        ASSERT_EQ(netns::Run(argv), 0) << argv[2];

    CAHandler handler;
    std::string preferred;
    handler.setAction(
        [&](DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2, const char* a_pszText) {
            switch (a_nType) {
            case EVENT_RESOLVE_HOST_NAME: {
                // The gateway's tunnel-side address (dropped) and its own; a gateway answers from the
                // address it was asked on, which the fake one does for its own address only.
                const char* addresses[] = {kServerIP, kGateway};
                if (a_nParam >= 2)
                    return 2;
                *static_cast<CString*>(const_cast<void*>(a_pContext1)) = addresses[a_nParam];
                return 0;
            }
            case EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME:
                preferred = std::string(a_pszText) + "=" + static_cast<const char*>(a_pContext1);
                return 0;
            case EVENT_TYPE_GET_CA_CERT:
                if (a_nParam != U_CA_CERT_FILE)
                    return 3;
                *static_cast<CString*>(const_cast<void*>(a_pContext2)) = (std::string(kWork) + "/certs/ca.pem").c_str();
                return 0;
            default:
                return 3;
            }
        });
    UPropertyList props = DaemonProperties(false);
    props.setVar("TunnelHost", "gw.example.test");
    props.setVar("ServerName", kGateway); // the name the certificate carries
    props.setVarAsInt("TunnelPort", kDtlsPort);
    props.setVarAsInt("VsPort", 443);
    props.setVar("dtls_v1_2_supported", "1");
    props.setVar("NegotiateGZIPCompression", "Disabled");
    UChannelChain chain;
    chain.BuildChannels(0x888, props);
    IUChannel* top = chain;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(top->Open(), 0) << chain.getLastChannelErrorString();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "the first address timed out";
    EXPECT_EQ(preferred, std::string("gw.example.test=") + kGateway);
    EXPECT_EQ(handler.count(EVENT_RESOLVE_HOST_NAME), 2);
    EXPECT_EQ(LastTunnel().get<std::string>("transport"), "dtls");
    PingThroughTheTunnel(top, 2, 200);
    top->Close();
    std::string rules;
    netns::Run({"nft", "list", "table", "netdev", "drop_first"}, &rules);
    EXPECT_EQ(rules.find("packets 0 "), std::string::npos) << "the first address was not even tried: " << rules;
}
