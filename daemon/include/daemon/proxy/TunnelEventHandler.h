// The daemon's one tunnel-library event handler: event 5 (the proxy for a URL, from the
// system's settings, executing a PAC file for at most 20 s), event 6 (proxy credentials from
// the cache, the keychain or the credentials window) and event 40 (the launching user's CA
// certificates as text, never a path the library would open as root); every other event goes
// to the base.
// Events arrive on the raising thread; requests must not overlap.
#pragma once

#include <base/CList.h>
#include <base/CString.h>
#include <base/UObject.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/UEventHandlerImplBase.h>

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class UProxyCredentialsListItem : public UObject {
public:
    UProxyCredentialsListItem(const CString& a_strKey, const CString& a_strUser, const CString& a_strDomain,
                              const CString& a_strPassword);
    CString m_strUser;
    CString m_strPassword; // protected form
    CString m_strDomain;
    BYTE m_digest[16];
    CString m_strKey;
};

// The credentials cache: owns its items.
class UProxyCredentialsList : public UObject {
public:
    int find(const CString& a_strKey); // index or -1
    UProxyCredentialsListItem* getObject(int a_nIndex);
    void removeObject(int a_nIndex);
    void addObject(std::unique_ptr<UProxyCredentialsListItem> a_item);

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<UProxyCredentialsListItem>> m_items;
};

class CTunnelEventHandler : public UEventHandlerImplBase {
public:
    // The credentials window: authProxyDlg's contract (0 confirmed, non-zero cancelled).
    typedef int (*AskCredentials)(const char* a_host, CFStringRef* a_user, CFStringRef* a_password);

    CTunnelEventHandler();
    ~CTunnelEventHandler() override;

    int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                    const char* a_pszDescription) override;
    virtual int GetProxiesForURL(UProxyInfo* a_pInfo, const char* a_pszURL);
    virtual int ParseProxiesArray(CFArrayRef a_list, bool a_bSkipAutoConfiguration);
    virtual int findCredentialsForAuthentication(const char* a_pszHost, CFStringRef* a_pUser, CFStringRef* a_pPassword);
    virtual int mEventHandlerRequestProxyCredentials(int a_n, const void* a_pRecord);

    static void ProxyAutoConfigurationURLCallBack(void* a_client, CFArrayRef a_proxyList, CFErrorRef a_error);

    // The user's CA certificates (PEM text, as ReadUserCACertificates gives them) that event 40
    // hands to every channel from now on, reconnections included.
    void SetUserCACertificates(const std::string& a_strPEM);

    // Tests replace the window; the default is authProxyDlg.
    void setAskCredentials(AskCredentials a_pfn) { m_pfnAskCredentials = a_pfn; }
    static void SetPacTimeout(double a_seconds); // tests; 20 s otherwise

protected:
    UProxyInfo* m_pProxyInfo = nullptr;
    bool m_bCredentialsRequested = false;
    int m_nPacError = 0;
    CFURLRef m_cfTargetURL = nullptr;
    UProxyCredentialsList m_credentials;
    CFRunLoopSourceRef m_pacSource = nullptr;
    AskCredentials m_pfnAskCredentials;
    std::mutex m_caLock;
    CString m_strUserCA;
};

CTunnelEventHandler* GetTunnelEventHandler();
