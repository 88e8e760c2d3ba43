// StrFormat with CoreFoundation strings: their text, never their address.
#include <base/StrFormat.h>
#include <base/UErrorLog.h>

#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StrFormat, CoreFoundationStringsAsText)
{
    CFHolder<CFStringRef> accented(CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingUTF8));
    CFHolder<CFMutableStringRef> mutableText(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(mutableText.get(), "grown", kCFStringEncodingUTF8);
    const CFStringRef nullString = nullptr;
    struct {
        std::string got;
        const char* want;
    } cases[] = {
        {sfmt("%1, %2", "Could not update", CFSTR("profile")).c_str(), "Could not update, profile"},
        {sfmt("%1", accented.get()).c_str(), "caf\xC3\xA9"},
        {sfmt("[%1]", mutableText.get()).c_str(), "[grown]"},
        {sfmt("[%1]", nullString).c_str(), "[(nil)]"},
        {StrFormat("%1 %2").arg(nullString).arg(CFSTR("after")).c_str(), "(nil) after"},
        {sfmt("appended", CFSTR("%1 literal")).c_str(), "appended, %1 literal"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
}

} // namespace
