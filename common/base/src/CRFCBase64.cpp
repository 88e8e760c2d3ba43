#include <base/CRFCBase64.h>

#include <cstring>
#include <string.h>
#include <string>

namespace {

// Decoded or encoded scratch text may be a password: wiped before it is freed.
struct WipedString {
    std::string s;
    ~WipedString() { explicit_bzero(s.data(), s.size()); }
};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

void decodeLenient(const char* a_pszText, std::string& a_out)
{
    if (!a_pszText)
        return;
    a_out.reserve(std::strlen(a_pszText) / 4 * 3 + 3); // no reallocation: no stray copies
    unsigned acc = 0;
    int bits = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(a_pszText); *p && *p < 0x80; ++p) {
        int v = value(*p);
        if (v < 0)
            continue;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            a_out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
}

template <class Out>
bool decodeStrict(const char* a_pszText, Out& a_out)
{
    if (!a_pszText)
        return true;
    size_t n = std::strlen(a_pszText);
    if (n % 4 != 0)
        return false;
    a_out.reserve(n / 4 * 3);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a_pszText);
    for (size_t i = 0; i < n; i += 4) {
        bool last = i + 4 == n;
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = p[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad)
                return false; // data after "="
            v[k] = value(c);
            if (v[k] < 0)
                return false;
        }
        unsigned acc = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        if ((pad == 1 && (acc & 0xFF)) || (pad == 2 && (acc & 0xFFFF)))
            return false;
        a_out.push_back(static_cast<char>(acc >> 16));
        if (pad < 2)
            a_out.push_back(static_cast<char>((acc >> 8) & 0xFF));
        if (pad < 1)
            a_out.push_back(static_cast<char>(acc & 0xFF));
    }
    return true;
}

int appendTo(const std::string& a_bytes, CArray<unsigned char, unsigned char>& a_out)
{
    for (char c : a_bytes)
        a_out.Add(static_cast<unsigned char>(c));
    return static_cast<int>(a_bytes.size());
}

int appendTo(const std::string& a_bytes, CString& a_out)
{
    a_out.Append(a_bytes.data(), static_cast<int>(a_bytes.size()));
    return static_cast<int>(a_bytes.size());
}

// A caller's fixed buffer as decoding target.
struct FixedSink {
    unsigned char* p;
    size_t room;
    size_t n = 0;
    bool overflow = false;
    void reserve(size_t) {}
    void push_back(char c)
    {
        if (n < room)
            p[n++] = static_cast<unsigned char>(c);
        else
            overflow = true;
    }
};

} // namespace

int CRFCBase64::DecodeStrict(const char* a_pszText, unsigned char* a_pOut, int a_nRoom)
{
    if (!a_pOut || a_nRoom < 0)
        return -1;
    FixedSink sink{a_pOut, size_t(a_nRoom)};
    if (!decodeStrict(a_pszText, sink) || sink.overflow) {
        explicit_bzero(a_pOut, sink.n);
        return -1;
    }
    return static_cast<int>(sink.n);
}

int CRFCBase64::Encode(const unsigned char* a_pData, int a_nLength, CString& a_out)
{
    if (!a_pData || a_nLength <= 0)
        return 0;
    WipedString w;
    std::string& s = w.s;
    s.reserve((size_t(a_nLength) + 2) / 3 * 4);
    int i = 0;
    for (; i + 3 <= a_nLength; i += 3) {
        unsigned v = unsigned(a_pData[i]) << 16 | unsigned(a_pData[i + 1]) << 8 | a_pData[i + 2];
        s += kAlphabet[v >> 18];
        s += kAlphabet[(v >> 12) & 63];
        s += kAlphabet[(v >> 6) & 63];
        s += kAlphabet[v & 63];
    }
    if (i < a_nLength) {
        unsigned v = unsigned(a_pData[i]) << 16;
        if (i + 1 < a_nLength)
            v |= unsigned(a_pData[i + 1]) << 8;
        s += kAlphabet[v >> 18];
        s += kAlphabet[(v >> 12) & 63];
        s += i + 1 < a_nLength ? kAlphabet[(v >> 6) & 63] : '=';
        s += '=';
    }
    a_out.Append(s.data(), static_cast<int>(s.size()));
    return static_cast<int>(s.size());
}

CString CRFCBase64::Encode(const char* a_pszText)
{
    CString out;
    if (a_pszText)
        Encode(reinterpret_cast<const unsigned char*>(a_pszText), static_cast<int>(std::strlen(a_pszText)), out);
    return out;
}

CString CRFCBase64::Encode(const unsigned char* a_pData, int a_nLength)
{
    CString out;
    Encode(a_pData, a_nLength, out);
    return out;
}

int CRFCBase64::Decode(const char* a_pszText, CArray<unsigned char, unsigned char>& a_out)
{
    WipedString bytes;
    decodeLenient(a_pszText, bytes.s);
    return appendTo(bytes.s, a_out);
}

int CRFCBase64::Decode(const char* a_pszText, CString& a_out)
{
    WipedString bytes;
    decodeLenient(a_pszText, bytes.s);
    return appendTo(bytes.s, a_out);
}

int CRFCBase64::DecodeStrict(const char* a_pszText, CArray<unsigned char, unsigned char>& a_out)
{
    WipedString bytes;
    if (!decodeStrict(a_pszText, bytes.s))
        return -1;
    return appendTo(bytes.s, a_out);
}

int CRFCBase64::DecodeStrict(const char* a_pszText, CString& a_out)
{
    WipedString bytes;
    if (!decodeStrict(a_pszText, bytes.s))
        return -1;
    return appendTo(bytes.s, a_out);
}
