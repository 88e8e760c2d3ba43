// UHTTP: one ready-made HTTP request over a channel stack, blocking, with fixed limits. The
// caller builds the request text (request line, headers, blank line, body) and judges the
// status itself. The channel is used, not owned.
//
// makeRequest: opens the channel, writes the request, reads the response head (ends with an
// empty CRLF line; at most 32768 bytes; 50 s in all) into a_header and the body (Content-Length
// bytes, or until the connection ends; at most 511999 bytes; 30 s of silence per chunk; 120 s for
// the whole reply from the request on) into a_body, NUL-terminated, then closes the channel.
// A Content-Length that is not one decimal number (RFC 9112 section 6.3) and a close before the
// announced length are failures. → 0, or the code of the exception that ended the head or the
// body phase (-1 for the client's own failures: "EXCEPTION - <text>" at level 1). After a failed
// head the channel is left open and no body is read. No exception leaves it.
// Traces of the head show Cookie and Set-Cookie values by their last 8 characters only.
#pragma once

#include <base/AutoMemory.h>
#include <base/CString.h>
#include <base/UHTTPHeader.h>
#include <base/UObject.h>
#include <base/types.h>
#include <tunnel/IUChannel.h>

#include <functional>

class UHTTP : public UObject {
public:
    enum {
        HEAD_BUFFER_STEP = 2000,
        HEAD_MAX_BYTES = 32768,
        HEAD_WAIT_MS = 50000,
        POLL_MS = 100,
        BODY_CHUNK = 1000,
        BODY_IDLE_MS = 30000,
        BODY_MAX_BYTES = 511999,
        BODY_GROWTH = 10000,
        EMPTY_READ_PAUSE_MS = 10,
        REPLY_MAX_MS = 120000, // the whole reply, head and body, from the request on
    };
    // Milliseconds from any fixed origin; the default is the monotonic clock.
    using Clock = std::function<ULONGLONG()>;

    explicit UHTTP(IUChannel* a_pChannel);
    ~UHTTP() override;
    UHTTP(const UHTTP&) = delete;
    UHTTP& operator=(const UHTTP&) = delete;

    int makeRequest(const char* a_pszRequest, AutoMemory& a_body, UHTTPHeader& a_header);

    // Replaces the clock the time limits are measured with (tests); an empty one restores the
    // monotonic clock.
    void setClock(Clock a_clock);

    // An HTTP head or request text fit for a trace: the value of every cookie in "Cookie" and
    // "Set-Cookie" lines shows only its last 8 characters ("(short)" when it has no more).
    static CString MaskCookies(const char* a_pszText);

private:
    IUChannel* m_iTransport;
    Clock m_clock;

    ULONGLONG m_tRequestStart = 0;

    ULONGLONG now() const;
    static long long ContentLength(const UHTTPHeader& a_header);
    void ReadHead(const char* a_pszRequest, UHTTPHeader& a_header);
    void ReadBody(const UHTTPHeader& a_header, AutoMemory& a_body, int& a_nReceived);
};
