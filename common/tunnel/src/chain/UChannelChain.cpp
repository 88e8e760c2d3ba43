// The channel chain: flags to a stack of channels, bottom first.
#include <tunnel/UChannelChain.h>

#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/UCompressionChannel.h>
#include <tunnel/UHDLCToQ7ConvertorChannel.h>
#include <tunnel/UHTTPChannel.h>
#include <tunnel/UQ7FramePacketizerChannel.h>
#include <tunnel/UQ7PPPEmulationChannel.h>
#include <tunnel/USSLChannel.h>
#include <tunnel/USocketChannel.h>
#include <tunnel/UUDPSocketChannel.h>
#ifndef TUNNEL_POSTURE_BUILD
#include <tunnel/UDTLSChannel.h>
#endif
#include <tunnel/UPassiveFTPChannel.h>
#ifdef TUNNEL_POSTURE_BUILD
#include <tunnel/UProxyChannel.h>
#endif

namespace {

// The one table of flag names, in the order of the flag text.
struct FlagName {
    unsigned flag;
    const char* name;
};
constexpr FlagName kFlagNames[] = {
    {U_ENABLE_SOCKET_CHANNEL, "U_ENABLE_SOCKET_CHANNEL"},
    {U_ENABLE_SSL_CHANNEL, "U_ENABLE_SSL_CHANNEL"},
    {U_ENABLE_PROXY_CHANNEL, "U_ENABLE_PROXY_CHANNEL"},
    {U_ENABLE_HTTP_CHANNEL, "U_ENABLE_HTTP_CHANNEL"},
    {U_ENABLE_PPP_EMULATION_CHANNEL, "U_ENABLE_PPP_EMULATION_CHANNEL"},
    {U_ENABLE_COMPRESSION_CHANNEL, "U_ENABLE_COMPRESSION_CHANNEL"},
    {U_ENABLE_PASSIVE_FTP_CHANNEL, "U_ENABLE_PASSIVE_FTP_CHANNEL"},
    {U_USE_UDP_SOCKET, "U_USE_UDP_SOCKET"},
    {U_ENABLE_FRAME_PACKETIZER_CHANNEL, "U_ENABLE_FRAME_PACKETIZER_CHANNEL"},
    {U_USE_BLOCKING_SOCKET, "U_USE_BLOCKING_SOCKET"},
#ifndef TUNNEL_POSTURE_BUILD
    {U_ENABLE_DTLS_CHANNEL, "U_ENABLE_DTLS_CHANNEL"},
#endif
};

#ifdef TUNNEL_POSTURE_BUILD
constexpr unsigned kBottomFlags = U_ENABLE_SOCKET_CHANNEL;
#else
constexpr unsigned kBottomFlags = U_ENABLE_SOCKET_CHANNEL | U_ENABLE_DTLS_CHANNEL;
#endif

} // namespace

UChannelChain::UChannelChain() : m_pEventHandler(g_puEventHandler) {}

UChannelChain::~UChannelChain()
{
    clearChannels();
}

IUChannel* UChannelChain::top() const
{
    return m_channels.IsEmpty() ? nullptr : m_channels[m_channels.GetSize() - 1];
}

IUChannel* UChannelChain::asIUChannel() const
{
    return top();
}

IUChannel* UChannelChain::getLowLevelChannel() const
{
    return m_channels.IsEmpty() ? nullptr : m_channels[0];
}

DWORD UChannelChain::getLastChannelError() const
{
    IUChannel* pTop = top();
    return pTop != nullptr ? pTop->getLastChannelError() : 0;
}

CString UChannelChain::getLastChannelErrorString() const
{
    IUChannel* pTop = top();
    return pTop != nullptr ? pTop->getLastChannelErrorString() : CString();
}

CString UChannelChain::chainFlagsToString(unsigned a_nFlags)
{
    CString strText = toHex(a_nFlags);
    strText += ":";
    unsigned nLeft = a_nFlags;
    for (const FlagName& entry : kFlagNames) {
        if ((nLeft & entry.flag) == 0)
            continue;
        strText += " ";
        strText += entry.name;
        nLeft &= ~entry.flag;
    }
    if (nLeft != 0) {
        strText += " unknown flags:";
        strText += toHex(nLeft);
    }
    return strText;
}

CString UChannelChain::proxyLookupURL(unsigned a_nFlags, const char* a_pszHost, unsigned short a_nPort,
                                      const char* a_pszLocation)
{
    CString strURL = (a_nFlags & U_ENABLE_SSL_CHANNEL) != 0 ? "https://" : "http://";
    strURL += a_pszHost;
    if (a_nPort != 80 && a_nPort != 443) {
        strURL.AppendFormat(":%u", static_cast<unsigned>(a_nPort));
    }
    if (a_pszLocation != nullptr)
        strURL += a_pszLocation;
    return strURL;
}

void UChannelChain::clearChannels()
{
    for (int i = m_channels.GetSize() - 1; i >= 0; --i) {
        IUChannel* pChannel = m_channels[i];
        if (pChannel == nullptr)
            continue;
        ULONGLONG nReceived = 0, nSent = 0;
        const int nStatus = pChannel->getTrafficCounters(nReceived, nSent);
        ULOG(LOGLEVEL_EXTENDED, "destroying channel #%1. Stats (%2) - Recv=%3 Send=%4", i + 1, nStatus, nReceived,
             nSent);
        delete pChannel;
        m_channels[i] = nullptr;
    }
    delete m_pSocket;
    m_pSocket = nullptr;
    m_channels.SetSize(0);
}

void UChannelChain::BuildChannels(unsigned a_nFlags, UPropertyList& a_properties)
{
    clearChannels();
    UPropertyList properties;
    properties += a_properties;
    if (uLogEnabled(LOGLEVEL_EXTENDED))
        ULOG(LOGLEVEL_EXTENDED, "%1, %2", "enter", chainFlagsToString(a_nFlags));

    const CString strHost = properties.getVar("TunnelHost", "");
    if (strHost.IsEmpty())
        ULOG(LOGLEVEL_STANDARD, "%1", "Argument Host is empty");
    const auto nPort = static_cast<unsigned short>(properties.getVarAsInt("TunnelPort", 0));
    if (nPort == 0)
        ULOG(LOGLEVEL_STANDARD, "%1", "Argument Port is 0");

    if ((a_nFlags & kBottomFlags) == 0)
        UTHROW(-1, "EXCEPTION - %s", "Invalid argument EnabledChannels - socket");

    USocketChannel* pSocketChannel = nullptr;
    if ((a_nFlags & U_ENABLE_SOCKET_CHANNEL) != 0) {
        if ((a_nFlags & U_USE_UDP_SOCKET) != 0) {
            append(new UUDPSocketChannel());
        } else {
            m_pSocket = new USocketEx();
            pSocketChannel = new USocketChannel(m_pSocket);
            append(pSocketChannel);
        }
    }

    if ((a_nFlags & U_ENABLE_PROXY_CHANNEL) != 0) {
        const CString strURL = proxyLookupURL(a_nFlags, strHost, nPort, properties.getVar("Location", ""));
        properties.setVar("TargetURL", strURL);
        m_strProxyHost.Empty();
        m_nProxyPort = 0;
        ULOG(LOGLEVEL_EXTENDED, "%1", "obtain proxy information");
        const int nResult = uEventHandlerFindProxyForUrl(m_pEventHandler, strURL, m_strProxyHost, m_nProxyPort);
        if (nResult != 0 && nResult != 3)
            UTHROW(nResult, " - error(%d) in uEventHandlerFindProxyForUrl", nResult);
        if (nResult == 0 && !m_strProxyHost.IsEmpty() && m_nProxyPort != 0) {
#ifdef TUNNEL_POSTURE_BUILD
            if (pSocketChannel != nullptr) {
                properties.setVar("ProxyHost", m_strProxyHost);
                properties.setVarAsUInt("ProxyPort", m_nProxyPort);
                ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3", "will use the following proxy", m_strProxyHost, m_nProxyPort);
                append(new UProxyChannel(top()));
            }
#endif
        } else {
            ULOG(LOGLEVEL_EXTENDED, "%1", "dont use proxy");
        }
    }

    if ((a_nFlags & U_ENABLE_SSL_CHANNEL) != 0)
        append(new USSLChannel(top()));

#ifndef TUNNEL_POSTURE_BUILD
    if ((a_nFlags & U_ENABLE_DTLS_CHANNEL) != 0) {
        if ((a_nFlags & U_ENABLE_SOCKET_CHANNEL) != 0)
            UTHROW(-1, "%s", " - U_ENABLE_DTLS_CHANNEL is not compatible with U_ENABLE_SOCKET_CHANNEL options");
        append(new UDTLSChannel());
    }
#endif

    if ((a_nFlags & U_ENABLE_HTTP_CHANNEL) != 0) {
        if (properties.getVar("SessionID", "").IsEmpty())
            ULOG(LOGLEVEL_STANDARD, "%1", "Session ID is empty");
        append(new UHTTPChannel(top()));
    }
    if ((a_nFlags & U_ENABLE_COMPRESSION_CHANNEL) != 0)
        append(new UCompressionChannel(top()));
    if ((a_nFlags & U_ENABLE_PASSIVE_FTP_CHANNEL) != 0) {
        append(new UPassiveFTPChannel(top()));
    }
    if ((a_nFlags & U_ENABLE_FRAME_PACKETIZER_CHANNEL) != 0)
        append(new UHDLCToQ7ConvertorChannel(top()));
    if ((a_nFlags & U_ENABLE_PPP_EMULATION_CHANNEL) != 0) {
        if ((a_nFlags & U_ENABLE_FRAME_PACKETIZER_CHANNEL) != 0)
            UTHROW(-1, "%s",
                   " - U_ENABLE_PPP_EMULATION_CHANNEL is not compatible with "
                   "U_ENABLE_FRAME_PACKETIZER_CHANNEL options");
        append(new UQ7FramePacketizerChannel(top()));
        append(new UQ7PPPEmulationChannel(top()));
    }

    top()->setProperties(properties);
}
