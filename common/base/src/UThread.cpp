#include <base/UThread.h>

#include <base/UErrorLog.h>
#include <base/UException.h>

#include <cxxabi.h>
#include <exception>
#include <unistd.h>

UThread::UThread() = default;

UThread::~UThread()
{
    if (isAlive() && !terminate(INFINITE))
        ULOG_ERROR("%1", "thread did not end");
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bJoinable)
        joinLocked();
}

void UThread::joinLocked()
{
    pthread_join(m_thread, nullptr);
    m_bJoinable = false;
}

bool UThread::run(UTHREAD_PROC a_pfnProc, void* a_pArg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bAlive.load()) {
        ULOG_ERROR("%1", "Thread is not finished yet");
        return false;
    }
    if (m_bJoinable)
        joinLocked();
    m_pfnProc = a_pfnProc;
    m_pArg = a_pArg;
    m_started.reset();
    m_ended.reset();
    m_dwExitCode.store(0);
    m_bAlive.store(true);
    int rc = pthread_create(&m_thread, nullptr, &UThread::threadMain, this);
    if (rc != 0) {
        m_bAlive.store(false);
        m_ended.set();
        ULOG_ERROR("%1, %2", "pthread_create() failed", rc);
        return false;
    }
    m_bJoinable = true;
    m_started.wait(INFINITE);
    return true;
}

// Cancellation arrives as abi::__forced_unwind, an exception without an object: binding the
// handler's reference to it trips the sanitizer's null-reference check, though it is the
// documented way to let cancellation pass.
__attribute__((no_sanitize("null"))) void* UThread::threadMain(void* a_pSelf)
{
    UThread* self = static_cast<UThread*>(a_pSelf);
    self->m_tid.store(static_cast<pid_t>(gettid()));
    // Runs on every way out, cancellation's unwinding included.
    struct EndMark {
        UThread* t;
        ~EndMark()
        {
            t->m_bAlive.store(false);
            t->m_ended.set();
        }
    } endMark{self};
    self->m_dwExitCode.store(0xFFFFFFFFu); // until the procedure returns
    self->m_started.set();
    try {
        unsigned rc = self->m_pfnProc ? self->m_pfnProc(self->m_pArg) : 0;
        self->m_dwExitCode.store(rc);
    } catch (const abi::__forced_unwind&) {
        throw; // cancellation must unwind to the end of the thread
    } catch (const UBreakException&) {
    } catch (const UException&) {
        uLogCaught("UThread - EXCEPTION", nullptr, __FILE__, __LINE__, __func__);
    } catch (const std::exception& e) {
        uLogCaught("UThread - EXCEPTION", e.what(), __FILE__, __LINE__, __func__);
    } catch (...) {
        uLogCaught("UThread - EXCEPTION", nullptr, __FILE__, __LINE__, __func__);
    }
    return nullptr;
}

bool UThread::isStopped(unsigned a_nMs)
{
    if (m_ended.wait(a_nMs) != 0)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bJoinable && !m_bAlive.load())
        joinLocked();
    return true;
}

bool UThread::terminate(unsigned a_nMs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bJoinable)
            return true;
        if (m_bAlive.load())
            pthread_cancel(m_thread);
    }
    return isStopped(a_nMs);
}
