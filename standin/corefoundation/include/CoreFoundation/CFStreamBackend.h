// For stand-ins that add kinds of read streams (CFNetwork's HTTP and FTP streams): a backend
// opens its source in open() (on the opening thread) and produces the bytes in run() on the
// stream's worker thread, through the sink. The sink's write blocks while the buffer is full and
// returns false once the stream was closed; a backend that waits on a socket also polls
// cancelFD() (readable after Close) so that Close never waits for the network.
#pragma once

#include <CoreFoundation/CFStream.h>

#include <cstddef>
#include <memory>

class CFReadStreamSink {
public:
    virtual ~CFReadStreamSink() = default;
    virtual bool write(const void* a_bytes, size_t a_length) = 0;
    virtual bool cancelled() const = 0;
    virtual int cancelFD() const = 0;
};

class CFReadStreamBackend {
public:
    virtual ~CFReadStreamBackend() = default;
    // Domain 0 when the source is open.
    virtual CFStreamError open() = 0;
    // Domain 0 at a clean end, else the error that ends the stream.
    virtual CFStreamError run(CFReadStreamSink& a_sink) = 0;
    // Called from any thread; the backend locks what run() changes.
    virtual CFTypeRef copyProperty(CFStringRef) { return nullptr; }
    virtual bool setProperty(CFStringRef, CFTypeRef) { return false; }
};

CFReadStreamRef _CFReadStreamCreateWithBackend(std::unique_ptr<CFReadStreamBackend> a_backend);
