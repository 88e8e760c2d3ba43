// Runs the current thread's CFRunLoop until a condition holds (at most a_limit seconds).
#pragma once

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CoreFoundation.h>

#include <functional>

inline bool RunUntil(const std::function<bool()>& a_condition, double a_limit = 10.0)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + a_limit;
    while (!a_condition()) {
        const double left = deadline - CFAbsoluteTimeGetCurrent();
        if (left <= 0)
            return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left < 0.1 ? left : 0.1, true);
    }
    return true;
}

// Runs the loop for a_seconds whatever happens (to show that nothing more arrives).
inline void RunFor(double a_seconds)
{
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + a_seconds;
    for (double left = a_seconds; left > 0; left = end - CFAbsoluteTimeGetCurrent())
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, false);
}
