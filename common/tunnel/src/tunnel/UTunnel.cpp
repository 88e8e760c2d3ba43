// The tunnel pump.
#include <tunnel/UTunnel.h>

#include <base/AutoMemory.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <base/strings.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/USocketChannel.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Nanoseconds on the monotonic clock (the proxy statistics words).
ULONGLONG monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ULL + static_cast<ULONGLONG>(ts.tv_nsec);
}

unsigned wallClockMs()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<unsigned>(static_cast<ULONGLONG>(tv.tv_sec) * 1000ULL +
                                 static_cast<ULONGLONG>(tv.tv_usec) / 1000ULL);
}

// An open failure worth no further attempt: a refusal rather than a network failure.
bool isFinalOpenFailure(int a_nCode, DWORD a_nError)
{
    return a_nCode != -1 || a_nError == UTunnel::INVALID_SESSION_ERROR || (a_nError >= 300 && a_nError <= 510);
}

void addToSet(SOCKET a_fd, fd_set& a_set, int& a_nHighest)
{
    if (a_fd < 0 || a_fd >= FD_SETSIZE)
        return;
    FD_SET(a_fd, &a_set);
    if (a_fd > a_nHighest)
        a_nHighest = a_fd;
}

bool isInSet(SOCKET a_fd, fd_set& a_set)
{
    return a_fd >= 0 && a_fd < FD_SETSIZE && FD_ISSET(a_fd, &a_set);
}

void setSocketOptions(SOCKET a_fd, bool a_bSendTimeout)
{
    if (a_fd < 0)
        return;
    const int nOne = 1;
    if (setsockopt(a_fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne) != 0)
        ULOG(LOGLEVEL_STANDARD, "%1, %2", "failed to disable Nagle", errno);
    if (!a_bSendTimeout)
        return;
    timeval tv{UTunnel::SEND_TIMEOUT_SECONDS, 0};
    if (setsockopt(a_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        ULOG(LOGLEVEL_STANDARD, "%1, %2", "failed to set send timeout", errno);
}

} // namespace

struct UTunnel::CycleState {
    bool bTunnelData = false;
    bool bServerData = false;
    bool bTunnelDown = false;
    bool bServerDown = false;
    int nServerNotWriteable = 0;
    int nTunnelNotWriteable = 0;
    int nException = 0;
};

UTunnel::UTunnel() : m_pEventHandler(g_puEventHandler) {}

UTunnel::~UTunnel()
{
    try {
        Close();
    } catch (...) { // NOLINT(bugprone-empty-catch): a destructor ends quietly
    }
}

void UTunnel::setClock(Clock a_clock)
{
    m_clock = std::move(a_clock);
}
void UTunnel::setSleep(Sleep a_sleep)
{
    m_sleep = std::move(a_sleep);
}

unsigned UTunnel::nowMs() const
{
    return m_clock ? m_clock() : wallClockMs();
}

void UTunnel::sleepMs(unsigned a_nMs)
{
    if (m_sleep) {
        m_sleep(a_nMs);
        return;
    }
    m_stopSignal.wait(a_nMs);
}

int UTunnel::getAccess()
{
    const int nResult = m_access.Acquire(ACCESS_TIMEOUT_MS);
    if (nResult == 258) {
        ULOG(LOGLEVEL_STANDARD, "%1", "WaitForSingleObject() - timed out");
        return -1;
    }
    if (nResult == 128)
        ULOG(LOGLEVEL_STANDARD, "%1", "WaitForSingleObject() - abandoned");
    return nResult == 0 || nResult == 128 ? 0 : -1;
}

int UTunnel::releaseAccess()
{
    return m_access.Release() ? 0 : 1;
}

bool UTunnel::isRunning()
{
    if (getAccess() != 0)
        return false;
    const bool bRunning = m_worker.isAlive() && m_start.isSet();
    releaseAccess();
    return bRunning;
}

bool UTunnel::isOpen()
{
    if (getAccess() != 0)
        return false;
    const bool bOpen = m_worker.isAlive();
    releaseAccess();
    return bOpen;
}

int UTunnel::Open()
{
    ULOG(LOGLEVEL_EXTENDED, "%1", "enter");
    bool bLocked = false;
    const int nResult = uGuarded("UTunnel::Open() - EXCEPTION", [&] {
        if (isRunning())
            UTHROW(-1, "EXCEPTION - %s", "is already open");
        if (getAccess() != 0)
            UTHROW(-1, "EXCEPTION - %s", "object has undefined state");
        bLocked = true;
        m_bRequestToStop = false;
        m_stopSignal.reset();
        if (!m_worker.run(RunClassProc, this))
            UTHROW(-1, "EXCEPTION - %s, %s", "Create thread failed (last error)",
                   SFormat("%d", static_cast<int>(errno)).GetString());
    });
    if (bLocked)
        releaseAccess();
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "exit", nResult);
    return nResult;
}

int UTunnel::Close()
{
    ULOG(LOGLEVEL_EXTENDED, "%1", "enter");
    bool bLocked = false;
    const int nResult = uGuarded("UTunnel::Close() - EXCEPTION", [&] {
        if (getAccess() != 0)
            UTHROW(-1, "EXCEPTION - %s", " getAccess() failed - object has undefined state!!");
        bLocked = true;
        return m_worker.isAlive() ? _close(true) : 0;
    });
    if (bLocked)
        releaseAccess();
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "exit", nResult);
    return nResult;
}

int UTunnel::Restart()
{
    if (isRunning())
        return -1;
    m_start.set();
    return 0;
}

int UTunnel::setTie(IUTie* a_pTie)
{
    if (isOpen()) {
        ULOG(LOGLEVEL_STANDARD, "%1", "attempt to set parent tie while tunnel is open");
        return -1;
    }
    m_pTie = a_pTie;
    return 0;
}

int UTunnel::setServerSideChannel(IUChannel* a_pChannel)
{
    if (isRunning()) {
        ULOG(LOGLEVEL_STANDARD, "%1", "attempt to set server side channel while tunnel is open");
        return -1;
    }
    m_pServerSideChannel = a_pChannel;
    return 0;
}

int UTunnel::setTunnelSideChannel(IUChannel* a_pChannel)
{
    if (isRunning()) {
        ULOG(LOGLEVEL_STANDARD, "%1", "attempt to set tunnel side channel while tunnel is open");
        return -1;
    }
    m_pTunnelSideChannel = a_pChannel;
    return 0;
}

void UTunnel::setReconnectTimeout(int a_nMs)
{
    m_nReconnectTimeout = a_nMs < 0 ? DEFAULT_RECONNECT_TIMEOUT_MS : static_cast<unsigned>(a_nMs);
    ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "Input, Value Set", a_nMs, m_nReconnectTimeout);
}

void UTunnel::setReconnectDelay(int a_nMs)
{
    m_nReconnectDelay = a_nMs < 0 ? static_cast<int>(DEFAULT_RECONNECT_DELAY_MS) : a_nMs;
    ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "Input, Value Set", a_nMs, m_nReconnectDelay);
}

int UTunnel::EventHandler(unsigned a_nType, unsigned a_nParam, const void* a_pContext1, const void* a_pContext2,
                          const char* a_pszDescription)
{
    if (m_pEventHandler == nullptr)
        return 0;
    return m_pEventHandler->HandleEvent(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription);
}

void UTunnel::LogUserMsg(const char* a_pszServer, unsigned a_nAttempt, const char* a_pszMessage)
{
    uLogRawF(0, "[Tunnel %s (Server: %s, Attempt #%d)] - %s", m_bReconnecting ? "RECONNECT" : "CONNECT",
             a_pszServer != nullptr ? a_pszServer : "", static_cast<int>(a_nAttempt),
             a_pszMessage != nullptr ? a_pszMessage : "");
}

CString UTunnel::tieID()
{
    return m_pTie != nullptr ? m_pTie->getID() : CString("unknown");
}

CString UTunnel::tunnelHost(IUChannel* a_pChannel)
{
    UPropertyList properties;
    if (a_pChannel != nullptr)
        a_pChannel->getProperties(properties);
    return properties.getVar("TunnelHost", "");
}

// Wakes whatever the worker may be blocked on in this channel (and its alternatives): the bottom
// socket is shut down and a connect in progress cancelled. Nothing is closed: the worker may still
// use the descriptor, and a closed number is reused at once.
void UTunnel::wakeChannel(IUChannel* a_pChannel)
{
    for (IUChannel* c = a_pChannel; c != nullptr; c = c->getAlternativeChannel()) {
        IUChannel* pBottom = c;
        while (pBottom->getTransport() != nullptr)
            pBottom = pBottom->getTransport();
        auto* pSocketChannel = dynamic_cast<USocketChannel*>(pBottom);
        if (pSocketChannel == nullptr || pSocketChannel->getSocket() == nullptr)
            continue;
        USocketBlocking* pSocket = pSocketChannel->getSocket();
        if (auto* pEx = dynamic_cast<USocketEx*>(pSocket))
            pEx->cancel();
        pSocket->shutdown(SHUT_RDWR);
    }
}

void UTunnel::wakeWorker()
{
    m_bRequestToStop = true;
    m_stopSignal.set();
    m_start.set();
    wakeChannel(m_pTunnelSideChannel.load());
    wakeChannel(m_pServerSideChannel.load());
    wakeChannel(m_curTunnelChannel.load());
    wakeChannel(m_curServerChannel.load());
}

void UTunnel::closeSide(IUChannel* a_pChannel)
{
    for (IUChannel* c = a_pChannel; c != nullptr; c = c->getAlternativeChannel())
        c->Close();
}

int UTunnel::_close(bool a_bRequestToStop)
{
    ULOG(LOGLEVEL_TRACE, "%1, %2", "enter", static_cast<const void*>(this));
    IUChannel* pTunnelSide = m_pTunnelSideChannel.load();
    IUChannel* pServerSide = m_pServerSideChannel.load();
    const int nResult = uGuarded("UTunnel::_close() - EXCEPTION", [&] {
        if (a_bRequestToStop) {
            m_bRequestToStop = true;
            m_stopSignal.set();
            ULOG(LOGLEVEL_EXTENDED, "%1", "m_bRequestToStop is set");
        }
        const bool bOwnerStopsWorker = a_bRequestToStop && m_worker.isAlive() && UThread::current() != &m_worker;
        if (!bOwnerStopsWorker) {
            closeSide(pTunnelSide);
            closeSide(pServerSide);
        }
        if (!m_worker.isAlive())
            return;
        if (!bOwnerStopsWorker) {
            if (!a_bRequestToStop)
                m_start.reset();
            return;
        }
        wakeWorker();
        ULOG(LOGLEVEL_EXTENDED, "%1", "waiting for working tread to exit");
        if (!m_worker.isStopped(STOP_TIMEOUT_MS)) {
            const pid_t tid = m_worker.GetThreadId();
            ULOG(LOGLEVEL_STANDARD, "%1, %2, %3", "The thread is not responding (TID, timeout in msec)", tid,
                 static_cast<unsigned>(STOP_TIMEOUT_MS));
            if (m_worker.terminate(INFINITE))
                ULOG(LOGLEVEL_STANDARD, "%1, %2", "The thread has been terminated (TID)", tid);
            else
                ULOG(LOGLEVEL_ERROR, "%1, %2", "Failed to terminate thread (TID)", tid);
        }
        // The worker has ended: its channels are nobody else's now.
        closeSide(pTunnelSide);
        closeSide(pServerSide);
    });
    m_pTunnelSideChannel = nullptr;
    m_pServerSideChannel = nullptr;
    ULOG(LOGLEVEL_TRACE, "%1, %2", "exit", nResult);
    return nResult;
}

unsigned UTunnel::RunClassProc(void* a_pThis)
{
    return static_cast<unsigned>(static_cast<UTunnel*>(a_pThis)->RunObjectProc());
}

int UTunnel::RunObjectProc()
{
    ULOG(LOGLEVEL_EXTENDED, "%1", "enter");
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "id", tieID());
    // A terminate() after the stop time-out wakes the worker the same way Close() does.
    UThread::Wake wake(m_worker, [this] { wakeWorker(); });
    m_perf = U_TUNNEL_PROXY_PERF_DATA{};
    m_bReconnecting = false;
    m_curTunnelChannel = nullptr;
    m_curServerChannel = nullptr;
    int nWorkerResult = 0;
    int nLocalFailures = 0;
    int nFarFailures = 0;
    ULOG(LOGLEVEL_EXTENDED, "%1", " waiting to be woke up");
    while (!m_bRequestToStop) {
        if (m_start.wait(INFINITE) != 0)
            break;
        if (m_bRequestToStop) {
            ULOG(LOGLEVEL_EXTENDED, "%1", "Requested to stop. Break the main loop");
            break;
        }
        IUChannel* pTunnelSide = m_pTunnelSideChannel.load();
        IUChannel* pServerSide = m_pServerSideChannel.load();
        if (pTunnelSide == nullptr || pServerSide == nullptr) {
            ULOG(LOGLEVEL_ERROR, "%1, %2, %3", "Invalid parameters", reinterpret_cast<uintptr_t>(pTunnelSide),
                 reinterpret_cast<uintptr_t>(pServerSide));
            _close(false);
        } else {
            runCycle(nLocalFailures, nFarFailures, nWorkerResult);
        }
    }
    if (IUChannel* p = m_curServerChannel.load())
        p->CloseAll();
    if (IUChannel* p = m_curTunnelChannel.load())
        p->CloseAll();
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "exit", static_cast<const void*>(this));
    return nWorkerResult;
}

void UTunnel::runCycle(int& a_nLocalFailures, int& a_nFarFailures, int& a_nWorkerResult)
{
    ULOG(LOGLEVEL_EXTENDED, "%1", "in the next pass of the main loop");
    CycleState state;
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "starts processing, id", tieID());
    AutoMemory buffer;
    try {
        IUChannel* pServer = OpenChannel(m_pServerSideChannel.load(), nullptr, 3);
        m_curServerChannel = pServer;
        if (pServer == nullptr)
            UTHROW(-1, "EXCEPTION - %s, %s", "local side OpenChannel error. Number of attempts",
                   SFormat("%d", static_cast<int>(++a_nLocalFailures)).GetString());
        if (m_bReconnecting && m_pTie != nullptr) {
            ULOG(LOGLEVEL_EXTENDED, "%1", "Notify Host about Reconnection Starts");
            m_pTie->OnReconnecting(true);
        }
        IUChannel* pTunnel = OpenChannel(m_pTunnelSideChannel.load(), pServer, 5);
        m_curTunnelChannel = pTunnel;
        if (pTunnel == nullptr)
            UTHROW(-1, "EXCEPTION - %s, %s", "far side OpenChannel() error. Number of attempts",
                   SFormat("%d", static_cast<int>(++a_nFarFailures)).GetString());
        pTunnel->setProxyStatsObject(&m_perf);
        if (m_bReconnecting && m_pTie != nullptr) {
            ULOG(LOGLEVEL_EXTENDED, "%1", "Notify Host about Reconnection Ends");
            m_pTie->OnReconnecting(false);
            m_bReconnecting = false;
        }
        ULOG(LOGLEVEL_EXTENDED, "%1", "use blocking sockets");
        if (pServer->getReadReadyEvent() != nullptr || pTunnel->getReadReadyEvent() != nullptr)
            ULOG(LOGLEVEL_STANDARD, "%1, %2, %3", "one channel uses overlapped IO (server, tunnel) ",
                 static_cast<const void*>(pServer->getReadReadyEvent()),
                 static_cast<const void*>(pTunnel->getReadReadyEvent()));
        setSocketOptions(pServer->getWriteHandle(), false);
        setSocketOptions(pTunnel->getWriteHandle(), true);
        ULOG(LOGLEVEL_EXTENDED, "%1", "let's pump data");
        state.bTunnelData = pTunnel->isAvailable(0) != 0;
        state.bServerData = pServer->isAvailable(0) != 0;
        buffer = AutoMemory(static_cast<int>(BUFFER_SIZE));
        ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3, %4", "proxy buffer size (send, receive, maxSend)",
             static_cast<unsigned>(BUFFER_SIZE), static_cast<unsigned>(BUFFER_SIZE), buffer.size());
        if (!m_bRequestToStop)
            pump(state, buffer.data());
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        state.nException = e.GetErrorCode();
        uLogCaught("UTunnel::RunObjectProc() - EXCEPTION", nullptr, __FILE__, __LINE__, __func__);
    } catch (const std::exception& e) {
        state.nException = -1;
        uLogCaught("UTunnel::RunObjectProc() - EXCEPTION", e.what(), __FILE__, __LINE__, __func__);
    }
    a_nWorkerResult = state.nException;
    buffer = AutoMemory();
    endCycle(state);
}

void UTunnel::pump(CycleState& s, unsigned char* a_pBuffer)
{
    IUChannel* pServer = m_curServerChannel.load();
    IUChannel* pTunnel = m_curTunnelChannel.load();
    long nWaitUs = 0;
    for (;;) {
        fd_set readSet;
        fd_set writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        if (nWaitUs <= 0)
            nWaitUs = static_cast<long>(IDLE_WAIT_SECONDS) * 1000000L;
        timeval wait{nWaitUs / 1000000L, nWaitUs % 1000000L};
        int nHighestRead = 0;
        int nHighestWrite = 0;
        if (s.bServerData) {
            if (s.nTunnelNotWriteable != 0)
                addToSet(pTunnel->getWriteHandle(), writeSet, nHighestWrite);
            else
                wait = timeval{0, 0};
        } else if (!s.bServerDown) {
            addToSet(pServer->getReadHandle(), readSet, nHighestRead);
        }
        if (s.bTunnelData) {
            if (s.nServerNotWriteable != 0)
                addToSet(pServer->getWriteHandle(), writeSet, nHighestWrite);
            else
                wait = timeval{0, 0};
        } else if (!s.bTunnelDown) {
            addToSet(pTunnel->getReadHandle(), readSet, nHighestRead);
        }
        const int nHighest = nHighestRead > nHighestWrite ? nHighestRead : nHighestWrite;
        const bool bWholeSeconds = wait.tv_sec != 0;
        const bool bWaits = wait.tv_sec != 0 || wait.tv_usec != 0;
        int nSelected = 1;
        if (nHighest > 0) {
            if (bWaits)
                ULOG(LOGLEVEL_TRACE2, "%1", "before select");
            nSelected = select(nHighest + 1, &readSet, &writeSet, nullptr, &wait);
            if (nSelected < 0 && errno == EINTR)
                nSelected = 0;
            if (nSelected < 0)
                UTHROW(-1, "EXCEPTION - %s, %s", "select() error, result",
                       SFormat("%d", static_cast<int>(nSelected)).GetString());
        }
        ULOG(LOGLEVEL_TRACE, "%1, %2, %3, %4", "after select (result  max_fd_read, max_fd_write)", nSelected,
             nHighestRead, nHighestWrite);
        if (nSelected == 0 && bWholeSeconds) {
            ULOG(LOGLEVEL_TRACE2, "%1", "UTunnel::RunObjectProc() - select timeout\n");
            if (uEventHandlerIsUpInternetConnection(m_pEventHandler) == 0) {
                ULOG(LOGLEVEL_ERROR, "%1, %2", "IsUpInternetConnection() result", 0);
                UTHROW(-1, "EXCEPTION - %s", "Internet connection lost");
            }
            if (s.bTunnelDown)
                break;
        }
        if (bWaits)
            ULOG(LOGLEVEL_TRACE, "%1, %2", "select returned", nSelected);
        if (m_bRequestToStop)
            break;
        if (nHighestRead > 0) {
            if (isInSet(pTunnel->getReadHandle(), readSet))
                s.bTunnelData = true;
            if (isInSet(pServer->getReadHandle(), readSet))
                s.bServerData = true;
        }
        ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "after select bServerChannelDataAvailable, bTunnelChannelDataAvailable",
             s.bServerData ? 1 : 0, s.bTunnelData ? 1 : 0);

        if (s.bTunnelData) {
            bool bGo = true;
            if (s.nServerNotWriteable == 0) {
                if (pServer->isWriteable() == 0) {
                    ULOG(LOGLEVEL_EXTENDED, "%1", "server is not writeable");
                    s.nServerNotWriteable = 1;
                    bGo = false;
                }
            } else if (isInSet(pServer->getWriteHandle(), writeSet)) {
                if (s.nServerNotWriteable >= 2)
                    ULOG(LOGLEVEL_STANDARD, "%1, %2", "server was not writeable several times in a row\n",
                         s.nServerNotWriteable);
                s.nServerNotWriteable = 0;
            } else {
                ++s.nServerNotWriteable;
                bGo = false;
            }
            if (bGo) {
                ULOG(LOGLEVEL_TRACE, "%1", "let's read data from tunnel");
                const int n = pTunnel->Read(a_pBuffer, static_cast<int>(BUFFER_SIZE));
                ULOG(LOGLEVEL_TRACE, "%1, %2", "bytes read <<", n);
                if (n < 0)
                    ULOG(LOGLEVEL_TRACE, "%1, %2", "<< TunnelChannel->Read return", n);
                if (n > 0) {
                    const int nWritten = pServer->Write(a_pBuffer, 0, n);
                    ULOG(LOGLEVEL_TRACE, "%1, %2", "<< bytes sent", nWritten);
                    // A partial write loses the rest: that side has failed.
                    if (nWritten != n) {
                        ULOG(LOGLEVEL_ERROR, "%1, %2, %3", "<< ERROR!!! ServerChannel->Write return error", nWritten,
                             pServer->getLastChannelError());
                        s.bServerDown = true;
                        break;
                    }
                } else if (n == -2) {
                    ULOG(LOGLEVEL_EXTENDED, "%1", "<< Remote peer shutdown");
                    s.bTunnelDown = true;
                    if (m_bTryToReconnect == 0)
                        pServer->shutdown(1);
                } else if (n < 0) {
                    ULOG(LOGLEVEL_EXTENDED, "%1", "<< TunnelChannel->Read error\n");
                    s.bTunnelDown = true;
                    if (m_bTryToReconnect == 0)
                        break;
                }
            }
        }
        if (m_bRequestToStop)
            break;

        if (s.bServerData) {
            bool bGo = true;
            if (s.nTunnelNotWriteable == 0) {
                if (pTunnel->isWriteable() == 0) {
                    ULOG(LOGLEVEL_EXTENDED, "%1", "tunnel is not writeable");
                    s.nTunnelNotWriteable = 1;
                    bGo = false;
                }
            } else if (isInSet(pTunnel->getWriteHandle(), writeSet)) {
                if (s.nTunnelNotWriteable >= 2)
                    ULOG(LOGLEVEL_STANDARD, "%1, %2", "tunnel was not writeable several times in a row",
                         s.nTunnelNotWriteable);
                s.nTunnelNotWriteable = 0;
            } else {
                ++s.nTunnelNotWriteable;
                bGo = false;
            }
            if (!bGo)
                ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "send proxy buffer, pending data",
                     static_cast<unsigned>(BUFFER_SIZE), pTunnel->getBufferedDataEgressSize());
            if (bGo) {
                ULOG(LOGLEVEL_TRACE2, "%1", "let's read data from client");
                const ULONGLONG t = monotonicNs();
                m_perf.data[5] = t - m_perf.data[0];
                m_perf.data[0] = t;
                const int n = pServer->Read(a_pBuffer, static_cast<int>(BUFFER_SIZE));
                m_perf.data[1] = monotonicNs();
                ULOG(LOGLEVEL_TRACE, "%1, %2", ">> ServerChannel->Read() returned", n);
                if (n > 0) {
                    const int nWritten = pTunnel->Write(a_pBuffer, 0, n);
                    ULOG(LOGLEVEL_TRACE, "%1, %2", "bytes sent >>", nWritten);
                    if (nWritten != n) {
                        ULOG(LOGLEVEL_ERROR, "%1, %2, %3", ">> ERROR!!! TunnelChannel->Write() return error", nWritten,
                             pTunnel->getLastChannelError());
                        s.bTunnelDown = true;
                        break;
                    }
                } else if (n == -2) {
                    ULOG(LOGLEVEL_EXTENDED, "%1", ">> Local peer shutdown");
                    s.bServerDown = true;
                    pTunnel->shutdown(1);
                } else {
                    ULOG(LOGLEVEL_EXTENDED, "%1, %2", ">> ServerChannel->Read() return error", n);
                    s.bServerDown = true;
                    break;
                }
            }
        }
        if (s.bServerDown && s.bTunnelDown) {
            ULOG(LOGLEVEL_EXTENDED, "%1", "Tunnels closed. Break the main loop");
            break;
        }
        s.bTunnelData = !s.bTunnelDown && pTunnel->isAvailable(0) > 0;
        s.bServerData = !s.bServerDown && pServer->isAvailable(0) > 0;
        ULOG(LOGLEVEL_TRACE, "%1, %2, %3",
             "update data availability (bServerChannelDataAvailable, bTunnelChannelDataAvailable)",
             s.bServerData ? 1 : 0, s.bTunnelData ? 1 : 0);
        ULOG(LOGLEVEL_TRACE, "%1, %2", "tunnel pending data", pTunnel->getBufferedDataEgressSize());
        if (s.bServerData) {
            nWaitUs = 0; // the next pass polls: step "server to tunnel" clears the wait
        } else {
            const int v = pTunnel->OnPushEvent();
            if (v < 0) {
                ULOG(LOGLEVEL_ERROR, "%1, %2, %3", ">> ERROR!!! m_curTunnelChannel->OnPushEvent() return error", v,
                     pTunnel->getLastChannelError());
                s.bTunnelDown = true;
                break;
            }
            nWaitUs = v;
        }
        if (m_bRequestToStop)
            break;
    }
}

bool UTunnel::endCycle(CycleState& s)
{
    ULOGF(LOGLEVEL_EXTENDED, "Finished data pumping, m_bRequestToStop=%d, bServerDown=%d, bTunnelDown=%d",
          m_bRequestToStop ? 1 : 0, s.bServerDown ? 1 : 0, s.bTunnelDown ? 1 : 0);
    if (IUChannel* p = m_curTunnelChannel.load())
        p->setProxyStatsObject(nullptr);
    if (m_bRequestToStop)
        return false;
    if (s.nException != 0) {
        ULOG(LOGLEVEL_EXTENDED, "%1", "loop terminated by exception");
        _close(false);
    } else if (m_bTryToReconnect != 0) {
        if (s.bServerDown) {
            ULOG(LOGLEVEL_EXTENDED, "%1", "server channel is DOWN - we are done");
            _close(false);
        } else {
            if (IUChannel* p = m_curTunnelChannel.load())
                p->Close();
            for (;;) {
                if (m_bRequestToStop)
                    break;
                m_bReconnecting = false;
                const int nAnswer = uEventHandlerNeedReconnect(m_pEventHandler, "");
                if (nAnswer == UEVENT_RESULT_RETRY) {
                    for (unsigned i = 0; i < NEED_RECONNECT_WAIT_SLICES && !m_bRequestToStop; ++i)
                        sleepMs(100);
                    continue;
                }
                if (nAnswer == UEVENT_RESULT_ABORT) {
                    ULOG(LOGLEVEL_EXTENDED, "%1", "reconnection aborted");
                    _close(false);
                    break;
                }
                sleepMs(100);
                m_bReconnecting = true;
                uLogRawF(0, "%s", "Tunnel Channel Disconnected");
                break;
            }
        }
    } else {
        ULOG(LOGLEVEL_EXTENDED, "%1", "processing complete");
        _close(false);
    }
    ULOG(LOGLEVEL_EXTENDED, "%1", "next loop");
    return true;
}

IUChannel* UTunnel::OpenChannel(IUChannel* a_pChannel, IUChannel* a_pOtherSide, unsigned short a_sConnectType)
{
    ULOG(LOGLEVEL_EXTENDED, "enter m_bTryToReconnect=%1, sConnectType=%2", m_bTryToReconnect.load(), a_sConnectType);
    if (a_sConnectType == 5 && m_bTryToReconnect != 0)
        return OpenChannelTimeout(a_pChannel, a_pOtherSide, 0);
    IUChannel* pOpened = nullptr;
    uGuarded("UTunnel::OpenChannel() - EXCEPTION", [&] {
        auto checkOtherSide = [&] {
            if (a_pOtherSide != nullptr && !a_pOtherSide->isOpened())
                UTHROW(-1, "EXCEPTION - %s", "other side channel closed. Dont retry");
        };
        for (;;) {
            int nCode = 0;
            bool bStop = false;
            for (unsigned nAttempt = 1;; ++nAttempt) {
                if (m_bRequestToStop) {
                    ULOG(LOGLEVEL_EXTENDED, "%1", "Request to stop");
                    return;
                }
                checkOtherSide();
                for (IUChannel* c = a_pChannel; c != nullptr;) {
                    nCode = c->Open();
                    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "Open() finished with code", nCode);
                    if (nCode == 0) {
                        pOpened = c;
                        return;
                    }
                    const DWORD nError = c->getLastChannelError();
                    ULOG(LOGLEVEL_STANDARD, "%1, %2, %3", "Open failure. Code, Error", nCode, nError);
                    if (isFinalOpenFailure(nCode, nError)) {
                        bStop = true;
                        break;
                    }
                    c = c->getAlternativeChannel();
                    if (c != nullptr)
                        ULOG(LOGLEVEL_STANDARD, "%1", "try alternative channel");
                }
                checkOtherSide();
                if (m_bRequestToStop || bStop || nAttempt >= MAX_OPEN_ATTEMPTS)
                    break;
                ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3", "Sleep before retry", static_cast<unsigned>(RETRY_SLEEP_MS),
                     m_bRequestToStop.load());
                sleepMs(RETRY_SLEEP_MS);
            }
            if (nCode == 0)
                return;
            if (m_bRequestToStop) {
                ULOG(LOGLEVEL_EXTENDED, "%1", "Requested to stop (II)");
                return;
            }
            const int nAnswer =
                uEventHandlerConnectFailed(m_pEventHandler, tunnelHost(a_pChannel), a_sConnectType,
                                           a_pChannel->getLastChannelError(), a_pChannel->getLastChannelErrorString());
            if (nAnswer == UEVENT_RESULT_RETRY) {
                sleepMs(RETRY_SLEEP_MS);
                ULOG(LOGLEVEL_ERROR, "%1", "Retry");
                continue;
            }
            if (nAnswer == UEVENT_RESULT_ABORT && m_pTie != nullptr)
                m_pTie->OnConnectAborted();
            return;
        }
    });
    return pOpened;
}

IUChannel* UTunnel::OpenChannelTimeout(IUChannel* a_pChannel, IUChannel* a_pOtherSide,
                                       unsigned short /*a_sConnectType*/)
{
    ULOG(LOGLEVEL_TRACE, "%1", "ENTER");
    ASSERT(m_bTryToReconnect == 1);
    IUChannel* pOpened = nullptr;
    bool bGaveUp = false;
    int nEndResult = 0;
    uGuarded("UTunnel::OpenChannelTimeout() - EXCEPTION", [&] {
        const CString strHost = tunnelHost(a_pChannel);
        const unsigned nStart = nowMs();
        auto elapsedMs = [&] {
            const unsigned nNow = nowMs();
            return nNow >= nStart ? nNow - nStart : nNow + (0xFFFFFFFFU - nStart);
        };
        for (unsigned nAttempt = 0;; ++nAttempt) {
            LogUserMsg(strHost, nAttempt, "BEGINS");
            if (m_bRequestToStop) {
                ULOG(LOGLEVEL_EXTENDED, "%1", "Requested to stop");
                LogUserMsg(strHost, nAttempt, "Exit request received...abort reconnect");
                nEndResult = -1;
                return;
            }
            if (a_pOtherSide != nullptr && !a_pOtherSide->isOpened()) {
                ULOG(LOGLEVEL_EXTENDED, "%1", "Loopback side channel closed. Dont retry");
                LogUserMsg(strHost, nAttempt, "PPP disconnected...abort reconnect");
                nEndResult = -1;
                return;
            }
            for (IUChannel* c = a_pChannel; c != nullptr && !m_bRequestToStop;) {
                const int nCode = c->Open();
                const DWORD nError = c->getLastChannelError();
                if (nCode == 0) {
                    LogUserMsg(strHost, nAttempt, "ENDS (SUCCESS)");
                    pOpened = c;
                    return;
                }
                LogUserMsg(strHost, nAttempt,
                           SFormat("ENDS (FAILED - Code: %d. Error: %d. Desc: %s)", nCode, static_cast<int>(nError),
                                   c->getLastChannelErrorString().GetString()));
                if (isFinalOpenFailure(nCode, nError)) {
                    LogUserMsg(
                        strHost, nAttempt,
                        SFormat("Received HTTP %d response - Session Invalid - Abort", static_cast<int>(nError)));
                    bGaveUp = true;
                    nEndResult = (nCode == -1 || nError == INVALID_SESSION_ERROR) ? -1 : nCode;
                    return;
                }
                c = c->getAlternativeChannel();
                if (c != nullptr)
                    uLogRawF(0, "%s", "try alternative channel");
            }
            if (a_pOtherSide != nullptr && !a_pOtherSide->isOpened()) {
                ULOG(LOGLEVEL_EXTENDED, "%1", "Loopback side channel closed. Dont retry");
                LogUserMsg(strHost, nAttempt, "PPP disconnected...Restart reconnection");
                nEndResult = -1;
                return;
            }
            if (m_bRequestToStop)
                return;
            if (elapsedMs() >= m_nReconnectTimeout) {
                LogUserMsg(strHost, nAttempt,
                           SFormat("Maximum Reconnection Timeout reached (%d ms) - Giving up retry...",
                                   static_cast<int>(m_nReconnectTimeout)));
                bGaveUp = true;
                nEndResult = -1;
                return;
            }
            const unsigned nElapsed = elapsedMs();
            int nWait = m_nReconnectDelay;
            if (m_nReconnectDelay > 9999)
                nWait = m_nReconnectDelay;
            else if (nElapsed > 600000)
                nWait = 10000;
            else if (nElapsed > 120000 && m_nReconnectDelay < 3000)
                nWait = 3000;
            LogUserMsg(strHost, nAttempt, SFormat("Waiting for %d ms before next reconnect attempt", nWait));
            for (int n = nWait; n > 0 && !m_bRequestToStop; n -= 500)
                sleepMs(n < 500 ? static_cast<unsigned>(n) : 500U);
        }
    });
    if (m_bRequestToStop) {
        ULOG(LOGLEVEL_EXTENDED, "%1", "Requested to stop (II)");
        ULOG(LOGLEVEL_TRACE, "%1", "exit");
        return nullptr;
    }
    if (pOpened == nullptr && bGaveUp && nEndResult == -1) {
        ULOG(LOGLEVEL_EXTENDED, "%1", "Notify Host about Tunnel Closed");
        if (m_pTie != nullptr)
            m_pTie->OnConnectAborted();
    }
    ULOG(LOGLEVEL_TRACE, "%1", "exit");
    return pOpened;
}
