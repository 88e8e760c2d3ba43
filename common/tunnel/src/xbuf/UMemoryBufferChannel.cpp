#include <tunnel/UMemoryBufferChannel.h>

#include <base/UErrorLog.h>

UMemoryBufferChannel::UMemoryBufferChannel(IUChannel* a_pTransport, bool a_bBufferedReads)
    : IUChannelImpl(a_pTransport), m_buffer(new UXBuf()), m_bBufferedReads(a_bBufferedReads)
{
}

UMemoryBufferChannel::~UMemoryBufferChannel() = default;

int UMemoryBufferChannel::Open()
{
    ULOG_FN(LOGLEVEL_TRACE, "Open", "%1", "enter");
    if (!isOpened()) {
        m_buffer->clear();
        IUChannelImpl::Open();
    }
    ULOG_FN(LOGLEVEL_TRACE, "Open", "%1", "exit");
    return 0;
}

int UMemoryBufferChannel::Close()
{
    ULOG_FN(LOGLEVEL_TRACE, "Close", "%1", "enter");
    m_buffer->clear();
    return IUChannelImpl::Close();
}

int UMemoryBufferChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    ULOG_FN(LOGLEVEL_TRACE, "Read", "%1", "enter");
    int nHeld = m_buffer->size();
    if (nHeld == 0 && !m_bBufferedReads) {
        int r = m_pTransport != nullptr ? m_pTransport->Read(a_pBuffer, a_nSize) : -1;
        if (a_pBuffer != nullptr && r > 0)
            m_nReceivedBytes += static_cast<ULONGLONG>(r);
        ULOG_FN(LOGLEVEL_TRACE, "Read", "%1", "exit");
        return r;
    }
#ifndef TUNNEL_POSTURE_BUILD
    if (nHeld == 0 && m_bBufferedReads) {
        // Refill from the transport directly: the inherited buffer read would come back here.
        if (m_pTransport == nullptr)
            return -1;
        nHeld = m_pTransport->Read(m_buffer, static_cast<unsigned>(a_nSize > 0 ? a_nSize : 0));
        if (nHeld > 0)
            m_nReceivedBytes += static_cast<ULONGLONG>(nHeld);
        nHeld = nHeld > 0 ? m_buffer->size() : nHeld;
    }
#endif
    int r = nHeld;
    if (nHeld > 0)
        r = m_buffer->extractToBuf(reinterpret_cast<char*>(a_pBuffer), a_nSize < nHeld ? a_nSize : nHeld);
    ULOG_FN(LOGLEVEL_TRACE, "Read", "%1", "exit");
    return r;
}

int UMemoryBufferChannel::isAvailable(unsigned a_nMilliseconds)
{
    ULOG_FN(LOGLEVEL_TRACE2, "isAvailable", "%1, %2", "enter (m_bOpen)", isOpened());
    if (!isOpened()) {
        ULOG_FN(LOGLEVEL_EXTENDED, "isAvailable", "%1", "is not open");
        return -1;
    }
    int r = m_buffer->size() > 0 ? 1 : (m_pTransport != nullptr ? m_pTransport->isAvailable(a_nMilliseconds) : 0);
    ULOG_FN(LOGLEVEL_TRACE, "isAvailable", "%1, %2", "exit", r);
    return r;
}
