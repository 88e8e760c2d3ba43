// One HTTP request through a CFNetwork read stream on the current thread's CFRunLoop: the whole
// body in memory (at most kCFRequestMaxBody bytes), exactly one outcome per start to the delegate,
// and one 10 s watchdog for the whole exchange, never restarted while data arrives.
#pragma once

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

extern const char* const kCFRequestDomain; // "CFRequestDomain"
inline constexpr CFIndex kCFRequestMaxBody = 1048576;
inline constexpr CFTimeInterval kCFRequestTimeout = 10.0;

enum : CFIndex {
    kCFRequestErrorInternal = -1, // also connection and stream errors outside the SSL domain
    kCFRequestErrorTooBig = -2,
    kCFRequestErrorBadStatus = -3,
    kCFRequestErrorRedirect = -4, // a final 301, 302, 303 or 307
    kCFRequestErrorSSL = -5,
    kCFRequestErrorTimedOut = -6,
};

class CFRequest;

class ICFRequestProtocol {
public:
    // The body of a response with status 200 (owned by the request).
    virtual void CFRequestSuccessful(CFRequest* a_request, CFDataRef a_data) = 0;
    // The request's last error (owned by the request).
    virtual void CFRequestFailed(CFRequest* a_request, CFErrorRef a_error) = 0;

protected:
    ~ICFRequestProtocol() = default;
};

class CFRequest {
public:
    CFRequest() = default;
    virtual ~CFRequest();
    CFRequest(const CFRequest&) = delete;
    CFRequest& operator=(const CFRequest&) = delete;

    void setDelegate(ICFRequestProtocol* a_delegate) { m_delegate = a_delegate; }
    void setUserAgent(CFStringRef a_userAgent);
    // Starts the request; a start that fails is reported before it returns.
    void sendRequest(CFHTTPMessageRef a_message);
    // Stops everything; no outcome follows. Safe at any time.
    void cancelRequest();
    void reset();

    void restartNetworkTimeoutTimer();
    void ReportSuccess(CFDataRef a_data);
    void ReportFailure(CFErrorRef a_error);
    CFHTTPMessageRef getResponse() const { return m_response; }
    CFReadStreamRef getReadStream() const { return m_readStream; }

private:
    void sendRequestInternal();
    void setLastError(CFStringRef a_domain, CFIndex a_code, CFStringRef a_description);
    void setLastError(CFIndex a_code, const char* a_description);
    void fail(CFIndex a_code, const char* a_description);
    // Makes the last error and throws the internal failure "EXCEPTION - <a_text>" (logged as it
    // is made) to the operation's boundary, which reports the last error.
    [[noreturn]] void raise(CFIndex a_code, const char* a_description, const char* a_function, const char* a_text);
    void reportLastError();
    void startNetworkTimeoutTimer();
    void stopNetworkTimeoutTimer();
    void handleBytes();
    void handleEnd();
    void handleStreamError();
    static void streamCallback(CFReadStreamRef a_stream, CFStreamEventType a_type, void* a_info);
    static void timerCallback(CFRunLoopTimerRef a_timer, void* a_info);

    CFRunLoopTimerRef m_timer = nullptr;
    CFMutableDataRef m_body = nullptr;
    CFReadStreamRef m_readStream = nullptr;
    CFHTTPMessageRef m_requestMessage = nullptr;
    CFHTTPMessageRef m_response = nullptr;
    CFStreamError m_streamError{0, 0};
    CFErrorRef m_lastError = nullptr;
    CFStringRef m_userAgent = nullptr;
    ICFRequestProtocol* m_delegate = nullptr;
    CFRunLoopRef m_runLoop = nullptr;
};
