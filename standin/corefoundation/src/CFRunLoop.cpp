#include "CFInternal.h"

#include <CoreFoundation/CFRunLoop.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

CFTypeID g_runLoopTypeID = _CFRuntimeRegisterClass("CFRunLoop");
CFTypeID g_sourceTypeID = _CFRuntimeRegisterClass("CFRunLoopSource");
CFTypeID g_timerTypeID = _CFRuntimeRegisterClass("CFRunLoopTimer");

// One lock for every loop, source and timer: callbacks run without it.
std::mutex g_lock;

std::string modeName(CFStringRef a_mode)
{
    if (!a_mode || CFEqual(a_mode, kCFRunLoopCommonModes))
        return "kCFRunLoopDefaultMode";
    const __CFString* s = cfCast<const __CFString>(a_mode, kCFTypeIDString);
    return s ? s->m_text : std::string();
}

} // namespace

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

struct __CFRunLoopSource : __CFRuntimeBase {
    CFRunLoopSourceContext m_ctx{};
    CFIndex m_order = 0;
    bool m_signalled = false;
    bool m_valid = true;
    std::vector<__CFRunLoop*> m_loops; // loops holding it (not retained), one entry per mode

    ~__CFRunLoopSource() override
    {
        if (m_ctx.release && m_ctx.info)
            m_ctx.release(m_ctx.info);
    }
    CFTypeID typeID() const override { return g_sourceTypeID; }
};

struct __CFRunLoopTimer : __CFRuntimeBase {
    CFRunLoopTimerContext m_ctx{};
    CFAbsoluteTime m_fireDate = 0;
    CFTimeInterval m_interval = 0;
    CFRunLoopTimerCallBack m_callout = nullptr;
    bool m_valid = true;
    std::vector<__CFRunLoop*> m_loops;

    ~__CFRunLoopTimer() override
    {
        if (m_ctx.release && m_ctx.info)
            m_ctx.release(m_ctx.info);
    }
    CFTypeID typeID() const override { return g_timerTypeID; }
};

struct __CFRunLoop : __CFRuntimeBase {
    std::condition_variable m_cv;
    std::map<std::string, std::vector<__CFRunLoopSource*>> m_sources; // retained
    std::map<std::string, std::vector<__CFRunLoopTimer*>> m_timers;   // retained
    std::vector<std::string> m_modeStack;                             // runs in progress, innermost last
    bool m_stop = false;
    bool m_wake = false;
    bool m_waiting = false;
    void (*m_wakeHandler)(void*) = nullptr; // called with g_lock held
    void* m_wakeInfo = nullptr;

    // Lock held.
    void notify()
    {
        m_cv.notify_all();
        if (m_wakeHandler)
            m_wakeHandler(m_wakeInfo);
    }

    ~__CFRunLoop() override
    {
        std::vector<CFTypeRef> drop;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            for (auto& [mode, list] : m_sources)
                for (__CFRunLoopSource* s : list) {
                    auto it = std::find(s->m_loops.begin(), s->m_loops.end(), this);
                    if (it != s->m_loops.end())
                        s->m_loops.erase(it);
                    drop.push_back(s);
                }
            for (auto& [mode, list] : m_timers)
                for (__CFRunLoopTimer* t : list) {
                    auto it = std::find(t->m_loops.begin(), t->m_loops.end(), this);
                    if (it != t->m_loops.end())
                        t->m_loops.erase(it);
                    drop.push_back(t);
                }
            m_sources.clear();
            m_timers.clear();
        }
        for (CFTypeRef cf : drop)
            CFRelease(cf);
    }
    CFTypeID typeID() const override { return g_runLoopTypeID; }
};

namespace {

// The thread's loop, released when the thread ends.
struct ThreadLoop {
    __CFRunLoop* loop = nullptr;
    ~ThreadLoop()
    {
        if (loop)
            CFRelease(loop);
    }
};
thread_local ThreadLoop t_loop;

// Removes a_obj from a_rl's list of a_mode; true when it was there. Lock held.
template <class T>
bool detach(std::map<std::string, std::vector<T*>>& a_lists, __CFRunLoop* a_rl, T* a_obj, const std::string& a_mode)
{
    auto lit = a_lists.find(a_mode);
    if (lit == a_lists.end())
        return false;
    auto it = std::find(lit->second.begin(), lit->second.end(), a_obj);
    if (it == lit->second.end())
        return false;
    lit->second.erase(it);
    if (lit->second.empty())
        a_lists.erase(lit);
    auto lt = std::find(a_obj->m_loops.begin(), a_obj->m_loops.end(), a_rl);
    if (lt != a_obj->m_loops.end())
        a_obj->m_loops.erase(lt);
    return true;
}

// Takes a_obj out of every loop; the references the loops held, to release without the lock.
template <class T>
std::vector<CFTypeRef> detachEverywhere(T* a_obj, std::map<std::string, std::vector<T*>> __CFRunLoop::*a_member)
{
    std::vector<CFTypeRef> drop;
    while (!a_obj->m_loops.empty()) {
        __CFRunLoop* rl = a_obj->m_loops.front();
        bool found = false;
        for (auto& [mode, list] : rl->*a_member) {
            auto it = std::find(list.begin(), list.end(), a_obj);
            if (it != list.end()) {
                std::string m = mode;
                detach(rl->*a_member, rl, a_obj, m);
                drop.push_back(a_obj);
                found = true;
                break;
            }
        }
        if (!found)
            a_obj->m_loops.erase(a_obj->m_loops.begin());
        rl->notify();
    }
    return drop;
}

} // namespace

CFTypeID CFRunLoopGetTypeID()
{
    return g_runLoopTypeID;
}
CFTypeID CFRunLoopSourceGetTypeID()
{
    return g_sourceTypeID;
}
CFTypeID CFRunLoopTimerGetTypeID()
{
    return g_timerTypeID;
}

CFRunLoopRef CFRunLoopGetCurrent()
{
    if (!t_loop.loop)
        t_loop.loop = new __CFRunLoop;
    return t_loop.loop;
}

SInt32 CFRunLoopRunInMode(CFRunLoopMode a_mode, CFTimeInterval a_seconds, Boolean a_returnAfterSourceHandled)
{
    __CFRunLoop* rl = CFRunLoopGetCurrent();
    const std::string mode = modeName(a_mode);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, std::min(a_seconds, 1e9))));

    std::unique_lock<std::mutex> lock(g_lock);
    rl->m_modeStack.push_back(mode);
    const size_t depth = rl->m_modeStack.size();
    rl->m_stop = false;
    SInt32 result = kCFRunLoopRunTimedOut;
    for (;;) {
        if (rl->m_stop) {
            rl->m_stop = false;
            result = kCFRunLoopRunStopped;
            break;
        }
        auto sit = rl->m_sources.find(mode);
        auto tit = rl->m_timers.find(mode);
        if (sit == rl->m_sources.end() && tit == rl->m_timers.end()) {
            result = kCFRunLoopRunFinished;
            break;
        }
        bool handled = false;
        // A due timer first, then the signalled sources in order.
        const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        CFAbsoluteTime nextFire = 0;
        bool haveNext = false;
        if (tit != rl->m_timers.end()) {
            std::vector<__CFRunLoopTimer*> timers = tit->second;
            for (__CFRunLoopTimer* t : timers) {
                if (!t->m_valid)
                    continue;
                if (t->m_fireDate <= now) {
                    CFRetain(t);
                    std::vector<CFTypeRef> drop;
                    if (t->m_interval > 0) {
                        while (t->m_fireDate <= now)
                            t->m_fireDate += t->m_interval;
                    } else {
                        t->m_valid = false;
                        drop = detachEverywhere(t, &__CFRunLoop::m_timers);
                    }
                    lock.unlock();
                    for (CFTypeRef cf : drop)
                        CFRelease(cf);
                    if (t->m_callout)
                        t->m_callout(t, t->m_ctx.info);
                    CFRelease(t);
                    lock.lock();
                    handled = true;
                    break;
                }
                if (!haveNext || t->m_fireDate < nextFire) {
                    nextFire = t->m_fireDate;
                    haveNext = true;
                }
            }
        }
        if (!handled && (sit = rl->m_sources.find(mode)) != rl->m_sources.end()) {
            std::vector<__CFRunLoopSource*> sources = sit->second;
            std::stable_sort(
                sources.begin(), sources.end(),
                [](const __CFRunLoopSource* a, const __CFRunLoopSource* b) { return a->m_order < b->m_order; });
            for (__CFRunLoopSource* s : sources) {
                if (!s->m_valid || !s->m_signalled)
                    continue;
                s->m_signalled = false;
                CFRetain(s);
                lock.unlock();
                if (s->m_ctx.perform)
                    s->m_ctx.perform(s->m_ctx.info);
                CFRelease(s);
                lock.lock();
                handled = true;
                break;
            }
        }
        if (handled) {
            if (a_returnAfterSourceHandled) {
                result = kCFRunLoopRunHandledSource;
                break;
            }
            continue;
        }
        auto until = deadline;
        if (haveNext) {
            auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(std::max(0.0, nextFire - now)));
            until = std::min(until, at);
        }
        if (Clock::now() >= deadline) {
            result = kCFRunLoopRunTimedOut;
            break;
        }
        if (!rl->m_wake) {
            rl->m_waiting = true;
            rl->m_cv.wait_until(lock, until);
            rl->m_waiting = false;
        }
        rl->m_wake = false;
    }
    if (rl->m_modeStack.size() == depth)
        rl->m_modeStack.pop_back();
    return result;
}

void CFRunLoopRun()
{
    SInt32 r;
    do
        r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
    while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
}

void CFRunLoopStop(CFRunLoopRef a_rl)
{
    if (!a_rl)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!a_rl->m_modeStack.empty())
        a_rl->m_stop = true;
    a_rl->notify();
}

void CFRunLoopWakeUp(CFRunLoopRef a_rl)
{
    if (!a_rl)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    a_rl->m_wake = true;
    a_rl->notify();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef a_rl)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return a_rl && a_rl->m_waiting;
}

CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef a_rl)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!a_rl || a_rl->m_modeStack.empty())
        return nullptr;
    return cfStringFromUTF8(a_rl->m_modeStack.back());
}

void CFRunLoopAddSource(CFRunLoopRef a_rl, CFRunLoopSourceRef a_source, CFRunLoopMode a_mode)
{
    if (!a_rl || !a_source)
        return;
    const std::string mode = modeName(a_mode);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!a_source->m_valid)
            return;
        auto& list = a_rl->m_sources[mode];
        if (std::find(list.begin(), list.end(), a_source) != list.end())
            return;
        CFRetain(a_source);
        list.push_back(a_source);
        a_source->m_loops.push_back(a_rl);
        a_rl->notify();
    }
    if (a_source->m_ctx.schedule)
        a_source->m_ctx.schedule(a_source->m_ctx.info, a_rl, a_mode);
}

void CFRunLoopRemoveSource(CFRunLoopRef a_rl, CFRunLoopSourceRef a_source, CFRunLoopMode a_mode)
{
    if (!a_rl || !a_source)
        return;
    bool removed;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        removed = detach(a_rl->m_sources, a_rl, a_source, modeName(a_mode));
    }
    if (removed) {
        if (a_source->m_ctx.cancel)
            a_source->m_ctx.cancel(a_source->m_ctx.info, a_rl, a_mode);
        CFRelease(a_source);
    }
}

Boolean CFRunLoopContainsSource(CFRunLoopRef a_rl, CFRunLoopSourceRef a_source, CFRunLoopMode a_mode)
{
    if (!a_rl || !a_source)
        return false;
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = a_rl->m_sources.find(modeName(a_mode));
    return it != a_rl->m_sources.end() && std::find(it->second.begin(), it->second.end(), a_source) != it->second.end();
}

void CFRunLoopAddTimer(CFRunLoopRef a_rl, CFRunLoopTimerRef a_timer, CFRunLoopMode a_mode)
{
    if (!a_rl || !a_timer)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!a_timer->m_valid)
        return;
    auto& list = a_rl->m_timers[modeName(a_mode)];
    if (std::find(list.begin(), list.end(), a_timer) != list.end())
        return;
    CFRetain(a_timer);
    list.push_back(a_timer);
    a_timer->m_loops.push_back(a_rl);
    a_rl->notify();
}

void CFRunLoopRemoveTimer(CFRunLoopRef a_rl, CFRunLoopTimerRef a_timer, CFRunLoopMode a_mode)
{
    if (!a_rl || !a_timer)
        return;
    bool removed;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        removed = detach(a_rl->m_timers, a_rl, a_timer, modeName(a_mode));
    }
    if (removed)
        CFRelease(a_timer);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef a_rl, CFRunLoopTimerRef a_timer, CFRunLoopMode a_mode)
{
    if (!a_rl || !a_timer)
        return false;
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = a_rl->m_timers.find(modeName(a_mode));
    return it != a_rl->m_timers.end() && std::find(it->second.begin(), it->second.end(), a_timer) != it->second.end();
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex a_order, CFRunLoopSourceContext* a_context)
{
    if (!a_context)
        return nullptr;
    auto* s = new __CFRunLoopSource;
    s->m_ctx = *a_context;
    s->m_order = a_order;
    if (s->m_ctx.retain && s->m_ctx.info)
        s->m_ctx.retain(s->m_ctx.info);
    return s;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef a_source)
{
    if (!a_source)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (a_source->m_valid)
        a_source->m_signalled = true;
}

void _CFRunLoopSourceSignalAndWake(CFRunLoopSourceRef a_source)
{
    if (!a_source)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!a_source->m_valid)
        return;
    a_source->m_signalled = true;
    for (__CFRunLoop* rl : a_source->m_loops) {
        rl->m_wake = true;
        rl->notify();
    }
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef a_source)
{
    if (!a_source)
        return;
    std::vector<CFTypeRef> drop;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        a_source->m_valid = false;
        a_source->m_signalled = false;
        drop = detachEverywhere(a_source, &__CFRunLoop::m_sources);
    }
    for (CFTypeRef cf : drop)
        CFRelease(cf);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef a_source)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return a_source && a_source->m_valid;
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime a_fireDate, CFTimeInterval a_interval,
                                       CFOptionFlags, CFIndex, CFRunLoopTimerCallBack a_callout,
                                       CFRunLoopTimerContext* a_context)
{
    auto* t = new __CFRunLoopTimer;
    t->m_fireDate = a_fireDate;
    t->m_interval = a_interval;
    t->m_callout = a_callout;
    if (a_context) {
        t->m_ctx = *a_context;
        if (t->m_ctx.retain && t->m_ctx.info)
            t->m_ctx.retain(t->m_ctx.info);
    }
    return t;
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef a_timer)
{
    if (!a_timer)
        return;
    std::vector<CFTypeRef> drop;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        a_timer->m_valid = false;
        drop = detachEverywhere(a_timer, &__CFRunLoop::m_timers);
    }
    for (CFTypeRef cf : drop)
        CFRelease(cf);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef a_timer)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return a_timer && a_timer->m_valid;
}

void _CFRunLoopSetWakeUpHandler(CFRunLoopRef a_rl, void (*a_handler)(void*), void* a_info)
{
    if (!a_rl)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    a_rl->m_wakeHandler = a_handler;
    a_rl->m_wakeInfo = a_handler ? a_info : nullptr;
}

CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef a_rl, CFRunLoopMode a_mode)
{
    if (!a_rl)
        return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = a_rl->m_timers.find(modeName(a_mode));
    if (it == a_rl->m_timers.end())
        return 0;
    CFAbsoluteTime next = 0;
    for (const __CFRunLoopTimer* t : it->second)
        if (t->m_valid && (next == 0 || t->m_fireDate < next))
            next = t->m_fireDate;
    return next;
}
