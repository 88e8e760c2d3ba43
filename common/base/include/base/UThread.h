// UThread: one system thread at a time running a procedure with an untyped argument.
//
// The owner calls run(); isAlive/isStopped/terminate/GetThreadId may be called from any thread.
// The procedure's result becomes the exit code. An exception that leaves the procedure is caught
// and logged (UBreakException silently) and the exit code is then 0xFFFFFFFF, as for a
// terminated thread. terminate() cancels the thread at its next cancellation point (select,
// poll, read, sleep, ...), unwinding its stack, and joins it. Destroying a UThread whose thread
// still runs terminates it without a time limit.
#pragma once

#include <base/UEvent.h>
#include <base/types.h>

#include <atomic>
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
    // Cancels the thread and waits up to a_nMs for its end; true when it has ended.
    bool terminate(unsigned a_nMs);
    // The system thread id (gettid) of the running or last thread; 0 before the first run.
    pid_t GetThreadId() const { return m_tid.load(); }
    unsigned GetExitCode() const { return m_dwExitCode.load(); }

private:
    static void* threadMain(void* a_pSelf);
    void joinLocked(); // m_lock held; the thread has ended

    std::mutex m_lock; // serialises run / join / terminate
    pthread_t m_thread{};
    bool m_bJoinable = false;
    std::atomic<bool> m_bAlive{false};
    std::atomic<pid_t> m_tid{0};
    std::atomic<unsigned> m_dwExitCode{0};
    UEvent m_started{true, false};
    UEvent m_ended{true, true};
    UTHREAD_PROC m_pfnProc = nullptr;
    void* m_pArg = nullptr;
};
