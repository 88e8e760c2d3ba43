#include <daemon/proxy/CMacUrlLoader.h>

#include <base/UErrorLog.h>
#include <base/UserFile.h>
#include <platform/GetCFString.h>

#include <CoreFoundation/CFHolder.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <strings.h>
#include <thread>

const CFStringRef kProxySupportLoadingPacPrivateMode = CFSTR("_kProxySupportLoadingPacPrivateMode");

namespace {

std::mutex g_timingLock;
CMacUrlLoader::Timing g_timing;
thread_local const std::atomic<bool>* t_cancel = nullptr;

bool Cancelled()
{
    return t_cancel && t_cancel->load();
}

bool IsFileURL(CFURLRef a_url)
{
    CFHolder<CFStringRef> schemeRef(CFURLCopyScheme(a_url));
    const std::string scheme = GetCFString(schemeRef.get());
    return scheme.empty() || strcasecmp(scheme.c_str(), "file") == 0;
}

// A local script is read with the launching user's rights, never the daemon's: the text ends
// up in the file the control port serves.
CFStreamError LoadFileIntoData(CFURLRef a_url, CFMutableDataRef a_data)
{
    CFDataSetLength(a_data, 0);
    CFHolder<CFStringRef> pathRef(CFURLCopyFileSystemPath(a_url, kCFURLPOSIXPathStyle));
    const std::string path = pathRef ? GetCFString(pathRef.get()) : std::string();
    std::string text;
    // A link is followed: with the user's rights it leads only where the user may go.
    const int err = ReadUserFile(path.c_str(), static_cast<size_t>(CMacUrlLoader::kMaxData), text, true);
    if (err != 0) {
        const CFStreamError result{kCFStreamErrorDomainPOSIX, err};
        ULOG_ERROR("CFReadStreamOpen fails", static_cast<long long>(result.domain), result.error);
        return result;
    }
    CFDataAppendBytes(a_data, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
    return CFStreamError{0, 0};
}

} // namespace

void CMacUrlLoader::SetTiming(const Timing& a_timing)
{
    std::lock_guard<std::mutex> lock(g_timingLock);
    g_timing = a_timing;
}

void CMacUrlLoader::SetThreadCancelFlag(const std::atomic<bool>* a_flag)
{
    t_cancel = a_flag;
}

CMacUrlLoader::Timing CMacUrlLoader::GetTiming()
{
    std::lock_guard<std::mutex> lock(g_timingLock);
    return g_timing;
}

CFStringRef CMacUrlLoader::LoadUrl(CFAllocatorRef a_alloc, CFURLRef a_url, CFStreamError* a_pError)
{
    const Timing timing = GetTiming();
    CFMutableDataRef data = CFDataCreateMutable(a_alloc, 0);
    CFReadStreamRef stream = nullptr;
    CFStringRef result = nullptr;
    CFStreamError err{0, 0};
    const bool bFile = IsFileURL(a_url);
    for (int attempt = 0; attempt < timing.attempts && data && !Cancelled(); ++attempt) {
        if (stream) {
            CFRelease(stream);
            stream = nullptr;
        }
        if (bFile) {
            err = LoadFileIntoData(a_url, data);
        } else {
            stream = CreateReadStream(a_alloc, a_url);
            if (!stream)
                break;
            err = LoadStreamIntoData(stream, data, timing.attemptTimeout);
        }
        if (a_pError)
            *a_pError = err;
        if (err.domain == 0) {
            result = CreateStringFromData(a_alloc, data, stream);
            break;
        }
        ULOG_ERROR("Failed to download data", static_cast<long long>(err.domain), err.error);
        for (unsigned waited = 0; waited < timing.pauseMs && !Cancelled(); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50u, timing.pauseMs - waited)));
    }
    if (stream)
        CFRelease(stream);
    if (data)
        CFRelease(data);
    return result;
}

CFReadStreamRef CMacUrlLoader::CreateReadStream(CFAllocatorRef a_alloc, CFURLRef a_url)
{
    CFHolder<CFStringRef> schemeRef(CFURLCopyScheme(a_url));
    const std::string scheme = GetCFString(schemeRef.get());
    if (strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0) {
        CFHTTPMessageRef request = CFHTTPMessageCreateRequest(a_alloc, CFSTR("GET"), a_url, kCFHTTPVersion1_0);
        if (!request)
            return nullptr;
        CFReadStreamRef stream = CFReadStreamCreateForHTTPRequest(a_alloc, request);
        if (stream)
            CFReadStreamSetProperty(stream, kCFStreamPropertyHTTPShouldAutoredirect, kCFBooleanTrue);
        CFRelease(request);
        return stream;
    }
    if (strcasecmp(scheme.c_str(), "ftp") == 0 || strcasecmp(scheme.c_str(), "ftps") == 0)
        return CFReadStreamCreateWithFTPURL(a_alloc, a_url);
    return nullptr;
}

CFStreamError CMacUrlLoader::LoadStreamIntoData(CFReadStreamRef a_stream, CFMutableDataRef a_data, double a_timeout)
{
    const Timing timing = GetTiming();
    CFStreamError result{0, 0};
    CFDataSetLength(a_data, 0);
    CFStreamClientContext ctx{0, a_data, nullptr, nullptr, nullptr};
    CFReadStreamSetClient(a_stream, kCFStreamEventHasBytesAvailable | kCFStreamEventErrorOccurred,
                          &CMacUrlLoader::ReadStreamCallBack, &ctx);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFReadStreamScheduleWithRunLoop(a_stream, rl, kProxySupportLoadingPacPrivateMode);
    if (!CFReadStreamOpen(a_stream)) {
        result = CFReadStreamGetError(a_stream);
        ULOG_ERROR("CFReadStreamOpen fails", static_cast<long long>(result.domain), result.error);
    } else {
        bool timedOut = false;
        CFRunLoopTimerRef timer = nullptr;
        if (a_timeout != 0) {
            CFRunLoopTimerContext tctx{0, &timedOut, nullptr, nullptr, nullptr};
            timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + a_timeout, 0, 0, 0,
                                         &CMacUrlLoader::RunLoopTimerCallBack, &tctx);
            CFRunLoopAddTimer(rl, timer, kProxySupportLoadingPacPrivateMode);
        }
        do {
            CFStreamStatus status = CFReadStreamGetStatus(a_stream);
            if (status == kCFStreamStatusAtEnd || status == kCFStreamStatusError)
                break;
            if (CFRunLoopRunInMode(kProxySupportLoadingPacPrivateMode, timing.runSlice, true) == kCFRunLoopRunStopped) {
                ULOG_EXT("RunLoop has been stopped");
                break;
            }
        } while (!timedOut && !Cancelled());
        if (timer) {
            CFRunLoopRemoveTimer(rl, timer, kProxySupportLoadingPacPrivateMode);
            CFRunLoopTimerInvalidate(timer);
            CFRelease(timer);
        }
        result = CFReadStreamGetError(a_stream);
        if (result.error != 0 || timedOut || Cancelled())
            CFDataSetLength(a_data, 0);
        if (timedOut)
            result = CFStreamError{-1, -1};
        CFReadStreamClose(a_stream);
    }
    CFReadStreamUnscheduleFromRunLoop(a_stream, rl, kProxySupportLoadingPacPrivateMode);
    CFReadStreamSetClient(a_stream, 0, nullptr, nullptr);
    return result;
}

void CMacUrlLoader::ReadStreamCallBack(CFReadStreamRef a_stream, CFStreamEventType a_type, void* a_info)
{
    if (a_type != kCFStreamEventHasBytesAvailable)
        return;
    auto data = static_cast<CFMutableDataRef>(a_info);
    if (CFDataGetLength(data) < kMaxData) {
        UInt8 buf[kMaxRead];
        CFIndex n = CFReadStreamRead(a_stream, buf, kMaxRead);
        if (n > 0)
            CFDataAppendBytes(data, buf, n);
    } else {
        CFReadStreamClose(a_stream);
    }
}

void CMacUrlLoader::RunLoopTimerCallBack(CFRunLoopTimerRef, void* a_info)
{
    ULOG_STD("Timeout");
    *static_cast<bool*>(a_info) = true;
}

CFStringRef CMacUrlLoader::CreateStringFromData(CFAllocatorRef a_alloc, CFMutableDataRef a_data,
                                                CFReadStreamRef a_stream)
{
    CFTypeRef header = a_stream ? CFReadStreamCopyProperty(a_stream, kCFStreamPropertyHTTPResponseHeader) : nullptr;
    if (header) {
        CFIndex status = CFHTTPMessageGetResponseStatusCode(static_cast<CFHTTPMessageRef>(const_cast<void*>(header)));
        if (static_cast<unsigned long>(status) > static_cast<unsigned long>(kMaxStatus))
            CFDataSetLength(a_data, 0);
        CFRelease(header);
    }
    if (CFDataGetLength(a_data) == 0)
        return nullptr;
    const UInt8* bytes = CFDataGetBytePtr(a_data);
    const CFIndex length = CFDataGetLength(a_data);
    CFStringRef s = CFStringCreateWithBytes(a_alloc, bytes, length, kCFStringEncodingUTF8, true);
    if (!s)
        s = CFStringCreateWithBytes(a_alloc, bytes, length, kCFStringEncodingISOLatin1, true);
    if (!s)
        s = CFStringCreateWithBytes(a_alloc, bytes, length, kCFStringEncodingMacRoman, true);
    return s;
}
