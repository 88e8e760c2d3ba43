// The DTLS channel: OpenSSL's DTLS over a datagram BIO on the channel's own UDP socket.
#include <tunnel/UDTLSChannel.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <platform/BestSourceIP.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/Protocol.h>
#include <tunnel/USSLChannel.h>

#include "dtls/dtls_gather.h"
#include "tls/tls_common.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

namespace {

// The context options as one literal: SSL_OP_ALL of the OpenSSL the gateways were built against
// (with SSL_OP_LEGACY_SERVER_CONNECT) and SSL_OP_NO_SSLv3. OpenSSL 3's SSL_OP_ALL differs.
constexpr uint64_t kDTLSContextOptions = 0x82000854;
constexpr char kServerPem[] = "server.pem";
// The socket's receive buffer. While the relay writes a burst out, the peer's datagrams (the
// inner TCP's acknowledgements, replies) wait here: the system's default of about 200 KiB
// dropped almost a quarter of them under a 16-stream upload.
constexpr int kDatagramReceiveBuffer = 4 << 20;

// Root (the tunnel daemon) may pass the system's bound; anyone else gets what the bound allows.
void EnlargeReceiveBuffer(int a_hSocket)
{
    const int nBytes = kDatagramReceiveBuffer;
    if (::setsockopt(a_hSocket, SOL_SOCKET, SO_RCVBUFFORCE, &nBytes, sizeof(nBytes)) != 0 &&
        ::setsockopt(a_hSocket, SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof(nBytes)) != 0)
        ULOG(LOGLEVEL_STANDARD, "%1, %2", "Cannot enlarge the receive buffer", errno);
}

int g_nDTLSIndex = -1;
std::once_flag g_indexOnce;

const char* sslErrorName(int a_nCode, char (&a_buffer)[32])
{
    static const char* const kNames[] = {"SSL_ERROR_NONE",
                                         "SSL_ERROR_SSL",
                                         "SSL_ERROR_WANT_READ",
                                         "SSL_ERROR_WANT_WRITE",
                                         "SSL_ERROR_WANT_X509_LOOKUP",
                                         "SSL_ERROR_SYSCALL",
                                         "SSL_ERROR_ZERO_RETURN",
                                         "SSL_ERROR_WANT_CONNECT",
                                         "SSL_ERROR_WANT_ACCEPT"};
    if (a_nCode >= 0 && a_nCode < static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return kNames[a_nCode];
    snprintf(a_buffer, sizeof a_buffer, "SSL_ERROR-%d", a_nCode);
    return a_buffer;
}

int verifyCb(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext)
{
    SSL* pSSL = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(a_pStoreContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* pChannel = pSSL != nullptr ? static_cast<UDTLSChannelImpl*>(SSL_get_ex_data(pSSL, g_nDTLSIndex)) : nullptr;
    return pChannel != nullptr ? pChannel->onVerify(a_nPreverifyOK, a_pStoreContext) : 0;
}

void initOpenSSL()
{
    USSLChannel::InitTLSLibrary(); // providers, error strings: once per process
    std::call_once(g_indexOnce, [] { g_nDTLSIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "OpenSSL version", OpenSSL_version(OPENSSL_VERSION));
}

timeval toTimeval(long a_nMicroseconds)
{
    timeval tv;
    tv.tv_sec = a_nMicroseconds / 1000000;
    tv.tv_usec = a_nMicroseconds % 1000000;
    return tv;
}

} // namespace

UDTLSChannel::UDTLSChannel()
{
    m_pImpl = std::make_unique<UDTLSChannelImpl>();
    if (!m_pImpl)
        UTHROW(-1, "EXCEPTION - %s", "UDTLSChannelImplCreate() failed");
}

UDTLSChannel::~UDTLSChannel() = default;

UDTLSChannelImpl::UDTLSChannelImpl()
{
    ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::UDTLSChannelImpl()", "%1", "enter");
    try {
        initOpenSSL();
    } catch (const UBreakException&) {
    } catch (...) {
        ULOG(LOGLEVEL_ERROR, "%1%2", "EXCEPTION caught: ", "UOpenSSL::init() - EXCEPTION");
        UTHROW(-1, "EXCEPTION - %s", "failed");
    }
    ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::UDTLSChannelImpl()", "%1", "exit");
}

UDTLSChannelImpl::~UDTLSChannelImpl()
{
    Close();
    freeResources();
}

void UDTLSChannelImpl::freeResources()
{
    if (m_pSSL != nullptr)
        SSL_free(m_pSSL); // frees the BIO too
    if (m_pContext != nullptr)
        SSL_CTX_free(m_pContext);
    m_pSSL = nullptr;
    m_pContext = nullptr;
    m_pSocket.reset();
}

int UDTLSChannelImpl::setProperties(UPropertyList& a_properties)
{
    m_strRealIP = a_properties.getVar("TunnelRealIPDTLS", "");
    m_strTunnelHost = a_properties.getVar("TunnelHost", "");
    m_nTunnelPort = static_cast<unsigned short>(a_properties.getVarAsInt("TunnelPort", 0));
    m_strLocalHost = a_properties.getVar("LocalHost", "");
    m_nLocalPort = static_cast<unsigned short>(a_properties.getVarAsInt("LocalPort", 0));
    m_bDTLS12Supported = a_properties.getVarAsUInt("dtls_v1_2_supported", 0) == 1;
    m_strServerName = a_properties.getVar("ServerName", "");
    if (m_strServerName.IsEmpty())
        m_strServerName = m_strTunnelHost;
    m_bCheckServerCert = a_properties.getVarAsInt("CheckServerSSLCertificate", 1) == 1;
    return 0;
}

int UDTLSChannelImpl::getProperties(UPropertyList& a_properties)
{
    a_properties.setVar("TunnelHost", m_strTunnelHost);
    a_properties.setVarAsInt("TunnelPort", m_nTunnelPort);
    a_properties.setVar("LocalHost", m_strLocalHost);
    a_properties.setVarAsInt("LocalPort", m_nLocalPort);
    a_properties.setVar("ServerName", m_strServerName);
    a_properties.setVar("TunnelTransportProto", "UDP");
    a_properties.setVar("ProxyConnection", "Disabled"); // datagrams never go through a proxy
    if (!m_bCheckServerCert)
        a_properties.setVarAsInt("CheckServerSSLCertificate", 0);
    uTLSReportSession(m_pSSL, a_properties);
    return 0;
}

int UDTLSChannelImpl::getTrafficCounters(ULONGLONG& a_nReceived, ULONGLONG& a_nSent)
{
    a_nReceived = m_nReceivedBytes;
    a_nSent = m_nSentBytes;
    return 0;
}

SOCKET UDTLSChannelImpl::getReadHandle()
{
    return m_pSocket ? m_pSocket->getHandle() : -1;
}

int UDTLSChannelImpl::isWriteable()
{
    return m_pSocket ? m_pSocket->isWriteable() : 0;
}

void UDTLSChannelImpl::setUpVerification()
{
    // Always, whatever "CheckServerSSLCertificate" says: only the handler's explicit trust passes a
    // certificate the check refused.
    uTLSLoadTrust(m_pContext, m_pEventHandler);
    SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, verifyCb);
}

int UDTLSChannelImpl::onVerify(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext)
{
    int nRefusal = 0;
    CString strError;
    if (uTLSVerifyVerdict(a_nPreverifyOK, a_pStoreContext, m_strServerName, m_pEventHandler, this, nRefusal, strError))
        return 1;
    setError(nRefusal, strError);
    return 0;
}

// One attempt of Open; throws on failure.
void UDTLSChannelImpl::openOnce(int& a_nIndex, int& a_nResolveResult)
{
    ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::Open()", "%1", "free previous resources");
    freeResources();
    m_pSocket = std::make_unique<UUDPSocket>();

    m_pContext = SSL_CTX_new(m_bServerMode ? DTLS_server_method() : DTLS_client_method());
    if (m_pContext == nullptr)
        UTHROW(-1, "EXCEPTION - %s", "SSL_CTX_new() failed");
    if (!m_bServerMode) {
        const int nVersion = m_bDTLS12Supported ? tunnel_protocol::kDtlsVersion : tunnel_protocol::kDtlsLegacyVersion;
        SSL_CTX_set_min_proto_version(m_pContext, nVersion);
        SSL_CTX_set_max_proto_version(m_pContext, nVersion);
    }
    if (!m_bServerMode && !m_bDTLS12Supported) {
        // OpenSSL 3 refuses DTLS 1.0's signature algorithms above security level 0. That is the
        // connection's level only: the gateway's certificate chain is still verified at the level
        // the TLS channel uses.
        const int nAuthLevel = SSL_CTX_get_security_level(m_pContext);
        SSL_CTX_set_security_level(m_pContext, 0);
        SSL_CTX_set_cipher_list(m_pContext, "DEFAULT:@SECLEVEL=0");
        X509_VERIFY_PARAM_set_auth_level(SSL_CTX_get0_param(m_pContext), nAuthLevel);
    }
    SSL_CTX_set_options(m_pContext, kDTLSContextOptions);
    SSL_CTX_set_mode(m_pContext, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_read_ahead(m_pContext, 1);

    CString strResolved;
    if (m_bServerMode) {
        if (SSL_CTX_use_certificate_chain_file(m_pContext, kServerPem) != 1)
            UTHROW(-1, "EXCEPTION - %s", "SSL_CTX_use_certificate_chain_file() failed");
        if (SSL_CTX_use_PrivateKey_file(m_pContext, kServerPem, SSL_FILETYPE_PEM) != 1)
            UTHROW(-1, "EXCEPTION - %s", "SSL_CTX_use_PrivateKey_file() failed");
        m_pSocket->bind(m_strLocalHost, m_nLocalPort);
    } else {
        setUpVerification();
        m_pSocket->setDstPort(m_nTunnelPort);
        a_nResolveResult = uEventHandlerResolveHostName(m_pEventHandler, m_strTunnelHost, a_nIndex, &strResolved);
        ++a_nIndex;
        if (a_nResolveResult != 0 && a_nResolveResult != 3)
            UTHROW(-1, "EXCEPTION - %s, %u", "Name resolution failed", static_cast<unsigned>(a_nResolveResult));
        CString strDestination;
        if (!m_strRealIP.IsEmpty() && m_strRealIP.CompareNoCase(strResolved) != 0)
            strDestination = m_strRealIP;
        else if (!strResolved.IsEmpty())
            strDestination = strResolved;
        else
            strDestination = m_strTunnelHost;
        m_pSocket->setDstHost(strDestination);
        // The route's source address for an IPv4 destination; an IPv6 address or a host name (no
        // handler resolved it) is left to the system's choice.
        CString strLocal;
        if (HostAddressType::Parse(strDestination) == HostAddressType::IPV4)
            strLocal = getBestSourceIPForHost(strDestination);
        if (!strLocal.IsEmpty()) {
            ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::Open", "%1, %2, %3",
                    "UDP bind to local address (local address , remote address)", strLocal, strResolved);
            m_pSocket->bind(strLocal, 0);
        }
    }

    const int hSocket = m_pSocket->getHandle();
    if (hSocket == -1)
        UTHROW(-1, "EXCEPTION - %s", "UUDPSocket->getHandle() is INVALID_SOCKET");
    EnlargeReceiveBuffer(hSocket);
    BIO* pBio = BIO_new_dgram(hSocket, BIO_NOCLOSE);
    if (pBio == nullptr)
        UTHROW(-1, "EXCEPTION - %s", "BIO_new_dgram failed");
    timeval receiveTimeout = toTimeval(tunnel_protocol::kDtlsSocketTimeoutSec * 1000000L);
    timeval sendTimeout = toTimeval(tunnel_protocol::kDtlsSocketTimeoutSec * 1000000L);
    BIO_ctrl(pBio, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &receiveTimeout);
    BIO_ctrl(pBio, BIO_CTRL_DGRAM_SET_SEND_TIMEOUT, 0, &sendTimeout);

    m_pSSL = SSL_new(m_pContext);
    if (m_pSSL == nullptr) {
        BIO_free(pBio);
        UTHROW(-1, "EXCEPTION - %s, %s", "Failed to initialize new SSL connection",
               ERR_error_string(ERR_get_error(), nullptr));
    }
    // Writes go through the gathering filter once the socket is connected (below).
    SSL_set_bio(m_pSSL, pBio, pBio);
    const long nMinMtu = DTLS_get_link_min_mtu(m_pSSL);
    ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3", "Setting DTLS link MTU (minimum link MTU, new link MTU value)", nMinMtu,
         tunnel_protocol::kDtlsLinkMtu);
    if (nMinMtu < tunnel_protocol::kDtlsLinkMtu) {
        SSL_set_options(m_pSSL, SSL_OP_NO_QUERY_MTU);
        if (DTLS_set_link_mtu(m_pSSL, tunnel_protocol::kDtlsLinkMtu) == 0)
            ULOG(LOGLEVEL_ERROR, "%1, %2", "DTLS_set_link_mtu Failed to set DTLS socket MTU (value)",
                 tunnel_protocol::kDtlsLinkMtu);
    }
    SSL_set_ex_data(m_pSSL, g_nDTLSIndex, this);

    if (m_bServerMode) {
        ULOG(LOGLEVEL_EXTENDED, "%1", "waiting for client to connect");
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(hSocket, &readable);
        select(hSocket + 1, &readable, nullptr, nullptr, nullptr);
        ULOG(LOGLEVEL_EXTENDED, "%1", "client connected");
        SSL_set_accept_state(m_pSSL);
        const int r = SSL_accept(m_pSSL);
        if (r < 0)
            UTHROW(-1, "EXCEPTION - %s, %d", "SSL_accept() failed", r);
    } else {
        uTLSExpectName(m_pSSL, m_strServerName);
        m_pSocket->connect();
        sockaddr_storage peer{};
        socklen_t nPeerLength = sizeof peer;
        if (getpeername(hSocket, reinterpret_cast<sockaddr*>(&peer), &nPeerLength) != 0)
            UTHROW(-1, "EXCEPTION - %s, %d", "getsockname() error", errno);
        BIO_ctrl(pBio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &peer);
        if (!m_pGather)
            m_pGather = std::make_unique<UDtlsGather>();
        if (BIO* pWrite = m_pGather->makeBio(pBio, hSocket))
            SSL_set0_wbio(m_pSSL, pWrite);
        SSL_set_connect_state(m_pSSL);
        ERR_clear_error();
        const int r = SSL_connect(m_pSSL);
        if (r < 1) {
            const int nErrno = errno;
            char name[32];
            UTHROW(-1, "EXCEPTION - %s, %s, %d", "SSL_connect() failed (ssl error, sys error)",
                   sslErrorName(SSL_get_error(m_pSSL, r), name), nErrno);
        }
        // Records arrive in bursts once the tunnel runs: the handshake kept the plain reads.
        if (!m_pReceive)
            m_pReceive = std::make_unique<UDtlsReceive>();
        if (BIO* pRead = m_pReceive->makeBio(pBio, hSocket))
            SSL_set0_rbio(m_pSSL, pRead);
    }
    ULOG(LOGLEVEL_EXTENDED, "%1%2", SSL_get_version(m_pSSL), " session established");
    if (!m_bServerMode && a_nResolveResult == 0 && !strResolved.IsEmpty())
        uEventHandlerSetPreferredIPForHostName(m_pEventHandler, m_strTunnelHost, strResolved);
    clearError(); // a refusal by an earlier address is not this channel's state
    m_bOpened = true;
}

int UDTLSChannelImpl::Open()
{
    ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::Open()", "%1", "enter");
    int nIndex = 0;
    int nResult = 0;
    for (;;) {
        int nResolveResult = -1; // not known yet
        if (isOpened()) {
            nResult = 0;
            break;
        }
        nResult = uGuarded("UDTLSChannelImpl::Open() - EXCEPTION", [&] { openOnce(nIndex, nResolveResult); });
        if (nResult == 0 || m_bServerMode || nResolveResult != 0)
            break;
        ULOG(LOGLEVEL_EXTENDED, "%1", "Retry with next IP address");
    }
    ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::Open()", "%1", "exit");
    return nResult;
}

int UDTLSChannelImpl::IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2,
                                void* a_pData)
{
    if (a_msg != UChannelIOControlMsg::CORK_OUTPUT && a_msg != UChannelIOControlMsg::UNCORK_OUTPUT)
        return IUChannelImpl::IOControl(a_msg, a_nParam1, a_nParam2, a_pData);
    if (!m_bOpened || !m_pGather)
        return 0;
    return m_pGather->setGathering(a_msg == UChannelIOControlMsg::CORK_OUTPUT);
}

int UDTLSChannelImpl::Close()
{
    ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::Close()", "%1", "enter");
    if (m_pGather)
        m_pGather->discard();
    if (m_pReceive)
        m_pReceive->discard();
    if (m_pSocket)
        m_pSocket->close();
    m_bOpened = false;
    ULOG_FN(LOGLEVEL_TRACE, "UDTLSChannelImpl::Close()", "%1", "exit");
    return 0;
}

int UDTLSChannelImpl::shutdown(int /*a_nHow*/)
{
    if (!m_bOpened || m_pSSL == nullptr || !m_pSocket)
        return 0;
    SSL_shutdown(m_pSSL);
    ::shutdown(m_pSocket->getHandle(), SHUT_RDWR);
    return 0;
}

int UDTLSChannelImpl::isAvailable(unsigned a_nMilliseconds)
{
    if (!m_bOpened) {
        ULOG_FN(LOGLEVEL_EXTENDED, "UDTLSChannelImpl::isAvailable()", "%1", "channel is not open");
        return -1;
    }
    if (m_pSSL != nullptr && SSL_pending(m_pSSL) != 0)
        return 1;
    if (m_pReceive && m_pReceive->pending())
        return 1; // taken from the socket with the burst
    if (!m_pSocket)
        return 0;
    return m_pSocket->isAvailable(a_nMilliseconds) != 0 ? 1 : 0;
}

int UDTLSChannelImpl::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (!m_bOpened) {
        ULOG_FN(LOGLEVEL_EXTENDED, "UDTLSChannelImpl::Read()", "%1", "channel is not open");
        return -1;
    }
    if (a_nSize == 0)
        return 0;
    // The error queue is left empty on every way out, so it needs no clearing before the call.
    const int r = SSL_read(m_pSSL, a_pBuffer, a_nSize);
    if (r > 0) {
        ULOG_FN(LOGLEVEL_TRACE2, "UDTLSChannelImpl::Read()", "%1, %2", "read data", r);
        m_nReceivedBytes += static_cast<ULONGLONG>(r);
        return r;
    }
    const int nErrno = errno;
    const int nError = SSL_get_error(m_pSSL, r);
    ERR_clear_error();
    char name[32];
    ULOG_FN(LOGLEVEL_ERROR, "UDTLSChannelImpl::Read", "%1, %2, %3", "SSL_read() error (ssl error, wsa error) ",
            sslErrorName(nError, name), nErrno);
    ULOG_FN(LOGLEVEL_ERROR, "UDTLSChannelImpl::Read", "%1, %2", "buf size to read", a_nSize);
    if (nError == SSL_ERROR_NONE || nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE)
        return 0; // e.g. no record within the receive time-out
    if (nError == SSL_ERROR_SYSCALL && nErrno == ENOBUFS) {
        ULOG(LOGLEVEL_STANDARD, "%1",
             "ENOBUFS recieved: The system is unable to allocate an internal buffer. The operation may "
             "succeed when buffers become available.");
        return 0;
    }
    if (nError == SSL_ERROR_SYSCALL || nError == SSL_ERROR_ZERO_RETURN) {
        if (nError == SSL_ERROR_SYSCALL && nErrno == EMSGSIZE)
            ULOG(LOGLEVEL_STANDARD, "%1", "EMSGSIZE recieved");
        ULOG_FN(LOGLEVEL_ERROR, "DTLSChannelImpl::Read", "%1", "Transport connectection closed");
    }
    return -1;
}

int UDTLSChannelImpl::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    if (!m_bOpened) {
        ULOG_FN(LOGLEVEL_EXTENDED, "UDTLSChannelImpl::Write()", "%1", "channel is not open");
        return -1;
    }
    if (a_nCount == 0)
        return 0;
    // The error queue is left empty on every way out, so it needs no clearing before the call.
    const int r = SSL_write(m_pSSL, a_pBuffer + a_nOffset, a_nCount);
    if (r >= 1) {
        ULOG_FN(LOGLEVEL_TRACE2, "UDTLSChannelImpl::Write()", "%1, %2", "write data", r);
        m_nSentBytes += static_cast<ULONGLONG>(r);
        return r;
    }
    const int nErrno = errno;
    const int nError = SSL_get_error(m_pSSL, r);
    ERR_clear_error();
    char name[32];
    ULOG_FN(LOGLEVEL_ERROR, "UDTLSChannelImpl::Write", "%1, %2, %3", "SSL_write() error (ssl error, wsa error)",
            sslErrorName(nError, name), nErrno);
    ULOG_FN(LOGLEVEL_ERROR, "UDTLSChannelImpl::Write", "%1, %2", "buf size to write", a_nCount);
    switch (nError) {
    case SSL_ERROR_NONE:
        return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return a_nCount; // a datagram the system can't take is dropped, as UDP drops it
    case SSL_ERROR_SYSCALL:
        if (nErrno == ENOBUFS) {
            ULOG(LOGLEVEL_STANDARD, "%1", "ENOBUFS recieved: The output queue for a network interface was full.");
            return a_nCount;
        }
        if (nErrno == EMSGSIZE) {
            ULOG(LOGLEVEL_STANDARD, "%1",
                 "EMSGSIZE recieved: The socket requires that message be sent atomically, and the size of "
                 "the message to be sent makes this impossible.");
            return a_nCount;
        }
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        ULOG(LOGLEVEL_ERROR, "%1", "Transport connectection closed");
        return -2;
    default:
        return -2;
    }
}
