// The library's default event handler.
#include <tunnel/UEventHandlerImplBase.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

namespace {

// A missing context pointer is a caller's fault reported by exception, never by a result.
template <class T>
const T* need(const void* a_p, const char* a_pszText)
{
    if (a_p == nullptr)
        UTHROW(-1, "EXCEPTION - %s", a_pszText);
    return static_cast<const T*>(a_p);
}
template <class T>
T& needRef(const void* a_p, const char* a_pszText)
{
    return *const_cast<T*>(need<T>(a_p, a_pszText));
}

} // namespace

UEventHandlerImplBase::UEventHandlerImplBase() = default;
UEventHandlerImplBase::~UEventHandlerImplBase() = default;

int UEventHandlerImplBase::HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                                       const char* a_pszDescription)
{
    const bool bTrace = uLogEnabled(LOGLEVEL_TRACE);
    if (bTrace)
        ULOG(LOGLEVEL_TRACE, "%1, %2", "enter", EvnetTypeToSting(a_nType));
    int nResult = 3;
    switch (a_nType) {
    case EVENT_RESOLVE_HOST_NAME:
        nResult = mEventHandlerResolveHostName(a_pszDescription, static_cast<int>(a_nParam),
                                               const_cast<CString*>(static_cast<const CString*>(a_pContext1)));
        break;
    case EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME:
        nResult = mEventHandlerSetPreferredIPForHostName(a_pszDescription, static_cast<const char*>(a_pContext1));
        break;
    case EVENT_TYPE_WOCD_START: {
        const char* pszHost = need<char>(a_pContext1, "EVENT_TYPE_WOCD_START, host is missing");
        const unsigned short nPort = *need<unsigned short>(a_pContext2, "EVENT_TYPE_WOCD_START, port is missing");
        nResult = mEventHandlerSoftWOCStart(CString(pszHost), nPort, CString(a_pszDescription), a_nParam);
        break;
    }
    case EVENT_TYPE_WOCD_STOP:
        nResult = mEventHandlerSoftWOCStop();
        break;
    case EVENT_TYPE_TUNNEL_SETTINGS_GET:
        nResult = mEventHandlerTunnelSettingsGet(
            needRef<CString>(a_pContext1, "EVENT_TYPE_TUNNEL_SETTINGS_GET, pContext1 is NULL"));
        break;
    case EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE: {
        int& nOut = needRef<int>(a_pContext1, "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, pContext1 is NULL");
        CString& strAddress = needRef<CString>(a_pContext2, "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, pContext2 is NULL");
        need<char>(a_pszDescription, "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, szDescr is NULL");
        nResult = mEventHandlerTunnelRemoteHostResolve(CString(a_pszDescription), a_nParam, strAddress, nOut);
        break;
    }
    case EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED:
        nResult = mEventHandlerSoftWOCCtrlChannelOnClose(a_nParam);
        break;
    case EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG:
        nResult = mEventHandlerSoftWOCCtrlChannelOnNewConfiguration();
        break;
    case EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET: {
        need<char>(a_pszDescription, "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, szDescr is NULL");
        UPropertyList& first =
            needRef<UPropertyList>(a_pContext1, "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, pContext1 is NULL");
        UPropertyList& second =
            needRef<UPropertyList>(a_pContext2, "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, pContext2 is NULL");
        nResult = mEventHandlerNAResourceConfigGet(CString(a_pszDescription), first, second);
        break;
    }
    case EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET: {
        UPropertyList& list =
            needRef<UPropertyList>(a_pContext1, "EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, pContext1 is NULL");
        need<char>(a_pszDescription, "EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, szDescr is NULL");
        nResult = mEventHandlerAppResourceConfigGet(CString(a_pszDescription), list);
        break;
    }
    case EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION:
        nResult = mEventHandlerSoftWOCConfGenerationGet(
            needRef<unsigned>(a_pContext1, "EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION, pContext1 is NULL"));
        break;
    case EVENT_TYPE_FEC_CONF_GET:
        nResult = mEventHandlerFECConfigGet(
            needRef<UPropertyList>(a_pContext1, "EVENT_TYPE_FEC_CONF_GET, pContext1 is NULL"));
        break;
    case EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE:
        mEventHandlerClearLocalDNSCache();
        nResult = 0;
        break;
    case EVENT_TYPE_IS_SESSION_CLOSED:
        nResult = mEventHandlerIsSessionClosed(
            needRef<unsigned>(a_pContext1, "EVENT_TYPE_IS_SESSION_CLOSED, pContext1 is NULL"));
        break;
    default:
        nResult = mEventHandlerUnknownEvent(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription);
        break;
    }
    if (bTrace)
        ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "exit", EvnetTypeToSting(a_nType), nResult);
    return nResult;
}

int UEventHandlerImplBase::getCredentials(CString& /*a_strUser*/, CString& /*a_strPassword*/)
{
    return 2;
}

int UEventHandlerImplBase::getDeviceInfo(UDeviceInfo& /*a_info*/)
{
    return 3;
}

int UEventHandlerImplBase::mEventHandlerResolveHostName(const char* a_pszHost, int a_nIndex, CString* a_pAddress)
{
    return m_dnsCache.ResolveHostName(a_pszHost, a_nIndex, a_pAddress);
}

int UEventHandlerImplBase::mEventHandlerSetPreferredIPForHostName(const char* a_pszHost, const char* a_pszAddress)
{
    m_dnsCache.SetPreferredIPForHostName(a_pszHost, a_pszAddress);
    return 0;
}

int UEventHandlerImplBase::mEventHandlerClearLocalDNSCache()
{
    m_dnsCache.Clear();
    return 0;
}

int UEventHandlerImplBase::mEventHandlerUnknownEvent(DWORD a_nType, DWORD a_nParam, const void* /*a_pContext1*/,
                                                     const void* /*a_pContext2*/, const char* /*a_pszDescription*/)
{
    if (uLogEnabled(LOGLEVEL_EXTENDED))
        ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3", "Unknown event", EvnetTypeToSting(a_nType), a_nParam);
    return 3;
}

int UEventHandlerImplBase::mEventHandlerSoftWOCStart(const CString&, unsigned short, const CString&, unsigned)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerSoftWOCStop()
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerSoftWOCCtrlChannelOnNewConfiguration()
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerSoftWOCConfGenerationGet(unsigned&)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerTunnelSettingsGet(CString&)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerNAResourceConfigGet(const CString&, UPropertyList&, UPropertyList&)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerAppResourceConfigGet(const CString&, UPropertyList&)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerTunnelRemoteHostResolve(const CString&, unsigned, CString&, int&)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerSoftWOCCtrlChannelOnClose(unsigned)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerFECConfigGet(UPropertyList&)
{
    return 5;
}
int UEventHandlerImplBase::mEventHandlerIsSessionClosed(unsigned&)
{
    return 5;
}
