#include "CFInternal.h"

#include <CoreFoundation/CFStreamBackend.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

CFTypeID g_readStreamTypeID = _CFRuntimeRegisterClass("CFReadStream");

// What the worker may read ahead of the client.
constexpr size_t kBufferLimit = 64 * 1024;

} // namespace

struct __CFReadStream : __CFRuntimeBase, CFReadStreamSink {
    std::unique_ptr<CFReadStreamBackend> m_backend;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<UInt8> m_buffer;
    CFStreamStatus m_status = kCFStreamStatusNotOpen;
    CFStreamError m_error{0, 0};
    bool m_ended = false; // the worker finished cleanly
    bool m_cancel = false;
    bool m_reportedBytes = false; // the client was told of the bytes now buffered
    bool m_reportedEnd = false;
    bool m_reportedError = false;
    int m_cancelFD = -1;
    std::thread m_worker;

    CFOptionFlags m_events = 0;
    CFReadStreamClientCallBack m_callback = nullptr;
    CFStreamClientContext m_client{};
    CFRunLoopSourceRef m_source = nullptr; // delivers the events on the scheduled loops

    __CFReadStream();
    ~__CFReadStream() override;
    CFTypeID typeID() const override { return g_readStreamTypeID; }

    bool write(const void* a_bytes, size_t a_length) override;
    bool cancelled() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cancel;
    }
    int cancelFD() const override { return m_cancelFD; }

    void stopWorker();
    void clearClient();
    static void perform(void* a_info);
};

namespace {

__CFReadStream* Stream(CFReadStreamRef a_stream)
{
    return cfCast<__CFReadStream>(a_stream, g_readStreamTypeID);
}

// A local file, read in the worker.
class FileBackend : public CFReadStreamBackend {
public:
    explicit FileBackend(std::string a_path) : m_path(std::move(a_path)) {}
    ~FileBackend() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFStreamError open() override
    {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return CFStreamError{kCFStreamErrorDomainPOSIX, errno};
        return CFStreamError{0, 0};
    }
    CFStreamError run(CFReadStreamSink& a_sink) override
    {
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return CFStreamError{kCFStreamErrorDomainPOSIX, errno};
            if (n == 0)
                return CFStreamError{0, 0};
            if (!a_sink.write(buf, static_cast<size_t>(n)))
                return CFStreamError{0, 0};
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace

__CFReadStream::__CFReadStream()
{
    m_cancelFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    CFRunLoopSourceContext ctx{};
    ctx.info = this;
    ctx.perform = &__CFReadStream::perform;
    m_source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
}

__CFReadStream::~__CFReadStream()
{
    stopWorker();
    CFRunLoopSourceInvalidate(m_source);
    CFRelease(m_source);
    clearClient();
    if (m_cancelFD >= 0)
        ::close(m_cancelFD);
}

bool __CFReadStream::write(const void* a_bytes, size_t a_length)
{
    const UInt8* p = static_cast<const UInt8*>(a_bytes);
    while (a_length > 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_cancel || m_buffer.size() < kBufferLimit; });
        if (m_cancel)
            return false;
        size_t n = std::min(a_length, kBufferLimit - m_buffer.size());
        m_buffer.insert(m_buffer.end(), p, p + n);
        p += n;
        a_length -= n;
        m_reportedBytes = false;
        lock.unlock();
        m_cv.notify_all();
        _CFRunLoopSourceSignalAndWake(m_source);
    }
    return true;
}

void __CFReadStream::stopWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancel = true;
    }
    m_cv.notify_all();
    if (m_cancelFD >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(m_cancelFD, &one, sizeof one);
        (void)r;
    }
    if (m_worker.joinable())
        m_worker.join();
}

void __CFReadStream::clearClient()
{
    if (m_client.release && m_client.info)
        m_client.release(m_client.info);
    m_client = CFStreamClientContext{};
    m_callback = nullptr;
    m_events = 0;
}

// On a loop's thread: tells the client what happened since the last call, one event at a time.
void __CFReadStream::perform(void* a_info)
{
    auto* s = static_cast<__CFReadStream*>(a_info);
    CFStreamEventType event = kCFStreamEventNone;
    {
        std::lock_guard<std::mutex> lock(s->m_mutex);
        if (s->m_status == kCFStreamStatusClosed || s->m_status == kCFStreamStatusNotOpen)
            return;
        if (!s->m_buffer.empty() && !s->m_reportedBytes) {
            s->m_reportedBytes = true;
            event = kCFStreamEventHasBytesAvailable;
        } else if (s->m_status == kCFStreamStatusError && !s->m_reportedError) {
            s->m_reportedError = true;
            event = kCFStreamEventErrorOccurred;
        } else if (s->m_ended && s->m_buffer.empty() && !s->m_reportedEnd) {
            s->m_reportedEnd = true;
            event = kCFStreamEventEndEncountered;
        }
    }
    if (event == kCFStreamEventNone || !s->m_callback || !(s->m_events & event))
        return;
    CFRetain(s);
    s->m_callback(s, event, s->m_client.info);
    // Bytes the client left, an end or an error after them: another round.
    bool again;
    {
        std::lock_guard<std::mutex> lock(s->m_mutex);
        if (event == kCFStreamEventHasBytesAvailable && !s->m_buffer.empty())
            s->m_reportedBytes = false;
        again = s->m_status != kCFStreamStatusClosed && ((!s->m_buffer.empty() && !s->m_reportedBytes) ||
                                                         (s->m_status == kCFStreamStatusError && !s->m_reportedError) ||
                                                         (s->m_ended && s->m_buffer.empty() && !s->m_reportedEnd));
    }
    if (again)
        _CFRunLoopSourceSignalAndWake(s->m_source);
    CFRelease(s);
}

CFTypeID CFReadStreamGetTypeID()
{
    return g_readStreamTypeID;
}

CFReadStreamRef _CFReadStreamCreateWithBackend(std::unique_ptr<CFReadStreamBackend> a_backend)
{
    if (!a_backend)
        return nullptr;
    auto* s = new __CFReadStream;
    s->m_backend = std::move(a_backend);
    return s;
}

CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef, CFURLRef a_fileURL)
{
    CFStringRef path = CFURLCopyFileSystemPath(a_fileURL, kCFURLPOSIXPathStyle);
    if (!path)
        return nullptr;
    const __CFString* p = cfCast<const __CFString>(path, kCFTypeIDString);
    std::string text = p ? p->m_text : std::string();
    CFRelease(path);
    return _CFReadStreamCreateWithBackend(std::make_unique<FileBackend>(text));
}

Boolean CFReadStreamOpen(CFReadStreamRef a_stream)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s)
        return false;
    {
        std::lock_guard<std::mutex> lock(s->m_mutex);
        if (s->m_status != kCFStreamStatusNotOpen)
            return false;
    }
    CFStreamError err = s->m_backend->open();
    std::lock_guard<std::mutex> lock(s->m_mutex);
    if (err.domain != 0) {
        s->m_status = kCFStreamStatusError;
        s->m_error = err;
        return false;
    }
    s->m_status = kCFStreamStatusOpen;
    s->m_worker = std::thread([s] {
        CFStreamError e = s->m_backend->run(*s);
        {
            std::lock_guard<std::mutex> l(s->m_mutex);
            if (s->m_status == kCFStreamStatusOpen) {
                if (e.domain != 0) {
                    s->m_status = kCFStreamStatusError;
                    s->m_error = e;
                } else {
                    s->m_ended = true;
                }
            }
        }
        s->m_cv.notify_all();
        _CFRunLoopSourceSignalAndWake(s->m_source);
    });
    return true;
}

void CFReadStreamClose(CFReadStreamRef a_stream)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s)
        return;
    {
        std::lock_guard<std::mutex> lock(s->m_mutex);
        if (s->m_status == kCFStreamStatusNotOpen || s->m_status == kCFStreamStatusClosed)
            return;
        s->m_status = kCFStreamStatusClosed;
    }
    s->stopWorker();
    std::lock_guard<std::mutex> lock(s->m_mutex);
    s->m_buffer.clear();
}

CFIndex CFReadStreamRead(CFReadStreamRef a_stream, UInt8* a_buffer, CFIndex a_length)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s || !a_buffer || a_length < 0)
        return -1;
    std::unique_lock<std::mutex> lock(s->m_mutex);
    s->m_cv.wait(lock, [&] { return !s->m_buffer.empty() || s->m_ended || s->m_status != kCFStreamStatusOpen; });
    if (!s->m_buffer.empty()) {
        size_t n = std::min(static_cast<size_t>(a_length), s->m_buffer.size());
        std::copy_n(s->m_buffer.begin(), n, a_buffer);
        s->m_buffer.erase(s->m_buffer.begin(), s->m_buffer.begin() + static_cast<std::ptrdiff_t>(n));
        lock.unlock();
        s->m_cv.notify_all();
        return static_cast<CFIndex>(n);
    }
    if (s->m_status == kCFStreamStatusError)
        return -1;
    return 0;
}

Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef a_stream)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s)
        return false;
    std::lock_guard<std::mutex> lock(s->m_mutex);
    return !s->m_buffer.empty();
}

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef a_stream)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s)
        return kCFStreamStatusError;
    std::lock_guard<std::mutex> lock(s->m_mutex);
    if (s->m_status == kCFStreamStatusOpen && s->m_ended && s->m_buffer.empty())
        return kCFStreamStatusAtEnd;
    return s->m_status;
}

CFStreamError CFReadStreamGetError(CFReadStreamRef a_stream)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s)
        return CFStreamError{0, 0};
    std::lock_guard<std::mutex> lock(s->m_mutex);
    return s->m_error;
}

Boolean CFReadStreamSetClient(CFReadStreamRef a_stream, CFOptionFlags a_events, CFReadStreamClientCallBack a_callback,
                              CFStreamClientContext* a_context)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s)
        return false;
    s->clearClient();
    if (!a_callback)
        return true;
    s->m_callback = a_callback;
    s->m_events = a_events;
    if (a_context) {
        s->m_client = *a_context;
        if (s->m_client.retain && s->m_client.info)
            s->m_client.info = s->m_client.retain(s->m_client.info);
    }
    return true;
}

void CFReadStreamScheduleWithRunLoop(CFReadStreamRef a_stream, CFRunLoopRef a_rl, CFRunLoopMode a_mode)
{
    __CFReadStream* s = Stream(a_stream);
    if (!s)
        return;
    CFRunLoopAddSource(a_rl, s->m_source, a_mode);
    _CFRunLoopSourceSignalAndWake(s->m_source);
}

void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef a_stream, CFRunLoopRef a_rl, CFRunLoopMode a_mode)
{
    __CFReadStream* s = Stream(a_stream);
    if (s)
        CFRunLoopRemoveSource(a_rl, s->m_source, a_mode);
}

CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef a_stream, CFStringRef a_name)
{
    __CFReadStream* s = Stream(a_stream);
    return s ? s->m_backend->copyProperty(a_name) : nullptr;
}

Boolean CFReadStreamSetProperty(CFReadStreamRef a_stream, CFStringRef a_name, CFTypeRef a_value)
{
    __CFReadStream* s = Stream(a_stream);
    return s && s->m_backend->setProperty(a_name, a_value);
}
