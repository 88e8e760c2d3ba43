// The daemon's access to the proxy settings in the dynamic store: a snapshot of the effective
// (merged) settings turned into the texts the PAC script needs, the save, replacement and
// restore of the primary service's settings, and the VPN service's own settings.
// One owner thread at a time; every instance has its own store session and snapshot.
// Every write to a service's proxies state is recorded in the store first (the record outlives a
// crash of the daemon); destroying any instance, or clearProxiesState, takes back those writes
// alone: a key that still holds what the daemon wrote gets back what it held before (or goes),
// and a key another program wrote since, or never written by the daemon, is left as it is. The
// VPN service's own proxies state always goes.
#pragma once

#include <base/CString.h>
#include <platform/DynamicStore.h>

#include <CoreFoundation/CoreFoundation.h>

class SystemProxyHelper {
public:
    // Throws std::runtime_error when the store cannot be opened.
    SystemProxyHelper();
    virtual ~SystemProxyHelper();
    SystemProxyHelper(const SystemProxyHelper&) = delete;
    SystemProxyHelper& operator=(const SystemProxyHelper&) = delete;

    // The settings saved under the backup key (made from the setup key on first use, and made
    // again from it when another program rewrote it since); owned by the caller, or null.
    virtual CFDictionaryRef CopyOriginalSystemProxy();
    virtual CFDictionaryRef GetCurrentSystemProxy(); // borrowed snapshot, or null
    virtual void RefreshSystemProxySettings();
    // Writes the saved settings back to the service they were saved from and removes its
    // backup key; 0 when saved settings were found, else -1.
    virtual int RestoreSystemProxySettings();
    virtual int UpdateQ7ServiceProxySettings(CFDictionaryRef a_settings);
    virtual int UpdateSystemProxySettings(CFDictionaryRef a_settings);
    virtual bool isProxyEnabled();
    virtual CString GetPacSettings(CFDictionaryRef a_settings);
    virtual CString GetSocksProxySettings();
    virtual CString GetHTTPProxySettings();
    virtual CString GetGopherProxySettings();
    virtual CString GetFtpProxySettings();
    virtual CString GetHTTPSProxySettings();
    virtual CString GetExceptionsListSettings();
    virtual CString GetPrimaryInterfaceName();
    virtual CString GetPrimaryServiceID();

    CString GetPrimaryInterfaceValue(const void* a_key);
    int clearProxiesState();
    CFDictionaryRef CopyQ7ServiceProxySettings();
    CFMutableDictionaryRef CopyCurrentSystemProxy();

private:
    CFDictionaryRef m_snapshot = nullptr;
    DynamicStore m_session;
    // The service whose settings this instance saved: the restore goes back there even when
    // the primary service changed meanwhile.
    CString m_strSavedServiceID;

    CString ReadProxy(const char* a_word, CFStringRef a_enable, CFStringRef a_host, CFStringRef a_port,
                      const char* a_hostName, const char* a_portName);
    int UpdateServiceProxySettings(const CString& a_strServiceID, CFDictionaryRef a_settings);
    // Records the write, then writes the state key; false when either failed.
    bool SetProxiesState(const CString& a_key, CFDictionaryRef a_settings);
    void RemoveOwnKey(const char* a_key);
    void KeepOtherServiceSettings(const CString& a_id);
};

// The host text as a host and port pair or a PAC entry needs it: trimmed, an IPv6 literal in
// square brackets.
CString SFormatProxyHost(const char* a_pszHost);

// The VPN's own network service.
extern const char* const kQ7ServiceID; // "V7IdedaradIvediraDUD"
// The store key of the record of the daemon's proxies state writes: each state key written, with
// the value written ("Written") and the value it replaced ("Replaced", absent when none).
extern const char* const kProxiesStateRecordKey; // "State:/Network/Service/V7IdedaradIvediraDUD/TundProxiesState"
