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

namespace {

bool IsTokenChar(char a_ch)
{
    if ((a_ch >= 'a' && a_ch <= 'z') || (a_ch >= 'A' && a_ch <= 'Z') || (a_ch >= '0' && a_ch <= '9'))
        return true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p != '\0'; ++p)
        if (*p == a_ch)
            return true;
    return false;
}

bool StartsWithNoCase(std::string_view a_text, std::string_view a_prefix)
{
    if (a_text.size() < a_prefix.size())
        return false;
    for (size_t i = 0; i < a_prefix.size(); ++i) {
        char ch = a_text[i];
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != a_prefix[i])
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a_text, std::string_view a_lower)
{
    return a_text.size() == a_lower.size() && StartsWithNoCase(a_text, a_lower);
}

// The line from a_nStart without its CRLF or LF; npos in *a_pnNext when no line end follows.
std::string_view NextLine(std::string_view a_text, size_t a_nStart, size_t* a_pnNext)
{
    const size_t nEnd = a_text.find('\n', a_nStart);
    if (nEnd == std::string_view::npos) {
        *a_pnNext = std::string_view::npos;
        return a_text.substr(a_nStart);
    }
    *a_pnNext = nEnd + 1;
    std::string_view line = a_text.substr(a_nStart, nEnd - a_nStart);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// No NUL, no control byte but tab (a bare CR included).
bool PlainText(std::string_view a_line)
{
    for (char ch : a_line)
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f)
            return false;
    return true;
}

bool ParseRequestLine(std::string_view a_line, q7::ControlRequest& a_request)
{
    const size_t nFirst = a_line.find(' ');
    if (nFirst == std::string_view::npos || nFirst == 0)
        return false;
    const size_t nSecond = a_line.find(' ', nFirst + 1);
    if (nSecond == std::string_view::npos || nSecond == nFirst + 1)
        return false;
    const std::string_view version = a_line.substr(nSecond + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    a_request.method = a_line.substr(0, nFirst);
    const std::string_view target = a_line.substr(nFirst + 1, nSecond - nFirst - 1);
    const size_t nQuery = target.find('?');
    a_request.path = target.substr(0, nQuery);
    a_request.query = nQuery == std::string_view::npos ? std::string_view() : target.substr(nQuery + 1);
    return true;
}

} // namespace

q7::ControlRequest q7::ParseControlRequest(std::string_view a_text)
{
    ControlRequest request;
    size_t nNext = 0;
    const std::string_view requestLine = NextLine(a_text, 0, &nNext);
    bool bPlain = PlainText(requestLine) && ParseRequestLine(requestLine, request);
    if (nNext == std::string_view::npos)
        return request;
    const size_t nHeaders = nNext;
    while (nNext != std::string_view::npos) {
        const size_t nStart = nNext;
        const std::string_view line = NextLine(a_text, nStart, &nNext);
        if (nNext == std::string_view::npos) {
            request.headers = a_text.substr(nHeaders);
            return request; // the section did not end in what was read
        }
        if (line.empty()) {
            request.headers = a_text.substr(nHeaders, nStart - nHeaders);
            request.complete = true;
            break;
        }
        const size_t nColon = line.find(':');
        // A folded line (leading blank) or a name with blanks would let a header hide.
        bool bLine = nColon != std::string_view::npos && nColon > 0 && PlainText(line);
        for (size_t i = 0; bLine && i < nColon; ++i)
            bLine = IsTokenChar(line[i]);
        bPlain = bPlain && bLine;
        if (!bLine)
            continue;
        const std::string_view name = line.substr(0, nColon);
        if (EqualsNoCase(name, "origin") || EqualsNoCase(name, "referer") || StartsWithNoCase(name, "sec-fetch-"))
            request.crossSite = true;
    }
    request.wellFormed = bPlain;
    return request;
}

bool q7::QueryHoldsFlag(std::string_view a_query, std::string_view a_token)
{
    size_t nStart = a_query.find('&');
    while (nStart != std::string_view::npos) {
        ++nStart;
        const size_t nEnd = a_query.find('&', nStart);
        if (a_query.substr(nStart, nEnd == std::string_view::npos ? std::string_view::npos : nEnd - nStart) == a_token)
            return true;
        nStart = nEnd;
    }
    return false;
}

std::string_view q7::QueryVerb(std::string_view a_query)
{
    return a_query.substr(0, a_query.find('&'));
}
