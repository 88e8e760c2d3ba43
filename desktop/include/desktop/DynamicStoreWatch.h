// A dynamic-store session that reports changes of the keys it watches on the run loop (CFRunLoop)
// of the thread that starts the watch; the store, its source and the schedule end with it.
#pragma once

#include <SystemConfiguration/SystemConfiguration.h>

class DynamicStoreWatch {
public:
    // a_callback gets a_info; store() is null when the session cannot be made.
    DynamicStoreWatch(CFStringRef a_name, SCDynamicStoreCallBack a_callback, void* a_info);
    ~DynamicStoreWatch();
    DynamicStoreWatch(const DynamicStoreWatch&) = delete;
    DynamicStoreWatch& operator=(const DynamicStoreWatch&) = delete;

    SCDynamicStoreRef store() const { return m_store; }
    bool isScheduled() const { return m_source != nullptr; }
    // Watches a_keys and schedules the session on the current run loop: false when the store
    // refuses the keys (a source that cannot be made leaves it unscheduled, not failed).
    bool watch(CFArrayRef a_keys);

private:
    SCDynamicStoreRef m_store = nullptr;
    CFRunLoopSourceRef m_source = nullptr;
    CFRunLoopRef m_runLoop = nullptr;
};
