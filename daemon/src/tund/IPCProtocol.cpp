#include <daemon/tund/IPCProtocol.h>

#include <base/SystemHelpers.h>
#include <base/UException.h>
#include <base/strings.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void IPCWaitData(int a_hPipe, int a_nTimeoutMs)
{
    struct pollfd pfd = {a_hPipe, POLLIN | POLLPRI | POLLERR, 0};
    int rc = ::poll(&pfd, 1, a_nTimeoutMs);
    if (rc < 0) {
        int err = errno;
        UTHROW(IPC_ERROR_POLL, "EXCEPTION - %s",
               SFormat("ERROR! Cannot wait for reason '%s'. Error code=%d", std::strerror(err), err).GetString());
    }
    if (rc == 0)
        UTHROW(IPC_ERROR_TIMEOUT, "EXCEPTION - %s", "ERROR! timeout");
}

void IPCWritePacket(int a_hPipe, IPCPacket* a_pPacket)
{
    ssize_t n = ::write(a_hPipe, a_pPacket, sizeof(IPCPacket));
    if (n != static_cast<ssize_t>(sizeof(IPCPacket))) {
        int err = n < 0 ? errno : 0;
        UTHROW(IPC_ERROR_WRITE, "EXCEPTION - %s",
               SFormat("ERROR! Cannot write to '%d' handle for reason '%s'. Error code=%d", a_hPipe,
                       GetErrorText(static_cast<unsigned>(err)).GetString(), err)
                   .GetString());
    }
}

void IPCReadPacket(int a_hPipe, IPCPacket* a_pPacket)
{
    ssize_t n = ::read(a_hPipe, a_pPacket, sizeof(IPCPacket));
    if (n != static_cast<ssize_t>(sizeof(IPCPacket))) {
        int err = n < 0 ? errno : 0;
        UTHROW(IPC_ERROR_READ, "EXCEPTION - %s",
               SFormat("ERROR! Cannot read from '%d' handle for reason '%s'. Error code=%d", a_hPipe,
                       GetErrorText(static_cast<unsigned>(err)).GetString(), err)
                   .GetString());
    }
}

void IPCSetText(IPCPacket* a_pPacket, const char* a_pszText)
{
    size_t n = a_pszText != nullptr ? ::strnlen(a_pszText, IPC_TEXT_SIZE - 1) : 0;
    std::memcpy(a_pPacket->cmd.text, a_pszText != nullptr ? a_pszText : "", n);
    std::memset(a_pPacket->cmd.text + n, 0, IPC_TEXT_SIZE - n);
}

void IPCWriteData(int a_hPipe, IPCPacket* a_pPacket, const char* a_pText, int a_nLength)
{
    if (a_pText == nullptr || a_nLength <= 0)
        return;
    int nOffset = 0;
    a_pPacket->type = 1;
    a_pPacket->data.more = 1;
    a_pPacket->data.totalLength = a_nLength;
    while (nOffset < a_nLength) {
        int nChunk = std::min(static_cast<int>(IPC_CHUNK_SIZE), a_nLength - nOffset);
        a_pPacket->data.chunkLength = static_cast<uint32_t>(nChunk);
        std::memcpy(a_pPacket->data.chunk, a_pText + nOffset, static_cast<size_t>(nChunk));
        nOffset += nChunk;
        if (nOffset >= a_nLength)
            a_pPacket->data.more = 0;
        IPCWritePacket(a_hPipe, a_pPacket);
    }
}

CString IPCReadData(int a_hPipe, IPCPacket* a_pPacket)
{
    // The sender is our own daemon, but the lengths are still bounded here: the text never grows
    // past the first packet's totalLength and no chunk contributes more than 64 bytes.
    const int nTotal = std::max(0, a_pPacket->data.totalLength);
    CString strText;
    for (;;) {
        if (a_pPacket->type != 1)
            break;
        int nChunk = static_cast<int>(std::min<uint32_t>(a_pPacket->data.chunkLength, IPC_CHUNK_SIZE));
        nChunk = std::min(nChunk, nTotal - strText.GetLength());
        if (nChunk > 0)
            strText.Append(reinterpret_cast<const char*>(a_pPacket->data.chunk), nChunk);
        if (a_pPacket->data.more == 0)
            break;
        IPCReadPacket(a_hPipe, a_pPacket);
    }
    return strText;
}
