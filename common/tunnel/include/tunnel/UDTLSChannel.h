// UDTLSChannel: the DTLS bottom of a stack (flag 0x80). It owns its UDP endpoint instead of
// standing on a transport; the channels above use it like any other transport. One Read is one
// record in, one Write one record out.
//
// The facade UDTLSChannel forwards to its implementation UDTLSChannelImpl, which does the work
// with OpenSSL's DTLS over a datagram BIO on a UUDPSocket.
//
// Client role (default): the gateway's address comes from the event handler (event 22, one
// index per attempt); "TunnelRealIPDTLS" overrides it; the socket is bound to the best local
// source address for it. A failed handshake is retried with the handler's next address; the
// address that worked is reported back (event 23). "dtls_v1_2_supported" 1 offers DTLS 1.0 and
// 1.2, anything else DTLS 1.0 only (at OpenSSL security level 0, which DTLS 1.0 needs).
// The gateway's certificate is verified exactly as the TLS channel does it: chain against the
// system's store plus the CA file and folder of event 40, the name ("ServerName", else
// "TunnelHost"; an address literal against the certificate's addresses). A certificate that
// fails goes to event 1; only the answer 0 with verdict 1 accepts it. SNI carries the name
// unless it is an address literal. The link MTU is 1280 with path-MTU queries off.
//
// Server role (setServerMode(true), for tests): binds "LocalHost"/"LocalPort", waits for one
// client and accepts it with the certificate and key of "server.pem" in the working directory.
#pragma once

#include <base/CString.h>
#include <tunnel/IUChannelImpl.h>

#include <openssl/types.h>

#include <memory>

class UUDPSocket;
class UDtlsGather;
class UDtlsReceive;

class IUDTLSChannel : public IUChannelImpl {
public:
    IUDTLSChannel() : IUChannelImpl(nullptr) {}
    virtual void setServerMode(bool a_bServer) = 0;
};

class UDTLSChannelImpl : public IUDTLSChannel {
public:
    enum { ERROR_SERVER_CERT_REFUSED = 39, ERROR_HOST_NAME_MISMATCH = 40 };

    UDTLSChannelImpl();
    ~UDTLSChannelImpl() override;

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_DTLS_IMPL; }
    int Open() override;
    int Close() override;
    bool isOpened() override { return m_bOpened; }
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    int shutdown(int a_nHow) override;
    int isAvailable(unsigned a_nMilliseconds) override;
    int isWriteable() override;
    DWORD getLastChannelError() override { return static_cast<DWORD>(m_nErrorCode); }
    CString getLastChannelErrorString() override { return m_strErrorText; }
    int setProperties(UPropertyList& a_properties) override;
    int getProperties(UPropertyList& a_properties) override;
    int getTrafficCounters(ULONGLONG& a_nReceived, ULONGLONG& a_nSent) override;
    SOCKET getReadHandle() override;
    SOCKET getWriteHandle() override { return getReadHandle(); }
    void setServerMode(bool a_bServer) override { m_bServerMode = a_bServer; }
    // CORK_OUTPUT: the records written until UNCORK_OUTPUT leave with one system call, each in
    // its own datagram (a client's connected socket only).
    int IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2, void* a_pData) override;

    // OpenSSL's verify callback; public for the C glue only.
    int onVerify(int a_nPreverifyOK, X509_STORE_CTX* a_pStoreContext);
    const CString& getServerName() const { return m_strServerName; }

private:
    CString m_strRealIP;
    CString m_strTunnelHost;
    unsigned short m_nTunnelPort = 0;
    CString m_strLocalHost;
    unsigned short m_nLocalPort = 0;
    bool m_bCheckServerCert = true;
    bool m_bDTLS12Supported = false;
    SSL_CTX* m_pContext = nullptr;
    SSL* m_pSSL = nullptr;
    std::unique_ptr<UUDPSocket> m_pSocket;
    bool m_bServerMode = false;
    CString m_strServerName;
    std::unique_ptr<UDtlsGather> m_pGather;
    std::unique_ptr<UDtlsReceive> m_pReceive;

    void freeResources();
    void openOnce(int& a_nIndex, int& a_nResolveResult);
    void setUpVerification();
};

class UDTLSChannel : public IUDTLSChannel {
public:
    UDTLSChannel();
    ~UDTLSChannel() override;

    UDTLSChannelImpl* getImpl() const { return m_pImpl.get(); }

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    DWORD getType() override { return U_CHANNEL_DTLS; }
    int Open() override { return m_pImpl->Open(); }
    int Close() override { return m_pImpl->Close(); }
    bool isOpened() override { return m_pImpl->isOpened(); }
    int Read(unsigned char* a_pBuffer, int a_nSize) override { return m_pImpl->Read(a_pBuffer, a_nSize); }
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override
    {
        return m_pImpl->Write(a_pBuffer, a_nOffset, a_nCount);
    }
    int shutdown(int a_nHow) override { return m_pImpl->shutdown(a_nHow); }
    int isAvailable(unsigned a_nMilliseconds) override { return m_pImpl->isAvailable(a_nMilliseconds); }
    int isWriteable() override { return m_pImpl->isWriteable(); }
    DWORD getLastChannelError() override { return m_pImpl->getLastChannelError(); }
    CString getLastChannelErrorString() override { return m_pImpl->getLastChannelErrorString(); }
    int setProperties(UPropertyList& a_properties) override { return m_pImpl->setProperties(a_properties); }
    int getProperties(UPropertyList& a_properties) override { return m_pImpl->getProperties(a_properties); }
    int getTrafficCounters(ULONGLONG& a_nReceived, ULONGLONG& a_nSent) override
    {
        return m_pImpl->getTrafficCounters(a_nReceived, a_nSent);
    }
    int resetStats() override { return m_pImpl->resetStats(); }
    SOCKET getReadHandle() override { return m_pImpl->getReadHandle(); }
    SOCKET getWriteHandle() override { return m_pImpl->getWriteHandle(); }
    void setServerMode(bool a_bServer) override { m_pImpl->setServerMode(a_bServer); }
    int IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2, void* a_pData) override
    {
        return m_pImpl->IOControl(a_msg, a_nParam1, a_nParam2, a_pData);
    }

private:
    std::unique_ptr<UDTLSChannelImpl> m_pImpl;
};
