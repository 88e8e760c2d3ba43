// The fixed 112-byte packets between tund's three processes (the first process, the daemon and
// its front end), carried over anonymous pipes, one direction per pipe, native byte order.
// Every failure throws UException: 1001 write, 1002 read (end of file included), 1004 poll,
// 1005 time-out. Nothing retries: a short transfer is a failure.
#pragma once

#include <base/CString.h>

#include <cstddef>
#include <cstdint>

enum {
    IPC_PACKET_SIZE = 112,
    IPC_TEXT_SIZE = 64,
    IPC_CHUNK_SIZE = 64,
    IPC_START_TIMEOUT_MS = 5000,
};

// Pipe error codes.
enum {
    IPC_ERROR_WRITE = 1001,
    IPC_ERROR_READ = 1002,
    IPC_ERROR_POLL = 1004,
    IPC_ERROR_TIMEOUT = 1005,
};

// Four-byte packing puts the forms' union right after the type, as the layout has it.
#pragma pack(push, 4)
struct IPCPacket {
    int32_t type; // 0 command, 1 data
    union {
        struct {
            int32_t reserved0;
            int32_t command; // one printable character
            int32_t reserved1;
            int64_t value1;
            int64_t value2;
            int64_t value3;
            int64_t value4;
            char text[IPC_TEXT_SIZE]; // zero-terminated
        } cmd;
        struct {
            int32_t reserved0;
            int32_t more; // 1: further chunks follow
            int32_t totalLength;
            uint32_t chunkLength; // 1 to 64
            unsigned char chunk[IPC_CHUNK_SIZE];
            unsigned char reserved1[28];
        } data;
    };
};
#pragma pack(pop)

static_assert(sizeof(IPCPacket) == IPC_PACKET_SIZE);
static_assert(offsetof(IPCPacket, cmd.command) == 8);
static_assert(offsetof(IPCPacket, cmd.value1) == 16);
static_assert(offsetof(IPCPacket, cmd.value2) == 24);
static_assert(offsetof(IPCPacket, cmd.value3) == 32);
static_assert(offsetof(IPCPacket, cmd.value4) == 40);
static_assert(offsetof(IPCPacket, cmd.text) == 48);
static_assert(offsetof(IPCPacket, data.more) == 8);
static_assert(offsetof(IPCPacket, data.totalLength) == 12);
static_assert(offsetof(IPCPacket, data.chunkLength) == 16);
static_assert(offsetof(IPCPacket, data.chunk) == 20);

// Waits until the descriptor is readable (a closed peer counts). Throws 1004 or 1005.
void IPCWaitData(int a_hPipe, int a_nTimeoutMs);
// One write of the whole packet. Throws 1001.
void IPCWritePacket(int a_hPipe, IPCPacket* a_pPacket);
// One blocking read of a whole packet. Throws 1002.
void IPCReadPacket(int a_hPipe, IPCPacket* a_pPacket);

// Fills a command packet's text: at most 63 bytes, always terminated.
void IPCSetText(IPCPacket* a_pPacket, const char* a_pszText);
// Sends a text as a data sequence through a_pPacket: chunks of 64 bytes, the last one marked by
// more = 0; nothing for an empty text. Throws 1001.
void IPCWriteData(int a_hPipe, IPCPacket* a_pPacket, const char* a_pText, int a_nLength);
// Receives the rest of a data sequence whose first packet is in a_pPacket, reading further
// packets from the pipe while the one just handled says more. The result holds at most
// totalLength bytes of the first packet, whatever the chunks claim: a chunk length above 64 is
// taken as 64, bytes past totalLength are dropped, and a negative totalLength counts as 0. A
// packet that is no data packet ends the sequence. Throws 1002.
CString IPCReadData(int a_hPipe, IPCPacket* a_pPacket);
