// CHMAC: the keyed hash of RFC 2104 over any CHash with a 64-byte block. The key is used as it
// stands (never hashed first), so it must be 1 to 64 bytes long; an object built with another
// length holds no key and refuses every Sign. The key and the pads derived from it are wiped
// when the object goes.
#pragma once

#include <base/CMD5.h>

class CHMAC {
public:
    enum { BLOCK_LENGTH = 64 };

    // a_pHash is driven by Sign and not owned: it must outlive this object.
    CHMAC(CHash* a_pHash, const unsigned char* a_pKey, int a_nKeyLength);
    ~CHMAC();
    CHMAC(const CHMAC&) = delete;
    CHMAC& operator=(const CHMAC&) = delete;

    bool HasKey() const { return m_pKey != nullptr; }
    int GetLengthBytes() const { return m_pHash->HashLengthBits() / 8; }

    // Writes the HMAC of the data (GetLengthBytes() bytes) to a_pOut. → 0; -1 without writing
    // when the object holds no key, the data is null with a length, or a_nOutLength is too short.
    int Sign(const unsigned char* a_pData, int a_nLength, unsigned char* a_pOut, int a_nOutLength);

private:
    CHash* m_pHash;
    unsigned char* m_pKey = nullptr;
    int m_nKeyLength = 0;
    unsigned char m_outerPad[BLOCK_LENGTH];
    unsigned char m_innerPad[BLOCK_LENGTH];
};
