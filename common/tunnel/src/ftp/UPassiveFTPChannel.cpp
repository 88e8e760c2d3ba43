// The passive FTP channel.
#include <tunnel/UPassiveFTPChannel.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/USocket.h>
#include <base/strings.h>

#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

constexpr char kOpenRequest[] = "cmd=open&type=%d&host=%s&port=%u&local_host=%s&local_port=%u&port_auto_increment=1&";
constexpr int kOpenRequestType = 3;

int digitsAt(const unsigned char* a_p, int a_nFrom, int a_nEnd)
{
    int i = a_nFrom;
    while (i < a_nEnd && a_p[i] >= '0' && a_p[i] <= '9')
        ++i;
    return i - a_nFrom;
}

} // namespace

UPassiveFTPChannel::UPassiveFTPChannel(IUChannel* a_pTransport) : IUChannelImpl(a_pTransport)
{
    ULOG_FN(LOGLEVEL_TRACE, "UPassiveFTPChannel::UPassiveFTPChannel()", "%1", "enter");
}

UPassiveFTPChannel::~UPassiveFTPChannel()
{
    ULOG_FN(LOGLEVEL_TRACE, "UPassiveFTPChannel::~UPassiveFTPChannel()", "%1", "enter");
}

int UPassiveFTPChannel::setProperties(UPropertyList& a_properties)
{
    CString strParams = a_properties.getVar("Params", "");
    strParams.Replace("&", "|");
    m_params.setVar("params", strParams);
    m_params.setVar("compression", a_properties.getVar("CompressionString", ""));
    m_params.setVar("ntfy_wnd", a_properties.getVar("NtfyWndHandle", ""));
    m_params.setVar("iSessionResourceID", a_properties.getVar("iSessionResourceID", ""));
    m_strTunnelServerHost = a_properties.getVar("TunnelServerHost", "");
    m_nTunnelServerPort = a_properties.getVarAsInt("TunnelServerPort", 0);
    m_strRemoteHost = a_properties.getVar("RemoteHost", "");
    m_strLocalHost = a_properties.getVar("LocalHost", "");
    return m_pTransport != nullptr ? m_pTransport->setProperties(a_properties) : -1;
}

int UPassiveFTPChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    const int nResult = m_pTransport != nullptr ? m_pTransport->Write(a_pBuffer, a_nOffset, a_nCount) : -1;
    if (nResult <= 0) {
        m_bOpened = false;
        return nResult;
    }
    m_nSentBytes += static_cast<ULONGLONG>(a_nCount);
    m_nPassiveRequest = 0;
    if (a_nCount >= 6) {
        if (memcmp(a_pBuffer + a_nOffset, "PASV\r\n", 6) == 0) {
            ULOGF(LOGLEVEL_EXTENDED, "%s", "UPassiveFTPChannel:Write: requested FTP passive mode\n");
            m_nPassiveRequest = 1;
        } else if (memcmp(a_pBuffer + a_nOffset, "EPSV\r\n", 6) == 0) {
            ULOGF(LOGLEVEL_EXTENDED, "%s", "UPassiveFTPChannel:Write: requested extended passive mode (EPSV)\n");
            m_nPassiveRequest = 2;
        }
    }
    return nResult;
}

int UPassiveFTPChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    return uGuarded("UPassiveFTPChannel::Read() - EXCEPTION", [&]() -> int {
        const int nAsk = a_nSize >= MIN_REWRITE_BUFFER ? a_nSize - HELD_BACK : a_nSize;
        int nResult = m_pTransport != nullptr ? m_pTransport->Read(a_pBuffer, nAsk) : -1;
        if (nResult > 0 && m_nPassiveRequest == 1) {
            m_nPassiveRequest = 0;
            if (a_nSize >= MIN_REWRITE_BUFFER && nResult > 16)
                nResult = rewritePASV(a_pBuffer, a_nSize, nResult);
        }
        if (nResult < 1)
            return nResult;
        if (m_nPassiveRequest == 2)
            nResult = rewriteEPSV(a_pBuffer, a_nSize, nResult);
        m_nReceivedBytes += static_cast<ULONGLONG>(nResult);
        return nResult;
    });
}

int UPassiveFTPChannel::rewritePASV(unsigned char* a_p, int a_nSize, int a_nResult)
{
    const int nCode = digitsAt(a_p, 0, a_nResult);
    if (nCode != 3 || memcmp(a_p, "227", 3) != 0 || nCode + 13 >= a_nResult)
        return a_nResult;
    int nStart = nCode;
    while (nStart < a_nResult && (a_p[nStart] < '0' || a_p[nStart] > '9'))
        ++nStart;
    if (nStart >= a_nResult)
        return a_nResult;
    unsigned long numbers[6] = {};
    int at = nStart;
    for (int k = 0; k < 6; ++k) {
        if (k > 0)
            ++at; // the separator, whatever it is
        unsigned long v = 0;
        const int n = at < a_nResult ? digitsAt(a_p, at, a_nResult) : 0;
        for (int i = 0; i < n && i < 9; ++i)
            v = v * 10 + (a_p[at + i] - '0');
        numbers[k] = v;
        at += n;
    }
    const int nEnd = at;
    if (nEnd >= a_nResult)
        return a_nResult;
    CString strAddress = SFormat("%lu.%lu.%lu.%lu", numbers[0], numbers[1], numbers[2], numbers[3]);
    if (strAddress == "127.555.555.555")
        strAddress = m_strRemoteHost;
    const auto nPort = static_cast<unsigned short>((numbers[4] % 256) * 256 + numbers[5] % 256);
    CString strLocalHost = m_strLocalHost;
    unsigned short nLocalPort = nPort;
    if (!_openNewTunnel(strAddress, nPort, strLocalHost, nLocalPort))
        return a_nResult;
    // The tunnel server's answer goes into the reply: a dotted IPv4 address only.
    if (HostAddressType::Parse(strLocalHost) != HostAddressType::IPV4) {
        ULOG(LOGLEVEL_ERROR, "%1, %2", "tunnel server named no IPv4 local host", strLocalHost);
        return a_nResult;
    }
    CString strNew = strLocalHost;
    strNew.Replace(".", ",");
    strNew.AppendFormat(",%hu,%hu", static_cast<unsigned short>(nLocalPort / 256),
                        static_cast<unsigned short>(nLocalPort % 256));
    const int nNew = strNew.GetLength();
    const int nGrowth = nNew - (nEnd - nStart);
    if (a_nResult + nGrowth > a_nSize) {
        ULOG(LOGLEVEL_ERROR, "%1, %2", "passive reply does not fit the buffer, left unchanged", strNew);
        return a_nResult;
    }
    ULOGF(LOGLEVEL_EXTENDED, "UPassiveFTPChannel::Read:Entering passive mode on %s\n", strNew.GetString());
    memmove(a_p + nStart + nNew, a_p + nEnd, static_cast<size_t>(a_nResult - nEnd));
    memcpy(a_p + nStart, strNew.GetString(), static_cast<size_t>(nNew));
    return a_nResult + nGrowth;
}

int UPassiveFTPChannel::rewriteEPSV(unsigned char* a_p, int a_nSize, int a_nResult)
{
    static const char kFn[] = "UPassiveFTPChannel::Read()";
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "%1", "EPSV enter");
    m_nPassiveRequest = 0;
    if (a_nResult < 11 || a_nSize - a_nResult < 4) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "%1, %2", "Not enough space to process resonse (buffer size in bytes)", a_nResult);
        return a_nResult;
    }
    const int nCode = digitsAt(a_p, 0, a_nResult);
    if (nCode >= a_nResult) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "%1", "failed to read status code");
        return a_nResult;
    }
    const std::string strCode(reinterpret_cast<const char*>(a_p), static_cast<size_t>(nCode));
    if (strCode != "229") {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "%1, %2", "status code rejected (code)", strCode.c_str());
        return a_nResult;
    }
    const std::string strText(reinterpret_cast<const char*>(a_p), static_cast<size_t>(a_nResult - 1));
    auto reject = [&] {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "%1, %2", "cannot parse port information (buffer)", strText.c_str());
        return a_nResult;
    };
    int nOpen = nCode;
    while (nOpen < a_nResult && a_p[nOpen] != '(')
        ++nOpen;
    int nClose = nOpen + 1;
    while (nClose < a_nResult && a_p[nClose] != ')')
        ++nClose;
    if (nOpen >= a_nResult || nClose >= a_nResult)
        return reject();
    const int nInner = nClose - nOpen - 1;
    if (nInner < 6 || nInner > 10)
        return reject();
    const unsigned char chDelimiter = a_p[nOpen + 1];
    if (a_p[nOpen + 2] != chDelimiter || a_p[nOpen + 3] != chDelimiter || a_p[nClose - 1] != chDelimiter)
        return reject();
    const int nDigitsAt = nOpen + 4;
    const int nDigits = nClose - 1 - nDigitsAt;
    if (digitsAt(a_p, nDigitsAt, nClose - 1) != nDigits)
        return reject();
    unsigned long nValue = 0;
    for (int i = 0; i < nDigits; ++i)
        nValue = nValue * 10 + (a_p[nDigitsAt + i] - '0');
    if (nValue > 65535)
        return reject(); // no port
    const auto nPort = static_cast<unsigned short>(nValue);
    CString strLocalHost = m_strLocalHost;
    unsigned short nLocalPort = nPort;
    if (!_openNewTunnel(m_strRemoteHost, nPort, strLocalHost, nLocalPort)) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "%1, %2, %3", "fail to open tunnel (dst host, dst port)", m_strRemoteHost, nPort);
        return a_nResult;
    }
    int nResult = a_nResult;
    if (nLocalPort != nPort) {
        const std::string strNew = std::to_string(nLocalPort);
        const int nGrowth = static_cast<int>(strNew.size()) - nDigits;
        if (nResult + nGrowth > a_nSize)
            return a_nResult;
        memmove(a_p + nDigitsAt + strNew.size(), a_p + nDigitsAt + nDigits,
                static_cast<size_t>(nResult - nDigitsAt - nDigits));
        memcpy(a_p + nDigitsAt, strNew.data(), strNew.size());
        nResult += nGrowth;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Entering extended passive mode EPSV [%1]:%2 -> [%3]:%4", m_strRemoteHost, nPort,
            strLocalHost, nLocalPort);
    return nResult;
}

bool UPassiveFTPChannel::_openNewTunnel(const CString& a_strHost, unsigned short a_nPort, CString& a_strLocalHost,
                                        unsigned short& a_nLocalPort)
{
    bool bOk = false;
    CString strHost, strPort;
    const int nGuard = uGuarded("UPassiveFTPChannel::_openNewTunnel() - EXCEPTION!", [&] {
        CString strRequest =
            SFormat(kOpenRequest, kOpenRequestType, a_strHost.GetString(), static_cast<unsigned>(a_nPort),
                    a_strLocalHost.GetString(), static_cast<unsigned>(a_nLocalPort));
        strRequest += m_params.toString("&", "=");
        strRequest += "\r\n";
        USocketEx skt;
        skt.setHost(m_strTunnelServerHost);
        skt.setPort(static_cast<unsigned short>(m_nTunnelServerPort));
        if (skt.connect(CONNECT_SECONDS) != 0)
            UTHROW(-1, "EXCEPTION - %s", "UPassiveFTPChannel::_openNewTunnel() - skt.connect error()");
        CString strReply;
        if (skt.write(strRequest) != strRequest.GetLength())
            UTHROW(-1, "EXCEPTION - %s", "UPassiveFTPChannel::_openNewTunnel() - skt.connect error()");
        skt.readln(strReply, -1, MAX_REPLY_LINE);
        skt.shutdown(SHUT_WR);
        CString strRest;
        skt.readln(strRest, 1000, MAX_REPLY_LINE);
        skt.close();
        if (strReply.IsEmpty())
            UTHROW(-1, "EXCEPTION - %s", "UPassiveFTPChannel::_openNewTunnel() - skt.connect error()");
        UPropertyList reply;
        reply.initFromValNameString(strReply, "&", "=");
        if (reply.getVarAsInt("result", -1) != 0)
            UTHROW(-1, "EXCEPTION - %s",
                   SFormat("UPassiveFTPChannel::_openNewTunnel() - error, server response=\"%s\"", strReply.GetString())
                       .GetString());
        strHost = reply.getVar("local_host", "");
        strPort = reply.getVar("local_port", "0");
        bOk = true;
    });
    if (nGuard != 0 || !bOk)
        return false;
    a_strLocalHost = strHost;
    a_nLocalPort = static_cast<unsigned short>(atoi(strPort) & 0xFFFF);
    return true;
}
