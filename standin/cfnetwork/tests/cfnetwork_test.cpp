// Proxy lists from SystemConfiguration settings, the PAC evaluator's answers and limits, and
// the agent's proxy merge.
#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SCProxyMerge.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

CFStringRef S(const std::string& a_text)
{
    return CFStringCreateWithCString(nullptr, a_text.c_str(), kCFStringEncodingUTF8);
}

std::string Text(CFTypeRef a_s)
{
    if (!a_s || CFGetTypeID(a_s) != CFStringGetTypeID())
        return "";
    return CFStringGetCStringPtr(static_cast<CFStringRef>(a_s), kCFStringEncodingUTF8);
}

// "type host:port, ..." of a proxy list.
std::string Describe(CFArrayRef a_list)
{
    std::string out;
    for (CFIndex i = 0; a_list && i < CFArrayGetCount(a_list); ++i) {
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a_list, i));
        std::string item = Text(CFDictionaryGetValue(d, kCFProxyTypeKey)).substr(strlen("kCFProxyType"));
        if (CFTypeRef host = CFDictionaryGetValue(d, kCFProxyHostNameKey)) {
            SInt32 port = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kCFProxyPortNumberKey)),
                             kCFNumberSInt32Type, &port);
            item += " " + Text(host) + ":" + std::to_string(port);
        }
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

void Set(CFMutableDictionaryRef a_d, CFStringRef a_key, int a_value)
{
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &a_value));
    CFDictionarySetValue(a_d, a_key, n.get());
}

void Set(CFMutableDictionaryRef a_d, CFStringRef a_key, const char* a_value)
{
    CFHolder<CFStringRef> s(S(a_value));
    CFDictionarySetValue(a_d, a_key, s.get());
}

TEST(Proxies, ListForURLTable)
{
    CFHolder<CFMutableDictionaryRef> d(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    Set(d.get(), kSCPropNetProxiesHTTPEnable, 1);
    Set(d.get(), kSCPropNetProxiesHTTPProxy, "h");
    Set(d.get(), kSCPropNetProxiesHTTPPort, 1);
    Set(d.get(), kSCPropNetProxiesHTTPSEnable, 1);
    Set(d.get(), kSCPropNetProxiesHTTPSProxy, "s");
    Set(d.get(), kSCPropNetProxiesHTTPSPort, 2);
    Set(d.get(), kSCPropNetProxiesSOCKSEnable, 1);
    Set(d.get(), kSCPropNetProxiesSOCKSProxy, "k");
    Set(d.get(), kSCPropNetProxiesSOCKSPort, 3);
    Set(d.get(), kSCPropNetProxiesExcludeSimpleHostnames, 1);
    const void* ex[] = {CFSTR("*.local"), CFSTR("169.254/16")};
    CFHolder<CFArrayRef> exceptions(CFArrayCreate(nullptr, ex, 2, &kCFTypeArrayCallBacks));
    CFDictionarySetValue(d.get(), kSCPropNetProxiesExceptionsList, exceptions.get());
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://www.example/", "HTTP h:1, SOCKS k:3"},
        {"HTTPS://www.example/", "HTTPS s:2, SOCKS k:3"},
        {"ftp://www.example/", "SOCKS k:3"},
        {"http://intranet/", "None"},
        {"http://printer.local/", "None"},
        {"http://169.254.3.4/", "None"},
        {"http://169.255.3.4/", "HTTP h:1, SOCKS k:3"},
    };
    for (const Case& c : cases) {
        CFHolder<CFStringRef> s(S(c.url));
        CFHolder<CFURLRef> url(CFURLCreateWithString(nullptr, s.get(), nullptr));
        CFHolder<CFArrayRef> list(CFNetworkCopyProxiesForURL(url.get(), d.get()));
        EXPECT_EQ(Describe(list.get()), c.expected) << c.url;
    }
    Set(d.get(), kSCPropNetProxiesProxyAutoConfigEnable, 1);
    Set(d.get(), kSCPropNetProxiesProxyAutoConfigURLString, "http://wpad/x.pac");
    CFHolder<CFURLRef> url(CFURLCreateWithString(nullptr, CFSTR("http://www.example/"), nullptr));
    CFHolder<CFArrayRef> list(CFNetworkCopyProxiesForURL(url.get(), d.get()));
    EXPECT_EQ(Describe(list.get()), "AutoConfigurationURL");
}

struct Answer {
    bool called = false;
    std::string text;
    CFIndex error = 0;
    static void CallBack(void* a_client, CFArrayRef a_list, CFErrorRef a_error)
    {
        auto* a = static_cast<Answer*>(a_client);
        a->called = true;
        a->text = Describe(a_list);
        a->error = a_error ? CFErrorGetCode(a_error) : 0;
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
};

Answer Evaluate(const std::string& a_script, const char* a_target)
{
    Answer a;
    CFHolder<CFStringRef> script(S(a_script));
    CFHolder<CFStringRef> t(S(a_target));
    CFHolder<CFURLRef> target(CFURLCreateWithString(nullptr, t.get(), nullptr));
    CFStreamClientContext ctx{0, &a, nullptr, nullptr, nullptr};
    CFHolder<CFRunLoopSourceRef> src(
        CFNetworkExecuteProxyAutoConfigurationScript(script.get(), target.get(), &Answer::CallBack, &ctx));
    if (!src)
        return a;
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src.get(), CFSTR("pac"));
    CFRunLoopRunInMode(CFSTR("pac"), 20, false);
    CFRunLoopSourceInvalidate(src.get());
    return a;
}

TEST(PacEvaluator, AnswersAndFunctions)
{
    struct Case {
        const char* body;
        const char* target;
        const char* expected;
    } cases[] = {
        {"return \"PROXY p:8080; DIRECT\";", "https://x.example/", "HTTPS p:8080, None"},
        {"return \"PROXY p:8080\";", "http://x.example/", "HTTP p:8080"},
        {"return \"SOCKS5 s:1080; HTTPS [2001:db8::1]:443; PROXY bad; PROXY q:99999\";", "http://x/",
         "SOCKS s:1080, HTTPS 2001:db8::1:443"},
        {"return isPlainHostName(host) ? \"DIRECT\" : \"PROXY p:1\";", "http://intranet/", "None"},
        {"return dnsDomainIs(host, \".example\") && shExpMatch(url, \"*x.exam?le/*\") ? \"PROXY p:2\" : \"DIRECT\";",
         "http://x.example/a", "HTTP p:2"},
        {"return isInNet(host, \"10.0.0.0\", \"255.0.0.0\") ? \"PROXY p:3\" : \"DIRECT\";", "http://10.9.8.7/",
         "HTTP p:3"},
        {"return localHostOrDomainIs(host, \"www.example\") ? \"PROXY p:4\" : \"DIRECT\";", "http://www/", "HTTP p:4"},
        {"return shExpMatch(host, \"a.(b)+\") ? \"PROXY p:5\" : \"DIRECT\";", "http://a.(b)+/", "HTTP p:5"},
        {"return dnsDomainLevels(host) == 2 ? \"DIRECT\" : \"PROXY p:6\";", "http://a.b.c/", "None"},
        // Nothing but the PAC functions is bound.
        {"return (typeof require + typeof process + typeof print + typeof readFile) == "
         "\"undefinedundefinedundefinedundefined\" ? \"DIRECT\" : \"PROXY p:7\";",
         "http://a/", "None"},
    };
    for (const Case& c : cases) {
        Answer a = Evaluate(std::string("function FindProxyForURL(url, host) { ") + c.body + " }", c.target);
        EXPECT_TRUE(a.called) << c.body;
        EXPECT_EQ(a.text, c.expected) << c.body;
        EXPECT_EQ(a.error, 0) << c.body;
    }
    Answer broken = Evaluate("function FindProxyForURL(url, host) { return x.y.z; }", "http://a/");
    EXPECT_TRUE(broken.called);
    EXPECT_EQ(broken.error, 308);
    Answer none = Evaluate("var a = 1;", "http://a/");
    EXPECT_EQ(none.error, 308);
    // Memory is bounded: a script that grows without end fails instead of taking the machine.
    Answer greedy = Evaluate(
        "function FindProxyForURL(url, host) { var a = []; for (;;) a.push(new Array(1000000).join('x') + a.length); }",
        "http://a/");
    EXPECT_TRUE(greedy.called);
    EXPECT_EQ(greedy.error, 308);
}

TEST(ProxyMerge, PrimaryStateElseSetupElseEmpty)
{
    char tmpl[] = "/tmp/proxymerge-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    {
        CFHolder<SCDynamicStoreRef> store(SCDynamicStoreCreateWithRoot(nullptr, CFSTR("t"), nullptr, nullptr, tmpl));
        auto global = [&] {
            return CFHolder<CFPropertyListRef>(
                SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Global/Proxies")));
        };
        CFHolder<CFMutableDictionaryRef> setup(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        Set(setup.get(), kSCPropNetProxiesHTTPEnable, 1);
        CFHolder<CFMutableDictionaryRef> state(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        Set(state.get(), kSCPropNetProxiesHTTPSEnable, 1);
        CFHolder<CFMutableDictionaryRef> ipv4(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        Set(ipv4.get(), kSCDynamicStorePropNetPrimaryService, "S1");

        ASSERT_TRUE(SCProxyMergeUpdate(store.get()));
        ASSERT_TRUE(global());
        EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(global().get())), 0);
        SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Global/IPv4"), ipv4.get());
        SCDynamicStoreSetValue(store.get(), CFSTR("Setup:/Network/Service/S1/Proxies"), setup.get());
        SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Service/S2/Proxies"), state.get());
        ASSERT_TRUE(SCProxyMergeUpdate(store.get()));
        EXPECT_TRUE(CFEqual(global().get(), setup.get()));
        SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Service/S1/Proxies"), state.get());
        ASSERT_TRUE(SCProxyMergeUpdate(store.get()));
        EXPECT_TRUE(CFEqual(global().get(), state.get()));
        EXPECT_TRUE(SCProxyMergeIsRelevantKey(CFSTR("State:/Network/Service/S9/Proxies")));
        EXPECT_TRUE(SCProxyMergeIsRelevantKey(CFSTR("State:/Network/Global/IPv4")));
        EXPECT_FALSE(SCProxyMergeIsRelevantKey(CFSTR("State:/Network/Global/Proxies")));
        EXPECT_FALSE(SCProxyMergeIsRelevantKey(CFSTR("Setup:/Network/Service/S1/OriginalProxies")));
        // An unchanged result is not written again (no notification loop).
        SCDynamicStoreSetNotificationKeys(store.get(), nullptr, nullptr);
        const void* keys[] = {CFSTR("State:/Network/Global/Proxies")};
        CFHolder<CFArrayRef> watch(CFArrayCreate(nullptr, keys, 1, &kCFTypeArrayCallBacks));
        SCDynamicStoreSetNotificationKeys(store.get(), watch.get(), nullptr);
        CFHolder<CFArrayRef> drained(SCDynamicStoreCopyNotifiedKeys(store.get()));
        ASSERT_TRUE(SCProxyMergeUpdate(store.get()));
        CFHolder<CFArrayRef> changed(SCDynamicStoreCopyNotifiedKeys(store.get()));
        EXPECT_EQ(CFArrayGetCount(changed.get()), 0);
    }
    std::filesystem::remove_all(tmpl);
}

} // namespace
