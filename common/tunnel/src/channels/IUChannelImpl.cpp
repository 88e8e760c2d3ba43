// The default behaviour of every channel operation: pass to the transport.
#include <tunnel/IUChannelImpl.h>

#include <base/UErrorLog.h>
#include <base/UObject.h>
#include <base/SystemHelpers.h>
#include <base/UPropertyList.h>
#include <base/strings.h>

UList g_sslChannelsList;

IUChannelImpl::IUChannelImpl(IUChannel* a_pTransport) : m_pEventHandler(g_puEventHandler), m_pTransport(a_pTransport) {}

IUChannelImpl::~IUChannelImpl() = default;

int IUChannelImpl::Open()
{
    int nResult = -1;
    if (m_pTransport != nullptr)
        nResult = m_pTransport->isOpened() ? 0 : m_pTransport->Open();
    if (!m_bBypassMode) {
        clearError();
        m_bOpened = nResult >= 0;
    }
    return nResult;
}

int IUChannelImpl::Close()
{
    ULOG_FN(LOGLEVEL_TRACE, "IUChannelImpl::Close()", "%1", "enter");
    const int nResult = m_pTransport != nullptr ? m_pTransport->Close() : -1;
    if (m_bBypassMode)
        return nResult;
    m_bOpened = false;
    ULOG_FN(LOGLEVEL_TRACE, "IUChannelImpl::Close()", "%1, %2", "exit", nResult);
    return nResult;
}

int IUChannelImpl::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_pTransport == nullptr)
        return -1;
    const int nResult = m_pTransport->Read(a_pBuffer, a_nSize);
    if (a_pBuffer != nullptr && nResult > 0)
        m_nReceivedBytes += static_cast<ULONGLONG>(nResult);
    return nResult;
}

int IUChannelImpl::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    const int nResult = m_pTransport != nullptr ? m_pTransport->Write(a_pBuffer, a_nOffset, a_nCount) : -1;
    if (nResult >= 0) {
        m_nSentBytes += static_cast<ULONGLONG>(nResult);
    } else if (!m_bBypassMode) {
        m_bOpened = false;
        ULOG_FN(LOGLEVEL_STANDARD, "IUChannelImpl::Write()", "%1, %2", "write failed", nResult);
    }
    return nResult;
}

int IUChannelImpl::IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2, void* a_pData)
{
    if (m_pTransport == nullptr)
        return 3;
    return m_pTransport->IOControl(a_msg, a_nParam1, a_nParam2, a_pData);
}

int IUChannelImpl::setBypassMode(bool a_bBypass)
{
    m_bBypassMode = a_bBypass;
    return 0;
}

int IUChannelImpl::shutdown(int a_nHow)
{
    return m_pTransport != nullptr ? m_pTransport->shutdown(a_nHow) : 0;
}

int IUChannelImpl::isAvailable(unsigned a_nMilliseconds)
{
    if (!isOpened()) {
        ULOG_FN(LOGLEVEL_EXTENDED, "IUChannelImpl::isAvailable()", "%1", "is not open");
        return -1;
    }
    return m_pTransport != nullptr ? m_pTransport->isAvailable(a_nMilliseconds) : 0;
}

int IUChannelImpl::isWriteable()
{
    if (!m_bOpened)
        return -1;
    return m_pTransport != nullptr ? m_pTransport->isWriteable() : 0;
}

DWORD IUChannelImpl::getLastChannelError()
{
    if (hasOwnError())
        return static_cast<DWORD>(m_nErrorCode);
    return m_pTransport != nullptr ? m_pTransport->getLastChannelError() : 0;
}

CString IUChannelImpl::getLastChannelErrorString()
{
    if (hasOwnError()) {
        if (!m_strErrorText.IsEmpty())
            return m_strErrorText;
        return GetErrorText(static_cast<unsigned>(m_nErrorCode));
    }
    return m_pTransport != nullptr ? m_pTransport->getLastChannelErrorString() : CString();
}

int IUChannelImpl::setProperties(UPropertyList& a_properties)
{
    return m_pTransport != nullptr ? m_pTransport->setProperties(a_properties) : 0;
}

int IUChannelImpl::getProperties(UPropertyList& a_properties)
{
    return m_pTransport != nullptr ? m_pTransport->getProperties(a_properties) : 0;
}

int IUChannelImpl::getTrafficCounters(ULONGLONG& a_nReceived, ULONGLONG& a_nSent)
{
    a_nReceived = m_nReceivedBytes;
    a_nSent = m_nSentBytes;
    return 0;
}

int IUChannelImpl::resetStats()
{
    m_nReceivedBytes = 0;
    m_nSentBytes = 0;
    return 0;
}

int IUChannelImpl::getBufferedDataEgressSize()
{
    return m_pTransport != nullptr ? m_pTransport->getBufferedDataEgressSize() : 0;
}

void IUChannelImpl::setProxyStatsObject(U_TUNNEL_PROXY_PERF_DATA* /*a_pStats*/) {}

int IUChannelImpl::setEventHandler(IUEventHandler* a_pHandler)
{
    m_pEventHandler = a_pHandler;
    return m_pTransport != nullptr ? m_pTransport->setEventHandler(a_pHandler) : 0;
}

SOCKET IUChannelImpl::getReadHandle()
{
    return m_pTransport != nullptr ? m_pTransport->getReadHandle() : -1;
}

SOCKET IUChannelImpl::getWriteHandle()
{
    return m_pTransport != nullptr ? m_pTransport->getWriteHandle() : -1;
}

UEvent* IUChannelImpl::getReadReadyEvent()
{
    return m_pTransport != nullptr ? m_pTransport->getReadReadyEvent() : nullptr;
}

UEvent* IUChannelImpl::getWriteReadyEvent()
{
    return m_pTransport != nullptr ? m_pTransport->getWriteReadyEvent() : nullptr;
}

IUChannel* IUChannelImpl::setAlternativeChannel(IUChannel* a_pChannel)
{
    IUChannel* pPrevious = m_pAlternativeChannel;
    m_pAlternativeChannel = a_pChannel;
    if (m_pTransport != nullptr)
        return m_pTransport->setAlternativeChannel(a_pChannel);
    return pPrevious;
}

int IUChannelImpl::setProperties(UPropertyList& a_properties, bool a_bLocal)
{
    if (a_bLocal)
        return setProperties(a_properties);
    return m_pTransport != nullptr ? m_pTransport->setProperties(a_properties, false) : 0;
}

int IUChannelImpl::CloseAll()
{
    ULOG_FN(LOGLEVEL_TRACE, "IUChannelImpl::CloseAll()", "%1", "enter");
    const int nResult = Close();
    ULOG_FN(LOGLEVEL_TRACE, "IUChannelImpl::CloseAll()", "%1, %2", "exit", nResult);
    return nResult;
}

int IUChannelImpl::OnPushEvent()
{
    return m_pTransport != nullptr ? m_pTransport->OnPushEvent() : 0;
}
