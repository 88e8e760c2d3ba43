#include <desktop/Crypto.h>
#include <desktop/NSDataAdditions.h>

#include <base/UErrorLog.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kSessionKeyLength = 32;
constexpr int kBlockSize = 16;

// The platform cipher's status codes, which the log lines carry.
constexpr int kStatusParamError = -4300;
constexpr int kStatusMemoryFailure = -4302;
constexpr int kStatusDecodeError = -4304;
constexpr int kStatusKeySizeError = -4310;

std::mutex g_keyLock; // Init and Shutdown only; readers run between them
unsigned char* g_pSessionKey = nullptr;
size_t g_nSessionKeyBuffer = 0;

const EVP_CIPHER* cipherFor(int a_nKeyLength)
{
    switch (a_nKeyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

void logErrno(const char* a_pszWhat, int a_nErr)
{
    ULOG_ERROR("%1, %2, %3", a_pszWhat, a_nErr, strerror(a_nErr));
}

// AES-CBC with PKCS#7 and a zero IV into a_out (room for the input + one block); 0 and the
// output length, or a status code.
int crypt(bool a_bEncrypt, const unsigned char* a_pIn, int a_nIn, const unsigned char* a_pKey, int a_nKey,
          unsigned char* a_pOut, int& a_nOut)
{
    const EVP_CIPHER* cipher = cipherFor(a_nKey);
    if (!cipher)
        return kStatusKeySizeError;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return kStatusMemoryFailure;
    static const unsigned char kZeroIv[kBlockSize] = {};
    int status = 0;
    int n = 0, last = 0;
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, a_pKey, kZeroIv, a_bEncrypt ? 1 : 0) != 1)
        status = kStatusParamError;
    else if (EVP_CipherUpdate(ctx, a_pOut, &n, a_pIn, a_nIn) != 1 || EVP_CipherFinal_ex(ctx, a_pOut + n, &last) != 1)
        status = a_bEncrypt ? kStatusParamError : kStatusDecodeError;
    EVP_CIPHER_CTX_free(ctx);
    a_nOut = status == 0 ? n + last : 0;
    return status;
}

QByteArray sessionKey()
{
    // Wrapped, not copied: the key never leaves its locked page.
    return g_pSessionKey ? QByteArray::fromRawData(reinterpret_cast<const char*>(g_pSessionKey), kSessionKeyLength)
                         : QByteArray();
}

} // namespace

void* SecureZeroMemory(void* a_p, size_t a_nCount)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(a_p);
    while (a_nCount--)
        *p++ = 0;
    return a_p;
}

void SecureZeroMemory(QByteArray& a_data)
{
    if (!a_data.isEmpty())
        SecureZeroMemory(a_data.data(), static_cast<size_t>(a_data.size()));
}

void Crypto::Init()
{
    std::lock_guard<std::mutex> lock(g_keyLock);
    if (g_pSessionKey)
        return;
    long page = ::sysconf(_SC_PAGESIZE);
    size_t length = page > kSessionKeyLength ? static_cast<size_t>(page) : kSessionKeyLength;
    void* buffer = nullptr;
    int err = ::posix_memalign(&buffer, length, length);
    if (err != 0 || !buffer) {
        logErrno("Failed to allocate memory", err ? err : ENOMEM);
        return;
    }
    std::memset(buffer, 0, length);
    if (::mlock(buffer, length) != 0) {
        logErrno("Failed to lock memory", errno);
        std::free(buffer);
        return;
    }
    auto* key = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < kSessionKeyLength; ++i)
        key[i] = static_cast<unsigned char>(::arc4random() & 0xff);
    g_pSessionKey = key;
    g_nSessionKeyBuffer = length;
}

void Crypto::Shutdown()
{
    std::lock_guard<std::mutex> lock(g_keyLock);
    if (!g_pSessionKey)
        return;
    SecureZeroMemory(g_pSessionKey, kSessionKeyLength);
    ::munlock(g_pSessionKey, g_nSessionKeyBuffer);
    std::free(g_pSessionKey);
    g_pSessionKey = nullptr;
    g_nSessionKeyBuffer = 0;
}

bool Crypto::HasSessionKey()
{
    return g_pSessionKey != nullptr;
}

QString Crypto::EncryptData(const QByteArray& a_plain)
{
    if (!g_pSessionKey)
        return {};
    return EncryptData(a_plain, sessionKey());
}

QString Crypto::EncryptData(const QByteArray& a_plain, const QByteArray& a_key)
{
    if (a_plain.isEmpty())
        return {};
    QByteArray out;
    try {
        out = QByteArray(a_plain.size() + kBlockSize, '\0');
    } catch (const std::bad_alloc&) {
        logErrno("Failed to allocate memory", ENOMEM);
        return {};
    }
    int length = 0;
    int status = crypt(true, reinterpret_cast<const unsigned char*>(a_plain.constData()), a_plain.size(),
                       reinterpret_cast<const unsigned char*>(a_key.constData()), a_key.size(),
                       reinterpret_cast<unsigned char*>(out.data()), length);
    if (status != 0) {
        ULOG_ERROR("%1, %2", "Failed to encrypt data", status);
        return {};
    }
    out.truncate(length);
    return NSDataAdditions::base64Encoding(out);
}

QByteArray Crypto::DecryptData(const QByteArray& a_cipher)
{
    if (!g_pSessionKey)
        return {};
    return DecryptData(a_cipher, sessionKey());
}

QByteArray Crypto::DecryptData(const QByteArray& a_cipher, const QByteArray& a_key)
{
    if (a_cipher.isEmpty())
        return {};
    QByteArray out;
    try {
        out = QByteArray(a_cipher.size() + kBlockSize, '\0');
    } catch (const std::bad_alloc&) {
        logErrno("Failed to allocate memory", ENOMEM);
        return {};
    }
    int length = 0;
    int status = crypt(false, reinterpret_cast<const unsigned char*>(a_cipher.constData()), a_cipher.size(),
                       reinterpret_cast<const unsigned char*>(a_key.constData()), a_key.size(),
                       reinterpret_cast<unsigned char*>(out.data()), length);
    if (status != 0) {
        // A wrong key leaves partly decrypted bytes behind.
        SecureZeroMemory(out);
        ULOG_ERROR("%1, %2", "Failed to decrypt data", status);
        return {};
    }
    // Shrinking keeps the buffer: the padding bytes beyond the plain text are wiped as well.
    SecureZeroMemory(out.data() + length, static_cast<size_t>(out.size() - length));
    out.truncate(length);
    return out;
}

QByteArray Crypto::DecryptDataString(const QString& a_base64)
{
    if (!g_pSessionKey)
        return {};
    return DecryptData(NSDataAdditions::dataWithBase64EncodedString(a_base64));
}

QByteArray Crypto::DecryptDataString(const QString& a_base64, const QByteArray& a_key)
{
    return DecryptData(NSDataAdditions::dataWithBase64EncodedString(a_base64), a_key);
}

QString Crypto::DecryptString(const QString& a_base64)
{
    if (a_base64.isEmpty())
        return QStringLiteral("");
    QByteArray plain = DecryptDataString(a_base64);
    QString text = plain.isNull() ? QStringLiteral("") : QString::fromUtf8(plain);
    SecureZeroMemory(plain);
    return text;
}
