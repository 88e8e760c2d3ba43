// The event entry points: pack the arguments into an event and return the handler's answer.
#include <tunnel/IUEventHandler.h>

#include <base/UErrorLog.h>
#include <base/UPropertyList.h>

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdint>

IUEventHandler* g_puEventHandler = nullptr;

namespace {

const void* asContext(uintptr_t a_nValue)
{
    return reinterpret_cast<const void*>(a_nValue);
}

// The common rule for a missing handler: one line under the entry point's name.
int noHandler(int a_nLevel, const char* a_pszFunction, int a_nResult = UEVENT_RESULT_NO_HANDLER)
{
    ULOG_FN(a_nLevel, a_pszFunction, "%1", "event handler pointer not supplied");
    return a_nResult;
}

constexpr int L48 = LOGLEVEL_EXTENDED;
constexpr int L112 = LOGLEVEL_TRACE2;

} // namespace

CString EvnetTypeToSting(DWORD a_nType)
{
    switch (a_nType) {
    case EVENT_TYPE_VERIFY_SSL_CERT:
        return "EVENT_TYPE_VERIFY_SSL_CERT";
    case EVENT_TYPE_CONNECT_FAILED:
        return "EVENT_TYPE_CONNECT_FAILED";
    case EVENT_NEED_TO_RECONNECT:
        return "EVENT_NEED_TO_RECONNECT";
    case EVENT_TYPE_SELECT_CLIENT_CERT:
        return "EVENT_TYPE_SELECT_CLIENT_CERT";
    case EVENT_TYPE_FIND_PROXY_FOR_URL:
        return "EVENT_TYPE_FIND_PROXY_FOR_URL";
    case EVENT_TYPE_REQUEST_PROXY_CREDENTIALS:
        return "EVENT_TYPE_REQUEST_PROXY_CREDENTIALS";
    case EVENT_TYPE_SET_WINDOW_HANDLE:
        return "EVENT_TYPE_SET_WINDOW_HANDLE";
    case EVENT_TYPE_SET_UI_CALLBACK:
        return "EVENT_TYPE_SET_UI_CALLBACK";
    case EVENT_TYPE_SET_LOCK_CALLBACK:
        return "EVENT_TYPE_SET_LOCK_CALLBACK";
    case EVENT_TYPE_SET_PROXY:
        return "EVENT_TYPE_SET_PROXY";
    case EVENT_TYPE_SET_PROXY_FOR_URL:
        return "EVENT_TYPE_SET_PROXY_FOR_URL";
    case EVENT_TYPE_ESTABLISH_CONNECTION:
        return "EVENT_TYPE_ESTABLISH_CONNECTION";
    case EVENT_TYPE_CLOSE_CONNECTION:
        return "EVENT_TYPE_CLOSE_CONNECTION";
    case EVENT_TYPE_QX_SESSION_CHECK_OR_CREATE:
        return "EVENT_TYPE_QX_SESSION_CHECK_OR_CREATE";
    case EVENT_TYPE_QX_SESSION_GET_CURRENT:
        return "EVENT_TYPE_QX_SESSION_GET_CURRENT";
    case EVENT_TYPE_IS_OPEN_CONNECTION:
        return "EVENT_TYPE_IS_OPEN_CONNECTION";
    case EVENT_TYPE_GET_QX_URL:
        return "EVENT_TYPE_GET_QX_URL";
    case EVENT_TYPE_GET_GET_CONNECTION_STATUS:
        return "EVENT_TYPE_GET_GET_CONNECTION_STATUS";
    case EVENT_TYPE_SET_CLIENT_CERT_FOR_HOST:
        return "EVENT_TYPE_SET_CLIENT_CERT_FOR_HOST";
    case EVENT_TYPE_SET_PROXY_CREDENTIALS:
        return "EVENT_TYPE_SET_PROXY_CREDENTIALS";
    case EVENT_NOTIFY_RECONNECT:
        return "EVENT_NOTIFY_RECONNECT";
    case EVENT_RESOLVE_HOST_NAME:
        return "EVENT_RESOLVE_HOST_NAME";
    case EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME:
        return "EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME";
    case EVENT_NOTIFY_TUNNEL_CLOSED:
        return "EVENT_NOTIFY_TUNNEL_CLOSED";
    case EVENT_TYPE_FIND_CLIENT_CERT_FOR_HOST:
        return "EVENT_TYPE_FIND_CLIENT_CERT_FOR_HOST";
    case EVENT_TYPE_WOCD_START:
        return "EVENT_TYPE_WOCD_START";
    case EVENT_TYPE_WOCD_STOP:
        return "EVENT_TYPE_WOCD_STOP";
    case EVENT_TYPE_TUNNEL_SETTINGS_GET:
        return "EVENT_TYPE_TUNNEL_SETTINGS_GET";
    case EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE:
        return "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE";
    case EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED:
        return "EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED";
    case EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG:
        return "EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG";
    case EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET:
        return "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET";
    case EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET:
        return "EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET";
    case EVENT_TYPE_PORT_REDIRECTOR_STATE_SET:
        return "EVENT_TYPE_PORT_REDIRECTOR_STATE_SET";
    case EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION:
        return "EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION";
    case EVENT_TYPE_UI_MODAL_STATE_GET:
        return "EVENT_TYPE_UI_MODAL_STATE_GET";
    case EVENT_TYPE_GET_CERT_PASSWORD:
        return "EVENT_TYPE_GET_CERT_PASSWORD";
    case EVENT_TYPE_GET_CA_CERT:
        return "EVENT_TYPE_GET_CA_CERT";
    case EVENT_TYPE_FEC_CONF_GET:
        return "EVENT_TYPE_FEC_CONF_GET";
    case EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE:
        return "EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE";
    case EVENT_TYPE_CLEAR_LOCAL_URL_CACHE:
        return "EVENT_TYPE_CLEAR_LOCAL_URL_CACHE";
    case EVENT_TYPE_IS_SESSION_CLOSED:
        return "EVENT_TYPE_IS_SESSION_CLOSED";
    case EVENT_TYPE_INIT_RESOURCES:
        return "EVENT_TYPE_INIT_RESOURCES";
    case EVENT_TYPE_SET_SSL_CERT_POLICY:
        return "EVENT_TYPE_SET_SSL_CERT_POLICY";
    case EVENT_TYPE_EXIT_CMD:
        return "EVENT_TYPE_EXIT_CMD";
    case EVENT_TYPE_CHANGE_TUNNEL_SID:
        return "EVENT_TYPE_CHANGE_TUNNEL_SID";
    default:
        break;
    }
    return sfmt("EVENT_TYPE_UNKNOWN(%1)", a_nType);
}

void CERT_CONTEXT::freeContext()
{
    if (m_pCertificate != nullptr)
        X509_free(m_pCertificate);
    if (m_pKey != nullptr)
        OPENSSL_free(m_pKey);
    m_pCertificate = nullptr;
    m_dwResult = 0;
    m_pChannel = nullptr;
    m_dwKeyLength = 0;
    m_pKey = nullptr;
    m_pStoreContext = nullptr;
}

int uEventHandlerVerifySSLCert(IUEventHandler* a_pHandler, const char* a_pszHost, CERT_CONTEXT* a_pCert)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerVerifySSLCert", UEVENT_RESULT_VERIFY_NO_HANDLER);
    return a_pHandler->HandleEvent(EVENT_TYPE_VERIFY_SSL_CERT, 0, a_pszHost, a_pCert, nullptr);
}

int uEventHandlerConnectFailed(IUEventHandler* a_pHandler, const char* a_pszHost, unsigned short a_nPort,
                               unsigned a_nError, const char* a_pszText)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerConnectFailed");
    return a_pHandler->HandleEvent(EVENT_TYPE_CONNECT_FAILED, a_nPort, a_pszHost, asContext(a_nError), a_pszText);
}

int uEventHandlerNeedReconnect(IUEventHandler* a_pHandler, const char* a_pszReason)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerNeedReconnect");
    return a_pHandler->HandleEvent(EVENT_NEED_TO_RECONNECT, 0, a_pszReason, nullptr, nullptr);
}

int uEventHandlerSelectClientCert(IUEventHandler* a_pHandler, const char* a_pszHost, void* a_pIssuers,
                                  unsigned a_nCount, const CERT_CONTEXT** a_ppOut)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSelectClientCert");
    return a_pHandler->HandleEvent(EVENT_TYPE_SELECT_CLIENT_CERT, a_nCount, a_pIssuers, a_ppOut, a_pszHost);
}

int uEventHandlerFindProxyForUrl(IUEventHandler* a_pHandler, const char* a_pszUrl, CString& a_strHost,
                                 unsigned& a_nPort)
{
    a_strHost.Empty();
    a_nPort = 0;
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerFindProxyForUrl");
    UProxyInfo info;
    const int nResult = a_pHandler->HandleEvent(EVENT_TYPE_FIND_PROXY_FOR_URL, 0, &info, a_pszUrl, nullptr);
    if (nResult == 0 && info.m_bUseHTTPProxy) {
        a_strHost = info.m_strProxyHost;
        a_nPort = info.m_nProxyPort;
    }
    return nResult;
}

int uEventHandlerSetProxyForUrl(IUEventHandler* a_pHandler, const char* a_pszUrl, const char* a_pszHost,
                                unsigned a_nPort)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerSetProxyForUrl");
    UProxyInfo info;
    info.m_bUseHTTPProxy = a_pszHost != nullptr;
    info.m_strProxyHost = a_pszHost;
    info.m_nProxyPort = a_nPort;
    return a_pHandler->HandleEvent(EVENT_TYPE_FIND_PROXY_FOR_URL, 0, &info, a_pszUrl, nullptr);
}

int uEventHandlerRequestProxyCredentials(IUEventHandler* a_pHandler, const char* a_psz1, const char* a_psz2,
                                         const char* a_psz3, const char* a_psz4, UProxyCredentialsHandle& a_handle,
                                         CString& a_strUser, CString& a_strDomain, CString& a_strPassword)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerRequestProxyCredentials");
    UProxyCredentialsRecord record{a_psz1, a_psz2, a_psz3, a_psz4, &a_handle, &a_strUser, &a_strDomain, &a_strPassword};
    return a_pHandler->HandleEvent(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS, 0, &record, nullptr, nullptr);
}

int uEventHandlerSetWindowHandle(IUEventHandler* a_pHandler, void* a_pWindow)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSetWindowHandle");
    return a_pHandler->HandleEvent(EVENT_TYPE_SET_WINDOW_HANDLE, 0, a_pWindow, nullptr, nullptr);
}

int uEventHandlerSetUICallback(IUEventHandler* a_pHandler, UEventCallback a_pfn, const void* a_pContext)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSetUICallback");
    return a_pHandler->HandleEvent(EVENT_TYPE_SET_UI_CALLBACK, 0, reinterpret_cast<const void*>(a_pfn), a_pContext,
                                   nullptr);
}

int uEventHandlerSetLockCallback(IUEventHandler* a_pHandler, UEventCallback a_pfn, const void* a_pContext)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSetLockCallback");
    return a_pHandler->HandleEvent(EVENT_TYPE_SET_LOCK_CALLBACK, 0, reinterpret_cast<const void*>(a_pfn), a_pContext,
                                   nullptr);
}

int uEventHandlerSetProxy(IUEventHandler* a_pHandler, UProxyInfo* a_pInfo)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerSetProxy");
    return a_pHandler->HandleEvent(EVENT_TYPE_SET_PROXY, 0, a_pInfo, nullptr, nullptr);
}

int uEventHandlerEstablishInternetConnection(IUEventHandler* a_pHandler, CString a_strName)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerEstablishInternetConnection");
    return a_pHandler->HandleEvent(EVENT_TYPE_ESTABLISH_CONNECTION, 0, &a_strName, nullptr, nullptr);
}

int uEventHandlerCloseInternetConnection(IUEventHandler* a_pHandler)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerCloseInternetConnection");
    return a_pHandler->HandleEvent(EVENT_TYPE_CLOSE_CONNECTION, 0, nullptr, nullptr, nullptr);
}

int uEventHandlerCheckOrCreateQXSession(IUEventHandler* a_pHandler, const UTarnLogonCredentials& a_credentials,
                                        CString& a_strSession)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerCheckOrCreateQXSession");
    return a_pHandler->HandleEvent(EVENT_TYPE_QX_SESSION_CHECK_OR_CREATE, 0, &a_strSession, &a_credentials, nullptr);
}

int uEventHandlerGetCurrentQXSessionInfo(IUEventHandler* a_pHandler, CString& a_strFirst, CString& a_strSecond)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerGetCurrentQXSessionInfo");
    return a_pHandler->HandleEvent(EVENT_TYPE_QX_SESSION_GET_CURRENT, 0, &a_strSecond, &a_strFirst, nullptr);
}

int uEventHandlerIsUpInternetConnection(IUEventHandler* a_pHandler)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerIsUpInternetConnection");
    return a_pHandler->HandleEvent(EVENT_TYPE_IS_OPEN_CONNECTION, 0, nullptr, nullptr, nullptr);
}

int uEventHandlerGetQXURL(IUEventHandler* a_pHandler, CString& a_strUrl)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerGetQXURL");
    return a_pHandler->HandleEvent(EVENT_TYPE_GET_QX_URL, 0, &a_strUrl, nullptr, nullptr);
}

int uEventHandlerGetStatus(IUEventHandler* a_pHandler, unsigned& a_nStatus)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerGetStatus");
    return a_pHandler->HandleEvent(EVENT_TYPE_GET_GET_CONNECTION_STATUS, 0, &a_nStatus, nullptr, nullptr);
}

int uEventHandlerSetClientCertForHost(IUEventHandler* a_pHandler, const char* a_pszHost, CERT_CONTEXT* a_pCert)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSetClientCertForHost");
    return a_pHandler->HandleEvent(EVENT_TYPE_SET_CLIENT_CERT_FOR_HOST, 0, a_pCert, nullptr, a_pszHost);
}

int uEventHandlerSetProxyCredentials(IUEventHandler* a_pHandler, const char* a_psz1, const char* a_psz2,
                                     const char* a_psz3, const char* a_psz4, const char* a_psz5, const char* a_psz6,
                                     const char* a_psz7)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerSetProxyCredentials");
    CString str5(a_psz5), str6(a_psz6), str7(a_psz7);
    UProxyCredentialsRecord record{a_psz1, a_psz2, a_psz3, a_psz4, nullptr, &str5, &str6, &str7};
    return a_pHandler->HandleEvent(EVENT_TYPE_SET_PROXY_CREDENTIALS, 0, &record, nullptr, nullptr);
}

int uEventHandlerNotifyReconnect(IUEventHandler* a_pHandler, bool a_bFlag, void* a_pData)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerNotifyReconnect");
    return a_pHandler->HandleEvent(EVENT_NOTIFY_RECONNECT, 0, asContext(a_bFlag ? 1 : 0), a_pData, nullptr);
}

int uEventHandlerResolveHostName(IUEventHandler* a_pHandler, const char* a_pszHost, int a_nIndex, CString* a_pAddress)
{
    if (a_pAddress == nullptr) {
        ULOG_FN(LOGLEVEL_STANDARD, "uEventHandlerResolveHostName", "%1", "Invalid argument: pszIPAddress");
        return UEVENT_RESULT_INVALID_ARGUMENT;
    }
    *a_pAddress = a_pszHost;
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerResolveHostName");
    return a_pHandler->HandleEvent(EVENT_RESOLVE_HOST_NAME, static_cast<DWORD>(a_nIndex), a_pAddress, nullptr,
                                   a_pszHost);
}

int uEventHandlerSetPreferredIPForHostName(IUEventHandler* a_pHandler, const char* a_pszHost, const char* a_pszAddress)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerSetPreferredIPForHostName");
    return a_pHandler->HandleEvent(EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME, 0, a_pszAddress, nullptr, a_pszHost);
}

int uEventHandlerNotifyTunnelClosed(IUEventHandler* a_pHandler, void* a_pData)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerNotifyTunnelClosed");
    return a_pHandler->HandleEvent(EVENT_NOTIFY_TUNNEL_CLOSED, 0, nullptr, a_pData, nullptr);
}

int uEventHandlerFindClientCertForHost(IUEventHandler* a_pHandler, const char* a_pszHost, const CERT_CONTEXT** a_ppOut)
{
    if (a_ppOut != nullptr)
        *a_ppOut = nullptr;
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerFindClientCertForHost");
    return a_pHandler->HandleEvent(EVENT_TYPE_FIND_CLIENT_CERT_FOR_HOST, 0, a_ppOut, nullptr, a_pszHost);
}

int uEventHandlerWOCDStart(IUEventHandler* a_pHandler, const char* a_pszHost, unsigned short a_nPort,
                           const char* a_pszText, unsigned a_nValue)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerWOCDStart");
    return a_pHandler->HandleEvent(EVENT_TYPE_WOCD_START, a_nValue, a_pszHost, &a_nPort, a_pszText);
}

int uEventHandlerWOCDStop(IUEventHandler* a_pHandler)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerWOCDStop");
    return a_pHandler->HandleEvent(EVENT_TYPE_WOCD_STOP, 0, nullptr, nullptr, nullptr);
}

int uEventHandlerTunnelSettingsGet(IUEventHandler* a_pHandler, CString& a_strSettings)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerTunnelSettingsGet");
    return a_pHandler->HandleEvent(EVENT_TYPE_TUNNEL_SETTINGS_GET, 0, &a_strSettings, nullptr, nullptr);
}

int uEventHandlerTunnelRemoteHostResolve(IUEventHandler* a_pHandler, const CString& a_strHost, unsigned a_nValue,
                                         CString& a_strAddress, int& a_nResult)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerTunnelRemoteHostResolve");
    return a_pHandler->HandleEvent(EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, a_nValue, &a_nResult, &a_strAddress,
                                   a_strHost);
}

int uEventHandlerSoftWOCCtrlChannelOnClose(IUEventHandler* a_pHandler, unsigned a_nValue)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSoftWOCCtrlChannelOnClose");
    return a_pHandler->HandleEvent(EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED, a_nValue, nullptr, nullptr, nullptr);
}

int uEventHandlerSoftWOCCtrlChannelOnNewConfiguration(IUEventHandler* a_pHandler)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSoftWOCCtrlChannelOnNewConfiguration");
    return a_pHandler->HandleEvent(EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG, 0, nullptr, nullptr, nullptr);
}

int uEventHandlerNAResourceConfigGet(IUEventHandler* a_pHandler, const CString& a_strName, UPropertyList& a_first,
                                     UPropertyList& a_second)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerNAResourceConfigGet");
    return a_pHandler->HandleEvent(EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, 0, &a_first, &a_second, a_strName);
}

int uEventHandlerAppResourceConfigGet(IUEventHandler* a_pHandler, const CString& a_strName, UPropertyList& a_list)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerAppResourceConfigGet");
    return a_pHandler->HandleEvent(EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, 0, &a_list, nullptr, a_strName);
}

int uEventHandlerPortRedirectorStateSet(IUEventHandler* a_pHandler, bool a_bOn)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerPortRedirectorStateSet");
    return a_pHandler->HandleEvent(EVENT_TYPE_PORT_REDIRECTOR_STATE_SET, a_bOn ? 1 : 0, nullptr, nullptr, nullptr);
}

int uEventHandlerSoftWOCConfGenerationGet(IUEventHandler* a_pHandler, unsigned& a_nGeneration)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSoftWOCConfGenerationGet");
    return a_pHandler->HandleEvent(EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION, 0, &a_nGeneration, nullptr, nullptr);
}

int uEventHandlerModalUIStateGet(IUEventHandler* a_pHandler, bool& a_bModal)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerModalUIStateGet");
    return a_pHandler->HandleEvent(EVENT_TYPE_UI_MODAL_STATE_GET, 0, &a_bModal, nullptr, nullptr);
}

int uEventHandlerGetClientCertKeyPassword(IUEventHandler* a_pHandler, unsigned& a_nValue, CString& a_strPassword)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerGetClientCertKeyPassword");
    a_strPassword.Empty();
    a_nValue = 0;
    return a_pHandler->HandleEvent(EVENT_TYPE_GET_CERT_PASSWORD, 0, &a_nValue, &a_strPassword, nullptr);
}

int uEventHandlerGetCACert(IUEventHandler* a_pHandler, unsigned a_nIndex, CString& a_strCertificate)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerGetCACert");
    a_strCertificate.Empty();
    return a_pHandler->HandleEvent(EVENT_TYPE_GET_CA_CERT, a_nIndex, nullptr, &a_strCertificate, nullptr);
}

int uEventHandlerFECConfigGet(IUEventHandler* a_pHandler, UPropertyList& a_list)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerFECConfigGet");
    return a_pHandler->HandleEvent(EVENT_TYPE_FEC_CONF_GET, 0, &a_list, nullptr, nullptr);
}

int uEventHandlerClearLocalDNSCache(IUEventHandler* a_pHandler)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerClearLocalDNSCache");
    return a_pHandler->HandleEvent(EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE, 0, nullptr, nullptr, nullptr);
}

int uEventHandlerClearLocalURLCache(IUEventHandler* a_pHandler)
{
    if (a_pHandler == nullptr)
        return noHandler(L112, "uEventHandlerClearLocalURLCache");
    return a_pHandler->HandleEvent(EVENT_TYPE_CLEAR_LOCAL_URL_CACHE, 0, nullptr, nullptr, nullptr);
}

int uEventHandlerIsSessionClosed(IUEventHandler* a_pHandler, unsigned& a_nClosed)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerIsSessionClosed");
    return a_pHandler->HandleEvent(EVENT_TYPE_IS_SESSION_CLOSED, 0, &a_nClosed, nullptr, nullptr);
}

int uEventHandlerInitResources(IUEventHandler* a_pHandler, void* a_pFirst, void* a_pSecond)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerInitResources");
    return a_pHandler->HandleEvent(EVENT_TYPE_INIT_RESOURCES, 0, a_pFirst, a_pSecond, nullptr);
}

int uEventHandlerSetSSLCertPolicy(IUEventHandler* a_pHandler, SSLCertificatePolicy a_policy)
{
    if (a_pHandler == nullptr)
        return noHandler(L48, "uEventHandlerSetSSLCertPolicy");
    return a_pHandler->HandleEvent(EVENT_TYPE_SET_SSL_CERT_POLICY, 0, asContext(static_cast<uintptr_t>(a_policy)),
                                   nullptr, nullptr);
}
