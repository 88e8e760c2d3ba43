#include <tunnel/UQ7PPPEmulationChannel.h>
#include <tunnel/UQ7FramePacketizerChannel.h>

#include <tunnel/UFraming.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <base/strings.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <exception>

using namespace tunnel_protocol;

namespace {

const WORD kProtocols[UQ7PPPEmulationChannel::XCP_COUNT] = {0xC021, 0x8021, 0x8057};
const char* const kNames[UQ7PPPEmulationChannel::XCP_COUNT] = {"LCP", "IPCP", "IPV6CP"};

enum {
    CODE_CONF_REQ = 1,
    CODE_CONF_ACK = 2,
    CODE_CONF_NAK = 3,
    CODE_CONF_REJ = 4,
    CODE_TERM_REQ = 5,
    CODE_TERM_ACK = 6,
    CODE_CODE_REJ = 7,
    CODE_PROTO_REJ = 8,
    CODE_ECHO_REQ = 9,
    CODE_ECHO_REP = 10,
    CODE_DISCARD_REQ = 11,
};

const char* CodeName(int a_nCode)
{
    switch (a_nCode) {
    case CODE_CONF_ACK:
        return "Configure-Ack";
    case CODE_CONF_NAK:
        return "Configure-Nak";
    case CODE_CONF_REJ:
        return "Configure-Reject";
    default:
        return "Unknown";
    }
}

time_t SystemClock()
{
    return time(nullptr);
}

inline WORD GetWord(const BYTE* a_p)
{
    return static_cast<WORD>((a_p[0] << 8) | a_p[1]);
}
inline void PutWord(BYTE* a_p, WORD a_w)
{
    a_p[0] = static_cast<BYTE>(a_w >> 8);
    a_p[1] = static_cast<BYTE>(a_w & 0xFF);
}
inline void PutDWord(BYTE* a_p, DWORD a_dw)
{
    a_p[0] = static_cast<BYTE>(a_dw >> 24);
    a_p[1] = static_cast<BYTE>((a_dw >> 16) & 0xFF);
    a_p[2] = static_cast<BYTE>((a_dw >> 8) & 0xFF);
    a_p[3] = static_cast<BYTE>(a_dw & 0xFF);
}

// The catch at every negotiation operation's boundary.
template <class F>
int Guarded(const char* a_pszTag, F&& a_fn)
{
    try {
        return a_fn();
    } catch (const UBreakException&) {
        return 0;
    } catch (const UException& e) {
        ULOG_ERROR("%1", CString("EXCEPTION caught: ") + a_pszTag);
        return e.GetErrorCode();
    } catch (const std::exception& e) {
        ULOG_ERROR("%1", CString("EXCEPTION caught: ") + a_pszTag + ", " + e.what());
        return -1;
    } catch (...) {
        ULOG_ERROR("%1", CString("EXCEPTION caught: ") + a_pszTag);
        return -1;
    }
}

[[noreturn]] void Fail(const char* a_pszFunction, const char* a_pszText)
{
    throw UException(-1, __FILE__, a_pszFunction, __LINE__, "EXCEPTION - %s", a_pszText);
}

CString LinkLocal(const BYTE* a_pId)
{
    BYTE addr[16] = {0xFE, 0x80};
    std::memcpy(addr + 8, a_pId, 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, addr, text, sizeof(text));
    return CString(text);
}

CString IPv4Text(const BYTE* a_p)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, a_p, text, sizeof(text));
    return CString(text);
}

bool TimerState(int a_nState)
{
    return a_nState >= XCP_CLOSING && a_nState <= XCP_ACK_SENT;
}

} // namespace

UQ7PPPEmulationChannel::UQ7PPPEmulationChannel(IUChannel* a_pTransport)
    : IUChannelImpl(a_pTransport), m_pfnClock(SystemClock)
{
    std::memset(m_sendBuffer, 0, sizeof(m_sendBuffer));
    std::memset(m_replyBuffer, 0, sizeof(m_replyBuffer));
    std::memset(m_recvBuffer, 0, sizeof(m_recvBuffer));
    InitProtocols();
}

UQ7PPPEmulationChannel::~UQ7PPPEmulationChannel()
{
    FreeOptions();
}

void UQ7PPPEmulationChannel::FreeOptions()
{
    for (PPP_XCP& x : m_xcp) {
        for (int i = 0; i < x.options.GetSize(); ++i)
            delete x.options.GetAt(i);
        x.options.SetSize(0, -1);
    }
}

int UQ7PPPEmulationChannel::MinMru() const
{
    return m_bIPv6 ? kPppMinMruIPv6 : kPppMinMruIPv4;
}

void UQ7PPPEmulationChannel::InitProtocols()
{
    FreeOptions();
    for (int i = 0; i < XCP_COUNT; ++i) {
        PPP_XCP& x = m_xcp[i];
        x.strName = kNames[i];
        x.wProtocol = kProtocols[i];
        x.bIdentifier = 0;
        x.bState = XCP_INITIAL;
        x.dwRestartCounter = 0;
        x.tRestartDeadline = 0;
        x.dwNakCounter = 0;
        x.bDisabled = false;
    }
    int nMru = m_nLocalMruWanted;
    if (nMru < MinMru() || nMru > kFastFrameMaxLength)
        nMru = kPppDefaultMru;
    auto* pMru = new LCPMRUOption(static_cast<WORD>(kPppDefaultMru));
    BYTE mru[2];
    PutWord(mru, static_cast<WORD>(nMru));
    pMru->setLocal(mru, 2);
    pMru->m_wMinMru = static_cast<WORD>(MinMru());
    static const BYTE kAccm[4] = {0, 0, 0, 0};
    m_xcp[XCP_LCP].options.Add(pMru);
    m_xcp[XCP_LCP].options.Add(new XCP_OPTION("Async-Control-Character-Map", 2, true, 6, 6, kAccm));
    m_xcp[XCP_LCP].options.Add(new XCP_OPTION("Protocol-Field-Compression", 7, true, 2, 2, nullptr));
    m_xcp[XCP_LCP].options.Add(new XCP_OPTION("Address-and-Control-Field-Compression", 8, true, 2, 2, nullptr));
    auto* pAddr = new IPCPIPAddressOption();
    pAddr->setLocal(m_clientIPv4, 4);
    m_xcp[XCP_IPCP].options.Add(pAddr);
    auto* pId = new IPV6CPInterfaceIDOption();
    pId->setLocal(m_clientIfId, 8);
    std::memcpy(pId->m_suggestion, m_serverIfId, 8);
    m_xcp[XCP_IPV6CP].options.Add(pId);
    m_dwMagic = kPppMagicNumber;
    m_dwReplyLength = 0;
}

// ---- properties ----

int UQ7PPPEmulationChannel::setProperties(UPropertyList& a_properties)
{
    if (a_properties.isVarSet("UseTUNPacketInfo"))
        m_bUseTunPacketInfo = a_properties.getVarAsInt("UseTUNPacketInfo", 1) != 0;
    if (a_properties.isVarSet("NegotiateIPCPv6"))
        m_bWantIPv6 = a_properties.getVarAsInt("NegotiateIPCPv6", 0) == 1;
    if (a_properties.isVarSet("LCP_LOCAL_MRU"))
        m_nLocalMruWanted = a_properties.getVarAsInt("LCP_LOCAL_MRU", kPppDefaultMru);
    return IUChannelImpl::setProperties(a_properties);
}

int UQ7PPPEmulationChannel::setProperties(UPropertyList& a_properties, bool a_bLocal)
{
    if (a_bLocal)
        return setProperties(a_properties);
    // The owner's later settings (the MRU it computed) reach this channel too.
    if (a_properties.isVarSet("LCP_LOCAL_MRU"))
        m_nLocalMruWanted = a_properties.getVarAsInt("LCP_LOCAL_MRU", kPppDefaultMru);
    return IUChannelImpl::setProperties(a_properties, false);
}

int UQ7PPPEmulationChannel::getProperties(UPropertyList& a_properties)
{
    IUChannelImpl::getProperties(a_properties);
    a_properties.setVar("X-PPP-client-IPv4", m_strClientIPv4);
    a_properties.setVar("X-PPP-server-IPv4", m_strServerIPv4);
    a_properties.setVar("X-PPP-client-IPv6-LL", m_strClientIPv6LL);
    a_properties.setVar("X-PPP-server-IPv6-LL", m_strServerIPv6LL);
    if (m_nPeerMru > 0)
        a_properties.setVarAsInt("LCP_PEERMRU", m_nPeerMru);
    if (m_nLocalMru > 0)
        a_properties.setVarAsInt("LCP_LOCAL_MRU", m_nLocalMru);
    a_properties.setVarAsInt("NegotiateIPCPv6", m_bIPv6 ? 1 : 0);
    return 0;
}

// ---- open, close, data ----

bool UQ7PPPEmulationChannel::isLinkOpen() const
{
    if (m_xcp[XCP_LCP].bState != XCP_OPENED || m_xcp[XCP_IPCP].bState != XCP_OPENED)
        return false;
    if (m_bIPv6 && !m_xcp[XCP_IPV6CP].bDisabled && m_xcp[XCP_IPV6CP].bState != XCP_OPENED)
        return false;
    return true;
}

int UQ7PPPEmulationChannel::Open()
{
    if (m_bOpened)
        return 0;
    m_pPacketizer = dynamic_cast<UQ7FramePacketizerChannel*>(m_pTransport);
    int r = m_pTransport == nullptr ? -1 : (m_pTransport->isOpened() ? 0 : m_pTransport->Open());
    clearError();
    if (r != 0) {
        ULOG_STD("%1, %2", "transport did not open", r);
        return r;
    }
    UPropertyList props;
    m_pTransport->getProperties(props);
    CString strClient = props.getVar("X-VPN-client-IP", "");
    CString strClient6 = props.getVar("X-VPN-client-IPv6", "");
    CString strServer6 = props.getVar("X-VPN-server-IPv6", "");
    std::memset(m_clientIPv4, 0, sizeof(m_clientIPv4));
    if (!strClient.IsEmpty())
        inet_pton(AF_INET, strClient, m_clientIPv4);
    BYTE a6[16] = {};
    std::memset(m_clientIfId, 0, 8);
    std::memset(m_serverIfId, 0, 8);
    m_bIPv6 = m_bWantIPv6 && !strClient6.IsEmpty() && inet_pton(AF_INET6, strClient6, a6) == 1;
    if (m_bIPv6)
        std::memcpy(m_clientIfId, a6 + 8, 8);
    if (!strServer6.IsEmpty() && inet_pton(AF_INET6, strServer6, a6) == 1)
        std::memcpy(m_serverIfId, a6 + 8, 8);
    m_strClientIPv4.Empty();
    m_strServerIPv4.Empty();
    m_strClientIPv6LL.Empty();
    m_strServerIPv6LL.Empty();
    m_nPeerMru = m_nLocalMru = 0;
    m_bLinkFailed = m_bPeerTerminated = m_bLinkWasOpen = false;
    InitProtocols();
    SendEvent(&m_xcp[XCP_LCP], XCP_EV_UP);
    SendEvent(&m_xcp[XCP_LCP], XCP_EV_OPEN);
    return Negotiate();
}

int UQ7PPPEmulationChannel::Negotiate()
{
    const time_t tLimit = now() + kPppOpenTimeoutSec;
    for (;;) {
        CheckTimers();
        if (isLinkOpen()) {
            m_bOpened = true;
            m_bLinkWasOpen = true;
            ULOG_STD("%1, %2, %3", "PPP link is open", m_strClientIPv4, m_strServerIPv4);
            return 0;
        }
        if (m_bLinkFailed) {
            setError(EPROTO, "PPP negotiation failed");
            ULOG_STD("%1", "PPP negotiation failed");
            return -1;
        }
        time_t t = now();
        if (t >= tLimit) {
            setError(ETIMEDOUT, "PPP negotiation timed out");
            ULOG_STD("%1, %2", "PPP negotiation timed out", kPppOpenTimeoutSec);
            return -1;
        }
        time_t tNext = tLimit;
        for (const PPP_XCP& x : m_xcp)
            if (x.tRestartDeadline != 0 && x.tRestartDeadline < tNext)
                tNext = x.tRestartDeadline;
        unsigned nWait = tNext <= t ? 0 : (tNext - t >= 1 ? 1000u : 0u);
        int a = m_pTransport->isAvailable(nWait);
        if (a < 0) {
            setError(-1, "transport failed during PPP negotiation");
            return -1;
        }
        if (a == 0)
            continue;
        int r = m_pTransport->Read(m_frame, sizeof(m_frame));
        if (r < 0) {
            if (r == -2)
                setError(ECONNRESET, "peer closed the connection during PPP negotiation");
            else
                setError(-1, "transport failed during PPP negotiation");
            ULOG_STD("%1, %2", "read failed during PPP negotiation", r);
            return -1;
        }
        if (r > 0)
            ReceiveFrame(m_frame, r, nullptr, 0);
    }
}

int UQ7PPPEmulationChannel::Close()
{
    PPP_XCP* pLcp = &m_xcp[XCP_LCP];
    if (m_pTransport != nullptr && m_pTransport->isOpened() && pLcp->bState >= XCP_REQ_SENT) {
        // Terminate-Request, then wait for the Ack or the last time-out.
        if (SendEvent(pLcp, XCP_EV_CLOSE) >= 0) {
            const time_t tLimit = now() + kPppRestartTimerSec * kPppMaxTerminate + 1;
            while (pLcp->bState == XCP_CLOSING && now() < tLimit) {
                CheckTimers();
                if (pLcp->bState != XCP_CLOSING)
                    break;
                int a = m_pTransport->isAvailable(200);
                if (a < 0)
                    break;
                if (a == 0)
                    continue;
                int r = m_pTransport->Read(m_frame, sizeof(m_frame));
                if (r < 0)
                    break;
                if (r > 0)
                    ReceiveFrame(m_frame, r, nullptr, 0);
            }
        }
    }
    m_bOpened = false;
    for (PPP_XCP& x : m_xcp)
        x.tRestartDeadline = 0;
    return m_pTransport != nullptr ? m_pTransport->Close() : -1;
}

int UQ7PPPEmulationChannel::ReceiveFrame(const BYTE* a_pFrame, int a_n, unsigned char* a_pOut, int a_nSize)
{
    if (a_n < kFastFrameHeaderSize)
        return 0;
    const BYTE* f = a_pFrame + kFastFrameHeaderSize;
    int n = a_n - kFastFrameHeaderSize;
    WORD wProto = 0;
    int nInfo = 0;
    if (!PPPSplitFrame(f, n, &wProto, &nInfo))
        return 0;
    if (wProto == kPppProtoIPv4 || wProto == kPppProtoIPv6) {
        bool bOpen = wProto == kPppProtoIPv4
                         ? m_xcp[XCP_IPCP].bState == XCP_OPENED
                         : m_bIPv6 && m_xcp[XCP_IPV6CP].bState == XCP_OPENED && !m_xcp[XCP_IPV6CP].bDisabled;
        if (!bOpen || a_pOut == nullptr)
            return 0; // dropped
        int nPayload = n - nInfo;
        int nPrefix = m_bUseTunPacketInfo ? 4 : 0;
        if (nPayload + nPrefix > a_nSize)
            return 0; // too big for the caller: dropped
        // memmove: the frame may lie in the caller's own buffer.
        std::memmove(a_pOut + nPrefix, f + nInfo, static_cast<size_t>(nPayload));
        if (nPrefix != 0)
            PutDWord(a_pOut, wProto == kPppProtoIPv4 ? AF_PREFIX_IPV4 : AF_PREFIX_IPV6);
        return nPayload + nPrefix;
    }
    // Control or unknown protocol: the packet from its protocol field on.
    int nStart = (n >= 2 && f[0] == 0xFF && f[1] == 0x03) ? 2 : 0;
    int nLength = n - nStart;
    if (nLength > static_cast<int>(sizeof(m_recvBuffer)))
        return 0;
    std::memcpy(m_recvBuffer, f + nStart, static_cast<size_t>(nLength));
    m_nRecvLength = static_cast<unsigned>(nLength);
    ProcessControlMessage(wProto, static_cast<unsigned>(nLength));
    return 0;
}

int UQ7PPPEmulationChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_pTransport == nullptr || !m_bOpened)
        return -1;
    CheckTimers();
    if (m_bLinkFailed || m_xcp[XCP_LCP].bState != XCP_OPENED)
        return m_bPeerTerminated ? -2 : -1;
    if (m_pPacketizer != nullptr && static_cast<IUChannel*>(m_pPacketizer) == m_pTransport) {
        // The frame stays in the packetizer's input; its payload is copied once, to the caller.
        const BYTE* pFrame = nullptr;
        int nFrame = 0;
        const int r = m_pPacketizer->ReadFrameInPlace(&pFrame, &nFrame);
        if (r <= 0)
            return r;
        const int n = ReceiveFrame(pFrame, nFrame, a_pBuffer, a_nSize);
        if (n > 0)
            m_nReceivedBytes += static_cast<ULONGLONG>(n);
        if (n == 0 && (m_bLinkFailed || m_xcp[XCP_LCP].bState != XCP_OPENED))
            return m_bPeerTerminated ? -2 : -1;
        return n;
    }
    // Read straight into the caller's buffer when the largest frame fits.
    bool bDirect = a_pBuffer != nullptr && a_nSize >= static_cast<int>(sizeof(m_frame));
    unsigned char* pFrame = bDirect ? a_pBuffer : m_frame;
    int r = m_pTransport->Read(pFrame, bDirect ? a_nSize : static_cast<int>(sizeof(m_frame)));
    if (r <= 0)
        return r;
    int n = ReceiveFrame(pFrame, r, a_pBuffer, a_nSize);
    if (n > 0)
        m_nReceivedBytes += static_cast<ULONGLONG>(n);
    if (n == 0 && (m_bLinkFailed || m_xcp[XCP_LCP].bState != XCP_OPENED))
        return m_bPeerTerminated ? -2 : -1;
    return n;
}

int UQ7PPPEmulationChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    if (!m_bOpened || m_pTransport == nullptr || a_pBuffer == nullptr || a_nCount < 0)
        return -1;
    const BYTE* p = a_pBuffer + a_nOffset;
    int n = a_nCount;
    WORD wProto = 0;
    if (m_bUseTunPacketInfo) {
        DWORD dwFamily = n >= 4 ? (static_cast<DWORD>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]) : 0;
        if (dwFamily == AF_PREFIX_IPV4)
            wProto = kPppProtoIPv4;
        else if (dwFamily == AF_PREFIX_IPV6)
            wProto = kPppProtoIPv6;
        p += 4;
        n -= 4;
    } else if (n >= 1) {
        wProto = (p[0] >> 4) == 4 ? kPppProtoIPv4 : (p[0] >> 4) == 6 ? kPppProtoIPv6 : 0;
    }
    if (wProto == 0) {
        setError(EAFNOSUPPORT, "Failed to identify address family");
        ULOG_STD("%1", "Failed to identify address family");
        return -1;
    }
    bool bOpen = wProto == kPppProtoIPv4 ? m_xcp[XCP_IPCP].bState == XCP_OPENED
                                         : m_bIPv6 && m_xcp[XCP_IPV6CP].bState == XCP_OPENED;
    if (!bOpen)
        return a_nCount; // its control protocol is not open: dropped
    if (n + 4 > kFastFrameMaxLength) {
        setError(EMSGSIZE, "packet larger than the largest frame");
        return -1;
    }
    Q7WriteHeader(m_data, n + 4);
    m_data[4] = 0xFF;
    m_data[5] = 0x03;
    PutWord(m_data + 6, wProto);
    std::memcpy(m_data + FRAME_HEADER, p, static_cast<size_t>(n));
    int nTotal = n + FRAME_HEADER;
    int r = m_pTransport->Write(m_data, 0, nTotal);
    if (r != nTotal) {
        m_bOpened = false;
        setError(-1, "transport write failed");
        ULOG_STD("%1, %2, %3", "write failed", r, nTotal);
        return -1;
    }
    m_nSentBytes += static_cast<ULONGLONG>(a_nCount);
    return a_nCount;
}

int UQ7PPPEmulationChannel::IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2,
                                      void* a_pData)
{
    if (a_msg != UChannelIOControlMsg::SEND_ECHO_REQUEST)
        return IUChannelImpl::IOControl(a_msg, a_nParam1, a_nParam2, a_pData);
    PPP_XCP* pLcp = &m_xcp[XCP_LCP];
    BYTE nId = ++pLcp->bIdentifier;
    m_sendBuffer[0] = 0xFF;
    m_sendBuffer[1] = 0x03;
    PutWord(m_sendBuffer + 2, pLcp->wProtocol);
    m_sendBuffer[4] = CODE_ECHO_REQ;
    m_sendBuffer[5] = nId;
    PutWord(m_sendBuffer + 6, 8);
    PutDWord(m_sendBuffer + 8, m_dwMagic);
    return XCPWrite(m_sendBuffer, 0, 12);
}

int UQ7PPPEmulationChannel::isWriteable()
{
    if (!isOpened())
        return -1;
    return m_pTransport != nullptr ? m_pTransport->isWriteable() : 0;
}

int UQ7PPPEmulationChannel::OnPushEvent()
{
    CheckTimers();
    time_t t = now();
    time_t tNext = 0;
    for (const PPP_XCP& x : m_xcp)
        if (x.tRestartDeadline != 0 && (tNext == 0 || x.tRestartDeadline < tNext))
            tNext = x.tRestartDeadline;
    if (tNext == 0)
        return 0;
    return tNext <= t ? 1 : static_cast<int>((tNext - t) * 1000000);
}

// ---- the automaton ----

void UQ7PPPEmulationChannel::SetState(PPP_XCP* a_pXcp, int a_nState)
{
    if (a_pXcp->bState == a_nState)
        return;
    ULOG_EXT("%1, %2, %3", a_pXcp->strName, s_xcp_state_desc[a_pXcp->bState], s_xcp_state_desc[a_nState]);
    a_pXcp->bState = static_cast<BYTE>(a_nState);
    if (!TimerState(a_nState))
        a_pXcp->tRestartDeadline = 0;
}

int UQ7PPPEmulationChannel::SendEvent(PPP_XCP* a_pXcp, XCP_EVENT a_event)
{
    if (a_pXcp == nullptr) {
        ULOG_STD("%1", "Invalid Parameter");
        return -1;
    }
    if (a_event < 0 || a_event >= XCP_EVENT_COUNT)
        return -1;
    const XCP_TRANSITION& t = XCPGetTransition(a_pXcp->bState, a_event);
    ULOG_EXT("%1, %2, %3", a_pXcp->strName, s_xcp_event_desc[a_event], s_xcp_state_desc[a_pXcp->bState]);
    if (t.next != XCP_NO_CHANGE)
        SetState(a_pXcp, t.next);
    int r = 0;
    for (BYTE a : t.actions) {
        if (a == XCP_ACT_NULL)
            break;
        r = PerformAction(a_pXcp, a);
        if (r < 0)
            break;
    }
    return r;
}

int UQ7PPPEmulationChannel::PerformAction(PPP_XCP* a_pXcp, int a_nAction)
{
    switch (a_nAction) {
    case XCP_ACT_TLU:
        ThisLayerUp(a_pXcp);
        return 0;
    case XCP_ACT_TLD:
        ThisLayerDown(a_pXcp);
        return 0;
    case XCP_ACT_TLS:
        return 0;
    case XCP_ACT_TLF:
        ThisLayerFinished(a_pXcp);
        return 0;
    case XCP_ACT_IRC:
        a_pXcp->dwRestartCounter =
            (a_pXcp->bState == XCP_CLOSING || a_pXcp->bState == XCP_STOPPING) ? kPppMaxTerminate : kPppMaxConfigure;
        return 0;
    case XCP_ACT_ZRC:
        a_pXcp->dwRestartCounter = 0;
        a_pXcp->tRestartDeadline = now() + kPppRestartTimerSec;
        return 0;
    case XCP_ACT_SCR:
        return SendConfigureRequest(a_pXcp);
    case XCP_ACT_SCA:
        return SendConfigureAck(a_pXcp);
    case XCP_ACT_SCN:
        return SendNakOrReject(a_pXcp);
    case XCP_ACT_STR: {
        BYTE nId = ++a_pXcp->bIdentifier;
        if (a_pXcp->dwRestartCounter > 0)
            --a_pXcp->dwRestartCounter;
        a_pXcp->tRestartDeadline = now() + kPppRestartTimerSec;
        return BuildAndSend(a_pXcp, CODE_TERM_REQ, nId, nullptr, 0);
    }
    case XCP_ACT_STA:
        return BuildAndSend(a_pXcp, CODE_TERM_ACK, static_cast<BYTE>(LastReceivedId()), nullptr, 0);
    case XCP_ACT_SCJ: {
        int nData = static_cast<int>(m_nRecvLength) - ((m_recvBuffer[0] & 1) ? 1 : 2);
        if (nData < 0)
            nData = 0;
        if (nData > SEND_BUFFER_SIZE - 8)
            nData = SEND_BUFFER_SIZE - 8;
        BYTE nId = ++a_pXcp->bIdentifier;
        return BuildAndSend(a_pXcp, CODE_CODE_REJ, nId, m_recvBuffer + ((m_recvBuffer[0] & 1) ? 1 : 2), nData);
    }
    case XCP_ACT_SER:
        return SendEchoReply(a_pXcp);
    default:
        return 0;
    }
}

void UQ7PPPEmulationChannel::CheckTimers()
{
    time_t t = now();
    for (PPP_XCP& x : m_xcp) {
        if (x.bDisabled || x.tRestartDeadline == 0 || !TimerState(x.bState) || t < x.tRestartDeadline)
            continue;
        x.tRestartDeadline = 0;
        SendEvent(&x, x.dwRestartCounter > 0 ? XCP_EV_TO_PLUS : XCP_EV_TO_MINUS);
    }
}

void UQ7PPPEmulationChannel::ThisLayerUp(PPP_XCP* a_pXcp)
{
    if (a_pXcp == &m_xcp[XCP_LCP]) {
        XCP_OPTION* pMru = m_xcp[XCP_LCP].options.GetAt(0);
        m_nPeerMru = pMru->m_nRemoteLength == 2 ? static_cast<int>(pMru->remoteAsDWORD()) : kPppDefaultMru;
        m_nLocalMru = pMru->isRequested() ? static_cast<int>(pMru->localAsDWORD()) : kPppDefaultMru;
        ULOG_STD("%1, %2, %3", "LCP opened", m_nPeerMru, m_nLocalMru);
        SendEvent(&m_xcp[XCP_IPCP], XCP_EV_UP);
        SendEvent(&m_xcp[XCP_IPCP], XCP_EV_OPEN);
        if (m_bIPv6 && !m_xcp[XCP_IPV6CP].bDisabled) {
            SendEvent(&m_xcp[XCP_IPV6CP], XCP_EV_UP);
            SendEvent(&m_xcp[XCP_IPV6CP], XCP_EV_OPEN);
        }
    } else if (a_pXcp == &m_xcp[XCP_IPCP]) {
        XCP_OPTION* pAddr = a_pXcp->options.GetAt(0);
        m_strClientIPv4 = IPv4Text(pAddr->m_local);
        m_strServerIPv4 = pAddr->m_nRemoteLength == 4 ? IPv4Text(pAddr->m_remote) : CString();
        ULOG_STD("%1, %2, %3", "IPCP opened", m_strClientIPv4, m_strServerIPv4);
    } else if (a_pXcp == &m_xcp[XCP_IPV6CP]) {
        XCP_OPTION* pId = a_pXcp->options.GetAt(0);
        m_strClientIPv6LL = LinkLocal(pId->m_local);
        m_strServerIPv6LL = pId->m_nRemoteLength == 8 ? LinkLocal(pId->m_remote) : CString();
        ULOG_STD("%1, %2, %3", "IPV6CP opened", m_strClientIPv6LL, m_strServerIPv6LL);
    }
}

void UQ7PPPEmulationChannel::ThisLayerDown(PPP_XCP* a_pXcp)
{
    if (a_pXcp != &m_xcp[XCP_LCP])
        return;
    for (int i = XCP_IPCP; i < XCP_COUNT; ++i)
        if (!m_xcp[i].bDisabled && m_xcp[i].bState != XCP_INITIAL)
            SendEvent(&m_xcp[i], XCP_EV_DOWN);
}

void UQ7PPPEmulationChannel::ThisLayerFinished(PPP_XCP* a_pXcp)
{
    if (a_pXcp == &m_xcp[XCP_IPV6CP]) {
        // Without IPV6CP the link still carries IPv4.
        ULOG_STD("%1", "IPV6CP finished; IPv6 is off");
        m_bIPv6 = false;
        return;
    }
    ULOG_STD("%1, %2", a_pXcp->strName, "finished; the link is down");
    m_bLinkFailed = true;
}

int UQ7PPPEmulationChannel::LastReceivedId() const
{
    int p = (m_recvBuffer[0] & 1) ? 1 : 2;
    return m_nRecvLength >= static_cast<unsigned>(p + 2) ? m_recvBuffer[p + 1] : 0;
}

// ---- sending ----

int UQ7PPPEmulationChannel::XCPWrite(unsigned char* a_pBuffer, unsigned a_nOffset, unsigned a_nLength)
{
    if (m_pTransport == nullptr || a_pBuffer == nullptr || a_nLength > SEND_BUFFER_SIZE)
        return -1;
    Q7WriteHeader(m_xmit, static_cast<int>(a_nLength));
    std::memcpy(m_xmit + kFastFrameHeaderSize, a_pBuffer + a_nOffset, a_nLength);
    int nTotal = static_cast<int>(a_nLength) + kFastFrameHeaderSize;
    int r = m_pTransport->Write(m_xmit, 0, nTotal);
    if (r != nTotal) {
        ULOG_STD("%1, %2, %3", "control frame write failed", r, nTotal);
        return -1;
    }
    return r;
}

int UQ7PPPEmulationChannel::BuildAndSend(PPP_XCP* a_pXcp, BYTE a_nCode, BYTE a_nId, const BYTE* a_pData,
                                         int a_nDataLength)
{
    if (a_nDataLength < 0 || a_nDataLength > SEND_BUFFER_SIZE - 8)
        return -1;
    if (a_pData != nullptr && a_nDataLength > 0 && a_pData != m_sendBuffer + 8)
        std::memmove(m_sendBuffer + 8, a_pData, static_cast<size_t>(a_nDataLength));
    m_sendBuffer[0] = 0xFF;
    m_sendBuffer[1] = 0x03;
    PutWord(m_sendBuffer + 2, a_pXcp->wProtocol);
    m_sendBuffer[4] = a_nCode;
    m_sendBuffer[5] = a_nId;
    PutWord(m_sendBuffer + 6, static_cast<WORD>(4 + a_nDataLength));
    return XCPWrite(m_sendBuffer, 0, static_cast<unsigned>(8 + a_nDataLength));
}

int UQ7PPPEmulationChannel::SendConfigureRequest(PPP_XCP* a_pXcp)
{
    BYTE nId = ++a_pXcp->bIdentifier;
    int nLength = 0;
    for (int i = 0; i < a_pXcp->options.GetSize(); ++i) {
        XCP_OPTION* pOption = a_pXcp->options.GetAt(i);
        if (!pOption->isRequested())
            continue;
        int n = AddRequestOption(pOption, m_sendBuffer + 8 + nLength,
                                 static_cast<unsigned>(SEND_BUFFER_SIZE - 8 - nLength));
        if (n < 0)
            return -1;
        nLength += n;
    }
    if (a_pXcp->dwRestartCounter > 0)
        --a_pXcp->dwRestartCounter;
    a_pXcp->tRestartDeadline = now() + kPppRestartTimerSec;
    return BuildAndSend(a_pXcp, CODE_CONF_REQ, nId, m_sendBuffer + 8, nLength);
}

int UQ7PPPEmulationChannel::SendConfigureAck(PPP_XCP* a_pXcp)
{
    // The received request (checked by NegotiateData): protocol, code, id, length, options.
    int p = (m_recvBuffer[0] & 1) ? 1 : 2;
    if (m_nRecvLength < static_cast<unsigned>(p + 4))
        return -1;
    int L = GetWord(m_recvBuffer + p + 2);
    if (L < 4 || static_cast<unsigned>(p + L) > m_nRecvLength)
        return -1;
    const BYTE* pOptions = m_recvBuffer + p + 4;
    int nOptions = L - 4;
    // The peer's values become the options' remote values.
    for (int i = 0; i + 2 <= nOptions;) {
        int nLen = pOptions[i + 1];
        if (nLen < 2 || i + nLen > nOptions)
            break;
        for (int k = 0; k < a_pXcp->options.GetSize(); ++k) {
            XCP_OPTION* pOption = a_pXcp->options.GetAt(k);
            if (pOption->m_wType == pOptions[i]) {
                pOption->setRemote(pOptions + i + 2, nLen - 2);
                break;
            }
        }
        i += nLen;
    }
    return BuildAndSend(a_pXcp, CODE_CONF_ACK, m_recvBuffer[p + 1], pOptions, nOptions);
}

int UQ7PPPEmulationChannel::SendNakOrReject(PPP_XCP* a_pXcp)
{
    if (m_dwReplyLength < 8 || m_dwReplyLength > SEND_BUFFER_SIZE)
        return -1;
    DWORD dwBefore = a_pXcp->dwNakCounter++;
    if (dwBefore >= static_cast<DWORD>(kPppMaxFailure))
        m_replyBuffer[4] = CODE_CONF_REJ;
    return XCPWrite(m_replyBuffer, 0, m_dwReplyLength);
}

int UQ7PPPEmulationChannel::SendEchoReply(PPP_XCP* a_pXcp)
{
    return Guarded("UQ7PPPEmulationChannel::SendEchoReply() - EXCEPTION", [&] {
        int p = (m_recvBuffer[0] & 1) ? 1 : 2;
        BYTE nId = m_recvBuffer[p + 1];
        m_sendBuffer[0] = 0xFF;
        m_sendBuffer[1] = 0x03;
        PutWord(m_sendBuffer + 2, a_pXcp->wProtocol);
        m_sendBuffer[4] = CODE_ECHO_REP;
        m_sendBuffer[5] = nId;
        PutWord(m_sendBuffer + 6, 8);
        PutDWord(m_sendBuffer + 8, m_dwMagic);
        return XCPWrite(m_sendBuffer, 0, 12);
    });
}

int UQ7PPPEmulationChannel::SendProtocolReject(const BYTE* a_pPacket, int a_nLength)
{
    PPP_XCP* pLcp = &m_xcp[XCP_LCP];
    int p = (a_pPacket[0] & 1) ? 1 : 2;
    if (a_nLength < p)
        return -1;
    // Rejected protocol (always 2 bytes) and as much of the information as the peer's MRU takes.
    int nLimit = (m_nPeerMru > 0 ? m_nPeerMru : kPppDefaultMru) - 4;
    if (nLimit > SEND_BUFFER_SIZE - 8)
        nLimit = SEND_BUFFER_SIZE - 8;
    BYTE* d = m_sendBuffer + 8;
    if (p == 1) {
        d[0] = 0;
        d[1] = a_pPacket[0];
    } else {
        d[0] = a_pPacket[0];
        d[1] = a_pPacket[1];
    }
    int nInfo = a_nLength - p;
    if (nInfo > nLimit - 2)
        nInfo = nLimit - 2;
    std::memcpy(d + 2, a_pPacket + p, static_cast<size_t>(nInfo));
    BYTE nId = ++pLcp->bIdentifier;
    return BuildAndSend(pLcp, CODE_PROTO_REJ, nId, d, 2 + nInfo);
}

// ---- receiving ----

void UQ7PPPEmulationChannel::setReceivedPacket(const unsigned char* a_p, unsigned a_n)
{
    if (a_n > sizeof(m_recvBuffer))
        return;
    std::memmove(m_recvBuffer, a_p, a_n);
    m_nRecvLength = a_n;
}

int UQ7PPPEmulationChannel::ProcessControlMessage(unsigned a_nProtocol, unsigned a_nLength)
{
    if (a_nLength > sizeof(m_recvBuffer))
        return -1;
    m_nRecvLength = a_nLength;
    for (PPP_XCP& x : m_xcp) {
        if (x.wProtocol != a_nProtocol)
            continue;
        if (x.bDisabled)
            break;
        return NegotiateData(&x, m_recvBuffer, a_nLength);
    }
    ULOG_STD("%1, %2", "Unknown protocol", Hex(a_nProtocol));
    if (m_xcp[XCP_LCP].bState == XCP_OPENED && a_nLength > 0)
        return SendProtocolReject(m_recvBuffer, static_cast<int>(a_nLength));
    return 0;
}

int UQ7PPPEmulationChannel::NegotiateData(PPP_XCP* a_pXcp, unsigned char* a_pPacket, unsigned int a_nLength)
{
    return Guarded("UQ7PPPEmulationChannel::NegotiateData() - EXCEPTION", [&]() -> int {
        static const char kFn[] = "UQ7PPPEmulationChannel::NegotiateData()";
        if (a_pXcp == nullptr || a_pPacket == nullptr)
            Fail(kFn, "Invalid Parameter");
        if (a_nLength > sizeof(m_recvBuffer))
            Fail(kFn, "Malformed negotiotion msg");
        // The actions answer from the receive buffer.
        if (a_pPacket != m_recvBuffer)
            std::memmove(m_recvBuffer, a_pPacket, a_nLength);
        m_nRecvLength = a_nLength;
        const BYTE* pk = m_recvBuffer;
        if (a_nLength < 4)
            Fail(kFn, "Malformed negotiotion msg");
        unsigned p = (pk[0] & 1) ? 1 : 2;
        if (a_nLength - p < 4)
            Fail(kFn, "Malformed negotiotion msg.  Missing Code, ID, Length.");
        BYTE nCode = pk[p];
        BYTE nId = pk[p + 1];
        unsigned L = GetWord(pk + p + 2);
        if (L > a_nLength - p) {
            Fail(kFn, sfmt("Truncated negotiation message; %1 > %2.", L, a_nLength - p).c_str());
        }
        if (L < a_nLength - p)
            ULOG_STD("%1", sfmt("Trimmed negotiation message; %1 < %2.", L, a_nLength - p).str());
        // A length below its own header would give the options a negative length.
        if (L < 4)
            Fail(kFn, "Malformed negotiotion msg");
        m_nRecvLength = p + L;
        unsigned char* pOptions = m_recvBuffer + p + 4;
        int nOptions = static_cast<int>(L) - 4;
        switch (nCode) {
        case CODE_CONF_REQ: {
            int v = ValidateRequest(a_pXcp, nId, pOptions, nOptions);
            if (v == 0)
                return SendEvent(a_pXcp, XCP_EV_RCR_PLUS);
            if (v == 1 || v == 2)
                return SendEvent(a_pXcp, XCP_EV_RCR_MINUS);
            return 0;
        }
        case CODE_CONF_ACK:
        case CODE_CONF_NAK:
        case CODE_CONF_REJ: {
            if (nId != a_pXcp->bIdentifier) {
                ULOG_STD("%1, %2, %3",
                         nCode == CODE_CONF_ACK ? "Configure-Ack ID does not match previous Configure-Req"
                                                : "Configure-Nak/Rej ID does not match previous Configure-Req",
                         nId, a_pXcp->bIdentifier);
                return 0;
            }
            int r = ProcessRCX(a_pXcp, nCode, pOptions, nOptions);
            if (r < 0) {
                ULOG_STD("%1",
                         CString(nCode == CODE_CONF_ACK ? "Failed to process Configure-Ack" : "Failed to process ") +
                             (nCode == CODE_CONF_ACK ? "" : CodeName(nCode)));
                return r;
            }
            return SendEvent(a_pXcp, nCode == CODE_CONF_ACK ? XCP_EV_RCA : XCP_EV_RCN);
        }
        case CODE_TERM_REQ:
            ULOG_EXT("%1", "Received Term-Req");
            if (a_pXcp == &m_xcp[XCP_LCP])
                m_bPeerTerminated = true;
            return SendEvent(a_pXcp, XCP_EV_RTR);
        case CODE_TERM_ACK:
            ULOG_STD("%1", "************** RECEIVED Term-Ack **************");
            if (nId == a_pXcp->bIdentifier)
                return SendEvent(a_pXcp, XCP_EV_RTA);
            ULOG_STD("%1, %2, %3", "Term-Ack ID does not match previous Term-Req", nId, a_pXcp->bIdentifier);
            return 0;
        case CODE_CODE_REJ:
            ULOG_STD("%1, %2", "************** RECEIVED Code-Reject **************", nCode);
            return SendEvent(a_pXcp, XCP_EV_RXJ_MINUS);
        case CODE_PROTO_REJ: {
            // Without the rejected protocol the packet is malformed.
            if (L < 6)
                Fail(kFn, "Malformed Protocol-Reject");
            WORD wRejected = GetWord(pk + p + 4);
            ULOG_STD("%1, %2", "************** RECEIVED Protocol-Reject **************", Hex(wRejected));
            if (wRejected == 0xC021)
                return SendEvent(a_pXcp, XCP_EV_RXJ_MINUS);
            int r = SendEvent(a_pXcp, XCP_EV_RXJ_PLUS);
            for (PPP_XCP& x : m_xcp) {
                if (x.wProtocol != wRejected)
                    continue;
                x.bState = XCP_INITIAL;
                x.bIdentifier = 0;
                x.dwRestartCounter = 0;
                x.tRestartDeadline = 0;
                x.dwNakCounter = 0;
                x.bDisabled = true;
            }
            return r;
        }
        case CODE_ECHO_REQ:
        case CODE_DISCARD_REQ:
            return SendEvent(a_pXcp, XCP_EV_RXR);
        case CODE_ECHO_REP:
            if (nId != a_pXcp->bIdentifier)
                ULOG_STD("%1, %2, %3", "Echo-Reply ID does not match previous Echo-Req", nId, a_pXcp->bIdentifier);
            return 0;
        default:
            ULOG_STD("%1, %2", "************** RECEIVED Unknown Code **************", nCode);
            return 0;
        }
    });
}

int UQ7PPPEmulationChannel::ValidateRequest(PPP_XCP* a_pXcp, unsigned char a_nId, unsigned char* a_pOptions,
                                            int a_nLength)
{
    int nResult = 0;
    int nFrame = 8;
    int r = Guarded("UQ7PPPEmulationChannel::ValidateRequest() - EXCEPTION", [&]() -> int {
        static const char kFn[] = "UQ7PPPEmulationChannel::ValidateRequest()";
        auto startReply = [&](BYTE a_nCode) {
            m_replyBuffer[0] = 0xFF;
            m_replyBuffer[1] = 0x03;
            PutWord(m_replyBuffer + 2, a_pXcp->wProtocol);
            m_replyBuffer[4] = a_nCode;
            m_replyBuffer[5] = a_nId;
            PutWord(m_replyBuffer + 6, 4);
            nFrame = 8;
        };
        BYTE scratch[255];
        int i = 0;
        while (i < a_nLength) {
            int nRemaining = a_nLength - i;
            if (nRemaining < 2 || a_pOptions[i + 1] < 2 || a_pOptions[i + 1] > nRemaining) {
                ULOG_STD("%1", "Malformed Peer Configure Request");
                nResult = 3;
                break;
            }
            BYTE nType = a_pOptions[i];
            BYTE nLen = a_pOptions[i + 1];
            XCP_OPTION* pOption = nullptr;
            for (int k = 0; k < a_pXcp->options.GetSize(); ++k)
                if (a_pXcp->options.GetAt(k)->m_wType == nType) {
                    pOption = a_pXcp->options.GetAt(k);
                    break;
                }
            if (pOption == nullptr) {
                if (nResult != 1) {
                    if (nResult != 2) {
                        startReply(CODE_CONF_REJ);
                        nResult = 2;
                    }
                    int n = AddReplyOption(nType, nLen, a_pOptions + i + 2, m_replyBuffer + nFrame,
                                           static_cast<unsigned>(SEND_BUFFER_SIZE - nFrame));
                    if (n < 0)
                        Fail(kFn, "Failed to formulate Configure-Reject");
                    nFrame += n;
                }
            } else if (nResult != 2) {
                BYTE nSuggested = 255;
                std::memset(scratch, 0, sizeof(scratch));
                if (!pOption->ValidateReq(nType, nLen, a_pOptions + i + 2, &nSuggested, scratch)) {
                    if (nResult != 1) {
                        startReply(CODE_CONF_NAK);
                        nResult = 1;
                    }
                    int n = AddReplyOption(nType, nSuggested, scratch, m_replyBuffer + nFrame,
                                           static_cast<unsigned>(SEND_BUFFER_SIZE - nFrame));
                    if (n < 0)
                        Fail(kFn, "Failed to formulate Configure-Nak");
                    nFrame += n;
                }
            }
            i += nLen;
        }
        if (nResult == 1 || nResult == 2) {
            if (nFrame <= 0)
                Fail(kFn, "Out of Sync Parsing");
            PutWord(m_replyBuffer + 6, static_cast<WORD>(nFrame - 4));
        }
        return 0;
    });
    if (r < 0)
        nResult = 3;
    m_dwReplyLength = nResult == 3 ? 0 : static_cast<DWORD>(nFrame);
    return nResult;
}

int UQ7PPPEmulationChannel::ProcessRCX(PPP_XCP* a_pXcp, unsigned char a_nCode, unsigned char* a_pOptions, int a_nLength)
{
    int nResult = 0;
    int r = Guarded("UQ7PPPEmulationChannel::ProcessRCX() - EXCEPTION", [&]() -> int {
        static const char kFn[] = "UQ7PPPEmulationChannel::ProcessRCX()";
        int i = 0;
        while (i < a_nLength) {
            int nRemaining = a_nLength - i;
            if (nRemaining < 2 || a_pOptions[i + 1] < 2 || a_pOptions[i + 1] > nRemaining)
                Fail(kFn, "Malformed Peer Configure-{Ack,Nak,Reject}");
            BYTE nType = a_pOptions[i];
            BYTE nLen = a_pOptions[i + 1];
            for (int k = 0; k < a_pXcp->options.GetSize(); ++k) {
                XCP_OPTION* pOption = a_pXcp->options.GetAt(k);
                if (pOption->m_wType != nType)
                    continue;
                if (a_nCode == CODE_CONF_ACK) {
                    if (!pOption->ValidateAck(nType, nLen, a_pOptions + i + 2)) {
                        ULOG_ERROR("%1", "code_config_ack - Peer ack'ed value different than what we requested!");
                        nResult = -1;
                    }
                } else if (a_nCode == CODE_CONF_NAK) {
                    if (!pOption->ValidateNak(nType, nLen, a_pOptions + i + 2))
                        ULOG_STD("%1", "code_config_nak - Unable to satisfy remote requested value");
                } else if (a_nCode == CODE_CONF_REJ) {
                    pOption->m_bRejected = true;
                } else {
                    ULOG_ERROR("%1, %2", "Unexpected code", a_nCode);
                }
                break;
            }
            i += nLen;
        }
        return 0;
    });
    return r < 0 ? r : nResult;
}

int UQ7PPPEmulationChannel::AddRequestOption(XCP_OPTION* a_pOption, unsigned char* a_pOut, unsigned int a_nSpace)
{
    return Guarded("UQ7PPPEmulationChannel::AddRequestOption() - EXCEPTION", [&]() -> int {
        if (a_nSpace < a_pOption->m_wMinLength)
            throw UException(
                -1, __FILE__, "UQ7PPPEmulationChannel::AddRequestOption()", __LINE__, "EXCEPTION - %s, %s",
                "Write buffer is too small. Needed: ", static_cast<const char*>(createString(a_pOption->m_wMaxLength)));
        auto toU8 = [](unsigned v) -> BYTE {
            if (v > 255)
                throw UException(-1, __FILE__, "UINT16ToUINT8", __LINE__, "EXCEPTION - %s, %s",
                                 "input value is greater then UINT8_MAX", static_cast<const char*>(createString(v)));
            return static_cast<BYTE>(v);
        };
        a_pOut[0] = toU8(a_pOption->m_wType);
        if (a_pOption->m_nLocalLength > 0)
            std::memcpy(a_pOut + 2, a_pOption->m_local, static_cast<size_t>(a_pOption->m_nLocalLength));
        a_pOut[1] = toU8(static_cast<unsigned>(a_pOption->m_nLocalLength + 2));
        return a_pOption->m_nLocalLength + 2;
    });
}

int UQ7PPPEmulationChannel::AddReplyOption(unsigned char a_nType, unsigned char a_nLength, unsigned char* a_pValue,
                                           unsigned char* a_pOut, unsigned int a_nSpace)
{
    return Guarded("UQ7PPPEmulationChannel::AddReplyOption() - EXCEPTION", [&]() -> int {
        if (a_nSpace < a_nLength)
            throw UException(-1, __FILE__, "UQ7PPPEmulationChannel::AddReplyOption()", __LINE__, "EXCEPTION - %s, %s",
                             "Write buffer is too small. Needed: ", static_cast<const char*>(createString(a_nLength)));
        if (a_nLength < 2)
            throw UException(-1, __FILE__, "UQ7PPPEmulationChannel::AddReplyOption()", __LINE__, "EXCEPTION - %s, %s",
                             "Option Length is less than minimum size",
                             static_cast<const char*>(createString(a_nLength)));
        a_pOut[0] = a_nType;
        a_pOut[1] = a_nLength;
        if (a_nLength > 2)
            std::memcpy(a_pOut + 2, a_pValue, static_cast<size_t>(a_nLength - 2));
        return a_nLength;
    });
}
