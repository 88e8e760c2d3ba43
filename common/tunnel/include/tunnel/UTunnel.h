// UTunnel: the tunnel pump. Relays bytes both ways between a server-side channel (the local
// connection) and a tunnel-side channel (the stack toward the gateway) on a worker thread of its
// own, one cycle per start signal: open the server side, open the tunnel side (up to seven
// attempts 3 s apart, or with reconnection a time-bounded loop), pump with select() until a
// side goes down, then idle or, when only the tunnel side was lost and reconnection is on, ask
// the host and start the next cycle at once. IUTie is what the pump knows of its owner.
//
// Stopping: Close() raises the stop request, sets the signals the worker waits on and shuts the
// bottom sockets of both sides down (it closes nothing the worker may still be using: a closed
// descriptor does not wake a thread blocked on it and its number is reused at once); the worker
// then closes its channels itself. The pump never creates or deletes a channel.
#pragma once

#include <base/CString.h>
#include <base/UEvent.h>
#include <base/UObject.h>
#include <base/UThread.h>
#include <tunnel/IUChannel.h>

#include <atomic>
#include <functional>

class IUEventHandler;
class UPropertyList;

class IChannelEventHandler : public UObject {
public:
    ~IChannelEventHandler() override = default;
    virtual int EventHandler(unsigned a_nType, unsigned a_nParam, const void* a_pContext1, const void* a_pContext2,
                             const char* a_pszDescription) = 0;
};

// The pump's owner (the tunnel tie). The pump calls getID(), OnReconnecting() and
// OnConnectAborted() from its worker thread.
class IUTie : public UObject {
public:
    ~IUTie() override = default;
    virtual int setSocket(int a_hSocket) = 0;
    virtual int setProperties(UPropertyList& a_properties) = 0;
    virtual int setParams(const char* a_pszParams) = 0;
    virtual void setID(const CString& a_strID) = 0;
    virtual CString getID() = 0;
    virtual IUChannel* getChannel(bool a_bRemote) const = 0;
    virtual unsigned getLastChannelError(bool a_bRemote) const = 0;
    virtual CString getLastChannelErrorString(bool a_bRemote) const = 0;
    virtual int getTrafficCounters(unsigned long long& a_nUpperReceived, unsigned long long& a_nUpperSent,
                                   unsigned long long& a_nWireReceived, unsigned long long& a_nWireSent) = 0;
    virtual int resetStats() = 0;
    virtual int open() = 0;
    virtual int restart() = 0;
    virtual int close() = 0;
    virtual bool isOpened() = 0;
    virtual bool isRunning() = 0;
    virtual bool isLocalPeerClosed() = 0;
    virtual int setEventHandler(IUEventHandler* a_pHandler) = 0;
    virtual bool OnIdleTimeout() = 0;
    virtual bool OnReconnecting(bool a_bStarts) = 0;
    virtual bool OnConnectAborted() = 0;
};

class UTunnel : public IChannelEventHandler {
public:
    enum : unsigned {
        BUFFER_SIZE = 8192,
        MAX_OPEN_ATTEMPTS = 7,
        RETRY_SLEEP_MS = 3000,
        DEFAULT_RECONNECT_TIMEOUT_MS = 900000,
        DEFAULT_RECONNECT_DELAY_MS = 500,
        ACCESS_TIMEOUT_MS = 20000,
        STOP_TIMEOUT_MS = 25000,
        IDLE_WAIT_SECONDS = 3,
        SEND_TIMEOUT_SECONDS = 5,
        NEED_RECONNECT_WAIT_SLICES = 50, // of 100 ms, after the host answered "retry"
        INVALID_SESSION_ERROR = 0xC0000520,
    };
    // Milliseconds from a fixed origin (32-bit wrap is handled); the default is gettimeofday.
    using Clock = std::function<unsigned()>;
    // Sleeps up to the given milliseconds; the default returns early on a stop request.
    using Sleep = std::function<void(unsigned)>;

    UTunnel();
    ~UTunnel() override;
    UTunnel(const UTunnel&) = delete;
    UTunnel& operator=(const UTunnel&) = delete;

    int Open();
    int Close();
    int Restart();
    bool isRunning();
    bool isOpen();
    int getAccess();
    int releaseAccess();

    int setTie(IUTie* a_pTie);
    int setServerSideChannel(IUChannel* a_pChannel);
    int setTunnelSideChannel(IUChannel* a_pChannel);
    void setReconnectTimeout(int a_nMs);
    void setReconnectDelay(int a_nMs);
    unsigned getReconnectTimeout() const { return m_nReconnectTimeout; }
    int getReconnectDelay() const { return m_nReconnectDelay; }
    void setEventHandler(IUEventHandler* a_pHandler) { m_pEventHandler = a_pHandler; }
    // Tests: the clock of the reconnect budget and the sleeps between attempts.
    void setClock(Clock a_clock);
    void setSleep(Sleep a_sleep);

    IUChannel* OpenChannel(IUChannel* a_pChannel, IUChannel* a_pOtherSide, unsigned short a_sConnectType);
    IUChannel* OpenChannelTimeout(IUChannel* a_pChannel, IUChannel* a_pOtherSide, unsigned short a_sConnectType);
    static unsigned RunClassProc(void* a_pThis);
    int RunObjectProc();
    int _close(bool a_bRequestToStop);
    void LogUserMsg(const char* a_pszServer, unsigned a_nAttempt, const char* a_pszMessage);
    int EventHandler(unsigned a_nType, unsigned a_nParam, const void* a_pContext1, const void* a_pContext2,
                     const char* a_pszDescription) override;

    // Reconnection enabled (the tie copies "EnableReconnect" here).
    std::atomic<unsigned> m_bTryToReconnect{0};

private:
    enum class PassEnd { Continue, EndLoop };
    struct CycleState;

    UMutex m_access;
    UEvent m_start{true, false};
    UEvent m_stopSignal{true, false}; // set with the stop request: ends every sleep at once
    UThread m_worker;
    std::atomic<IUChannel*> m_pTunnelSideChannel{nullptr};
    std::atomic<IUChannel*> m_pServerSideChannel{nullptr};
    std::atomic<IUChannel*> m_curTunnelChannel{nullptr};
    std::atomic<IUChannel*> m_curServerChannel{nullptr};
    std::atomic<bool> m_bRequestToStop{false};
    IUTie* m_pTie = nullptr;
    IUEventHandler* m_pEventHandler;
    std::atomic<bool> m_bReconnecting{false};
    unsigned m_nReconnectTimeout = DEFAULT_RECONNECT_TIMEOUT_MS;
    int m_nReconnectDelay = DEFAULT_RECONNECT_DELAY_MS;
    Clock m_clock;
    Sleep m_sleep;
    U_TUNNEL_PROXY_PERF_DATA m_perf{};

    void sleepMs(unsigned a_nMs);
    unsigned nowMs() const;
    CString tieID();
    CString tunnelHost(IUChannel* a_pChannel);
    void runCycle(int& a_nLocalFailures, int& a_nFarFailures, int& a_nWorkerResult);
    void pump(CycleState& a_state, unsigned char* a_pBuffer);
    bool endCycle(CycleState& a_state); // false: the worker's repetition ends
    void wakeWorker();
    static void wakeChannel(IUChannel* a_pChannel);
    static void closeSide(IUChannel* a_pChannel);
};
