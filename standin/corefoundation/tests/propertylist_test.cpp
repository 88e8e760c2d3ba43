// Property lists: bytes and files in XML and binary form, also files made by plistutil.
#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFRuntime.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A settings-like tree with every value type.
CFDictionaryRef MakeTree()
{
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    int64_t port = 8080, negative = -42;
    double ratio = 0.25;
    const UInt8 bytes[] = {0, 1, 0xfe, 0xff};
    CFHolder<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &port));
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &negative));
    CFHolder<CFNumberRef> r(CFNumberCreate(nullptr, kCFNumberDoubleType, &ratio));
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, bytes, sizeof bytes));
    CFHolder<CFDateRef> date(CFDateCreate(nullptr, 788918400.0));
    CFHolder<CFStringRef> unicode(CFStringCreateWithCString(nullptr, "Z\xC3\xBCrich <&>", kCFStringEncodingUTF8));
    const void* servers[] = {CFSTR("192.0.2.53"), CFSTR("2001:db8::53")};
    CFHolder<CFArrayRef> list(CFArrayCreate(nullptr, servers, 2, &kCFTypeArrayCallBacks));
    CFHolder<CFMutableDictionaryRef> inner(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(inner.get(), CFSTR("ServerAddresses"), list.get());
    CFDictionarySetValue(inner.get(), CFSTR("Empty"), CFSTR(""));

    CFDictionarySetValue(d, CFSTR("HTTPPort"), p.get());
    CFDictionarySetValue(d, CFSTR("Offset"), n.get());
    CFDictionarySetValue(d, CFSTR("Ratio"), r.get());
    CFDictionarySetValue(d, CFSTR("HTTPEnable"), kCFBooleanTrue);
    CFDictionarySetValue(d, CFSTR("FTPEnable"), kCFBooleanFalse);
    CFDictionarySetValue(d, CFSTR("Blob"), data.get());
    CFDictionarySetValue(d, CFSTR("When"), date.get());
    CFDictionarySetValue(d, CFSTR("City"), unicode.get());
    CFDictionarySetValue(d, CFSTR("DNS"), inner.get());
    return d;
}

int RunTool(std::vector<std::string> a_argv)
{
    std::vector<char*> argv;
    for (auto& a : a_argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PropertyListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live = _CFRuntimeGetLiveObjectCount();
        char tmpl[] = "/tmp/cfplist.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        RunTool({"rm", "-rf", m_dir});
        EXPECT_EQ(_CFRuntimeGetLiveObjectCount(), m_live) << "objects leaked";
    }
    std::string Path(const char* a_name) const { return m_dir + "/" + a_name; }

    std::string m_dir;
    CFIndex m_live = 0;
};

TEST_F(PropertyListTest, BytesRoundTripInBothFormats)
{
    CFHolder<CFDictionaryRef> tree(MakeTree());
    for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(CFPropertyListIsValid(tree.get(), format));
        CFHolder<CFDataRef> bytes(CFPropertyListCreateData(nullptr, tree.get(), format, 0, nullptr));
        ASSERT_TRUE(bytes);
        CFPropertyListFormat got = 0;
        CFErrorRef error = nullptr;
        CFHolder<CFPropertyListRef> back(
            CFPropertyListCreateWithData(nullptr, bytes.get(), kCFPropertyListImmutable, &got, &error));
        ASSERT_TRUE(back);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(got, format);
        EXPECT_TRUE(CFEqual(back.get(), tree.get()));

        int64_t offset = 0;
        EXPECT_TRUE(CFNumberGetValue(
            static_cast<CFNumberRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(back.get()), CFSTR("Offset"))),
            kCFNumberSInt64Type, &offset));
        EXPECT_EQ(offset, -42);
    }
}

TEST_F(PropertyListTest, FilesWrittenAndReadBackAlsoThroughPlistutil)
{
    CFHolder<CFDictionaryRef> tree(MakeTree());
    const std::string bin = Path("Settings.plist");
    ASSERT_TRUE(CFPropertyListWriteToFile(tree.get(), bin.c_str(), kCFPropertyListBinaryFormat_v1_0));
    CFPropertyListFormat format = 0;
    CFHolder<CFPropertyListRef> back(CFPropertyListCreateFromFile(bin.c_str(), 0, &format));
    ASSERT_TRUE(back);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    EXPECT_TRUE(CFEqual(back.get(), tree.get()));

    // plistutil reads our binary file and writes XML that we read back.
    const std::string xml = Path("converted.xml");
    ASSERT_EQ(RunTool({"plistutil", "-i", bin, "-o", xml, "-f", "xml"}), 0);
    CFHolder<CFPropertyListRef> viaTool(CFPropertyListCreateFromFile(xml.c_str(), 0, &format));
    ASSERT_TRUE(viaTool);
    EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
    EXPECT_TRUE(CFEqual(viaTool.get(), tree.get()));

    // A hand-written XML file that plistutil turns into its binary form.
    const std::string src = Path("hand.xml");
    std::ofstream(src) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\"><dict>\n"
                          "<key>CFBundleVersion</key><string>7.1.2</string>\n"
                          "<key>Interval</key><integer>30</integer>\n"
                          "<key>Domains</key><array><string>example.com</string><string></string></array>\n"
                          "<key>Enabled</key><true/>\n"
                          "</dict></plist>\n";
    const std::string made = Path("made.plist");
    ASSERT_EQ(RunTool({"plistutil", "-i", src, "-o", made, "-f", "bin"}), 0);
    CFHolder<CFPropertyListRef> fromTool(CFPropertyListCreateFromFile(made.c_str(), 0, &format));
    ASSERT_TRUE(fromTool);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    auto dict = static_cast<CFDictionaryRef>(fromTool.get());
    ASSERT_EQ(CFGetTypeID(dict), CFDictionaryGetTypeID());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, CFSTR("CFBundleVersion")), CFSTR("7.1.2")));
    int interval = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("Interval"))),
                                 kCFNumberIntType, &interval));
    EXPECT_EQ(interval, 30);
    auto domains = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, CFSTR("Domains")));
    ASSERT_EQ(CFArrayGetCount(domains), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(domains, 1), CFSTR("")));
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("Enabled")), kCFBooleanTrue);

    // Rewriting replaces the file whole and leaves no temporary beside it.
    ASSERT_TRUE(CFPropertyListWriteToFile(dict, made.c_str(), kCFPropertyListXMLFormat_v1_0));
    CFHolder<CFPropertyListRef> again(CFPropertyListCreateFromFile(made.c_str(), 0, &format));
    EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
    EXPECT_TRUE(CFEqual(again.get(), dict));
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find("made.plist."), std::string::npos) << entry.path();
}

TEST_F(PropertyListTest, RefusesWhatIsNoPropertyList)
{
    // Bytes that are no property list.
    for (const char* text : {"", "not a plist", "bplist00\x01\x02"}) {
        SCOPED_TRACE(text);
        CFHolder<CFDataRef> bytes(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text), static_cast<CFIndex>(strlen(text))));
        CFErrorRef error = nullptr;
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, bytes.get(), 0, nullptr, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError);
        CFRelease(error);
    }
    // A string holding a zero byte (which made libplist abort the process).
    const std::string zero(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>a\0b</string></dict></plist>", 95);
    CFHolder<CFDataRef> zeroBytes(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(zero.data()), static_cast<CFIndex>(zero.size())));
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, zeroBytes.get(), 0, nullptr, nullptr), nullptr);
    // Values that a property list cannot hold: a number key, a NULL, a non-plist type.
    int one = 1;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    CFHolder<CFMutableDictionaryRef> d(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(d.get(), n.get(), CFSTR("x"));
    CFHolder<CFErrorRef> err(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr));
    for (CFTypeRef bad :
         {static_cast<CFTypeRef>(d.get()), static_cast<CFTypeRef>(nullptr), static_cast<CFTypeRef>(err.get())}) {
        EXPECT_FALSE(CFPropertyListIsValid(bad, kCFPropertyListXMLFormat_v1_0));
        CFErrorRef error = nullptr;
        EXPECT_EQ(CFPropertyListCreateData(nullptr, bad, kCFPropertyListXMLFormat_v1_0, 0, &error), nullptr);
        EXPECT_NE(error, nullptr);
        CFRelease(error);
    }
    EXPECT_EQ(CFPropertyListCreateFromFile(Path("missing.plist").c_str(), 0, nullptr), nullptr);
    EXPECT_FALSE(CFPropertyListWriteToFile(d.get(), Path("bad.plist").c_str(), kCFPropertyListXMLFormat_v1_0));
    EXPECT_FALSE(
        CFPropertyListWriteToFile(CFSTR("x"), Path("no/such/dir.plist").c_str(), kCFPropertyListXMLFormat_v1_0));
}

} // namespace
