// The dynamic-store wrapper on a private store folder.
#include <platform/DynamicStore.h>

#include <CoreFoundation/CFRuntime.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string Text(CFTypeRef a_s)
{
    if (!a_s || CFGetTypeID(a_s) != CFStringGetTypeID())
        return "<no string>";
    return CFStringGetCStringPtr(static_cast<CFStringRef>(a_s), kCFStringEncodingUTF8);
}

CFDictionaryRef Value(const char* a_name, const char* a_text)
{
    CFHolder<CFStringRef> k(CFStringCreateWithCString(nullptr, a_name, kCFStringEncodingUTF8));
    CFHolder<CFStringRef> v(CFStringCreateWithCString(nullptr, a_text, kCFStringEncodingUTF8));
    const void* keys[] = {k.get()};
    const void* values[] = {v.get()};
    return CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

class DynamicStoreWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live = _CFRuntimeGetLiveObjectCount();
        char tmpl[] = "/tmp/dynstore.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        SCDynamicStoreSetTestRoot(m_dir.c_str());
    }
    void TearDown() override
    {
        SCDynamicStoreSetTestRoot(nullptr);
        std::filesystem::remove_all(m_dir);
        EXPECT_EQ(_CFRuntimeGetLiveObjectCount(), m_live) << "objects leaked";
    }
    bool Empty() const { return std::filesystem::is_empty(m_dir); }

    std::string m_dir;
    CFIndex m_live = 0;
};

TEST_F(DynamicStoreWrapperTest, NamesTheConnection)
{
    DynamicStore unnamed;
    CFHolder<CFStringRef> d(CFCopyDescription(unnamed.get()));
    EXPECT_EQ(Text(d.get()), "<SCDynamicStore tund>");
    DynamicStore named(CFSTR("Deskgate"));
    d.reset(CFCopyDescription(named.get()));
    EXPECT_EQ(Text(d.get()), "<SCDynamicStore Deskgate>");
}

TEST_F(DynamicStoreWrapperTest, KeysReadWrittenAndRemoved)
{
    DynamicStore store;
    EXPECT_EQ(store.copyKey("State:/Network/Global/IPv4"), nullptr) << "missing key";
    EXPECT_EQ(store.copyKey(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(store.copyKey(static_cast<CFStringRef>(nullptr)), nullptr);

    // Refused without touching the store.
    CFHolder<CFDictionaryRef> v(Value("PrimaryService", "S1"));
    EXPECT_FALSE(store.setKey("State:/Network/Global/IPv4", nullptr));
    EXPECT_FALSE(store.setKey(nullptr, v.get()));
    EXPECT_TRUE(Empty());

    ASSERT_TRUE(store.setKey("State:/Network/Global/IPv4", v.get()));
    CFHolder<CFPropertyListRef> got(store.copyKey("State:/Network/Global/IPv4"));
    EXPECT_TRUE(CFEqual(got.get(), v.get()));
    got.reset(store.copyKey(CFSTR("State:/Network/Global/IPv4")));
    EXPECT_TRUE(CFEqual(got.get(), v.get()));

    // A "%" in a key is text, not a format conversion.
    ASSERT_TRUE(store.setKey("State:/Network/Service/%@%s%n/DNS", v.get()));
    got.reset(store.copyKey("State:/Network/Service/%@%s%n/DNS"));
    EXPECT_TRUE(CFEqual(got.get(), v.get()));

    // Another connection sees the keys.
    DynamicStore other(CFSTR("Deskgate"));
    got.reset(other.copyKey("State:/Network/Global/IPv4"));
    EXPECT_TRUE(CFEqual(got.get(), v.get()));

    EXPECT_TRUE(store.removeKey(CFSTR("State:/Network/Global/IPv4")));
    EXPECT_FALSE(store.removeKey(CFSTR("State:/Network/Global/IPv4")));
    EXPECT_EQ(other.copyKey("State:/Network/Global/IPv4"), nullptr);
}

TEST_F(DynamicStoreWrapperTest, PatternsAndProxies)
{
    DynamicStore store;
    CFHolder<CFDictionaryRef> en0(Value("DeviceName", "en0"));
    CFHolder<CFDictionaryRef> utun(Value("DeviceName", "utun3"));
    ASSERT_TRUE(store.setKey("Setup:/Network/Service/S1/Interface", en0.get()));
    ASSERT_TRUE(store.setKey("Setup:/Network/Service/S2/Interface", utun.get()));
    ASSERT_TRUE(store.setKey("Setup:/Network/Service/S2/IPv4", utun.get()));
    const void* patterns[] = {CFSTR("Setup:/Network/Service/[^/]+/Interface")};
    CFHolder<CFArrayRef> p(CFArrayCreate(nullptr, patterns, 1, &kCFTypeArrayCallBacks));
    CFHolder<CFDictionaryRef> all(store.copyMultipleKey(nullptr, p.get()));
    ASSERT_TRUE(all);
    EXPECT_EQ(CFDictionaryGetCount(all.get()), 2);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(all.get(), CFSTR("Setup:/Network/Service/S2/Interface")), utun.get()));

    CFHolder<CFDictionaryRef> none(store.copyProxies());
    ASSERT_TRUE(none);
    EXPECT_EQ(CFDictionaryGetCount(none.get()), 0);
    CFHolder<CFDictionaryRef> proxies(Value("HTTPProxy", "192.0.2.8"));
    ASSERT_TRUE(store.setKey("State:/Network/Global/Proxies", proxies.get()));
    CFHolder<CFDictionaryRef> got(store.copyProxies());
    EXPECT_TRUE(CFEqual(got.get(), proxies.get()));
}

TEST_F(DynamicStoreWrapperTest, ThrowsWithoutConnection)
{
    SCDynamicStoreSetTestRoot("not/an/absolute/folder"); // the store refuses it
    try {
        DynamicStore store;
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to establish connection with dynamic store");
    }
}

} // namespace
