#include <tunnel/UHTTP.h>

#include "common/tunnel_private.h"

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/strings.h>

#include <cxxabi.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace {

const char kHeadOperation[] = "UHTTP::makeRequest() - EXCEPTION";
const char kBodyOperation[] = "UHTTP::makeRequest() - EXCEPTION 2";

ULONGLONG MonotonicMs()
{
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void PauseMs(long a_nMs)
{
    timespec left{a_nMs / 1000, (a_nMs % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

[[noreturn]] void Fail(const char* a_pszText, const char* a_pszFunction, int a_nLine)
{
    throw UException(-1, __FILE__, a_pszFunction, a_nLine, "EXCEPTION - %s", a_pszText);
}
#define UHTTP_FAIL(text) Fail((text), __func__, __LINE__)

// Masks one "name=value" pair in place; attributes without "=" stay as they are.
void AppendMaskedPair(CString& a_out, const CString& a_pair)
{
    int eq = a_pair.Find('=');
    if (eq < 0) {
        a_out += a_pair;
        return;
    }
    CString value = a_pair.Mid(eq + 1);
    value.Trim();
    a_out += a_pair.Left(eq + 1);
    a_out += uSecretTail(value);
}

// The value of a Cookie line (every pair a cookie) or of a Set-Cookie line (only the first
// pair is the cookie; the attributes after it are kept).
CString MaskCookieValue(const CString& a_value, bool a_bSetCookie)
{
    CString out;
    int start = 0;
    bool first = true;
    while (start <= a_value.GetLength()) {
        int semi = a_value.Find(';', start);
        int end = semi < 0 ? a_value.GetLength() : semi;
        CString pair = a_value.Mid(start, end - start);
        if (first || !a_bSetCookie)
            AppendMaskedPair(out, pair);
        else
            out += pair;
        first = false;
        if (semi < 0)
            break;
        out += ';';
        start = semi + 1;
    }
    return out;
}

} // namespace

UHTTP::UHTTP(IUChannel* a_pChannel) : m_iTransport(a_pChannel) {}

UHTTP::~UHTTP()
{
    m_iTransport = nullptr;
}

void UHTTP::setClock(Clock a_clock)
{
    m_clock = std::move(a_clock);
}

ULONGLONG UHTTP::now() const
{
    return m_clock ? m_clock() : MonotonicMs();
}

CString UHTTP::MaskCookies(const char* a_pszText)
{
    CString out;
    if (a_pszText == nullptr)
        return out;
    const char* p = a_pszText;
    while (*p != '\0') {
        const char* eol = std::strchr(p, '\n');
        int n = eol != nullptr ? static_cast<int>(eol - p) : static_cast<int>(std::strlen(p));
        CString line(p, n);
        p += n;
        bool bCR = line.GetLength() > 0 && line.GetAt(line.GetLength() - 1) == '\r';
        if (bCR)
            line = line.Left(line.GetLength() - 1);
        int colon = line.Find(':');
        CString name = colon > 0 ? line.Left(colon) : CString();
        name.Trim();
        bool bSet = name.CompareNoCase("Set-Cookie") == 0;
        if (bSet || name.CompareNoCase("Cookie") == 0) {
            out += line.Left(colon + 1);
            out += MaskCookieValue(line.Mid(colon + 1), bSet);
        } else {
            out += line;
        }
        if (bCR)
            out += '\r';
        if (eol != nullptr) {
            out += '\n';
            ++p;
        }
    }
    return out;
}

void UHTTP::ReadHead(const char* a_pszRequest, UHTTPHeader& a_header)
{
    if (m_iTransport == nullptr)
        UHTTP_FAIL("m_iTransport is NULL");
    if (m_iTransport->Open() != 0)
        UHTTP_FAIL("error m_iTransport->Open()");
    const int nLength = a_pszRequest != nullptr ? static_cast<int>(std::strlen(a_pszRequest)) : 0;
    if (m_iTransport->Write(
            reinterpret_cast<unsigned char*>(const_cast<char*>(a_pszRequest != nullptr ? a_pszRequest : "")), 0,
            nLength) != nLength)
        UHTTP_FAIL("send request error");

    const ULONGLONG tStart = now();
    m_tRequestStart = tStart;
    AutoMemory head(HEAD_BUFFER_STEP);
    int pos = 0;
    for (;;) {
        while (m_iTransport->isAvailable(POLL_MS) == 0)
            if (now() - tStart > static_cast<ULONGLONG>(HEAD_WAIT_MS))
                UHTTP_FAIL("response wait timeout");
        if (pos >= head.size() - 5)
            head.expand(HEAD_BUFFER_STEP);
        int r = m_iTransport->Read(head.data() + pos, 1);
        if (r < 0)
            UHTTP_FAIL("m_iTransport->Read() error");
        if (r == 0)
            continue;
        pos += r;
        // LF, any byte, LF: the end of a head whose last line is an empty CRLF line.
        if (pos >= 3 && head.data()[pos - 1] == '\n' && head.data()[pos - 3] == '\n')
            break;
        if (pos >= HEAD_MAX_BYTES)
            UHTTP_FAIL("header length exceeded maximum allowed value. Abort.");
    }
    head.data()[pos - 1] = '\0';
    if (!a_header.Parse(head.get()))
        UHTTP_FAIL("Could not parse HTTP header");
    ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "header, pos", MaskCookies(head.get()), pos);
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "server HTTP code", a_header.GetStatusCode());
}

// RFC 9112 section 6.3: the Content-Length of a reply, -1 without one. Every line, and every
// comma-separated item in them, must be the same run of decimal digits; anything else (a sign,
// a number beyond 64 bits, lines that disagree) makes the reply's framing invalid: -2.
long long UHTTP::ContentLength(const UHTTPHeader& a_header)
{
    long long nLength = -1;
    CString strLine;
    for (int i = 0; a_header.GetValue("Content-Length", i, strLine); ++i) {
        int nStart = 0;
        for (;;) {
            int nComma = strLine.Find(',', nStart);
            CString strItem = strLine.Mid(nStart, (nComma < 0 ? strLine.GetLength() : nComma) - nStart);
            strItem.Trim();
            if (strItem.IsEmpty() || strItem.SpanIncluding("0123456789").GetLength() != strItem.GetLength())
                return -2;
            unsigned long long nValue = 0;
            for (int k = 0; k < strItem.GetLength(); ++k) {
                const unsigned nDigit = static_cast<unsigned>(strItem[k] - '0');
                if (nValue > (static_cast<unsigned long long>(LLONG_MAX) - nDigit) / 10)
                    return -2;
                nValue = nValue * 10 + nDigit;
            }
            if (nLength >= 0 && static_cast<unsigned long long>(nLength) != nValue)
                return -2;
            nLength = static_cast<long long>(nValue);
            if (nComma < 0)
                break;
            nStart = nComma + 1;
        }
    }
    return nLength;
}

void UHTTP::ReadBody(const UHTTPHeader& a_header, AutoMemory& a_body, int& a_nReceived)
{
    const long long nLength = ContentLength(a_header);
    if (nLength == -2)
        UHTTP_FAIL("invalid Content-Length");
    // As a byte count: -1 reads until the connection ends; a length beyond the body limit fails at
    // the limit.
    const unsigned nToRead = nLength > static_cast<long long>(BODY_MAX_BYTES) + 1
                                 ? static_cast<unsigned>(BODY_MAX_BYTES) + 1
                                 : static_cast<unsigned>(nLength);
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "bytes to read", nToRead);
    if (nToRead == 0)
        return;

    unsigned char scratch[BODY_CHUNK + 1];
    for (;;) {
        const ULONGLONG tNote = now();
        if (tNote - m_tRequestStart > static_cast<ULONGLONG>(REPLY_MAX_MS))
            UHTTP_FAIL("response took too long in all");
        while (m_iTransport->isAvailable(POLL_MS) == 0)
            if (now() - tNote > static_cast<ULONGLONG>(BODY_IDLE_MS))
                UHTTP_FAIL("response body wait timeout");
        int r = m_iTransport->Read(scratch, BODY_CHUNK);
        if (r < 0) {
            // The server closed the connection: the end of a body without a length, too early for one
            // with a length.
            if (nLength >= 0)
                UHTTP_FAIL("response body incomplete");
            return;
        }
        if (r == 0) {
            PauseMs(EMPTY_READ_PAUSE_MS);
            if (static_cast<unsigned>(a_nReceived) >= nToRead)
                return;
            continue;
        }
        if (a_nReceived + r > BODY_MAX_BYTES)
            UHTTP_FAIL("response length exceeded maximum allowed value. Abort.");
        if (a_nReceived + r >= a_body.size())
            a_body.expand(BODY_GROWTH);
        std::memcpy(a_body.data() + a_nReceived, scratch, static_cast<size_t>(r));
        a_nReceived += r;
        if (static_cast<unsigned>(a_nReceived) >= nToRead)
            return;
    }
}

int UHTTP::makeRequest(const char* a_pszRequest, AutoMemory& a_body, UHTTPHeader& a_header)
{
    int nResult = 0;
    try {
        ReadHead(a_pszRequest, a_header);
    } catch (const UBreakException&) {
        nResult = 0;
    } catch (const UException& e) {
        nResult = e.GetErrorCode();
        uLogCaught(kHeadOperation, nullptr, __FILE__, __LINE__, __func__);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        nResult = -1;
        ULOG_ERROR("%1, %2", kHeadOperation, e.what());
    } catch (...) {
        nResult = -1;
        uLogCaught(kHeadOperation, nullptr, __FILE__, __LINE__, __func__);
    }
    // The caller closes or deletes its stack after a failed head.
    if (nResult < 0)
        return nResult;

    int nReceived = 0;
    try {
        ReadBody(a_header, a_body, nReceived);
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        nResult = e.GetErrorCode();
        uLogCaught(kBodyOperation, nullptr, __FILE__, __LINE__, __func__);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        nResult = -1;
        ULOG_ERROR("%1, %2", kBodyOperation, e.what());
    } catch (...) {
        nResult = -1;
        uLogCaught(kBodyOperation, nullptr, __FILE__, __LINE__, __func__);
    }
    m_iTransport->Close();
    try {
        if (nReceived >= a_body.size())
            a_body.ensure(static_cast<unsigned>(nReceived) + 1);
        a_body.data()[nReceived] = 0;
    } catch (...) {
        nResult = -1;
        uLogCaught(kBodyOperation, nullptr, __FILE__, __LINE__, __func__);
    }
    return nResult;
}
