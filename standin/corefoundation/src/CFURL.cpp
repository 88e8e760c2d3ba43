#include "CFInternal.h"

#include <CoreFoundation/CFURL.h>

#include <cctype>
#include <string>

namespace {

CFTypeID g_urlTypeID = _CFRuntimeRegisterClass("CFURL");

} // namespace

struct __CFURL : __CFRuntimeBase {
    std::string m_text;
    bool m_hasScheme = false;
    std::string m_scheme;
    bool m_hasAuthority = false;
    bool m_hasUser = false, m_hasPassword = false;
    std::string m_user, m_password, m_host;
    int m_port = -1;
    std::string m_path;
    bool m_hasQuery = false;
    std::string m_query;
    CFStringRef m_string = nullptr;

    ~__CFURL() override { CFRelease(m_string); }
    CFTypeID typeID() const override { return g_urlTypeID; }
    bool equal(const __CFRuntimeBase* a_other) const override
    {
        return static_cast<const __CFURL*>(a_other)->m_text == m_text;
    }
    CFHashCode hash() const override { return cfHashBytes(m_text.data(), m_text.size()); }
    void describe(std::string& a_out) const override { a_out += m_text; }
};

namespace {

bool isAllowed(unsigned char a_c)
{
    if (std::isalnum(a_c))
        return true;
    switch (a_c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
        return true;
    default:
        return false;
    }
}

int hexValue(char a_c)
{
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0';
    if (a_c >= 'a' && a_c <= 'f')
        return a_c - 'a' + 10;
    if (a_c >= 'A' && a_c <= 'F')
        return a_c - 'A' + 10;
    return -1;
}

std::string decode(const std::string& a_text)
{
    std::string out;
    for (size_t i = 0; i < a_text.size(); ++i) {
        if (a_text[i] == '%' && i + 2 < a_text.size() && hexValue(a_text[i + 1]) >= 0 && hexValue(a_text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(a_text[i + 1]) * 16 + hexValue(a_text[i + 2]));
            i += 2;
        } else {
            out += a_text[i];
        }
    }
    return out;
}

// Splits an RFC 3986 reference; false for text that is none.
bool parse(__CFURL& a_url)
{
    const std::string& t = a_url.m_text;
    if (t.empty())
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (!isAllowed(c))
            return false;
        if (c == '%' && (i + 2 >= t.size() || hexValue(t[i + 1]) < 0 || hexValue(t[i + 2]) < 0))
            return false;
    }
    std::string rest = t;
    size_t hash = rest.find('#');
    if (hash != std::string::npos)
        rest.resize(hash);
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash) &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool ok = true;
        for (size_t i = 1; i < colon; ++i) {
            char c = rest[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                ok = false;
        }
        if (ok) {
            a_url.m_hasScheme = true;
            a_url.m_scheme = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
        }
    }
    size_t q = rest.find('?');
    if (q != std::string::npos) {
        a_url.m_hasQuery = true;
        a_url.m_query = rest.substr(q + 1);
        rest.resize(q);
    }
    if (rest.compare(0, 2, "//") == 0) {
        a_url.m_hasAuthority = true;
        size_t end = rest.find('/', 2);
        std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        a_url.m_path = end == std::string::npos ? std::string() : rest.substr(end);
        size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            std::string info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            size_t c = info.find(':');
            a_url.m_hasUser = true;
            a_url.m_user = decode(info.substr(0, c));
            if (c != std::string::npos) {
                a_url.m_hasPassword = true;
                a_url.m_password = decode(info.substr(c + 1));
            }
        }
        std::string port;
        if (!authority.empty() && authority[0] == '[') {
            size_t close = authority.find(']');
            if (close == std::string::npos)
                return false;
            a_url.m_host = authority.substr(1, close - 1);
            std::string after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return false;
                port = after.substr(1);
            }
        } else {
            size_t c = authority.rfind(':');
            a_url.m_host = authority.substr(0, c);
            if (c != std::string::npos)
                port = authority.substr(c + 1);
            if (a_url.m_host.find_first_of("[]") != std::string::npos)
                return false;
        }
        if (!port.empty()) {
            if (port.size() > 5)
                return false;
            for (char c : port)
                if (!std::isdigit(static_cast<unsigned char>(c)))
                    return false;
            a_url.m_port = std::stoi(port);
            if (a_url.m_port > 65535)
                return false;
        }
    } else {
        a_url.m_path = rest;
    }
    return true;
}

const __CFURL* URL(CFURLRef a_url)
{
    return cfCast<const __CFURL>(a_url, g_urlTypeID);
}

} // namespace

CFTypeID CFURLGetTypeID()
{
    return g_urlTypeID;
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef a_string, CFURLRef a_base)
{
    const __CFString* s = cfCast<const __CFString>(a_string, kCFTypeIDString);
    if (!s || a_base)
        return nullptr;
    auto* url = new __CFURL;
    url->m_text = s->m_text;
    if (!parse(*url)) {
        delete url;
        return nullptr;
    }
    url->m_string = cfStringFromUTF8(url->m_text);
    return url;
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef a_alloc, const UInt8* a_bytes, CFIndex a_length,
                              CFStringEncoding a_encoding, CFURLRef a_base)
{
    CFStringRef s = CFStringCreateWithBytes(a_alloc, a_bytes, a_length, a_encoding, false);
    if (!s)
        return nullptr;
    CFURLRef url = CFURLCreateWithString(a_alloc, s, a_base);
    CFRelease(s);
    return url;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef a_alloc, CFStringRef a_path, CFURLPathStyle, Boolean)
{
    const __CFString* s = cfCast<const __CFString>(a_path, kCFTypeIDString);
    if (!s || s->m_text.empty() || s->m_text[0] != '/')
        return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (unsigned char c : s->m_text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    CFStringRef str = cfStringFromUTF8(text);
    CFURLRef url = CFURLCreateWithString(a_alloc, str, nullptr);
    CFRelease(str);
    return url;
}

CFStringRef CFURLGetString(CFURLRef a_url)
{
    const __CFURL* u = URL(a_url);
    return u ? u->m_string : nullptr;
}

CFStringRef CFURLCopyScheme(CFURLRef a_url)
{
    const __CFURL* u = URL(a_url);
    return u && u->m_hasScheme ? cfStringFromUTF8(u->m_scheme) : nullptr;
}

CFStringRef CFURLCopyHostName(CFURLRef a_url)
{
    const __CFURL* u = URL(a_url);
    return u && u->m_hasAuthority ? cfStringFromUTF8(decode(u->m_host)) : nullptr;
}

SInt32 CFURLGetPortNumber(CFURLRef a_url)
{
    const __CFURL* u = URL(a_url);
    return u ? u->m_port : -1;
}

CFStringRef CFURLCopyPath(CFURLRef a_url)
{
    const __CFURL* u = URL(a_url);
    return u ? cfStringFromUTF8(u->m_path) : nullptr;
}

CFStringRef CFURLCopyQueryString(CFURLRef a_url, CFStringRef)
{
    const __CFURL* u = URL(a_url);
    return u && u->m_hasQuery ? cfStringFromUTF8(u->m_query) : nullptr;
}

CFStringRef CFURLCopyUserName(CFURLRef a_url)
{
    const __CFURL* u = URL(a_url);
    return u && u->m_hasUser ? cfStringFromUTF8(u->m_user) : nullptr;
}

CFStringRef CFURLCopyPassword(CFURLRef a_url)
{
    const __CFURL* u = URL(a_url);
    return u && u->m_hasPassword ? cfStringFromUTF8(u->m_password) : nullptr;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef a_url, CFURLPathStyle)
{
    const __CFURL* u = URL(a_url);
    return u ? cfStringFromUTF8(decode(u->m_path)) : nullptr;
}
