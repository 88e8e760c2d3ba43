// CFNetwork: the stand-in for the framework's HTTP messages, HTTP and FTP read streams and proxy
// resolution. Our own declarations; names and rules as the framework documents them.
//
// - HTTP read streams speak HTTP/1.0 or 1.1 over TCP or TLS. TLS always verifies the server's
//   chain against the system's CA store (plus, in tests, the file given to
//   _CFNetworkSetTestCAFile) and its host name. With kCFStreamPropertyHTTPShouldAutoredirect the
//   stream follows up to 10 redirects. Bodies of every status come through; the response header
//   (kCFStreamPropertyHTTPResponseHeader) tells the status.
// - FTP read streams fetch one file by anonymous (or the URL's) login in passive mode.
// - CFNetworkCopyProxiesForURL reads a proxies dictionary of SystemConfiguration's form.
// - CFNetworkExecuteProxyAutoConfigurationURL downloads a PAC script and runs its
//   FindProxyForURL in a separate unprivileged process (a JavaScript engine with only the
//   standard PAC functions, bounded in time and memory). The answer arrives through the callback
//   when the returned source fires on a run loop; invalidating or releasing the source before
//   that abandons the execution and the callback never runs.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef struct __CFHTTPMessage* CFHTTPMessageRef;

extern const CFStringRef kCFHTTPVersion1_0;
extern const CFStringRef kCFHTTPVersion1_1;

CFTypeID CFHTTPMessageGetTypeID();
CFHTTPMessageRef CFHTTPMessageCreateRequest(CFAllocatorRef a_alloc, CFStringRef a_method, CFURLRef a_url,
                                            CFStringRef a_version);
CFHTTPMessageRef CFHTTPMessageCreateResponse(CFAllocatorRef a_alloc, CFIndex a_status, CFStringRef a_description,
                                             CFStringRef a_version);
void CFHTTPMessageSetHeaderFieldValue(CFHTTPMessageRef a_message, CFStringRef a_field, CFStringRef a_value);
// Case-insensitive field name; NULL when absent.
CFStringRef CFHTTPMessageCopyHeaderFieldValue(CFHTTPMessageRef a_message, CFStringRef a_field);
CFIndex CFHTTPMessageGetResponseStatusCode(CFHTTPMessageRef a_response);
CFURLRef CFHTTPMessageCopyRequestURL(CFHTTPMessageRef a_request);

// Stream properties and error domains.
extern const CFStringRef kCFStreamPropertyHTTPShouldAutoredirect; // CFBoolean, before open
extern const CFStringRef kCFStreamPropertyHTTPResponseHeader;     // CFHTTPMessageRef, after the header
extern const CFStringRef kCFStreamPropertyHTTPFinalURL;           // CFURLRef
extern const CFIndex kCFStreamErrorDomainHTTP;                    // 4
extern const CFIndex kCFStreamErrorDomainSSL;                     // 3
extern const CFIndex kCFStreamErrorDomainFTP;                     // 5
extern const CFIndex kCFStreamErrorDomainNetDB;                   // 12 (getaddrinfo errors)
enum : SInt32 {
    kCFStreamErrorHTTPParseFailure = -1,
    kCFStreamErrorHTTPRedirectionLoop = -2,
    kCFStreamErrorHTTPBadURL = -3,
};
enum : SInt32 { errSSLXCertChainInvalid = -9807 };

CFReadStreamRef CFReadStreamCreateForHTTPRequest(CFAllocatorRef a_alloc, CFHTTPMessageRef a_request);
CFReadStreamRef CFReadStreamCreateWithFTPURL(CFAllocatorRef a_alloc, CFURLRef a_ftpURL);

// Proxies.
extern const CFStringRef kCFProxyTypeKey;
extern const CFStringRef kCFProxyHostNameKey;
extern const CFStringRef kCFProxyPortNumberKey;
extern const CFStringRef kCFProxyAutoConfigurationURLKey;
extern const CFStringRef kCFProxyTypeNone;
extern const CFStringRef kCFProxyTypeHTTP;
extern const CFStringRef kCFProxyTypeHTTPS;
extern const CFStringRef kCFProxyTypeSOCKS;
extern const CFStringRef kCFProxyTypeFTP;
extern const CFStringRef kCFProxyTypeAutoConfigurationURL;
extern const CFStringRef kCFErrorDomainCFNetwork;

// The proxies to try for a_url, in order, from a SystemConfiguration proxies dictionary: the
// auto-configuration entry when a PAC URL is enabled; else the scheme's proxy (and SOCKS) unless
// the host is excluded; else kCFProxyTypeNone. NULL for a null argument.
CFArrayRef CFNetworkCopyProxiesForURL(CFURLRef a_url, CFDictionaryRef a_proxySettings);

typedef void (*CFProxyAutoConfigurationResultCallback)(void* a_client, CFArrayRef a_proxyList, CFErrorRef a_error);
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(CFURLRef a_proxyAutoConfigURL, CFURLRef a_targetURL,
                                                             CFProxyAutoConfigurationResultCallback a_cb,
                                                             CFStreamClientContext* a_clientContext);
// The same for a script already in hand.
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationScript(CFStringRef a_script, CFURLRef a_targetURL,
                                                                CFProxyAutoConfigurationResultCallback a_cb,
                                                                CFStreamClientContext* a_clientContext);

// The stand-in's own: the proxy list of a FindProxyForURL answer ("PROXY h:p; DIRECT; ...")
// for the target URL; unusable entries are left out.
CFArrayRef _CFNetworkCopyProxiesFromPACAnswer(CFStringRef a_answer, CFURLRef a_targetURL);

// Tests only: one more CA file that TLS trusts (NULL: none); no program calls it.
void _CFNetworkSetTestCAFile(const char* a_path);
