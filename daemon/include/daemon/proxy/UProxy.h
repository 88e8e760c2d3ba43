// The machine's proxy settings while a tunnel runs: one PAC script combining the machine's
// own settings with the gateway's client proxy, written to the run folder and handed to the
// system (primary service and VPN service) as "http://127.0.0.1:44444/proxy.pac?id=<md5>".
// Init runs first (main thread); the updates run on the monitor's thread; the restore is the
// monitor's. The destructor removes the file.
#pragma once

#include <daemon/proxy/CPACHelper.h>
#include <daemon/proxy/SystemProxyHelper.h>

#include <base/CString.h>
#include <base/UPropertyList.h>

#include <CoreFoundation/CoreFoundation.h>

extern const char* const kProxyPacFilePath; // "/Library/Application Support/V7Adivirev/tund/var/run/proxy.pac"
extern const char* const kProxyPacURL;      // "http://127.0.0.1:44444/proxy.pac"

class UProxy {
public:
    explicit UProxy(const char* a_pszPacFilePath = kProxyPacFilePath);
    virtual ~UProxy();
    UProxy(const UProxy&) = delete;
    UProxy& operator=(const UProxy&) = delete;

    virtual int Init(UPropertyList& a_properties);
    // Throws UException 31 when the PAC file cannot be written.
    virtual void UpdateSystemProxySettings();
    // Lets UException 30 (gateway PAC not downloadable) pass.
    virtual void UpdateRemoteProxySettings(CString a_strTunnelHost);
    virtual void updateRemoteProxySettingsString(CString a_strTunnelHost);
    virtual void updateLocalProxySettingsString();
    virtual int updatePacFile();
    virtual void removePacFile();
    virtual int updateProxyDictionary();
    virtual int createProxyDictionarySettings();

    const CString& GetPacId() const { return m_strPacId; }
    const CString& GetPacFilePath() const { return m_strPacFilePath; }

protected:
    CFMutableDictionaryRef m_proxyDictionary = nullptr;
    CPACHelper m_pacHelper;
    SystemProxyHelper m_systemProxyHelper;
    CString m_strLocalProxySettings;
    CString m_strRemoteProxySettings;
    bool m_bClientProxy = false;
    bool m_bUseDefaultGateway = false;
    CString m_strDnsSplit;
    CString m_strLAN;
    CString m_strIPv4AddressList;
    CString m_strAutoConfigURL;
    CString m_strProxyHost;
    CString m_strProxyPort;
    CString m_strProxyExclusion;
    bool m_bBypassLocal = false;
    bool m_bPacEnforceSubnets = true;
    bool m_bUseLocalProxy = false;
    CString m_strPacId;
    CString m_strPacFilePath;
};
