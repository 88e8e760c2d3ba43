// UQ7PPPEmulationChannel: the in-process PPP peer of the tunnel, on top of the fast-framing
// packetizer (channel chain flag 0x800). Open opens the stack below (the tunnel request), then
// negotiates LCP, IPCP and, when asked and granted, IPV6CP with the RFC 1661 automaton; it
// succeeds once the link is open and fails when the peer is silent or refuses for longer
// than the opening time limit. Afterwards Read returns one IP packet per call and Write sends
// one, each with a 4-byte big-endian address family in front ("UseTUNPacketInfo" 1, the
// default: 2 IPv4, 30 IPv6). Control packets are answered inside Read; Read returns 0 for them.
// Owns its option objects; the transport is not owned. One thread drives it.
#pragma once

#include <base/AutoMemory.h>
#include <base/CString.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/PPPAutomaton.h>
#include <tunnel/Protocol.h>
#include <tunnel/XCP_OPTION.h>

#include <ctime>

class UQ7FramePacketizerChannel;

class UQ7PPPEmulationChannel : public IUChannelImpl {
public:
    enum { XCP_LCP = 0, XCP_IPCP = 1, XCP_IPV6CP = 2, XCP_COUNT = 3 };
    enum {
        AF_PREFIX_IPV4 = 2,
        AF_PREFIX_IPV6 = 30,
        FRAME_HEADER = tunnel_protocol::kFastFrameHeaderSize + 4, // framing header, FF 03, protocol
        MAX_FRAME = tunnel_protocol::kFastFrameHeaderSize + tunnel_protocol::kFastFrameMaxLength,
        SEND_BUFFER_SIZE = 1600, // control frames: header and options
    };
    typedef time_t (*Clock)();

    explicit UQ7PPPEmulationChannel(IUChannel* a_pTransport);
    ~UQ7PPPEmulationChannel() override;

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;
    DWORD getType() override { return U_CHANNEL_Q7_PPP_EMULATION; }
    int Open() override;
    // Ends the link (Terminate-Request, waiting briefly for the Ack), then closes the stack.
    int Close() override;
    // One IP packet (with its family prefix) → its size; 0 when the frame read was a control
    // packet or a dropped one; -2 when the peer ended the link; other negative values on error.
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    // One IP packet (with its family prefix) → a_nCount; -1 when the prefix names no family
    // ("Failed to identify address family") or the transport did not take the whole frame.
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    // Message 0: LCP Echo-Request.
    int IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2, void* a_pData) override;
    int isWriteable() override;
    // Takes "UseTUNPacketInfo", "NegotiateIPCPv6" and "LCP_LOCAL_MRU", passes the list on.
    int setProperties(UPropertyList& a_properties) override;
    // Also with a_bLocal false the owner's "LCP_LOCAL_MRU" is taken before the list goes down.
    int setProperties(UPropertyList& a_properties, bool a_bLocal) override;
    int getProperties(UPropertyList& a_properties) override;
    // Runs the restart timers; → microseconds until the next one, 0 when none runs.
    int OnPushEvent() override;

    // ---- the automaton and the negotiation (the channel's own machinery, public for tests) ----
    int SendEvent(PPP_XCP* a_pXcp, XCP_EVENT a_event);
    // Sends a_nLength bytes of a control frame (from FF 03 on) with the fast-framing header.
    int XCPWrite(unsigned char* a_pBuffer, unsigned a_nOffset, unsigned a_nLength);
    // The packet in the receive buffer (from its protocol field, a_nLength bytes).
    int ProcessControlMessage(unsigned a_nProtocol, unsigned a_nLength);
    int NegotiateData(PPP_XCP* a_pXcp, unsigned char* a_pPacket, unsigned int a_nLength);
    int ValidateRequest(PPP_XCP* a_pXcp, unsigned char a_nId, unsigned char* a_pOptions, int a_nLength);
    int ProcessRCX(PPP_XCP* a_pXcp, unsigned char a_nCode, unsigned char* a_pOptions, int a_nLength);
    int AddRequestOption(XCP_OPTION* a_pOption, unsigned char* a_pOut, unsigned int a_nSpace);
    int AddReplyOption(unsigned char a_nType, unsigned char a_nLength, unsigned char* a_pValue, unsigned char* a_pOut,
                       unsigned int a_nSpace);
    int SendEchoReply(PPP_XCP* a_pXcp);
    // Sets every protocol back to its start (state Initial, counters 0, options refilled).
    void InitProtocols();
    // Raises TO+ or TO- for every protocol whose restart deadline has passed.
    void CheckTimers();
    // Handles one received framed frame (header included). → IP bytes placed in a_pOut, 0 else.
    int ReceiveFrame(const BYTE* a_pFrame, int a_n, unsigned char* a_pOut, int a_nSize);

    PPP_XCP* getXCP(int a_nIndex) { return &m_xcp[a_nIndex]; }
    bool isLinkOpen() const;
    bool isIPv6Negotiated() const { return m_bIPv6; }
    void setClock(Clock a_pfnClock) { m_pfnClock = a_pfnClock; }
    // The receive buffer (tests place a packet in it before ProcessControlMessage).
    unsigned char* getReceiveBuffer() { return m_recvBuffer; }
    unsigned char* getSendBuffer() { return m_sendBuffer; }
    // Makes a_p (from its protocol field) the last control packet read, which the Ack, the
    // Terminate-Ack and the Echo-Reply answer.
    void setReceivedPacket(const unsigned char* a_p, unsigned a_n);
    DWORD getPreparedReplyLength() const { return m_dwReplyLength; }

protected:
    // Performs one action of a transition (virtual so that tests can record the sequence).
    virtual int PerformAction(PPP_XCP* a_pXcp, int a_nAction);

private:
    PPP_XCP m_xcp[XCP_COUNT];
    unsigned char m_sendBuffer[SEND_BUFFER_SIZE];
    unsigned char m_replyBuffer[SEND_BUFFER_SIZE]; // the Nak or Reject prepared by ValidateRequest
    unsigned char m_recvBuffer[MAX_FRAME];
    unsigned m_nRecvLength = 0;
    unsigned char m_xmit[tunnel_protocol::kFastFrameHeaderSize + SEND_BUFFER_SIZE];
    unsigned char m_frame[MAX_FRAME]; // one received frame
    // The transport when it is the fast-framing packetizer: its frames are read in place.
    UQ7FramePacketizerChannel* m_pPacketizer = nullptr;
    unsigned char m_data[MAX_FRAME + 4]; // one outgoing IP frame
    DWORD m_dwReplyLength = 0;
    DWORD m_dwMagic = tunnel_protocol::kPppMagicNumber;
    Clock m_pfnClock;

    // Settings and results.
    bool m_bUseTunPacketInfo = true;
    bool m_bWantIPv6 = false;
    bool m_bIPv6 = false;
    int m_nLocalMruWanted = tunnel_protocol::kPppDefaultMru;
    CString m_strClientIPv4, m_strServerIPv4, m_strClientIPv6LL, m_strServerIPv6LL;
    int m_nPeerMru = 0, m_nLocalMru = 0;
    BYTE m_clientIPv4[4] = {};
    BYTE m_clientIfId[8] = {}, m_serverIfId[8] = {};
    bool m_bLinkFailed = false;
    bool m_bPeerTerminated = false;
    bool m_bLinkWasOpen = false;

    void FreeOptions();
    int BuildAndSend(PPP_XCP* a_pXcp, BYTE a_nCode, BYTE a_nId, const BYTE* a_pData, int a_nDataLength);
    int SendConfigureRequest(PPP_XCP* a_pXcp);
    int SendConfigureAck(PPP_XCP* a_pXcp);
    int SendNakOrReject(PPP_XCP* a_pXcp);
    int SendProtocolReject(const BYTE* a_pPacket, int a_nLength);
    void ThisLayerUp(PPP_XCP* a_pXcp);
    void ThisLayerDown(PPP_XCP* a_pXcp);
    void ThisLayerFinished(PPP_XCP* a_pXcp);
    void SetState(PPP_XCP* a_pXcp, int a_nState);
    int LastReceivedId() const;
    int ReadOneFrame(unsigned char* a_pOut, int a_nSize);
    int Negotiate();
    time_t now() const { return m_pfnClock(); }
    int MinMru() const;
};
