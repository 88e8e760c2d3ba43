// Fuzz entry of the tunnel's wire decoders: the fast-framing packetizer (or its HDLC mode) fed
// the input as a byte stream cut into reads, each frame handed to the PPP emulation channel as
// if it came from the gateway, in a state chosen by the input. Every write goes to a sink.
// Input: byte 0 selects HDLC mode (bit 0), IPv6 wish (bit 1), the LCP/IPCP/IPV6CP states
// (bytes 1..3 mod 10) and the read size (byte 4); the rest is the stream.
// With bit 2 of byte 0 the stream goes through the HDLC converter instead: written to it as a
// local HDLC stream cut into writes of the read size, then read from it as the gateway's
// fast-framing stream.
#include <tunnel/IUChannelImpl.h>
#include <tunnel/UFraming.h>
#include <tunnel/UHDLCToQ7ConvertorChannel.h>
#include <tunnel/UQ7FramePacketizerChannel.h>
#include <tunnel/UQ7PPPEmulationChannel.h>

#include <base/UPropertyList.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

time_t FixedClock()
{
    return 1000;
}

// Serves the input in reads of a fixed size; takes every write, which must be whole frames.
class StreamChannel : public IUChannelImpl {
public:
    StreamChannel(const uint8_t* a_p, size_t a_n, int a_nRead) : m_p(a_p), m_n(a_n), m_nRead(a_nRead) {}
    DWORD getType() override { return U_CHANNEL_SOCKET; }
    int Open() override
    {
        m_bOpened = true;
        return 0;
    }
    int Read(unsigned char* a_pBuffer, int a_nSize) override
    {
        if (m_nAt >= m_n)
            return -2;
        size_t n = std::min({m_n - m_nAt, static_cast<size_t>(a_nSize), static_cast<size_t>(m_nRead)});
        std::memcpy(a_pBuffer, m_p + m_nAt, n);
        m_nAt += n;
        return static_cast<int>(n);
    }
    // Every write is one whole frame: fast framing, or HDLC from the packetizer in HDLC mode.
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override
    {
        const unsigned char* p = a_pBuffer + a_nOffset;
        if (m_bHdlc) {
            if (a_nCount < 2 || p[0] != 0x7E || p[a_nCount - 1] != 0x7E)
                __builtin_trap();
            return a_nCount;
        }
        int nLength = 0;
        if (Q7ParseHeader(p, a_nCount, &nLength) != Q7_HEADER_OK ||
            nLength + tunnel_protocol::kFastFrameHeaderSize != a_nCount)
            __builtin_trap();
        return a_nCount;
    }
    void setHdlc(bool a_b) { m_bHdlc = a_b; }
    int isAvailable(unsigned) override { return 1; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_nAt = 0;
    int m_nRead;
    bool m_bHdlc = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize < 5)
        return 0;
    const bool bHdlc = (a_pData[0] & 1) != 0;
    const int nRead = 1 + a_pData[4] * 64;
    StreamChannel stream(a_pData + 5, a_nSize - 5, nRead);
    if ((a_pData[0] & 4) != 0) {
        UHDLCToQ7ConvertorChannel convertor(&stream);
        if (convertor.Open() != 0)
            return 0;
        auto* pStream = const_cast<uint8_t*>(a_pData + 5);
        const size_t nStream = a_nSize - 5;
        for (size_t at = 0; at < nStream; at += static_cast<size_t>(nRead)) {
            const int n = static_cast<int>(std::min(nStream - at, static_cast<size_t>(nRead)));
            if (convertor.Write(pStream, static_cast<int>(at), n) != n)
                __builtin_trap();
        }
        static unsigned char hdlc[HDLCMaxEncodedSize(tunnel_protocol::kFastFrameMaxLength)];
        for (int guard = 0; guard < 100000; ++guard) {
            int r = convertor.Read(hdlc, sizeof(hdlc));
            if (r < 0)
                break;
            if (r > 0 && (r < 2 || hdlc[0] != 0x7E || hdlc[r - 1] != 0x7E))
                __builtin_trap();
        }
        return 0;
    }
    stream.setHdlc(bHdlc);
    UQ7FramePacketizerChannel packetizer(&stream);
    UPropertyList props;
    props.setVarAsInt("FastPPPMode", bHdlc ? 0 : 1);
    props.setVarAsInt("NegotiateIPCPv6", (a_pData[0] & 2) ? 1 : 0);
    packetizer.setProperties(props);
    UQ7PPPEmulationChannel ppp(&packetizer);
    ppp.setClock(FixedClock);
    ppp.setProperties(props);
    if (packetizer.Open() != 0)
        return 0;
    for (int i = 0; i < UQ7PPPEmulationChannel::XCP_COUNT; ++i)
        ppp.getXCP(i)->bState = a_pData[1 + i] % 10;

    static unsigned char frame[UQ7PPPEmulationChannel::MAX_FRAME];
    static unsigned char packet[UQ7PPPEmulationChannel::MAX_FRAME + 4];
    for (int guard = 0; guard < 100000; ++guard) {
        int r = packetizer.Read(frame, sizeof(frame));
        if (r < 0)
            break;
        if (r == 0)
            continue;
        int n = Q7ParseHeader(frame, r, nullptr) == Q7_HEADER_OK ? r : 0;
        if (n == 0)
            __builtin_trap(); // the packetizer hands out whole, checked frames only
        ppp.ReceiveFrame(frame, r, packet, sizeof(packet));
        ppp.CheckTimers();
    }
    return 0;
}
