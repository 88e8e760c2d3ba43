// USSLTunnelTie: ties one accepted local TCP connection to a channel stack toward the gateway.
// It owns the local socket channel (the pump's server side), a channel chain built from its
// properties (the pump's tunnel side) and the pump that relays between them.
//
// Use: setProperties (builds the stack: "ChannelConnectionFlags", default 15; "EnableReconnect",
// "ReconnectTimeout" and "ReconnectDelay", default 0), setSocket with the accepted descriptor
// (the tie then owns it), open() (starts the pump's worker), restart() (starts relaying; also
// after a cycle ended), close() or destruction. Configuration is refused while running. After a
// failed build the remote side is null until a build succeeds.
#pragma once

#include <base/CString.h>
#include <base/USocket.h>
#include <tunnel/UChannelChain.h>
#include <tunnel/USocketChannel.h>
#include <tunnel/UTunnel.h>

#include <memory>

class USSLTunnelTie : public IUTie {
public:
    enum : unsigned { DEFAULT_CHANNEL_FLAGS = 15 };

    USSLTunnelTie();
    ~USSLTunnelTie() override;
    USSLTunnelTie(const USSLTunnelTie&) = delete;
    USSLTunnelTie& operator=(const USSLTunnelTie&) = delete;

    int setSocket(int a_hSocket) override;
    int setProperties(UPropertyList& a_properties) override;
    int setParams(const char* a_pszParams) override;
    void setID(const CString& a_strID) override;
    CString getID() override;
    IUChannel* getChannel(bool a_bRemote) const override;
    unsigned getLastChannelError(bool a_bRemote) const override;
    CString getLastChannelErrorString(bool a_bRemote) const override;
    int getTrafficCounters(unsigned long long& a_nUpperReceived, unsigned long long& a_nUpperSent,
                           unsigned long long& a_nWireReceived, unsigned long long& a_nWireSent) override;
    int resetStats() override;
    int open() override;
    int restart() override;
    int close() override;
    bool isOpened() override;
    bool isRunning() override;
    bool isLocalPeerClosed() override;
    int setEventHandler(IUEventHandler* a_pHandler) override;
    bool OnIdleTimeout() override;
    bool OnReconnecting(bool a_bStarts) override;
    bool OnConnectAborted() override;

    UTunnel& pump() { return m_tunnel; }
    UChannelChain& chain() { return m_chain; }

private:
    USocketChannel m_localChannel;
    UChannelChain m_chain;
    IUChannel* m_pLocalChannel;
    IUChannel* m_pRemoteChannel = nullptr;
    UTunnel m_tunnel;
    IUEventHandler* m_pEventHandler;
    std::unique_ptr<USocketBlocking> m_sk;
    CString m_strID;
};
