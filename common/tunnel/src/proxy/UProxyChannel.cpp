// The HTTP proxy channel.
#include <tunnel/UProxyChannel.h>

#include <base/HostAddress.h>
#include <base/SystemHelpers.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UHTTPHeader.h>
#include <base/UPropertyList.h>
#include <tunnel/UProxyAuthenticationPlugin.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool hasBlankOrControl(const CString& a_str)
{
    for (int i = 0; i < a_str.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(a_str[i]);
        if (c <= 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool isKeepAlive(UHTTPHeader* a_pHeader, const char* a_pszName)
{
    CString strValue;
    a_pHeader->GetValue(a_pszName, strValue);
    strValue.TrimLeft();
    strValue.TrimRight();
    return strValue.CompareNoCase("keep-alive") == 0;
}

} // namespace

UProxyChannel::UProxyChannel(IUChannel* a_pTransport) : IUChannelImpl(a_pTransport) {}

UProxyChannel::~UProxyChannel()
{
    if (m_bOpened)
        _close();
    CleanString(m_strAuthorization);
}

ULONGLONG UProxyChannel::nowMs() const
{
    if (m_clock)
        return m_clock();
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int UProxyChannel::setHost(const char* a_pszHost)
{
    m_strHost = a_pszHost != nullptr ? a_pszHost : "";
    m_strHost.TrimLeft(' ');
    m_strHost.TrimRight(' ');
    CleanString(m_strAuthorization);
    return 0;
}

int UProxyChannel::setPort(unsigned short a_nPort)
{
    m_nPort = a_nPort;
    return 0;
}

int UProxyChannel::setProperties(UPropertyList& a_properties)
{
    setHost(a_properties.getVar("TunnelHost", ""));
    setPort(static_cast<unsigned short>(a_properties.getVarAsInt("TunnelPort", 0) & 0xFFFF));
    m_strTargetURL = a_properties.getVar("TargetURL", "");
    m_strProxyHost = a_properties.getVar("ProxyHost", "");
    return m_pTransport != nullptr ? m_pTransport->setProperties(a_properties) : 0;
}

int UProxyChannel::getProperties(UPropertyList& a_properties)
{
    const int nResult = m_pTransport != nullptr ? m_pTransport->getProperties(a_properties) : 0;
    a_properties.setVar("ProxyConnection", m_bTunnelEstablished ? "Enabled" : "Disabled");
    if (m_bTunnelEstablished) {
        std::lock_guard<std::mutex> lock(m_pluginMutex);
        if (m_pPlugin)
            a_properties.setVar("ProxyAuthentication", m_pPlugin->getAuthType());
    }
    return nResult;
}

int UProxyChannel::_close()
{
    m_bOpened = false;
    if (m_pTransport != nullptr)
        m_pTransport->Close();
    m_bTunnelEstablished = false;
    return 0;
}

int UProxyChannel::Close()
{
    return uGuarded("UProxyChannel::Close() - EXCEPTION", [&] { return _close(); });
}

int UProxyChannel::Open()
{
    ULOGF(LOGLEVEL_EXTENDED, "%s", "UProxyChannel::Open() - enter\n");
    clearError();
    m_nProxyRedirects = 0;
    m_nAuthAttempts = 0;
    m_credentialsHandle = UProxyCredentialsHandle{};
    bool bFailed = false;
    const int nResult = uGuarded("UProxyChannel::Open() - EXCEPTION", [&] {
        bFailed = true;
        if (m_pTransport == nullptr)
            UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::Open() - m_iTransport is NULL\n");
        if (m_strHost.IsEmpty())
            UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::Open() - server is not specified\n");
        if (m_nPort == 0)
            UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::Open() - port is not specified\n");
        // The target goes into the request line: nothing that could split or extend it.
        if (hasBlankOrControl(m_strHost)) {
            setError(EINVAL, "target host holds a blank or control character");
            UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::Open() - invalid target host\n");
        }
        bFailed = false;
        if (m_bOpened)
            return 0;
        m_bTunnelEstablished = false;
        if (beginConnection() != 200) {
            bFailed = true;
            UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::Open() - beginConnection() error\n");
        }
        m_bOpened = true;
        return 0;
    });
    if (bFailed || nResult != 0) {
        m_bOpened = false;
        if (m_pTransport != nullptr)
            m_pTransport->Close();
        m_bTunnelEstablished = false;
        return -1;
    }
    return 0;
}

bool UProxyChannel::waitForData()
{
    const ULONGLONG nStart = nowMs();
    for (;;) {
        const int n = m_pTransport->isAvailable(POLL_MS);
        if (n != 0)
            return true; // data, or an error the read then reports
        if (nowMs() - nStart >= BYTE_WAIT_MS)
            return false;
    }
}

void UProxyChannel::dropAuthentication()
{
    CleanString(m_strAuthorization);
    {
        std::lock_guard<std::mutex> lock(m_pluginMutex);
        m_pPlugin.reset();
    }
    m_credentialsHandle = UProxyCredentialsHandle{};
}

int UProxyChannel::beginConnection()
{
    ULOGF(LOGLEVEL_EXTENDED, "%s", "UProxyChannel::beginconnection() - enter\n");
    m_nErrorCode = 0;
    const int nResult = uGuarded("UProxyChannel::beginConnection() - EXCEPTION", [&]() -> int {
        if (m_pTransport->Open() != 0)
            UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::beginConnection() - m_iTransport->Open() error");
        CString strHost = m_strHost;
        const int nType = HostAddressType::Parse(m_strHost);
        if (nType == HostAddressType::IPV6 && m_strHost[0] != '[') {
            strHost = "[";
            strHost += m_strHost;
            strHost += "]";
        } else if (nType == HostAddressType::INVALID) {
            ULOG(LOGLEVEL_STANDARD, "%1, %2", "Unknown type of address", m_strHost);
        }
        CString strRequest;
        strRequest.Format("CONNECT %s:%u HTTP/1.0\r\n", strHost.GetString(), m_nPort);
        strRequest += "User-Agent: ";
        strRequest += q7::Features::UserAgentString::GetUserAgentString();
        strRequest += "\r\nHost: ";
        strRequest += strHost;
        strRequest += "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n";
        if (!m_strAuthorization.IsEmpty()) {
            CString strPlain;
            UCryptedString::DecryptString(m_strAuthorization, strPlain);
            strRequest += "Proxy-Authorization: ";
            strRequest += strPlain;
            strRequest += "\r\n";
            CleanString(strPlain);
        }
        strRequest += "\r\n";
        std::vector<unsigned char> request(strRequest.GetString(), strRequest.GetString() + strRequest.GetLength());
        CleanString(strRequest);
        const int nLength = static_cast<int>(request.size());
        const int nWritten = m_pTransport->Write(request.data(), 0, nLength);
        CleanMemory(request.data(), static_cast<unsigned>(request.size()));
        if (nWritten != nLength)
            UTHROW(-1, "EXCEPTION - %s",
                   SFormat("UProxyChannel::beginConnection() - send request error, count=%d", nWritten).GetString());

        char answer[MAX_ANSWER_HEAD + 1];
        unsigned nHave = 0;
        for (;;) {
            if (nHave >= MAX_ANSWER_HEAD)
                UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::beginConnection() - Invalid HTTP header\n");
            if (!waitForData())
                UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::beginConnection() - response wait timeout");
            if (m_pTransport->Read(reinterpret_cast<unsigned char*>(answer + nHave), 1) < 1)
                UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::beginConnection() - m_iTransport->Read() error");
            ++nHave;
            if (nHave > 2 && answer[nHave - 3] == '\n' && answer[nHave - 1] == '\n')
                break;
        }
        answer[nHave - 1] = '\0';
        UHTTPHeader head;
        if (!head.Parse(answer))
            UTHROW(-1, "EXCEPTION - %s", "UProxyChannel::beginConnection() - Could not parse HTTP header\n");
        const int nStatus = head.GetStatusCode();
        ULOGF(LOGLEVEL_EXTENDED, "UProxyChannel::beginConnection()   server return HTTP code=%d\n", nStatus);

        if (nStatus == 200) {
            m_bTunnelEstablished = true;
            clearError();
            return 200;
        }
        if (nStatus >= 300 && nStatus <= 304) {
            setError(nStatus, "Redirection to host required");
            ULOG(LOGLEVEL_EXTENDED, "%1", "UProxyChannel::beginConnection: change location");
            CString strLocation, strNewHost, strPath;
            head.GetValue("Location", strLocation);
            strLocation.TrimLeft();
            strLocation.TrimRight();
            unsigned nScheme = 0, nNewPort = 0;
            if (!ParseURL_BASIC(strLocation, nScheme, strNewHost, strPath, nNewPort) || nScheme != URL_SCHEME_HTTP)
                UTHROW(nStatus, "EXCEPTION - %s", "UProxyChannel::beginConnection() - cannot parse new location");
            if (m_pTransport->Close() != 0)
                UTHROW(nStatus, "EXCEPTION - %s", "UProxyChannel::beginConnection() - cannot close transport");
            strNewHost.TrimLeft('[');
            strNewHost.TrimRight(']');
            UPropertyList direct;
            direct.setVar("TunnelHost", strNewHost);
            direct.setVarAsUInt("TunnelPort", nNewPort);
            if (m_pTransport->setProperties(direct) != 0 || m_pTransport->Open() != 0)
                UTHROW(nStatus, "EXCEPTION - %s", "UProxyChannel::beginConnection() - cannot open transport");
            if (!m_strTargetURL.IsEmpty())
                uEventHandlerSetProxyForUrl(m_pEventHandler, m_strTargetURL, nullptr, 0);
            return 0;
        }
        if (nStatus == 305) {
            setError(305, "Proxy redirection required");
            if (m_nProxyRedirects >= static_cast<int>(MAX_PROXY_REDIRECTS))
                UTHROW(305, "EXCEPTION - %s", "UProxyChannel::beginConnection() - exceeded maximum redirect count (5)");
            ++m_nProxyRedirects;
            ULOG(LOGLEVEL_EXTENDED, "%1", "UProxyChannel::beginConnection: change proxy location");
            CString strLocation, strNewHost, strPath;
            head.GetValue("Location", strLocation);
            strLocation.TrimLeft();
            strLocation.TrimRight();
            unsigned nScheme = 0, nNewPort = 0;
            if (!ParseURL_BASIC(strLocation, nScheme, strNewHost, strPath, nNewPort) || nScheme != URL_SCHEME_HTTP)
                UTHROW(305, "EXCEPTION - %s", "UProxyChannel::beginConnection() - cannot parse new proxy location");
            if (m_pTransport->Close() != 0)
                UTHROW(305, "EXCEPTION - %s", "UProxyChannel::beginConnection() - cannot close transport");
            strNewHost.TrimLeft('[');
            strNewHost.TrimRight(']');
            UPropertyList viaProxy;
            viaProxy.setVar("TunnelHost", m_strHost);
            viaProxy.setVarAsUInt("TunnelPort", m_nPort);
            viaProxy.setVar("ProxyHost", strNewHost);
            viaProxy.setVarAsUInt("ProxyPort", nNewPort);
            if (m_pTransport->setProperties(viaProxy) != 0)
                UTHROW(305, "EXCEPTION - %s", "UProxyChannel::beginConnection() - cannot set new proxy");
            // What was made for the old proxy is not the new one's business.
            dropAuthentication();
            m_strProxyHost = strNewHost;
            if (!m_strTargetURL.IsEmpty())
                uEventHandlerSetProxyForUrl(m_pEventHandler, m_strTargetURL, strNewHost, nNewPort);
            return beginConnection();
        }
        if (nStatus == 407) {
            setError(407, "Authentication required");
            ULOG(LOGLEVEL_STANDARD, "%1", "Proxy server requires authentication");
            return DoAuthentication(&head);
        }
        setError(nStatus, SFormat("HTTP status %d", nStatus));
        m_pTransport->Close();
        UTHROW(nStatus, "EXCEPTION - %s",
               SFormat("UProxyChannel::beginConnection() - unknown response - %d", nStatus).GetString());
    });
    ULOGF(LOGLEVEL_EXTENDED, "UProxyChannel::beginconnection() - exit (%d)\n", nResult);
    return nResult;
}

int UProxyChannel::GetAuthenticationScheme(UHTTPHeader* a_pHeader, CString& a_strScheme, CString& a_strRealm)
{
    a_strScheme.Empty();
    a_strRealm.Empty();
    CString strValue;
    for (int i = 0; a_pHeader->GetValue("Proxy-Authenticate", i, strValue); ++i) {
        strValue.TrimLeft();
        CString strScheme = strValue, strParams;
        const int nBlank = strValue.Find(' ');
        if (nBlank >= 0) {
            strScheme = strValue.Left(nBlank);
            strParams = strValue.Mid(nBlank + 1);
        }
        strScheme.TrimRight();
        strScheme.MakeUpper();
        strParams.TrimLeft();
        if (strParams.Left(5) == "realm") {
            strParams = strParams.Mid(5);
            strParams.TrimLeft();
            strParams.TrimRight();
            if (strParams.Left(1) == "=")
                strParams = strParams.Mid(1);
            if (strParams.Left(1) == "\"")
                strParams = strParams.Mid(1);
            if (strParams.GetLength() >= 2 && strParams.Right(1) == "\"")
                strParams = strParams.Left(strParams.GetLength() - 1);
        }
        if (strScheme == "BASIC") {
            a_strScheme = strScheme;
            a_strRealm = strParams;
        } else if (strScheme == "NTLM") {
            a_strScheme = strScheme;
            a_strRealm = strParams;
            break;
        }
    }
    return 0;
}

bool UProxyChannel::CreateProxyAuthenticationPlugin(const char* a_pszScheme)
{
    if (m_pPlugin && strcmp(m_pPlugin->getAuthType(), a_pszScheme) == 0)
        return true;
    if (m_pPlugin)
        m_credentialsHandle = UProxyCredentialsHandle{};
    std::unique_ptr<UIProxyAuthenticationPlugin> plugin(::CreateProxyAuthenticationPlugin(a_pszScheme));
    std::lock_guard<std::mutex> lock(m_pluginMutex);
    m_pPlugin = std::move(plugin);
    return static_cast<bool>(m_pPlugin);
}

void UProxyChannel::drainBody(UHTTPHeader* a_pHeader)
{
    CString strLength;
    a_pHeader->GetValue("Content-Length", strLength);
    strLength.TrimLeft();
    strLength.TrimRight();
    const long nLength = strtol(strLength, nullptr, 10);
    if (nLength > static_cast<long>(MAX_DRAINED_BODY)) {
        ULOG(LOGLEVEL_STANDARD, "%1", "drop big proxy response");
        m_pTransport->Close();
        return;
    }
    unsigned char piece[DRAIN_PIECE];
    for (long nHave = 0; nHave < nLength;) {
        if (!waitForData()) {
            ULOG(LOGLEVEL_STANDARD, "%1", "connection timed out");
            m_pTransport->Close();
            return;
        }
        const long nWant =
            nLength - nHave < static_cast<long>(DRAIN_PIECE) ? nLength - nHave : static_cast<long>(DRAIN_PIECE);
        const int n = m_pTransport->Read(piece, static_cast<int>(nWant));
        if (n < 0)
            return;
        nHave += n;
    }
}

int UProxyChannel::DoAuthentication(UHTTPHeader* a_pHeader)
{
    CString strScheme, strRealm;
    GetAuthenticationScheme(a_pHeader, strScheme, strRealm);
    if (strScheme.IsEmpty()) {
        ULOG(LOGLEVEL_ERROR, "%1", "No supported authentication scheme");
        m_pTransport->Close();
        return 407;
    }
    ULOGF(LOGLEVEL_EXTENDED, "UProxyChannel::DoAuthentication(): Use authentification scheme (type=%s\n",
          strScheme.GetString());
    if (!CreateProxyAuthenticationPlugin(strScheme)) {
        ULOG(LOGLEVEL_ERROR, "Failed to initialize support for %1 scheme", strScheme);
        m_pTransport->Close();
        return 407;
    }
    if (m_pPlugin->IsInProgress()) {
        // The challenge step goes on on the same connection when the proxy keeps it. Squid says so
        // in "Connection" only; either header counts.
        if (!isKeepAlive(a_pHeader, "Proxy-Connection") && !isKeepAlive(a_pHeader, "Connection"))
            m_pTransport->Close();
        else
            drainBody(a_pHeader);
    } else {
        m_pTransport->Close();
        if (m_nAuthAttempts >= static_cast<int>(MAX_CREDENTIAL_REQUESTS)) {
            ULOG(LOGLEVEL_ERROR, "%1", "Too many failed authentication attempts");
            return 407;
        }
        ++m_nAuthAttempts;
        CString strUser, strDomain, strPassword;
        const int nAnswer =
            uEventHandlerRequestProxyCredentials(m_pEventHandler, m_strHost, strRealm, m_strProxyHost, strScheme,
                                                 m_credentialsHandle, strUser, strDomain, strPassword);
        if (nAnswer != 0) {
            CleanString(strPassword);
            ULOG(LOGLEVEL_STANDARD, "%1", "User cancelled proxy credentials dialog. Access denied");
            return 407;
        }
        m_pPlugin->setCredentials(strUser, strDomain, strPassword);
        CleanString(strPassword);
    }
    CleanString(m_strAuthorization);
    m_strAuthorization = m_pPlugin->getProxyAuthorization(m_strHost, strRealm, a_pHeader);
    return beginConnection();
}
