#include <base/StringHelpers.h>

#include <base/UException.h>
#include <base/strings.h>

#include <cstring>
#include <string>

namespace {

inline unsigned char foldAZ(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

} // namespace

int SplitString(const char* a_pszText, CString& a_left, CString& a_right, char a_chSeparator, bool a_bKeepBlanks,
                bool a_bFromEnd)
{
    // The text may be the buffer of a_left or a_right (SplitString(s, s, rest, ...)): assigning
    // to them would free it, so the cut works on a copy.
    const CString text(a_pszText);
    a_left = text;
    a_right.Empty();
    if (text.IsEmpty())
        return -1;
    const char* t = text;
    const char* p = a_bFromEnd ? std::strrchr(t, a_chSeparator) : std::strchr(t, a_chSeparator);
    // strchr finds the terminator for '\0': that is no separator.
    int pos = -1;
    if (p && a_chSeparator != '\0') {
        pos = static_cast<int>(p - t);
        a_left = CString(t, pos);
        a_right = p + 1;
    }
    if (!a_bKeepBlanks) {
        a_left.Trim();
        a_right.Trim();
    }
    return pos;
}

int strcmpi(const char* a_psz1, const char* a_psz2)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(a_psz1 ? a_psz1 : "");
    const unsigned char* b = reinterpret_cast<const unsigned char*>(a_psz2 ? a_psz2 : "");
    for (;; ++a, ++b) {
        int d = int(foldAZ(*a)) - int(foldAZ(*b));
        if (d != 0 || *a == 0)
            return d;
    }
}

int _strcmpi(const char* a_psz1, const char* a_psz2)
{
    return strcmpi(a_psz1, a_psz2);
}

bool ParseNameValue(const char* a_pszLine, CString& a_name, CString& a_value)
{
    if (!a_pszLine)
        return false;
    const char* eq = std::strchr(a_pszLine, '=');
    if (!eq || eq == a_pszLine)
        return false;
    CString name(a_pszLine, static_cast<int>(eq - a_pszLine));
    CString value(eq + 1);
    a_name = name.Trim();
    a_value = value.Trim();
    return true;
}

UINT8 UINT16ToUINT8(UINT16 a_nValue)
{
    return UINT32ToUINT8(a_nValue);
}

UINT8 UINT32ToUINT8(UINT32 a_nValue)
{
    if (a_nValue > 0xFF)
        UTHROW(-1, "EXCEPTION - %s, %s", "input value is greater then UINT8_MAX", std::to_string(a_nValue).c_str());
    return static_cast<UINT8>(a_nValue);
}

UINT16 UINT32ToUINT16(UINT32 a_nValue)
{
    if (a_nValue > 0xFFFF)
        UTHROW(-1, "EXCEPTION - %s, %s", "input value is greater then UINT16_MAX", std::to_string(a_nValue).c_str());
    return static_cast<UINT16>(a_nValue);
}

unsigned short toUINT16(const char* a_pszText, unsigned short a_nDefault, bool* a_pbOk)
{
    if (a_pbOk)
        *a_pbOk = false;
    bool ok = false;
    unsigned long long v = toUINT64(a_pszText, 0, &ok);
    if (!ok)
        return a_nDefault;
    try {
        if (v > 0xFFFFFFFFull)
            UTHROW(-1, "EXCEPTION - %s, %s", "input value is greater then UINT16_MAX", std::to_string(v).c_str());
        unsigned short r = UINT32ToUINT16(static_cast<UINT32>(v));
        if (a_pbOk)
            *a_pbOk = true;
        return r;
    } catch (const UException&) {
        return a_nDefault;
    }
}

namespace {

// A parsed scanf-style bracket expression: 256 membership bits.
bool parseCharClass(const char* a_pszSet, bool a_member[256])
{
    size_t n = std::strlen(a_pszSet);
    if (n < 3 || a_pszSet[0] != '[' || a_pszSet[n - 1] != ']')
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a_pszSet) + 1;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(a_pszSet) + n - 1;
    bool negate = false;
    if (*p == '^') {
        negate = true;
        ++p;
    }
    bool set[256] = {};
    bool first = true;
    if (p >= end) {
        // "[^]" or "[]": only a "]" as first member could follow, and it closes here.
        return false;
    }
    while (p < end) {
        unsigned char c = *p;
        if (!first && c == '-' && p + 1 < end && p[-1] <= p[1]) {
            for (unsigned x = p[-1]; x <= p[1]; ++x)
                set[x] = true;
            p += 2;
            continue;
        }
        set[c] = true;
        first = false;
        ++p;
    }
    for (int i = 0; i < 256; ++i)
        a_member[i] = negate ? !set[i] : set[i];
    a_member[0] = false;
    return true;
}

} // namespace

bool checkCharacterSet(const CString& a_strText, const CString& a_strSet, unsigned long long a_nMaxLength)
{
    try {
        if (a_strText.IsEmpty())
            UTHROW(-1, "EXCEPTION - %s", "input value is empty");
        if (a_nMaxLength != 0 && static_cast<unsigned long long>(a_strText.GetLength()) > a_nMaxLength)
            UTHROW(-1, "EXCEPTION - %s, %s", "input value is too long", std::to_string(a_strText.GetLength()).c_str());
        bool member[256];
        if (!parseCharClass(a_strSet, member))
            UTHROW(-1, "EXCEPTION - %s, %s", "invalid character class", static_cast<const char*>(a_strSet));
        const unsigned char* p = reinterpret_cast<const unsigned char*>(static_cast<const char*>(a_strText));
        for (int i = 0; i < a_strText.GetLength(); ++i)
            if (!member[p[i]])
                UTHROW(-1, "EXCEPTION - %s, %s", "input value contains a character outside the set",
                       static_cast<const char*>(a_strSet));
        return true;
    } catch (const UException&) {
        return false;
    }
}

namespace {

CString hexOf(const unsigned char* a_p, size_t a_n, const char* a_digits)
{
    CString out;
    if (!a_p || a_n == 0)
        return out;
    char* w = out.GetBufferSetLength(static_cast<int>(a_n * 2));
    for (size_t i = 0; i < a_n; ++i) {
        w[2 * i] = a_digits[a_p[i] >> 4];
        w[2 * i + 1] = a_digits[a_p[i] & 15];
    }
    out.ReleaseBuffer(static_cast<int>(a_n * 2));
    return out;
}

} // namespace

CString BinToHex(const unsigned char* a_pData, unsigned a_nLength, unsigned /*a_nFlags*/)
{
    return hexOf(a_pData, a_nLength, "0123456789abcdef");
}

CString encodeToHexWithoutPercent(const char* a_pszText)
{
    if (!a_pszText)
        return CString();
    return hexOf(reinterpret_cast<const unsigned char*>(a_pszText), std::strlen(a_pszText), "0123456789ABCDEF");
}

CString toHex(unsigned long long a_nValue)
{
    CString s;
    s.Format("0x%llx", a_nValue);
    return s;
}

CString& TrimLeft(CString& a_str, char a_ch, int a_nCount)
{
    int n = 0;
    int len = a_str.GetLength();
    while (n < len && a_str.GetAt(n) == a_ch && (a_nCount < 0 || n < a_nCount))
        ++n;
    if (n)
        a_str = a_str.Mid(n);
    return a_str;
}

CString& TrimOnce(CString& a_str, char a_chLeading, char a_chTrailing)
{
    if (!a_str.IsEmpty() && a_str.GetAt(0) == a_chLeading)
        a_str = a_str.Mid(1);
    int len = a_str.GetLength();
    if (len && a_str.GetAt(len - 1) == a_chTrailing)
        a_str = a_str.Left(len - 1);
    return a_str;
}
