// The UDP socket channel.
#include <tunnel/UUDPSocketChannel.h>

#include <base/UErrorLog.h>
#include <base/UPropertyList.h>

UUDPSocketChannel::UUDPSocketChannel() = default;

UUDPSocketChannel::~UUDPSocketChannel()
{
    ULOG(LOGLEVEL_TRACE, "%1", "enter");
    m_socket.close();
    ULOG(LOGLEVEL_TRACE, "%1", "exit");
}

int UUDPSocketChannel::Open()
{
    if (m_bBypassMode)
        return m_bOpened ? 0 : -1;
    clearError();
    const int nResult = m_socket.connect();
    m_bOpened = nResult == 0;
    if (!m_bOpened)
        ULOG(LOGLEVEL_STANDARD, "%1, %2, %3, %4", "connect failed", m_socket.getDstHost(), m_socket.getDstPort(),
             m_socket.getErrorText());
    return m_bOpened ? 0 : -1;
}

int UUDPSocketChannel::Close()
{
    ULOG(LOGLEVEL_TRACE, "%1", "enter");
    const int nResult = m_socket.close();
    if (!m_bBypassMode)
        m_bOpened = false;
    ULOG(LOGLEVEL_TRACE, "%1", "exit");
    return nResult;
}

int UUDPSocketChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    const int nResult = m_socket.receive(a_pBuffer, a_nSize);
    if (nResult > 0 && a_pBuffer != nullptr)
        m_nReceivedBytes += static_cast<ULONGLONG>(nResult);
    return nResult;
}

int UUDPSocketChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    int nResult = -1;
    if (a_pBuffer != nullptr && a_nCount >= 0)
        nResult = m_socket.send(a_pBuffer + a_nOffset, a_nCount);
    if (nResult >= 0) {
        m_nSentBytes += static_cast<ULONGLONG>(nResult);
    } else if (!m_bBypassMode) {
        m_bOpened = false;
        ULOG(LOGLEVEL_STANDARD, "%1, %2", "send failed", m_socket.getErrorText());
    }
    return nResult;
}

int UUDPSocketChannel::isAvailable(unsigned a_nMilliseconds)
{
    return m_socket.isAvailable(a_nMilliseconds);
}

DWORD UUDPSocketChannel::getLastChannelError()
{
    if (m_nErrorCode != 0)
        return static_cast<DWORD>(m_nErrorCode);
    return static_cast<DWORD>(m_socket.getErrorCode());
}

CString UUDPSocketChannel::getLastChannelErrorString()
{
    if (m_nErrorCode != 0)
        return m_strErrorText;
    return m_socket.getErrorText();
}

int UUDPSocketChannel::setProperties(UPropertyList& a_properties)
{
    m_socket.setDstHost(a_properties.getVar("TunnelHost", ""));
    m_socket.setDstPort(static_cast<unsigned short>(a_properties.getVarAsInt("TunnelPort", 0)));
    return 0;
}

int UUDPSocketChannel::getProperties(UPropertyList& a_properties)
{
    a_properties.setVar("TunnelHost", m_socket.getDstHost());
    a_properties.setVarAsInt("TunnelPort", m_socket.getDstPort());
    a_properties.setVar("TunnelTransportProto", "UDP");
    return 0;
}
