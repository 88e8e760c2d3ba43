// The dynamic store on a private folder: values, keys shared between processes, pattern copies,
// change notifications, proxies and key builders.
#include <SystemConfiguration/SystemConfiguration.h>

#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFRuntime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::string Text(CFTypeRef a_s)
{
    if (!a_s || CFGetTypeID(a_s) != CFStringGetTypeID())
        return "<no string>";
    return CFStringGetCStringPtr(static_cast<CFStringRef>(a_s), kCFStringEncodingUTF8);
}

CFStringRef Str(const std::string& a_text)
{
    return CFStringCreateWithCString(nullptr, a_text.c_str(), kCFStringEncodingUTF8);
}

// {name: value} with string values.
CFDictionaryRef Dict(std::initializer_list<std::pair<const char*, const char*>> a_items)
{
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : a_items) {
        CFHolder<CFStringRef> key(Str(k)), value(Str(v));
        CFDictionarySetValue(d, key.get(), value.get());
    }
    return d;
}

std::string Field(CFTypeRef a_dict, CFStringRef a_name)
{
    if (!a_dict || CFGetTypeID(a_dict) != CFDictionaryGetTypeID())
        return "<no dictionary>";
    return Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(a_dict), a_name));
}

// Runs a_body in a child process; its result is the child's exit status.
template <class F>
int InChild(F a_body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(a_body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class DynamicStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live = _CFRuntimeGetLiveObjectCount();
        char tmpl[] = "/tmp/scstore.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_root = m_dir + "/DynamicStore"; // made by the first connection
        m_store.reset(SCDynamicStoreCreateWithRoot(nullptr, CFSTR("test"), nullptr, nullptr, m_root.c_str()));
        ASSERT_TRUE(m_store);
    }
    void TearDown() override
    {
        m_store.reset();
        std::filesystem::remove_all(m_dir);
        EXPECT_EQ(_CFRuntimeGetLiveObjectCount(), m_live) << "objects leaked";
    }
    SCDynamicStoreRef Open(SCDynamicStoreCallBack a_callout = nullptr, SCDynamicStoreContext* a_ctx = nullptr)
    {
        return SCDynamicStoreCreateWithRoot(nullptr, CFSTR("other"), a_callout, a_ctx, m_root.c_str());
    }
    bool Set(SCDynamicStoreRef a_store, const std::string& a_key, CFPropertyListRef a_value)
    {
        CFHolder<CFStringRef> key(Str(a_key));
        return SCDynamicStoreSetValue(a_store, key.get(), a_value);
    }

    std::string m_dir;
    std::string m_root;
    CFHolder<SCDynamicStoreRef> m_store;
    CFIndex m_live = 0;
};

TEST_F(DynamicStoreTest, ValuesSetReadAndRemoved)
{
    const std::string key = "State:/Network/Service/V7IdedaradIvediraDUD/DNS";
    CFHolder<CFDictionaryRef> dns(Dict({{"DomainName", "example.com"}}));
    ASSERT_TRUE(Set(m_store.get(), key, dns.get()));

    CFHolder<CFStringRef> k(Str(key));
    CFHolder<CFPropertyListRef> back(SCDynamicStoreCopyValue(m_store.get(), k.get()));
    EXPECT_TRUE(CFEqual(back.get(), dns.get()));
    EXPECT_EQ(SCError(), kSCStatusOK);

    // One file per key, readable by everybody, no temporary left behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_root)) {
        ++files;
        EXPECT_NE(e.path().filename().string()[0], '.');
        struct stat st;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    EXPECT_EQ(files, 1);

    // Keys with any characters; a replaced value is the new one whole.
    for (const std::string odd : {"Setup:/100%/../x y", "State:/Z\xC3\xBCrich", "."}) {
        CFHolder<CFDictionaryRef> v(Dict({{"k", odd.c_str()}}));
        ASSERT_TRUE(Set(m_store.get(), odd, v.get())) << odd;
        CFHolder<CFStringRef> ok(Str(odd));
        CFHolder<CFPropertyListRef> got(SCDynamicStoreCopyValue(m_store.get(), ok.get()));
        EXPECT_EQ(Field(got.get(), CFSTR("k")), odd);
    }
    CFHolder<CFDictionaryRef> newer(Dict({{"DomainName", "example.net"}}));
    ASSERT_TRUE(Set(m_store.get(), key, newer.get()));
    back.reset(SCDynamicStoreCopyValue(m_store.get(), k.get()));
    EXPECT_EQ(Field(back.get(), CFSTR("DomainName")), "example.net");

    EXPECT_TRUE(SCDynamicStoreRemoveValue(m_store.get(), k.get()));
    EXPECT_EQ(SCDynamicStoreCopyValue(m_store.get(), k.get()), nullptr);
    EXPECT_EQ(SCError(), kSCStatusNoKey);
    EXPECT_FALSE(SCDynamicStoreRemoveValue(m_store.get(), k.get()));

    // Refused: no value, a value that is no property list, an empty key; AddValue on an existing key.
    EXPECT_FALSE(SCDynamicStoreSetValue(m_store.get(), k.get(), nullptr));
    CFHolder<SCDynamicStoreRef> other(Open());
    EXPECT_FALSE(SCDynamicStoreSetValue(m_store.get(), k.get(), other.get()));
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    EXPECT_FALSE(SCDynamicStoreSetValue(m_store.get(), CFSTR(""), dns.get()));
    EXPECT_EQ(SCDynamicStoreCopyValue(m_store.get(), k.get()), nullptr);
    EXPECT_TRUE(SCDynamicStoreAddValue(m_store.get(), k.get(), dns.get()));
    EXPECT_FALSE(SCDynamicStoreAddValue(m_store.get(), k.get(), newer.get()));
    back.reset(SCDynamicStoreCopyValue(m_store.get(), k.get()));
    EXPECT_EQ(Field(back.get(), CFSTR("DomainName")), "example.com");
}

TEST_F(DynamicStoreTest, SeenFromTwoProcesses)
{
    CFHolder<CFDictionaryRef> ipv4(Dict({{"PrimaryService", "S1"}, {"PrimaryInterface", "en0"}}));
    ASSERT_TRUE(Set(m_store.get(), "State:/Network/Global/IPv4", ipv4.get()));

    // The child reads what we wrote and writes its own key.
    const int rc = InChild([this] {
        CFHolder<SCDynamicStoreRef> s(Open());
        CFHolder<CFPropertyListRef> v(SCDynamicStoreCopyValue(s.get(), CFSTR("State:/Network/Global/IPv4")));
        if (Field(v.get(), CFSTR("PrimaryService")) != "S1")
            return 2;
        CFHolder<CFDictionaryRef> link(Dict({{"InterfaceName", "utun3"}}));
        return Set(s.get(), "State:/Network/Service/S9/IPv4", link.get()) ? 0 : 3;
    });
    ASSERT_EQ(rc, 0);
    CFHolder<CFPropertyListRef> theirs(SCDynamicStoreCopyValue(m_store.get(), CFSTR("State:/Network/Service/S9/IPv4")));
    EXPECT_EQ(Field(theirs.get(), kSCPropInterfaceName), "utun3");
}

TEST_F(DynamicStoreTest, MultipleCopyByKeysAndPatterns)
{
    const struct {
        const char* key;
        bool matches; // "Setup:/Network/Service/[^/]+/Interface"
    } keys[] = {
        {"Setup:/Network/Service/S1/Interface", true},   {"Setup:/Network/Service/S2/Interface", true},
        {"Setup:/Network/Service/S1/IPv4", false},       {"Setup:/Network/Service/S1/X/Interface", false},
        {"State:/Network/Service/S1/Interface", false},  {"Setup:/Network/Service/S3/InterfaceX", false},
        {"XSetup:/Network/Service/S4/Interface", false},
    };
    for (const auto& k : keys) {
        CFHolder<CFDictionaryRef> v(Dict({{"DeviceName", k.key}}));
        ASSERT_TRUE(Set(m_store.get(), k.key, v.get()));
    }
    const void* patternValues[] = {CFSTR("Setup:/Network/Service/[^/]+/Interface")};
    CFHolder<CFArrayRef> patterns(CFArrayCreate(nullptr, patternValues, 1, &kCFTypeArrayCallBacks));
    const void* keyValues[] = {CFSTR("Setup:/Network/Service/S1/IPv4"), CFSTR("State:/Missing"),
                               CFSTR("Setup:/Network/Service/S1/Interface")};
    CFHolder<CFArrayRef> plain(CFArrayCreate(nullptr, keyValues, 3, &kCFTypeArrayCallBacks));

    CFHolder<CFDictionaryRef> byPattern(SCDynamicStoreCopyMultiple(m_store.get(), nullptr, patterns.get()));
    ASSERT_TRUE(byPattern);
    std::set<std::string> got;
    const CFIndex n = CFDictionaryGetCount(byPattern.get());
    std::vector<const void*> ks(static_cast<size_t>(n)), vs(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(byPattern.get(), ks.data(), vs.data());
    for (CFIndex i = 0; i < n; ++i) {
        got.insert(Text(ks[static_cast<size_t>(i)]));
        EXPECT_EQ(Field(vs[static_cast<size_t>(i)], CFSTR("DeviceName")), Text(ks[static_cast<size_t>(i)]));
    }
    std::set<std::string> want;
    for (const auto& k : keys)
        if (k.matches)
            want.insert(k.key);
    EXPECT_EQ(got, want);

    CFHolder<CFDictionaryRef> both(SCDynamicStoreCopyMultiple(m_store.get(), plain.get(), patterns.get()));
    EXPECT_EQ(CFDictionaryGetCount(both.get()), 3) << "two by pattern, one more by name, the missing key absent";
    CFHolder<CFDictionaryRef> none(SCDynamicStoreCopyMultiple(m_store.get(), nullptr, nullptr));
    ASSERT_TRUE(none);
    EXPECT_EQ(CFDictionaryGetCount(none.get()), 0);

    const void* bad[] = {CFSTR("Setup:/[")};
    CFHolder<CFArrayRef> badPatterns(CFArrayCreate(nullptr, bad, 1, &kCFTypeArrayCallBacks));
    EXPECT_EQ(SCDynamicStoreCopyMultiple(m_store.get(), nullptr, badPatterns.get()), nullptr);

    CFHolder<CFArrayRef> list(SCDynamicStoreCopyKeyList(m_store.get(), CFSTR("Setup:/Network/Service/S1/.*")));
    EXPECT_EQ(CFArrayGetCount(list.get()), 3);
}

TEST_F(DynamicStoreTest, FileNamesThatAreNoKeysAreSkipped)
{
    CFHolder<CFDictionaryRef> v(Dict({{"k", "v"}}));
    ASSERT_TRUE(Set(m_store.get(), "State:/a b", v.get()));
    // Broken escapes, as another writer of the folder could leave them.
    for (const char* name : {"State%3A%2Fx%4g", "State%3A%2F%zz", "State%3A%2F%4", "State%3A%2F%+4", "State%3A%2F% 4"})
        std::ofstream(m_root + "/" + name) << "x";
    CFHolder<CFArrayRef> list(SCDynamicStoreCopyKeyList(m_store.get(), CFSTR("State:/.*")));
    ASSERT_EQ(CFArrayGetCount(list.get()), 1);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(list.get(), 0)), "State:/a b");
}

struct Seen {
    std::set<std::string> keys;
    int calls = 0;
};

void OnChange(SCDynamicStoreRef, CFArrayRef a_keys, void* a_info)
{
    auto* seen = static_cast<Seen*>(a_info);
    ++seen->calls;
    for (CFIndex i = 0; i < CFArrayGetCount(a_keys); ++i)
        seen->keys.insert(Text(CFArrayGetValueAtIndex(a_keys, i)));
}

TEST_F(DynamicStoreTest, ChangeNotificationFromAnotherProcess)
{
    Seen seen;
    SCDynamicStoreContext ctx{0, &seen, nullptr, nullptr, nullptr};
    CFHolder<SCDynamicStoreRef> watcher(Open(OnChange, &ctx));
    const void* keys[] = {CFSTR("State:/Network/Global/Proxies")};
    const void* patterns[] = {CFSTR("State:/Network/Interface/[^/]+/Link")};
    CFHolder<CFArrayRef> k(CFArrayCreate(nullptr, keys, 1, &kCFTypeArrayCallBacks));
    CFHolder<CFArrayRef> p(CFArrayCreate(nullptr, patterns, 1, &kCFTypeArrayCallBacks));
    ASSERT_TRUE(SCDynamicStoreSetNotificationKeys(watcher.get(), k.get(), p.get()));
    ASSERT_GE(SCDynamicStoreGetNotifyFD(watcher.get()), 0);

    ASSERT_EQ(InChild([this] {
                  CFHolder<SCDynamicStoreRef> s(Open());
                  CFHolder<CFDictionaryRef> v(Dict({{"HTTPProxy", "192.0.2.8"}}));
                  bool ok = Set(s.get(), "State:/Network/Service/S1/DNS", v.get()); // not watched
                  ok = Set(s.get(), "State:/Network/Global/Proxies", v.get()) && ok;
                  ok = Set(s.get(), "State:/Network/Interface/en0/Link", v.get()) && ok;
                  ok = Set(s.get(), "State:/Network/Interface/en0/IPv4", v.get()) && ok; // not watched
                  return ok ? 0 : 1;
              }),
              0);

    const std::set<std::string> want{"State:/Network/Global/Proxies", "State:/Network/Interface/en0/Link"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.keys != want && std::chrono::steady_clock::now() < deadline)
        if (SCDynamicStoreWaitForChange(watcher.get(), 100))
            SCDynamicStoreDispatchNotifications(watcher.get());
    EXPECT_EQ(seen.keys, want);
    EXPECT_GE(seen.calls, 1);

    // A removal notifies too; nothing pending gives an empty list.
    EXPECT_TRUE(SCDynamicStoreRemoveValue(m_store.get(), CFSTR("State:/Network/Global/Proxies")));
    ASSERT_TRUE(SCDynamicStoreWaitForChange(watcher.get(), 5000));
    CFHolder<CFArrayRef> changed(SCDynamicStoreCopyNotifiedKeys(watcher.get()));
    ASSERT_EQ(CFArrayGetCount(changed.get()), 1);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(changed.get(), 0)), "State:/Network/Global/Proxies");
    changed.reset(SCDynamicStoreCopyNotifiedKeys(watcher.get()));
    EXPECT_EQ(CFArrayGetCount(changed.get()), 0);

    // Watching nothing: changes are not reported.
    ASSERT_TRUE(SCDynamicStoreSetNotificationKeys(watcher.get(), nullptr, nullptr));
    CFHolder<CFDictionaryRef> v(Dict({{"a", "b"}}));
    ASSERT_TRUE(Set(m_store.get(), "State:/Network/Global/Proxies", v.get()));
    changed.reset(SCDynamicStoreCopyNotifiedKeys(watcher.get()));
    EXPECT_EQ(CFArrayGetCount(changed.get()), 0);
    const void* bad[] = {CFSTR("(")};
    CFHolder<CFArrayRef> badPatterns(CFArrayCreate(nullptr, bad, 1, &kCFTypeArrayCallBacks));
    EXPECT_FALSE(SCDynamicStoreSetNotificationKeys(watcher.get(), nullptr, badPatterns.get()));
}

TEST_F(DynamicStoreTest, ProxiesComputerNameAndTestRoot)
{
    CFHolder<CFDictionaryRef> empty(SCDynamicStoreCopyProxies(m_store.get()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(CFDictionaryGetCount(empty.get()), 0);
    CFHolder<CFDictionaryRef> proxies(Dict({{"HTTPProxy", "192.0.2.8"}}));
    ASSERT_TRUE(Set(m_store.get(), "State:/Network/Global/Proxies", proxies.get()));
    CFHolder<CFDictionaryRef> got(SCDynamicStoreCopyProxies(m_store.get()));
    EXPECT_TRUE(CFEqual(got.get(), proxies.get()));

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    CFStringEncoding enc = 0;
    CFHolder<CFStringRef> name(SCDynamicStoreCopyComputerName(m_store.get(), &enc));
    EXPECT_EQ(Text(name.get()), host);
    EXPECT_EQ(enc, kCFStringEncodingUTF8);
    CFHolder<CFDictionaryRef> system(Dict({{"ComputerName", "Deskgate Test"}}));
    ASSERT_TRUE(Set(m_store.get(), "Setup:/System", system.get()));
    name.reset(SCDynamicStoreCopyComputerName(m_store.get(), nullptr));
    EXPECT_EQ(Text(name.get()), "Deskgate Test");

    // Connections made without a folder use the system's, or the test root once set.
    SCDynamicStoreSetTestRoot(m_root.c_str());
    CFHolder<SCDynamicStoreRef> s(SCDynamicStoreCreate(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(SCDynamicStoreGetRootDir(s.get())), m_root);
    got.reset(SCDynamicStoreCopyProxies(nullptr));
    EXPECT_TRUE(CFEqual(got.get(), proxies.get()));
    SCDynamicStoreSetTestRoot(nullptr); // (a connection now would make the system's folder)
    EXPECT_STREQ(kSCDynamicStoreRootDir, "/var/run/SystemConfiguration/DynamicStore");
    EXPECT_EQ(SCDynamicStoreCreateWithRoot(nullptr, nullptr, nullptr, nullptr, "relative"), nullptr);
}

TEST(DynamicStoreKeys, Builders)
{
    const struct {
        CFStringRef key;
        const char* want;
    } cases[] = {
        {SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState, kSCEntNetIPv4),
         "State:/Network/Global/IPv4"},
        {SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainSetup, CFSTR("S1"), kSCEntNetDNS),
         "Setup:/Network/Service/S1/DNS"},
        {SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainState, kSCCompAnyRegex,
                                                     kSCEntNetInterface),
         "State:/Network/Service/[^/]+/Interface"},
        {SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainState, CFSTR("S1"), nullptr),
         "State:/Network/Service/S1"},
        {SCDynamicStoreKeyCreateNetworkInterfaceEntity(nullptr, kSCDynamicStoreDomainState, kSCCompAnyRegex,
                                                       kSCEntNetAirPort),
         "State:/Network/Interface/[^/]+/AirPort"},
        {SCDynamicStoreKeyCreateNetworkInterface(nullptr, kSCDynamicStoreDomainState), "State:/Network/Interface"},
        {SCDynamicStoreKeyCreate(nullptr, CFSTR("State:/Network/Interface/%@/Link"), CFSTR("en0")),
         "State:/Network/Interface/en0/Link"},
        {SCDynamicStoreKeyCreateComputerName(nullptr), "Setup:/System"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.key), c.want);
        CFRelease(c.key);
    }
    EXPECT_EQ(SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, nullptr, kSCEntNetIPv4), nullptr);
    EXPECT_EQ(SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainState, nullptr, kSCEntNetDNS),
              nullptr);
}

} // namespace
