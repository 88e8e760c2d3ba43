#include <posture/FileDigest.h>

#include <base/UErrorLog.h>

#include <openssl/evp.h>

#include <unistd.h>

#include <memory>

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* a_p) const { EVP_MD_CTX_free(a_p); }
};

} // namespace

int DigestFileMD5(int a_fd, unsigned char (&a_digest)[CMD5::DIGEST_LENGTH], const char* a_pszFunction)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    const EVP_MD* pMd = EVP_get_digestbyname("md5");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> pCtx(EVP_MD_CTX_new());
    if (pMd == nullptr || pCtx == nullptr || EVP_DigestInit_ex(pCtx.get(), pMd, nullptr) != 1) {
        ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "failed to get digest");
        return -1;
    }
    unsigned char chunk[2048];
    for (;;) {
        const ssize_t n = ::read(a_fd, chunk, sizeof(chunk));
        if (n <= 0)
            break;
        EVP_DigestUpdate(pCtx.get(), chunk, static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned nMd = 0;
    if (EVP_DigestFinal_ex(pCtx.get(), md, &nMd) != 1 || nMd != CMD5::DIGEST_LENGTH) {
        ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "failed to get digest");
        return -1;
    }
    for (unsigned i = 0; i < nMd; ++i)
        a_digest[i] = md[i];
    return 0;
}
