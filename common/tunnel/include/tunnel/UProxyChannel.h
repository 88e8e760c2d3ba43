// UProxyChannel: a tunnel through an HTTP proxy (posture server's build). Open sends an
// HTTP/1.0 CONNECT for the target ("TunnelHost", "TunnelPort") over its transport, which the
// chain points at the proxy ("ProxyHost", "ProxyPort"); once the proxy answers 200 the bytes pass
// unchanged. It follows 305 (another proxy, at most five per Open) and reports 300-304 (an http
// Location: the transport is left pointed at it without proxy, Open fails with the status); it
// answers 407 with the Basic or NTLM plug-in and at most three credential requests (event 6) per
// Open. A target holding a blank or control character is refused before anything is sent. The
// stored Proxy-Authorization and the plug-in belong to one proxy: a 305 drops both.
#pragma once

#include <base/CString.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class UHTTPHeader;
class UIProxyAuthenticationPlugin;

class UProxyChannel : public IUChannelImpl {
public:
    enum : unsigned {
        MAX_ANSWER_HEAD = 2000,
        BYTE_WAIT_MS = 200000,
        POLL_MS = 100,
        MAX_PROXY_REDIRECTS = 5,
        MAX_CREDENTIAL_REQUESTS = 3,
        MAX_DRAINED_BODY = 20480,
        DRAIN_PIECE = 2048,
    };
    // Milliseconds from a fixed origin; the default is the monotonic clock (tests replace it).
    using Clock = std::function<ULONGLONG()>;

    explicit UProxyChannel(IUChannel* a_pTransport);
    ~UProxyChannel() override;

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_PROXY; }
    int Open() override;
    int Close() override;
    int setProperties(UPropertyList& a_properties) override;
    int getProperties(UPropertyList& a_properties) override;
    virtual int setPort(unsigned short a_nPort);
    virtual int setHost(const char* a_pszHost);

    int beginConnection();
    int DoAuthentication(UHTTPHeader* a_pHeader);
    int GetAuthenticationScheme(UHTTPHeader* a_pHeader, CString& a_strScheme, CString& a_strRealm);
    bool CreateProxyAuthenticationPlugin(const char* a_pszScheme);
    int _close();

    void setClock(Clock a_clock) { m_clock = std::move(a_clock); }

private:
    unsigned m_nPort = 0;
    CString m_strHost;
    CString m_strTargetURL;
    int m_nProxyRedirects = 0;
    // Written by the tunnel's thread, read by getProperties() from the tunnel's owner.
    std::atomic<bool> m_bTunnelEstablished{false};
    int m_nAuthAttempts = 0;
    UProxyCredentialsHandle m_credentialsHandle;
    CString m_strProxyHost;
    CString m_strAuthorization;                             // protected form
    std::unique_ptr<UIProxyAuthenticationPlugin> m_pPlugin; // replaced under m_pluginMutex
    mutable std::mutex m_pluginMutex;
    Clock m_clock;

    ULONGLONG nowMs() const;
    // Waits for one byte: true when the transport has data within the byte limit.
    bool waitForData();
    void drainBody(UHTTPHeader* a_pHeader);
    void dropAuthentication();
};
