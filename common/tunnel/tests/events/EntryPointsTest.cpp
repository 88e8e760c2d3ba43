// The event entry points: one row per entry point (arguments in, recorded event out, result),
// the same row without a handler (result and log level), and the entry points' own steps.
#include <gtest/gtest.h>

#include <base/UPropertyList.h>
#include <tunnel/IUEventHandler.h>

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>

#include "URecordingEventHandler.h"
#include "URecordingLog.h"

namespace {

class UTarnLogonCredentialsStandIn {};

struct Args {
    CString host = "gw.example.test";
    CString text = "some text";
    CString out1 = "stale1";
    CString out2 = "stale2";
    CString out3 = "stale3";
    unsigned u = 77;
    int i = 66;
    bool b = true;
    UPropertyList list1, list2;
    CERT_CONTEXT cert;
    const CERT_CONTEXT* pOut = reinterpret_cast<const CERT_CONTEXT*>(0x1);
    UProxyCredentialsHandle handle;
    UProxyInfo info;
    int window = 0;
    int data = 0;
    UTarnLogonCredentialsStandIn logon;
};

const void* num(uintptr_t v)
{
    return reinterpret_cast<const void*>(v);
}
unsigned uiCallback(bool, const void*, unsigned)
{
    return 0;
}

struct Row {
    const char* name;
    DWORD type;
    int noHandlerLevel;
    std::function<int(IUEventHandler*, Args&)> call;
    // param, ctx1, ctx2, description (null: none) as the handler must see them
    std::function<void(const URecordedEvent&, Args&)> check;
};

void expectEvent(const URecordedEvent& e, DWORD param, const void* ctx1, const void* ctx2, const char* descr)
{
    EXPECT_EQ(e.param, param);
    EXPECT_EQ(e.ctx1, ctx1);
    EXPECT_EQ(e.ctx2, ctx2);
    EXPECT_EQ(e.hasDescription, descr != nullptr);
    if (descr != nullptr) {
        EXPECT_EQ(e.description, descr);
    }
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"uEventHandlerVerifySSLCert", 1, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerVerifySSLCert(h, a.host, &a.cert); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, a.host.c_str(), &a.cert, nullptr); }},
        {"uEventHandlerConnectFailed", 2, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerConnectFailed(h, a.host, 443, 111, a.text); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 443, a.host.c_str(), num(111), "some text"); }},
        {"uEventHandlerNeedReconnect", 3, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerNeedReconnect(h, a.text); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, a.text.c_str(), nullptr, nullptr); }},
        {"uEventHandlerSelectClientCert", 4, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSelectClientCert(h, a.host, &a.list1, 3, &a.pOut); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 3, &a.list1, &a.pOut, "gw.example.test"); }},
        {"uEventHandlerFindProxyForUrl", 5, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerFindProxyForUrl(h, a.text, a.out1, a.u); },
         [](const URecordedEvent& e, Args& a) {
             EXPECT_NE(e.ctx1, nullptr); // a fresh record, gone after the call
             EXPECT_EQ(e.ctx2, a.text.c_str());
             EXPECT_FALSE(e.hasDescription);
         }},
        {"uEventHandlerSetProxyForUrl", 5, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSetProxyForUrl(h, a.text, a.host, 3128); },
         [](const URecordedEvent& e, Args& a) {
             EXPECT_NE(e.ctx1, nullptr);
             EXPECT_EQ(e.ctx2, a.text.c_str());
         }},
        {"uEventHandlerRequestProxyCredentials", 6, 112,
         [](IUEventHandler* h, Args& a) {
             return uEventHandlerRequestProxyCredentials(h, "t1", "t2", "proxy.test", "t4", a.handle, a.out1, a.out2,
                                                         a.out3);
         },
         [](const URecordedEvent& e, Args&) {
             EXPECT_EQ(e.ctx2, nullptr);
             EXPECT_NE(e.ctx1, nullptr);
         }},
        {"uEventHandlerSetWindowHandle", 7, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSetWindowHandle(h, &a.window); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.window, nullptr, nullptr); }},
        {"uEventHandlerSetUICallback", 8, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSetUICallback(h, uiCallback, &a.data); },
         [](const URecordedEvent& e, Args& a) {
             expectEvent(e, 0, reinterpret_cast<const void*>(uiCallback), &a.data, nullptr);
         }},
        {"uEventHandlerSetLockCallback", 9, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSetLockCallback(h, uiCallback, &a.data); },
         [](const URecordedEvent& e, Args& a) {
             expectEvent(e, 0, reinterpret_cast<const void*>(uiCallback), &a.data, nullptr);
         }},
        {"uEventHandlerSetProxy", 10, 112, [](IUEventHandler* h, Args& a) { return uEventHandlerSetProxy(h, &a.info); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.info, nullptr, nullptr); }},
        {"uEventHandlerEstablishInternetConnection", 12, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerEstablishInternetConnection(h, a.text); },
         [](const URecordedEvent& e, Args& a) {
             EXPECT_NE(e.ctx1, &a.text); // the entry point's own copy
             EXPECT_NE(e.ctx1, nullptr);
             EXPECT_EQ(e.ctx2, nullptr);
         }},
        {"uEventHandlerCloseInternetConnection", 13, 112,
         [](IUEventHandler* h, Args&) { return uEventHandlerCloseInternetConnection(h); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 0, nullptr, nullptr, nullptr); }},
        {"uEventHandlerCheckOrCreateQXSession", 14, 112,
         [](IUEventHandler* h, Args& a) {
             return uEventHandlerCheckOrCreateQXSession(h, reinterpret_cast<const UTarnLogonCredentials&>(a.logon),
                                                        a.out1);
         },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.out1, &a.logon, nullptr); }},
        {"uEventHandlerGetCurrentQXSessionInfo", 15, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerGetCurrentQXSessionInfo(h, a.out1, a.out2); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.out2, &a.out1, nullptr); }},
        {"uEventHandlerIsUpInternetConnection", 16, 112,
         [](IUEventHandler* h, Args&) { return uEventHandlerIsUpInternetConnection(h); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 0, nullptr, nullptr, nullptr); }},
        {"uEventHandlerGetQXURL", 17, 112, [](IUEventHandler* h, Args& a) { return uEventHandlerGetQXURL(h, a.out1); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.out1, nullptr, nullptr); }},
        {"uEventHandlerGetStatus", 18, 112, [](IUEventHandler* h, Args& a) { return uEventHandlerGetStatus(h, a.u); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.u, nullptr, nullptr); }},
        {"uEventHandlerSetClientCertForHost", 19, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSetClientCertForHost(h, a.host, &a.cert); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.cert, nullptr, "gw.example.test"); }},
        {"uEventHandlerSetProxyCredentials", 20, 112,
         [](IUEventHandler* h, Args&) {
             return uEventHandlerSetProxyCredentials(h, "a", "b", "c", "d", "e", "f", "g");
         },
         [](const URecordedEvent& e, Args&) {
             EXPECT_NE(e.ctx1, nullptr);
             EXPECT_EQ(e.ctx2, nullptr);
         }},
        {"uEventHandlerNotifyReconnect", 21, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerNotifyReconnect(h, true, &a.data); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, num(1), &a.data, nullptr); }},
        {"uEventHandlerResolveHostName", 22, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerResolveHostName(h, a.host, 2, &a.out1); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 2, &a.out1, nullptr, "gw.example.test"); }},
        {"uEventHandlerSetPreferredIPForHostName", 23, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSetPreferredIPForHostName(h, a.host, "192.0.2.7"); },
         [](const URecordedEvent& e, Args&) {
             EXPECT_STREQ(static_cast<const char*>(e.ctx1), "192.0.2.7");
             EXPECT_EQ(e.description, "gw.example.test");
         }},
        {"uEventHandlerNotifyTunnelClosed", 24, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerNotifyTunnelClosed(h, &a.data); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, nullptr, &a.data, nullptr); }},
        {"uEventHandlerFindClientCertForHost", 25, 112,
         [](IUEventHandler* h, Args& a) { return uEventHandlerFindClientCertForHost(h, a.host, &a.pOut); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.pOut, nullptr, "gw.example.test"); }},
        {"uEventHandlerWOCDStart", 26, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerWOCDStart(h, a.host, 8080, a.text, 9); },
         [](const URecordedEvent& e, Args& a) {
             EXPECT_EQ(e.param, 9u);
             EXPECT_EQ(e.ctx1, a.host.c_str());
             EXPECT_NE(e.ctx2, nullptr); // a pointer to the entry point's 16-bit port
             EXPECT_EQ(e.description, "some text");
         }},
        {"uEventHandlerWOCDStop", 27, 48, [](IUEventHandler* h, Args&) { return uEventHandlerWOCDStop(h); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 0, nullptr, nullptr, nullptr); }},
        {"uEventHandlerTunnelSettingsGet", 30, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerTunnelSettingsGet(h, a.out1); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.out1, nullptr, nullptr); }},
        {"uEventHandlerTunnelRemoteHostResolve", 31, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerTunnelRemoteHostResolve(h, a.host, 4, a.out1, a.i); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 4, &a.i, &a.out1, "gw.example.test"); }},
        {"uEventHandlerSoftWOCCtrlChannelOnClose", 32, 48,
         [](IUEventHandler* h, Args&) { return uEventHandlerSoftWOCCtrlChannelOnClose(h, 12); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 12, nullptr, nullptr, nullptr); }},
        {"uEventHandlerSoftWOCCtrlChannelOnNewConfiguration", 33, 48,
         [](IUEventHandler* h, Args&) { return uEventHandlerSoftWOCCtrlChannelOnNewConfiguration(h); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 0, nullptr, nullptr, nullptr); }},
        {"uEventHandlerNAResourceConfigGet", 34, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerNAResourceConfigGet(h, a.text, a.list1, a.list2); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.list1, &a.list2, "some text"); }},
        {"uEventHandlerAppResourceConfigGet", 35, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerAppResourceConfigGet(h, a.text, a.list1); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.list1, nullptr, "some text"); }},
        {"uEventHandlerPortRedirectorStateSet", 36, 48,
         [](IUEventHandler* h, Args&) { return uEventHandlerPortRedirectorStateSet(h, true); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 1, nullptr, nullptr, nullptr); }},
        {"uEventHandlerSoftWOCConfGenerationGet", 37, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerSoftWOCConfGenerationGet(h, a.u); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.u, nullptr, nullptr); }},
        {"uEventHandlerModalUIStateGet", 38, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerModalUIStateGet(h, a.b); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.b, nullptr, nullptr); }},
        {"uEventHandlerGetClientCertKeyPassword", 39, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerGetClientCertKeyPassword(h, a.u, a.out1); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.u, &a.out1, nullptr); }},
        {"uEventHandlerGetCACert", 40, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerGetCACert(h, 2, a.out1); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 2, nullptr, &a.out1, nullptr); }},
        {"uEventHandlerFECConfigGet", 41, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerFECConfigGet(h, a.list1); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.list1, nullptr, nullptr); }},
        {"uEventHandlerClearLocalDNSCache", 42, 112,
         [](IUEventHandler* h, Args&) { return uEventHandlerClearLocalDNSCache(h); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 0, nullptr, nullptr, nullptr); }},
        {"uEventHandlerClearLocalURLCache", 43, 112,
         [](IUEventHandler* h, Args&) { return uEventHandlerClearLocalURLCache(h); },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 0, nullptr, nullptr, nullptr); }},
        {"uEventHandlerIsSessionClosed", 44, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerIsSessionClosed(h, a.u); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.u, nullptr, nullptr); }},
        {"uEventHandlerInitResources", 45, 48,
         [](IUEventHandler* h, Args& a) { return uEventHandlerInitResources(h, &a.window, &a.data); },
         [](const URecordedEvent& e, Args& a) { expectEvent(e, 0, &a.window, &a.data, nullptr); }},
        {"uEventHandlerSetSSLCertPolicy", 46, 48,
         [](IUEventHandler* h, Args&) {
             return uEventHandlerSetSSLCertPolicy(h, static_cast<SSLCertificatePolicy>(2));
         },
         [](const URecordedEvent& e, Args&) { expectEvent(e, 0, num(2), nullptr, nullptr); }},
    };
    return table;
}

TEST(EventEntryPoints, EveryEntryPointRaisesItsEventAndReturnsTheAnswer)
{
    EXPECT_EQ(rows().size(), 44u);
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Args args;
        URecordingEventHandler handler(42);
        EXPECT_EQ(row.call(&handler, args), 42);
        const auto events = handler.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, row.type);
        row.check(events[0], args);
    }
}

TEST(EventEntryPoints, WithoutAHandlerOneLineAtTheRowsLevelAndResult3)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Args args;
        {
            URecordingLog log(LOGLEVEL_TRACE2);
            EXPECT_EQ(row.call(nullptr, args), row.type == 1 ? 1 : 3);
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(std::to_string(row.noHandlerLevel) + ", ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(std::string(row.name) + ", event handler pointer not supplied"), std::string::npos)
                << lines[0];
        }
        {
            URecordingLog log(LOGLEVEL_EXTENDED); // the level-112 lines need a higher level
            row.call(nullptr, args);
            EXPECT_EQ(log.lines().size(), row.noHandlerLevel == 48 ? 1u : 0u);
        }
    }
}

TEST(EventEntryPoints, EventNames)
{
    struct {
        DWORD code;
        const char* name;
    } cases[] = {
        {1, "EVENT_TYPE_VERIFY_SSL_CERT"},
        {3, "EVENT_NEED_TO_RECONNECT"},
        {18, "EVENT_TYPE_GET_GET_CONNECTION_STATUS"},
        {23, "EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME"},
        {27, "EVENT_TYPE_WOCD_STOP"},
        {28, "EVENT_TYPE_UNKNOWN(28)"},
        {29, "EVENT_TYPE_UNKNOWN(29)"},
        {30, "EVENT_TYPE_TUNNEL_SETTINGS_GET"},
        {46, "EVENT_TYPE_SET_SSL_CERT_POLICY"},
        {47, "EVENT_TYPE_UNKNOWN(47)"},
        {0, "EVENT_TYPE_UNKNOWN(0)"},
        {8191, "EVENT_TYPE_UNKNOWN(8191)"},
        {8192, "EVENT_TYPE_EXIT_CMD"},
        {8193, "EVENT_TYPE_CHANGE_TUNNEL_SID"},
        {8194, "EVENT_TYPE_UNKNOWN(8194)"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(EvnetTypeToSting(c.code), c.name) << c.code;
    // Every event an entry point raises has a name.
    for (const Row& row : rows())
        EXPECT_EQ(CString(EvnetTypeToSting(row.type)).Find("UNKNOWN"), -1) << row.name;
}

TEST(EventEntryPoints, FindProxyForUrlCopiesTheProxyOnlyWhenTheRecordSaysSo)
{
    struct {
        int answer;
        bool present;
        int result;
        const char* host;
        unsigned port;
    } cases[] = {
        {0, true, 0, "proxy.test", 3128},
        {0, false, 0, "", 0},
        {7, true, 7, "", 0},
    };
    for (const auto& c : cases) {
        URecordingEventHandler handler;
        handler.setAction([&](DWORD, DWORD, const void* ctx1, const void* ctx2, const char*) {
            auto* info = const_cast<UProxyInfo*>(static_cast<const UProxyInfo*>(ctx1));
            EXPECT_TRUE(info->m_bFlag1);
            EXPECT_FALSE(info->m_bUseHTTPProxy);
            EXPECT_STREQ(static_cast<const char*>(ctx2), "https://gw.example.test");
            info->m_bUseHTTPProxy = c.present;
            info->m_strProxyHost = "proxy.test";
            info->m_nProxyPort = 3128;
            return c.answer;
        });
        CString host = "stale";
        unsigned port = 9;
        EXPECT_EQ(uEventHandlerFindProxyForUrl(&handler, "https://gw.example.test", host, port), c.result);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    CString host = "stale";
    unsigned port = 9;
    EXPECT_EQ(uEventHandlerFindProxyForUrl(nullptr, "u", host, port), 3);
    EXPECT_TRUE(host.IsEmpty());
    EXPECT_EQ(port, 0u);
}

TEST(EventEntryPoints, SetProxyForUrlRecord)
{
    URecordingEventHandler handler;
    bool present = true;
    CString seenHost = "x";
    unsigned seenPort = 1;
    handler.setAction([&](DWORD, DWORD, const void* ctx1, const void*, const char*) {
        const auto* info = static_cast<const UProxyInfo*>(ctx1);
        present = info->m_bUseHTTPProxy;
        seenHost = info->m_strProxyHost;
        seenPort = info->m_nProxyPort;
        return 0;
    });
    uEventHandlerSetProxyForUrl(&handler, "http://gw", nullptr, 0);
    EXPECT_FALSE(present);
    EXPECT_TRUE(seenHost.IsEmpty());
    uEventHandlerSetProxyForUrl(&handler, "http://gw", "proxy.test", 8080);
    EXPECT_TRUE(present);
    EXPECT_STREQ(seenHost, "proxy.test");
    EXPECT_EQ(seenPort, 8080u);
}

TEST(EventEntryPoints, CredentialRecords)
{
    URecordingEventHandler handler;
    handler.setAction([&](DWORD type, DWORD, const void* ctx1, const void*, const char*) {
        const auto* r = static_cast<const UProxyCredentialsRecord*>(ctx1);
        EXPECT_STREQ(r->m_pszText3, "proxy.test");
        if (type == 6) {
            EXPECT_NE(r->m_pHandle, nullptr);
            *r->m_pUser = "user";
            *r->m_pDomain = "DOM";
            *r->m_pPassword = "pw";
        } else {
            EXPECT_EQ(r->m_pHandle, nullptr);
            EXPECT_STREQ(*r->m_pUser, "u5");
            EXPECT_STREQ(*r->m_pDomain, "d6");
            EXPECT_STREQ(*r->m_pPassword, "p7");
        }
        return 0;
    });
    UProxyCredentialsHandle handle;
    CString user, domain, password;
    EXPECT_EQ(
        uEventHandlerRequestProxyCredentials(&handler, "a", "b", "proxy.test", "d", handle, user, domain, password), 0);
    EXPECT_STREQ(user, "user");
    EXPECT_STREQ(domain, "DOM");
    EXPECT_STREQ(password, "pw");
    EXPECT_EQ(uEventHandlerSetProxyCredentials(&handler, "a", "b", "proxy.test", "d", "u5", "d6", "p7"), 0);
    EXPECT_EQ(handler.events().size(), 2u);
}

TEST(EventEntryPoints, OutputsClearedBeforeAsking)
{
    URecordingEventHandler handler(0);
    std::string seen;
    handler.setAction([&](DWORD type, DWORD, const void* ctx1, const void* ctx2, const char*) {
        if (type == 39) {
            EXPECT_EQ(*static_cast<const unsigned*>(ctx1), 0u);
            seen = static_cast<const CString*>(ctx2)->c_str();
        } else if (type == 40) {
            seen = static_cast<const CString*>(ctx2)->c_str();
        } else if (type == 22) {
            seen = static_cast<const CString*>(ctx1)->c_str();
        }
        return 0;
    });
    unsigned value = 5;
    CString text = "old";
    uEventHandlerGetClientCertKeyPassword(&handler, value, text);
    EXPECT_EQ(seen, "");
    text = "old";
    uEventHandlerGetCACert(&handler, 1, text);
    EXPECT_EQ(seen, "");
    text = "old";
    uEventHandlerResolveHostName(&handler, "gw.example.test", 0, &text);
    EXPECT_EQ(seen, "gw.example.test"); // a handler that does nothing leaves the name

    text = "old";
    EXPECT_EQ(uEventHandlerResolveHostName(nullptr, "gw.example.test", 0, &text), 3);
    EXPECT_STREQ(text, "gw.example.test");

    const CERT_CONTEXT* pOut = reinterpret_cast<const CERT_CONTEXT*>(0x1);
    EXPECT_EQ(uEventHandlerFindClientCertForHost(nullptr, "h", &pOut), 3);
    EXPECT_EQ(pOut, nullptr);
}

TEST(EventEntryPoints, ResolveHostNameRefusesANullOutputEvenWithAHandler)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    URecordingEventHandler handler(0);
    EXPECT_EQ(uEventHandlerResolveHostName(&handler, "gw.example.test", 0, nullptr), 5);
    EXPECT_EQ(handler.events().size(), 0u);
    EXPECT_EQ(log.count("2, ", "uEventHandlerResolveHostName", "Invalid argument: pszIPAddress"), 1);
}

TEST(EventEntryPoints, CertContextReleasesWhatItOwns)
{
    CERT_CONTEXT ctx;
    ctx.m_pCertificate = X509_new();
    ctx.m_pKey = static_cast<unsigned char*>(OPENSSL_malloc(16));
    ctx.m_dwKeyLength = 16;
    ctx.m_dwResult = 1;
    ctx.freeContext(); // the sanitizer build reports a leak or a double free here
    EXPECT_EQ(ctx.m_pCertificate, nullptr);
    EXPECT_EQ(ctx.m_pKey, nullptr);
    EXPECT_EQ(ctx.m_dwKeyLength, 0u);
    EXPECT_EQ(ctx.m_dwResult, 0u);
    ctx.freeContext();
}

} // namespace
