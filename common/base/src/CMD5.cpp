// MD5 (RFC 1321) through OpenSSL's EVP interface.
#include <base/CMD5.h>

#include <openssl/evp.h>

void CHash::HashBuffer(unsigned char* a_pDigest, const unsigned char* a_pData, int a_nLength)
{
    Init();
    Update(a_pData, a_nLength);
    Final(a_pDigest);
}

CMD5::CMD5() : m_pContext(EVP_MD_CTX_new())
{
    Init();
}

CMD5::~CMD5()
{
    EVP_MD_CTX_free(m_pContext); // wipes the state
}

void CMD5::Init()
{
    if (m_pContext)
        EVP_DigestInit_ex(m_pContext, EVP_md5(), nullptr);
}

void CMD5::Update(const unsigned char* a_pData, int a_nLength)
{
    if (!a_pData || a_nLength <= 0 || !m_pContext)
        return;
    EVP_DigestUpdate(m_pContext, a_pData, static_cast<size_t>(a_nLength));
}

void CMD5::Final(unsigned char* a_pDigest)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (m_pContext && EVP_DigestFinal_ex(m_pContext, digest, &n) == 1 && a_pDigest) {
        for (unsigned i = 0; i < n && i < DIGEST_LENGTH; ++i)
            a_pDigest[i] = digest[i];
    }
    Init();
}
