// UHTTPChannel: the tunnel request. Open opens the stack below, sends the "/myvpn" request with
// the plain session id (from the protected "SessionID"), reads the reply head and keeps the
// tunnel bytes that came with it, which the following Reads return first and in order.
// Result of a refused Open: -1 with the last error 0xC0000520 when the gateway declared the
// session invalid or answered 504, else the HTTP status; no reply: -1 with the transport's error.
// After Open, getProperties reports the addresses of the reply ("X-VPN-client-IP" ...) and
// "NegotiateGZIPCompression" ("Enabled" when asked and granted, else "Disabled").
#pragma once

#include <base/CString.h>
#include <tunnel/UMemoryBufferChannel.h>

class UHTTPChannel : public UMemoryBufferChannel {
public:
    explicit UHTTPChannel(IUChannel* a_pTransport);
    ~UHTTPChannel() override;

    using UMemoryBufferChannel::Read;
    using IUChannelImpl::Write;
    DWORD getType() override { return U_CHANNEL_HTTP; }
    int Open() override;
    int Close() override;
    int setProperties(UPropertyList& a_properties) override;
    // With a_bLocal false an "X-VPN-client-IP" (the address to ask for again) is taken too.
    int setProperties(UPropertyList& a_properties, bool a_bLocal) override;
    int getProperties(UPropertyList& a_properties) override;

    // The request text for the current properties (the plain session id included).
    CString BuildRequest();
    // The first part of the request that may not go on the wire (a control character, or a blank
    // where it would end the request target), or null.
    const char* UnsafePart() const;
    int getHTTPStatus() const { return m_nStatus; }

private:
    CString m_strSessionID; // protected form
    CString m_strLocation;
    CString m_strWorkstation;
    CString m_strTunnelHost;
    int m_nTunnelPort = 0;
    int m_nVsPort = 0;
    CString m_strParams;
    CString m_strUserAgent;
    bool m_bAskGzip = false;
    bool m_bFastPPP = false;
    bool m_bWantIPv6 = false;
    CString m_strLastIp;
    // From the reply.
    int m_nStatus = 0;
    bool m_bGzip = false;
    CString m_strClientIP, m_strServerIP, m_strClientIPv6, m_strServerIPv6;

    int _close();
    int ReadReplyHead();
    // Logs the failure of the reply and makes it the channel's error (unless the transport has
    // one of its own); → -1.
    int failReply(int a_nCode, const char* a_pszText);
};
