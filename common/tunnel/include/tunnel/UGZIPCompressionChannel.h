// UGZIPCompressionChannel: the deflate stage of a compressed tunnel, between the compression
// channel (its creator and owner) and the channel below. Two never-ending zlib streams (RFC
// 1950 format, default level, no trailer), one per direction, live as long as the object.
// Write deflates the caller's bytes and sends them at once, ended by a sync flush, so the
// peer can inflate everything it got; any failed or short transport write fails the channel
// (-1, not opened) since the peer's stream would be corrupt. Read inflates what the transport
// delivers and holds compressed input that could not be used yet; held input (and inflated
// output that did not fit the caller's buffer) is served before the transport is read again.
// A peer shutdown (-2) met while input is held is reported once the held input is used up.
// Open neither opens the transport nor resets the streams.
#pragma once

#include <base/AutoMemory.h>
#include <tunnel/IUChannelImpl.h>

#include <zlib.h>

class UGZIPCompressionChannel : public IUChannelImpl {
public:
    enum { READ_BUFFER_SIZE = 8192 };

    explicit UGZIPCompressionChannel(IUChannel* a_pTransport);
    ~UGZIPCompressionChannel() override;

    // 0, or the zlib code of the stream that failed to initialise.
    int InitCompression();
    int EndStreams();
    ULONGLONG getHeldBytes() const { return m_nHeldBytes; }

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_GZIP_COMPRESSION; }
    int Open() override;
    int Close() override;
    // Inflated bytes placed in the buffer (0 is possible while a block is incomplete), -2 after
    // the peer's shutdown once no input is held, another negative value on error.
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    // count on success, 0 for an empty write (nothing sent), -1 on failure.
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    // -1 when not opened; the held byte count when input is held; else the transport's answer.
    int isAvailable(unsigned a_nMilliseconds) override;

private:
    z_stream m_inflate{};
    z_stream m_deflate{};
    bool m_bDeflateReady = false;
    bool m_bInflateReady = false;
    AutoMemory m_writeBuffer;
    AutoMemory m_readBuffer;
    ULONGLONG m_nHeldBytes = 0;
    int m_nPendingReadResult = 0;
    bool m_bInflateOutputPending = false; // the last inflate filled the caller's buffer

    int inflateHeld(unsigned char* a_pBuffer, int a_nSize);
};
