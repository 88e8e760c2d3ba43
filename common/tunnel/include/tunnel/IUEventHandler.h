// The event plumbing: the library never decides what belongs to its host program (proxies,
// server-certificate trust, client certificates, host addresses, credentials, notices); it asks
// through IUEventHandler with a numbered event and up to three context values. Library code
// reaches a handler only through the uEventHandler... entry points below; each takes the
// handler first (null: nothing is raised, one log line "event handler pointer not supplied",
// result 3; uEventHandlerVerifySSLCert gives 1) and otherwise returns what HandleEvent returns.
// Entry points keep no state, take no lock and call the handler on the caller's thread.
//
// Status values: 0 done; 2 the default handler's answer to a credentials request; 3 no handler
// (also the default handler's answer to an event it does not serve); 4 retry and 5 abort in
// answer to a connection failure or reconnect question; 5 also an invalid argument.
#pragma once

#include <base/CString.h>
#include <base/UObject.h>
#include <base/types.h>

#include <openssl/types.h>

class UPropertyList;
struct UDeviceInfo;
class UTarnLogonCredentials; // the portal client's logon record (declared as a class)
class IUChannel;

enum UEventType : DWORD {
    EVENT_TYPE_VERIFY_SSL_CERT = 1,
    EVENT_TYPE_CONNECT_FAILED = 2,
    EVENT_NEED_TO_RECONNECT = 3,
    EVENT_TYPE_SELECT_CLIENT_CERT = 4,
    EVENT_TYPE_FIND_PROXY_FOR_URL = 5,
    EVENT_TYPE_REQUEST_PROXY_CREDENTIALS = 6,
    EVENT_TYPE_SET_WINDOW_HANDLE = 7,
    EVENT_TYPE_SET_UI_CALLBACK = 8,
    EVENT_TYPE_SET_LOCK_CALLBACK = 9,
    EVENT_TYPE_SET_PROXY = 10,
    EVENT_TYPE_SET_PROXY_FOR_URL = 11,
    EVENT_TYPE_ESTABLISH_CONNECTION = 12,
    EVENT_TYPE_CLOSE_CONNECTION = 13,
    EVENT_TYPE_QX_SESSION_CHECK_OR_CREATE = 14,
    EVENT_TYPE_QX_SESSION_GET_CURRENT = 15,
    EVENT_TYPE_IS_OPEN_CONNECTION = 16,
    EVENT_TYPE_GET_QX_URL = 17,
    EVENT_TYPE_GET_GET_CONNECTION_STATUS = 18,
    EVENT_TYPE_SET_CLIENT_CERT_FOR_HOST = 19,
    EVENT_TYPE_SET_PROXY_CREDENTIALS = 20,
    EVENT_NOTIFY_RECONNECT = 21,
    EVENT_RESOLVE_HOST_NAME = 22,
    EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME = 23,
    EVENT_NOTIFY_TUNNEL_CLOSED = 24,
    EVENT_TYPE_FIND_CLIENT_CERT_FOR_HOST = 25,
    EVENT_TYPE_WOCD_START = 26,
    EVENT_TYPE_WOCD_STOP = 27,
    EVENT_TYPE_TUNNEL_SETTINGS_GET = 30,
    EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE = 31,
    EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED = 32,
    EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG = 33,
    EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET = 34,
    EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET = 35,
    EVENT_TYPE_PORT_REDIRECTOR_STATE_SET = 36,
    EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION = 37,
    EVENT_TYPE_UI_MODAL_STATE_GET = 38,
    EVENT_TYPE_GET_CERT_PASSWORD = 39,
    EVENT_TYPE_GET_CA_CERT = 40,
    EVENT_TYPE_FEC_CONF_GET = 41,
    EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE = 42,
    EVENT_TYPE_CLEAR_LOCAL_URL_CACHE = 43,
    EVENT_TYPE_IS_SESSION_CLOSED = 44,
    EVENT_TYPE_INIT_RESOURCES = 45,
    EVENT_TYPE_SET_SSL_CERT_POLICY = 46,
    EVENT_TYPE_EXIT_CMD = 8192,
    EVENT_TYPE_CHANGE_TUNNEL_SID = 8193,
};

enum {
    UEVENT_RESULT_DONE = 0,
    UEVENT_RESULT_VERIFY_NO_HANDLER = 1, // uEventHandlerVerifySSLCert without a handler
    UEVENT_RESULT_NO_CREDENTIALS = 2,
    UEVENT_RESULT_NO_HANDLER = 3,
    UEVENT_RESULT_RETRY = 4,
    UEVENT_RESULT_ABORT = 5,
    UEVENT_RESULT_INVALID_ARGUMENT = 5,
};

// Values of event 40's param: the path of a CA file or folder, or the PEM text of CA
// certificates the host program read itself (a privileged host never has the library open a
// path the user named with the host's own rights).
enum { U_CA_CERT_FILE = 1, U_CA_CERT_DIR = 2, U_CA_CERT_PEM = 3 };

// The keys under which the command-line client's properties and the tunnel daemon's start
// configuration carry the CA file and folder the user named (--cacert, --cacertdir).
inline constexpr char kCACertFileKey[] = "CA_CRT_FILE";
inline constexpr char kCACertDirKey[] = "CA_CRT_DIR";

// The event's name ("EVENT_TYPE_UNKNOWN(<code>)" for a code without one).
CString EvnetTypeToSting(DWORD a_nType);

class IUEventHandler2;

class IUEventHandler : public UObject {
public:
    ~IUEventHandler() override = default;
    virtual int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                            const char* a_pszDescription) = 0;
    virtual IUEventHandler2* getEventHandler2() = 0;
};

class IUEventHandler2 : public UObject {
public:
    ~IUEventHandler2() override = default;
    virtual int getCredentials(CString& a_strUser, CString& a_strPassword) = 0;
    virtual int getDeviceInfo(UDeviceInfo& a_info) = 0;
};

// The proxy description of events 5 and 10. The library only constructs it and reads the
// proxy fields; a handler that finds no proxy clears the four flags.
struct UProxyInfo {
    bool m_bFlag1 = true;
    bool m_bFlag2 = false;
    CString m_strText1;
    CString m_strText2;
    bool m_bFlag3 = false;
    CString m_strText3;
    CString m_strText4;
    bool m_bUseHTTPProxy = false; // set by the handler when it fills host and port
    CString m_strProxyHost;
    DWORD m_nProxyPort = 0;
    CString m_strText5;
};

// 16 bytes owned by the raiser of event 6 identifying the credentials last handed out for it.
struct UProxyCredentialsHandle {
    BYTE m_digest[16] = {};
};

// ctx1 of events 6 and 20: the entry point's four texts, the handle (null for 20), and three
// texts (outputs for 6: user, domain, password; for 20 copies of its last three texts).
struct UProxyCredentialsRecord {
    const char* m_pszText1;
    const char* m_pszText2;
    const char* m_pszText3; // the proxy host
    const char* m_pszText4;
    UProxyCredentialsHandle* m_pHandle;
    CString* m_pUser;
    CString* m_pDomain;
    CString* m_pPassword;
};

// The certificate holder of events 1, 4, 19 and 25. It owns the certificate and the key bytes
// and releases them with OpenSSL's own functions.
class CERT_CONTEXT {
public:
    CERT_CONTEXT() = default;
    CERT_CONTEXT(const CERT_CONTEXT&) = delete;
    CERT_CONTEXT& operator=(const CERT_CONTEXT&) = delete;
    ~CERT_CONTEXT() { freeContext(); }
    void freeContext(); // releases certificate and key, resets every field

    X509* m_pCertificate = nullptr;            // client certificate (4, 19, 25); null for event 1
    DWORD m_dwResult = 0;                      // event 1: the handler's verdict, 1 = trusted
    IUChannel* m_pChannel = nullptr;           // the asking TLS or DTLS channel, not owned
    DWORD m_dwKeyLength = 0;                   // private key length in DER form
    unsigned char* m_pKey = nullptr;           // private key in DER form (OPENSSL_malloc'ed)
    X509_STORE_CTX* m_pStoreContext = nullptr; // event 1: the verification in progress, not owned
};

// Values of event 46 belong to the hosts that serve it.
enum SSLCertificatePolicy : int { SSL_CERT_POLICY_DEFAULT = 0 };

typedef unsigned (*UEventCallback)(bool, const void*, unsigned);

int uEventHandlerVerifySSLCert(IUEventHandler* a_pHandler, const char* a_pszHost, CERT_CONTEXT* a_pCert);
int uEventHandlerConnectFailed(IUEventHandler* a_pHandler, const char* a_pszHost, unsigned short a_nPort,
                               unsigned a_nError, const char* a_pszText);
int uEventHandlerNeedReconnect(IUEventHandler* a_pHandler, const char* a_pszReason);
int uEventHandlerSelectClientCert(IUEventHandler* a_pHandler, const char* a_pszHost, void* a_pIssuers,
                                  unsigned a_nCount, const CERT_CONTEXT** a_ppOut);
// Empties host and port first; copies the record's proxy out when the answer is 0 and the
// record says an HTTP proxy is to be used.
int uEventHandlerFindProxyForUrl(IUEventHandler* a_pHandler, const char* a_pszUrl, CString& a_strHost,
                                 unsigned& a_nPort);
// Reports a changed proxy for the URL (host null: none); raises event 5 as well.
int uEventHandlerSetProxyForUrl(IUEventHandler* a_pHandler, const char* a_pszUrl, const char* a_pszHost,
                                unsigned a_nPort);
int uEventHandlerRequestProxyCredentials(IUEventHandler* a_pHandler, const char* a_psz1, const char* a_psz2,
                                         const char* a_psz3, const char* a_psz4, UProxyCredentialsHandle& a_handle,
                                         CString& a_strUser, CString& a_strDomain, CString& a_strPassword);
int uEventHandlerSetWindowHandle(IUEventHandler* a_pHandler, void* a_pWindow);
int uEventHandlerSetUICallback(IUEventHandler* a_pHandler, UEventCallback a_pfn, const void* a_pContext);
int uEventHandlerSetLockCallback(IUEventHandler* a_pHandler, UEventCallback a_pfn, const void* a_pContext);
int uEventHandlerSetProxy(IUEventHandler* a_pHandler, UProxyInfo* a_pInfo);
int uEventHandlerEstablishInternetConnection(IUEventHandler* a_pHandler, CString a_strName);
int uEventHandlerCloseInternetConnection(IUEventHandler* a_pHandler);
int uEventHandlerCheckOrCreateQXSession(IUEventHandler* a_pHandler, const UTarnLogonCredentials& a_credentials,
                                        CString& a_strSession);
int uEventHandlerGetCurrentQXSessionInfo(IUEventHandler* a_pHandler, CString& a_strFirst, CString& a_strSecond);
int uEventHandlerIsUpInternetConnection(IUEventHandler* a_pHandler);
int uEventHandlerGetQXURL(IUEventHandler* a_pHandler, CString& a_strUrl);
int uEventHandlerGetStatus(IUEventHandler* a_pHandler, unsigned& a_nStatus);
int uEventHandlerSetClientCertForHost(IUEventHandler* a_pHandler, const char* a_pszHost, CERT_CONTEXT* a_pCert);
int uEventHandlerSetProxyCredentials(IUEventHandler* a_pHandler, const char* a_psz1, const char* a_psz2,
                                     const char* a_psz3, const char* a_psz4, const char* a_psz5, const char* a_psz6,
                                     const char* a_psz7);
int uEventHandlerNotifyReconnect(IUEventHandler* a_pHandler, bool a_bFlag, void* a_pData);
// A null a_pAddress gives 5 without asking; otherwise the host is copied into it first.
int uEventHandlerResolveHostName(IUEventHandler* a_pHandler, const char* a_pszHost, int a_nIndex, CString* a_pAddress);
int uEventHandlerSetPreferredIPForHostName(IUEventHandler* a_pHandler, const char* a_pszHost, const char* a_pszAddress);
int uEventHandlerNotifyTunnelClosed(IUEventHandler* a_pHandler, void* a_pData);
// Sets *a_ppOut to null first, also without a handler.
int uEventHandlerFindClientCertForHost(IUEventHandler* a_pHandler, const char* a_pszHost, const CERT_CONTEXT** a_ppOut);
int uEventHandlerWOCDStart(IUEventHandler* a_pHandler, const char* a_pszHost, unsigned short a_nPort,
                           const char* a_pszText, unsigned a_nValue);
int uEventHandlerWOCDStop(IUEventHandler* a_pHandler);
int uEventHandlerTunnelSettingsGet(IUEventHandler* a_pHandler, CString& a_strSettings);
int uEventHandlerTunnelRemoteHostResolve(IUEventHandler* a_pHandler, const CString& a_strHost, unsigned a_nValue,
                                         CString& a_strAddress, int& a_nResult);
int uEventHandlerSoftWOCCtrlChannelOnClose(IUEventHandler* a_pHandler, unsigned a_nValue);
int uEventHandlerSoftWOCCtrlChannelOnNewConfiguration(IUEventHandler* a_pHandler);
int uEventHandlerNAResourceConfigGet(IUEventHandler* a_pHandler, const CString& a_strName, UPropertyList& a_first,
                                     UPropertyList& a_second);
int uEventHandlerAppResourceConfigGet(IUEventHandler* a_pHandler, const CString& a_strName, UPropertyList& a_list);
int uEventHandlerPortRedirectorStateSet(IUEventHandler* a_pHandler, bool a_bOn);
int uEventHandlerSoftWOCConfGenerationGet(IUEventHandler* a_pHandler, unsigned& a_nGeneration);
int uEventHandlerModalUIStateGet(IUEventHandler* a_pHandler, bool& a_bModal);
// With a handler: empties the password and sets the value to 0 before asking.
int uEventHandlerGetClientCertKeyPassword(IUEventHandler* a_pHandler, unsigned& a_nValue, CString& a_strPassword);
// With a handler: empties the text before asking. a_nIndex: U_CA_CERT_FILE, U_CA_CERT_DIR or U_CA_CERT_PEM.
int uEventHandlerGetCACert(IUEventHandler* a_pHandler, unsigned a_nIndex, CString& a_strCertificate);
int uEventHandlerFECConfigGet(IUEventHandler* a_pHandler, UPropertyList& a_list);
int uEventHandlerClearLocalDNSCache(IUEventHandler* a_pHandler);
int uEventHandlerClearLocalURLCache(IUEventHandler* a_pHandler);
int uEventHandlerIsSessionClosed(IUEventHandler* a_pHandler, unsigned& a_nClosed);
int uEventHandlerInitResources(IUEventHandler* a_pHandler, void* a_pFirst, void* a_pSecond);
int uEventHandlerSetSSLCertPolicy(IUEventHandler* a_pHandler, SSLCertificatePolicy a_policy);
