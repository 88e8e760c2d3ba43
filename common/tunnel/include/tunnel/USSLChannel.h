// USSLChannel: the TLS client over any transport channel (a socket channel, or any other
// channel of a stack). OpenSSL talks to the transport through a BIO of our own, never to a
// descriptor. Every live channel registers itself in g_sslChannelsList.
//
// Open opens the transport, then runs the handshake: SNI and the certificate's host name come
// from "TunnelHost". The gateway's certificate is always verified: chain against the system's
// CA store (plus the CA file and folder the handler names through event 40), and the host name
// (or IP address). A certificate that fails raises event 1 (uEventHandlerVerifySSLCert) with
// a CERT_CONTEXT holding this channel and the verification context; only the answer 0 with
// verdict 1 accepts it (a host that lets its user trust a gateway answers so). Any other
// answer, 3 included, keeps the refusal; 0 with another verdict sets the error code 39.
// "CheckServerSSLCertificate" is read and reported but turns nothing off.
// A server asking for a client certificate raises event 4 (uEventHandlerSelectClientCert):
// the handler fills the CERT_CONTEXT it is given (certificate, private key in DER form). A
// handler that gives none and sets the channel's error code meanwhile makes that code the
// handshake's, should the server insist on a certificate (38 otherwise).
//
// Results follow IUChannel: Read → bytes, 0 nothing yet, -2 the peer ended the TLS session or
// closed the connection, -1 error; Write writes all bytes or fails.
// Error codes of a failed Open: 39 certificate refused, 40 host name mismatch, 34 any other
// TLS failure (the text is OpenSSL's reason); the transport's own when it failed to open.
#pragma once

#include <vector>

#include <tunnel/IUChannelImpl.h>

#include <openssl/types.h>

class USSLChannel : public IUChannelImpl {
public:
    enum {
        HANDSHAKE_TIMEOUT_MS = 30000,
        ERROR_SSL_INTERNAL = 34,
        ERROR_CLIENT_CERT_REQUIRED = 38,
        ERROR_SERVER_CERT_REFUSED = 39,
        ERROR_HOST_NAME_MISMATCH = 40,
    };

    explicit USSLChannel(IUChannel* a_pTransport);
    ~USSLChannel() override;

    // Loads OpenSSL's "default" and "legacy" providers once per process (old PKCS#12 files need
    // the legacy one). Every channel calls it; handlers that parse key files may call it first.
    static void InitTLSLibrary();

    // The PEM password callback (OpenSSL's pem_password_cb): asks the key password through
    // event 39 of a_pUserData (an IUEventHandler*) or, when null, g_puEventHandler. A password
    // longer than 256 bytes or than the buffer is refused ("Password size issue"): → -1.
    static int pem_password_cb(char* a_pBuffer, int a_nSize, int a_nRWFlag, void* a_pUserData);

    // The certificate-verification callback (OpenSSL's verify callback) of every channel.
    static int verify_server_cert_cb(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext);

    // Sends the TLS close notify once (how 1 or 2); the transport is left alone.
    int DisconnectFromServer(int a_nHow);

    // What a certificate handler works with.
    SSL_CTX* getSSLContext() const { return m_pContext; }
    SSL* getSSL() const { return m_pSSL; }
    bool isCAStoreLoaded() const { return m_bCAStoreLoaded; }
    void setCAStoreLoaded(bool a_bLoaded) { m_bCAStoreLoaded = a_bLoaded; }
    int getAcceptedCertCount() const { return m_nAcceptedCerts; }
    const CString& getHost() const { return m_strHost; }
    void setLastError(int a_nCode, const char* a_pszText) { setError(a_nCode, a_pszText); }

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_SSL; }
    int Open() override;
    int Close() override;
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    int shutdown(int a_nHow) override;
    int isAvailable(unsigned a_nMilliseconds) override;
    int IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2, void* a_pData) override;
    int setProperties(UPropertyList& a_properties) override;
    // The transport's properties, then "TunnelTransportSecurityProto", "...CipherStrengthInt",
    // "...ExchAlgo", "...CipherAlgo", "...HashAlgo" of an established session, and
    // "CheckServerSSLCertificate" 0 when it was set so.
    int getProperties(UPropertyList& a_properties) override;

    // OpenSSL callbacks (public for the C glue only).
    int onVerify(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext);
    int onClientCert(X509** a_ppCert, EVP_PKEY** a_ppKey);
    int bioRead(char* a_pBuffer, int a_nSize, bool& a_bRetry);
    int bioWrite(const char* a_pBuffer, int a_nSize);

private:
    // The process's client context for the handler's trust store (one reference for the caller).
    static SSL_CTX* clientContext(IUEventHandler* a_pHandler);

    SSL_CTX* m_pContext = nullptr;
    SSL* m_pSSL = nullptr;
    CString m_strHost;
    unsigned short m_nPort = 0;
    bool m_bCheckServerCert = true;
    bool m_bCAStoreLoaded = false;
    int m_nAcceptedCerts = 0;
    bool m_bHandshaking = false;
    long long m_nHandshakeDeadlineMs = 0;
    bool m_bTransportClosed = false;
    bool m_bCloseNotifySent = false;
    bool m_bFatal = false;
    bool m_bHandshakeTimedOut = false;
    bool m_bClientCertAsked = false;
    bool m_bClientCertSent = false;
    int m_nClientCertError = 0; // the code the handler set when it had no certificate to give
    int m_nVerifyRefusal = 0;   // the error code a refused certificate left

    // Gathered writes (CORK_OUTPUT): at most one record's plaintext, the buffer made once.
    static constexpr int kCorkBytes = 16384;
    bool m_bCorked = false;
    int m_nCorked = 0;
    std::vector<unsigned char> m_cork;

    int handshake();
    // Every byte of a_pData through SSL_write; false (the channel failed) otherwise.
    bool writeAll(const unsigned char* a_pData, int a_nCount);
    int flushCorked();
    void freeSession();
    void failTLS(int a_nCode, const char* a_pszWhat);
    // The code of a failed read or write: 34, or the missing client certificate's.
    int failureCode() const;
};
