// Fetches a PAC script from a file, HTTP(S) or FTP URL into a string, synchronously: the
// read stream and a time-out timer run on the calling thread's run loop in a private mode, up
// to five attempts. A file (a "file" URL or one without a scheme) is read directly, with the
// real user's rights and only when it is a regular file of at most kMaxData bytes. Static
// only; nothing is kept between loads.
#pragma once

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>

class CMacUrlLoader {
public:
    // The load's timings. Tests shorten them (SetTiming); the system uses the defaults.
    struct Timing {
        int attempts = 5;
        double attemptTimeout = 20.0; // seconds
        unsigned pauseMs = 1000;      // after a failed attempt
        double runSlice = 5.0;        // longest single run of the run loop
    };
    static void SetTiming(const Timing& a_timing);
    static Timing GetTiming();
    // A flag of the calling thread's owner that ends the loads of this thread when set (the
    // proxy monitor's cancel): checked between attempts, in the pause and between runs.
    static void SetThreadCancelFlag(const std::atomic<bool>* a_flag);

    // The script (owned by the caller) or null; a_pError receives the last attempt's error.
    static CFStringRef LoadUrl(CFAllocatorRef a_alloc, CFURLRef a_url, CFStreamError* a_pError);
    // A stream for an HTTP(S) or FTP URL; null for any other scheme (files included).
    static CFReadStreamRef CreateReadStream(CFAllocatorRef a_alloc, CFURLRef a_url);
    static CFStreamError LoadStreamIntoData(CFReadStreamRef a_stream, CFMutableDataRef a_data, double a_timeout);
    static void ReadStreamCallBack(CFReadStreamRef a_stream, CFStreamEventType a_type, void* a_info);
    static void RunLoopTimerCallBack(CFRunLoopTimerRef a_timer, void* a_info);
    // a_stream may be null (a file): no status to check.
    static CFStringRef CreateStringFromData(CFAllocatorRef a_alloc, CFMutableDataRef a_data, CFReadStreamRef a_stream);

    static constexpr CFIndex kMaxRead = 8192;
    static constexpr CFIndex kMaxData = 1024000;
    static constexpr CFIndex kMaxStatus = 299;
};

extern const CFStringRef kProxySupportLoadingPacPrivateMode; // "_kProxySupportLoadingPacPrivateMode"
