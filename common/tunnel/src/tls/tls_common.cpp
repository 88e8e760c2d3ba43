#include "tls/tls_common.h"

#include <base/HostAddress.h>
#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/UPropertyList.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/USSLChannel.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct TrustStore {
    std::string key; // CA file, NUL, CA folder, NUL, CA certificates' text
    X509_STORE* store;
};
std::mutex g_trustLock;
std::vector<TrustStore> g_trustStores;

// The certificates of a PEM text into the store; → how many were added.
int AddPEMCertificates(X509_STORE* a_pStore, const CString& a_strPEM)
{
    BIO* pBio = BIO_new_mem_buf(a_strPEM.c_str(), a_strPEM.GetLength());
    if (pBio == nullptr)
        return 0;
    int nAdded = 0;
    while (X509* pCert = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr)) {
        // A certificate the store already holds (the system's own) is no failure.
        if (X509_STORE_add_cert(a_pStore, pCert) == 1)
            ++nAdded;
        X509_free(pCert);
    }
    BIO_free(pBio);
    ERR_clear_error();
    return nAdded;
}

} // namespace

X509_STORE* uTLSTrustStore(IUEventHandler* a_pHandler)
{
    CString strCAFile, strCADir;
    if (uEventHandlerGetCACert(a_pHandler, U_CA_CERT_FILE, strCAFile) != 0)
        strCAFile.Empty();
    if (uEventHandlerGetCACert(a_pHandler, U_CA_CERT_DIR, strCADir) != 0)
        strCADir.Empty();
    CString strPEM;
    if (uEventHandlerGetCACert(a_pHandler, U_CA_CERT_PEM, strPEM) != 0)
        strPEM.Empty();
    std::string key = strCAFile.toStdString();
    key += '\0';
    key += strCADir.toStdString();
    key += '\0';
    key += strPEM.toStdString();
    std::lock_guard<std::mutex> lock(g_trustLock);
    for (const TrustStore& t : g_trustStores)
        if (t.key == key)
            return t.store;
    X509_STORE* pStore = X509_STORE_new();
    if (pStore == nullptr)
        return nullptr;
    if (X509_STORE_set_default_paths(pStore) != 1)
        ULOG(LOGLEVEL_STANDARD, "%1", "cannot load the system CA store");
    if (!strCAFile.IsEmpty() || !strCADir.IsEmpty()) {
        if (X509_STORE_load_locations(pStore, strCAFile.IsEmpty() ? nullptr : strCAFile.c_str(),
                                      strCADir.IsEmpty() ? nullptr : strCADir.c_str()) != 1)
            ULOG(LOGLEVEL_ERROR, "%1, %2, %3", "cannot load the CA certificates", strCAFile, strCADir);
    }
    if (!strPEM.IsEmpty()) {
        const int nAdded = AddPEMCertificates(pStore, strPEM);
        ULOG(nAdded > 0 ? LOGLEVEL_STANDARD : LOGLEVEL_ERROR, "%1, %2", "CA certificates of the host program", nAdded);
    }
    ERR_clear_error();
    g_trustStores.push_back({key, pStore});
    return pStore;
}

void uTLSLoadTrust(SSL_CTX* a_pContext, IUEventHandler* a_pHandler)
{
    X509_STORE* pStore = uTLSTrustStore(a_pHandler);
    if (pStore != nullptr)
        SSL_CTX_set1_cert_store(a_pContext, pStore);
}

void uTLSReleaseTrustStores()
{
    std::lock_guard<std::mutex> lock(g_trustLock);
    for (TrustStore& t : g_trustStores)
        X509_STORE_free(t.store);
    g_trustStores.clear();
}

void uTLSExpectName(SSL* a_pSSL, const CString& a_strName)
{
    const int nType = HostAddressType::Parse(a_strName);
    if (nType == HostAddressType::IPV4 || nType == HostAddressType::IPV6) {
        CString strAddress = a_strName;
        strAddress.TrimLeft('[');
        strAddress.TrimRight(']');
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(a_pSSL), strAddress);
    } else if (!a_strName.IsEmpty()) {
        SSL_set_tlsext_host_name(a_pSSL, a_strName.c_str());
        SSL_set1_host(a_pSSL, a_strName.c_str());
    }
}

int uTLSVerifyVerdict(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext, const CString& a_strName,
                      IUEventHandler* a_pHandler, IUChannel* a_pChannel, int& a_nRefusal, CString& a_strError)
{
    const int nDepth = X509_STORE_CTX_get_error_depth(a_pStoreContext);
    if (a_nPreverifyOK && nDepth == 0 && a_strName.IsEmpty()) {
        // Without a name no certificate proves the gateway's identity.
        X509_STORE_CTX_set_error(a_pStoreContext, X509_V_ERR_HOSTNAME_MISMATCH);
        a_nPreverifyOK = 0;
    }
    if (a_nPreverifyOK)
        return 1;
    const int nVerifyError = X509_STORE_CTX_get_error(a_pStoreContext);
    const char* pszReason = X509_verify_cert_error_string(nVerifyError);
    ULOG(LOGLEVEL_ERROR, "%1, %2, %3, %4", "server certificate not verified", a_strName, nDepth, pszReason);

    CERT_CONTEXT context;
    context.m_pChannel = a_pChannel;
    context.m_pStoreContext = a_pStoreContext;
    int nAnswer = -1;
    try {
        nAnswer = uEventHandlerVerifySSLCert(a_pHandler, a_strName, &context);
    } catch (...) {
        nAnswer = -1; // a handler's exception must not unwind through OpenSSL
    }
    if (nAnswer == 0 && context.m_dwResult == 1) {
        ULOG(LOGLEVEL_STANDARD, "%1, %2, %3", "server certificate trusted by the event handler", a_strName, pszReason);
        X509_STORE_CTX_set_error(a_pStoreContext, X509_V_OK);
        return 1;
    }
    const bool bNameMismatch =
        nVerifyError == X509_V_ERR_HOSTNAME_MISMATCH || nVerifyError == X509_V_ERR_IP_ADDRESS_MISMATCH;
    a_nRefusal =
        nAnswer == 0 || !bNameMismatch ? USSLChannel::ERROR_SERVER_CERT_REFUSED : USSLChannel::ERROR_HOST_NAME_MISMATCH;
    a_strError = sfmt("Server certificate verification failed: %1", pszReason).str();
    return 0;
}

void uTLSReportSession(SSL* a_pSSL, UPropertyList& a_properties)
{
    const SSL_CIPHER* pCipher = a_pSSL != nullptr ? SSL_get_current_cipher(a_pSSL) : nullptr;
    if (pCipher == nullptr)
        return;
    a_properties.setVar("TunnelTransportSecurityProto", SSL_get_version(a_pSSL));
    a_properties.setVarAsInt("TunnelTransportSecurityCipherStrengthInt", SSL_CIPHER_get_bits(pCipher, nullptr));
    char description[256] = {};
    SSL_CIPHER_description(pCipher, description, sizeof description);
    // "NAME VERSION Kx=.. Au=.. Enc=.. Mac=..": pieces split at blanks, each at its last "=".
    CString strText(description);
    strText.Trim();
    int nStart = 0;
    while (nStart < strText.GetLength()) {
        int nEnd = strText.Find(' ', nStart);
        if (nEnd < 0)
            nEnd = strText.GetLength();
        CString strPiece = strText.Mid(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        const int nEquals = strPiece.ReverseFind('=');
        if (nEquals < 0)
            continue;
        CString strName = strPiece.Left(nEquals);
        CString strValue = strPiece.Mid(nEquals + 1);
        strName.Trim();
        strValue.Trim();
        if (strName == "Kx")
            a_properties.setVar("TunnelTransportSecurityExchAlgo", strValue);
        else if (strName == "Enc")
            a_properties.setVar("TunnelTransportSecurityCipherAlgo", strValue);
        else if (strName == "Mac")
            a_properties.setVar("TunnelTransportSecurityHashAlgo", strValue);
    }
}
