// UPassiveFTPChannel: on the control connection of an FTP client that runs through a forwarded
// port. After the client writes "PASV\r\n" or "EPSV\r\n", the next reply (227 or 229) names a
// data port the client cannot reach: the channel asks the port-forwarding tunnel server
// ("TunnelServerHost":"TunnelServerPort") for a new tunnel to it and rewrites the reply in the
// caller's buffer to the tunnel's local end. Read keeps 32 bytes of the buffer back as room for
// a longer reply; a rewrite that would not fit, or a reply it cannot parse, leaves the reply as
// it came. One line each way to the tunnel server (docs/protocol.md).
#pragma once

#include <base/CString.h>
#include <base/UPropertyList.h>
#include <tunnel/IUChannelImpl.h>

class UPassiveFTPChannel : public IUChannelImpl {
public:
    enum { HELD_BACK = 32, MIN_REWRITE_BUFFER = 64, CONNECT_SECONDS = 30, MAX_REPLY_LINE = 4096 };

    explicit UPassiveFTPChannel(IUChannel* a_pTransport);
    ~UPassiveFTPChannel() override;

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_PASSIVE_FTP; }
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    int setProperties(UPropertyList& a_properties) override;

    // Asks the tunnel server for a tunnel to host:port; true with the local end in the in-out pair.
    bool _openNewTunnel(const CString& a_strHost, unsigned short a_nPort, CString& a_strLocalHost,
                        unsigned short& a_nLocalPort);
    const UPropertyList& requestParameters() const { return m_params; }
    int passiveRequest() const { return m_nPassiveRequest; }

private:
    UPropertyList m_params;
    int m_nTunnelServerPort = 0;
    CString m_strTunnelServerHost;
    CString m_strRemoteHost;
    CString m_strLocalHost;
    int m_nPassiveRequest = 0;

    int rewritePASV(unsigned char* a_pBuffer, int a_nSize, int a_nResult);
    int rewriteEPSV(unsigned char* a_pBuffer, int a_nSize, int a_nResult);
};
