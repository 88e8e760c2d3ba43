// MD5 after RFC 1321, section 3.
#include <base/CMD5.h>

#include <cstring>
#include <string.h>

void CHash::HashBuffer(unsigned char* a_pDigest, const unsigned char* a_pData, int a_nLength)
{
    Init();
    Update(a_pData, a_nLength);
    Final(a_pDigest);
}

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int S[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

} // namespace

CMD5::~CMD5()
{
    explicit_bzero(m_buffer, sizeof(m_buffer));
}

void CMD5::Init()
{
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_qwBits = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
}

void CMD5::Transform(const unsigned char* a_pBlock)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(a_pBlock[i * 4]) | uint32_t(a_pBlock[i * 4 + 1]) << 8 | uint32_t(a_pBlock[i * 4 + 2]) << 16
            | uint32_t(a_pBlock[i * 4 + 3]) << 24;
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + m[g], S[i]);
        a = t;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5::Update(const unsigned char* a_pData, int a_nLength)
{
    if (!a_pData || a_nLength <= 0)
        return;
    size_t used = (m_qwBits >> 3) & 63;
    m_qwBits += uint64_t(a_nLength) << 3;
    size_t n = size_t(a_nLength);
    if (used) {
        size_t take = 64 - used < n ? 64 - used : n;
        std::memcpy(m_buffer + used, a_pData, take);
        a_pData += take;
        n -= take;
        if (used + take < 64)
            return;
        Transform(m_buffer);
    }
    for (; n >= 64; n -= 64, a_pData += 64)
        Transform(a_pData);
    if (n)
        std::memcpy(m_buffer, a_pData, n);
}

void CMD5::Final(unsigned char* a_pDigest)
{
    uint64_t bits = m_qwBits;
    unsigned char pad[72] = {0x80};
    size_t used = (bits >> 3) & 63;
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    unsigned char len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(pad, static_cast<int>(padLen));
    Update(len, 8);
    if (a_pDigest) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                a_pDigest[i * 4 + j] = static_cast<unsigned char>(m_state[i] >> (8 * j));
    }
    Init();
}
