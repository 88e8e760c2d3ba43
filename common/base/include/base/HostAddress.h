// Host texts, socket addresses and URLs.
//
// Socket addresses here are in the BSD layout of <base/bsd_sockaddr.h> (length byte, one-byte
// family BSD_AF_INET / BSD_AF_INET6); see docs/platform.md. IPv4 values as 32-bit numbers are in
// network order (the in-memory form of sin_addr) unless a function says otherwise.
#pragma once

#include <base/CString.h>
#include <base/bsd_sockaddr.h>
#include <base/types.h>

class HostAddressType {
public:
    enum { INVALID = 0, HOSTNAME = 1, IPV4 = 2, IPV6 = 3 };
    // 0 empty or invalid; a text without ":": 2 for a dotted IPv4 address, else 1 for a host name
    // (at most 512 characters, none of : ! @ $ % & * ( ) < > and no leading "-"), else 0; a text
    // with ":": 3 when it is an IPv6 address once one leading "[" and one trailing "]" are taken
    // off (a zone after "%" allowed), else 0. Never throws.
    static int Parse(const char* a_pszHost);
    static int Parse(const CString& a_strHost) { return Parse(static_cast<const char*>(a_strHost)); }
};

// Numeric text of an IPv4 or IPv6 address; IPv6 with "%" and its zone (the interface name, or
// the number when no interface has that index). Empty for null or another family.
CString sock_ntop(const bsd_sockaddr* a_pAddr);
// The same for an address straight from the Linux kernel (getpeername, getsockname).
CString sock_ntop(const sockaddr* a_pAddr);

// Whether an address in the Linux kernel's form leads to this machine itself: 127.0.0.0/8,
// 0.0.0.0/8, ::1, :: and the IPv4-mapped or -compatible forms of the IPv4 ones. false for null.
bool IsLoopbackAddress(const sockaddr* a_pAddr);

// Numeric IPv4 (dotted quad only) or IPv6 text (no name resolution; "%zone" allowed) → socket
// address with its length and family set, in a buffer of *a_pnSize bytes. 0 with *a_pnSize = the address's length;
// 1 when it does not fit; the resolver's (non-zero) error code when the text is no numeric
// address; -1 for a null argument.
int sock_pton(const char* a_pszText, bsd_sockaddr* a_pAddr, unsigned* a_pnSize);

// Fills a mask of the family already set in it (BSD_AF_INET, BSD_AF_INET6) with a_nPrefix
// leading one bits and sets its length byte (16, 28); other fields become 0. → 0; -1 for a null
// mask, another family ("Unexpected Family") or a prefix outside 0..32 (0..128)
// ("Incorrect prefix length") — nothing is written then.
int plen2mask(int a_nPrefix, bsd_sockaddr* a_pMask);

// Counts the leading one bits of a mask's address bytes into *a_pPrefix: at most 4 (16) bytes,
// fewer when the length byte says so (routing masks are truncated). → 0; a length byte of 0
// returns 0 and leaves *a_pPrefix; another family logs "Unexpected Family", returns 0 and leaves
// it; a null mask or prefix logs "Invalid parameter" and returns -1.
int sock_mask2plen(const bsd_sockaddr* a_pMask, unsigned char* a_pPrefix);

// "%d.%d.%d.%d" from the lowest byte up: a value in network order prints in the usual order.
CString IPv4toString(unsigned a_nAddress);

// Dotted IPv4 text → value with the first octet in the most significant byte (host order);
// the default and *a_pbOk false when the text is no dotted address.
DWORD strIPtoDWORD(const char* a_pszText, DWORD a_dwDefault = 0, bool* a_pbOk = nullptr);

// URL schemes of ParseURL_BASIC.
enum : unsigned {
    URL_SCHEME_HTTP = 1,            // default port 80
    URL_SCHEME_HTTPS = 2,           // 443
    URL_SCHEME_FTP = 3,             // 21
    URL_SCHEME_FILE = 4,            // 0
    URL_SCHEME_OTHER = 0xFFFFFFFFu, // any other "scheme://", only with a_bAnyScheme; port 0
};

// Splits a URL (trimmed first; scheme letters in any case) into scheme, host, path and port.
// The host runs to the first "/" after "://" (a leading "user@" dropped, a bracketed IPv6
// literal kept whole, brackets included); the path is the rest, query included, or "/" when
// there is none; digits after a ":" behind the host (behind "]" for IPv6) replace the default
// port. → true; false, outputs unchanged, when the text has no usable scheme (another scheme
// without a_bAnyScheme), an empty host (but for "file://"), or a port that is not 1..65535.
bool ParseURL_BASIC(const char* a_pszURL, unsigned& a_nScheme, CString& a_strHost, CString& a_strPath,
                    unsigned& a_nPort, bool a_bAnyScheme = false);
