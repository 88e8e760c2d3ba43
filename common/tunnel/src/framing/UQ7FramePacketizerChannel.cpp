#include <tunnel/UQ7FramePacketizerChannel.h>

#include <base/UErrorLog.h>
#include <base/UPropertyList.h>

#include <cerrno>
#include <cstring>

using namespace tunnel_protocol;

namespace {
// Raw HDLC bytes taken per transport read: with an empty input buffer, the frame pending in
// the decoder plus what this many bytes complete always fits.
constexpr int kHdlcReadChunk = 2048;
} // namespace

UQ7FramePacketizerChannel::UQ7FramePacketizerChannel(IUChannel* a_pTransport) : IUChannelImpl(a_pTransport)
{
    ULOG_FN(LOGLEVEL_TRACE, "UQ7FramePacketizerChannel::UQ7FramePacketizerChannel()", "%1", "enter");
}

UQ7FramePacketizerChannel::~UQ7FramePacketizerChannel()
{
    ULOG_FN(LOGLEVEL_TRACE, "UQ7FramePacketizerChannel::~UQ7FramePacketizerChannel()", "%1, %2", "exit",
            static_cast<const void*>(this));
}

int UQ7FramePacketizerChannel::Open()
{
    if (!isOpened()) {
        m_input.clear();
        m_hdlc.Reset();
        m_bBroken = false;
    }
    return IUChannelImpl::Open();
}

int UQ7FramePacketizerChannel::Close()
{
    m_input.clear();
    m_hdlc.Reset();
    return IUChannelImpl::Close();
}

int UQ7FramePacketizerChannel::setProperties(UPropertyList& a_properties)
{
    m_bFastMode = a_properties.getVarAsInt("FastPPPMode", 1) == 1;
    return IUChannelImpl::setProperties(a_properties);
}

int UQ7FramePacketizerChannel::failFraming(const char* a_pszText)
{
    m_bBroken = true;
    setError(EPROTO, a_pszText);
    ULOG_STD("%1, %2", "Framing error", a_pszText);
    return -1;
}

int UQ7FramePacketizerChannel::CopySinglePacket(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_bBroken)
        return -1;
    int nLength = 0;
    int r = Q7ParseHeader(m_input.head(), m_input.pending(), &nLength);
    if (r == Q7_HEADER_NEED_MORE)
        return 0;
    if (r == Q7_HEADER_BAD)
        return failFraming("bad fast-framing header");
    int nTotal = kFastFrameHeaderSize + nLength;
    if (m_input.pending() < nTotal)
        return 0;
    if (a_pBuffer == nullptr || nTotal > a_nSize) {
        // The caller's mistake: the frame stays for a bigger buffer.
        setError(EMSGSIZE, "read buffer too small for the frame");
        return -1;
    }
    const BYTE* p = nullptr;
    int n = 0;
    m_input.next(&p, &n);
    std::memcpy(a_pBuffer, p, static_cast<size_t>(n));
    ULOG_FN(LOGLEVEL_TRACE, "UQ7FramePacketizerChannel::CopySinglePacket()", "%1, %2", "exit", n);
    return n;
}

int UQ7FramePacketizerChannel::ReadHDLC()
{
    BYTE raw[kHdlcReadChunk];
    int r = m_pTransport->Read(raw, sizeof(raw));
    if (r <= 0)
        return r;
    m_nReceivedBytes += static_cast<ULONGLONG>(r);
    m_hdlc.Feed(raw, r, [this](const BYTE* a_pFrame, int a_n) {
        if (m_input.room() < a_n + kFastFrameHeaderSize)
            return true; // cannot happen (see above)
        BYTE* t = m_input.tail();
        Q7WriteHeader(t, a_n);
        std::memcpy(t + kFastFrameHeaderSize, a_pFrame, static_cast<size_t>(a_n));
        m_input.commit(a_n + kFastFrameHeaderSize);
        return true;
    });
    return r;
}

int UQ7FramePacketizerChannel::ReadFrameInPlace(const BYTE** a_pp, int* a_pn)
{
    if (m_bBroken)
        return -1;
    for (int nPass = 0;; ++nPass) {
        if (m_input.pending() > 0) {
            int nLength = 0;
            const int r = Q7ParseHeader(m_input.head(), m_input.pending(), &nLength);
            if (r == Q7_HEADER_BAD)
                return failFraming("bad fast-framing header");
            if (r == Q7_HEADER_OK && m_input.pending() >= kFastFrameHeaderSize + nLength) {
                m_input.next(a_pp, a_pn);
                return 1;
            }
        }
        if (nPass > 0)
            return 0;
        if (m_pTransport == nullptr)
            return -1;
        if (m_bFastMode) {
            const int r = m_pTransport->Read(m_input.tail(), m_input.room());
            if (r <= 0)
                return r;
            m_nReceivedBytes += static_cast<ULONGLONG>(r);
            m_input.commit(r);
        } else {
            const int r = ReadHDLC();
            if (r <= 0)
                return r;
        }
    }
}

int UQ7FramePacketizerChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_bBroken)
        return -1;
    if (m_input.pending() > 0) {
        int r = CopySinglePacket(a_pBuffer, a_nSize);
        if (r != 0)
            return r;
    }
    if (m_pTransport == nullptr)
        return -1;
    if (m_bFastMode) {
        int nRoom = m_input.room();
        int r = m_pTransport->Read(m_input.tail(), nRoom);
        if (r <= 0)
            return r;
        m_nReceivedBytes += static_cast<ULONGLONG>(r);
        m_input.commit(r);
    } else {
        int r = ReadHDLC();
        if (r <= 0)
            return r;
    }
    return CopySinglePacket(a_pBuffer, a_nSize);
}

int UQ7FramePacketizerChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    if (m_pTransport == nullptr || a_pBuffer == nullptr || a_nCount < 0) {
        if (!m_bBypassMode)
            m_bOpened = false;
        return -1;
    }
    if (m_bFastMode) {
        int r = m_pTransport->Write(a_pBuffer, a_nOffset, a_nCount);
        if (r != a_nCount) {
            if (!m_bBypassMode)
                m_bOpened = false;
            ULOG_STD("%1, %2, %3", "write failed", r, a_nCount);
            return -1;
        }
        m_nSentBytes += static_cast<ULONGLONG>(r);
        return r;
    }
    // HDLC: each framed frame goes out as one HDLC frame.
    const BYTE* p = a_pBuffer + a_nOffset;
    int nLeft = a_nCount;
    while (nLeft > 0) {
        int nLength = 0;
        if (Q7ParseHeader(p, nLeft, &nLength) != Q7_HEADER_OK || nLeft < kFastFrameHeaderSize + nLength) {
            ULOG_STD("%1, %2", "write of a partial or bad frame", nLeft);
            return -1;
        }
        int nEncoded = HDLCEncodeFrame(p + kFastFrameHeaderSize, nLength, m_hdlcOut, sizeof(m_hdlcOut));
        int r = m_pTransport->Write(m_hdlcOut, 0, nEncoded);
        if (r != nEncoded) {
            if (!m_bBypassMode)
                m_bOpened = false;
            ULOG_STD("%1, %2, %3", "write failed", r, nEncoded);
            return -1;
        }
        m_nSentBytes += static_cast<ULONGLONG>(r);
        p += kFastFrameHeaderSize + nLength;
        nLeft -= kFastFrameHeaderSize + nLength;
    }
    return a_nCount;
}

int UQ7FramePacketizerChannel::isAvailable(unsigned a_nMilliseconds)
{
    if (!isOpened()) {
        ULOG_FN(LOGLEVEL_EXTENDED, "UQ7FramePacketizerChannel::isAvailable()", "%1", "is not open");
        return -1;
    }
    if (m_input.hasFrame() || m_bBroken)
        return 1;
    return m_pTransport != nullptr ? m_pTransport->isAvailable(a_nMilliseconds) : 0;
}
