#include <base/HostAddress.h>

#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/strings.h>

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netdb.h>

int HostAddressType::Parse(const char* a_pszHost)
{
    if (!a_pszHost || !*a_pszHost)
        return INVALID;
    if (!std::strchr(a_pszHost, ':')) {
        in_addr a4;
        if (inet_pton(AF_INET, a_pszHost, &a4) == 1)
            return IPV4;
        size_t n = std::strlen(a_pszHost);
        if (n > 512 || a_pszHost[0] == '-' || std::strpbrk(a_pszHost, ":!@$%&*()<>"))
            return INVALID;
        return HOSTNAME;
    }
    CString s(a_pszHost);
    TrimOnce(s, '[', ']');
    int pct = s.Find('%');
    if (pct == 0 || pct == s.GetLength() - 1)
        return INVALID;
    CString addr = pct > 0 ? s.Left(pct) : s;
    in6_addr a6;
    return inet_pton(AF_INET6, addr, &a6) == 1 ? IPV6 : INVALID;
}

CString sock_ntop(const bsd_sockaddr* a_pAddr)
{
    if (!a_pAddr)
        return CString();
    char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (a_pAddr->sa_family == BSD_AF_INET) {
        bsd_sockaddr_in in;
        std::memcpy(&in, a_pAddr, sizeof(in));
        if (!inet_ntop(AF_INET, &in.sin_addr, buf, sizeof(buf)))
            return CString();
        return CString(buf);
    }
    if (a_pAddr->sa_family == BSD_AF_INET6) {
        bsd_sockaddr_in6 in6;
        std::memcpy(&in6, a_pAddr, sizeof(in6));
        if (!inet_ntop(AF_INET6, &in6.sin6_addr, buf, sizeof(buf)))
            return CString();
        CString s(buf);
        if (in6.sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            s += '%';
            if (if_indextoname(in6.sin6_scope_id, name))
                s += name;
            else
                s.AppendFormat("%u", in6.sin6_scope_id);
        }
        return s;
    }
    return CString();
}

bool IsLoopbackAddress(const sockaddr* a_pAddr)
{
    if (a_pAddr == nullptr)
        return false;
    if (a_pAddr->sa_family == AF_INET) {
        const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(a_pAddr)->sin_addr.s_addr);
        return (a >> 24) == 127 || (a >> 24) == 0;
    }
    if (a_pAddr->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(a_pAddr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        // ::ffff:a.b.c.d and the old ::a.b.c.d reach the IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a))
            return a.s6_addr[12] == 127 || a.s6_addr[12] == 0;
    }
    return false;
}

CString sock_ntop(const sockaddr* a_pAddr)
{
    if (!a_pAddr)
        return CString();
    socklen_t len = a_pAddr->sa_family == AF_INET    ? sizeof(sockaddr_in)
                    : a_pAddr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                     : 0;
    bsd_sockaddr_storage bsd;
    if (len == 0 || bsd_from_sockaddr(a_pAddr, len, &bsd) != 0)
        return CString();
    return sock_ntop(reinterpret_cast<const bsd_sockaddr*>(&bsd));
}

int sock_pton(const char* a_pszText, bsd_sockaddr* a_pAddr, unsigned* a_pnSize)
{
    if (!a_pszText || !a_pAddr || !a_pnSize)
        return -1;
    // Only the dotted quad for IPv4: the resolver would also take "10.1" or "0x7f.1".
    in_addr a4;
    if (!std::strchr(a_pszText, ':') && inet_pton(AF_INET, a_pszText, &a4) != 1)
        return EAI_NONAME;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(a_pszText, nullptr, &hints, &res);
    if (rc != 0)
        return rc;
    bsd_sockaddr_storage bsd;
    rc = bsd_from_sockaddr(res->ai_addr, res->ai_addrlen, &bsd);
    freeaddrinfo(res);
    if (rc != 0)
        return EAI_FAMILY;
    if (bsd.ss_len > *a_pnSize)
        return 1;
    std::memcpy(a_pAddr, &bsd, bsd.ss_len);
    *a_pnSize = bsd.ss_len;
    return 0;
}

int plen2mask(int a_nPrefix, bsd_sockaddr* a_pMask)
{
    if (!a_pMask)
        return -1;
    unsigned char* bytes;
    int addrBytes;
    if (a_pMask->sa_family == BSD_AF_INET) {
        if (a_nPrefix < 0 || a_nPrefix > 32) {
            ULOG_ERROR("%1, %2", "Incorrect prefix length", a_nPrefix);
            return -1;
        }
        bsd_sockaddr_in in{};
        in.sin_len = sizeof(in);
        in.sin_family = BSD_AF_INET;
        std::memcpy(a_pMask, &in, sizeof(in));
        bytes = reinterpret_cast<unsigned char*>(a_pMask) + offsetof(bsd_sockaddr_in, sin_addr);
        addrBytes = 4;
    } else if (a_pMask->sa_family == BSD_AF_INET6) {
        if (a_nPrefix < 0 || a_nPrefix > 128) {
            ULOG_ERROR("%1, %2", "Incorrect prefix length", a_nPrefix);
            return -1;
        }
        bsd_sockaddr_in6 in6{};
        in6.sin6_len = sizeof(in6);
        in6.sin6_family = BSD_AF_INET6;
        std::memcpy(a_pMask, &in6, sizeof(in6));
        bytes = reinterpret_cast<unsigned char*>(a_pMask) + offsetof(bsd_sockaddr_in6, sin6_addr);
        addrBytes = 16;
    } else {
        ULOG_ERROR("%1, %2", "Unexpected Family", static_cast<int>(a_pMask->sa_family));
        return -1;
    }
    for (int i = 0; i < addrBytes; ++i) {
        int bits = a_nPrefix - 8 * i;
        bytes[i] = bits >= 8 ? 0xFF : bits <= 0 ? 0 : static_cast<unsigned char>(0xFF << (8 - bits));
    }
    return 0;
}

int sock_mask2plen(const bsd_sockaddr* a_pMask, unsigned char* a_pPrefix)
{
    if (!a_pMask || !a_pPrefix) {
        ULOG_ERROR("Invalid parameter");
        return -1;
    }
    if (a_pMask->sa_len == 0)
        return 0;
    size_t offset, maxBytes;
    if (a_pMask->sa_family == BSD_AF_INET) {
        offset = offsetof(bsd_sockaddr_in, sin_addr);
        maxBytes = 4;
    } else if (a_pMask->sa_family == BSD_AF_INET6) {
        offset = offsetof(bsd_sockaddr_in6, sin6_addr);
        maxBytes = 16;
    } else {
        ULOG_ERROR("%1, %2", "Unexpected Family", static_cast<int>(a_pMask->sa_family));
        return 0;
    }
    size_t present = a_pMask->sa_len > offset ? a_pMask->sa_len - offset : 0;
    if (present > maxBytes)
        present = maxBytes;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(a_pMask) + offset;
    unsigned prefix = 0;
    for (size_t i = 0; i < present; ++i) {
        unsigned char b = bytes[i];
        if (b == 0xFF) {
            prefix += 8;
            continue;
        }
        while (b & 0x80) {
            ++prefix;
            b = static_cast<unsigned char>(b << 1);
        }
        break;
    }
    *a_pPrefix = static_cast<unsigned char>(prefix);
    return 0;
}

CString IPv4toString(unsigned a_nAddress)
{
    CString s;
    s.Format("%d.%d.%d.%d", a_nAddress & 0xFF, (a_nAddress >> 8) & 0xFF, (a_nAddress >> 16) & 0xFF,
             (a_nAddress >> 24) & 0xFF);
    return s;
}

DWORD strIPtoDWORD(const char* a_pszText, DWORD a_dwDefault, bool* a_pbOk)
{
    in_addr a;
    bool ok = a_pszText && inet_pton(AF_INET, a_pszText, &a) == 1;
    if (a_pbOk)
        *a_pbOk = ok;
    return ok ? ntohl(a.s_addr) : a_dwDefault;
}

namespace {

struct SchemeInfo {
    const char* prefix;
    unsigned scheme;
    unsigned port;
};
const SchemeInfo kSchemes[] = {
    {"http://", URL_SCHEME_HTTP, 80},
    {"https://", URL_SCHEME_HTTPS, 443},
    {"ftp://", URL_SCHEME_FTP, 21},
    {"file://", URL_SCHEME_FILE, 0},
};

} // namespace

bool ParseURL_BASIC(const char* a_pszURL, unsigned& a_nScheme, CString& a_strHost, CString& a_strPath,
                    unsigned& a_nPort, bool a_bAnyScheme)
{
    if (!a_pszURL)
        return false;
    CString url(a_pszURL);
    url.Trim();
    unsigned scheme = 0, port = 0;
    int rest = -1;
    for (const SchemeInfo& s : kSchemes) {
        int n = static_cast<int>(std::strlen(s.prefix));
        if (url.GetLength() >= n && url.Left(n).CompareNoCase(s.prefix) == 0) {
            scheme = s.scheme;
            port = s.port;
            rest = n;
            break;
        }
    }
    if (rest < 0) {
        int sep = url.Find("://");
        if (!a_bAnyScheme || sep <= 0)
            return false;
        scheme = URL_SCHEME_OTHER;
        port = 0;
        rest = sep + 3;
    }
    CString tail = url.Mid(rest);
    int slash = tail.Find('/');
    CString host = slash >= 0 ? tail.Left(slash) : tail;
    CString path = slash >= 0 ? tail.Mid(slash) : CString("/");
    int at = host.ReverseFind('@');
    if (at >= 0)
        host = host.Mid(at + 1);
    // The port separator: the ":" after a bracketed literal, else the only ":" of a name.
    int colon = -1;
    if (!host.IsEmpty() && host.GetAt(0) == '[') {
        int close = host.Find(']');
        if (close < 0)
            return false;
        if (close + 1 < host.GetLength()) {
            if (host.GetAt(close + 1) != ':')
                return false;
            colon = close + 1;
        }
    } else {
        colon = host.Find(':');
    }
    if (colon >= 0) {
        CString digits = host.Mid(colon + 1);
        bool ok = false;
        unsigned v = toUINT(digits, 0, &ok);
        if (!ok || v == 0 || v > 65535 || digits.SpanIncluding("0123456789").GetLength() != digits.GetLength())
            return false;
        port = v;
        host = host.Left(colon);
    }
    if (host.IsEmpty() && scheme != URL_SCHEME_FILE)
        return false;
    a_nScheme = scheme;
    a_strHost = host;
    a_strPath = path;
    a_nPort = port;
    return true;
}
