// The TLS channel: OpenSSL over the transport channel through a BIO of our own.
#include <tunnel/USSLChannel.h>

#include <base/HostAddress.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UObject.h>
#include <base/UPropertyList.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/Protocol.h>

#include "tls/tls_common.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

int g_nSSLIndex = -1;
BIO_METHOD* g_pBioMethod = nullptr;
OSSL_PROVIDER* g_pDefaultProvider = nullptr;
OSSL_PROVIDER* g_pLegacyProvider = nullptr;
std::once_flag g_initOnce;

// One client context per trust store: building one and loading the store is the dear part of
// an Open, and a context serves any number of sessions at once.
struct ClientContext {
    X509_STORE* store;
    SSL_CTX* context;
};
std::mutex g_contextLock;
std::vector<ClientContext> g_clientContexts;

// Runs before OpenSSL's own clean-up at exit (registered after it).
void releaseTLSLibrary()
{
    {
        std::lock_guard<std::mutex> lock(g_contextLock);
        for (ClientContext& c : g_clientContexts)
            SSL_CTX_free(c.context);
        g_clientContexts.clear();
    }
    uTLSReleaseTrustStores();
    if (g_pLegacyProvider != nullptr)
        OSSL_PROVIDER_unload(g_pLegacyProvider);
    if (g_pDefaultProvider != nullptr)
        OSSL_PROVIDER_unload(g_pDefaultProvider);
    if (g_pBioMethod != nullptr)
        BIO_meth_free(g_pBioMethod);
    g_pLegacyProvider = g_pDefaultProvider = nullptr;
    g_pBioMethod = nullptr;
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

USSLChannel* channelOfBio(BIO* a_pBio)
{
    return static_cast<USSLChannel*>(BIO_get_data(a_pBio));
}

int bioWriteCb(BIO* a_pBio, const char* a_pData, int a_nLength)
{
    BIO_clear_retry_flags(a_pBio);
    USSLChannel* pChannel = channelOfBio(a_pBio);
    return pChannel != nullptr ? pChannel->bioWrite(a_pData, a_nLength) : -1;
}

int bioReadCb(BIO* a_pBio, char* a_pData, int a_nLength)
{
    BIO_clear_retry_flags(a_pBio);
    USSLChannel* pChannel = channelOfBio(a_pBio);
    if (pChannel == nullptr)
        return -1;
    bool bRetry = false;
    const int nResult = pChannel->bioRead(a_pData, a_nLength, bRetry);
    if (bRetry)
        BIO_set_retry_read(a_pBio);
    return nResult;
}

long bioCtrlCb(BIO* /*a_pBio*/, int a_nCmd, long /*a_nArg*/, void* /*a_pArg*/)
{
    return a_nCmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreateCb(BIO* a_pBio)
{
    BIO_set_init(a_pBio, 1);
    return 1;
}

int bioDestroyCb(BIO* a_pBio)
{
    if (a_pBio == nullptr)
        return 0;
    BIO_set_data(a_pBio, nullptr);
    BIO_set_init(a_pBio, 0);
    return 1;
}

USSLChannel* channelOfSSL(const SSL* a_pSSL)
{
    return a_pSSL != nullptr ? static_cast<USSLChannel*>(SSL_get_ex_data(a_pSSL, g_nSSLIndex)) : nullptr;
}

int clientCertCb(SSL* a_pSSL, X509** a_ppCert, EVP_PKEY** a_ppKey)
{
    USSLChannel* pChannel = channelOfSSL(a_pSSL);
    return pChannel != nullptr ? pChannel->onClientCert(a_ppCert, a_ppKey) : 0;
}

// OpenSSL's reason for the latest error in this thread, or the fallback.
CString lastTLSReason(const char* a_pszFallback)
{
    const unsigned long nError = ERR_peek_last_error();
    const char* pszReason = nError != 0 ? ERR_reason_error_string(nError) : nullptr;
    return CString(pszReason != nullptr ? pszReason : a_pszFallback);
}

} // namespace

int USSLChannel::verify_server_cert_cb(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext)
{
    auto* pSSL = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(a_pStoreContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
    USSLChannel* pChannel = channelOfSSL(pSSL);
    return pChannel != nullptr ? pChannel->onVerify(a_nPreverifyOK, a_pStoreContext) : 0;
}

void USSLChannel::InitTLSLibrary()
{
    std::call_once(g_initOnce, [] {
        OPENSSL_init_ssl(0, nullptr);
        // Naming a provider turns off the automatic one, so "default" is loaded as well.
        g_pDefaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        if (g_pDefaultProvider == nullptr)
            ULOG(LOGLEVEL_ERROR, "%1", "cannot load the OpenSSL default provider");
        g_pLegacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        if (g_pLegacyProvider == nullptr)
            ULOG(LOGLEVEL_STANDARD, "%1", "cannot load the OpenSSL legacy provider");
        ERR_clear_error();
        g_nSSLIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        g_pBioMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tunnel transport");
        BIO_meth_set_write(g_pBioMethod, bioWriteCb);
        BIO_meth_set_read(g_pBioMethod, bioReadCb);
        BIO_meth_set_ctrl(g_pBioMethod, bioCtrlCb);
        BIO_meth_set_create(g_pBioMethod, bioCreateCb);
        BIO_meth_set_destroy(g_pBioMethod, bioDestroyCb);
        std::atexit(releaseTLSLibrary);
    });
}

int USSLChannel::pem_password_cb(char* a_pBuffer, int a_nSize, int /*a_nRWFlag*/, void* a_pUserData)
{
    IUEventHandler* pHandler = a_pUserData != nullptr ? static_cast<IUEventHandler*>(a_pUserData) : g_puEventHandler;
    CString strPassword;
    unsigned nFlag = 0;
    int nResult = -1;
    try {
        uEventHandlerGetClientCertKeyPassword(pHandler, nFlag, strPassword);
        const int nLength = strPassword.GetLength();
        if (nLength > 256 || nLength > a_nSize || a_pBuffer == nullptr)
            UTHROW(-1, "EXCEPTION - %s", "Password size issue");
        if (nLength > 0)
            memcpy(a_pBuffer, strPassword.GetString(), static_cast<size_t>(nLength));
        nResult = nLength;
    } catch (const UException&) {
        nResult = -1; // already logged; nothing may unwind through OpenSSL
    } catch (...) {
        nResult = -1;
    }
    CleanString(strPassword);
    return nResult;
}

USSLChannel::USSLChannel(IUChannel* a_pTransport) : IUChannelImpl(a_pTransport)
{
    InitTLSLibrary();
    g_sslChannelsList.addObject(this);
}

USSLChannel::~USSLChannel()
{
    freeSession();
    g_sslChannelsList.removeObject2(this);
}

void USSLChannel::freeSession()
{
    if (m_pSSL != nullptr)
        SSL_free(m_pSSL); // frees the BIO too
    if (m_pContext != nullptr)
        SSL_CTX_free(m_pContext);
    m_pSSL = nullptr;
    m_pContext = nullptr;
    m_bCAStoreLoaded = false;
    m_nAcceptedCerts = 0;
    m_bHandshaking = false;
    m_bTransportClosed = false;
    m_bCloseNotifySent = false;
    m_bFatal = false;
    m_nVerifyRefusal = 0;
    m_bClientCertAsked = false;
    m_nClientCertError = 0;
    m_bClientCertSent = false;
}

int USSLChannel::failureCode() const
{
    // TLS 1.3: a server that wanted a certificate and got none says so after the handshake.
    if (m_bClientCertAsked && !m_bClientCertSent)
        return m_nClientCertError != 0 ? m_nClientCertError : ERROR_CLIENT_CERT_REQUIRED;
    return ERROR_SSL_INTERNAL;
}

void USSLChannel::failTLS(int a_nCode, const char* a_pszWhat)
{
    const CString strText = sfmt("%1: %2", a_pszWhat, lastTLSReason("unknown error"));
    setError(a_nCode, strText);
    ULOG(LOGLEVEL_ERROR, "%1, %2, %3", strText, m_strHost, a_nCode);
    ERR_clear_error();
}

int USSLChannel::setProperties(UPropertyList& a_properties)
{
    m_strHost = a_properties.getVar("TunnelHost", "");
    m_nPort = static_cast<unsigned short>(a_properties.getVarAsInt("TunnelPort", 0));
    m_bCheckServerCert = a_properties.getVarAsInt("CheckServerSSLCertificate", 1) == 1;
    return IUChannelImpl::setProperties(a_properties);
}

int USSLChannel::getProperties(UPropertyList& a_properties)
{
    const int nResult = IUChannelImpl::getProperties(a_properties);
    if (!m_bCheckServerCert)
        a_properties.setVarAsInt("CheckServerSSLCertificate", 0);
    uTLSReportSession(m_pSSL, a_properties);
    return nResult;
}

SSL_CTX* USSLChannel::clientContext(IUEventHandler* a_pHandler)
{
    X509_STORE* pStore = uTLSTrustStore(a_pHandler);
    std::lock_guard<std::mutex> lock(g_contextLock);
    for (const ClientContext& c : g_clientContexts)
        if (c.store == pStore) {
            SSL_CTX_up_ref(c.context);
            return c.context;
        }
    SSL_CTX* pContext = SSL_CTX_new(TLS_client_method());
    if (pContext == nullptr)
        return nullptr;
    SSL_CTX_set_min_proto_version(pContext, tunnel_protocol::kTlsMinVersion);
    SSL_CTX_set_options(pContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_default_passwd_cb(pContext, pem_password_cb);
    if (pStore != nullptr)
        SSL_CTX_set1_cert_store(pContext, pStore);
    SSL_CTX_set_verify(pContext, SSL_VERIFY_PEER, verify_server_cert_cb);
    SSL_CTX_set_client_cert_cb(pContext, clientCertCb);
    g_clientContexts.push_back({pStore, pContext});
    SSL_CTX_up_ref(pContext);
    return pContext;
}

int USSLChannel::Open()
{
    return uGuarded("USSLChannel::Open() - EXCEPTION", [&]() -> int {
        if (m_bOpened && m_pSSL != nullptr)
            return 0;
        const int nTransport = IUChannelImpl::Open(); // opens the transport, clears the error
        if (nTransport < 0 || m_bBypassMode)
            return nTransport;
        m_bOpened = false;
        freeSession();

        m_pContext = clientContext(m_pEventHandler);
        if (m_pContext == nullptr)
            UTHROW(-1, "EXCEPTION - %s", "SSL_CTX_new() failed");
        m_bCAStoreLoaded = true;

        m_pSSL = SSL_new(m_pContext);
        if (m_pSSL == nullptr)
            UTHROW(-1, "EXCEPTION - %s", "SSL_new() failed");
        // A record without application data (a TLS 1.3 session ticket) ends SSL_read with "want
        // read": retrying on the blocking transport would wait for data that may only come once the
        // caller has written (a relay reads only what select showed waiting).
        SSL_clear_mode(m_pSSL, SSL_MODE_AUTO_RETRY);
        SSL_set_ex_data(m_pSSL, g_nSSLIndex, this);
        SSL_set_default_passwd_cb_userdata(m_pSSL, m_pEventHandler);
        BIO* pBio = BIO_new(g_pBioMethod);
        if (pBio == nullptr)
            UTHROW(-1, "EXCEPTION - %s", "BIO_new() failed");
        BIO_set_data(pBio, this);
        SSL_set_bio(m_pSSL, pBio, pBio);

        uTLSExpectName(m_pSSL, m_strHost);

        if (handshake() != 0) {
            freeSession();
            m_bOpened = false;
            return -1;
        }
        m_bOpened = true;
        ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3, %4", "TLS session established", m_strHost, SSL_get_version(m_pSSL),
             SSL_get_cipher_name(m_pSSL));
        return 0;
    });
}

int USSLChannel::handshake()
{
    m_bHandshaking = true;
    m_nHandshakeDeadlineMs = nowMs() + HANDSHAKE_TIMEOUT_MS;
    bool bTimedOut = false;
    int nResult = 0;
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(m_pSSL);
        if (r == 1)
            break;
        const int nError = SSL_get_error(m_pSSL, r);
        const long long nLeft = m_nHandshakeDeadlineMs - nowMs();
        if ((nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE) && !m_bTransportClosed) {
            if (nLeft <= 0 ||
                (nError == SSL_ERROR_WANT_READ && m_pTransport->isAvailable(static_cast<unsigned>(nLeft)) == 0)) {
                bTimedOut = true;
            } else {
                continue;
            }
        }
        if (m_nVerifyRefusal != 0) {
            ULOG(LOGLEVEL_ERROR, "%1, %2, %3", m_strErrorText, m_strHost, m_nVerifyRefusal);
            ERR_clear_error();
        } else if (bTimedOut || m_bHandshakeTimedOut) {
            setError(ERROR_SSL_INTERNAL, "TLS handshake timed out");
            ULOG(LOGLEVEL_ERROR, "%1, %2", "TLS handshake timed out", m_strHost);
        } else if (m_bClientCertAsked && !m_bClientCertSent) {
            failTLS(m_nClientCertError != 0 ? m_nClientCertError : ERROR_CLIENT_CERT_REQUIRED,
                    "SSL_connect() failed, no client certificate");
        } else if (m_bTransportClosed && ERR_peek_last_error() == 0) {
            setError(ERROR_SSL_INTERNAL, "SSL_connect() failed: the peer closed the connection");
            ULOG(LOGLEVEL_ERROR, "%1, %2", m_strErrorText, m_strHost);
        } else {
            failTLS(ERROR_SSL_INTERNAL, "SSL_connect() failed");
        }
        nResult = -1;
        break;
    }
    m_bHandshaking = false;
    m_bHandshakeTimedOut = false;
    return nResult;
}

int USSLChannel::onVerify(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext)
{
    int nRefusal = 0;
    CString strError;
    if (uTLSVerifyVerdict(a_nPreverifyOK, a_pStoreContext, m_strHost, m_pEventHandler, this, nRefusal, strError)) {
        ++m_nAcceptedCerts;
        return 1;
    }
    m_nVerifyRefusal = nRefusal;
    setError(m_nVerifyRefusal, strError);
    return 0;
}

int USSLChannel::onClientCert(X509** a_ppCert, EVP_PKEY** a_ppKey)
{
    m_bClientCertAsked = true;
    STACK_OF(X509_NAME)* pIssuers = SSL_get_client_CA_list(m_pSSL);
    CERT_CONTEXT context;
    context.m_pChannel = this;
    const CERT_CONTEXT* pSelected = &context;
    int nAnswer = -1;
    const auto nErrorBefore = m_nErrorCode;
    try {
        nAnswer = uEventHandlerSelectClientCert(m_pEventHandler, m_strHost, pIssuers, 0, &pSelected);
    } catch (...) {
        nAnswer = -1;
    }
    // A handler that could not read the configured certificate says why in the channel's code.
    if (m_nErrorCode != nErrorBefore && hasOwnError())
        m_nClientCertError = static_cast<int>(m_nErrorCode);
    if (nAnswer != 0 || pSelected == nullptr || pSelected->m_pCertificate == nullptr || pSelected->m_pKey == nullptr ||
        pSelected->m_dwKeyLength == 0) {
        ULOG(LOGLEVEL_STANDARD, "%1, %2, %3", "no client certificate", m_strHost, nAnswer);
        return 0;
    }
    const unsigned char* pDer = pSelected->m_pKey;
    EVP_PKEY* pKey = d2i_AutoPrivateKey(nullptr, &pDer, static_cast<long>(pSelected->m_dwKeyLength));
    if (pKey == nullptr) {
        ULOG(LOGLEVEL_ERROR, "%1, %2", "client key not readable", lastTLSReason(""));
        ERR_clear_error();
        return 0;
    }
    X509_up_ref(pSelected->m_pCertificate);
    *a_ppCert = pSelected->m_pCertificate;
    *a_ppKey = pKey;
    m_bClientCertSent = true;
    return 1;
}

int USSLChannel::bioRead(char* a_pBuffer, int a_nSize, bool& a_bRetry)
{
    if (m_pTransport == nullptr)
        return -1;
    if (m_bHandshaking) {
        const long long nLeft = m_nHandshakeDeadlineMs - nowMs();
        if (nLeft <= 0 || m_pTransport->isAvailable(static_cast<unsigned>(nLeft)) == 0) {
            m_bHandshakeTimedOut = true;
            return -1;
        }
    }
    const int nResult = m_pTransport->Read(reinterpret_cast<unsigned char*>(a_pBuffer), a_nSize);
    if (nResult > 0)
        return nResult;
    if (nResult == 0) {
        a_bRetry = true;
        return -1;
    }
    if (nResult == -2) {
        m_bTransportClosed = true;
        return 0;
    }
    return -1;
}

int USSLChannel::bioWrite(const char* a_pBuffer, int a_nSize)
{
    if (m_pTransport == nullptr)
        return -1;
    const int nResult = m_pTransport->Write(reinterpret_cast<unsigned char*>(const_cast<char*>(a_pBuffer)), 0, a_nSize);
    return nResult > 0 ? nResult : -1;
}

int USSLChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (m_bBypassMode)
        return IUChannelImpl::Read(a_pBuffer, a_nSize);
    if (!m_bOpened || m_pSSL == nullptr)
        return -1;
    if (a_pBuffer == nullptr || a_nSize <= 0)
        return 0;
    // The error queue is left empty on every way out, so it needs no clearing before the call.
    const int r = SSL_read(m_pSSL, a_pBuffer, a_nSize);
    if (r > 0) {
        m_nReceivedBytes += static_cast<ULONGLONG>(r);
        return r;
    }
    const int nError = SSL_get_error(m_pSSL, r);
    if (nError != SSL_ERROR_SSL && !(nError == SSL_ERROR_SYSCALL && !m_bTransportClosed))
        ERR_clear_error();
    switch (nError) {
    case SSL_ERROR_ZERO_RETURN:
        ULOG(LOGLEVEL_EXTENDED, "%1, %2", "the peer ended the TLS session", m_strHost);
        return -2;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return m_bTransportClosed ? -2 : 0;
    case SSL_ERROR_SYSCALL:
        if (m_bTransportClosed)
            return -2;
        [[fallthrough]];
    default:
        m_bFatal = true;
        // TLS 1.3: a server that wanted a certificate and got none says so after the handshake.
        failTLS(failureCode(), "SSL_read() failed");
        return -1;
    }
}

bool USSLChannel::writeAll(const unsigned char* a_pData, int a_nCount)
{
    bool bOK = m_bOpened && m_pSSL != nullptr && a_nCount >= 0 && (a_pData != nullptr || a_nCount == 0);
    int nDone = 0;
    long long nDeadline = 0; // read from the clock only once a retry needs it
    while (bOK && nDone < a_nCount) {
        // The error queue is left empty on every way out, so it needs no clearing before the call.
        const int r = SSL_write(m_pSSL, a_pData + nDone, a_nCount - nDone);
        if (r > 0) {
            nDone += r;
            continue;
        }
        const int nError = SSL_get_error(m_pSSL, r);
        if (nDeadline == 0)
            nDeadline = nowMs() + HANDSHAKE_TIMEOUT_MS;
        if ((nError == SSL_ERROR_WANT_WRITE || nError == SSL_ERROR_WANT_READ) && !m_bTransportClosed &&
            nowMs() < nDeadline) {
            if (nError == SSL_ERROR_WANT_READ)
                m_pTransport->isAvailable(100);
            continue;
        }
        m_bFatal = true;
        failTLS(failureCode(), "SSL_write() failed");
        bOK = false;
    }
    if (!bOK) {
        m_bOpened = false;
        ULOG(LOGLEVEL_STANDARD, "%1, %2, %3", "write failed", m_strHost, a_nCount);
    }
    return bOK;
}

int USSLChannel::flushCorked()
{
    const int n = m_nCorked;
    m_nCorked = 0;
    return n == 0 || writeAll(m_cork.data(), n) ? 0 : -1;
}

int USSLChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    if (m_bBypassMode)
        return IUChannelImpl::Write(a_pBuffer, a_nOffset, a_nCount);
    if (m_bCorked && a_pBuffer != nullptr && a_nCount > 0 && a_nCount <= kCorkBytes && m_bOpened) {
        if (m_nCorked + a_nCount > kCorkBytes && flushCorked() != 0)
            return -1;
        std::memcpy(m_cork.data() + m_nCorked, a_pBuffer + a_nOffset, static_cast<size_t>(a_nCount));
        m_nCorked += a_nCount;
    } else if ((m_nCorked > 0 && flushCorked() != 0) || !writeAll(a_pBuffer + a_nOffset, a_nCount)) {
        return -1;
    }
    m_nSentBytes += static_cast<ULONGLONG>(a_nCount);
    return a_nCount;
}

int USSLChannel::IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2, void* a_pData)
{
    if (m_bBypassMode || (a_msg != UChannelIOControlMsg::CORK_OUTPUT && a_msg != UChannelIOControlMsg::UNCORK_OUTPUT))
        return IUChannelImpl::IOControl(a_msg, a_nParam1, a_nParam2, a_pData);
    if (a_msg == UChannelIOControlMsg::CORK_OUTPUT) {
        if (m_cork.empty())
            m_cork.resize(kCorkBytes);
        m_bCorked = true;
        return 0;
    }
    m_bCorked = false;
    return flushCorked();
}

int USSLChannel::DisconnectFromServer(int a_nHow)
{
    if (m_pSSL == nullptr || m_bCloseNotifySent || m_bFatal || (a_nHow != 1 && a_nHow != 2))
        return -1;
    m_bCloseNotifySent = true;
    ERR_clear_error();
    const int r = SSL_shutdown(m_pSSL); // 0: our close notify is out, the peer's not yet in
    ERR_clear_error();
    return r >= 0 ? 0 : -1;
}

int USSLChannel::shutdown(int a_nHow)
{
    ULOGF(LOGLEVEL_TRACE2, "USSLChannel::shutdown(how %d) - enter\n", a_nHow);
    int nResult = -1;
    if (m_bOpened) {
        if (a_nHow == 1 || a_nHow == 2)
            DisconnectFromServer(a_nHow);
        nResult = m_pTransport != nullptr ? m_pTransport->shutdown(a_nHow) : -1;
    }
    ULOGF(LOGLEVEL_TRACE2, "USSLChannel::shutdown(%d) -exit(%d)\n", a_nHow, nResult);
    return nResult;
}

int USSLChannel::Close()
{
    ULOG(LOGLEVEL_TRACE, "%1", "enter");
    if (!m_bBypassMode) {
        m_bCorked = false;
        m_nCorked = 0;
        if (m_bOpened)
            DisconnectFromServer(2);
        freeSession();
    }
    const int nResult = IUChannelImpl::Close();
    ULOG(LOGLEVEL_TRACE, "%1, %2", "exit", nResult);
    return nResult;
}

int USSLChannel::isAvailable(unsigned a_nMilliseconds)
{
    if (!m_bOpened)
        return -1;
    if (m_pSSL != nullptr && SSL_pending(m_pSSL) > 0)
        return 1;
    if (m_pTransport == nullptr)
        return 0;
    return m_pTransport->isAvailable(a_nMilliseconds) != 0 ? 1 : 0;
}
