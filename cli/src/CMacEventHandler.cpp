#include <cli/CMacEventHandler.h>

#include <base/CRFCBase64.h>
#include <base/HostAddress.h>
#include <base/StrFormat.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/USSLChannel.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

const char kVerifyFn[] = "MacEventHandler::verifyIdentity()";
const char kMatchFn[] = "MacEventHandler::matchName()";
const char kSelectFn[] = "MacEventHandler::SelectClientCert()";
const char kDefaultCAStore[] = "/etc/ssl/certs";
const size_t kMaxName = 255;

struct FileCloser {
    void operator()(FILE* a_p) const { fclose(a_p); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openFile(const CString& a_strPath)
{
    File f(fopen(a_strPath.c_str(), "rb"));
    if (!f)
        ULOG(LOGLEVEL_ERROR, "File %1 cant be opened", a_strPath);
    return f;
}

// The "*"-less plain names, the wildcard's rules, then the host's first label.
int matchWildcard(const CString& a_c)
{
    const int nStar = a_c.Find('*');
    if (a_c.Find('*', nStar + 1) >= 0)
        UTHROW(-1, "More than one wildcard");
    if (a_c.GetLength() == 1)
        UTHROW(-1, "Only wildcard (without any other domain component) is not allowed");
    const int nDot = a_c.Find('.');
    if (nDot - nStar != 1)
        UTHROW(-1, "wildcard & separator distance != 1 (=%d)", nDot - nStar);
    if (a_c.Find("..") >= 0)
        UTHROW(-1, "domain name is null");
    int nDots = 0;
    for (int i = 0; i < a_c.GetLength(); ++i)
        if (a_c[i] == '.')
            ++nDots;
    if (a_c[a_c.GetLength() - 1] == '.') {
        ULOG(LOGLEVEL_TRACE, "final dot in '%1'", a_c);
        --nDots;
    }
    if (nDots < 2 || nDots > 127)
        UTHROW(-1, "Wrong num. of domains =%d", nDots);
    return nStar;
}

} // namespace

bool CMacEventHandler::matchesHost(X509* a_pCert, const char* a_pszHost)
{
    if (a_pCert == nullptr || a_pszHost == nullptr)
        return false;
    CString strAddress(a_pszHost);
    const int nType = HostAddressType::Parse(strAddress);
    const bool bAddress = nType == HostAddressType::IPV4 || nType == HostAddressType::IPV6;
    strAddress.TrimLeft('[');
    strAddress.TrimRight(']');
    // When the certificate names DNS names or addresses, only they count (RFC 6125): the common
    // name is read only from a certificate without any.
    bool bHasNames = false;
    bool bMatch = false;
    auto* pNames = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(a_pCert, NID_subject_alt_name, nullptr, nullptr));
    if (pNames) {
        const int nCount = std::min(sk_GENERAL_NAME_num(pNames), 100);
        for (int i = 0; i < nCount && !bMatch; ++i) {
            const GENERAL_NAME* pName = sk_GENERAL_NAME_value(pNames, i);
            if (pName->type == GEN_IPADD) {
                bHasNames = true;
                continue;
            }
            if (pName->type != GEN_DNS)
                continue;
            bHasNames = true;
            const int nLen = ASN1_STRING_length(pName->d.dNSName);
            const auto* pData = reinterpret_cast<const char*>(ASN1_STRING_get0_data(pName->d.dNSName));
            if (nLen < 0 || static_cast<size_t>(nLen) > kMaxName || std::memchr(pData, 0, static_cast<size_t>(nLen)))
                break;
            bMatch = matchName(CString(pData, nLen), a_pszHost) == 0;
        }
        GENERAL_NAMES_free(pNames);
    }
    // An address host matches an address entry, as the tunnel library's own check has it.
    if (!bMatch && bAddress && bHasNames)
        bMatch = X509_check_ip_asc(a_pCert, strAddress, 0) == 1;
    if (bMatch || bHasNames)
        return bMatch;
    X509_NAME* pSubject = X509_get_subject_name(a_pCert);
    const int nIndex = X509_NAME_get_index_by_NID(pSubject, NID_commonName, -1);
    if (nIndex < 0)
        return false;
    ASN1_STRING* pCN = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(pSubject, nIndex));
    BIO* pBio = BIO_new(BIO_s_mem());
    if (pBio && ASN1_STRING_print(pBio, pCN) == 1) {
        char* pText = nullptr;
        const long nLen = BIO_get_mem_data(pBio, &pText);
        if (nLen >= 0 && nLen <= 64 && std::memchr(pText, 0, static_cast<size_t>(nLen)) == nullptr)
            bMatch = matchName(CString(pText, static_cast<int>(nLen)), a_pszHost) == 0;
    }
    BIO_free(pBio);
    return bMatch;
}

CMacEventHandler& getMacEventHandler()
{
    static CMacEventHandler s_handler;
    return s_handler;
}

namespace {
// Every portal client and channel of the process asks this handler.
const bool g_bHandlerInstalled = [] {
    g_puEventHandler = &getMacEventHandler();
    return true;
}();
} // namespace

void CMacEventHandler::setParams(const UPropertyList& a_props)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (&a_props == &m_props)
        return;
    m_props = a_props;
}

UPropertyList CMacEventHandler::params()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_props;
}

int CMacEventHandler::getCredentials(CString& a_strUser, CString& a_strPassword)
{
    const UPropertyList props = params();
    if (props.isVarSet("USER") && props.isVarSet("PASSWORD")) {
        a_strUser = props.getVar("USER");
        a_strPassword.Empty();
        CRFCBase64::Decode(props.getVar("PASSWORD"), a_strPassword);
        return 1;
    }
    ULOG_FN(LOGLEVEL_ERROR, "GetQXCredentials()", "No credentials passed");
    return 2;
}

int CMacEventHandler::HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                                  const char* a_pszDescription)
{
    ULOG(LOGLEVEL_EXTENDED, "enter %1", a_nType);
    int nResult;
    switch (a_nType) {
    case EVENT_TYPE_VERIFY_SSL_CERT:
        nResult = verifyServerCert(static_cast<CERT_CONTEXT*>(const_cast<void*>(a_pContext2)),
                                   static_cast<const char*>(a_pContext1));
        break;
    case EVENT_TYPE_SELECT_CLIENT_CERT: {
        auto ppContext = static_cast<const CERT_CONTEXT* const*>(a_pContext2);
        nResult = SelectClientCert(ppContext ? const_cast<CERT_CONTEXT*>(*ppContext) : nullptr);
        break;
    }
    case EVENT_TYPE_GET_CERT_PASSWORD:
        nResult = GetCertPassword(static_cast<unsigned*>(const_cast<void*>(a_pContext1)),
                                  static_cast<CString*>(const_cast<void*>(a_pContext2)));
        break;
    case EVENT_TYPE_GET_CA_CERT:
        nResult = GetCACert(a_nParam, static_cast<CString*>(const_cast<void*>(a_pContext2)));
        break;
    default:
        nResult = UEventHandlerImplBase::HandleEvent(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription);
        break;
    }
    ULOG(LOGLEVEL_EXTENDED, "exit with %1", nResult);
    return nResult;
}

int CMacEventHandler::GetCertPassword(unsigned* a_pnFlag, CString* a_pPassword)
{
    if (a_pPassword == nullptr || a_pnFlag == nullptr)
        return -1;
    const UPropertyList props = params();
    if (props.isVarSet("KEY_PASSWORD")) {
        *a_pnFlag = 0;
        a_pPassword->Empty();
        CRFCBase64::Decode(props.getVar("KEY_PASSWORD"), *a_pPassword);
    } else {
        *a_pnFlag = 1;
    }
    return 0;
}

int CMacEventHandler::GetCACert(unsigned a_nWhich, CString* a_pPath)
{
    if (a_pPath == nullptr)
        return -1;
    const UPropertyList props = params();
    if (a_nWhich == U_CA_CERT_FILE && props.isVarSet(kCACertFileKey))
        *a_pPath = props.getVar(kCACertFileKey);
    else if (a_nWhich == U_CA_CERT_DIR && props.isVarSet(kCACertDirKey))
        *a_pPath = props.getVar(kCACertDirKey);
    return 0;
}

int CMacEventHandler::matchName(const char* a_pszCertName, const char* a_pszHost)
{
    try {
        if (a_pszCertName == nullptr || a_pszHost == nullptr)
            UTHROW(-1, "Invalid function arg");
        CString c(a_pszCertName), u(a_pszHost);
        c.MakeLower();
        u.MakeLower();
        if (c.GetLength() > static_cast<int>(kMaxName) || u.GetLength() > static_cast<int>(kMaxName))
            UTHROW(-1, "FQDN too long!");
        if (c.Find('*') < 0) {
            ULOG(LOGLEVEL_TRACE, "No Wildcard: c='%1' & u='%2'", c, u);
            if (c != u)
                UTHROW(-1, "No Wildcard: names differ");
            return 0;
        }
        int nStar;
        try {
            nStar = matchWildcard(c);
        } catch (const UException& e) {
            ULOG_FN(LOGLEVEL_ERROR, kMatchFn, "%1", e.GetErrorMessage());
            UTHROW(-1, "Wildcard not located appropriately");
        }
        const int nUDot = u.Find('.');
        if (nUDot < 0)
            UTHROW(-1, "'%s' has no DN separator", u.c_str());
        const CString uLeft = u.Left(nUDot), uRight = u.Mid(nUDot);
        const CString cLeft = c.Left(nStar + 1), cRight = c.Mid(nStar + 1);
        ULOG(LOGLEVEL_TRACE, "cLeft='%1',cRight='%2',uLeft='%3',uRight='%4'", cLeft, cRight, uLeft, uRight);
        if (cRight != uRight)
            UTHROW(-1, "FQDN's right component mismatch");
        if (uLeft.IsEmpty() || uLeft[0] == '-' || uLeft[uLeft.GetLength() - 1] == '-')
            UTHROW(-1, "DN component cant start/end with - hyphen.");
        if (uLeft.GetLength() > 63 || uLeft.GetLength() < cLeft.GetLength())
            UTHROW(-1, "length isnt < %d and > 0. Or user left component length is less than expected", 63);
        static const char kAllowed[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
        for (int i = 0; i < uLeft.GetLength(); ++i) {
            if (i < nStar) {
                if (uLeft[i] != cLeft[i])
                    UTHROW(-1, "FQDN's Left component mismatch");
            } else if (std::strchr(kAllowed, uLeft[i]) == nullptr) {
                UTHROW(-1, "Invalid Char in user FQDN");
            }
        }
        return 0;
    } catch (const UException& e) {
        ULOG_FN(LOGLEVEL_ERROR, kMatchFn, "%1", e.GetErrorMessage());
        ULOG_FN(LOGLEVEL_ERROR, kMatchFn, "Match failed between '%1' and '%2'", a_pszCertName ? a_pszCertName : "",
                a_pszHost ? a_pszHost : "");
        return -1;
    }
}

int CMacEventHandler::loadCAStore(X509_STORE* a_pStore)
{
    try {
        CString strFile, strDir;
        if (uEventHandlerGetCACert(this, U_CA_CERT_FILE, strFile) != 0)
            UTHROW(34, "Issue in FLAG_GET_CA_CERT");
        if (uEventHandlerGetCACert(this, U_CA_CERT_DIR, strDir) != 0)
            UTHROW(34, "Issue in FLAG_GET_CA_STORE");
        if (strFile.IsEmpty() && strDir.IsEmpty()) {
            struct stat st {};
            if (stat(kDefaultCAStore, &st) != 0 || !S_ISDIR(st.st_mode)) {
                ULOG(LOGLEVEL_ERROR, "MacEventHandler::loadCAStore()- Default Trusted cert store at=%1, is not valid",
                     kDefaultCAStore);
                UTHROW(30, "Please specify valid CA store");
            }
            ULOG(LOGLEVEL_ERROR,
                 "MacEventHandler::loadCAStore()- Using default Trusted cert store at=%1, for CA cert validation",
                 kDefaultCAStore);
            if (X509_STORE_load_locations(a_pStore, nullptr, kDefaultCAStore) != 1)
                UTHROW(30, "X509_STORE_load_locations() failed");
        } else if (X509_STORE_load_locations(a_pStore, strFile.IsEmpty() ? nullptr : strFile.c_str(),
                                             strDir.IsEmpty() ? nullptr : strDir.c_str()) != 1) {
            UTHROW(30, "X509_STORE_load_locations() failed");
        }
        return 0;
    } catch (const UException& e) {
        ERR_clear_error();
        ULOG(LOGLEVEL_ERROR, "%1", e.GetErrorMessage());
        return e.GetErrorCode();
    } catch (...) {
        ULOG(LOGLEVEL_ERROR, "MacEventHandler::loadCAStore() - EXCEPTION");
        return -1;
    }
}

int CMacEventHandler::verifyServerCert(CERT_CONTEXT* a_pContext, const char* a_pszHost)
{
    const UPropertyList props = params();
    if (props.isVarSet("IGNORE_CERT_CHECK")) {
        // --nocheck: the user's explicit trust.
        if (a_pContext)
            a_pContext->m_dwResult = 1;
        return 0;
    }
    if (!props.isVarSet("TUNNEL_SERVER_LAUNCHER")) {
        ULOG(LOGLEVEL_ERROR, "Not launched from CLI ignoring cert check");
        return 3;
    }
    if (a_pContext == nullptr) {
        ULOG(LOGLEVEL_ERROR, "Error in arguments recieved");
        return 255;
    }
    if (a_pszHost == nullptr || a_pContext->m_pChannel == nullptr || a_pContext->m_pStoreContext == nullptr) {
        a_pContext->m_dwResult = 0;
        ULOG(LOGLEVEL_ERROR, "Error in arguments recieved");
        return 255;
    }
    USSLChannel* pChannel = dynamic_cast<USSLChannel*>(a_pContext->m_pChannel);
    X509_STORE* pStore = X509_STORE_new();
    X509_STORE_CTX* pVerify = X509_STORE_CTX_new();
    struct Release {
        X509_STORE* s;
        X509_STORE_CTX* v;
        ~Release()
        {
            X509_STORE_CTX_free(v);
            X509_STORE_free(s);
        }
    } release{pStore, pVerify};
    try {
        if (pStore == nullptr || pVerify == nullptr)
            UTHROW(34, "X509_STORE_CTX_init() failed");
        // A store of the handler's own: the library's store is shared by every channel.
        const int nLoad = loadCAStore(pStore);
        if (nLoad != 0)
            UTHROW(nLoad, "Trusted CA store load failed");
        if (pChannel)
            pChannel->setCAStoreLoaded(true);
        X509* pLeaf = X509_STORE_CTX_get0_cert(a_pContext->m_pStoreContext);
        STACK_OF(X509)* pChain = X509_STORE_CTX_get0_untrusted(a_pContext->m_pStoreContext);
        if (pLeaf == nullptr || X509_STORE_CTX_init(pVerify, pStore, pLeaf, pChain) != 1)
            UTHROW(34, "X509_STORE_CTX_init() failed");
        if (X509_verify_cert(pVerify) != 1) {
            ULOG_FN(LOGLEVEL_ERROR, kVerifyFn, "%1", X509_verify_cert_error_string(X509_STORE_CTX_get_error(pVerify)));
            ERR_clear_error();
            a_pContext->m_dwResult = 0;
            return 0;
        }
        if (pChannel && pChannel->getAcceptedCertCount() > 0) {
            a_pContext->m_dwResult = 1;
            return 0;
        }
        const bool bMatch = matchesHost(pLeaf, a_pszHost);
        if (!bMatch) {
            ULOG_FN(LOGLEVEL_ERROR, kVerifyFn, " - hostname Mismatch");
            UTHROW(40, " - WARNING!!! Server Certificate URL and user URL Mismatch");
        }
        a_pContext->m_dwResult = 1;
        return 0;
    } catch (const UException& e) {
        ERR_clear_error();
        ULOG(LOGLEVEL_ERROR, "%1", e.GetErrorMessage());
        a_pContext->m_dwResult = static_cast<DWORD>(e.GetErrorCode());
        return 255;
    } catch (...) {
        ULOG(LOGLEVEL_ERROR, "MacEventHandler::EXCEPTION: verify_context_chain()");
        a_pContext->m_dwResult = static_cast<DWORD>(-1);
        return 255;
    }
}

int CMacEventHandler::getPEM(const CString& a_strCert, const CString& a_strKey, X509*& a_pCert, EVP_PKEY*& a_pKey)
{
    a_pCert = nullptr;
    a_pKey = nullptr;
    try {
        if (a_strCert.IsEmpty())
            UTHROW(38, "cert file not specified");
        File f(fopen(a_strCert.c_str(), "rb"));
        if (!f)
            UTHROW(34, "File %s cant be opened", a_strCert.c_str());
        a_pCert = PEM_read_X509(f.get(), nullptr, &USSLChannel::pem_password_cb, nullptr);
        if (a_pCert == nullptr)
            UTHROW(32, "Invalid PEM type cert");
        a_pKey = PEM_read_PrivateKey(f.get(), nullptr, &USSLChannel::pem_password_cb, nullptr);
        if (a_pKey == nullptr) {
            if (a_strKey.IsEmpty())
                UTHROW(37, "Cert found but key couldnt be located");
            File k(fopen(a_strKey.c_str(), "rb"));
            if (!k)
                UTHROW(34, "File %s cant be opened", a_strKey.c_str());
            a_pKey = PEM_read_PrivateKey(k.get(), nullptr, &USSLChannel::pem_password_cb, nullptr);
            if (a_pKey == nullptr)
                UTHROW(37, "Cert found but key couldnt be located");
        }
        ERR_clear_error();
        return 0;
    } catch (const UException& e) {
        ERR_clear_error();
        ULOG(LOGLEVEL_ERROR, "%1", e.GetErrorMessage());
        X509_free(a_pCert);
        EVP_PKEY_free(a_pKey);
        a_pCert = nullptr;
        a_pKey = nullptr;
        return e.GetErrorCode();
    }
}

int CMacEventHandler::SelectClientCert(CERT_CONTEXT* a_pContext)
{
    if (a_pContext == nullptr) {
        ULOG_FN(LOGLEVEL_ERROR, kSelectFn, "Invalid function arg");
        return -1;
    }
    const UPropertyList props = params();
    X509* pCert = nullptr;
    EVP_PKEY* pKey = nullptr;
    try {
        if (a_pContext->m_pChannel == nullptr)
            UTHROW(34, "No Application data found");
        if (!props.isVarSet("CLIENT_CRT_PATH"))
            UTHROW(38, "No Client cert specified");
        const CString strCert = props.getVar("CLIENT_CRT_PATH");
        const CString strKey = props.getVar("CLIENT_KEY_PATH");
        CString strPassword;
        unsigned nNoPassword = 0;
        const int nAsk = uEventHandlerGetClientCertKeyPassword(this, nNoPassword, strPassword);
        if (nAsk != 0 && nAsk != 3)
            UTHROW(34, "Password Handler failed dwRet=%%1");
        USSLChannel::InitTLSLibrary(); // PKCS#12 files of older tools need the legacy provider
        PKCS12* pP12 = nullptr;
        if (File f = openFile(strCert))
            pP12 = d2i_PKCS12_fp(f.get(), nullptr);
        ERR_clear_error();
        if (pP12 != nullptr) {
            STACK_OF(X509)* pExtra = nullptr;
            const int nParsed = PKCS12_parse(pP12, nNoPassword ? nullptr : strPassword.c_str(), &pKey, &pCert, &pExtra);
            PKCS12_free(pP12);
            sk_X509_pop_free(pExtra, X509_free);
            CleanString(strPassword);
            if (nParsed != 1)
                UTHROW(36, "Failed to parse PKCS#12 client cert");
        } else {
            CleanString(strPassword);
            const int nCode = getPEM(strCert, strKey, pCert, pKey);
            if (nCode != 0)
                UTHROW(nCode, "didnt get the cert type or key");
        }
        if (pCert == nullptr || pKey == nullptr)
            UTHROW(32, "cert check passed  but no cert");
        unsigned char* pDer = nullptr;
        const int nDer = i2d_PrivateKey(pKey, &pDer);
        if (nDer <= 0)
            UTHROW(33, "client key not encodable");
        a_pContext->m_pCertificate = pCert;
        a_pContext->m_pKey = pDer;
        a_pContext->m_dwKeyLength = static_cast<DWORD>(nDer);
        EVP_PKEY_free(pKey);
        return 0;
    } catch (const UException& e) {
        ERR_clear_error();
        ULOG_FN(LOGLEVEL_ERROR, kSelectFn, "MacEventHandler::SelectClientCert() - EXCEPTION %1", e.GetErrorMessage());
        X509_free(pCert);
        EVP_PKEY_free(pKey);
        const int nCode = e.GetErrorCode();
        if (auto* pChannel = dynamic_cast<USSLChannel*>(a_pContext->m_pChannel))
            pChannel->setLastError(nCode, e.GetErrorMessage());
        return nCode == 38 ? 3 : -1;
    }
}
