#include <desktop/CFRequest.h>

#include <base/UErrorLog.h>
#include <base/UException.h>

#include <cstring>
#include <string>

const char* const kCFRequestDomain = "CFRequestDomain";

namespace {

constexpr CFIndex kReadChunk = 4096;
constexpr CFOptionFlags kEvents =
    kCFStreamEventHasBytesAvailable | kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered;
static_assert(kEvents == 26);

CFStringRef cfText(const std::string& a_text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, a_text.c_str(), kCFStringEncodingUTF8);
}

const char* domainName(CFIndex a_domain)
{
    if (a_domain == kCFStreamErrorDomainPOSIX)
        return "kCFStreamErrorDomainPOSIX";
    if (a_domain == kCFStreamErrorDomainMacOSStatus)
        return "kCFStreamErrorDomainMacOSStatus";
    if (a_domain == kCFStreamErrorDomainHTTP)
        return "kCFStreamErrorDomainHTTP";
    if (a_domain == kCFStreamErrorDomainNetDB)
        return "kCFStreamErrorDomainNetDB";
    if (a_domain == kCFStreamErrorDomainSSL)
        return "kCFStreamErrorDomainSSL";
    return "kCFStreamErrorDomainCustom";
}

template <class T>
void release(T& a_ref)
{
    if (a_ref) {
        CFRelease(a_ref);
        a_ref = nullptr;
    }
}

} // namespace

CFRequest::~CFRequest()
{
    reset();
    release(m_requestMessage);
    release(m_lastError);
    release(m_userAgent);
    m_delegate = nullptr;
}

void CFRequest::setUserAgent(CFStringRef a_userAgent)
{
    if (!a_userAgent || CFGetTypeID(a_userAgent) != CFStringGetTypeID())
        return;
    CFRetain(a_userAgent);
    release(m_userAgent);
    m_userAgent = a_userAgent;
}

void CFRequest::sendRequest(CFHTTPMessageRef a_message)
{
    release(m_requestMessage);
    const int rc = uGuarded(
        "CFRequest::sendRequest - EXCEPTION",
        [&] {
            if (!a_message)
                raise(kCFRequestErrorInternal, "Internal Error", "CFRequest::sendRequest", "Invalid HTTP Message");
            CFRetain(a_message);
            m_requestMessage = a_message;
        },
        __FILE__, __LINE__, "CFRequest::sendRequest");
    if (rc != 0) {
        reportLastError();
        return;
    }
    sendRequestInternal();
}

void CFRequest::sendRequestInternal()
{
    const char* const fn = "CFRequest::sendRequestInternal()";
    const int rc = uGuarded(
        "CFRequest::sendRequestInternal() - EXCEPTION",
        [&] {
            reset();
            if (m_userAgent && CFStringGetLength(m_userAgent) > 0)
                CFHTTPMessageSetHeaderFieldValue(m_requestMessage, CFSTR("User-Agent"), m_userAgent);
            CFHTTPMessageSetHeaderFieldValue(m_requestMessage, CFSTR("Connection"), CFSTR("close"));
            m_body = CFDataCreateMutable(kCFAllocatorDefault, 0);
            m_readStream = CFReadStreamCreateForHTTPRequest(kCFAllocatorDefault, m_requestMessage);
            if (!m_readStream)
                raise(kCFRequestErrorInternal, "Internal Error", fn, "Error creating Read Stream for HTTP Request");
            CFReadStreamSetProperty(m_readStream, kCFStreamPropertyHTTPShouldAutoredirect, kCFBooleanTrue);
            CFStreamClientContext ctx{0, this, nullptr, nullptr, nullptr};
            if (!CFReadStreamSetClient(m_readStream, kEvents, &CFRequest::streamCallback, &ctx))
                raise(kCFRequestErrorInternal, "Internal Error", fn, "Error setting client on read stream");
            m_runLoop = CFRunLoopGetCurrent();
            CFReadStreamScheduleWithRunLoop(m_readStream, m_runLoop, kCFRunLoopCommonModes);
            if (!CFReadStreamOpen(m_readStream)) {
                const CFStreamError err = CFReadStreamGetError(m_readStream);
                if (err.error != 0) {
                    setLastError(kCFRequestErrorInternal,
                                 "Error connecting to server. Please check network connectivity and server address.");
                    throw UException(kCFRequestErrorInternal, __FILE__, fn, __LINE__, "EXCEPTION - %s, %s, %s",
                                     "Error opening Read Stream for HTTP Request - Domain, Code",
                                     domainName(err.domain), std::to_string(err.error).c_str());
                }
            }
            startNetworkTimeoutTimer();
        },
        __FILE__, __LINE__, fn);
    if (rc != 0) {
        cancelRequest();
        reportLastError();
    }
}

void CFRequest::cancelRequest()
{
    stopNetworkTimeoutTimer();
    if (m_readStream) {
        CFReadStreamSetClient(m_readStream, 0, nullptr, nullptr);
        CFReadStreamUnscheduleFromRunLoop(m_readStream, m_runLoop ? m_runLoop : CFRunLoopGetCurrent(),
                                          kCFRunLoopCommonModes);
        CFReadStreamClose(m_readStream);
        release(m_readStream);
    }
}

void CFRequest::reset()
{
    cancelRequest();
    release(m_response);
    release(m_body);
    release(m_lastError);
    m_streamError = CFStreamError{0, 0};
}

void CFRequest::setLastError(CFStringRef a_domain, CFIndex a_code, CFStringRef a_description)
{
    if (!a_domain)
        return;
    CFStringRef description = a_description ? a_description : CFSTR("An unspecified error has occurred.");
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {description};
    CFDictionaryRef info = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    release(m_lastError);
    m_lastError = CFErrorCreate(kCFAllocatorDefault, a_domain, a_code, info);
    CFRelease(info);
}

void CFRequest::setLastError(CFIndex a_code, const char* a_description)
{
    CFStringRef domain = cfText(kCFRequestDomain);
    CFStringRef description = cfText(a_description);
    setLastError(domain, a_code, description);
    CFRelease(description);
    CFRelease(domain);
}

void CFRequest::fail(CFIndex a_code, const char* a_description)
{
    setLastError(a_code, a_description);
    cancelRequest();
    // The last thing done for this start: the delegate may cancel or start anew from inside.
    if (m_delegate)
        m_delegate->CFRequestFailed(this, m_lastError);
}

void CFRequest::startNetworkTimeoutTimer()
{
    CFRunLoopTimerContext ctx{0, this, nullptr, nullptr, nullptr};
    m_timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kCFRequestTimeout, 0, 0, 0,
                                   &CFRequest::timerCallback, &ctx);
    if (!m_timer) {
        ULOG_FN(LOGLEVEL_STANDARD, "CFRequest::startNetworkTimeoutTimer()", "Failed to create watch dog timer");
        return;
    }
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), m_timer, kCFRunLoopCommonModes);
}

void CFRequest::stopNetworkTimeoutTimer()
{
    if (m_timer) {
        CFRunLoopTimerInvalidate(m_timer);
        release(m_timer);
    }
}

void CFRequest::restartNetworkTimeoutTimer()
{
    stopNetworkTimeoutTimer();
    startNetworkTimeoutTimer();
}

void CFRequest::ReportSuccess(CFDataRef a_data)
{
    cancelRequest();
    if (m_delegate)
        m_delegate->CFRequestSuccessful(this, a_data);
}

void CFRequest::ReportFailure(CFErrorRef a_error)
{
    cancelRequest();
    if (m_delegate)
        m_delegate->CFRequestFailed(this, a_error);
}

void CFRequest::timerCallback(CFRunLoopTimerRef, void* a_info)
{
    static_cast<CFRequest*>(a_info)->fail(kCFRequestErrorTimedOut, "Request Timed Out");
}

void CFRequest::streamCallback(CFReadStreamRef, CFStreamEventType a_type, void* a_info)
{
    auto* self = static_cast<CFRequest*>(a_info);
    const int rc = uGuarded(
        "CFRequest::streamCallback() - EXCEPTION",
        [&] {
            switch (a_type) {
            case kCFStreamEventHasBytesAvailable:
                self->handleBytes();
                break;
            case kCFStreamEventEndEncountered:
                self->handleEnd();
                break;
            case kCFStreamEventErrorOccurred:
                self->handleStreamError();
                break;
            default:
                ULOG_FN(LOGLEVEL_STANDARD, "CFRequest::streamCallback()", "Received unexpected stream event",
                        static_cast<long>(a_type));
                break;
            }
        },
        __FILE__, __LINE__, "CFRequest::streamCallback()");
    if (rc != 0) {
        ULOG_FN(LOGLEVEL_ERROR, "CFRequest::streamCallback()", "Unexpected Error");
        self->cancelRequest();
        self->reportLastError();
    }
}

void CFRequest::raise(CFIndex a_code, const char* a_description, const char* a_function, const char* a_text)
{
    setLastError(a_code, a_description);
    throw UException(static_cast<int>(a_code), __FILE__, a_function, __LINE__, "EXCEPTION - %s", a_text);
}

void CFRequest::reportLastError()
{
    // An exception that set no error of its own (an allocation failure) still ends the request.
    if (!m_lastError)
        setLastError(kCFRequestErrorInternal, "Internal Error");
    if (m_delegate)
        m_delegate->CFRequestFailed(this, m_lastError);
}

void CFRequest::handleBytes()
{
    UInt8 buf[kReadChunk];
    const CFIndex n = CFReadStreamRead(m_readStream, buf, kReadChunk);
    if (n <= 0)
        return;
    if (n + CFDataGetLength(m_body) > kCFRequestMaxBody)
        raise(kCFRequestErrorTooBig, "Response too big", "CFRequest::streamCallback()", "Response too big");
    CFDataAppendBytes(m_body, buf, n);
}

void CFRequest::handleEnd()
{
    release(m_response);
    m_response = static_cast<CFHTTPMessageRef>(
        const_cast<void*>(CFReadStreamCopyProperty(m_readStream, kCFStreamPropertyHTTPResponseHeader)));
    const CFIndex status = m_response ? CFHTTPMessageGetResponseStatusCode(m_response) : 0;
    if (status == 200) {
        cancelRequest();
        if (m_delegate)
            m_delegate->CFRequestSuccessful(this, m_body);
        return;
    }
    if (status == 301 || status == 302 || status == 303 || status == 307) {
        if (CFStringRef location = CFHTTPMessageCopyHeaderFieldValue(m_response, CFSTR("Location"))) {
            char text[2048] = "";
            CFStringGetCString(location, text, sizeof(text), kCFStringEncodingUTF8);
            ULOG_FN(LOGLEVEL_EXTENDED, "CFRequest::streamCallback()", "Redirect detected - Location", text);
            CFRelease(location);
        }
        ULOG_FN(LOGLEVEL_ERROR, "CFRequest::streamCallback()", "Unexpected Error");
        fail(kCFRequestErrorRedirect, "302 Redirect Received");
        return;
    }
    const std::string description = "Unexpected response from server. Bad Status Code: " + std::to_string(status) + ".";
    const std::string text = "Unhandled Status Code: " + std::to_string(status);
    raise(kCFRequestErrorBadStatus, description.c_str(), "CFRequest::streamCallback()", text.c_str());
}

void CFRequest::handleStreamError()
{
    m_streamError = CFReadStreamGetError(m_readStream);
    const char* fn = "CFRequest::handleStreamError()";
    if (m_streamError.domain == kCFStreamErrorDomainPOSIX)
        ULOG_FN(LOGLEVEL_ERROR, fn, "kCFStreamErrorDomainPOSIX", static_cast<long>(m_streamError.error),
                std::strerror(m_streamError.error));
    else if (m_streamError.domain == kCFStreamErrorDomainHTTP)
        ULOG_FN(LOGLEVEL_STANDARD, fn, "kCFStreamErrorDomainHTTP", static_cast<long>(m_streamError.error));
    else if (m_streamError.domain == kCFStreamErrorDomainNetDB)
        ULOG_FN(LOGLEVEL_STANDARD, fn, "kCFStreamErrorDomainNetDB", static_cast<long>(m_streamError.error));
    if (m_streamError.domain == kCFStreamErrorDomainSSL)
        setLastError(kCFRequestErrorSSL, "kCFStreamErrorDomainSSL");
    else
        setLastError(kCFRequestErrorInternal, "Stream Error");
    throw UException(static_cast<int>(kCFRequestErrorInternal), __FILE__, fn, __LINE__, "EXCEPTION - %s, %s, %s",
                     "Unrecoverable stream error. Domain, Code, URL", domainName(m_streamError.domain),
                     std::to_string(m_streamError.error).c_str());
}
