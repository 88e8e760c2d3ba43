// One connection to the dynamic store, open from construction to destruction.
//
// Route access reads the network services' interface settings through it; the daemon's DNS and
// proxy code and the desktop client's connectivity code read and write their keys with it.
// Results of the copy members are new references that the caller releases (CFRelease); null
// means "no such key" or failure. Only the constructor throws. One thread at a time.
#pragma once

#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>

class DynamicStore {
public:
    // a_name (not retained; null means "tund") labels the connection. Throws std::runtime_error
    // "Failed to establish connection with dynamic store" when there is no connection.
    explicit DynamicStore(CFStringRef a_name = nullptr);
    ~DynamicStore() = default;
    DynamicStore(const DynamicStore&) = delete;
    DynamicStore& operator=(const DynamicStore&) = delete;

    CFPropertyListRef copyKey(CFStringRef a_key);
    CFPropertyListRef copyKey(const char* a_key); // UTF-8; null gives null
    // Values of the listed keys and of the keys matching the patterns; either list may be null.
    CFDictionaryRef copyMultipleKey(CFArrayRef a_keys, CFArrayRef a_patterns);
    // false for a null key or value, or when the store refused the value.
    bool setKey(const char* a_key, CFPropertyListRef a_value);
    bool removeKey(CFStringRef a_key);
    CFDictionaryRef copyProxies();

    // The connection itself (owned by this object), for the platform calls that take one.
    SCDynamicStoreRef get() const { return m_store.get(); }

private:
    CFHolder<SCDynamicStoreRef> m_store;
};
