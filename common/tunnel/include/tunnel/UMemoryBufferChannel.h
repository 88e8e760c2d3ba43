// UMemoryBufferChannel: a look-ahead queue in front of its transport. Bytes that a subclass
// has already taken from the transport but that belong to this channel's reader are queued
// (getBuffer()->copyBufToTail) and handed out by Read before the transport is read again.
// Write goes straight to the transport. Created only as the base of UHTTPChannel.
#pragma once

#include <tunnel/IUChannelImpl.h>
#include <tunnel/UAutoRefPtr.h>
#include <tunnel/UXBuf.h>

class UMemoryBufferChannel : public IUChannelImpl {
public:
    // a_bBufferedReads false: with an empty queue Read reads the transport directly. True: an
    // empty queue is refilled from the transport first (no component uses it).
    UMemoryBufferChannel(IUChannel* a_pTransport, bool a_bBufferedReads);
    ~UMemoryBufferChannel() override;

    using IUChannelImpl::Read;
    DWORD getType() override { return U_CHANNEL_MEMORY_BUFFER; }
    // Empties the queue, then opens the transport; 0 in every case.
    int Open() override;
    // Empties the queue, then the default Close.
    int Close() override;
    // Queued bytes first (never also the transport in the same call, and not counted), then the
    // transport.
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    // 1 while bytes are queued, else the transport's answer; -1 when not opened.
    int isAvailable(unsigned a_nMilliseconds) override;

    UXBuf* getBuffer() const { return m_buffer.get(); }

protected:
    UAutoRefPtr<UXBuf> m_buffer;
    bool m_bBufferedReads;
};
