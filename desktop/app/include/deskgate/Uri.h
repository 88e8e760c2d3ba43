// A URL reduced to what the logon view's redirect test needs: service, host, path and port.
// Errors are thrown as UException (code -1), which logs itself when built; callers catch it.
#pragma once

#include <base/CString.h>
#include <base/types.h>

namespace q7 {

struct Uri {
    Uri() = default;

    UINT32 service = 0; // an id of the service table; 0 in a default value
    CString host;       // without surrounding brackets
    CString path;       // everything after the host, without leading "/", query included
    UINT16 port = 0;    // the service's default port when none was given
};

namespace details {

struct InternetService {
    UINT32 id;
    UINT16 defaultPort;
    const char* name;
};

// 1 http (80), 2 https (443), 3 ftp (21), 4 file (0).
extern const InternetService InternetServices[4];

} // namespace details

// The table entry with that id; throws "Unknown id: '<id>'" for any other.
const details::InternetService& GetInternetServiceById(UINT32 a_id);

// From parts: one "[" and one "]" around the host dropped, port 0 is the service's default.
Uri CreateUri(const CString& a_host, UINT32 a_service, UINT16 a_port, const CString& a_path);
// From a URL text ("http", "https", "ftp" or "file" followed by "://", any case); throws when
// it cannot be split ("ParseURL failed"), for another scheme ("Unknown id") and for a port above
// 65535.
Uri CreateUri(const CString& a_url);

} // namespace q7
