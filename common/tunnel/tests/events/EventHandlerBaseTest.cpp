// The default event handler: dispatch to the typed operations, argument checks, and the
// answers of the base itself.
#include <gtest/gtest.h>

#include <base/UDeviceInfo.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <tunnel/UEventHandlerImplBase.h>

#include <string>

#include "URecordingLog.h"

namespace {

// Records which typed operation the dispatch reached and with what.
class USpyHandler : public UEventHandlerImplBase {
public:
    std::string called;
    std::string args;
    int answer = 11;

    int mEventHandlerResolveHostName(const char* h, int i, CString* out) override
    {
        return note("resolve",
                    std::string(h ? h : "<null>") + "|" + std::to_string(i) + "|" + (out ? "out" : "<null>"));
    }
    int mEventHandlerSetPreferredIPForHostName(const char* h, const char* a) override
    {
        return note("preferred", std::string(h) + "|" + a);
    }
    int mEventHandlerClearLocalDNSCache() override { return note("clear", ""); }
    int mEventHandlerUnknownEvent(DWORD t, DWORD p, const void*, const void*, const char*) override
    {
        return note("unknown", std::to_string(t) + "|" + std::to_string(p));
    }
    int mEventHandlerSoftWOCStart(const CString& h, unsigned short port, const CString& t, unsigned v) override
    {
        return note("wocstart",
                    std::string(h) + "|" + std::to_string(port) + "|" + t.c_str() + "|" + std::to_string(v));
    }
    int mEventHandlerSoftWOCStop() override { return note("wocstop", ""); }
    int mEventHandlerSoftWOCCtrlChannelOnNewConfiguration() override { return note("newconfig", ""); }
    int mEventHandlerSoftWOCConfGenerationGet(unsigned& g) override
    {
        g = 99;
        return note("generation", "");
    }
    int mEventHandlerTunnelSettingsGet(CString& s) override
    {
        s = "settings";
        return note("settings", "");
    }
    int mEventHandlerNAResourceConfigGet(const CString& n, UPropertyList& a, UPropertyList& b) override
    {
        a.setVar("first", "1");
        b.setVar("second", "2");
        return note("na", n.c_str());
    }
    int mEventHandlerAppResourceConfigGet(const CString& n, UPropertyList& l) override
    {
        l.setVar("app", "1");
        return note("app", n.c_str());
    }
    int mEventHandlerTunnelRemoteHostResolve(const CString& h, unsigned v, CString& a, int& r) override
    {
        a = "192.0.2.5";
        r = 1;
        return note("remote", std::string(h) + "|" + std::to_string(v));
    }
    int mEventHandlerSoftWOCCtrlChannelOnClose(unsigned v) override { return note("onclose", std::to_string(v)); }
    int mEventHandlerFECConfigGet(UPropertyList& l) override
    {
        l.setVar("fec", "1");
        return note("fec", "");
    }
    int mEventHandlerIsSessionClosed(unsigned& c) override
    {
        c = 1;
        return note("closed", "");
    }

private:
    int note(const char* a_name, std::string a_args)
    {
        called = a_name;
        args = std::move(a_args);
        return answer;
    }
};

TEST(EventHandlerBase, DispatchReachesTheTypedOperationWithItsArguments)
{
    USpyHandler h;
    CString out, address;
    unsigned short port = 8443;
    unsigned value = 0;
    int result = 0;
    UPropertyList first, second;
    struct Case {
        DWORD type;
        DWORD param;
        const void* ctx1;
        const void* ctx2;
        const char* descr;
        const char* called;
        const char* args;
        int result;
    } cases[] = {
        {22, 3, &out, nullptr, "gw.test", "resolve", "gw.test|3|out", 11},
        {23, 0, "192.0.2.1", nullptr, "gw.test", "preferred", "gw.test|192.0.2.1", 11},
        {26, 7, "woc.test", &port, "text", "wocstart", "woc.test|8443|text|7", 11},
        {27, 0, nullptr, nullptr, nullptr, "wocstop", "", 11},
        {30, 0, &out, nullptr, nullptr, "settings", "", 11},
        {31, 4, &result, &address, "remote.test", "remote", "remote.test|4", 11},
        {32, 6, nullptr, nullptr, nullptr, "onclose", "6", 11},
        {33, 0, nullptr, nullptr, nullptr, "newconfig", "", 11},
        {34, 0, &first, &second, "na-name", "na", "na-name", 11},
        {35, 0, &first, nullptr, "app-name", "app", "app-name", 11},
        {37, 0, &value, nullptr, nullptr, "generation", "", 11},
        {41, 0, &first, nullptr, nullptr, "fec", "", 11},
        {42, 0, nullptr, nullptr, nullptr, "clear", "", 0}, // 0 whatever the operation says
        {44, 0, &value, nullptr, nullptr, "closed", "", 11},
        {1, 0, nullptr, nullptr, nullptr, "unknown", "1|0", 11},
        {5, 0, nullptr, nullptr, nullptr, "unknown", "5|0", 11},
        {8192, 2, nullptr, nullptr, nullptr, "unknown", "8192|2", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        h.called.clear();
        EXPECT_EQ(h.HandleEvent(c.type, c.param, c.ctx1, c.ctx2, c.descr), c.result);
        EXPECT_EQ(h.called, c.called);
        EXPECT_EQ(h.args, c.args);
    }
    // The operations wrote through the caller's pointers.
    EXPECT_STREQ(address, "192.0.2.5");
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(out, "settings");
    EXPECT_EQ(value, 1u);
    EXPECT_STREQ(second.getVar("second"), "2");
    EXPECT_STREQ(first.getVar("fec"), "1");
}

TEST(EventHandlerBase, MissingContextsThrowInTheOrderOfTheChecks)
{
    UEventHandlerImplBase h;
    CString s;
    int n = 0;
    unsigned u = 0;
    unsigned short port = 1;
    UPropertyList l;
    struct Case {
        DWORD type;
        const void* ctx1;
        const void* ctx2;
        const char* descr;
        const char* text;
    } cases[] = {
        {26, nullptr, &port, "d", "EVENT_TYPE_WOCD_START, host is missing"},
        {26, "h", nullptr, "d", "EVENT_TYPE_WOCD_START, port is missing"},
        {30, nullptr, nullptr, nullptr, "EVENT_TYPE_TUNNEL_SETTINGS_GET, pContext1 is NULL"},
        {31, nullptr, nullptr, nullptr, "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, pContext1 is NULL"},
        {31, &n, nullptr, nullptr, "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, pContext2 is NULL"},
        {31, &n, &s, nullptr, "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, szDescr is NULL"},
        {34, nullptr, nullptr, nullptr, "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, szDescr is NULL"},
        {34, nullptr, &l, "d", "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, pContext1 is NULL"},
        {34, &l, nullptr, "d", "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, pContext2 is NULL"},
        {35, nullptr, nullptr, nullptr, "EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, pContext1 is NULL"},
        {35, &l, nullptr, nullptr, "EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, szDescr is NULL"},
        {37, nullptr, nullptr, nullptr, "EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION, pContext1 is NULL"},
        {41, nullptr, nullptr, nullptr, "EVENT_TYPE_FEC_CONF_GET, pContext1 is NULL"},
        {44, nullptr, nullptr, nullptr, "EVENT_TYPE_IS_SESSION_CLOSED, pContext1 is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            h.HandleEvent(c.type, 0, c.ctx1, c.ctx2, c.descr);
            ADD_FAILURE() << "no exception";
        } catch (const UException& e) {
            EXPECT_EQ(e.GetErrorCode(), -1);
            EXPECT_EQ(std::string(e.GetErrorMessage()), std::string("EXCEPTION - ") + c.text);
        }
    }
    // With every context present the base's own answer is 5.
    EXPECT_EQ(h.HandleEvent(31, 0, &n, &s, "host"), 5);
    EXPECT_EQ(h.HandleEvent(37, 0, &u, nullptr, nullptr), 5);
    EXPECT_EQ(h.HandleEvent(26, 0, "h", &port, nullptr), 5);
}

TEST(EventHandlerBase, OwnAnswers)
{
    URecordingLog log(LOGLEVEL_TRACE);
    UEventHandlerImplBase h;
    CString user = "u", password = "p";
    EXPECT_EQ(h.getCredentials(user, password), 2);
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(password, "p");
    UDeviceInfo info;
    info.m_strType = "t";
    EXPECT_EQ(h.getDeviceInfo(info), 3);
    EXPECT_STREQ(info.m_strType, "t");
    EXPECT_EQ(h.getEventHandler2(), static_cast<IUEventHandler2*>(&h));
    EXPECT_EQ(h.getEventHandler2()->getCredentials(user, password), 2);

    UProxyInfo proxy;
    EXPECT_EQ(h.HandleEvent(5, 0, &proxy, "http://gw", nullptr), 3);
    EXPECT_TRUE(proxy.m_bFlag1);
    EXPECT_FALSE(proxy.m_bUseHTTPProxy);
    EXPECT_TRUE(proxy.m_strProxyHost.IsEmpty());
    EXPECT_EQ(log.count("48, ", "Unknown event, EVENT_TYPE_FIND_PROXY_FOR_URL, 0"), 1);
    EXPECT_EQ(log.count("80, ", "enter, EVENT_TYPE_FIND_PROXY_FOR_URL"), 1);
    EXPECT_EQ(log.count("80, ", "exit, EVENT_TYPE_FIND_PROXY_FOR_URL, 3"), 1);

    // A rejected server certificate gets "unknown" from the base, like no handler at all.
    EXPECT_EQ(h.HandleEvent(1, 0, "gw", nullptr, nullptr), 3);
    EXPECT_EQ(h.HandleEvent(8192, 0, nullptr, nullptr, nullptr), 3);
}

TEST(EventHandlerBase, HostNameEventsUseTheCache)
{
    UEventHandlerImplBase h;
    CString address;
    EXPECT_EQ(uEventHandlerSetPreferredIPForHostName(&h, "gw.example.test", "192.0.2.9"), 0);
    EXPECT_EQ(uEventHandlerResolveHostName(&h, "GW.Example.TEST", 0, &address), 0);
    EXPECT_STREQ(address, "192.0.2.9");
    EXPECT_EQ(uEventHandlerResolveHostName(&h, "gw.example.test", 1, &address), 5);
    EXPECT_EQ(uEventHandlerClearLocalDNSCache(&h), 0);
    CString preferred = "x";
    h.getDNSCache().GetPreferredIPForHostName("gw.example.test", preferred);
    EXPECT_TRUE(preferred.IsEmpty());
}

} // namespace
