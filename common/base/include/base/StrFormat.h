// StrFormat: positional formatting with the placeholders %0 to %9.
// Each arg() replaces every occurrence of the lowest-numbered placeholder still in the
// template by the argument's text. Argument texts are taken literally: a "%1" or "%%" inside
// an argument is never replaced or collapsed. "%%" in the template stands for one "%" in the
// finished text (and is never the start of a placeholder). When no placeholder is left, an
// argument is dropped, unless append mode is on (sfmt switches it on): then ", " and the
// argument's text are appended. A placeholder never filled stays in the text as it is.
//
//   sfmt("%1, %2", "Connected", 3)          → "Connected, 3"
//   sfmt("PAC file url", url)               → "PAC file url, " + url
//   sfmt("rate %1%%", 5)                    → "rate 5%"
#pragma once

#include <base/CString.h>
#include <base/strings.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// CoreFoundation's string object (CFStringRef is a pointer to it).
struct __CFString;

// argHex as a value, so it can be passed through sfmt(...): sfmt("%1, %2", "code", Hex(n)).
struct Hex {
    unsigned long long value;
    explicit Hex(unsigned long long a_n) : value(a_n) {}
    explicit Hex(long long a_n) : value(static_cast<unsigned long long>(a_n)) {}
    explicit Hex(unsigned long a_n) : value(a_n) {}
    explicit Hex(long a_n) : value(static_cast<unsigned long>(a_n)) {}
    explicit Hex(unsigned int a_n) : value(a_n) {}
    explicit Hex(int a_n) : value(static_cast<unsigned int>(a_n)) {} // 32-bit codes zero-extended
};

class StrFormat {
public:
    explicit StrFormat(const char* a_pszTemplate, bool a_bAppendMode = false);

    StrFormat& setAppendMode(bool a_bOn)
    {
        m_bAppend = a_bOn;
        return *this;
    }

    StrFormat& arg(const char* a_psz); // null counts as empty
    StrFormat& arg(char* a_psz) { return arg(static_cast<const char*>(a_psz)); }
    StrFormat& arg(const CString& a_str);
    StrFormat& arg(const std::string& a_str);
    StrFormat& arg(std::string_view a_str);
    StrFormat& arg(const wchar_t* a_pwsz);
    StrFormat& arg(const std::wstring& a_str);
    StrFormat& arg(bool a_b);  // "true" / "false"
    StrFormat& arg(char a_ch); // the character
    StrFormat& arg(signed char a_n);
    StrFormat& arg(unsigned char a_n);
    StrFormat& arg(short a_n);
    StrFormat& arg(unsigned short a_n);
    StrFormat& arg(int a_n);
    StrFormat& arg(unsigned int a_n);
    StrFormat& arg(long a_n);
    StrFormat& arg(unsigned long a_n);
    StrFormat& arg(long long a_n);
    StrFormat& arg(unsigned long long a_n);
    StrFormat& arg(double a_d);
    StrFormat& arg(const void* a_p); // the createString(const void*) form
    // A CoreFoundation string (CFStringRef, CFMutableStringRef) as its UTF-8 text; null as "(nil)",
    // as the desktop code's createString gives a null platform string.
    // A template, so it is compiled only where such a string is passed, which is code that
    // includes CoreFoundation: its calls are found there through the argument's type, and base
    // itself neither includes nor links CoreFoundation.
    template <class S>
    requires std::is_same_v<std::remove_const_t<S>, __CFString> StrFormat& arg(S* a_str)
    {
        return addText(CFText(a_str));
    }
    // "0x" and lower-case hexadecimal; pass 32-bit codes zero-extended (-4 → 0xfffffffc).
    StrFormat& arg(const StrFormat& a_inner) { return arg(a_inner.str()); }
    StrFormat& argHex(unsigned long long a_n);
    StrFormat& argHex(long long a_n) { return argHex(static_cast<unsigned long long>(a_n)); }
    StrFormat& argHex(unsigned long a_n) { return argHex(static_cast<unsigned long long>(a_n)); }
    StrFormat& argHex(long a_n) { return argHex(static_cast<unsigned long long>(a_n)); }
    StrFormat& argHex(unsigned int a_n) { return argHex(static_cast<unsigned long long>(a_n)); }
    StrFormat& argHex(int a_n) { return argHex(static_cast<unsigned long long>(static_cast<unsigned int>(a_n))); }
    StrFormat& arg(const Hex& a_hex) { return argHex(a_hex.value); }

    // The finished text ("%%" collapsed); valid until the next arg() or the object's end.
    operator const char*() const;
    const char* c_str() const { return static_cast<const char*>(*this); }
    CString str() const;
    operator CString() const { return str(); }

private:
    struct Piece {
        std::string text;
        bool literal; // an argument's text: never searched, never collapsed
    };
    std::vector<Piece> m_pieces;
    bool m_bAppend;
    mutable std::string m_strResult;
    mutable bool m_bDirty = true;

    StrFormat& addText(std::string_view a_text);

    template <class S>
    static std::string CFText(S* a_str)
    {
        if (a_str == nullptr)
            return "(nil)";
        const unsigned kUTF8 = 0x08000100u; // kCFStringEncodingUTF8, a fixed value of the framework
        if (const char* p = CFStringGetCStringPtr(a_str, kUTF8))
            return p;
        const auto nUnits = CFStringGetLength(a_str);
        std::string text(static_cast<size_t>(nUnits) * 3 + 1, '\0'); // a UTF-16 unit: at most 3 bytes
        if (!CFStringGetCString(a_str, text.data(), static_cast<decltype(nUnits)>(text.size()), kUTF8))
            return std::string();
        text.resize(std::strlen(text.c_str()));
        return text;
    }
};

// A StrFormat in append mode.
inline StrFormat sfmt(const char* a_pszTemplate)
{
    return StrFormat(a_pszTemplate, true);
}

// sfmt with its arguments in one call: sfmt("%1, %2", a, b).
template <class A, class... Rest>
inline StrFormat sfmt(const char* a_pszTemplate, const A& a_first, const Rest&... a_rest)
{
    StrFormat f(a_pszTemplate, true);
    f.arg(a_first);
    (f.arg(a_rest), ...);
    return f;
}
