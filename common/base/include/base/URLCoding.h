// Percent coding of URL components.
// URLEncode: ASCII letters and digits (and the characters of a_pszKeep) stay, every other byte
// becomes "%" and two upper-case hexadecimal digits; URL_UNRESERVED keeps RFC 3986's unreserved
// set. URLDecode / URLDecode_impl: "%" and two hexadecimal digits (either case)
// become that byte; everything else, "+" included, and every incomplete or invalid "%"
// sequence is copied unchanged. Neither fails.
#pragma once

#include <base/CString.h>

#include <cstddef>
#include <vector>

inline constexpr char URL_UNRESERVED[] = "-._~";
CString URLEncode(const CString& a_str, const char* a_pszKeep = "");
CString URLDecode(const CString& a_str);

namespace url_detail {
inline int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace url_detail

template <class T>
std::vector<T> URLDecode_impl(const T* a_pData, size_t a_nLength)
{
    std::vector<T> out;
    if (!a_pData)
        return out;
    out.reserve(a_nLength);
    for (size_t i = 0; i < a_nLength; ++i) {
        if (a_pData[i] == T('%') && i + 2 < a_nLength) {
            int hi = url_detail::hexValue(static_cast<int>(a_pData[i + 1]));
            int lo = url_detail::hexValue(static_cast<int>(a_pData[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<T>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(a_pData[i]);
    }
    return out;
}
