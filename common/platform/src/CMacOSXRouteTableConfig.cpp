// The interface settings of the network services, read at construction, and the iBridge test.
#include <platform/CMacOSXRouteTable.h>
#include <platform/GetCFString.h>
#include <platform/DynamicStore.h>

#include <base/UErrorLog.h>

#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <stdexcept>

namespace {

// The class-wide dictionary: network service → interface settings. Replaced by each construction,
// released at exit.
CFHolder<CFDictionaryRef>& systemInterfaceConfiguration()
{
    // CoreFoundation is set up first, so it is still there when the holder releases at exit.
    static CFHolder<CFDictionaryRef> s_holder = (CFDictionaryGetTypeID(), CFHolder<CFDictionaryRef>());
    return s_holder;
}

struct IBridgeContext {
    CFStringRef name;
    bool found;
};

} // namespace

CMacOSXRouteTable::CMacOSXRouteTable()
{
    DynamicStore store(nullptr); // throws "Failed to establish connection with dynamic store"
    CFHolder<CFStringRef> pattern(CFStringCreateWithCString(
        kCFAllocatorDefault, "Setup:/Network/Service/[^/]+/Interface", kCFStringEncodingUTF8));
    const void* values[] = {pattern.get()};
    CFHolder<CFArrayRef> patterns(pattern ? CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks)
                                          : nullptr);
    if (!patterns || CFGetTypeID(patterns.get()) != CFArrayGetTypeID())
        throw std::runtime_error("Failed to create array");
    systemInterfaceConfiguration().reset(store.copyMultipleKey(nullptr, patterns.get()));
}

CMacOSXRouteTable::~CMacOSXRouteTable() = default;

bool CMacOSXRouteTable::isIBridgeInterface(const char* a_pszName)
{
    static const char* const FN = "static bool CMacOSXRouteTable::isIBridgeInterface(const char *)";
    CFDictionaryRef config = systemInterfaceConfiguration().get();
    if (!config || CFDictionaryGetCount(config) == 0) {
        ULOG_FN(LOGLEVEL_ERROR, FN, "%1", "system interface configuration dictionary is empty");
        return false;
    }
    CFHolder<CFStringRef> name(
        a_pszName ? CFStringCreateWithCString(kCFAllocatorDefault, a_pszName, kCFStringEncodingUTF8) : nullptr);
    if (!name) {
        ULOG_FN(LOGLEVEL_ERROR, FN, "%1", "Failed to create device name CFString");
        return false;
    }
    IBridgeContext context{name.get(), false};
    CFDictionaryApplyFunction(config, compareSystemIfaceConfig, &context);
    return context.found;
}

void CMacOSXRouteTable::compareSystemIfaceConfig(const void* /*a_pKey*/, const void* a_pValue, void* a_pContext)
{
    static const char* const FN =
        "static void CMacOSXRouteTable::compareSystemIfaceConfig(const void *, const void *, void *)";
    auto* context = static_cast<IBridgeContext*>(a_pContext);
    if (!a_pValue || CFGetTypeID(a_pValue) != CFDictionaryGetTypeID()) {
        ULOG_FN(LOGLEVEL_STANDARD, FN, "%1", "dictionary expected, not found!");
        return;
    }
    auto settings = static_cast<CFDictionaryRef>(a_pValue);
    auto device = static_cast<CFStringRef>(CFDictionaryGetValue(settings, CFSTR("DeviceName")));
    if (!device || CFGetTypeID(device) != CFStringGetTypeID()) {
        ULOG_FN(LOGLEVEL_STANDARD, FN, "%1", "device name not found");
        return;
    }
    if (!context || CFStringCompare(device, context->name, 0) != kCFCompareEqualTo)
        return;
    auto userName = static_cast<CFStringRef>(CFDictionaryGetValue(settings, CFSTR("UserDefinedName")));
    if (!userName) {
        ULOG_FN(LOGLEVEL_STANDARD, FN, "%1, %2", "interface doesn't have user defined name", GetCFString(device));
        return;
    }
    CFTypeRef hidden = CFDictionaryGetValue(settings, CFSTR("HiddenConfiguration"));
    if (hidden && CFGetTypeID(userName) == CFStringGetTypeID() &&
        CFStringCompare(userName, CFSTR("iBridge"), 0) == kCFCompareEqualTo &&
        CFGetTypeID(hidden) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(hidden)))
        context->found = true;
}
