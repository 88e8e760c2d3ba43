#include <desktop/DynamicStoreWatch.h>

DynamicStoreWatch::DynamicStoreWatch(CFStringRef a_name, SCDynamicStoreCallBack a_callback, void* a_info)
{
    SCDynamicStoreContext ctx{0, a_info, nullptr, nullptr, nullptr};
    m_store = SCDynamicStoreCreate(kCFAllocatorDefault, a_name, a_callback, &ctx);
}

DynamicStoreWatch::~DynamicStoreWatch()
{
    if (m_source) {
        CFRunLoopRemoveSource(m_runLoop, m_source, kCFRunLoopDefaultMode);
        CFRunLoopSourceInvalidate(m_source);
        CFRelease(m_source);
    }
    if (m_store)
        CFRelease(m_store);
}

bool DynamicStoreWatch::watch(CFArrayRef a_keys)
{
    if (!SCDynamicStoreSetNotificationKeys(m_store, a_keys, nullptr))
        return false;
    m_source = SCDynamicStoreCreateRunLoopSource(kCFAllocatorDefault, m_store, 0);
    if (!m_source)
        return true;
    m_runLoop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(m_runLoop, m_source, kCFRunLoopDefaultMode);
    return true;
}
