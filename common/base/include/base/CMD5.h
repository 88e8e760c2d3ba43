// CHash: the digest interface; CMD5: MD5 (RFC 1321).
// Init resets the state, Update adds bytes (any number of calls), Final writes the digest of
// everything since Init (HashLengthBits()/8 bytes) and leaves the object to be Init'ed again.
// No operation fails; OpenSSL computes the digest. MD5 serves the system's protocol needs
// (package and cache digests), not new security decisions.
#pragma once

#include <cstdint>

typedef struct evp_md_ctx_st EVP_MD_CTX;

class CHash {
public:
    virtual ~CHash() = default;
    virtual void Init() = 0;
    virtual void Update(const unsigned char* a_pData, int a_nLength) = 0;
    virtual void Final(unsigned char* a_pDigest) = 0;
    // Init, Update with the whole buffer, Final.
    virtual void HashBuffer(unsigned char* a_pDigest, const unsigned char* a_pData, int a_nLength);
    virtual int HashLengthBits() const = 0;
};

class CMD5 : public CHash {
public:
    enum { DIGEST_LENGTH = 16 };
    CMD5();
    ~CMD5() override;
    CMD5(const CMD5&) = delete;
    CMD5& operator=(const CMD5&) = delete;
    void Init() override;
    void Update(const unsigned char* a_pData, int a_nLength) override;
    void Final(unsigned char* a_pDigest) override;
    int HashLengthBits() const override { return 128; }

private:
    EVP_MD_CTX* m_pContext;
};
