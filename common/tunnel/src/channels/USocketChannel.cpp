// The TCP socket channel.
#include <tunnel/USocketChannel.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

USocketChannel::USocketChannel() : m_pSocket(nullptr) {}

USocketChannel::USocketChannel(USocketBlocking* a_pSocket) : m_pSocket(a_pSocket) {}

USocketChannel::~USocketChannel()
{
    ULOG(LOGLEVEL_TRACE, "%1, %2, %3, %4", "enter, this, socket", static_cast<const void*>(this),
         static_cast<const void*>(m_pSocket), m_bOpened);
    ULOG(LOGLEVEL_TRACE, "%1", "exit");
}

int USocketChannel::setSocket(USocketBlocking* a_pSocket)
{
    if (m_bOpened)
        return -1;
    m_pSocket = a_pSocket;
    if (m_pSocket != nullptr) {
        m_nReceivedBytes = m_pSocket->getStats().qwBytesReceived;
        m_nSentBytes = m_pSocket->getStats().qwBytesSent;
    }
    return 0;
}

SOCKET USocketChannel::getHandle()
{
    return m_pSocket != nullptr ? m_pSocket->getSocket() : 0;
}

int USocketChannel::Open()
{
    if (m_bBypassMode)
        return m_bOpened ? 0 : -1;
    clearError();
    if (m_pSocket == nullptr) {
        setError(-1, "no m_pSocket");
        m_bOpened = false;
        return -1;
    }
    if (m_pSocket->getSocket() < 0) {
        auto* pSocketEx = dynamic_cast<USocketEx*>(m_pSocket);
        const int nResult = pSocketEx != nullptr ? pSocketEx->connect(CONNECT_TIMEOUT_SECONDS) : m_pSocket->connect();
        if (nResult != 0) {
            ULOG(LOGLEVEL_STANDARD, "%1, %2, %3, %4", "connect failed", m_pSocket->getHost(), m_pSocket->getPort(),
                 m_pSocket->getErrorText());
            m_bOpened = false;
            return -1;
        }
        // The layers above write whole records (a TLS record of several frames): Nagle would
        // hold each one's last partial segment until the peer acknowledged the one before.
        const int nOne = 1;
        if (::setsockopt(m_pSocket->getSocket(), IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne)) != 0)
            ULOG(LOGLEVEL_STANDARD, "%1, %2", "failed to disable Nagle", errno);
    }
    m_bOpened = true;
    return 0;
}

int USocketChannel::_close()
{
    ULOG(LOGLEVEL_TRACE, "%1", "enter");
    m_bOpened = false;
    return m_pSocket != nullptr ? m_pSocket->close(false) : -1;
}

int USocketChannel::Close()
{
    if (m_bBypassMode)
        return 0;
    return _close();
}

int USocketChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_pSocket == nullptr)
        return -1;
    const int nResult = m_pSocket->receive(a_pBuffer, a_nSize);
    if (nResult > 0 && a_pBuffer != nullptr)
        m_nReceivedBytes += static_cast<ULONGLONG>(nResult);
    return nResult;
}

int USocketChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    int nResult = -1;
    if (m_pSocket != nullptr && a_nCount >= 0 && (a_pBuffer != nullptr || a_nCount == 0))
        nResult = a_nCount == 0 ? 0 : m_pSocket->send(a_pBuffer + a_nOffset, a_nCount);
    // A short send means the connection failed part-way: the rest is lost, so it is a failure.
    if (nResult >= 0 && nResult < a_nCount)
        nResult = -1;
    if (nResult >= 0) {
        m_nSentBytes += static_cast<ULONGLONG>(nResult);
    } else if (!m_bBypassMode) {
        m_bOpened = false;
        ULOG(LOGLEVEL_STANDARD, "%1, %2", "send failed",
             m_pSocket != nullptr ? m_pSocket->getErrorText() : CString("no m_pSocket"));
    }
    return nResult;
}

int USocketChannel::shutdown(int a_nHow)
{
    return m_pSocket != nullptr ? m_pSocket->shutdown(a_nHow) : -1;
}

int USocketChannel::isAvailable(unsigned a_nMilliseconds)
{
    if (m_pSocket == nullptr) {
        ULOG_FN(LOGLEVEL_EXTENDED, "USocketChannel::isAvailable()", "%1", "no m_pSocket");
        return -1;
    }
    return m_pSocket->isAvailable(a_nMilliseconds);
}

int USocketChannel::isWriteable()
{
    return m_pSocket != nullptr ? m_pSocket->isWriteable() : -1;
}

DWORD USocketChannel::getLastChannelError()
{
    if (m_nErrorCode != 0)
        return static_cast<DWORD>(m_nErrorCode);
    return m_pSocket != nullptr ? static_cast<DWORD>(m_pSocket->getErrorCode()) : 0;
}

CString USocketChannel::getLastChannelErrorString()
{
    if (m_nErrorCode != 0)
        return m_strErrorText;
    return m_pSocket != nullptr ? m_pSocket->getErrorText() : CString();
}

int USocketChannel::setProperties(UPropertyList& a_properties)
{
    m_strTunnelHost = a_properties.getVar("TunnelHost", "");
    m_nTunnelPort = static_cast<unsigned short>(a_properties.getVarAsInt("TunnelPort", 0));
    const CString strProxyHost = a_properties.getVar("ProxyHost", "");
    const auto nProxyPort = static_cast<unsigned short>(a_properties.getVarAsInt("ProxyPort", 0));
    m_bViaProxy = !strProxyHost.IsEmpty() && nProxyPort != 0;
    if (m_pSocket != nullptr) {
        m_pSocket->setHost(m_bViaProxy ? strProxyHost : m_strTunnelHost);
        m_pSocket->setPort(m_bViaProxy ? nProxyPort : m_nTunnelPort);
#ifdef TUNNEL_POSTURE_BUILD
        // The posture server is root and its gateway comes from its caller (and the gateway's
        // redirects): a direct connection never goes to this machine. A local proxy is the
        // machine's own setting and stays allowed.
        m_pSocket->setRefuseLoopback(!m_bViaProxy);
#endif
    }
    return 0;
}

int USocketChannel::getProperties(UPropertyList& a_properties)
{
    a_properties.setVar("TunnelHost", m_strTunnelHost);
    a_properties.setVarAsInt("TunnelPort", m_nTunnelPort);
    a_properties.setVar("ProxyConnection", m_bViaProxy ? "Enabled" : "Disabled");
    a_properties.setVar("TunnelTransportProto", "TCP");
    return 0;
}

int USocketChannel::getBufferedDataEgressSize()
{
    return m_pSocket != nullptr ? m_pSocket->getPendingDataSend() : 0;
}

void USocketChannel::setTransport(IUChannel* /*a_pTransport*/)
{
    UTHROW(-1, "EXCEPTION - %s", "operation is not supported");
}
