// The deflate stage: zlib streams with a sync flush after every write.
#include <tunnel/UGZIPCompressionChannel.h>

#include <base/UErrorLog.h>
#include <base/UException.h>

#include <cstring>

UGZIPCompressionChannel::UGZIPCompressionChannel(IUChannel* a_pTransport)
    : IUChannelImpl(a_pTransport), m_readBuffer(READ_BUFFER_SIZE)
{
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::UGZIPCompressionChannel()", "%1, %2", "enter",
            static_cast<const void*>(this));
    const int nCode = InitCompression();
    if (nCode != 0)
        ULOG_FN(LOGLEVEL_ERROR, "UGZIPCompressionChannel::UGZIPCompressionChannel", "%1, %2",
                "InitCompression failure, code", nCode);
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::UGZIPCompressionChannel()", "%1, %2", "exit",
            static_cast<const void*>(this));
}

UGZIPCompressionChannel::~UGZIPCompressionChannel()
{
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::~UGZIPCompressionChannel()", "%1, %2", "enter",
            static_cast<const void*>(this));
    EndStreams();
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::~UGZIPCompressionChannel()", "%1, %2", "exit",
            static_cast<const void*>(this));
}

int UGZIPCompressionChannel::InitCompression()
{
    if (m_bDeflateReady || m_bInflateReady)
        EndStreams();
    m_deflate = z_stream{};
    m_inflate = z_stream{};
    int nCode = deflateInit(&m_deflate, Z_DEFAULT_COMPRESSION);
    if (nCode != Z_OK) {
        ULOG_FN(LOGLEVEL_ERROR, "UGZIPCompressionChannel::InitCompression()", "%1, %2", "deflateInit() failed", nCode);
        return nCode;
    }
    m_bDeflateReady = true;
    nCode = inflateInit(&m_inflate);
    if (nCode != Z_OK) {
        ULOG_FN(LOGLEVEL_ERROR, "UGZIPCompressionChannel::InitCompression()", "%1, %2", "infateInit() failed", nCode);
        return nCode;
    }
    m_bInflateReady = true;
    return 0;
}

int UGZIPCompressionChannel::EndStreams()
{
    if (m_bDeflateReady) {
        deflateEnd(&m_deflate);
        m_bDeflateReady = false;
    }
    if (m_bInflateReady) {
        inflateEnd(&m_inflate);
        m_bInflateReady = false;
    }
    return 0;
}

int UGZIPCompressionChannel::Open()
{
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::Open()", "%1", "enter");
    clearError();
    const int nResult = uGuarded("UGZIPCompressionChannel::Open() - EXCEPTION", [&]() -> int {
        if (m_pTransport == nullptr)
            UTHROW(-1, "%s", "UGZIPCompressionChannel::Open() - m_iTransport is NULL\n");
        if (m_bOpened)
            return 0;
        m_nHeldBytes = 0;
        m_nPendingReadResult = 0;
        m_bInflateOutputPending = false;
        return 0;
    });
    m_bOpened = nResult == 0 && m_bDeflateReady && m_bInflateReady;
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::Open()", "%1, %2", "exit", nResult);
    return nResult;
}

int UGZIPCompressionChannel::Close()
{
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::Close()", "%1", "enter");
    const int nResult = uGuarded("UGZIPCompressionChannel::Close() - EXCEPTION", [&]() -> int {
        if (m_pTransport != nullptr)
            m_pTransport->Close();
        m_bOpened = false;
        return 0;
    });
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::Close()", "%1, %2", "exit", nResult);
    return nResult;
}

// Inflates the held input into the caller's buffer: the bytes produced, or -1.
int UGZIPCompressionChannel::inflateHeld(unsigned char* a_pBuffer, int a_nSize)
{
    BYTE* pHeld = m_readBuffer.data();
    m_inflate.next_in = pHeld;
    m_inflate.avail_in = static_cast<uInt>(m_nHeldBytes);
    m_inflate.next_out = a_pBuffer;
    m_inflate.avail_out = static_cast<uInt>(a_nSize);
    const int nCode = inflate(&m_inflate, Z_SYNC_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible (nothing more was pending).
    if (nCode != Z_OK && nCode != Z_STREAM_END && !(nCode == Z_BUF_ERROR && m_nHeldBytes == 0)) {
        ULOG_FN(LOGLEVEL_ERROR, "UGZIPCompressionChannel::Read()", "%1, %2", "inflate failed", nCode);
        m_bInflateOutputPending = false;
        return -1;
    }
    const ULONGLONG nConsumed = m_nHeldBytes - m_inflate.avail_in;
    const int nProduced = a_nSize - static_cast<int>(m_inflate.avail_out);
    if (uLogEnabled(LOGLEVEL_TRACE2))
        ULOGF(LOGLEVEL_TRACE2, "inflate: Compressed: %d Uncompressed: %d Available: %d", static_cast<int>(nConsumed),
              nProduced, static_cast<int>(m_inflate.avail_in));
    if (m_inflate.avail_in != 0 && nConsumed != 0)
        memmove(pHeld, pHeld + nConsumed, m_inflate.avail_in);
    m_nHeldBytes = m_inflate.avail_in;
    // A full buffer may leave output inside zlib even when all input is used.
    m_bInflateOutputPending = a_nSize > 0 && m_inflate.avail_out == 0;
    m_nReceivedBytes += static_cast<ULONGLONG>(nProduced);
    return nProduced;
}

int UGZIPCompressionChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_nHeldBytes == 0 && m_bInflateOutputPending) {
        // Output that did not fit last time comes before anything new.
        const int nPending = inflateHeld(a_pBuffer, a_nSize);
        if (nPending != 0)
            return nPending;
    }
    BYTE* pHeld = m_readBuffer.data();
    const int nCapacity = m_readBuffer.size();
    bool bReadTransport = true;
    if (m_nHeldBytes != 0) {
        // Input is held: use it before the transport, and never wait on the transport for more.
        if (m_nHeldBytes >= static_cast<ULONGLONG>(nCapacity / 2) || m_pTransport == nullptr ||
            m_pTransport->isAvailable(0) == 0)
            bReadTransport = false;
    }
    int nRead = 0;
    if (bReadTransport) {
        if (m_nPendingReadResult != 0)
            nRead = m_nPendingReadResult;
        else if (m_pTransport == nullptr)
            nRead = -1;
        else
            nRead = m_pTransport->Read(pHeld + m_nHeldBytes, nCapacity - static_cast<int>(m_nHeldBytes));
        if (nRead < 0) {
            if (nRead != -2) {
                ULOG_FN(LOGLEVEL_STANDARD, "UGZIPCompressionChannel::Read()", "%1, %2", "read failed", nRead);
                return nRead;
            }
            if (m_nHeldBytes == 0)
                return -2;
            m_nPendingReadResult = -2;
            nRead = 0;
        }
    }
    if (uLogEnabled(LOGLEVEL_TRACE2))
        ULOG_FN(LOGLEVEL_TRACE2, "UGZIPCompressionChannel::Read()", "%1, %2, %3",
                "Compressed bytes. Available in buffer", nRead, m_nHeldBytes);
    m_nHeldBytes += static_cast<ULONGLONG>(nRead);
    if (m_nHeldBytes == 0) {
        ULOG_FN(LOGLEVEL_TRACE2, "UGZIPCompressionChannel::Read()", "%1", "no data available");
        return 0;
    }
    return inflateHeld(a_pBuffer, a_nSize);
}

int UGZIPCompressionChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    if (a_nCount == 0)
        return 0;
    if (m_pTransport == nullptr || a_nCount < 0)
        return -1;
    m_deflate.next_in = a_pBuffer + a_nOffset;
    m_deflate.avail_in = static_cast<uInt>(a_nCount);
    if (m_writeBuffer.size() < a_nCount + 128)
        m_writeBuffer.expand(a_nCount + 256 - m_writeBuffer.size());
    ULONGLONG nCompressed = 0;
    do {
        m_deflate.next_out = m_writeBuffer.data();
        m_deflate.avail_out = static_cast<uInt>(m_writeBuffer.size());
        const int nCode = deflate(&m_deflate, Z_SYNC_FLUSH);
        // Z_BUF_ERROR on a repeated pass: the previous one had left nothing pending after all.
        if (nCode == Z_BUF_ERROR && m_deflate.avail_in == 0)
            break;
        if (nCode != Z_OK) {
            ULOG_FN(LOGLEVEL_ERROR, "UGZIPCompressionChannel::Write()", "%1, %2", "deflate failed", nCode);
            return -1;
        }
        const int nProduced = m_writeBuffer.size() - static_cast<int>(m_deflate.avail_out);
        if (nProduced == 0)
            continue;
        const int nWritten = m_pTransport->Write(m_writeBuffer.data(), 0, nProduced);
        if (nWritten != nProduced) {
            // Lost compressed bytes corrupt the peer's stream for good: the channel is finished.
            ULOG_FN(LOGLEVEL_ERROR, "UGZIPCompressionChannel::Write()", "%1, %2", "deflate failed", nWritten);
            if (nWritten > 0)
                m_nSentBytes += static_cast<ULONGLONG>(nWritten);
            m_bOpened = false;
            return -1;
        }
        m_nSentBytes += static_cast<ULONGLONG>(nWritten);
        nCompressed += static_cast<ULONGLONG>(nWritten);
        // A full output buffer may leave flushed output pending inside deflate.
    } while (m_deflate.avail_in != 0 || m_deflate.avail_out == 0);
    ULOG_FN(LOGLEVEL_TRACE, "UGZIPCompressionChannel::Write()", "%1, %2, %3",
            "deflate: Uncompressed: Compressed:", a_nCount, nCompressed);
    return a_nCount;
}

int UGZIPCompressionChannel::isAvailable(unsigned a_nMilliseconds)
{
    ULOG_FN(LOGLEVEL_TRACE2, "UGZIPCompressionChannel::isAvailable()", "%1", "enter");
    if (!m_bOpened) {
        ULOG_FN(LOGLEVEL_EXTENDED, "UGZIPCompressionChannel::isAvailable()", "%1", "is not open");
        return -1;
    }
    if (m_nHeldBytes != 0)
        return static_cast<int>(m_nHeldBytes);
    if (m_bInflateOutputPending)
        return 1;
    return m_pTransport != nullptr ? m_pTransport->isAvailable(a_nMilliseconds) : 0;
}
