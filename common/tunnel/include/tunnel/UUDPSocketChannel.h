// UUDPSocketChannel: the UDP bottom of a stack; it contains its own UUDPSocket, connected to
// "TunnelHost"/"TunnelPort" by Open. One Read returns one datagram (0 when none is waiting),
// one Write sends one datagram.
#pragma once

#include <base/USocket.h>
#include <tunnel/IUChannelImpl.h>

class UUDPSocketChannel : public IUChannelImpl {
public:
    UUDPSocketChannel();
    ~UUDPSocketChannel() override;

    UUDPSocket& getUDPSocket() { return m_socket; }

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_UDP_SOCKET; }
    int Open() override;
    int Close() override;
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    int shutdown(int /*a_nHow*/) override { return 0; }
    int isAvailable(unsigned a_nMilliseconds) override;
    int isWriteable() override { return m_socket.isWriteable(); }
    DWORD getLastChannelError() override;
    CString getLastChannelErrorString() override;
    int setProperties(UPropertyList& a_properties) override;
    int getProperties(UPropertyList& a_properties) override;
    SOCKET getReadHandle() override { return m_socket.getHandle(); }
    SOCKET getWriteHandle() override { return m_socket.getHandle(); }

private:
    UUDPSocket m_socket;
};
