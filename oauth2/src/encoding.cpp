#include <oauth2/encoding.h>

#include <base/URLCoding.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace oauth2 {

std::string base64_encode(const std::string& a_bytes)
{
    if (a_bytes.empty())
        return {};
    std::string out(4 * ((a_bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(a_bytes.data()), static_cast<int>(a_bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

namespace {

int base64Value(unsigned char a_c)
{
    if (a_c >= 'A' && a_c <= 'Z')
        return a_c - 'A';
    if (a_c >= 'a' && a_c <= 'z')
        return a_c - 'a' + 26;
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0' + 52;
    if (a_c == '+')
        return 62;
    if (a_c == '/')
        return 63;
    return -1;
}

} // namespace

std::string base64_decode(const std::string& a_text)
{
    // Strict: whole groups of the alphabet, "=" only as the last one or two characters, and no
    // stray bits under the padding; anything else is no Base64.
    if (a_text.empty() || a_text.size() % 4 != 0)
        return {};
    std::string out;
    out.reserve(a_text.size() / 4 * 3);
    for (size_t i = 0; i < a_text.size(); i += 4) {
        const bool last = i + 4 == a_text.size();
        unsigned acc = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(a_text[i + k]);
            int v = 0;
            if (c == '=' && last && k >= 2)
                ++pad;
            else if (pad || (v = base64Value(c)) < 0)
                return {};
            acc = (acc << 6) | static_cast<unsigned>(v);
        }
        if ((pad == 1 && (acc & 0xFF)) || (pad == 2 && (acc & 0xFFFF)))
            return {};
        out.push_back(static_cast<char>(acc >> 16));
        if (pad < 2)
            out.push_back(static_cast<char>((acc >> 8) & 0xFF));
        if (pad < 1)
            out.push_back(static_cast<char>(acc & 0xFF));
    }
    return out;
}

std::string base64_remove_padding(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size());
    for (char c : a_text)
        if (c != '=')
            out.push_back(c);
    return out;
}

std::string base64_to_base64url(const std::string& a_text)
{
    std::string out = a_text;
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::string base64_urlencode_no_padding(const std::string& a_bytes)
{
    return base64_to_base64url(base64_remove_padding(base64_encode(a_bytes)));
}

std::vector<char> URLEncode_impl(const char* a_pBytes, size_t a_nLength)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<char> out;
    if (!a_pBytes)
        return out;
    out.reserve(3 * a_nLength);
    for (size_t i = 0; i < a_nLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(a_pBytes[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    out.shrink_to_fit();
    return out;
}

std::string URLEncode(const std::string& a_bytes)
{
    const std::vector<char> v = URLEncode_impl(a_bytes.data(), a_bytes.size());
    return std::string(v.begin(), v.end());
}

std::string URLDecode(const std::string& a_text)
{
    const std::vector<char> v = URLDecode_impl<char>(a_text.data(), a_text.size());
    return std::string(v.begin(), v.end());
}

std::string sha256_digest(const std::string& a_bytes)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string to_hex_stirng(const std::string& a_bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * a_bytes.size());
    for (unsigned char c : a_bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
    return out;
}

std::string sha256(const std::string& a_bytes)
{
    return to_hex_stirng(sha256_digest(a_bytes));
}

int32_t INT64ToINT32(uint64_t a_value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a_value & 0xFFFFFFFFu));
}

} // namespace oauth2
