#include <posture/CHMAC.h>

#include <cstring>
#include <strings.h>

CHMAC::CHMAC(CHash* a_pHash, const unsigned char* a_pKey, int a_nKeyLength) : m_pHash(a_pHash)
{
    std::memset(m_outerPad, 0x5C, sizeof(m_outerPad));
    std::memset(m_innerPad, 0x36, sizeof(m_innerPad));
    // A longer key would have to be hashed first, which this construction does not do.
    if (a_pHash == nullptr || a_pKey == nullptr || a_nKeyLength <= 0 || a_nKeyLength > BLOCK_LENGTH)
        return;
    m_pKey = new unsigned char[a_nKeyLength];
    std::memcpy(m_pKey, a_pKey, static_cast<size_t>(a_nKeyLength));
    m_nKeyLength = a_nKeyLength;
    for (int i = 0; i < a_nKeyLength; ++i) {
        m_outerPad[i] ^= a_pKey[i];
        m_innerPad[i] ^= a_pKey[i];
    }
}

CHMAC::~CHMAC()
{
    if (m_pKey != nullptr) {
        ::explicit_bzero(m_pKey, static_cast<size_t>(m_nKeyLength));
        delete[] m_pKey;
    }
    ::explicit_bzero(m_outerPad, sizeof(m_outerPad));
    ::explicit_bzero(m_innerPad, sizeof(m_innerPad));
}

int CHMAC::Sign(const unsigned char* a_pData, int a_nLength, unsigned char* a_pOut, int a_nOutLength)
{
    const int n = GetLengthBytes();
    if (m_pKey == nullptr || a_pOut == nullptr || a_nOutLength < n || a_nLength < 0 ||
        (a_pData == nullptr && a_nLength > 0))
        return -1;
    // Inner pad and data in two updates: the same digest as one joined buffer, without the copy.
    unsigned char inner[64];
    if (n > static_cast<int>(sizeof(inner)))
        return -1;
    m_pHash->Init();
    m_pHash->Update(m_innerPad, BLOCK_LENGTH);
    if (a_nLength > 0)
        m_pHash->Update(a_pData, a_nLength);
    m_pHash->Final(inner);
    m_pHash->Init();
    m_pHash->Update(m_outerPad, BLOCK_LENGTH);
    m_pHash->Update(inner, n);
    m_pHash->Final(a_pOut);
    ::explicit_bzero(inner, sizeof(inner));
    return 0;
}
