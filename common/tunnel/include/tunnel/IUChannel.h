// IUChannel: the channel interface. Every channel of a stack implements it; a channel wraps the
// one below it (its transport) and the stack's owner (the channel chain) owns every channel.
// One thread uses a channel at a time.
//
// Result conventions:
//   Open()          0 success; -1 failure whose cause is in getLastChannelError(); any other
//                   value a failure that is not worth retrying.
//   Read()          > 0 bytes read; 0 nothing read; -2 the peer shut the connection down;
//                   another negative value an error.
//   Write(b, o, n)  writes n bytes from b + o (n is a count, not an end position); → the count
//                   written, negative on error.
//   isAvailable(ms) waits up to ms; not 0 when data can be read (0 ms only tests).
//   isWriteable()   not 0 when the channel can take data now.
//   getReadHandle() / getWriteHandle()  the descriptor to wait on with select (socket channels
//                   give their socket); getReadReadyEvent() is null for socket channels.
//   shutdown(1)     stops the sending direction.
//   OnPushEvent()   microseconds until the channel wants to be called again (0 none), < 0 error.
//   getTrafficCounters() 0 on success.   CloseAll() closes the channel.
//   getProperties() of a stack that goes to the gateway includes "TunnelHost".
//
// The posture server's build (TUNNEL_POSTURE_BUILD) lacks the two buffer-chain operations.
#pragma once

#include <base/CString.h>
#include <base/types.h>

class UPropertyList;
class UEvent;
class IUEventHandler;
class UXBuf;
template <class T>
class UAutoRefPtr;

// Proxy statistics record of the tunnel pump: six 64-bit words (the channels only store nothing).
struct U_TUNNEL_PROXY_PERF_DATA {
    ULONGLONG data[6];
};

struct UChannelIOControlMsg {
    enum Message {
        SEND_ECHO_REQUEST = 0, // the PPP emulation channel sends an LCP Echo-Request
        // The TLS channel gathers the writes that follow (up to one record) until UNCORK_OUTPUT, which
        // writes what is left: several packets leave in one record and one send. Other channels pass
        // both down; where no TLS channel takes them (DTLS, plain TCP) they change nothing.
        CORK_OUTPUT = 1,
        UNCORK_OUTPUT = 2, // → -1 when writing the gathered bytes failed
    };
};

// Channel type codes returned by getType().
enum UChannelType : DWORD {
    U_CHANNEL_SOCKET = 0,
    U_CHANNEL_PROXY = 1, // posture server's build only
    U_CHANNEL_SSL = 2,
    U_CHANNEL_HTTP = 3,
    U_CHANNEL_COMPRESSION = 4,
    U_CHANNEL_PASSIVE_FTP = 5,
    U_CHANNEL_DTLS = 6,
    U_CHANNEL_DTLS_IMPL = 7,
    U_CHANNEL_MEMORY_BUFFER = 9,
    U_CHANNEL_GZIP_COMPRESSION = 11,
    U_CHANNEL_UDP_SOCKET = 12,
    U_CHANNEL_FRAME_PACKETIZER = 13, // also UHDLCToQ7ConvertorChannel
    U_CHANNEL_TUN = 16,
    U_CHANNEL_Q7_FRAME_PACKETIZER = 17,
    U_CHANNEL_Q7_PPP_EMULATION = 18,
};

class IUChannel {
public:
    virtual ~IUChannel() = default;

    virtual DWORD getType() = 0;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual bool isOpened() = 0;
    virtual int Read(unsigned char* a_pBuffer, int a_nSize) = 0;
    virtual int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) = 0;
    virtual int IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2,
                          void* a_pData) = 0;
    virtual int setBypassMode(bool a_bBypass) = 0;
#ifndef TUNNEL_POSTURE_BUILD
    // Appends at most a_nSize bytes (10240 when 0) to a_buffer, creating it when null.
    virtual int Read(UAutoRefPtr<UXBuf>& a_buffer, unsigned int a_nSize) = 0;
    // Writes every byte queued in a_buffer and releases the caller's reference.
    virtual int Write(UAutoRefPtr<UXBuf>& a_buffer) = 0;
#endif
    virtual int shutdown(int a_nHow) = 0;
    virtual int isAvailable(unsigned a_nMilliseconds) = 0;
    virtual int isWriteable() = 0;
    virtual DWORD getLastChannelError() = 0;
    virtual CString getLastChannelErrorString() = 0;
    virtual int setProperties(UPropertyList& a_properties) = 0;
    virtual int getProperties(UPropertyList& a_properties) = 0;
    virtual int getTrafficCounters(ULONGLONG& a_nReceived, ULONGLONG& a_nSent) = 0;
    virtual int resetStats() = 0;
    virtual int getBufferedDataEgressSize() = 0;
    virtual void setProxyStatsObject(U_TUNNEL_PROXY_PERF_DATA* a_pStats) = 0;
    virtual int setEventHandler(IUEventHandler* a_pHandler) = 0;
    virtual SOCKET getReadHandle() = 0;
    virtual SOCKET getWriteHandle() = 0;
    virtual UEvent* getReadReadyEvent() = 0;
    virtual UEvent* getWriteReadyEvent() = 0;
    virtual IUChannel* setAlternativeChannel(IUChannel* a_pChannel) = 0;
    virtual IUChannel* getAlternativeChannel() = 0;
    virtual void setTransport(IUChannel* a_pTransport) = 0;
    virtual IUChannel* getTransport() = 0;
    // a_bLocal true: this channel's own setProperties(list); false: the transport's.
    virtual int setProperties(UPropertyList& a_properties, bool a_bLocal) = 0;
    virtual int CloseAll() = 0;
    virtual int OnPushEvent() = 0;
};
