#include <base/strings.h>

#include <base/UErrorLog.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without white space at both ends; false when nothing is left.
bool Trimmed(const char* a_psz, std::string& a_out)
{
    if (a_psz == nullptr)
        return false;
    const char* b = a_psz;
    while (*b != '\0' && IsBlank(*b))
        ++b;
    const char* e = b + std::strlen(b);
    while (e > b && IsBlank(e[-1]))
        --e;
    a_out.assign(b, static_cast<size_t>(e - b));
    return !a_out.empty();
}

bool ParseSigned(const char* a_psz, long long a_min, long long a_max, long long& a_value)
{
    std::string t;
    if (!Trimmed(a_psz, t))
        return false;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i >= t.size())
        return false;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return false;
    errno = 0;
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < a_min || v > a_max)
        return false;
    a_value = v;
    return true;
}

bool ParseUnsigned(const char* a_psz, unsigned long long a_max, unsigned long long& a_value)
{
    std::string t;
    if (!Trimmed(a_psz, t))
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v > a_max)
        return false;
    a_value = v;
    return true;
}

template <class T>
T Report(bool a_bOk, T a_value, T a_default, bool* a_pbOk)
{
    if (a_pbOk != nullptr)
        *a_pbOk = a_bOk;
    return a_bOk ? a_value : a_default;
}

} // namespace

CString createString(const char* a_pszText, int a_nLength, const char* a_pszFallback)
{
    if (a_pszText == nullptr)
        return CString(a_pszFallback);
    if (a_nLength > 0)
        return CString(a_pszText, static_cast<int>(strnlen(a_pszText, static_cast<size_t>(a_nLength))));
    return CString(a_pszText);
}

CString createString(const CString& a_str)
{
    return a_str;
}
CString createString(const std::string& a_str)
{
    return CString(a_str);
}
CString createString(std::string_view a_str)
{
    return CString(a_str);
}

CString createString(const wchar_t* a_pwsz)
{
    if (a_pwsz == nullptr)
        return CString();
    // UTF-8 by hand: the C library's conversion depends on the process locale.
    std::string out;
    for (const wchar_t* p = a_pwsz; *p != 0; ++p) {
        unsigned long c = static_cast<unsigned long>(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return CString(out);
}

CString createString(const std::wstring& a_str)
{
    return createString(a_str.c_str());
}
CString createString(bool a_b)
{
    return CString(a_b ? "true" : "false");
}
CString createString(char a_ch)
{
    return CString(&a_ch, 1);
}
CString createString(signed char a_n)
{
    return createString(static_cast<long long>(a_n));
}
CString createString(unsigned char a_n)
{
    return createString(static_cast<unsigned long long>(a_n));
}
CString createString(short a_n)
{
    return createString(static_cast<long long>(a_n));
}
CString createString(unsigned short a_n)
{
    return createString(static_cast<unsigned long long>(a_n));
}
CString createString(int a_n)
{
    return createString(static_cast<long long>(a_n));
}
CString createString(unsigned int a_n)
{
    return createString(static_cast<unsigned long long>(a_n));
}
CString createString(long a_n)
{
    return createString(static_cast<long long>(a_n));
}
CString createString(unsigned long a_n)
{
    return createString(static_cast<unsigned long long>(a_n));
}

CString createString(long long a_n)
{
    char buf[32];
    int n = std::snprintf(buf, sizeof(buf), "%lld", a_n);
    return CString(buf, n);
}

CString createString(unsigned long long a_n)
{
    char buf[32];
    int n = std::snprintf(buf, sizeof(buf), "%llu", a_n);
    return CString(buf, n);
}

CString createString(double a_d)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof(buf), "%g", a_d);
    return CString(buf, n);
}

CString createString(const void* a_p)
{
    char buf[32];
    int n =
        std::snprintf(buf, sizeof(buf), "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a_p)));
    return CString(buf, n);
}

int toInt(const char* a_pszText, int a_nDefault, bool* a_pbOk)
{
    long long v = 0;
    bool ok = ParseSigned(a_pszText, INT_MIN, INT_MAX, v);
    return Report(ok, static_cast<int>(v), a_nDefault, a_pbOk);
}

long long toINT64(const char* a_pszText, long long a_nDefault, bool* a_pbOk)
{
    long long v = 0;
    bool ok = ParseSigned(a_pszText, LLONG_MIN, LLONG_MAX, v);
    return Report(ok, v, a_nDefault, a_pbOk);
}

DWORD toDWORD(const char* a_pszText, DWORD a_dwDefault, bool* a_pbOk)
{
    unsigned long long v = 0;
    bool ok = ParseUnsigned(a_pszText, 0xFFFFFFFFull, v);
    return Report(ok, static_cast<DWORD>(v), a_dwDefault, a_pbOk);
}

unsigned int toUINT(const char* a_pszText, unsigned int a_nDefault, bool* a_pbOk)
{
    unsigned long long v = 0;
    bool ok = ParseUnsigned(a_pszText, UINT_MAX, v);
    return Report(ok, static_cast<unsigned int>(v), a_nDefault, a_pbOk);
}

unsigned long long toUINT64(const char* a_pszText, unsigned long long a_nDefault, bool* a_pbOk)
{
    unsigned long long v = 0;
    bool ok = ParseUnsigned(a_pszText, ULLONG_MAX, v);
    return Report(ok, v, a_nDefault, a_pbOk);
}

bool toBool(const char* a_pszText, bool a_bDefault, bool* a_pbOk)
{
    std::string t;
    if (!Trimmed(a_pszText, t))
        return Report(false, false, a_bDefault, a_pbOk);
    if (strcasecmp(t.c_str(), "true") == 0)
        return Report(true, true, a_bDefault, a_pbOk);
    if (strcasecmp(t.c_str(), "false") == 0)
        return Report(true, false, a_bDefault, a_pbOk);
    ULOG(LOGLEVEL_STANDARD, "%1, %2", "toBool: not a boolean value", t);
    return Report(false, false, a_bDefault, a_pbOk);
}

CString SFormat(const char* a_pszFormat, ...)
{
    va_list args;
    va_start(args, a_pszFormat);
    CString s = SFormatV(a_pszFormat, args);
    va_end(args);
    return s;
}

CString SFormatV(const char* a_pszFormat, va_list a_args)
{
    CString s;
    s.FormatV(a_pszFormat, a_args);
    return s;
}

const char* SBaseName(const char* a_pszPath)
{
    if (a_pszPath == nullptr)
        return "";
    const char* p = std::strrchr(a_pszPath, '/');
    return p != nullptr ? p + 1 : a_pszPath;
}
