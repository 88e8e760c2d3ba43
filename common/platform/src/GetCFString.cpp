// UTF-8 text of CoreFoundation strings.
#include <platform/GetCFString.h>

#include <cstring>
#include <exception>

std::string GetCFString(CFStringRef a_str)
{
    if (!a_str)
        return std::string();
    if (const char* p = CFStringGetCStringPtr(a_str, kCFStringEncodingUTF8))
        return std::string(p);
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(a_str), kCFStringEncodingUTF8) + 1;
    if (size <= 0)
        return std::string();
    std::string buf;
    try {
        buf.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        return std::string();
    }
    if (!CFStringGetCString(a_str, buf.data(), size, kCFStringEncodingUTF8))
        return std::string();
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}
