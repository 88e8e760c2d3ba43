#include "CFInternal.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace {

// Decodes one UTF-8 sequence at a_s[a_i]; advances a_i. -1 for an invalid sequence.
long DecodeUTF8(const std::string& a_s, size_t& a_i)
{
    const auto b0 = static_cast<unsigned char>(a_s[a_i]);
    int n;
    long cp;
    if (b0 < 0x80) {
        ++a_i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        cp = b0 & 0x07;
    } else {
        return -1;
    }
    if (a_i + n >= a_s.size())
        return -1;
    for (int k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(a_s[a_i + k]);
        if ((b & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    static const long kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    a_i += n + 1;
    return cp;
}

bool ValidUTF8(const std::string& a_s)
{
    for (size_t i = 0; i < a_s.size();)
        if (DecodeUTF8(a_s, i) < 0)
            return false;
    return true;
}

// Formatted text with bytes that are no UTF-8 (a "%s" or "%c" argument): each such byte becomes
// U+FFFD, so that every stored string stays valid UTF-8 for the calls that walk its characters.
std::string ValidText(std::string a_s)
{
    if (ValidUTF8(a_s))
        return a_s;
    std::string out;
    for (size_t i = 0; i < a_s.size();) {
        const size_t start = i;
        if (DecodeUTF8(a_s, i) < 0) {
            out += "\xEF\xBF\xBD";
            i = start + 1;
        } else {
            out.append(a_s, start, i - start);
        }
    }
    return out;
}

void AppendUTF8(std::string& a_out, unsigned long a_cp)
{
    if (a_cp < 0x80) {
        a_out += static_cast<char>(a_cp);
    } else if (a_cp < 0x800) {
        a_out += static_cast<char>(0xC0 | (a_cp >> 6));
        a_out += static_cast<char>(0x80 | (a_cp & 0x3F));
    } else if (a_cp < 0x10000) {
        a_out += static_cast<char>(0xE0 | (a_cp >> 12));
        a_out += static_cast<char>(0x80 | ((a_cp >> 6) & 0x3F));
        a_out += static_cast<char>(0x80 | (a_cp & 0x3F));
    } else {
        a_out += static_cast<char>(0xF0 | (a_cp >> 18));
        a_out += static_cast<char>(0x80 | ((a_cp >> 12) & 0x3F));
        a_out += static_cast<char>(0x80 | ((a_cp >> 6) & 0x3F));
        a_out += static_cast<char>(0x80 | (a_cp & 0x3F));
    }
}

std::vector<UniChar> ToUTF16(const std::string& a_s)
{
    std::vector<UniChar> out;
    for (size_t i = 0; i < a_s.size();) {
        long cp = DecodeUTF8(a_s, i);
        if (cp < 0)
            break; // stored text is always valid
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<UniChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<UniChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<UniChar>(cp));
        }
    }
    return out;
}

// Bytes in an encoding → UTF-8 text; false when they are not valid in it. MacRoman is taken
// for its ASCII half only: its upper half has no use in the system.
bool DecodeBytes(const char* a_bytes, size_t a_len, CFStringEncoding a_encoding, std::string& a_out)
{
    a_out.clear();
    switch (a_encoding) {
    case kCFStringEncodingUTF8:
        a_out.assign(a_bytes, a_len);
        return ValidUTF8(a_out);
    case kCFStringEncodingISOLatin1:
        for (size_t i = 0; i < a_len; ++i)
            AppendUTF8(a_out, static_cast<unsigned char>(a_bytes[i]));
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        for (size_t i = 0; i < a_len; ++i)
            if (static_cast<unsigned char>(a_bytes[i]) >= 0x80)
                return false;
        a_out.assign(a_bytes, a_len);
        return true;
    default:
        return false;
    }
}

// UTF-8 text → bytes in an encoding; false when a character has no form there.
bool EncodeText(const std::string& a_text, CFStringEncoding a_encoding, std::string& a_out)
{
    switch (a_encoding) {
    case kCFStringEncodingUTF8:
        a_out = a_text;
        return true;
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman: {
        const long limit = a_encoding == kCFStringEncodingISOLatin1 ? 0xFF : 0x7F;
        a_out.clear();
        for (size_t i = 0; i < a_text.size();) {
            const long cp = DecodeUTF8(a_text, i);
            if (cp < 0 || cp > limit)
                return false;
            a_out += static_cast<char>(cp);
        }
        return true;
    }
    default:
        return false;
    }
}

__CFString* Str(CFStringRef a_s)
{
    return cfCast<__CFString>(a_s, kCFTypeIDString);
}

CFStringRef NewString(std::string a_text)
{
    auto* s = new __CFString;
    s->m_text = std::move(a_text);
    return s;
}

// One printf conversion of any length (the format is built from the caller's, checked above).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
void AppendF(std::string& a_out, const std::string& a_spec, T a_value)
{
    const int n = std::snprintf(nullptr, 0, a_spec.c_str(), a_value);
    if (n <= 0)
        return;
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), a_spec.c_str(), a_value);
    a_out.append(buf.data(), static_cast<size_t>(n));
}
#pragma GCC diagnostic pop

// printf conversions and %@ over a va_list.
std::string Format(const std::string& a_format, va_list a_args)
{
    std::string out;
    const char* p = a_format.c_str();
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string conversion = "%";
        while (*p && std::strchr("-+ #0'", *p))
            conversion += *p++;
        if (*p == '*') {
            conversion += std::to_string(va_arg(a_args, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                conversion += *p++;
        }
        if (*p == '.') {
            conversion += *p++;
            if (*p == '*') {
                conversion += std::to_string(va_arg(a_args, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    conversion += *p++;
            }
        }
        std::string length;
        while (*p && std::strchr("hlqLzjt", *p))
            length += *p++;
        if (length == "q")
            length = "ll";
        const char conv = *p;
        if (!conv) {
            out.append(start);
            break;
        }
        ++p;
        switch (conv) {
        case '@': {
            std::string d;
            cfDescribe(va_arg(a_args, CFTypeRef), d);
            AppendF(out, conversion + "s", d.c_str());
            break;
        }
        case 's': {
            const char* s = va_arg(a_args, const char*);
            AppendF(out, conversion + "s", s ? s : "(null)");
            break;
        }
        case 'c':
            AppendF(out, conversion + "c", va_arg(a_args, int));
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            const std::string f = conversion + length + conv;
            if (length == "ll" || length == "j")
                AppendF(out, f, va_arg(a_args, long long));
            else if (length == "l" || length == "z" || length == "t")
                AppendF(out, f, va_arg(a_args, long));
            else
                AppendF(out, f, va_arg(a_args, int));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L")
                AppendF(out, conversion + "L" + conv, va_arg(a_args, long double));
            else
                AppendF(out, conversion + conv, va_arg(a_args, double));
            break;
        case 'p':
            AppendF(out, conversion + "p", va_arg(a_args, void*));
            break;
        default: // an unknown conversion stays as written and takes no argument
            out.append(start, p);
            break;
        }
    }
    return out;
}

} // namespace

bool __CFString::equal(const __CFRuntimeBase* a_other) const
{
    return m_text == static_cast<const __CFString*>(a_other)->m_text;
}

CFHashCode __CFString::hash() const
{
    return cfHashBytes(m_text.data(), m_text.size());
}

CFStringRef cfStringFromUTF8(std::string a_text)
{
    return NewString(std::move(a_text));
}

CFStringRef __CFStringMakeConstantString(const char* a_cStr)
{
    // Never destroyed: constants stay valid through the program's exit.
    static auto* lock = new std::mutex;
    static auto* interned = new std::map<std::string, __CFString*>;
    if (!a_cStr)
        return nullptr;
    std::lock_guard<std::mutex> guard(*lock);
    auto it = interned->find(a_cStr);
    if (it != interned->end())
        return it->second;
    auto* s = new __CFString;
    s->m_text = a_cStr;
    s->m_immortal = true;
    cfUncountLive();
    interned->emplace(a_cStr, s);
    return s;
}

CFTypeID CFStringGetTypeID()
{
    return kCFTypeIDString;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* a_cStr, CFStringEncoding a_encoding)
{
    if (!a_cStr)
        return nullptr;
    std::string text;
    if (!DecodeBytes(a_cStr, std::strlen(a_cStr), a_encoding, text))
        return nullptr;
    return NewString(std::move(text));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* a_bytes, CFIndex a_numBytes,
                                    CFStringEncoding a_encoding, Boolean a_isExternalRepresentation)
{
    if (a_numBytes < 0 || (!a_bytes && a_numBytes > 0))
        return nullptr;
    // An external representation may begin with a byte-order mark, which is no character.
    if (a_isExternalRepresentation && a_encoding == kCFStringEncodingUTF8 && a_numBytes >= 3 && a_bytes[0] == 0xEF &&
        a_bytes[1] == 0xBB && a_bytes[2] == 0xBF) {
        a_bytes += 3;
        a_numBytes -= 3;
    }
    std::string text;
    if (!DecodeBytes(reinterpret_cast<const char*>(a_bytes), static_cast<size_t>(a_numBytes), a_encoding, text))
        return nullptr;
    return NewString(std::move(text));
}

CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef a_alloc, const UInt8* a_bytes, CFIndex a_numBytes,
                                          CFStringEncoding a_encoding, Boolean a_isExternal,
                                          CFAllocatorRef a_deallocator)
{
    CFStringRef s = CFStringCreateWithBytes(a_alloc, a_bytes, a_numBytes, a_encoding, a_isExternal);
    if (a_deallocator != kCFAllocatorNull) {
        if (s)
            Str(s)->m_noCopyBytes = const_cast<UInt8*>(a_bytes);
        else
            std::free(const_cast<UInt8*>(a_bytes)); // taken over even on failure
    }
    return s;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* a_chars, CFIndex a_numChars)
{
    if (a_numChars < 0 || (!a_chars && a_numChars > 0))
        return nullptr;
    std::string text;
    for (CFIndex i = 0; i < a_numChars; ++i) {
        unsigned long cp = a_chars[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < a_numChars && a_chars[i + 1] >= 0xDC00 &&
            a_chars[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (a_chars[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate
        }
        AppendUTF8(text, cp);
    }
    return NewString(std::move(text));
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef a_format,
                                                 va_list a_arguments)
{
    const __CFString* f = Str(a_format);
    if (!f)
        return nullptr;
    va_list copy;
    va_copy(copy, a_arguments);
    std::string text = ValidText(Format(f->m_text, copy));
    va_end(copy);
    return NewString(std::move(text));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef a_alloc, CFDictionaryRef a_options, CFStringRef a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    CFStringRef s = CFStringCreateWithFormatAndArguments(a_alloc, a_options, a_format, args);
    va_end(args);
    return s;
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef a_str)
{
    const __CFString* s = Str(a_str);
    return s ? NewString(s->m_text) : nullptr;
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex)
{
    return new __CFString;
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef a_str)
{
    const __CFString* s = Str(a_str);
    if (!s)
        return nullptr;
    auto* m = new __CFString;
    m->m_text = s->m_text;
    return m;
}

void CFStringAppend(CFMutableStringRef a_str, CFStringRef a_appended)
{
    __CFString* s = Str(a_str);
    const __CFString* t = Str(a_appended);
    if (s && t && !s->m_immortal)
        s->m_text += t->m_text;
}

void CFStringAppendCString(CFMutableStringRef a_str, const char* a_cStr, CFStringEncoding a_encoding)
{
    __CFString* s = Str(a_str);
    std::string text;
    if (s && a_cStr && !s->m_immortal && DecodeBytes(a_cStr, std::strlen(a_cStr), a_encoding, text))
        s->m_text += text;
}

void CFStringAppendFormat(CFMutableStringRef a_str, CFDictionaryRef, CFStringRef a_format, ...)
{
    __CFString* s = Str(a_str);
    const __CFString* f = Str(a_format);
    if (!s || !f || s->m_immortal)
        return;
    va_list args;
    va_start(args, a_format);
    s->m_text += ValidText(Format(f->m_text, args));
    va_end(args);
}

CFIndex CFStringGetLength(CFStringRef a_str)
{
    const __CFString* s = Str(a_str);
    if (!s)
        return 0;
    CFIndex n = 0;
    for (size_t i = 0; i < s->m_text.size();)
        n += DecodeUTF8(s->m_text, i) >= 0x10000 ? 2 : 1;
    return n;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef a_str, CFIndex a_idx)
{
    const __CFString* s = Str(a_str);
    if (!s || a_idx < 0)
        return 0;
    const std::vector<UniChar> u = ToUTF16(s->m_text);
    return static_cast<size_t>(a_idx) < u.size() ? u[static_cast<size_t>(a_idx)] : 0;
}

Boolean CFStringGetCString(CFStringRef a_str, char* a_buffer, CFIndex a_bufferSize, CFStringEncoding a_encoding)
{
    const __CFString* s = Str(a_str);
    if (!s || !a_buffer || a_bufferSize <= 0)
        return false;
    std::string bytes;
    if (!EncodeText(s->m_text, a_encoding, bytes) || bytes.size() + 1 > static_cast<size_t>(a_bufferSize))
        return false;
    std::memcpy(a_buffer, bytes.c_str(), bytes.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef a_str, CFStringEncoding a_encoding)
{
    const __CFString* s = Str(a_str);
    if (!s)
        return nullptr;
    if (a_encoding == kCFStringEncodingUTF8)
        return s->m_text.c_str();
    if (a_encoding == kCFStringEncodingASCII || a_encoding == kCFStringEncodingMacRoman) {
        for (char c : s->m_text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return nullptr;
        return s->m_text.c_str();
    }
    return nullptr;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex a_length, CFStringEncoding a_encoding)
{
    if (a_length < 0)
        return kCFNotFound;
    return a_encoding == kCFStringEncodingUTF8 ? a_length * 3 : a_length;
}

CFStringEncoding CFStringGetSystemEncoding()
{
    return kCFStringEncodingUTF8;
}

CFComparisonResult CFStringCompare(CFStringRef a_str1, CFStringRef a_str2, CFOptionFlags a_options)
{
    const __CFString* a = Str(a_str1);
    const __CFString* b = Str(a_str2);
    const std::string& x = a ? a->m_text : std::string();
    const std::string& y = b ? b->m_text : std::string();
    const int c = (a_options & kCFCompareCaseInsensitive) ? strcasecmp(x.c_str(), y.c_str()) : x.compare(y);
    return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

Boolean CFStringHasPrefix(CFStringRef a_str, CFStringRef a_prefix)
{
    const __CFString* s = Str(a_str);
    const __CFString* p = Str(a_prefix);
    return s && p && s->m_text.compare(0, p->m_text.size(), p->m_text) == 0;
}

Boolean CFStringHasSuffix(CFStringRef a_str, CFStringRef a_suffix)
{
    const __CFString* s = Str(a_str);
    const __CFString* p = Str(a_suffix);
    return s && p && s->m_text.size() >= p->m_text.size() &&
           s->m_text.compare(s->m_text.size() - p->m_text.size(), p->m_text.size(), p->m_text) == 0;
}
