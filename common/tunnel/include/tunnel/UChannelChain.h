// UChannelChain: builds a channel stack from an EnabledChannels flag set and a property list,
// and owns every channel it built (and the TCP socket object under the socket channel).
// The order from bottom to top is fixed: socket (TCP or UDP) or DTLS, TLS, HTTP, compression,
// passive FTP, HDLC converter, fast-framing packetizer, PPP emulation.
// BuildChannels opens nothing: the owner opens the top channel (asIUChannel()), which opens
// its transport first. Invalid flag sets throw UException (code -1, or the proxy lookup's own
// result); the channels built so far stay owned by the chain until the next build or clear.
// The caller's property list is never changed; the top channel gets a copy (with "TargetURL"
// when the proxy flag is set). One thread builds and uses a chain.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>
#include <base/UObject.h>
#include <tunnel/UAutoRefPtr.h>

class IUChannel;
class IUEventHandler;
class UPropertyList;
class USocketEx;

enum EnabledChannels : unsigned {
    U_ENABLE_SOCKET_CHANNEL = 0x1,
    U_ENABLE_PROXY_CHANNEL = 0x2,
    U_ENABLE_SSL_CHANNEL = 0x4,
    U_ENABLE_HTTP_CHANNEL = 0x8,
    U_ENABLE_COMPRESSION_CHANNEL = 0x10,
    U_ENABLE_PASSIVE_FTP_CHANNEL = 0x20,
    U_USE_UDP_SOCKET = 0x40,
    U_ENABLE_DTLS_CHANNEL = 0x80, // not in the posture server's build
    U_ENABLE_FRAME_PACKETIZER_CHANNEL = 0x100,
    U_USE_BLOCKING_SOCKET = 0x400, // named only: the same socket objects as without it
    U_ENABLE_PPP_EMULATION_CHANNEL = 0x800,
};

class UChannelChain : public UObject, public IAutoRef<UChannelChain> {
public:
    UChannelChain();
    ~UChannelChain() override;
    UChannelChain(const UChannelChain&) = delete;
    UChannelChain& operator=(const UChannelChain&) = delete;

    virtual DWORD getLastChannelError() const;
    virtual CString getLastChannelErrorString() const;

    // Replaces the stack; throws UException on an invalid flag set or a failed proxy lookup.
    void BuildChannels(unsigned a_nFlags, UPropertyList& a_properties);
    // Deletes the channels top first, then the owned socket.
    void clearChannels();

    // "0x80f: U_ENABLE_SOCKET_CHANNEL ..." with unknown bits after " unknown flags:".
    static CString chainFlagsToString(unsigned a_nFlags);
    // The URL given to the proxy lookup: scheme, host, ":port" unless 80 or 443, location.
    static CString proxyLookupURL(unsigned a_nFlags, const char* a_pszHost, unsigned short a_nPort,
                                  const char* a_pszLocation);

    IUChannel* asIUChannel() const;
    operator IUChannel*() const { return asIUChannel(); }
    IUChannel* getLowLevelChannel() const;
    int getChannelCount() const { return m_channels.GetSize(); }
    IUChannel* getChannel(int a_nIndex) const { return m_channels[a_nIndex]; }
    const CString& getProxyHost() const { return m_strProxyHost; }
    unsigned getProxyPort() const { return m_nProxyPort; }

private:
    CArray<IUChannel*> m_channels; // bottom first
    USocketEx* m_pSocket = nullptr;
    IUEventHandler* m_pEventHandler;
    CString m_strProxyHost;
    unsigned m_nProxyPort = 0;

    IUChannel* top() const;
    void append(IUChannel* a_pChannel) { m_channels.Add(a_pChannel); }
};
