// CMacEventHandler: the one event handler of the background session process. It answers the
// tunnel library's questions from the last start command's properties: the credentials, the
// client certificate and its key password, the CA file and folder, and whether to trust a
// server certificate that the library's own verification refused (only --nocheck, or a chain
// that verifies again with a host name that matches, is trusted).
#pragma once

#include <tunnel/UEventHandlerImplBase.h>

#include <base/CString.h>
#include <base/UPropertyList.h>

#include <mutex>
#include <openssl/types.h>

class CERT_CONTEXT;

class CMacEventHandler : public UEventHandlerImplBase {
public:
    CMacEventHandler() = default;
    ~CMacEventHandler() override = default;

    // Replaces the properties with a copy of a_props.
    void setParams(const UPropertyList& a_props);

    int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                    const char* a_pszDescription) override;
    // USER and the decoded PASSWORD: 1; none: 2.
    int getCredentials(CString& a_strUser, CString& a_strPassword) override;

    // 0 when the certificate's name (a wildcard "*" ending the first label allowed) covers the
    // host; non-zero otherwise (the reason logged).
    static int matchName(const char* a_pszCertName, const char* a_pszHost);

    // Whether the certificate names the host: its subject alternative names (DNS names through
    // matchName, addresses for an address host) when it has any, else its common name.
    static bool matchesHost(X509* a_pCert, const char* a_pszHost);

    int verifyServerCert(CERT_CONTEXT* a_pContext, const char* a_pszHost);
    int SelectClientCert(CERT_CONTEXT* a_pContext);
    int GetCertPassword(unsigned* a_pnFlag, CString* a_pPassword);
    int GetCACert(unsigned a_nWhich, CString* a_pPath);
    // The certificate and key of PEM files; → 0, else the error code (both released).
    int getPEM(const CString& a_strCert, const CString& a_strKey, X509*& a_pCert, EVP_PKEY*& a_pKey);
    // Fills the store with the CA file and folder (or /etc/ssl/certs without either). → 0 or 30.
    int loadCAStore(X509_STORE* a_pStore);

private:
    UPropertyList params();
    std::mutex m_lock; // the properties: replaced by the command loop, read by the session thread
    UPropertyList m_props;
};

// The process's handler (also the tunnel library's g_puEventHandler).
CMacEventHandler& getMacEventHandler();
