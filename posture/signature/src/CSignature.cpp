#include <posture/CSignature.h>
#include <posture/FileDigest.h>
#include <posture/RegularFile.h>

#include "PackageCertificate.h"

#include <base/CArray.h>
#include <base/CRFCBase64.h>
#include <base/ClientDataKey.h>
#include <base/StringHelpers.h>
#include <base/UErrorLog.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

CSignature::CSignature() : CSignature(GetClientDataKey()) {}

CSignature::CSignature(const unsigned char* a_pKey) : CSignature(a_pKey, kPackageCertificate) {}

CSignature::CSignature(const unsigned char* a_pKey, const char* a_pszCertificatePem)
{
    if (a_pKey != nullptr)
        m_pHMAC = std::make_unique<CHMAC>(&m_md5, a_pKey, static_cast<int>(CLIENT_DATA_KEY_LENGTH));
    // The terminating zero goes with the text, as the certificate reader expects of a C string.
    if (a_pszCertificatePem != nullptr)
        m_pBio = BIO_new_mem_buf(a_pszCertificatePem, static_cast<int>(std::strlen(a_pszCertificatePem) + 1));
    if (m_pBio != nullptr)
        m_pCertificate = PEM_read_bio_X509(m_pBio, nullptr, nullptr, nullptr);
    if (m_pCertificate != nullptr)
        m_pPublicKey = X509_get_pubkey(m_pCertificate);
    if (m_pPublicKey != nullptr && EVP_PKEY_base_id(m_pPublicKey) == EVP_PKEY_RSA)
        m_pRsa = EVP_PKEY_get1_RSA(m_pPublicKey);
}

CSignature::~CSignature()
{
    if (m_pRsa != nullptr)
        RSA_free(m_pRsa);
    if (m_pPublicKey != nullptr)
        EVP_PKEY_free(m_pPublicKey);
    if (m_pBio != nullptr)
        BIO_free(m_pBio);
    if (m_pCertificate != nullptr)
        X509_free(m_pCertificate);
    ::explicit_bzero(m_signBuffer, sizeof(m_signBuffer));
}

CString CSignature::Sign(const CString& a_text)
{
    if (m_pHMAC == nullptr || m_pHMAC->Sign(reinterpret_cast<const unsigned char*>(a_text.c_str()), a_text.GetLength(),
                                            m_signBuffer, static_cast<int>(sizeof(m_signBuffer))) != 0) {
        ULOG_FN(LOGLEVEL_ERROR, "Sign", "no client-data key, nothing signed");
        return CString();
    }
    return CRFCBase64::Encode(m_signBuffer, static_cast<int>(sizeof(m_signBuffer)));
}

bool CSignature::VerifySignature(const CString& a_signature, const CString& a_digest)
{
    if (m_pRsa == nullptr)
        return false;
    CArray<unsigned char, unsigned char> signature, digest;
    CRFCBase64::Decode(a_signature.c_str(), signature);
    CRFCBase64::Decode(a_digest.c_str(), digest);
    if (signature.GetSize() == 0 || digest.GetSize() != CMD5::DIGEST_LENGTH)
        return false;
    return RSA_verify(NID_md5, digest.GetData(), static_cast<unsigned>(digest.GetSize()), signature.GetData(),
                      static_cast<unsigned>(signature.GetSize()), m_pRsa) == 1;
}

bool CSignature::VerifyFileSignature(const std::string& a_path, const std::string& a_signature)
{
    // Only a regular file is digested (a device or FIFO named in place of a package is never
    // opened), and one that can't be read fails outright (the digest of no bytes proves nothing).
    FileHandle file;
    struct stat st {};
    unsigned char md[CMD5::DIGEST_LENGTH];
    const bool bOk = OpenRegularFile(a_path.c_str(), 0, file, st) == REGULAR_FILE_OPEN &&
                     DigestFileMD5(file.get(), md, "VerifyFileSignature") == 0;
    return bOk && VerifySignature(CString(a_signature), CRFCBase64::Encode(md, static_cast<int>(sizeof(md))));
}

CString CSignature::DecryptSignature(const CString& a_signature)
{
    if (m_pRsa == nullptr)
        return CString();
    CArray<unsigned char, unsigned char> signature;
    CRFCBase64::Decode(a_signature.c_str(), signature);
    if (signature.GetSize() == 0)
        return CString();
    // Room for the certificate's key, whatever its size.
    std::vector<unsigned char> out(static_cast<size_t>(RSA_size(m_pRsa)));
    int n = RSA_public_decrypt(signature.GetSize(), signature.GetData(), out.data(), m_pRsa, RSA_PKCS1_PADDING);
    if (n <= 0)
        return CString();
    return BinToHex(out.data(), static_cast<unsigned>(n), 0);
}
