#include <desktop/ConnectivityService.h>

#include <desktop/CFValues.h>

#include <base/UErrorLog.h>

const char* const kConnectivityServiceStoreName = "MacVaroClientConnectivityService";

namespace {

constexpr const char* kFn = "ConnectivityService";

CFHolder<CFStringRef> storeName()
{
    return CFHolder<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, kConnectivityServiceStoreName, kCFStringEncodingUTF8));
}

} // namespace

ConnectivityService::ConnectivityService()
    : m_watch(storeName().get(), &ConnectivityService::contextConnectivityChanged, this)
{
    if (!m_watch.store()) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "init, ERROR! Failed ConnectivityService initialization");
        return;
    }
    setNotifications();
}

void ConnectivityService::setNotifications()
{
    if (!m_watch.store() || m_watch.isScheduled())
        return;
    CFHolder<CFStringRef> v4(
        SCDynamicStoreKeyCreateNetworkGlobalEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState, kSCEntNetIPv4));
    CFHolder<CFStringRef> v6(
        SCDynamicStoreKeyCreateNetworkGlobalEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState, kSCEntNetIPv6));
    if (!v4 || !v6) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "setNotifications, ERROR! Cannot create global keys");
        return;
    }
    const void* keys[] = {v4.get(), v6.get()};
    CFHolder<CFArrayRef> list(CFArrayCreate(kCFAllocatorDefault, keys, 2, &kCFTypeArrayCallBacks));
    if (!m_watch.watch(list.get()))
        ULOG_FN(LOGLEVEL_ERROR, kFn, "setNotifications, ERROR! Cannot set notification key",
                qtString(v4.get()).toStdString(), qtString(v6.get()).toStdString());
}

void ConnectivityService::checkConnectivity()
{
    contextConnectivityChanged(nullptr, nullptr, this);
}

void ConnectivityService::contextConnectivityChanged(SCDynamicStoreRef, CFArrayRef, void* a_info)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "contextConnectivityChanged, State changed");
    auto* self = static_cast<ConnectivityService*>(a_info);
    if (ConnectivityServiceProtocol* d = self ? self->delegate() : nullptr)
        d->ConnectivityChanged();
}

std::optional<ConnectivityInfo> ConnectivityService::getGlobal(CFStringRef a_entity)
{
    if (!m_watch.store())
        return std::nullopt;
    CFHolder<CFStringRef> key(
        SCDynamicStoreKeyCreateNetworkGlobalEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState, a_entity));
    CFHolder<CFPropertyListRef> value(SCDynamicStoreCopyValue(m_watch.store(), key.get()));
    if (!value || CFGetTypeID(value.get()) != CFDictionaryGetTypeID())
        return std::nullopt;
    auto dict = static_cast<CFDictionaryRef>(value.get());
    // Both families keep their router under the IPv4 name.
    return ConnectivityInfo{qtString(CFDictionaryGetValue(dict, kSCDynamicStorePropNetPrimaryInterface)),
                            qtString(CFDictionaryGetValue(dict, kSCDynamicStorePropNetPrimaryService)),
                            qtString(CFDictionaryGetValue(dict, kSCPropNetIPv4Router))};
}

std::optional<ConnectivityInfo> ConnectivityService::getIPv4()
{
    return getGlobal(kSCEntNetIPv4);
}

std::optional<ConnectivityInfo> ConnectivityService::getIPv6()
{
    return getGlobal(kSCEntNetIPv6);
}

QStringList ConnectivityService::activeServices()
{
    QStringList result;
    // Never watched nor scheduled: it reports nothing.
    CFHolder<SCDynamicStoreRef> store(SCDynamicStoreCreate(kCFAllocatorDefault, storeName().get(), nullptr, nullptr));
    if (!store)
        return result;
    CFHolder<CFStringRef> listKey(
        SCDynamicStoreKeyCreateNetworkInterface(kCFAllocatorDefault, kSCDynamicStoreDomainState));
    CFHolder<CFPropertyListRef> list(SCDynamicStoreCopyValue(store.get(), listKey.get()));
    if (!list || CFGetTypeID(list.get()) != CFDictionaryGetTypeID()) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "activeServices, 'State:/Network/Interface' key is missed");
        return result;
    }
    CFTypeRef names = CFDictionaryGetValue(static_cast<CFDictionaryRef>(list.get()), CFSTR("Interfaces"));
    if (!names || CFGetTypeID(names) != CFArrayGetTypeID()) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "activeServices, Interfaces array is missed inside 'State:/Network/Interface'");
        return result;
    }
    auto array = static_cast<CFArrayRef>(names);
    for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
        const QString name = qtString(CFArrayGetValueAtIndex(array, i));
        if (name.isNull() || name == QLatin1String("fw0") || name == QLatin1String("lo0"))
            continue;
        CFHolder<CFStringRef> linkKey(cfString(QStringLiteral("State:/Network/Interface/%1/Link").arg(name)));
        CFHolder<CFPropertyListRef> link(SCDynamicStoreCopyValue(store.get(), linkKey.get()));
        if (!link || CFGetTypeID(link.get()) != CFDictionaryGetTypeID())
            continue;
        CFTypeRef active = CFDictionaryGetValue(static_cast<CFDictionaryRef>(link.get()), kSCPropNetLinkActive);
        if (!active) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "activeServices, Cannot find 'Active' key",
                    qtString(linkKey.get()).toStdString());
            continue;
        }
        if (CFGetTypeID(active) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(active))) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "activeServices, Service is active", name.toStdString());
            result.append(name);
        }
    }
    return result;
}
