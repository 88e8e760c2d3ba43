#include <daemon/tund/HttpHeaderParsers.h>

#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/strings.h>

namespace {
const char* const kHostFn = "bool q7::isRequestFromLocalHost(const CString &)";
const char* const kAllowedHosts[] = {"127.0.0.1", "localhost"};
} // namespace

bool q7::isRequestFromLocalHost(const CString& a_strRequest)
{
    CString strText = a_strRequest;
    strText.MakeLower();
    bool bSeen = false;
    CString strHost;
    int nStart = 0;
    while (nStart <= strText.GetLength()) {
        int nEnd = strText.Find('\n', nStart);
        CString strLine = nEnd < 0 ? strText.Mid(nStart) : strText.Mid(nStart, nEnd - nStart);
        nStart = nEnd < 0 ? strText.GetLength() + 1 : nEnd + 1;
        strLine.TrimLeft();
        strLine.TrimRight();
        CString strName, strValue;
        if (SplitString(strLine, strName, strValue, ':') < 0)
            continue;
        if (strName != "host")
            continue;
        if (bSeen) {
            ULOG_FN(LOGLEVEL_EXTENDED, kHostFn, "Duplicate host header field found");
            return false;
        }
        bSeen = true;
        strHost = strValue;
    }
    if (!bSeen) {
        ULOG_FN(LOGLEVEL_EXTENDED, kHostFn, "Host Header field is empty");
        return false;
    }
    if (strHost.IsEmpty()) {
        ULOG_FN(LOGLEVEL_EXTENDED, kHostFn, "Host Header value is empty");
        return false;
    }
    if (strHost.Find(',') >= 0) {
        ULOG_FN(LOGLEVEL_EXTENDED, kHostFn, "Duplicate host name is found");
        return false;
    }
    int nColon = strHost.ReverseFind(':');
    if (nColon >= 0)
        strHost = strHost.Left(nColon);
    for (const char* pszAllowed : kAllowedHosts)
        if (strHost == pszAllowed)
            return true;
    ULOG_FN(LOGLEVEL_EXTENDED, kHostFn, "Denying request from an invalid host", strHost);
    return false;
}
