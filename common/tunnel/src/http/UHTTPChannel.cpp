#include <tunnel/UHTTPChannel.h>

#include <tunnel/Protocol.h>

#include "common/tunnel_private.h"

#include <base/CUbuffer.h>
#include <base/URLCoding.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UHTTPHeader.h>
#include <base/SystemHelpers.h>
#include <base/UPropertyList.h>
#include <base/strings.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

using namespace tunnel_protocol;

namespace {

bool IsTlsTransport(IUChannel* a_pTransport)
{
    if (a_pTransport == nullptr)
        return false;
    DWORD t = a_pTransport->getType();
    return t == U_CHANNEL_SSL || t == U_CHANNEL_DTLS || t == U_CHANNEL_DTLS_IMPL;
}

} // namespace

UHTTPChannel::UHTTPChannel(IUChannel* a_pTransport) : UMemoryBufferChannel(a_pTransport, false) {}

UHTTPChannel::~UHTTPChannel()
{
    ULOG_FN(LOGLEVEL_TRACE, "UHTTPChannel::~UHTTPChannel()", "%1, %2", "enter", static_cast<const void*>(this));
    ULOG_FN(LOGLEVEL_TRACE, "UHTTPChannel::~UHTTPChannel()", "%1, %2", "exit", static_cast<const void*>(this));
}

int UHTTPChannel::setProperties(UPropertyList& a_properties)
{
    m_strSessionID = a_properties.getVar("SessionID", "");
    m_strLocation = a_properties.getVar("Location", kTunnelPath);
    if (m_strLocation.IsEmpty())
        m_strLocation = kTunnelPath;
    m_strWorkstation = a_properties.getVar("WorkstationHostname", "");
    m_strTunnelHost = a_properties.getVar("TunnelHost", "");
    m_nTunnelPort = a_properties.getVarAsInt("TunnelPort", 0);
    m_nVsPort = a_properties.getVarAsInt("VsPort", 0);
    m_strParams = a_properties.getVar("Params", "");
    m_strUserAgent = a_properties.getVar("UserAgent", "");
    m_bAskGzip = a_properties.getVar("NegotiateGZIPCompression", "") == CString("Negotiate");
    m_bFastPPP = a_properties.getVarAsInt("FastPPPMode", 0) == 1;
    m_bWantIPv6 = a_properties.getVarAsInt("NegotiateIPCPv6", 0) == 1;
    if (a_properties.isVarSet("X-VPN-client-IP"))
        m_strLastIp = a_properties.getVar("X-VPN-client-IP", "");
    return UMemoryBufferChannel::setProperties(a_properties);
}

int UHTTPChannel::setProperties(UPropertyList& a_properties, bool a_bLocal)
{
    if (a_bLocal)
        return setProperties(a_properties);
    if (a_properties.isVarSet("X-VPN-client-IP"))
        m_strLastIp = a_properties.getVar("X-VPN-client-IP", "");
    return IUChannelImpl::setProperties(a_properties, false);
}

int UHTTPChannel::getProperties(UPropertyList& a_properties)
{
    UMemoryBufferChannel::getProperties(a_properties);
    if (!m_strClientIP.IsEmpty())
        a_properties.setVar("X-VPN-client-IP", m_strClientIP);
    if (!m_strServerIP.IsEmpty())
        a_properties.setVar("X-VPN-server-IP", m_strServerIP);
    if (!m_strClientIPv6.IsEmpty())
        a_properties.setVar("X-VPN-client-IPv6", m_strClientIPv6);
    if (!m_strServerIPv6.IsEmpty())
        a_properties.setVar("X-VPN-server-IPv6", m_strServerIPv6);
    a_properties.setVar("NegotiateGZIPCompression", m_bAskGzip && m_bGzip ? "Enabled" : "Disabled");
    if (!m_strSessionID.IsEmpty())
        a_properties.setVar("SessionID", m_strSessionID);
    return 0;
}

const char* UHTTPChannel::UnsafePart() const
{
    CString strSession;
    if (UCryptedString::DecryptString(m_strSessionID, strSession) != 0)
        strSession = m_strSessionID;
    const bool bSessionSafe = uIsTokenSafe(strSession, true);
    UCryptedString::CleanString(strSession);
    if (!bSessionSafe)
        return "session cookie";
    if (!uIsTokenSafe(m_strLocation))
        return "location";
    if (!uIsTokenSafe(m_strParams))
        return "params";
    if (!uIsTokenSafe(m_strTunnelHost) || m_strTunnelHost.IsEmpty())
        return "host";
    if (!uIsHeaderSafe(m_strUserAgent))
        return "user agent";
    return nullptr;
}

CString UHTTPChannel::BuildRequest()
{
    CString strSession;
    if (UCryptedString::DecryptString(m_strSessionID, strSession) != 0)
        strSession = m_strSessionID;
    CString req;
    req += "GET ";
    req += m_strLocation;
    req += "?";
    req += kTunnelParamSession;
    req += "=";
    req += URLEncode(strSession, URL_UNRESERVED);
    req += "&";
    req += kTunnelParamHostname;
    req += "=";
    req += URLEncode(m_strWorkstation, URL_UNRESERVED);
    req += "&";
    req += kTunnelParamFraming;
    req += m_bFastPPP ? "=no" : "=yes";
    req += "&";
    req += kTunnelParamIPv4;
    req += "=yes&";
    req += kTunnelParamIPv6;
    req += m_bWantIPv6 ? "=yes" : "=no";
    if (!m_strLastIp.IsEmpty()) {
        req += "&";
        req += kTunnelParamLastIp;
        req += "=";
        req += URLEncode(m_strLastIp, URL_UNRESERVED);
    }
    if (m_bAskGzip) {
        req += "&";
        req += kTunnelParamGzip;
        req += "=yes";
    }
    if (!m_strParams.IsEmpty()) {
        req += "&";
        req += m_strParams;
    }
    req += " HTTP/1.0\r\n";
    unsigned nPort = static_cast<unsigned>(m_nVsPort != 0 ? m_nVsPort : m_nTunnelPort) & 0xFFFF;
    unsigned nDefault = IsTlsTransport(m_pTransport) ? kDefaultTlsPort : kDefaultPlainPort;
    req += "Host: ";
    req += m_strTunnelHost;
    if (nPort != nDefault)
        req.AppendFormat(":%u", nPort);
    req += "\r\nUser-Agent: ";
    req += m_strUserAgent.IsEmpty() ? q7::Features::UserAgentString::GetUserAgentString() : m_strUserAgent;
    req += "\r\nCookie: ZOROzediru=";
    req += strSession;
    req += "\r\n\r\n";
    UCryptedString::CleanString(strSession);
    return req;
}

int UHTTPChannel::Open()
{
    if (isOpened())
        return 0;
    m_buffer->clear();
    m_nStatus = 0;
    m_bGzip = false;
    m_strClientIP.Empty();
    m_strServerIP.Empty();
    m_strClientIPv6.Empty();
    m_strServerIPv6.Empty();
    clearError();
    int r = m_pTransport == nullptr ? -1 : (m_pTransport->isOpened() ? 0 : m_pTransport->Open());
    if (r != 0)
        return r;

    const char* pszUnsafe = UnsafePart();
    if (pszUnsafe != nullptr) {
        // The value itself is not shown: it may be a secret.
        setError(EINVAL, CString(CString::FORMAT, "unsafe tunnel request text: %s", pszUnsafe));
        ULOG_STD("%1, %2", "tunnel request not sent, unsafe text", pszUnsafe);
        return -1;
    }
    CString req = BuildRequest();
    ULOG_EXT("%1, %2, %3", "tunnel request", m_strLocation, uSecretTail(m_strSessionID));
    int nLength = req.GetLength();
    int w = m_pTransport->Write(reinterpret_cast<unsigned char*>(const_cast<char*>(req.GetString())), 0, nLength);
    UCryptedString::CleanString(req);
    if (w != nLength) {
        ULOG_STD("%1, %2, %3", "tunnel request not sent", w, nLength);
        return -1;
    }
    m_nSentBytes += static_cast<ULONGLONG>(w);
    r = ReadReplyHead();
    if (r != 0)
        return r;
    m_bOpened = true;
    return 0;
}

int UHTTPChannel::failReply(int a_nCode, const char* a_pszText)
{
    ULOG_STD("%1, %2", a_pszText, a_nCode);
    // A socket error below says more than our own reading of the failure.
    if (m_pTransport == nullptr || m_pTransport->getLastChannelError() == 0)
        setError(a_nCode, a_pszText);
    return -1;
}

int UHTTPChannel::ReadReplyHead()
{
    const int nCapacity = kHttpMaxHeaderBytes + 20480;
    std::vector<unsigned char> data(static_cast<size_t>(nCapacity));
    int nHave = 0;
    int nHeadEnd = -1;
    int nStart = -1; // where the response text begins; tunnel bytes may come before it
    int nStartScan = 0;
    auto tLimit = std::chrono::steady_clock::now() + std::chrono::seconds(kTunnelReplyTimeoutSec);
    while (nHeadEnd < 0) {
        auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tLimit)
            return failReply(ETIMEDOUT, "no tunnel reply in time");
        unsigned nWait =
            static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(tLimit - tNow).count());
        int a = m_pTransport->isAvailable(nWait > 1000 ? 1000 : nWait);
        if (a < 0)
            return failReply(ECONNRESET, "the tunnel connection ended before the reply head");
        if (a == 0)
            continue;
        int r = m_pTransport->Read(data.data() + nHave, nCapacity - nHave);
        if (r < 0)
            return failReply(ECONNRESET, "the tunnel connection ended before the reply head");
        if (r == 0)
            continue;
        int nFrom = nHave >= 3 ? nHave - 3 : 0;
        nHave += r;
        m_nReceivedBytes += static_cast<ULONGLONG>(r);
        if (nStart < 0) {
            for (int i = nStartScan; i + 5 <= nHave && nStart < 0; ++i)
                if (std::memcmp(data.data() + i, "HTTP/", 5) == 0)
                    nStart = i;
            nStartScan = nHave >= 4 ? nHave - 4 : 0;
        }
        if (nStart > nFrom)
            nFrom = nStart;
        for (int i = nFrom; i + 4 <= nHave; ++i)
            if (std::memcmp(data.data() + i, "\r\n\r\n", 4) == 0) {
                nHeadEnd = i + 4;
                break;
            }
        if (nHeadEnd < 0 && nHave > kHttpMaxHeaderBytes)
            return failReply(EMSGSIZE, "tunnel reply head too large");
    }
    if (nHeadEnd > kHttpMaxHeaderBytes)
        return failReply(EMSGSIZE, "tunnel reply head too large");
    if (nStart < 0)
        nStart = 0; // no status line: the parse refuses it
    UHTTPHeader head;
    CUbuffer text(data.data() + nStart, nHeadEnd - nStart);
    if (!head.Parse(text))
        return failReply(EPROTO, "tunnel reply is no HTTP response");
    m_nStatus = head.GetStatusCode();
    if (m_nStatus < 100 || m_nStatus > 599)
        return failReply(EPROTO, "tunnel reply without a valid status");
    CString strInvalid;
    head.GetValue(kSessionInvalidHeaderName, strInvalid);
    strInvalid.TrimLeft();
    strInvalid.TrimRight();
    if (strInvalid.CompareNoCase(kSessionInvalidHeaderValue) == 0 || m_nStatus == 504) {
        ULOG_STD("%1, %2", "session is invalid or expired", m_nStatus);
        setError(static_cast<int>(kErrorSessionExpired), "session is invalid or expired");
        return -1;
    }
    if (m_nStatus != 200) {
        ULOG_STD("%1, %2", "tunnel request refused", m_nStatus);
        setError(m_nStatus, CString(CString::FORMAT, "HTTP status %d", m_nStatus));
        return -1;
    }
    auto field = [&](const char* a_pszName, CString& a_value) {
        head.GetValue(a_pszName, a_value);
        a_value.TrimLeft();
        a_value.TrimRight();
    };
    field("X-VPN-client-IP", m_strClientIP);
    field("X-VPN-server-IP", m_strServerIP);
    field("X-VPN-client-IPv6", m_strClientIPv6);
    field("X-VPN-server-IPv6", m_strServerIPv6);
    CString strGzip;
    field("gzip", strGzip);
    m_bGzip = strGzip.CompareNoCase("yes") == 0;
    ULOG_STD("%1, %2, %3", "tunnel reply", m_strClientIP, m_strServerIP);
    // Tunnel bytes that came with the head belong to the layer above, first and in order: those
    // ahead of the response text, then those behind it.
    if (nStart > 0)
        m_buffer->copyBufToTail(reinterpret_cast<const char*>(data.data()), nStart);
    if (nHave > nHeadEnd)
        m_buffer->copyBufToTail(reinterpret_cast<const char*>(data.data() + nHeadEnd), nHave - nHeadEnd);
    return 0;
}

int UHTTPChannel::_close()
{
    ULOG_FN(LOGLEVEL_TRACE, "UHTTPChannel::_close()", "%1", "enter");
    int r = UMemoryBufferChannel::Close();
    ULOG_FN(LOGLEVEL_TRACE, "UHTTPChannel::_close()", "%1, %2", "exit", r);
    return r;
}

int UHTTPChannel::Close()
{
    return _close();
}
