// Local HDLC framing (RFC 1662) on one side, the gateway's fast framing on the other.
// UFramePacketizerChannel: with packetizing on, the bytes given to Write are an HDLC stream
// cut anywhere; each whole frame goes to WriteFrame (by default re-encoded and written to the
// transport as one write). Read passes through.
// UHDLCToQ7ConvertorChannel (channel chain flag 0x100): WriteFrame sends each frame to the
// gateway with the fast-framing header; Read takes fast-framing frames from the transport and
// returns each as one HDLC frame. Both report type 13.
#pragma once

#include <tunnel/IUChannelImpl.h>
#include <tunnel/UFraming.h>

// Frame conversions (no state). → bytes written, -1 when the output is too small or the input
// is no frame.
class UQ7HDLCConvertor {
public:
    // A framed fast-framing frame (header included) → one HDLC frame.
    static int Q7ToHDLC(const BYTE* a_pFrame, int a_n, BYTE* a_pOut, int a_nCapacity);
    // A decoded HDLC frame (without FCS) → a framed fast-framing frame.
    static int HDLCToQ7(const BYTE* a_pFrame, int a_n, BYTE* a_pOut, int a_nCapacity);
};

class UFramePacketizerChannel : public IUChannelImpl {
public:
    explicit UFramePacketizerChannel(IUChannel* a_pTransport);
    ~UFramePacketizerChannel() override;

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    DWORD getType() override { return U_CHANNEL_FRAME_PACKETIZER; }
    int Open() override;
    // → a_nCount when every whole frame was written, -1 when a transport write failed or was short.
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    // Switching off discards the bytes of an unfinished frame.
    void setPacketizeWriteStream(bool a_bOn);
    bool getPacketizeWriteStream() const { return m_bPacketize; }
    unsigned getDroppedFrames() const { return m_decoder.getDropped(); }

protected:
    // One whole decoded frame (address to information, no FCS). → 0, or -1 on failure.
    virtual int WriteFrame(const BYTE* a_pFrame, int a_n);
    int writeAll(BYTE* a_p, int a_n);

    UHDLCDecoder m_decoder;
    BYTE m_out[HDLCMaxEncodedSize(tunnel_protocol::kFastFrameMaxLength)];
    bool m_bPacketize = false;
};

class UHDLCToQ7ConvertorChannel : public UFramePacketizerChannel {
public:
    explicit UHDLCToQ7ConvertorChannel(IUChannel* a_pTransport);
    ~UHDLCToQ7ConvertorChannel() override;

    int Open() override;
    // One gateway frame as an HDLC frame per call; 0 when none is complete; -1 on a framing error.
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    int isAvailable(unsigned a_nMilliseconds) override;

protected:
    int WriteFrame(const BYTE* a_pFrame, int a_n) override;

private:
    UQ7FrameAssembler m_input;
    bool m_bBroken = false;
};
