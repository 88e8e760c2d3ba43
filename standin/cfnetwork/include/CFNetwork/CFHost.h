// CFHost: asynchronous name resolution. Our own declarations; names and rules as the framework
// documents them. CFHostStartInfoResolution with kCFHostAddresses runs getaddrinfo on a worker
// thread of its own and hands the result to the client callback on the run loops the host is
// scheduled on; without a client it waits for the answer. Addresses are CFData holding a
// sockaddr_in or sockaddr_in6, in the resolver's order, one per address. A failure is the
// stream error {kCFStreamErrorDomainNetDB, getaddrinfo's code} ({kCFStreamErrorDomainPOSIX,
// errno} for EAI_SYSTEM). A new start, a cancel, removing the client or releasing the host
// drops the answer of a resolution under way.
#pragma once

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFStream.h>

typedef struct __CFHost* CFHostRef;

typedef enum { kCFHostAddresses = 0, kCFHostNames = 1, kCFHostReachability = 2 } CFHostInfoType;

struct CFHostClientContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* a_info);
    void (*release)(const void* a_info);
    CFStringRef (*copyDescription)(const void* a_info);
};

typedef void (*CFHostClientCallBack)(CFHostRef a_host, CFHostInfoType a_typeInfo, const CFStreamError* a_error,
                                     void* a_info);

CFTypeID CFHostGetTypeID();
CFHostRef CFHostCreateWithName(CFAllocatorRef a_alloc, CFStringRef a_hostname);
// NULL a_callback removes the client. The info pointer is kept as given.
Boolean CFHostSetClient(CFHostRef a_host, CFHostClientCallBack a_callback, CFHostClientContext* a_context);
void CFHostScheduleWithRunLoop(CFHostRef a_host, CFRunLoopRef a_rl, CFStringRef a_mode);
void CFHostUnscheduleFromRunLoop(CFHostRef a_host, CFRunLoopRef a_rl, CFStringRef a_mode);
// Only kCFHostAddresses; false (with *a_error) for another kind or a host without a name.
Boolean CFHostStartInfoResolution(CFHostRef a_host, CFHostInfoType a_info, CFStreamError* a_error);
void CFHostCancelInfoResolution(CFHostRef a_host, CFHostInfoType a_info);
// The addresses (borrowed) once resolved, else NULL; *a_hasBeenResolved says which.
CFArrayRef CFHostGetAddressing(CFHostRef a_host, Boolean* a_hasBeenResolved);
