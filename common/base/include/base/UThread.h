// UThread: one system thread at a time running a procedure with an untyped argument.
//
// The owner calls run(); isAlive/isStopped/terminate/GetThreadId may be called from any thread.
// The procedure's result becomes the exit code. An exception that leaves the procedure is caught
// and logged (UBreakException silently) and the exit code is then 0xFFFFFFFF.
//
// Stopping never cancels the system thread: a cancel that lands in a destructor (one that closes
// a socket, say) ends the whole process. terminate() raises the run's stop request and runs the
// wake-up actions the procedure registered (UThread::Wake: shut its socket down, set the event it
// waits on), then waits for the procedure to return. A procedure that blocks therefore registers
// how to wake it, checks isStopRequested() after every wake-up, and sleeps with waitForStop().
// Destroying a UThread whose thread still runs terminates it without a time limit.
#pragma once

#include <base/UEvent.h>
#include <base/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>

typedef unsigned (*UTHREAD_PROC)(void* a_pArg);

class UThread {
public:
    UThread();
    virtual ~UThread();
    UThread(const UThread&) = delete;
    UThread& operator=(const UThread&) = delete;

    // Starts the procedure and returns once the thread runs. false when the previous thread is
    // still alive ("Thread is not finished yet") or the thread cannot be created.
    bool run(UTHREAD_PROC a_pfnProc, void* a_pArg);
    // From the thread's start to its end.
    bool isAlive() const { return m_bAlive.load(); }
    // Waits up to a_nMs (INFINITE: no limit) for the end; true when the thread has ended (or
    // never ran).
    bool isStopped(unsigned a_nMs);
    // Requests the stop, runs the wake-up actions and waits up to a_nMs for the end; true when
    // the thread has ended. A procedure that registered no way to wake it ends only by itself.
    bool terminate(unsigned a_nMs);
    // The system thread id (gettid) of the running or last thread; 0 before the first run.
    pid_t GetThreadId() const { return m_tid.load(); }
    unsigned GetExitCode() const { return m_dwExitCode.load(); }

    // The stop request of the current run (cleared by run()).
    bool isStopRequested() { return m_stop.isSet(); }
    // A sleep that the stop request ends: true when the stop was requested within a_nMs.
    bool waitForStop(unsigned a_nMs) { return m_stop.wait(a_nMs) == 0; }
    // The UThread whose procedure runs on the calling thread; null on other threads.
    static UThread* current();

    // A wake-up action for as long as the object lives: it runs on the thread that requests the
    // stop, or at once when the stop is already requested. Once the destructor returns, the
    // action neither runs nor is running. It must be short and must not take a lock that the
    // procedure holds while it makes or destroys a Wake. Make it after what it wakes (a socket),
    // so that it ends first and never touches a closed descriptor.
    //   UThread::Wake wake(*UThread::current(), [&] { sock.shutdown(SHUT_RDWR); });
    class Wake {
    public:
        Wake(UThread& a_thread, std::function<void()> a_fnWake);
        ~Wake();
        Wake(const Wake&) = delete;
        Wake& operator=(const Wake&) = delete;

    private:
        UThread& m_thread;
        int m_nId;
    };

private:
    static void* threadMain(void* a_pSelf);
    void joinLocked(); // m_lock held; the thread has ended
    void requestStop();
    int addWake(std::function<void()> a_fnWake);
    void removeWake(int a_nId);

    std::mutex m_lock; // serialises run / join / terminate
    pthread_t m_thread{};
    bool m_bJoinable = false;
    std::atomic<bool> m_bAlive{false};
    std::atomic<pid_t> m_tid{0};
    std::atomic<unsigned> m_dwExitCode{0};
    UEvent m_started{true, false};
    UEvent m_ended{true, true};
    UEvent m_stop{true, false};
    std::mutex m_wakeLock; // held while actions run, so a removed one is not running either
    std::map<int, std::function<void()>> m_wakes;
    int m_nNextWake = 1;
    UTHREAD_PROC m_pfnProc = nullptr;
    void* m_pArg = nullptr;
};
