// The primary network service from the dynamic store.
#include <platform/auxiliary.h>

#include <base/UErrorLog.h>

CFStringRef getPrimaryNetworkService(SCDynamicStoreRef a_store)
{
    static const char* const kFn = "getPrimaryNetworkService";
    if (!a_store) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "bad param");
        return nullptr;
    }
    CFStringRef key =
        SCDynamicStoreKeyCreateNetworkGlobalEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState, kSCEntNetIPv4);
    if (!key) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "SCDynamicStoreKeyCreateNetworkGlobalEntity failed");
        return nullptr;
    }
    CFPropertyListRef value = SCDynamicStoreCopyValue(a_store, key);
    CFRelease(key);
    if (!value) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "SCDynamicStoreCopyValue failed");
        return nullptr;
    }
    CFStringRef service = nullptr;
    if (CFGetTypeID(value) == CFDictionaryGetTypeID()) {
        const void* entry =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), kSCDynamicStorePropNetPrimaryService);
        if (entry && CFGetTypeID(entry) == CFStringGetTypeID())
            service = static_cast<CFStringRef>(CFRetain(entry));
    }
    CFRelease(value);
    return service;
}
