// Proxy authentication plug-ins of the proxy channel (posture server's build): they hold the
// credentials the host program gave and make the Proxy-Authorization value, in the protected
// string form (UCryptedString), as the password they are given is.
//   Basic: "Basic " + Base64(user ":" password); the credentials serve one request.
//   NTLM:  negotiate, then authenticate from the proxy's challenge, through CFNetwork's NTLM
//          generator (a fresh generator, selector 7, per message).
#pragma once

#include <base/CString.h>
#include <base/UObject.h>

#include <cfnetwork/CFNTLM.h>

class UHTTPHeader;

class UIProxyAuthenticationPlugin : public UObject {
public:
    explicit UIProxyAuthenticationPlugin(const char* a_pszType) : m_strType(a_pszType) {}
    ~UIProxyAuthenticationPlugin() override;
    UIProxyAuthenticationPlugin(const UIProxyAuthenticationPlugin&) = delete;
    UIProxyAuthenticationPlugin& operator=(const UIProxyAuthenticationPlugin&) = delete;

    virtual bool IsInProgress() { return m_bInProgress; }
    // a_pszPassword in the protected form.
    virtual bool setCredentials(const char* a_pszUser, const char* a_pszDomain, const char* a_pszPassword);
    virtual const char* getAuthType() { return m_strType; }
    virtual CString getProxyAuthorization(const char* a_pszHost, const char* a_pszRealm, UHTTPHeader* a_pHeader) = 0;

protected:
    bool m_bInProgress = false;
    CString m_strUser;
    CString m_strPassword; // protected form
    CString m_strDomain;
    CString m_strType;
};

class UBasicProxyAuthenticationPlugin : public UIProxyAuthenticationPlugin {
public:
    UBasicProxyAuthenticationPlugin() : UIProxyAuthenticationPlugin("BASIC") {}
    CString getProxyAuthorization(const char* a_pszHost, const char* a_pszRealm, UHTTPHeader* a_pHeader) override;
};

class UNTLMProxyAuthenticationPlugin : public UIProxyAuthenticationPlugin {
public:
    static const unsigned m_cbMaxMessage = 1024;
    enum : unsigned { GENERATOR_SELECTOR = 7 };

    UNTLMProxyAuthenticationPlugin() : UIProxyAuthenticationPlugin("NTLM") {}
    ~UNTLMProxyAuthenticationPlugin() override;

    bool setCredentials(const char* a_pszUser, const char* a_pszDomain, const char* a_pszPassword) override;
    CString getProxyAuthorization(const char* a_pszHost, const char* a_pszRealm, UHTTPHeader* a_pHeader) override;
    int InitPackage();
    // a_rnOut: the room on entry, the message length on return.
    int GenClientContext(const unsigned char* a_pIn, unsigned a_nIn, unsigned char* a_pOut, unsigned& a_rnOut);
    CString DoAuthentication(const char* a_pszHost, const char* a_pszRealm, UHTTPHeader* a_pHeader);
    int CleanSession()
    {
        m_bInProgress = false;
        return 0;
    }

private:
    NtlmGeneratorRef m_generator = nullptr;
};

// "NTLM" or "BASIC" (exact); anything else null. The caller owns the result.
UIProxyAuthenticationPlugin* CreateProxyAuthenticationPlugin(const char* a_pszScheme);
