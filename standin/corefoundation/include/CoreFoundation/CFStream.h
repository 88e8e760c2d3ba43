// Read streams: bytes from a file or, through CFNetwork, from an HTTP or FTP server, delivered
// to a client callback on the run loops the stream is scheduled on. The stand-in's streams read
// on a worker thread of their own into a bounded buffer; CFReadStreamRead takes from it without
// blocking when the client was told that bytes are available. Close stops the worker.
#pragma once

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CoreFoundation.h>

typedef struct __CFReadStream* CFReadStreamRef;

typedef CFIndex CFStreamStatus;
enum : CFIndex {
    kCFStreamStatusNotOpen = 0,
    kCFStreamStatusOpening = 1,
    kCFStreamStatusOpen = 2,
    kCFStreamStatusReading = 3,
    kCFStreamStatusWriting = 4,
    kCFStreamStatusAtEnd = 5,
    kCFStreamStatusClosed = 6,
    kCFStreamStatusError = 7,
};
typedef CFOptionFlags CFStreamEventType;
enum : CFOptionFlags {
    kCFStreamEventNone = 0,
    kCFStreamEventOpenCompleted = 1,
    kCFStreamEventHasBytesAvailable = 2,
    kCFStreamEventCanAcceptBytes = 4,
    kCFStreamEventErrorOccurred = 8,
    kCFStreamEventEndEncountered = 16,
};
enum : CFIndex {
    kCFStreamErrorDomainCustom = -1,
    kCFStreamErrorDomainPOSIX = 1,
    kCFStreamErrorDomainMacOSStatus = 2,
};
struct CFStreamError {
    CFIndex domain;
    SInt32 error;
};
struct CFStreamClientContext {
    CFIndex version;
    void* info;
    void* (*retain)(void* a_info);
    void (*release)(void* a_info);
    CFStringRef (*copyDescription)(void* a_info);
};
typedef void (*CFReadStreamClientCallBack)(CFReadStreamRef a_stream, CFStreamEventType a_type,
                                           void* a_clientCallBackInfo);

CFTypeID CFReadStreamGetTypeID();
// A stream of a local file ("file:" URL or a URL without a scheme); opening fails with the POSIX
// error when the file cannot be opened.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef a_alloc, CFURLRef a_fileURL);
Boolean CFReadStreamOpen(CFReadStreamRef a_stream);
void CFReadStreamClose(CFReadStreamRef a_stream);
// Bytes read (at most a_length), 0 at the end, -1 on error; waits for bytes when none are there.
CFIndex CFReadStreamRead(CFReadStreamRef a_stream, UInt8* a_buffer, CFIndex a_length);
Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef a_stream);
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef a_stream);
CFStreamError CFReadStreamGetError(CFReadStreamRef a_stream);
// a_callback NULL removes the client. The info pointer is kept (retained through its callback).
Boolean CFReadStreamSetClient(CFReadStreamRef a_stream, CFOptionFlags a_events, CFReadStreamClientCallBack a_callback,
                              CFStreamClientContext* a_context);
void CFReadStreamScheduleWithRunLoop(CFReadStreamRef a_stream, CFRunLoopRef a_rl, CFRunLoopMode a_mode);
void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef a_stream, CFRunLoopRef a_rl, CFRunLoopMode a_mode);
CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef a_stream, CFStringRef a_name);
Boolean CFReadStreamSetProperty(CFReadStreamRef a_stream, CFStringRef a_name, CFTypeRef a_value);
