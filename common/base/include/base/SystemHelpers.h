// Small system helpers: error texts, identifiers, the running program, platform names, and the
// fixed features of the build (q7::Features).
#pragma once

#include <base/CString.h>

// "%1, %2": the error number as "0x%llx" and the system's text for it ("0x2, No such file or
// directory").
CString GetErrorText(unsigned a_nError);

// A text unique within this process (and, with the pid and start time in it, across processes
// that run at the same time).
CString SGenerateID();

// The full path of the running program's executable; empty when it cannot be read.
CString SGetModuleFileName();
bool SGetModuleFileName(CString& a_strPath);

// First thing in the main of a program whose children (the set-uid posture server) trust it: no
// process of its user may trace it or write its memory, and it keeps no descriptor above the
// standard ones from whoever started it (that one could hold copies out of sight, and the pipes
// it gives its children must be its own alone); a closed standard descriptor is opened on
// /dev/null, so that no pipe it makes later takes its number. Started set-gid, its real and saved
// group ids become the effective one.
void BecomeTrustedParent();

// The platform names the gateway is told.
CString GetOSShortName();         // "MacOS"
CString GetProcessArchitecture(); // "x64"

namespace q7 {
struct Features {
    // The DTLS socket time-outs, in microseconds.
    static unsigned DTLSSendTimeout() { return 3000000; }
    static unsigned DTLSRecvTimeout() { return 3000000; }
    // The fixed User-Agent text of the libraries' HTTP requests.
    struct UserAgentString {
        static CString GetUserAgentString();
        static const char* const TEXT;
    };
};
} // namespace q7
