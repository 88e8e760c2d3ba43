// Run loops, run-loop sources and timers: the stand-in for the framework's event loop of a
// thread. Our own declarations; names and rules as the framework documents them:
//
// - Each thread has one run loop (CFRunLoopGetCurrent, borrowed; it lives as long as the
//   thread). Sources and timers are added to it per mode and fire only while the loop runs in
//   one of their modes; kCFRunLoopCommonModes stands for the default mode.
// - A source (version 0) fires its perform callback on the loop's thread after
//   CFRunLoopSourceSignal and CFRunLoopWakeUp, which any thread may call. An invalidated source
//   never fires again and leaves every loop.
// - CFRunLoopStop ends the innermost run in progress (from any thread); a loop that is not
//   running ignores it.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;
typedef CFStringRef CFRunLoopMode;

extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;

enum : SInt32 {
    kCFRunLoopRunFinished = 1, // the mode holds no sources or timers
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

struct CFRunLoopSourceContext {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* a_info);
    void (*release)(const void* a_info);
    CFStringRef (*copyDescription)(const void* a_info);
    Boolean (*equal)(const void* a_info1, const void* a_info2);
    CFHashCode (*hash)(const void* a_info);
    void (*schedule)(void* a_info, CFRunLoopRef a_rl, CFRunLoopMode a_mode);
    void (*cancel)(void* a_info, CFRunLoopRef a_rl, CFRunLoopMode a_mode);
    void (*perform)(void* a_info);
};

struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* a_info);
    void (*release)(const void* a_info);
    CFStringRef (*copyDescription)(const void* a_info);
};
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef a_timer, void* a_info);

CFTypeID CFRunLoopGetTypeID();
CFRunLoopRef CFRunLoopGetCurrent();
// Runs the current thread's loop in a_mode for at most a_seconds; with a_returnAfterSourceHandled
// it returns after the first source or timer that fired. One of the kCFRunLoopRun... values.
SInt32 CFRunLoopRunInMode(CFRunLoopMode a_mode, CFTimeInterval a_seconds, Boolean a_returnAfterSourceHandled);
// The default mode until stopped or empty.
void CFRunLoopRun();
void CFRunLoopStop(CFRunLoopRef a_rl);
void CFRunLoopWakeUp(CFRunLoopRef a_rl);
Boolean CFRunLoopIsWaiting(CFRunLoopRef a_rl);
// The mode of the innermost run in progress, or NULL.
CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef a_rl);

void CFRunLoopAddSource(CFRunLoopRef a_rl, CFRunLoopSourceRef a_source, CFRunLoopMode a_mode);
void CFRunLoopRemoveSource(CFRunLoopRef a_rl, CFRunLoopSourceRef a_source, CFRunLoopMode a_mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef a_rl, CFRunLoopSourceRef a_source, CFRunLoopMode a_mode);
void CFRunLoopAddTimer(CFRunLoopRef a_rl, CFRunLoopTimerRef a_timer, CFRunLoopMode a_mode);
void CFRunLoopRemoveTimer(CFRunLoopRef a_rl, CFRunLoopTimerRef a_timer, CFRunLoopMode a_mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef a_rl, CFRunLoopTimerRef a_timer, CFRunLoopMode a_mode);

CFTypeID CFRunLoopSourceGetTypeID();
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef a_alloc, CFIndex a_order, CFRunLoopSourceContext* a_context);
void CFRunLoopSourceSignal(CFRunLoopSourceRef a_source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef a_source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef a_source);
// The stand-in's own: signals the source and wakes every loop that holds it (from any thread).
void _CFRunLoopSourceSignalAndWake(CFRunLoopSourceRef a_source);
// The stand-in's own, for an event loop that drives a thread's run loop (the Qt bridge):
// a_handler(a_info) runs whenever a_rl is woken, stopped or given a source or timer, on any
// thread and with the run loops' lock held, so it may only note the wake-up (no run-loop call).
// A null handler removes it; once the call returns the old one runs no more.
void _CFRunLoopSetWakeUpHandler(CFRunLoopRef a_rl, void (*a_handler)(void* a_info), void* a_info);
// The earliest fire date of a_rl's valid timers in a_mode; 0 when it has none.
CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef a_rl, CFRunLoopMode a_mode);

CFTypeID CFRunLoopTimerGetTypeID();
// Fires at a_fireDate (absolute time), then every a_interval seconds (0: once, then invalid).
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef a_alloc, CFAbsoluteTime a_fireDate, CFTimeInterval a_interval,
                                       CFOptionFlags a_flags, CFIndex a_order, CFRunLoopTimerCallBack a_callout,
                                       CFRunLoopTimerContext* a_context);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef a_timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef a_timer);
