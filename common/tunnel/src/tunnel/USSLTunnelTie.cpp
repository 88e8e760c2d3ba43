// The tunnel tie.
#include <tunnel/USSLTunnelTie.h>

#include <base/SystemHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <tunnel/IUChannelImpl.h>

USSLTunnelTie::USSLTunnelTie()
    : m_pLocalChannel(&m_localChannel), m_pEventHandler(g_puEventHandler), m_strID(SGenerateID())
{
}

USSLTunnelTie::~USSLTunnelTie()
{
    close();
    if (m_sk) {
        m_localChannel.Close();
        m_localChannel.setSocket(nullptr);
        m_sk.reset();
    }
}

int USSLTunnelTie::setSocket(int a_hSocket)
{
    if (isRunning())
        return -1;
    if (!m_sk)
        UTHROW(-1, "EXCEPTION - %s", "m_sk is NULL");
    m_sk->setSocket(a_hSocket, SOCKET_NOT_SHARED);
    m_localChannel.setSocket(m_sk.get());
    return 0;
}

int USSLTunnelTie::setProperties(UPropertyList& a_properties)
{
    if (isRunning())
        return -1;
    m_tunnel.m_bTryToReconnect = static_cast<unsigned>(a_properties.getVarAsInt("EnableReconnect", 0));
    m_tunnel.setReconnectTimeout(a_properties.getVarAsInt("ReconnectTimeout", 0));
    m_tunnel.setReconnectDelay(a_properties.getVarAsInt("ReconnectDelay", 0));
    const auto nFlags = static_cast<unsigned>(
        a_properties.getVarAsInt("ChannelConnectionFlags", static_cast<int>(DEFAULT_CHANNEL_FLAGS)));
    // The local channel must not keep a socket object that is about to go.
    m_localChannel.Close();
    m_localChannel.setSocket(nullptr);
    m_sk = std::make_unique<USocketBlocking>();
    // A failed build leaves no usable stack: the remote side stays null until one succeeds.
    m_pRemoteChannel = nullptr;
    m_chain.BuildChannels(nFlags, a_properties);
    m_pRemoteChannel = m_chain.asIUChannel();
    return 0;
}

int USSLTunnelTie::setParams(const char* /*a_pszParams*/)
{
    return 0;
}

void USSLTunnelTie::setID(const CString& a_strID)
{
    m_strID = a_strID;
}

CString USSLTunnelTie::getID()
{
    return m_strID;
}

IUChannel* USSLTunnelTie::getChannel(bool a_bRemote) const
{
    return a_bRemote ? m_pRemoteChannel : m_pLocalChannel;
}

unsigned USSLTunnelTie::getLastChannelError(bool a_bRemote) const
{
    IUChannel* p = getChannel(a_bRemote);
    return p != nullptr ? static_cast<unsigned>(p->getLastChannelError()) : static_cast<unsigned>(-1);
}

CString USSLTunnelTie::getLastChannelErrorString(bool a_bRemote) const
{
    IUChannel* p = getChannel(a_bRemote);
    return p != nullptr ? p->getLastChannelErrorString() : CString();
}

int USSLTunnelTie::getTrafficCounters(unsigned long long& a_nUpperReceived, unsigned long long& a_nUpperSent,
                                      unsigned long long& a_nWireReceived, unsigned long long& a_nWireSent)
{
    a_nUpperReceived = a_nUpperSent = a_nWireReceived = a_nWireSent = 0;
    for (IUChannel* c = m_pRemoteChannel; c != nullptr; c = c->getAlternativeChannel()) {
        ULONGLONG nReceived = 0, nSent = 0;
        if (c->getTrafficCounters(nReceived, nSent) == 0) {
            a_nUpperReceived += nReceived;
            a_nUpperSent += nSent;
        }
        IUChannel* pBottom = c;
        while (pBottom->getTransport() != nullptr)
            pBottom = pBottom->getTransport();
        nReceived = nSent = 0;
        if (pBottom->getTrafficCounters(nReceived, nSent) == 0) {
            a_nWireReceived += nReceived;
            a_nWireSent += nSent;
        }
    }
    return 0;
}

int USSLTunnelTie::resetStats()
{
    for (IUChannel* c = m_pLocalChannel; c != nullptr; c = c->getTransport())
        c->resetStats();
    for (IUChannel* c = m_pRemoteChannel; c != nullptr; c = c->getTransport())
        c->resetStats();
    return 0;
}

int USSLTunnelTie::open()
{
    ULOG(LOGLEVEL_EXTENDED, "%1", "enter");
    if (isOpened())
        return 0;
    const int nResult = uGuarded("USSLTunnelTie::open() - EXCEPTION", [&] {
        m_tunnel.setTie(this);
        return m_tunnel.Open();
    });
    ULOG(LOGLEVEL_EXTENDED, "%1", "exit");
    return nResult;
}

int USSLTunnelTie::restart()
{
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "enter", m_strID);
    if (!isOpened())
        return 0;
    const int nResult = uGuarded("USSLTunnelTie::restart() - EXCEPTION", [&] {
        m_tunnel.setServerSideChannel(m_pLocalChannel);
        m_tunnel.setTunnelSideChannel(m_pRemoteChannel);
        return m_tunnel.Restart();
    });
    ULOG(LOGLEVEL_EXTENDED, "%1", "exit");
    return nResult;
}

int USSLTunnelTie::close()
{
    ULOG(LOGLEVEL_EXTENDED, "%1", "enter");
    const int nResult = m_tunnel.Close();
    ULOG(LOGLEVEL_EXTENDED, "%1", "exit");
    return nResult;
}

bool USSLTunnelTie::isOpened()
{
    return m_tunnel.isOpen();
}

bool USSLTunnelTie::isRunning()
{
    return m_tunnel.isRunning();
}

bool USSLTunnelTie::isLocalPeerClosed()
{
    return false;
}

int USSLTunnelTie::setEventHandler(IUEventHandler* a_pHandler)
{
    m_pEventHandler = a_pHandler;
    m_tunnel.setEventHandler(a_pHandler);
    m_localChannel.setEventHandler(a_pHandler);
    if (m_pRemoteChannel != nullptr)
        m_pRemoteChannel->setEventHandler(a_pHandler);
    return 0;
}

bool USSLTunnelTie::OnIdleTimeout()
{
    return true;
}
bool USSLTunnelTie::OnReconnecting(bool /*a_bStarts*/)
{
    return true;
}
bool USSLTunnelTie::OnConnectAborted()
{
    return true;
}
