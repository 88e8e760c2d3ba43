// UQ7FramePacketizerChannel: delivers the gateway's fast-framing frames one per Read (the
// 4-byte header and the PPP frame), reassembled in a 20480-byte input buffer whatever the
// transport's reads cut. Write takes whole framed frames and passes them on.
// With "FastPPPMode" not 1 the gateway speaks HDLC framing: Read then decodes HDLC frames and
// delivers each as a framed frame, and Write sends each framed frame as an HDLC frame, so the
// PPP channel above sees fast framing either way.
// A bad header cannot be resynchronised: Read fails from then on (-1, "Framing error").
// The PPP emulation channel sits on top of it (channel chain flag 0x800).
#pragma once

#include <tunnel/IUChannelImpl.h>
#include <tunnel/UFraming.h>

class UQ7FramePacketizerChannel : public IUChannelImpl {
public:
    enum { INPUT_BUFFER_SIZE = UQ7FrameAssembler::BUFFER_SIZE };

    explicit UQ7FramePacketizerChannel(IUChannel* a_pTransport);
    ~UQ7FramePacketizerChannel() override;

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;
    DWORD getType() override { return U_CHANNEL_Q7_FRAME_PACKETIZER; }
    int Open() override;
    int Close() override;
    // One whole frame (header included) → its size; 0 when none is complete yet (at most one
    // transport read per call); -1 on a framing error or a buffer too small for the frame.
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    // a_nCount bytes of whole framed frames; → a_nCount, -1 when the transport did not take all.
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    // 1 at once while a whole frame is buffered, else the transport's answer.
    int isAvailable(unsigned a_nMilliseconds) override;
    // Takes "FastPPPMode" (1: fast framing; default 1), passes the list on.
    int setProperties(UPropertyList& a_properties) override;

    // Copies the next buffered frame out: its size, 0 when none is complete, -1 as Read.
    int CopySinglePacket(unsigned char* a_pBuffer, int a_nSize);
    // Read without the copy: the next whole frame (header included) at *a_pp, *a_pn bytes, inside
    // the channel's input and valid until its next read. → 1 with a frame, else Read's result
    // (0 none complete yet, -1, -2).
    int ReadFrameInPlace(const BYTE** a_pp, int* a_pn);
    bool isHDLCMode() const { return !m_bFastMode; }

private:
    UQ7FrameAssembler m_input;
    UHDLCDecoder m_hdlc;
    BYTE m_hdlcOut[HDLCMaxEncodedSize(tunnel_protocol::kFastFrameMaxLength)];
    bool m_bFastMode = true;
    bool m_bBroken = false;

    int ReadHDLC();
    int failFraming(const char* a_pszText);
};
