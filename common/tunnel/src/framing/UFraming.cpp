#include <tunnel/UFraming.h>

#include <array>
#include <cstring>

using namespace tunnel_protocol;

int Q7ParseHeader(const BYTE* a_p, int a_n, int* a_pnFrameLength)
{
    if (a_n < kFastFrameHeaderSize) {
        // A wrong first byte is known before the rest arrives.
        if (a_n >= 1 && a_p[0] != kFastFrameMarker)
            return Q7_HEADER_BAD;
        if (a_n >= 2 && a_p[1] != kFastFrameReserved)
            return Q7_HEADER_BAD;
        return Q7_HEADER_NEED_MORE;
    }
    if (a_p[0] != kFastFrameMarker || a_p[1] != kFastFrameReserved)
        return Q7_HEADER_BAD;
    int n = (a_p[2] << 8) | a_p[3];
    if (n < kFastFrameMinLength || n > kFastFrameMaxLength)
        return Q7_HEADER_BAD;
    if (a_pnFrameLength != nullptr)
        *a_pnFrameLength = n;
    return Q7_HEADER_OK;
}

bool PPPSplitFrame(const BYTE* a_p, int a_n, WORD* a_pwProtocol, int* a_pnInfoOffset)
{
    int i = 0;
    if (a_n >= 2 && a_p[0] == 0xFF && a_p[1] == 0x03)
        i = 2;
    if (i >= a_n)
        return false;
    WORD wProto;
    if ((a_p[i] & 1) != 0) {
        wProto = a_p[i];
        i += 1;
    } else {
        if (i + 2 > a_n)
            return false;
        wProto = static_cast<WORD>((a_p[i] << 8) | a_p[i + 1]);
        i += 2;
    }
    *a_pwProtocol = wProto;
    *a_pnInfoOffset = i;
    return true;
}

namespace {
// RFC 1662 C.2: the table for the reflected polynomial 0x8408.
constexpr std::array<WORD, 256> MakeFcsTable()
{
    std::array<WORD, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned v = b;
        for (int i = 0; i < 8; ++i)
            v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
        t[b] = static_cast<WORD>(v & 0xFFFF);
    }
    return t;
}
constexpr std::array<WORD, 256> kFcsTable = MakeFcsTable();
} // namespace

WORD HDLCFcs16(WORD a_wFcs, const BYTE* a_p, size_t a_n)
{
    unsigned fcs = a_wFcs;
    for (size_t i = 0; i < a_n; ++i)
        fcs = (fcs >> 8) ^ kFcsTable[(fcs ^ a_p[i]) & 0xFF];
    return static_cast<WORD>(fcs);
}

int HDLCEncodeFrame(const BYTE* a_pFrame, int a_n, BYTE* a_pOut, int a_nCapacity)
{
    if (a_n < 0 || a_nCapacity < HDLCMaxEncodedSize(a_n))
        return -1;
    int o = 0;
    auto put = [&](BYTE b) {
        if (HDLCNeedsEscape(b)) {
            a_pOut[o++] = kHdlcEscape;
            a_pOut[o++] = static_cast<BYTE>(b ^ kHdlcEscapeXor);
        } else {
            a_pOut[o++] = b;
        }
    };
    a_pOut[o++] = kHdlcFlag;
    for (int i = 0; i < a_n; ++i)
        put(a_pFrame[i]);
    WORD fcs = static_cast<WORD>(HDLCFcs16(kHdlcInitFcs, a_pFrame, static_cast<size_t>(a_n)) ^ 0xFFFF);
    put(static_cast<BYTE>(fcs & 0xFF));
    put(static_cast<BYTE>(fcs >> 8));
    a_pOut[o++] = kHdlcFlag;
    return o;
}

// ---- UQ7FrameAssembler ----

void UQ7FrameAssembler::compact()
{
    if (m_nStart == m_nEnd) {
        m_nStart = m_nEnd = 0;
        return;
    }
    if (m_nStart > 0 && BUFFER_SIZE - m_nStart < kFastFrameMaxLength + kFastFrameHeaderSize) {
        std::memmove(m_buffer, m_buffer + m_nStart, static_cast<size_t>(m_nEnd - m_nStart));
        m_nEnd -= m_nStart;
        m_nStart = 0;
    }
}

int UQ7FrameAssembler::next(const BYTE** a_pp, int* a_pn)
{
    int nLength = 0;
    int r = Q7ParseHeader(m_buffer + m_nStart, m_nEnd - m_nStart, &nLength);
    if (r != Q7_HEADER_OK)
        return r;
    int nTotal = kFastFrameHeaderSize + nLength;
    if (m_nEnd - m_nStart < nTotal)
        return Q7_HEADER_NEED_MORE;
    *a_pp = m_buffer + m_nStart;
    *a_pn = nTotal;
    m_nStart += nTotal;
    return Q7_HEADER_OK;
}

bool UQ7FrameAssembler::hasFrame() const
{
    int nLength = 0;
    if (Q7ParseHeader(m_buffer + m_nStart, m_nEnd - m_nStart, &nLength) != Q7_HEADER_OK)
        return false;
    return m_nEnd - m_nStart >= kFastFrameHeaderSize + nLength;
}
