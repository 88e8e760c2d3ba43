// Header checks of the daemon's local HTTP control interface.
#pragma once

#include <base/CString.h>

namespace q7 {
// True when the request has exactly one Host header field whose host part (the value without a
// trailing ":port") is "localhost" or "127.0.0.1", compared without regard to case; a value
// listing several hosts is refused.
bool isRequestFromLocalHost(const CString& a_strRequest);
} // namespace q7
