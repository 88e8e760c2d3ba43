#include <base/UCryptedString.h>

#include <base/CRFCBase64.h>

#include <atomic>
#include <cstring>
#include <string.h>
#include <vector>

namespace {

std::atomic<UCryptedString::ProtectionHook> g_pfnProtect{nullptr};
std::atomic<UCryptedString::ProtectionHook> g_pfnUnprotect{nullptr};

constexpr unsigned BLOCK = 16;

// A byte vector wiped before it is freed; sized once, never reallocated.
struct WipedBytes {
    std::vector<unsigned char> v;
    explicit WipedBytes(size_t a_n) : v(a_n) {}
    ~WipedBytes()
    {
        if (!v.empty())
            explicit_bzero(v.data(), v.size());
    }
};

} // namespace

void UCryptedString::setProtectionHook(ProtectionHook a_pfnProtect, ProtectionHook a_pfnUnprotect)
{
    g_pfnProtect = a_pfnProtect;
    g_pfnUnprotect = a_pfnUnprotect;
}

// The input text may be a_result's own buffer: a_result is written only once it has been read.
int UCryptedString::EncryptString(const char* a_pszClear, CString& a_result)
{
    size_t len = a_pszClear ? std::strlen(a_pszClear) : 0;
    if (len == 0) {
        a_result.Empty();
        return 0;
    }
    unsigned pad = BLOCK - unsigned(len % BLOCK);
    WipedBytes buf(len + pad);
    std::memcpy(buf.v.data(), a_pszClear, len);
    std::memset(buf.v.data() + len, static_cast<int>(pad), pad);
    if (ProtectionHook hook = g_pfnProtect.load())
        if (hook(buf.v.data(), static_cast<unsigned>(buf.v.size())) != 0) {
            a_result.Empty();
            return -1;
        }
    CString out;
    CRFCBase64::Encode(buf.v.data(), static_cast<int>(buf.v.size()), out);
    a_result = out;
    return 0;
}

int UCryptedString::EncryptString(CString& a_str)
{
    CString result;
    int rc = EncryptString(a_str, result);
    CleanString(a_str);
    a_str = result;
    return rc;
}

int UCryptedString::DecryptString(const char* a_pszProtected, CString& a_result)
{
    if (!a_pszProtected || !*a_pszProtected) {
        a_result.Empty();
        return 0;
    }
    WipedBytes buf(std::strlen(a_pszProtected) / 4 * 3);
    int n = CRFCBase64::DecodeStrict(a_pszProtected, buf.v.data(), static_cast<int>(buf.v.size()));
    // Read in full: from here on a_result may be written even when it held the input.
    a_result.Empty();
    if (n <= 0 || n % BLOCK != 0)
        return -1;
    if (ProtectionHook hook = g_pfnUnprotect.load())
        if (hook(buf.v.data(), static_cast<unsigned>(n)) != 0)
            return -1;
    unsigned pad = buf.v[size_t(n) - 1];
    if (pad == 0 || pad > BLOCK)
        return -1;
    for (unsigned i = 0; i < pad; ++i)
        if (buf.v[size_t(n) - 1 - i] != pad)
            return -1;
    a_result = CString(reinterpret_cast<const char*>(buf.v.data()), n - static_cast<int>(pad));
    return 0;
}

int UCryptedString::DecryptString(CString& a_str)
{
    CString result;
    int rc = DecryptString(a_str, result);
    if (rc == 0)
        a_str = result;
    return rc;
}

void UCryptedString::CleanString(CString& a_str)
{
    int len = a_str.GetLength();
    if (len > 0) {
        // GetBuffer gives this string its own buffer: other copies keep theirs intact.
        char* p = a_str.GetBuffer(0);
        explicit_bzero(p, static_cast<size_t>(len));
        a_str.ReleaseBuffer(0);
    }
    a_str.Empty();
}

void UCryptedString::CleanMemory(unsigned char* a_pData, unsigned a_nLength)
{
    if (a_pData && a_nLength)
        explicit_bzero(a_pData, a_nLength);
}

UEncryptedString::UEncryptedString(const char* a_pszClear)
{
    UCryptedString::EncryptString(a_pszClear, m_str);
}

UEncryptedString::~UEncryptedString()
{
    UCryptedString::CleanString(m_str);
}
