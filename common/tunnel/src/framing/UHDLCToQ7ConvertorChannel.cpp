#include <tunnel/UHDLCToQ7ConvertorChannel.h>

#include <base/UErrorLog.h>

#include <cerrno>
#include <cstring>

using namespace tunnel_protocol;

int UQ7HDLCConvertor::Q7ToHDLC(const BYTE* a_pFrame, int a_n, BYTE* a_pOut, int a_nCapacity)
{
    int nLength = 0;
    if (Q7ParseHeader(a_pFrame, a_n, &nLength) != Q7_HEADER_OK || a_n != kFastFrameHeaderSize + nLength)
        return -1;
    const BYTE* p = a_pFrame + kFastFrameHeaderSize;
    WORD wProto = 0;
    int nInfo = 0;
    bool bLcp = PPPSplitFrame(p, nLength, &wProto, &nInfo) && wProto == 0xC021;
    ULOG_FN(LOGLEVEL_TRACE, "UQ7HDLCConvertor::Q7ToHDLC()", "%1", bLcp ? "proto is LCP" : "proto is not LCP");
    return HDLCEncodeFrame(p, nLength, a_pOut, a_nCapacity);
}

int UQ7HDLCConvertor::HDLCToQ7(const BYTE* a_pFrame, int a_n, BYTE* a_pOut, int a_nCapacity)
{
    if (a_n < kFastFrameMinLength || a_n > kFastFrameMaxLength)
        return -1;
    if (a_nCapacity < a_n + kFastFrameHeaderSize)
        return -1;
    Q7WriteHeader(a_pOut, a_n);
    std::memcpy(a_pOut + kFastFrameHeaderSize, a_pFrame, static_cast<size_t>(a_n));
    return a_n + kFastFrameHeaderSize;
}

// ---- UFramePacketizerChannel ----

UFramePacketizerChannel::UFramePacketizerChannel(IUChannel* a_pTransport) : IUChannelImpl(a_pTransport)
{
    ULOG_FN(LOGLEVEL_TRACE, "UFramePacketizerChannel::UFramePacketizerChannel()", "%1", "enter");
}

UFramePacketizerChannel::~UFramePacketizerChannel()
{
    ULOG_FN(LOGLEVEL_TRACE, "UFramePacketizerChannel::~UFramePacketizerChannel()", "%1, %2", "exit",
            static_cast<const void*>(this));
}

int UFramePacketizerChannel::Open()
{
    if (!isOpened())
        m_decoder.Reset();
    return IUChannelImpl::Open();
}

void UFramePacketizerChannel::setPacketizeWriteStream(bool a_bOn)
{
    if (m_decoder.getPending() > 0)
        ULOG_FN(LOGLEVEL_TRACE, "UFramePacketizerChannel::setPacketizeWriteStream()", "%1, %2",
                "Pending data discarded (bytes)", m_decoder.getPending());
    m_decoder.Reset();
    m_bPacketize = a_bOn;
}

int UFramePacketizerChannel::writeAll(BYTE* a_p, int a_n)
{
    int r = m_pTransport != nullptr ? m_pTransport->Write(a_p, 0, a_n) : -1;
    if (r != a_n) {
        if (!m_bBypassMode)
            m_bOpened = false;
        ULOG_STD("%1, %2, %3", "write failed", r, a_n);
        return -1;
    }
    m_nSentBytes += static_cast<ULONGLONG>(r);
    return 0;
}

int UFramePacketizerChannel::WriteFrame(const BYTE* a_pFrame, int a_n)
{
    int nEncoded = HDLCEncodeFrame(a_pFrame, a_n, m_out, sizeof(m_out));
    if (nEncoded < 0)
        return -1;
    return writeAll(m_out, nEncoded);
}

int UFramePacketizerChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    if (!m_bPacketize)
        return IUChannelImpl::Write(a_pBuffer, a_nOffset, a_nCount);
    if (a_pBuffer == nullptr || a_nCount < 0)
        return -1;
    int nFailed = 0;
    m_decoder.Feed(a_pBuffer + a_nOffset, a_nCount, [&](const BYTE* a_pFrame, int a_n) {
        if (WriteFrame(a_pFrame, a_n) < 0) {
            nFailed = 1;
            return false;
        }
        return true;
    });
    return nFailed ? -1 : a_nCount;
}

// ---- UHDLCToQ7ConvertorChannel ----

UHDLCToQ7ConvertorChannel::UHDLCToQ7ConvertorChannel(IUChannel* a_pTransport) : UFramePacketizerChannel(a_pTransport)
{
    ULOG_FN(LOGLEVEL_TRACE, "UHDLCToQ7ConvertorChannel::UHDLCToQ7ConvertorChannel()", "%1", "enter");
    m_bPacketize = true;
}

UHDLCToQ7ConvertorChannel::~UHDLCToQ7ConvertorChannel()
{
    ULOG_FN(LOGLEVEL_TRACE, "UHDLCToQ7ConvertorChannel::~UHDLCToQ7ConvertorChannel()", "%1, %2", "exit",
            static_cast<const void*>(this));
}

int UHDLCToQ7ConvertorChannel::Open()
{
    if (!isOpened()) {
        m_input.clear();
        m_bBroken = false;
    }
    return UFramePacketizerChannel::Open();
}

int UHDLCToQ7ConvertorChannel::WriteFrame(const BYTE* a_pFrame, int a_n)
{
    int n = UQ7HDLCConvertor::HDLCToQ7(a_pFrame, a_n, m_out, sizeof(m_out));
    if (n < 0)
        return 0; // a frame the gateway cannot take is dropped, as a bad FCS would be
    return writeAll(m_out, n);
}

int UHDLCToQ7ConvertorChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_bBroken || m_pTransport == nullptr)
        return -1;
    if (!m_input.hasFrame()) {
        int r = m_pTransport->Read(m_input.tail(), m_input.room());
        if (r <= 0)
            return r;
        m_nReceivedBytes += static_cast<ULONGLONG>(r);
        m_input.commit(r);
    }
    int nLength = 0;
    int h = Q7ParseHeader(m_input.head(), m_input.pending(), &nLength);
    if (h == Q7_HEADER_BAD) {
        m_bBroken = true;
        setError(EPROTO, "bad fast-framing header");
        ULOG_STD("%1, %2", "Framing error", "bad fast-framing header");
        return -1;
    }
    if (h == Q7_HEADER_NEED_MORE || m_input.pending() < kFastFrameHeaderSize + nLength)
        return 0;
    if (a_pBuffer == nullptr || a_nSize < HDLCMaxEncodedSize(nLength)) {
        setError(EMSGSIZE, "read buffer too small for the frame");
        return -1;
    }
    const BYTE* p = nullptr;
    int n = 0;
    m_input.next(&p, &n);
    return UQ7HDLCConvertor::Q7ToHDLC(p, n, a_pBuffer, a_nSize);
}

int UHDLCToQ7ConvertorChannel::isAvailable(unsigned a_nMilliseconds)
{
    if (!isOpened())
        return -1;
    if (m_input.hasFrame() || m_bBroken)
        return 1;
    return m_pTransport != nullptr ? m_pTransport->isAvailable(a_nMilliseconds) : 0;
}
