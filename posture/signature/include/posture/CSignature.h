// CSignature: the system's two proofs of origin.
//  - Package signatures: Base64 of an RSA PKCS #1 v1.5 signature over the MD5 digest of a whole
//    file, checked against the public key of the package-signing certificate built into the
//    program (a build setting). When that certificate can't be read or holds no RSA key, every
//    check fails.
//  - Message signatures: Sign gives the Base64 of HMAC-MD5 under the client-data key of the
//    installation (<base/ClientDataKey.h>), always 24 characters; "" when no key could be read,
//    which callers treat as a failed signature.
// No operation throws. One object must not be used on two threads at once.
#pragma once

#include <posture/CHMAC.h>

#include <base/CMD5.h>
#include <base/CString.h>

#include <memory>
#include <string>

typedef struct bio_st BIO;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct rsa_st RSA;

class CSignature {
public:
    // Signs with the installation's client-data key.
    CSignature();
    // Signs with the CLIENT_DATA_KEY_LENGTH bytes at a_pKey (copied); null: Sign gives "".
    explicit CSignature(const unsigned char* a_pKey);
    // The same with another certificate (PEM text) in place of the built-in one.
    CSignature(const unsigned char* a_pKey, const char* a_pszCertificatePem);
    ~CSignature();
    CSignature(const CSignature&) = delete;
    CSignature& operator=(const CSignature&) = delete;

    CString Sign(const CString& a_text);

    // a_signature: Base64 of the RSA signature; a_digest: Base64 of a 16-byte MD5 digest. Characters
    // outside the Base64 alphabet (line breaks, blanks) are skipped.
    bool VerifySignature(const CString& a_signature, const CString& a_digest);
    // Digests the regular file at a_path (2048 bytes at a time) and checks a_signature against it.
    bool VerifyFileSignature(const std::string& a_path, const std::string& a_signature);
    // The recovered signature block in lower-case hexadecimal (for a package signature: the MD5
    // DigestInfo); "" when it can't be recovered.
    CString DecryptSignature(const CString& a_signature);

private:
    CMD5 m_md5;
    std::unique_ptr<CHMAC> m_pHMAC;
    unsigned char m_signBuffer[CMD5::DIGEST_LENGTH] = {};
    BIO* m_pBio = nullptr;
    X509* m_pCertificate = nullptr;
    EVP_PKEY* m_pPublicKey = nullptr;
    RSA* m_pRsa = nullptr;
};
