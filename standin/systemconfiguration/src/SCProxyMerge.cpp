#include <SystemConfiguration/SCProxyMerge.h>

#include <regex.h>

#include <string>

namespace {

const char* const kPatterns[] = {
    "Setup:/Network/Service/[^/]+/Proxies",
    "State:/Network/Service/[^/]+/Proxies",
    "State:/Network/Global/IPv4",
};

std::string text(CFStringRef a_str)
{
    if (!a_str || CFGetTypeID(a_str) != CFStringGetTypeID())
        return {};
    const char* p = CFStringGetCStringPtr(a_str, kCFStringEncodingUTF8);
    return p ? p : "";
}

CFDictionaryRef copyDictionary(SCDynamicStoreRef a_store, const std::string& a_key)
{
    CFStringRef key = CFStringCreateWithCString(nullptr, a_key.c_str(), kCFStringEncodingUTF8);
    CFPropertyListRef v = key ? SCDynamicStoreCopyValue(a_store, key) : nullptr;
    if (key)
        CFRelease(key);
    if (v && CFGetTypeID(v) != CFDictionaryGetTypeID()) {
        CFRelease(v);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(v);
}

} // namespace

CFArrayRef SCProxyMergeCopyWatchedPatterns()
{
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* p : kPatterns) {
        CFStringRef s = CFStringCreateWithCString(nullptr, p, kCFStringEncodingUTF8);
        CFArrayAppendValue(list, s);
        CFRelease(s);
    }
    return list;
}

Boolean SCProxyMergeIsRelevantKey(CFStringRef a_key)
{
    const std::string key = text(a_key);
    for (const char* p : kPatterns) {
        regex_t re;
        if (regcomp(&re, (std::string("^") + p + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            continue;
        const bool match = regexec(&re, key.c_str(), 0, nullptr, 0) == 0;
        regfree(&re);
        if (match)
            return true;
    }
    return false;
}

CFDictionaryRef SCProxyMergeCopyValue(SCDynamicStoreRef a_store)
{
    if (!a_store)
        return nullptr;
    CFDictionaryRef merged = nullptr;
    if (CFDictionaryRef global = copyDictionary(a_store, "State:/Network/Global/IPv4")) {
        const std::string service =
            text(static_cast<CFStringRef>(CFDictionaryGetValue(global, kSCDynamicStorePropNetPrimaryService)));
        CFRelease(global);
        if (!service.empty() && service.find('/') == std::string::npos) {
            merged = copyDictionary(a_store, "State:/Network/Service/" + service + "/Proxies");
            if (!merged)
                merged = copyDictionary(a_store, "Setup:/Network/Service/" + service + "/Proxies");
        }
    }
    if (!merged)
        merged = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                    &kCFTypeDictionaryValueCallBacks);
    return merged;
}

Boolean SCProxyMergeUpdate(SCDynamicStoreRef a_store)
{
    CFDictionaryRef merged = SCProxyMergeCopyValue(a_store);
    if (!merged)
        return false;
    CFStringRef key = CFSTR("State:/Network/Global/Proxies");
    CFPropertyListRef current = SCDynamicStoreCopyValue(a_store, key);
    Boolean ok = true;
    if (!current || !CFEqual(current, merged))
        ok = SCDynamicStoreSetValue(a_store, key, merged);
    if (current)
        CFRelease(current);
    CFRelease(merged);
    return ok;
}
