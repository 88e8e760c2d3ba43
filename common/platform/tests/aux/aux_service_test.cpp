// The primary network service, read from a dynamic store in a folder of the test's own.
#include <platform/auxiliary.h>

#include "aux_test_util.h"

#include <gtest/gtest.h>

namespace {

CFStringRef cfString(const char* a_text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, a_text, kCFStringEncodingUTF8);
}

std::string text(CFStringRef a_string)
{
    char buffer[256] = {};
    return a_string && CFStringGetCString(a_string, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<none>";
}

TEST(GetPrimaryNetworkService, ReadsTheGlobalIPv4State)
{
    ScratchDir dir;
    SCDynamicStoreRef store =
        SCDynamicStoreCreateWithRoot(kCFAllocatorDefault, nullptr, nullptr, nullptr, dir.path().c_str());
    ASSERT_NE(store, nullptr);
    CFStringRef key = cfString("State:/Network/Global/IPv4");

    {
        CaptureLog log;
        EXPECT_EQ(getPrimaryNetworkService(store), nullptr); // no key yet
        EXPECT_TRUE(log.contains("getPrimaryNetworkService, SCDynamicStoreCopyValue failed"));
        EXPECT_EQ(getPrimaryNetworkService(nullptr), nullptr);
        EXPECT_TRUE(log.contains("getPrimaryNetworkService, bad param"));
    }

    CFMutableDictionaryRef state = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFStringRef router = cfString("192.0.2.1");
    CFDictionarySetValue(state, kSCPropNetIPv4Router, router);
    ASSERT_TRUE(SCDynamicStoreSetValue(store, key, state));
    EXPECT_EQ(getPrimaryNetworkService(store), nullptr); // a state without a primary service

    CFStringRef id = cfString("8C3F1A2B-0000-4000-8000-000000000001");
    CFDictionarySetValue(state, kSCDynamicStorePropNetPrimaryService, id);
    ASSERT_TRUE(SCDynamicStoreSetValue(store, key, state));
    CFStringRef service = getPrimaryNetworkService(store);
    EXPECT_EQ(text(service), "8C3F1A2B-0000-4000-8000-000000000001");
    if (service)
        CFRelease(service); // the caller's reference

    CFRelease(id);
    CFRelease(router);
    CFRelease(state);
    CFRelease(key);
    CFRelease(store);
}

} // namespace
