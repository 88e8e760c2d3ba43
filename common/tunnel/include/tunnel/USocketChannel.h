// USocketChannel: the TCP bottom of a stack, over a USocketBlocking (or USocketEx) that it
// uses but does not own (the chain owns both and deletes the channel first). It connects to
// "ProxyHost"/"ProxyPort" when both are set (host not empty, port not 0), else to
// "TunnelHost"/"TunnelPort". A socket object that already holds a descriptor (an accepted
// connection) is taken as connected by Open; a connection Open makes sends without Nagle's
// delay (TCP_NODELAY). Without a socket object every operation fails. In the posture server's
// build a direct connection (no proxy) refuses every address of this machine (loopback,
// unspecified); a proxy on this machine is still reached.
#pragma once

#include <base/USocket.h>
#include <tunnel/IUChannelImpl.h>

class USocketChannel : public IUChannelImpl {
public:
    enum { CONNECT_TIMEOUT_SECONDS = 30 };

    USocketChannel();
    explicit USocketChannel(USocketBlocking* a_pSocket);
    ~USocketChannel() override;

    // -1 while open; otherwise uses the given object (null detaches the current one), takes
    // over its statistics as the channel's counters and returns 0.
    int setSocket(USocketBlocking* a_pSocket);
    USocketBlocking* getSocket() const { return m_pSocket; }
    SOCKET getHandle();

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_SOCKET; }
    int Open() override;
    int Close() override;
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    int shutdown(int a_nHow) override;
    int isAvailable(unsigned a_nMilliseconds) override;
    int isWriteable() override;
    DWORD getLastChannelError() override;
    CString getLastChannelErrorString() override;
    int setProperties(UPropertyList& a_properties) override;
    // "TunnelHost", "TunnelPort" (where the tunnel goes) and "ProxyConnection" ("Enabled" when
    // the connection goes to a proxy, else "Disabled") and "TunnelTransportProto" "TCP".
    int getProperties(UPropertyList& a_properties) override;
    int getBufferedDataEgressSize() override;
    SOCKET getReadHandle() override { return getHandle(); }
    SOCKET getWriteHandle() override { return getHandle(); }
    // A socket channel is always a bottom channel.
    [[noreturn]] void setTransport(IUChannel* a_pTransport) override;

private:
    USocketBlocking* m_pSocket;
    CString m_strTunnelHost;
    unsigned short m_nTunnelPort = 0;
    bool m_bViaProxy = false;

    int _close();
};
