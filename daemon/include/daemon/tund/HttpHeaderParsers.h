// Header checks of the daemon's local HTTP control interface.
#pragma once

#include <base/CString.h>

namespace q7 {
// True when the request has exactly one Host header field whose host part (the value without a
// trailing ":port") is "localhost" or "127.0.0.1", compared without regard to case; a value
// listing several hosts is refused.
bool isRequestFromLocalHost(const CString& a_strRequest);
} // namespace q7

#include <string_view>

namespace q7 {
// One request of the control interface as read (at most one read's bytes), taken apart without
// copies: request line "METHOD SP target SP HTTP/1.x", header lines up to the empty line.
struct ControlRequest {
    std::string_view method;
    std::string_view path;    // the target up to "?"
    std::string_view query;   // after "?", empty without one
    std::string_view headers; // the header lines, without the empty line; all that was read when
                              // the section did not end
    bool complete = false;    // request line and header section ended (CRLF or LF) in the text
    bool wellFormed = false;  // complete, no NUL or control byte in them, every header line a
                              // token name with ":" and no folded line
    bool crossSite = false;   // an "Origin", "Referer" or "Sec-Fetch-*" header (any case): a
                              // browser's request, made by whatever page it shows
};
ControlRequest ParseControlRequest(std::string_view a_text);

// Whether one of the "&"-separated tokens of the query after the first equals a_token exactly.
bool QueryHoldsFlag(std::string_view a_query, std::string_view a_token);
// The query's first token ("INFO" of "INFO&JS").
std::string_view QueryVerb(std::string_view a_query);
} // namespace q7
