// Blocking sockets: TCP (USocketBlocking, and USocketEx whose connect has a time-out and can be
// cancelled from another thread) and UDP (UUDPSocket).
//
// One thread uses a socket object at a time; the one exception is USocketEx::close() (or
// cancel()), which another thread may call to end a connect in progress. Descriptors are
// close-on-exec; sends never raise SIGPIPE. Error code (errno) and text of the last failure are
// the UObject error. Addresses are resolved with the system resolver (host names or numeric
// texts); the first address that connects wins.
#pragma once

#include <base/CString.h>
#include <base/UObject.h>
#include <base/bsd_sockaddr.h>
#include <base/types.h>

#include <atomic>
#include <mutex>

// SOCKET_SHARED: the descriptor belongs to someone else; the object never closes it.
enum SOCKET_SHARING_MODE { SOCKET_NOT_SHARED = 0, SOCKET_SHARED = 1 };

// Traffic counters of a socket object.
struct USOCKET_STATS {
    UINT64 qwBytesReceived;
    UINT64 qwBytesSent;
    UINT64 qwReceiveCalls; // receives that returned data
    UINT64 qwSendCalls;    // sends that passed data
};

class USocketBlocking : public UObject {
public:
    USocketBlocking();
    ~USocketBlocking() override;
    USocketBlocking(const USocketBlocking&) = delete;
    USocketBlocking& operator=(const USocketBlocking&) = delete;

    void setHost(const char* a_pszHost) { m_strHost = a_pszHost; }
    void setPort(unsigned short a_nPort) { m_nPort = a_nPort; }
    const CString& getHost() const { return m_strHost; }
    unsigned short getPort() const { return m_nPort; }
    // With a_bRefuse, connect skips every resolved address of this machine (IsLoopbackAddress)
    // and fails with EACCES when no other is left: for a privileged caller whose destination
    // someone else names, so that it never carries their bytes to a local service.
    void setRefuseLoopback(bool a_bRefuse) { m_bRefuseLoopback = a_bRefuse; }
    bool getRefuseLoopback() const { return m_bRefuseLoopback; }

    // Connects to host and port without a time limit. → 0, or -1 (error set, logged at level 2).
    virtual int connect();

    // Sends all bytes, blocking as needed. → the count sent (less than a_nLength after an
    // error), -1 when nothing could be sent.
    int send(const void* a_pData, int a_nLength);
    int write(const char* a_pszText); // send of the text without its terminating zero
    // One read of at most a_nSize bytes: the count read; -2 when the peer has closed the
    // connection; -1 on an error (logged "receive() failed"); 0 when the read would block or
    // a_nSize is 0.
    int receive(void* a_pBuffer, int a_nSize);
    // Reads one line up to its line feed into a_line (without the line feed and a carriage
    // return before it). a_nTimeoutMs < 0: no time limit; a_nMaxLength < 0: no length limit.
    // → 1 a whole line; 0 the time ran out or a_nMaxLength bytes came without a line feed
    // (a_line holds them); -2 the peer closed first (a_line holds the rest); -1 error.
    int readln(CString& a_line, int a_nTimeoutMs = -1, int a_nMaxLength = -1);

    int shutdown(int a_nHow); // SHUT_RD / SHUT_WR / SHUT_RDWR; → shutdown()'s result
    // Closes the descriptor (a shared one is only forgotten); with a_bShutdown both directions
    // are shut down first. The object can connect again afterwards. → 0 or -1.
    virtual int close(bool a_bShutdown = false);

    // Waits up to a_nMs (0xFFFFFFFF: no limit) for data or the peer's close: 1 ready, 0 time-out,
    // -1 error or no descriptor.
    int isAvailable(unsigned a_nMs);
    // 1 when a send would not block now, 0 when it would, -1 error or no descriptor.
    int isWriteable();

    int getSocket() const { return m_hSocket.load(); }
    // Bytes in the kernel's send queue not yet taken by the peer; 0 without a descriptor.
    int getPendingDataSend();
    const USOCKET_STATS& getStats() const { return m_stats; }
    void resetStats() { m_stats = USOCKET_STATS{}; }

    // Adopts a connected descriptor. → -1 when the object already holds one, else 0.
    int setSocket(int a_hSocket, SOCKET_SHARING_MODE a_mode);

    // The connected peer / local address: numeric text ("" without a connection), or the BSD form.
    CString getPeerIP();
    int getPeerAddress(bsd_sockaddr_storage* a_pAddr);
    int getLocalAddress(bsd_sockaddr_storage* a_pAddr);

protected:
    // Resolves and connects; a_nTimeoutMs < 0 waits without limit; a_hCancel (or -1) becomes
    // readable to cancel. The new descriptor is published under m_lock unless cancelled.
    int connectImpl(int a_nTimeoutMs, int a_hCancel);
    virtual bool isCancelled() const { return false; }
    void setLastError(int a_nErrno, const char* a_pszWhat);

    std::mutex m_lock; // guards publication and closing of m_hSocket
    std::atomic<int> m_hSocket{-1};
    bool m_bShared = false;
    bool m_bRefuseLoopback = false;
    CString m_strHost;
    unsigned short m_nPort = 0;
    USOCKET_STATS m_stats{};
};

class USocketEx : public USocketBlocking {
public:
    enum { MAX_CONNECT_SECONDS = 3600 };
    USocketEx();
    ~USocketEx() override;

    // Connects within a_nSeconds (cut into 1..3600), the host-name lookup included (a lookup
    // given up on ends by itself later). → 0; -1 on failure, time-out (ETIMEDOUT) or
    // cancellation (ECANCELED). Clears the cancel flag first.
    int connect(int a_nSeconds);
    int connect() override { return connect(MAX_CONNECT_SECONDS); }
    // Sets the cancel flag and wakes a connect in progress; safe from any thread.
    void cancel();
    // cancel(), then closes.
    int close(bool a_bShutdown = false) override;
    bool isCancelledFlag() const { return m_bCancel.load(); }

protected:
    bool isCancelled() const override { return m_bCancel.load(); }

private:
    std::atomic<bool> m_bCancel{false};
    int m_hCancelEvent = -1; // eventfd
};

class UUDPSocket : public UObject {
public:
    UUDPSocket();
    ~UUDPSocket() override;
    UUDPSocket(const UUDPSocket&) = delete;
    UUDPSocket& operator=(const UUDPSocket&) = delete;

    void setDstHost(const char* a_pszHost) { m_strDstHost = a_pszHost; }
    void setDstPort(unsigned short a_nPort) { m_nDstPort = a_nPort; }
    const CString& getDstHost() const { return m_strDstHost; }
    unsigned short getDstPort() const { return m_nDstPort; }

    // Stores the source and binds the descriptor to it (an empty host: any address of the
    // family). Throws UException when the address cannot be resolved or the bind fails.
    void bind(const char* a_pszHost, unsigned short a_nPort);
    // Connects the descriptor to the destination. → connect()'s result (0 on success), -1 when
    // the destination cannot be resolved.
    int connect();
    // The descriptor, created with the destination's family on first use (IPv4 without a
    // destination); -1 when it cannot be created.
    int getHandle();
    // poll for readability up to a_nMs: 1 ready, 0 time-out, -1 error (logged "select() error").
    int isAvailable(unsigned a_nMs);
    // Zero-time-out poll for writability: 1 or 0 (0 also on error).
    int isWriteable();
    // On a connected socket: one datagram out / in. send → bytes sent or -1; receive → bytes,
    // 0 when nothing is waiting (non-blocking read) or a_nSize is 0, -1 on error.
    int send(const void* a_pData, int a_nLength);
    int receive(void* a_pBuffer, int a_nSize);
    // Closes the descriptor (a failure is logged "UUDPSocket::close() - closesocket error=").
    // → close()'s result; 0 without a descriptor.
    int close();

private:
    int familyForDestination();

    int m_hSocket = -1;
    CString m_strDstHost;
    unsigned short m_nDstPort = 0;
    CString m_strSrcHost;
    unsigned short m_nSrcPort = 0;
};

// Socket helpers of the base library. (The best local source address for a host,
// getBestSourceIPForHost, belongs here too and comes with the routing helpers.)
class USocketHelper {
public:
    // Resolves host and port for a socket type (SOCK_STREAM, SOCK_DGRAM) and family (AF_UNSPEC
    // for any) into Linux form. → 0, or the resolver's error code.
    static int resolve(const char* a_pszHost, unsigned short a_nPort, int a_nSockType, int a_nFamily,
                       sockaddr_storage* a_pAddr, socklen_t* a_pnLen);
};
