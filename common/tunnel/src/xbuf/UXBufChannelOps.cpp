// The buffer-chain read and write of every channel (the daemon's build only). No channel
// class replaces them: they go through the channel's own byte Read and Write.
#include <tunnel/IUChannelImpl.h>
#include <tunnel/UXBuf.h>

#include <base/AutoMemory.h>

#ifndef TUNNEL_POSTURE_BUILD

int IUChannelImpl::Read(UAutoRefPtr<UXBuf>& a_buffer, unsigned int a_nSize)
{
    if (m_bBypassMode) {
        if (m_pTransport == nullptr)
            return -1;
        int r = m_pTransport->Read(a_buffer, a_nSize);
        if (r > 0 && a_buffer.get() != nullptr)
            m_nReceivedBytes += static_cast<ULONGLONG>(r);
        return r;
    }
    int nSize = a_nSize == 0 ? 10240 : static_cast<int>(a_nSize);
    AutoMemory temp(nSize);
    int r = Read(temp.data(), nSize);
    if (r > 0) {
        if (a_buffer.get() == nullptr)
            a_buffer = new UXBuf();
        a_buffer->copyBufToTail(temp.get(), r);
    }
    return r;
}

int IUChannelImpl::Write(UAutoRefPtr<UXBuf>& a_buffer)
{
    if (m_bBypassMode) {
        if (m_pTransport == nullptr)
            return -1;
        int r = m_pTransport->Write(a_buffer);
        if (r >= 0)
            m_nSentBytes += static_cast<ULONGLONG>(r);
        return r;
    }
    int nSize = a_buffer->size(); // a null pointer throws "pointer is NULL"
    AutoMemory temp(nSize);
    int e = nSize > 0 ? a_buffer->extractToBuf(temp.get(), nSize) : 0;
    a_buffer.reset();
    return Write(temp.data(), 0, e);
}

#endif
