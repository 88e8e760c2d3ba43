// The posture server's build to the fake gateway through squid, with Basic and with NTLM: the
// stack 0x7 (socket, proxy, TLS) carries a portal request, and the tie's flags-15 stack carries
// a PPP client on scapy to the host behind the gateway's TUN.
#include <tunnel/IUEventHandler.h>
#include <tunnel/UChannelChain.h>
#include <tunnel/USSLTunnelTie.h>
#include <base/UPropertyList.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "UFakeGateway.h"
#include "UScapyPPPClient.h"
#include "USquid.h"

namespace {

const char kWork[] = "/tmp/tunneltieproxygw";

// The proxy channel's "ProxyAuthentication" in a chain.
std::string AuthenticationOf(UChannelChain& a_chain)
{
    for (int i = 0; i < a_chain.getChannelCount(); ++i) {
        IUChannel* c = a_chain.getChannel(i);
        if (c == nullptr || c->getType() != U_CHANNEL_PROXY)
            continue;
        UPropertyList p;
        c->getProperties(p);
        return std::string(p.getVar("ProxyAuthentication"));
    }
    return "";
}

} // namespace

TEST(TunnelTieThroughSquid, BasicAndNtlmReachTheGateway)
{
    if (!uHaveSquid())
        GTEST_SKIP() << "squid or htpasswd is not installed";
    netns::SandboxOptions options = fakegw::Options(
        kWork, {"--dtls-port", "0", "--client-ip", "198.51.100.10", "--server-ip", "198.51.100.9", "--tun", "gwtun0"});
    options.gatewayTuns = {"gwtun0"};
    SANDBOX_RUN_INSIDE(options);
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    struct Case {
        unsigned what;
        const char* password;
        const char* scheme;
    } cases[] = {{USquid::BASIC, "squid-pw-7", "BASIC"}, {USquid::NTLM, "ntlm-pw-5", "NTLM"}};
    int nRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        USquid squid(c.what);
        ASSERT_TRUE(squid.ready) << squid.process->output();
        fakegw::CAHandler handler(kWork, [&](DWORD a_nType, DWORD, const void* a_pContext, const void*, const char*) {
            if (a_nType == EVENT_TYPE_FIND_PROXY_FOR_URL) {
                auto* info = static_cast<UProxyInfo*>(const_cast<void*>(a_pContext));
                info->m_bUseHTTPProxy = true;
                info->m_strProxyHost = "127.0.0.1";
                info->m_nProxyPort = squid.port;
                return 0;
            }
            if (a_nType == EVENT_TYPE_REQUEST_PROXY_CREDENTIALS)
                return uGiveProxyCredentials(a_pContext, "alice", c.password);
            return 3;
        });
        g_puEventHandler = &handler; // the chains and their channels take it when they are made

        // Stack 0x7: TLS with the gateway through the proxy, verified by the gateway's CA.
        {
            UChannelChain chain;
            UPropertyList p;
            p.setVar("TunnelHost", fakegw::kGateway);
            p.setVarAsInt("TunnelPort", 443);
            chain.BuildChannels(0x7, p);
            IUChannel* top = chain.asIUChannel();
            ASSERT_EQ(top->Open(), 0) << top->getLastChannelErrorString().GetString();
            std::string request = "GET /squid-check HTTP/1.0\r\nHost: 192.0.2.1\r\n\r\n";
            ASSERT_EQ(top->Write(reinterpret_cast<unsigned char*>(request.data()), 0, static_cast<int>(request.size())),
                      static_cast<int>(request.size()));
            std::string answer;
            unsigned char buf[512];
            for (int i = 0; i < 50 && answer.find("\r\n") == std::string::npos; ++i) {
                if (top->isAvailable(100) <= 0)
                    continue;
                const int n = top->Read(buf, sizeof buf);
                if (n < 0)
                    break;
                answer.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
            }
            EXPECT_EQ(answer.rfind("HTTP/1.", 0), 0u) << answer;
            EXPECT_EQ(AuthenticationOf(chain), c.scheme);
            EXPECT_EQ(handler.count(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS), 1);
            top->Close();
        }
        int nChecked = 0;
        for (auto& e : fakegw::Json(fakegw::Control("GET", "/log")))
            if (e.second.get<std::string>("path", "") == "/squid-check")
                ++nChecked;
        EXPECT_EQ(nChecked, ++nRequests);

        // Flags 15: the tie carries the scapy client through squid and the tunnel request.
        UScapyPPPClient client("198.51.100.1");
        ASSERT_GE(client.accepted, 0) << client.process->output();
        USSLTunnelTie tie;
        UPropertyList props = fakegw::TieProperties();
        ASSERT_EQ(tie.setProperties(props), 0);
        ASSERT_EQ(tie.setSocket(client.accepted), 0);
        ASSERT_EQ(tie.open(), 0);
        ASSERT_EQ(tie.restart(), 0);
        EXPECT_TRUE(client.process->waitFor("ECHO REPLY 198.51.100.1", std::chrono::seconds(25)))
            << client.process->output();
        EXPECT_EQ(AuthenticationOf(tie.chain()), c.scheme);
        client.process->closeInput();
        EXPECT_EQ(client.process->wait(), 0);
        EXPECT_EQ(handler.count(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS), 2);
        EXPECT_EQ(tie.close(), 0);
        g_puEventHandler = nullptr;
    }
}
