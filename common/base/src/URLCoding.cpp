#include <base/URLCoding.h>

#include <cstring>

CString URLEncode(const CString& a_str, const char* a_pszKeep)
{
    static const char digits[] = "0123456789ABCDEF";
    CString out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(static_cast<const char*>(a_str));
    int n = a_str.GetLength();
    for (int i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c != 0 && a_pszKeep != nullptr && std::strchr(a_pszKeep, c) != nullptr)) {
            out += static_cast<char>(c);
        } else {
            char enc[3] = {'%', digits[c >> 4], digits[c & 15]};
            out.Append(enc, 3);
        }
    }
    return out;
}

CString URLDecode(const CString& a_str)
{
    std::vector<char> v = URLDecode_impl<char>(a_str, static_cast<size_t>(a_str.GetLength()));
    return CString(v.data(), static_cast<int>(v.size()));
}
