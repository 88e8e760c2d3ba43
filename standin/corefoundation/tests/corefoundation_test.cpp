// CoreFoundation values: ownership, strings and their conversions, numbers, collections.
#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFRuntime.h>
#include <CoreFoundation/CoreFoundation.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

CFStringRef Str(const char* a_text)
{
    return CFStringCreateWithCString(nullptr, a_text, kCFStringEncodingUTF8);
}

std::string Text(CFStringRef a_s)
{
    const char* p = CFStringGetCStringPtr(a_s, kCFStringEncodingUTF8);
    return p ? p : "<null>";
}

// Every object made in a test is gone at its end: references are balanced.
class CFTest : public ::testing::Test {
protected:
    void SetUp() override { m_live = _CFRuntimeGetLiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(_CFRuntimeGetLiveObjectCount(), m_live) << "objects leaked"; }
    CFIndex m_live = 0;
};

TEST_F(CFTest, CollectionsRetainWhatTheyHoldAndReleaseIt)
{
    CFStringRef key = Str("Interface");
    CFStringRef value = Str("utun3");
    EXPECT_EQ(CFGetRetainCount(value), 1);

    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(dict, key, value);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    EXPECT_EQ(CFGetRetainCount(key), 2);

    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, dict);
    CFArrayAppendValue(array, value);
    EXPECT_EQ(CFGetRetainCount(value), 3);

    // Replacing a value releases the old one; the same value set again stays alive.
    CFStringRef other = Str("en0");
    CFDictionarySetValue(dict, key, other);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    CFDictionarySetValue(dict, key, other);
    EXPECT_EQ(CFGetRetainCount(other), 2);

    CFArrayRemoveValueAtIndex(array, 1);
    EXPECT_EQ(CFGetRetainCount(value), 1);

    // Raw-pointer collections touch no counts.
    CFMutableArrayRef raw = CFArrayCreateMutable(nullptr, 0, nullptr);
    CFArrayAppendValue(raw, value);
    EXPECT_EQ(CFGetRetainCount(value), 1);
    CFRelease(raw);

    {
        CFHolder<CFArrayRef> holder(array); // adopts our reference
        CFHolder<CFStringRef> borrowed = CFHolder<CFStringRef>::retain(value);
        EXPECT_EQ(CFGetRetainCount(value), 2);
        CFHolder<CFArrayRef> moved(std::move(holder));
        EXPECT_FALSE(holder);
        EXPECT_EQ(moved.get(), array);
    }
    EXPECT_EQ(CFGetRetainCount(value), 1);
    CFRelease(dict); // the array held the last other reference
    CFRelease(other);
    CFRelease(key);
    CFRelease(value);
    CFRelease(nullptr); // harmless here

    // Constants are immortal.
    CFRelease(CFSTR("State:/Network/Global/IPv4"));
    CFRelease(kCFBooleanTrue);
    EXPECT_EQ(CFSTR("State:/Network/Global/IPv4"), CFSTR("State:/Network/Global/IPv4"));
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
}

TEST_F(CFTest, TypeIdsAndEquality)
{
    CFHolder<CFStringRef> a(Str("PrimaryService"));
    int32_t i = 30;
    double d = 30.0;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &i));
    CFHolder<CFNumberRef> f(CFNumberCreate(nullptr, kCFNumberDoubleType, &d));
    const UInt8 bytes[] = {1, 2, 3};
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, bytes, 3));

    EXPECT_EQ(CFGetTypeID(a.get()), CFStringGetTypeID());
    EXPECT_EQ(CFGetTypeID(n.get()), CFNumberGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanFalse), CFBooleanGetTypeID());
    EXPECT_EQ(CFGetTypeID(data.get()), CFDataGetTypeID());
    EXPECT_NE(CFStringGetTypeID(), CFNumberGetTypeID());
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);

    EXPECT_TRUE(CFEqual(a.get(), CFSTR("PrimaryService")));
    EXPECT_EQ(CFHash(a.get()), CFHash(CFSTR("PrimaryService")));
    EXPECT_TRUE(CFEqual(n.get(), f.get())); // numbers compare by value
    EXPECT_EQ(CFHash(n.get()), CFHash(f.get()));
    EXPECT_FALSE(CFEqual(a.get(), n.get()));
    EXPECT_FALSE(CFEqual(a.get(), nullptr));
    EXPECT_EQ(CFDataGetLength(data.get()), 3);
    EXPECT_EQ(CFDataGetBytePtr(data.get())[2], 3);
}

TEST_F(CFTest, StringConversions)
{
    // "aé€😀": four characters, five UTF-16 units, ten UTF-8 bytes.
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    CFHolder<CFStringRef> s(Str(text));
    ASSERT_TRUE(s);
    EXPECT_EQ(CFStringGetLength(s.get()), 5);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 1), 0xE9);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 3), 0xD83D);

    char buf[11];
    EXPECT_TRUE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, text);
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, 10, kCFStringEncodingUTF8)) << "no room for the zero";
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingASCII));
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingISOLatin1)) << "the euro sign";
    EXPECT_EQ(CFStringGetCStringPtr(s.get(), kCFStringEncodingASCII), nullptr);
    EXPECT_GE(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s.get()), kCFStringEncodingUTF8) + 1, 11);

    CFHolder<CFStringRef> latin(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingISOLatin1));
    EXPECT_EQ(Text(latin.get()), "caf\xC3\xA9");
    EXPECT_TRUE(CFStringGetCString(latin.get(), buf, sizeof buf, kCFStringEncodingISOLatin1));
    EXPECT_STREQ(buf, "caf\xE9");

    // Bytes that are no text in their encoding make no string.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "ab\xFF"})
        EXPECT_EQ(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8), nullptr) << bad;
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xE9", kCFStringEncodingASCII), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);

    const UniChar chars[] = {'u', 't', 'u', 'n', 0xD83D, 0xDE00};
    CFHolder<CFStringRef> wide(CFStringCreateWithCharacters(nullptr, chars, 6));
    EXPECT_EQ(Text(wide.get()), "utun\xF0\x9F\x98\x80");

    auto* owned = static_cast<UInt8*>(malloc(3));
    memcpy(owned, "tun", 3);
    CFHolder<CFStringRef> nocopy(
        CFStringCreateWithBytesNoCopy(nullptr, owned, 3, kCFStringEncodingUTF8, false, kCFAllocatorDefault));
    EXPECT_EQ(Text(nocopy.get()), "tun"); // the bytes are freed with the string (asan checks)

    CFHolder<CFMutableStringRef> m(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(m.get(), "State:/Network/Service/", kCFStringEncodingUTF8);
    CFStringAppend(m.get(), CFSTR("S1"));
    CFStringAppendFormat(m.get(), nullptr, CFSTR("/%@"), CFSTR("DNS"));
    EXPECT_EQ(Text(m.get()), "State:/Network/Service/S1/DNS");
    EXPECT_TRUE(CFStringHasPrefix(m.get(), CFSTR("State:")));
    EXPECT_TRUE(CFStringHasSuffix(m.get(), CFSTR("/DNS")));
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("abd"), 0), kCFCompareLessThan);
}

TEST_F(CFTest, Formats)
{
    int32_t port = 8080;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &port));
    struct Case {
        CFStringRef got;
        const char* want;
    } cases[] = {
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("State:/Network/Interface/%@/Link"), CFSTR("en0")),
         "State:/Network/Interface/en0/Link"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@:%@"), CFSTR("proxy"), n.get()), "proxy:8080"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@"), nullptr), "(null)"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d|%5s|%-3u|%lld|%x|%c"), -7, "ab", 4u, 1LL << 40, 255, 'z'),
         "-7|   ab|4  |1099511627776|ff|z"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%.2f %ld%%"), 2.5, 10L), "2.50 10%"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s"), nullptr), "(null)"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("100%")), "100%"},
        // Bytes that are no UTF-8 stand as U+FFFD: the string stays text its length walk can read.
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s|%c"), "a\xFF", 0xE9), "a\xEF\xBF\xBD|\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.got), c.want);
        CFRelease(c.got);
    }
    EXPECT_EQ(CFStringCreateWithFormat(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(CFTest, NumberConversions)
{
    int64_t big = 300;
    double half = 3.5;
    int8_t small = -5;
    CFHolder<CFNumberRef> b(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    CFHolder<CFNumberRef> h(CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    CFHolder<CFNumberRef> s(CFNumberCreate(nullptr, kCFNumberSInt8Type, &small));

    int8_t i8 = 0;
    EXPECT_FALSE(CFNumberGetValue(b.get(), kCFNumberSInt8Type, &i8)) << "300 does not fit";
    int32_t i32 = 0;
    EXPECT_TRUE(CFNumberGetValue(b.get(), kCFNumberSInt32Type, &i32));
    EXPECT_EQ(i32, 300);
    EXPECT_FALSE(CFNumberGetValue(h.get(), kCFNumberIntType, &i32)) << "3.5 loses its half";
    EXPECT_EQ(i32, 3);
    double d = 0;
    EXPECT_TRUE(CFNumberGetValue(s.get(), kCFNumberDoubleType, &d));
    EXPECT_EQ(d, -5.0);
    long l = 0;
    EXPECT_TRUE(CFNumberGetValue(s.get(), kCFNumberLongType, &l));
    EXPECT_EQ(l, -5);
    EXPECT_TRUE(CFNumberIsFloatType(h.get()));
    EXPECT_FALSE(CFNumberIsFloatType(b.get()));
    EXPECT_EQ(CFNumberCompare(s.get(), h.get(), nullptr), kCFCompareLessThan);
}

void Collect(const void* a_key, const void* a_value, void* a_context)
{
    auto* out = static_cast<std::map<std::string, std::string>*>(a_context);
    (*out)[Text(static_cast<CFStringRef>(a_key))] = Text(static_cast<CFStringRef>(a_value));
}

TEST_F(CFTest, DictionaryWalkAndLookup)
{
    const void* keys[] = {CFSTR("PrimaryService"), CFSTR("PrimaryInterface"), CFSTR("Router")};
    const void* values[] = {CFSTR("S1"), CFSTR("en0"), CFSTR("192.0.2.1")};
    CFHolder<CFDictionaryRef> d(
        CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 3);

    // Lookup by value, not identity.
    CFHolder<CFStringRef> k(Str("PrimaryInterface"));
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFDictionaryGetValue(d.get(), k.get()))), "en0");
    EXPECT_EQ(CFDictionaryGetValue(d.get(), CFSTR("Missing")), nullptr);
    const void* v = nullptr;
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(d.get(), CFSTR("Missing"), &v));
    EXPECT_TRUE(CFDictionaryContainsKey(d.get(), CFSTR("Router")));

    std::map<std::string, std::string> seen;
    CFDictionaryApplyFunction(d.get(), Collect, &seen);
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {"PrimaryService", "S1"}, {"PrimaryInterface", "en0"}, {"Router", "192.0.2.1"}}));

    const void* ks[3];
    const void* vs[3];
    CFDictionaryGetKeysAndValues(d.get(), ks, vs);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CFDictionaryGetValue(d.get(), ks[i]), vs[i]);

    CFHolder<CFMutableDictionaryRef> m(CFDictionaryCreateMutableCopy(nullptr, 0, d.get()));
    CFDictionaryAddValue(m.get(), CFSTR("Router"), CFSTR("ignored"));   // present: unchanged
    CFDictionaryReplaceValue(m.get(), CFSTR("Nope"), CFSTR("ignored")); // absent: unchanged
    CFDictionaryRemoveValue(m.get(), CFSTR("PrimaryService"));
    EXPECT_EQ(CFDictionaryGetCount(m.get()), 2);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(m.get(), CFSTR("Router")), CFSTR("192.0.2.1")));
    EXPECT_FALSE(CFEqual(m.get(), d.get()));
    CFDictionarySetValue(m.get(), CFSTR("PrimaryService"), CFSTR("S1"));
    EXPECT_TRUE(CFEqual(m.get(), d.get()));

    // Keys copied at insertion: changing the caller's mutable key later does not move the entry.
    CFHolder<CFMutableDictionaryRef> c(
        CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFHolder<CFMutableStringRef> mk(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(mk.get(), CFSTR("a"));
    CFDictionarySetValue(c.get(), mk.get(), CFSTR("1"));
    CFStringAppend(mk.get(), CFSTR("b"));
    EXPECT_NE(CFDictionaryGetValue(c.get(), CFSTR("a")), nullptr);

    CFHolder<CFStringRef> desc(CFCopyDescription(d.get()));
    EXPECT_NE(Text(desc.get()).find("PrimaryInterface = en0;"), std::string::npos);
}

TEST_F(CFTest, ArrayAccess)
{
    const void* values[] = {CFSTR("a"), CFSTR("b")};
    CFHolder<CFArrayRef> a(CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks));
    EXPECT_EQ(CFArrayGetCount(a.get()), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 1), CFSTR("b"));
    EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 2), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), -1), nullptr);
    CFHolder<CFStringRef> b(Str("b"));
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a.get(), CFRangeMake(0, 2), b.get()), 1);
    EXPECT_FALSE(CFArrayContainsValue(a.get(), CFRangeMake(0, 1), b.get()));
    EXPECT_FALSE(CFArrayContainsValue(a.get(), CFRangeMake(0, 3), b.get())) << "a range past the end";

    CFHolder<CFMutableArrayRef> m(CFArrayCreateMutableCopy(nullptr, 0, a.get()));
    CFArrayInsertValueAtIndex(m.get(), 0, CFSTR("z"));
    CFArraySetValueAtIndex(m.get(), 2, CFSTR("y"));
    CFArrayAppendArray(m.get(), a.get(), CFRangeMake(0, 2));
    CFHolder<CFStringRef> desc(CFCopyDescription(m.get()));
    EXPECT_EQ(Text(desc.get()), "(z, a, y, a, b)");
    CFArrayRemoveAllValues(m.get());
    EXPECT_EQ(CFArrayGetCount(m.get()), 0);
}

} // namespace
