#include <platform/DynamicStore.h>

#include <stdexcept>

namespace {

// The store key for a key text. The text is an argument of "%@", never a format itself: a "%"
// in a key must not be read as a conversion.
CFStringRef CreateStoreKey(CFStringRef a_key)
{
    if (!a_key)
        return nullptr;
    return SCDynamicStoreKeyCreate(kCFAllocatorDefault, CFSTR("%@"), a_key);
}

} // namespace

DynamicStore::DynamicStore(CFStringRef a_name)
    : m_store(SCDynamicStoreCreate(kCFAllocatorDefault, a_name ? a_name : CFSTR("tund"), nullptr, nullptr))
{
    if (!m_store)
        throw std::runtime_error("Failed to establish connection with dynamic store");
}

CFPropertyListRef DynamicStore::copyKey(CFStringRef a_key)
{
    CFHolder<CFStringRef> key(CreateStoreKey(a_key));
    if (!key)
        return nullptr;
    return SCDynamicStoreCopyValue(m_store.get(), key.get());
}

CFPropertyListRef DynamicStore::copyKey(const char* a_key)
{
    if (!a_key)
        return nullptr;
    CFHolder<CFStringRef> key(CFStringCreateWithCString(kCFAllocatorDefault, a_key, kCFStringEncodingUTF8));
    if (!key)
        return nullptr;
    return copyKey(key.get());
}

CFDictionaryRef DynamicStore::copyMultipleKey(CFArrayRef a_keys, CFArrayRef a_patterns)
{
    return SCDynamicStoreCopyMultiple(m_store.get(), a_keys, a_patterns);
}

bool DynamicStore::setKey(const char* a_key, CFPropertyListRef a_value)
{
    if (!a_key || !a_value)
        return false;
    CFHolder<CFStringRef> text(CFStringCreateWithCString(kCFAllocatorDefault, a_key, kCFStringEncodingUTF8));
    if (!text)
        return false;
    CFHolder<CFStringRef> key(CreateStoreKey(text.get()));
    if (!key)
        return false;
    return SCDynamicStoreSetValue(m_store.get(), key.get(), a_value);
}

bool DynamicStore::removeKey(CFStringRef a_key)
{
    return SCDynamicStoreRemoveValue(m_store.get(), a_key);
}

CFDictionaryRef DynamicStore::copyProxies()
{
    return SCDynamicStoreCopyProxies(m_store.get());
}
