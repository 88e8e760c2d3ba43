#include <daemon/proxy/CPACHelper.h>
#include <daemon/proxy/CMacUrlLoader.h>

#include "../dns/dns_text.h"

#include <base/HostAddress.h>
#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <platform/GetCFString.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool IsDelimiter(char a_c)
{
    return a_c != 0 && std::strchr("\r\n\t'\"(){}[]+-= ,./\\!@#$%^&*~`<>|?:", a_c) != nullptr;
}

} // namespace

bool PacPieceIsSafe(const CString& a_strPiece)
{
    for (int i = 0; i < a_strPiece.GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(a_strPiece.GetAt(i));
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
            CString shown(a_strPiece);
            for (int j = 0; j < shown.GetLength(); ++j) {
                unsigned char d = static_cast<unsigned char>(shown.GetAt(j));
                if (d < 0x20 || d == 0x7f)
                    shown.SetAt(j, '?');
            }
            ULOG_STD("Piece with a quote, a backslash or a control character dropped", shown);
            return false;
        }
    }
    return true;
}

CString CPACHelper::PreparePACFileFromProxy(const char* a_pszProxy, const char* a_pszBypass, const char* a_pszFunction)
{
    CString result;
    result.Format("\nfunction %s(url,host)\n{\n", a_pszFunction);
    if (a_pszBypass) {
        for (const CString& piece : dnstext::Tokens(a_pszBypass, " ,;\r\n")) {
            if (piece == CString("<local>")) {
                result += "if (isPlainHostName(host)) return \"DIRECT\";\n";
                continue;
            }
            CString host = SFormatProxyHost(piece);
            if (!PacPieceIsSafe(host))
                continue;
            result.AppendFormat("if (shExpMatch(host, \"%s\")) return \"DIRECT\";\n", static_cast<const char*>(host));
        }
    }
    CString proxy(a_pszProxy);
    if (!proxy.IsEmpty() && !PacPieceIsSafe(proxy))
        proxy.Empty();
    if (proxy.IsEmpty()) {
        result += "return \"DIRECT\";\n";
    } else if (proxy.Find('=') < 0) {
        result.AppendFormat("return \"PROXY %s\";\n", static_cast<const char*>(proxy));
    } else {
        // "scheme=host:port;scheme=host:port"
        int pos = 0;
        const int len = proxy.GetLength();
        while (pos < len) {
            int eq = proxy.Find('=', pos);
            if (eq < 0)
                break;
            CString scheme = proxy.Mid(pos, eq - pos);
            while (!scheme.IsEmpty() && std::strchr(" ,;", scheme.GetAt(0)))
                scheme = scheme.Mid(1);
            if (scheme.IsEmpty()) {
                pos = eq + 1;
                continue;
            }
            result.AppendFormat("if(url.substring(0, %d) == \"%s:\")", scheme.GetLength() + 1,
                                static_cast<const char*>(scheme));
            int start = eq + 1;
            int end = proxy.FindOneOf(" ,;", start);
            if (end < 0)
                end = len;
            CString target = proxy.Mid(start, end - start);
            if (!target.IsEmpty() && target.Find('=') < 0)
                result.AppendFormat("return \"PROXY %s\";\n", static_cast<const char*>(target));
            else
                result += "return \"DIRECT\";\n";
            pos = target.Find('=') >= 0 ? start : end + 1;
        }
    }
    result += "\n}\n";
    return result;
}

CString CPACHelper::PrepareExceptions(CString a_strExceptions)
{
    CString result;
    if (a_strExceptions.IsEmpty())
        return result;
    for (const CString& piece : dnstext::Tokens(a_strExceptions, " ,;\r\n")) {
        if (piece == CString("<local>") || piece == CString("local")) {
            result += "if (isPlainHostName(host)) return \"DIRECT\";\n";
        } else if (piece.Find('*') >= 0) {
            if (PacPieceIsSafe(piece))
                result.AppendFormat("if (shExpMatch(host, \"%s\")) return \"DIRECT\";\n",
                                    static_cast<const char*>(piece));
        } else if (piece.Find('/') >= 0) {
            CString address, prefix;
            SplitString(piece, address, prefix, '/');
            if (address.IsEmpty() || prefix.IsEmpty()) {
                ULOG_STD("Destination address or prefix is empty", piece);
                continue;
            }
            int o[4] = {0, 0, 0, 0};
            int read = std::sscanf(address, "%3d.%3d.%3d.%3d", &o[0], &o[1], &o[2], &o[3]);
            bool ok = read >= 1;
            for (int v : o)
                ok = ok && v >= 0 && v <= 254;
            if (!ok) {
                ULOG_STD("Wrong address", piece, address);
                continue;
            }
            address.Format("%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
            const int plen = std::atoi(prefix);
            if (plen < 1 || plen > 32) {
                ULOG_STD("Wrong mask", piece, plen);
                continue;
            }
            bsd_sockaddr_in mask{};
            mask.sin_family = BSD_AF_INET;
            if (plen2mask(plen, reinterpret_cast<bsd_sockaddr*>(&mask)) != 0) {
                ULOG_STD("Failed to convert mask", piece, prefix);
                continue;
            }
            result.AppendFormat("if (isInNet(host, \"%s\", \"%s\")) return \"DIRECT\";\n",
                                static_cast<const char*>(address),
                                static_cast<const char*>(sock_ntop(reinterpret_cast<bsd_sockaddr*>(&mask))));
        } else {
            int type = HostAddressType::Parse(piece);
            if (type == HostAddressType::IPV4 || type == HostAddressType::IPV6) {
                result.AppendFormat("if (isInNet(host, \"%s\", \"255.255.255.255\")) return \"DIRECT\";\n",
                                    static_cast<const char*>(SFormatProxyHost(piece)));
            } else if (PacPieceIsSafe(piece)) {
                result.AppendFormat("if (shExpMatch(host, \"%s\")) return \"DIRECT\";\n",
                                    static_cast<const char*>(piece));
            }
        }
    }
    return result;
}

CString CPACHelper::PreparePACFileFromURL(const char* a_pszURL, const char* a_pszFunction, CFStreamError* a_pError)
{
    ULOG_EXT("Loading Pac File from URL", a_pszURL);
    CFURLRef url = a_pszURL ? CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(a_pszURL),
                                                   static_cast<CFIndex>(std::strlen(a_pszURL)),
                                                   CFStringGetSystemEncoding(), nullptr)
                            : nullptr;
    if (!url) {
        ULOG_ERROR("Cannot create CFUrl object");
        return CString();
    }
    CFStreamError error{0, 0};
    CFStringRef text = CMacUrlLoader::LoadUrl(nullptr, url, &error);
    CFRelease(url);
    if (a_pError)
        *a_pError = CFStreamError{0, 0};
    if (!text) {
        if (a_pError)
            *a_pError = CFStreamError{kCFStreamErrorDomainHTTP, -3};
        ULOG_ERROR("Failed to download pac file", -3);
        return CString();
    }
    const std::string script = GetCFString(text);
    CFRelease(text);
    CString result("\n");
    CString token;
    auto flush = [&] {
        if (token.IsEmpty())
            return;
        if (token == CString("FindProxyForURL"))
            result += a_pszFunction;
        else if (token.Find("FindProxyForURL") == 0)
            result += token + "_";
        else
            result += token;
        token.Empty();
    };
    for (char c : script) {
        if (!IsDelimiter(c)) {
            if (c != 0)
                token += c;
            continue;
        }
        flush();
        if (c != '\r')
            result += c;
    }
    flush();
    result += "\n";
    return result;
}

CString CPACHelper::WriteLocal()
{
    m_systemProxyHelper.RefreshSystemProxySettings();
    CString url = m_systemProxyHelper.GetPacSettings(nullptr);
    if (url.IsEmpty()) {
        ULOG_EXT("Proxy Auto Configuration is disabled");
    } else {
        ULOG_EXT("Proxy Auto Configuration is enabled. Trying to download pac file");
        CFStreamError error{0, 0};
        CString text = PreparePACFileFromURL(url, "FindProxyForURL_Local", &error);
        if (!text.IsEmpty())
            return text +
                   "function FindProxyForURL_HTTPS_Local(url,host) \n{\n return FindProxyForURL_Local(url, host);\n}\n";
        ULOG_EXT("Failed to download pac file");
    }
    CString http = m_systemProxyHelper.GetHTTPProxySettings();
    CString https = m_systemProxyHelper.GetHTTPSProxySettings();
    CString ftp = m_systemProxyHelper.GetFtpProxySettings();
    CString gopher = m_systemProxyHelper.GetGopherProxySettings();
    CString exceptions = m_systemProxyHelper.GetExceptionsListSettings();
    CString socks = m_systemProxyHelper.GetSocksProxySettings();
    CString result = PreparePACFileFromProxy(http, nullptr, "FindProxyForURL_HTTP_Local");
    result += PreparePACFileFromProxy(https, nullptr, "FindProxyForURL_HTTPS_Local");
    result += PreparePACFileFromProxy(ftp, nullptr, "FindProxyForURL_FTP_Local");
    result += PreparePACFileFromProxy(gopher, nullptr, "FindProxyForURL_GOPHER_Local");
    result += PreparePACFileFromProxy(socks, nullptr, "FindProxyForURL_SOCKS_Local");
    result += "function FindProxyForURL_Local(url,host) {\n";
    result += PrepareExceptions(exceptions);
    result += "var url_s = url.toLowerCase();\n"
              "if(url_s.indexOf('https:')==0) return FindProxyForURL_HTTPS_Local(url, host);\n"
              "if(url_s.indexOf('http:')==0) return FindProxyForURL_HTTP_Local(url, host);\n"
              "if(url_s.indexOf('ftp:')==0) return FindProxyForURL_FTP_Local(url, host);\n"
              "if(url_s.indexOf('gopher:')==0) return FindProxyForURL_GOPHER_Local(url, host);\n"
              "return FindProxyForURL_SOCKS_Local(url, host);\n}\n";
    return result;
}

CString CPACHelper::WriteRemote(CString a_strPacURL, CString a_strBypass, CString a_strHost, CString a_strPort,
                                BOOL a_bBypassLocal)
{
    CString result;
    CFStreamError error{0, 0};
    if (!a_strPacURL.IsEmpty()) {
        ULOG_EXT("We've got autoconfig URL. Let's retrieve it", a_strPacURL);
        result = PreparePACFileFromURL(a_strPacURL, "FindProxyForURL_Remote", &error);
        if (error.domain != 0 && error.error != 0) {
            ULOG_ERROR("Failed to download remote", static_cast<long long>(error.domain), error.error);
            UTHROW(30, "EXCEPTION - %s", "Failed to download remote pac file");
        }
    }
    if (result.IsEmpty()) {
        CString bypass = a_strBypass;
        if (a_bBypassLocal) {
            if (!bypass.IsEmpty())
                bypass += ";";
            bypass += "<local>";
        }
        CString proxy;
        if (!a_strHost.IsEmpty() && a_strHost != CString("::"))
            proxy = a_strHost + ":" + a_strPort;
        ULOG_EXT("We've got proxy server & bypass list. Let's set them up", proxy, bypass);
        result = PreparePACFileFromProxy(proxy, bypass, "FindProxyForURL_Remote");
    }
    return result;
}

CString CPACHelper::PrepareDirectRemoteSettings()
{
    ULOG_EXT("Preparing direct settings for remote proxy");
    return PreparePACFileFromProxy(nullptr, nullptr, "FindProxyForURL_Remote");
}

CString CPACHelper::PrepareSplitSettings(CString a_strTunnelHost, CString a_strDnsSplit, CString a_strSubnets,
                                         BOOL a_bFullTunnel, TCHAR a_chSeparator, BOOL a_bEnforceSubnets,
                                         CString a_strIPv4Addresses)
{
    ULOG_EXT("Preparing split settings");
    ULOG_EXT("IPv4 address list", a_strIPv4Addresses);
    CString result("\nfunction FindProxyForURL(url, host)\n{\n");
    result += "if (isPlainHostName(host) || isInNet(host, \"127.0.0.1\", \"255.255.255.255\")) return \"DIRECT\";\n";
    std::vector<CString> addresses = dnstext::Tokens(a_strIPv4Addresses, ",");
    for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
        CString address = *it;
        address.TrimLeft();
        address.TrimRight();
        if (address.IsEmpty() || !PacPieceIsSafe(address))
            continue;
        result.AppendFormat("if (localHostOrDomainIs(host, \"%s\")) return \"DIRECT\";\n",
                            static_cast<const char*>(address));
    }
    if (!a_strTunnelHost.IsEmpty()) {
        CString host = SFormatProxyHost(a_strTunnelHost);
        if (PacPieceIsSafe(host))
            result.AppendFormat("if(localHostOrDomainIs(host, \"%s\")) return FindProxyForURL_HTTPS_Local(url,host);\n",
                                static_cast<const char*>(host));
    }
    if (!a_strDnsSplit.IsEmpty())
        for (const CString& piece : dnstext::Tokens(a_strDnsSplit, " ;,"))
            if (PacPieceIsSafe(piece))
                result.AppendFormat("if (shExpMatch(host, \"%s\")) return FindProxyForURL_Remote(url,host);\n",
                                    static_cast<const char*>(piece));
    if (a_bEnforceSubnets && !a_bFullTunnel && !a_strSubnets.IsEmpty()) {
        const char separator[2] = {a_chSeparator, 0};
        // Empty entries between two separators are skipped as malformed.
        std::vector<CString> entries;
        {
            int start = 0;
            for (;;) {
                int at = a_strSubnets.Find(separator[0], start);
                entries.push_back(a_strSubnets.Mid(start, at < 0 ? a_strSubnets.GetLength() - start : at - start));
                if (at < 0)
                    break;
                start = at + 1;
            }
        }
        for (const CString& entry : entries) {
            int slash = entry.Find('/');
            CString address = slash < 0 ? entry : entry.Left(slash);
            int dots = 0;
            for (int i = 0; i < address.GetLength(); ++i)
                dots += address.GetAt(i) == '.';
            if (dots < 1 || dots > 3)
                continue;
            address = address.Left(16);
            for (int i = dots; i < 3; ++i)
                address += ".0";
            in_addr network{};
            if (::inet_aton(address, &network) == 0 || network.s_addr == INADDR_NONE || !PacPieceIsSafe(address))
                continue;
            uint32_t mask;
            if (slash < 0) {
                mask = 0;
                for (int i = 0; i <= dots; ++i)
                    mask |= 0xFFu << (24 - 8 * i);
                mask = htonl(mask);
            } else {
                CString part = entry.Mid(slash + 1);
                if (part.Find('.') >= 0) {
                    in_addr m{};
                    mask = ::inet_aton(part, &m) ? m.s_addr : 0xFFFFFFFFu;
                } else {
                    int plen = std::atoi(part);
                    if (plen < 1 || plen > 32)
                        continue;
                    mask = htonl(plen == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> plen));
                }
            }
            result.AppendFormat("if(isInNet(host, \"%s\"", static_cast<const char*>(IPv4toString(network.s_addr)));
            result.AppendFormat(",\"%s\")) return FindProxyForURL_Remote(url,host);\n",
                                static_cast<const char*>(IPv4toString(mask)));
        }
    }
    result += "return FindProxyForURL_Local(url,host);\n";
    result += "\n}";
    return result;
}
