#include <daemon/proxy/TunnelEventHandler.h>

#include <base/CMD5.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <platform/GetCFString.h>
#include <platform/authProxyDlg.h>

#include <CFNetwork/CFNetwork.h>
#include <Security/Security.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <atomic>
#include <cstring>

namespace {

const CFStringRef kProxyInfoMode = CFSTR("com.q7.proxyInfo");
std::atomic<double> g_pacTimeout{20.0};

CFTypeRef Typed(CFDictionaryRef a_dict, CFStringRef a_key, CFTypeID a_type)
{
    CFTypeRef v = CFDictionaryGetValue(a_dict, a_key);
    return v && CFGetTypeID(v) == a_type ? v : nullptr;
}

} // namespace

UProxyCredentialsListItem::UProxyCredentialsListItem(const CString& a_strKey, const CString& a_strUser,
                                                     const CString& a_strDomain, const CString& a_strPassword)
    : m_strUser(a_strUser), m_strPassword(a_strPassword), m_strDomain(a_strDomain), m_strKey(a_strKey)
{
    CMD5 md5;
    md5.Init();
    for (const CString* s : {&m_strUser, &m_strDomain, &m_strPassword})
        if (!s->IsEmpty())
            md5.Update(reinterpret_cast<const unsigned char*>(static_cast<const char*>(*s)), s->GetLength());
    md5.Final(m_digest);
}

int UProxyCredentialsList::find(const CString& a_strKey)
{
    std::lock_guard<std::mutex> l(m_lock);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->m_strKey == a_strKey)
            return static_cast<int>(i);
    return -1;
}

UProxyCredentialsListItem* UProxyCredentialsList::getObject(int a_nIndex)
{
    std::lock_guard<std::mutex> l(m_lock);
    return a_nIndex >= 0 && static_cast<size_t>(a_nIndex) < m_items.size()
               ? m_items[static_cast<size_t>(a_nIndex)].get()
               : nullptr;
}

void UProxyCredentialsList::removeObject(int a_nIndex)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (a_nIndex >= 0 && static_cast<size_t>(a_nIndex) < m_items.size())
        m_items.erase(m_items.begin() + a_nIndex);
}

void UProxyCredentialsList::addObject(std::unique_ptr<UProxyCredentialsListItem> a_item)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_items.push_back(std::move(a_item));
}

CTunnelEventHandler::CTunnelEventHandler() : m_pfnAskCredentials(&authProxyDlg)
{
    ULOG_EXT("Initialization");
}

CTunnelEventHandler::~CTunnelEventHandler()
{
    ULOG_EXT("Destroying");
    if (m_cfTargetURL)
        CFRelease(m_cfTargetURL);
}

void CTunnelEventHandler::SetPacTimeout(double a_seconds)
{
    g_pacTimeout = a_seconds;
}

void CTunnelEventHandler::SetUserCACertificates(const std::string& a_strPEM)
{
    std::lock_guard<std::mutex> lock(m_caLock);
    m_strUserCA = CString(a_strPEM.data(), static_cast<int>(a_strPEM.size()));
}

CTunnelEventHandler* GetTunnelEventHandler()
{
    static CTunnelEventHandler handler;
    return &handler;
}

int CTunnelEventHandler::HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                                     const char* a_pszDescription)
{
    ULOG_EXT("enter", static_cast<unsigned long long>(a_nType));
    int result = 3;
    if (a_nType == EVENT_TYPE_FIND_PROXY_FOR_URL) {
        ULOG_EXT("EVENT_TYPE_FIND_PROXY_FOR_URL");
        result = GetProxiesForURL(static_cast<UProxyInfo*>(const_cast<void*>(a_pContext1)),
                                  static_cast<const char*>(a_pContext2));
        if (result == 0)
            m_bCredentialsRequested = false;
    } else if (a_nType == EVENT_TYPE_REQUEST_PROXY_CREDENTIALS) {
        ULOG_EXT("EVENT_TYPE_REQUEST_PROXY_CREDENTIALS");
        result = mEventHandlerRequestProxyCredentials(0, a_pContext1);
    } else if (a_nType == EVENT_TYPE_GET_CA_CERT) {
        // Paths stay empty: the library would open them with root's rights.
        if (a_nParam == U_CA_CERT_PEM && a_pContext2 != nullptr) {
            std::lock_guard<std::mutex> lock(m_caLock);
            *static_cast<CString*>(const_cast<void*>(a_pContext2)) = m_strUserCA;
        }
        result = 0;
    } else {
        result = UEventHandlerImplBase::HandleEvent(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription);
    }
    ULOG_EXT("exit", result);
    return result;
}

int CTunnelEventHandler::GetProxiesForURL(UProxyInfo* a_pInfo, const char* a_pszURL)
{
    ULOG_EXT("enter");
    int result = 3;
    if (!a_pInfo || !a_pszURL) {
        ULOG_ERROR("Cannot create CFURL object for url", a_pszURL ? a_pszURL : "");
        return result;
    }
    m_pProxyInfo = a_pInfo;
    m_cfTargetURL =
        CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(a_pszURL),
                             static_cast<CFIndex>(std::strlen(a_pszURL)), CFStringGetSystemEncoding(), nullptr);
    if (!m_cfTargetURL) {
        ULOG_ERROR("Cannot create CFURL object for url", a_pszURL);
    } else {
        CFDictionaryRef settings = SCDynamicStoreCopyProxies(nullptr);
        if (!settings) {
            ULOG_ERROR("Cannot get system proxy");
        } else {
            CFArrayRef list = CFNetworkCopyProxiesForURL(m_cfTargetURL, settings);
            if (!list) {
                ULOG_ERROR("Cannot get proxies array for url");
            } else {
                ULOG_EXT("Found proxies for url", a_pszURL, static_cast<long long>(CFArrayGetCount(list)));
                result = ParseProxiesArray(list, false);
                CFRelease(list);
            }
            CFRelease(settings);
        }
        CFRelease(m_cfTargetURL);
        m_cfTargetURL = nullptr;
    }
    // The description belongs to this request only.
    m_pProxyInfo = nullptr;
    ULOG_EXT("exit", result);
    return result;
}

int CTunnelEventHandler::ParseProxiesArray(CFArrayRef a_list, bool a_bSkipAutoConfiguration)
{
    int result = 3;
    for (CFIndex i = 0; i < CFArrayGetCount(a_list); ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(a_list, i);
        if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID())
            continue;
        CFDictionaryRef entry = static_cast<CFDictionaryRef>(v);
        CFStringRef type = static_cast<CFStringRef>(Typed(entry, kCFProxyTypeKey, CFStringGetTypeID()));
        if (!type) {
            ULOG_ERROR("Proxy dictionary doesn't have required key, skip it");
            continue;
        }
        if (CFStringCompare(type, kCFProxyTypeNone, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            ULOG_EXT("No proxy for URL");
            if (m_pProxyInfo) {
                m_pProxyInfo->m_bFlag1 = m_pProxyInfo->m_bFlag2 = m_pProxyInfo->m_bFlag3 = false;
                m_pProxyInfo->m_bUseHTTPProxy = false;
            }
            return 0;
        }
        if (CFStringCompare(type, kCFProxyTypeAutoConfigurationURL, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            ULOG_EXT("Found 'Auto Configuration' proxy");
            if (a_bSkipAutoConfiguration) {
                ULOG_EXT("Skip 'Auto Configuration' proxy");
                continue;
            }
            CFTypeRef pac = Typed(entry, kCFProxyAutoConfigurationURLKey, CFURLGetTypeID());
            if (!pac) {
                ULOG_ERROR("AutoConfigurationURL proxy type doesn't have required url key, skip it");
                continue;
            }
            m_nPacError = 0;
            CFStreamClientContext ctx{1, this, nullptr, nullptr, nullptr};
            CFRunLoopSourceRef source = CFNetworkExecuteProxyAutoConfigurationURL(
                static_cast<CFURLRef>(pac), m_cfTargetURL, &CTunnelEventHandler::ProxyAutoConfigurationURLCallBack,
                &ctx);
            if (!source) {
                ULOG_ERROR("CFNetworkExecuteProxyAutoConfigurationURL failed");
                continue;
            }
            m_pacSource = source;
            CFRunLoopRef rl = CFRunLoopGetCurrent();
            CFRunLoopAddSource(rl, source, kProxyInfoMode);
            SInt32 run = CFRunLoopRunInMode(kProxyInfoMode, g_pacTimeout.load(), false);
            const bool answered = !CFRunLoopContainsSource(rl, source, kProxyInfoMode);
            // An answer later than this must reach no request: the execution is abandoned.
            CFRunLoopRemoveSource(rl, source, kProxyInfoMode);
            CFRunLoopSourceInvalidate(source);
            CFRelease(source);
            m_pacSource = nullptr;
            if (!answered || run == kCFRunLoopRunTimedOut) {
                if (!answered) {
                    ULOG_ERROR("Failed to download pac file");
                    continue;
                }
            }
            if (m_nPacError == 0)
                return 0;
            continue;
        }
        if (CFStringCompare(type, kCFProxyTypeHTTPS, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            ULOG_EXT("Found 'HTTP or HTTPS' proxy configuration");
            CFTypeRef host = Typed(entry, kCFProxyHostNameKey, CFStringGetTypeID());
            CFTypeRef port = Typed(entry, kCFProxyPortNumberKey, CFNumberGetTypeID());
            SInt32 n = 0;
            if (!host) {
                ULOG_ERROR("'kCFProxyTypeHTTPS' proxy type doesn't have required 'kCFProxyHostNameKey' key, skip it");
                continue;
            }
            if (!port) {
                ULOG_ERROR("'kCFProxyTypeHTTPS' proxy type doesn't have required 'kCFProxyPortNumberKey' key, skip it");
                continue;
            }
            if (!CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberSInt32Type, &n)) {
                ULOG_ERROR("Cannot convert CFNumber to SInt32");
                continue;
            }
            if (m_pProxyInfo) {
                m_pProxyInfo->m_nProxyPort = static_cast<DWORD>(n);
                m_pProxyInfo->m_bUseHTTPProxy = true;
                m_pProxyInfo->m_strProxyHost = CString(GetCFString(static_cast<CFStringRef>(host)));
            }
            ULOG_EXT("Use proxy:port", GetCFString(static_cast<CFStringRef>(host)), n);
            return 0;
        }
        ULOG_STD("Skip unsupported proxy", GetCFString(type));
    }
    return result;
}

void CTunnelEventHandler::ProxyAutoConfigurationURLCallBack(void* a_client, CFArrayRef a_proxyList, CFErrorRef a_error)
{
    auto* self = static_cast<CTunnelEventHandler*>(a_client);
    ULOG_EXT("Callback");
    if (a_proxyList) {
        self->ParseProxiesArray(a_proxyList, true);
    } else if (a_error) {
        self->m_nPacError = static_cast<int>(CFErrorGetCode(a_error));
        CFStringRef text = CFErrorCopyDescription(a_error);
        ULOG_ERROR("Failed to get pac file", self->m_nPacError, GetCFString(text));
        if (text)
            CFRelease(text);
    } else {
        ULOG_ERROR("Failed to get pac file, unknown issue");
    }
    if (self->m_pacSource)
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), self->m_pacSource, kProxyInfoMode);
}

int CTunnelEventHandler::findCredentialsForAuthentication(const char* a_pszHost, CFStringRef* a_pUser,
                                                          CFStringRef* a_pPassword)
{
    ULOG_EXT("enter");
    int result = -1;
    SecKeychainItemRef item = nullptr;
    OSStatus status = a_pszHost
                          ? SecKeychainFindInternetPassword(nullptr, static_cast<UInt32>(std::strlen(a_pszHost)),
                                                            a_pszHost, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                                            kSecProtocolTypeHTTPSProxy, 0, nullptr, nullptr, &item)
                          : errSecParam;
    if (status != errSecSuccess || !item) {
        ULOG_STD("Credentials for proxy is not found in keychain");
    } else {
        SecKeychainAttribute attr{kSecAccountItemAttr, 0, nullptr};
        SecKeychainAttributeList list{1, &attr};
        UInt32 length = 0;
        void* data = nullptr;
        if (SecKeychainItemCopyContent(item, nullptr, &list, &length, &data) != errSecSuccess) {
            ULOG_ERROR("Failed to copy credentials from keychain");
        } else {
            *a_pUser = CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(attr.data), attr.length,
                                               kCFStringEncodingUTF8, false);
            *a_pPassword =
                CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(data), length, kCFStringEncodingUTF8, false);
            SecKeychainItemFreeContent(&list, data);
            if (*a_pUser && *a_pPassword) {
                result = 0;
            } else {
                if (*a_pUser)
                    CFRelease(*a_pUser);
                if (*a_pPassword)
                    CFRelease(*a_pPassword);
                *a_pUser = *a_pPassword = nullptr;
            }
        }
        CFRelease(item);
    }
    ULOG_EXT("exit", result);
    return result;
}

int CTunnelEventHandler::mEventHandlerRequestProxyCredentials(int, const void* a_pRecord)
{
    return uGuarded("CTunnelEventHandler::mEventHandlerRequestProxyCredentials() - EXCEPTION", [&]() -> int {
        const auto* rec = static_cast<const UProxyCredentialsRecord*>(a_pRecord);
        if (!rec || !rec->m_pHandle || !rec->m_pUser || !rec->m_pDomain || !rec->m_pPassword)
            UTHROW(-1, "EXCEPTION - %s", "EVENT_TYPE_REQUEST_PROXY_CREDENTIALS, pContext1 is NULL");
        CString key = CString(rec->m_pszText1) + rec->m_pszText3 + rec->m_pszText2 + rec->m_pszText4;
        int index = m_credentials.find(key);
        if (index >= 0) {
            UProxyCredentialsListItem* item = m_credentials.getObject(index);
            if (std::memcmp(item->m_digest, rec->m_pHandle->m_digest, 16) == 0) {
                ULOG_EXT(
                    "UEventHandlerImpl::mEventHandlerRequestProxyCredentials: Current credentials are invalid. Request new\n");
                m_credentials.removeObject(index);
            } else {
                *rec->m_pUser = item->m_strUser;
                *rec->m_pDomain = item->m_strDomain;
                *rec->m_pPassword = item->m_strPassword;
                std::memcpy(rec->m_pHandle->m_digest, item->m_digest, 16);
                return 0;
            }
        }
        CFStringRef user = nullptr, password = nullptr;
        const char* host = rec->m_pszText3 ? rec->m_pszText3 : "";
        bool fromKeychain = !m_bCredentialsRequested && findCredentialsForAuthentication(host, &user, &password) == 0;
        if (fromKeychain) {
            ULOG_EXT("Proxy credentials successfully copied from keychain");
            m_bCredentialsRequested = true;
        } else {
            m_bCredentialsRequested = true;
            if (m_pfnAskCredentials(host, &user, &password) != 0) {
                ULOG_EXT("Typing proxy credentials was canceled by user");
                // A cancelled window gives no credentials: the caller must not go on as answered.
                return UEVENT_RESULT_NO_CREDENTIALS;
            }
        }
        if (user && password) {
            char buffer[512] = {};
            if (!CFStringGetCString(user, buffer, sizeof buffer, kCFStringEncodingMacRoman))
                CFStringGetCString(user, buffer, sizeof buffer, kCFStringEncodingUTF8);
            *rec->m_pUser = buffer;
            CString clear(GetCFString(password));
            UCryptedString::EncryptString(clear, *rec->m_pPassword);
            explicit_bzero(buffer, sizeof buffer);
            if (!clear.IsEmpty())
                explicit_bzero(clear.GetBuffer(clear.GetLength()), static_cast<size_t>(clear.GetLength()));
        }
        if (user)
            CFRelease(user);
        if (password)
            CFRelease(password);
        CString full = *rec->m_pUser;
        int slash = full.Find('\\');
        if (slash >= 0) {
            *rec->m_pDomain = full.Left(slash);
            *rec->m_pUser = full.Mid(slash + 1);
        } else {
            rec->m_pDomain->Empty();
        }
        auto item = std::make_unique<UProxyCredentialsListItem>(key, *rec->m_pUser, *rec->m_pDomain, *rec->m_pPassword);
        std::memcpy(rec->m_pHandle->m_digest, item->m_digest, 16);
        m_credentials.addObject(std::move(item));
        return 0;
    });
}
