// The channel chain: which stacks each flag set builds (bottom to top), the refusals with their
// texts, the proxy lookup, the flag text and the empty chain. Runs against both builds.
#include <tunnel/UChannelChain.h>

#include <base/UException.h>
#include <base/UPropertyList.h>
#include <tunnel/IUChannel.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/IUChannelImpl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "URecordingEventHandler.h"
#include "URecordingLog.h"

namespace {

#ifdef TUNNEL_POSTURE_BUILD
constexpr bool kPosture = true;
#else
constexpr bool kPosture = false;
#endif

std::vector<DWORD> Types(const UChannelChain& a_chain)
{
    std::vector<DWORD> out;
    for (int i = 0; i < a_chain.getChannelCount(); ++i)
        out.push_back(a_chain.getChannel(i)->getType());
    return out;
}

UPropertyList Props(unsigned a_nPort = 443, const char* a_pszLocation = "/myvpn")
{
    UPropertyList p;
    p.setVar("TunnelHost", "gw.example.test");
    p.setVarAsInt("TunnelPort", static_cast<int>(a_nPort));
    p.setVar("Location", a_pszLocation);
    p.setVar("SessionID", "x");
    return p;
}

struct DefaultHandler {
    explicit DefaultHandler(IUEventHandler* a_p) { g_puEventHandler = a_p; }
    ~DefaultHandler() { g_puEventHandler = nullptr; }
};

constexpr DWORD S = U_CHANNEL_SOCKET, U = U_CHANNEL_UDP_SOCKET, T = U_CHANNEL_SSL, H = U_CHANNEL_HTTP,
                C = U_CHANNEL_COMPRESSION, F = U_CHANNEL_Q7_FRAME_PACKETIZER, P = U_CHANNEL_Q7_PPP_EMULATION,
                D = U_CHANNEL_DTLS, X = U_CHANNEL_FRAME_PACKETIZER;

} // namespace

TEST(ChannelChain, EachFlagSetBuildsItsStackInTheFixedOrderOrRefusesWithItsText)
{
    struct Row {
        unsigned flags;
        std::vector<DWORD> types; // bottom first; what the chain holds afterwards
        const char* error;        // null: no exception
    };
    std::vector<Row> rows = {
        {0x1, {S}, nullptr},
        {0x401, {S}, nullptr},
        {0x41, {U}, nullptr},
        {0x441, {U}, nullptr},
        {0x80F, {S, T, H, F, P}, nullptr},
        {0x81F, {S, T, H, C, F, P}, nullptr},
        {0x80B, {S, H, F, P}, nullptr},
        {0x81B, {S, H, C, F, P}, nullptr},
        {0x101, {S, X}, nullptr},
        {0x7, {S, T}, nullptr},
        {0xFFFFF200 | 0x1, {S}, nullptr}, // meaningless bits are ignored
        {0x0, {}, "EXCEPTION - Invalid argument EnabledChannels - socket"},
        {0x2, {}, "EXCEPTION - Invalid argument EnabledChannels - socket"},
        {0x901,
         {S, X},
         " - U_ENABLE_PPP_EMULATION_CHANNEL is not compatible with U_ENABLE_FRAME_PACKETIZER_CHANNEL options"},
    };
    if (kPosture) {
        rows.push_back({0x80, {}, "EXCEPTION - Invalid argument EnabledChannels - socket"});
        rows.push_back({0x81, {S}, nullptr}); // no DTLS flag in this build
    } else {
        rows.push_back({0x888, {D, H, F, P}, nullptr});
        rows.push_back({0x81, {S}, " - U_ENABLE_DTLS_CHANNEL is not compatible with U_ENABLE_SOCKET_CHANNEL options"});
        rows.push_back(
            {0x85, {S, T}, " - U_ENABLE_DTLS_CHANNEL is not compatible with U_ENABLE_SOCKET_CHANNEL options"});
    }
    UChannelChain chain;
    for (const Row& row : rows) {
        SCOPED_TRACE(UChannelChain::chainFlagsToString(row.flags).c_str());
        UPropertyList p = Props();
        if (row.error == nullptr) {
            EXPECT_NO_THROW(chain.BuildChannels(row.flags, p));
        } else {
            try {
                chain.BuildChannels(row.flags, p);
                ADD_FAILURE() << "no exception";
            } catch (const UException& e) {
                EXPECT_EQ(e.GetErrorCode(), -1);
                EXPECT_EQ(std::string(e.GetErrorMessage()), row.error);
            }
        }
        EXPECT_EQ(Types(chain), row.types);
        // Each channel stands on the one below it.
        for (int i = 1; i < chain.getChannelCount(); ++i) {
            if (chain.getChannel(i)->getType() != D) {
                EXPECT_EQ(chain.getChannel(i)->getTransport(), chain.getChannel(i - 1)) << i;
            }
        }
    }
}

TEST(ChannelChain, TheTopChannelGetsACopyOfTheListThatReachesTheBottom)
{
    DefaultHandler none(nullptr);
    URecordingLog log(LOGLEVEL_EXTENDED);
    UChannelChain chain;
    UPropertyList p = Props(8443);
    chain.BuildChannels(0x80F, p);
    EXPECT_EQ(std::string(p.getVar("TargetURL", "none")), "none"); // the caller's list is untouched
    // The bottom socket channel took host and port from the list that went down the stack.
    UPropertyList got;
    chain.getLowLevelChannel()->getProperties(got);
    EXPECT_EQ(std::string(got.getVar("TunnelHost", "")), "gw.example.test");
    EXPECT_EQ(got.getVarAsInt("TunnelPort", 0), 8443);
    EXPECT_EQ(log.count("dont use proxy"), 1);
    EXPECT_EQ(log.count("enter", "0x80f: U_ENABLE_SOCKET_CHANNEL"), 1);

    // Missing host, port and session are only logged.
    log.clear();
    UPropertyList empty;
    chain.BuildChannels(0x809, empty);
    EXPECT_EQ(log.count("Argument Host is empty"), 1);
    EXPECT_EQ(log.count("Argument Port is 0"), 1);
    EXPECT_EQ(log.count("Session ID is empty"), 1);
    // The previous stack went top first.
    std::vector<std::string> lines = log.lines();
    int first = -1, second = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (lines[i].find("destroying channel #5.") != std::string::npos && first < 0)
            first = i;
        if (lines[i].find("destroying channel #1.") != std::string::npos && second < 0)
            second = i;
    }
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
}

TEST(ChannelChain, TheProxyLookupAsksForTheTargetURLAndRecordsTheAnswer)
{
    struct Row {
        unsigned flags;
        unsigned port;
        const char* location;
        const char* url;
    } rows[] = {
        {0x7, 443, "/myvpn", "https://gw.example.test/myvpn"},
        {0x7, 8443, "/myvpn", "https://gw.example.test:8443/myvpn"},
        {0x3, 443, "/myvpn", "http://gw.example.test/myvpn"},
        {0x3, 80, "", "http://gw.example.test"},
        {0x7, 80, "", "https://gw.example.test"},
        {0x3, 8080, "/a?b", "http://gw.example.test:8080/a?b"},
    };
    URecordingEventHandler handler(3);
    DefaultHandler set(&handler);
    std::string asked; // the URL lives only during the call
    handler.setAction([&](DWORD a_nType, DWORD, const void*, const void* a_pContext2, const char*) {
        if (a_nType == EVENT_TYPE_FIND_PROXY_FOR_URL)
            asked = static_cast<const char*>(a_pContext2);
        return 3;
    });
    for (const Row& row : rows) {
        UChannelChain chain;
        UPropertyList p = Props(row.port, row.location);
        handler.clear();
        chain.BuildChannels(row.flags, p);
        ASSERT_EQ(handler.count(EVENT_TYPE_FIND_PROXY_FOR_URL), 1);
        EXPECT_EQ(asked, row.url);
        EXPECT_TRUE(chain.getProxyHost().IsEmpty());
        EXPECT_EQ(chain.getProxyPort(), 0u);
    }

    // A handler error is thrown with its code.
    handler.setAction(nullptr);
    handler.setAnswer(7);
    {
        UChannelChain chain;
        UPropertyList p = Props();
        try {
            chain.BuildChannels(0x7, p);
            ADD_FAILURE() << "no exception";
        } catch (const UException& e) {
            EXPECT_EQ(e.GetErrorCode(), 7);
            EXPECT_EQ(std::string(e.GetErrorMessage()), " - error(7) in uEventHandlerFindProxyForUrl");
        }
        EXPECT_EQ(Types(chain), (std::vector<DWORD>{S}));
    }

    // A proxy in the answer is recorded; the posture build puts the proxy channel over the socket
    // channel, which then connects to the proxy.
    handler.setAction([](DWORD a_nType, DWORD, const void* a_pContext1, const void*, const char*) {
        if (a_nType != EVENT_TYPE_FIND_PROXY_FOR_URL)
            return 3;
        auto* info = static_cast<UProxyInfo*>(const_cast<void*>(a_pContext1));
        info->m_bUseHTTPProxy = true;
        info->m_strProxyHost = "proxy.example.test";
        info->m_nProxyPort = 3128;
        return 0;
    });
    UChannelChain chain;
    UPropertyList p = Props();
    if (kPosture) {
        chain.BuildChannels(0x7, p);
        EXPECT_EQ(Types(chain), (std::vector<DWORD>{S, U_CHANNEL_PROXY, T}));
        UPropertyList reported;
        chain.getLowLevelChannel()->getProperties(reported);
        EXPECT_STREQ(reported.getVar("ProxyConnection"), "Enabled");
    } else {
        chain.BuildChannels(0x7, p);
        EXPECT_EQ(Types(chain), (std::vector<DWORD>{S, T}));
    }
    EXPECT_EQ(std::string(chain.getProxyHost()), "proxy.example.test");
    EXPECT_EQ(chain.getProxyPort(), 3128u);
}

TEST(ChannelChain, FlagTextNamesKnownBitsInItsOrderAndTheRestAsUnknown)
{
    struct Row {
        unsigned flags;
        const char* text;
    } rows[] = {
        {0x80F,
         "0x80f: U_ENABLE_SOCKET_CHANNEL U_ENABLE_SSL_CHANNEL U_ENABLE_PROXY_CHANNEL U_ENABLE_HTTP_CHANNEL U_ENABLE_PPP_EMULATION_CHANNEL"},
        {0x1100, "0x1100: U_ENABLE_FRAME_PACKETIZER_CHANNEL unknown flags:0x1000"},
        {0x200, "0x200: unknown flags:0x200"},
        {0x0, "0x0:"},
        {0x470,
         "0x470: U_ENABLE_COMPRESSION_CHANNEL U_ENABLE_PASSIVE_FTP_CHANNEL U_USE_UDP_SOCKET U_USE_BLOCKING_SOCKET"},
        {0x888, kPosture ? "0x888: U_ENABLE_HTTP_CHANNEL U_ENABLE_PPP_EMULATION_CHANNEL unknown flags:0x80"
                         : "0x888: U_ENABLE_HTTP_CHANNEL U_ENABLE_PPP_EMULATION_CHANNEL U_ENABLE_DTLS_CHANNEL"},
        {0xFFFFFFFF, kPosture ? "0xffffffff: U_ENABLE_SOCKET_CHANNEL U_ENABLE_SSL_CHANNEL U_ENABLE_PROXY_CHANNEL "
                                "U_ENABLE_HTTP_CHANNEL U_ENABLE_PPP_EMULATION_CHANNEL U_ENABLE_COMPRESSION_CHANNEL "
                                "U_ENABLE_PASSIVE_FTP_CHANNEL U_USE_UDP_SOCKET U_ENABLE_FRAME_PACKETIZER_CHANNEL "
                                "U_USE_BLOCKING_SOCKET unknown flags:0xfffff280"
                              : "0xffffffff: U_ENABLE_SOCKET_CHANNEL U_ENABLE_SSL_CHANNEL U_ENABLE_PROXY_CHANNEL "
                                "U_ENABLE_HTTP_CHANNEL U_ENABLE_PPP_EMULATION_CHANNEL U_ENABLE_COMPRESSION_CHANNEL "
                                "U_ENABLE_PASSIVE_FTP_CHANNEL U_USE_UDP_SOCKET U_ENABLE_FRAME_PACKETIZER_CHANNEL "
                                "U_USE_BLOCKING_SOCKET U_ENABLE_DTLS_CHANNEL unknown flags:0xfffff200"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(std::string(UChannelChain::chainFlagsToString(row.flags)), row.text);
}

TEST(ChannelChain, AnEmptyChainAnswersNullZeroAndEmpty)
{
    UChannelChain chain;
    EXPECT_EQ(chain.asIUChannel(), nullptr);
    EXPECT_EQ(static_cast<IUChannel*>(chain), nullptr);
    EXPECT_EQ(chain.getLowLevelChannel(), nullptr);
    EXPECT_EQ(chain.getLastChannelError(), 0u);
    EXPECT_EQ(std::string(chain.getLastChannelErrorString()), "");
    UPropertyList p = Props();
    chain.BuildChannels(0x1, p);
    EXPECT_NE(chain.asIUChannel(), nullptr);
    EXPECT_EQ(chain.asIUChannel(), chain.getLowLevelChannel());
    chain.clearChannels();
    EXPECT_EQ(chain.asIUChannel(), nullptr);
    EXPECT_EQ(chain.getChannelCount(), 0);
}
