#include <base/UThread.h>

#include <base/UErrorLog.h>
#include <base/UException.h>

#include <exception>
#include <unistd.h>

namespace {
thread_local UThread* t_pCurrent = nullptr;
} // namespace

UThread::UThread() = default;

UThread::~UThread()
{
    if (isAlive() && !terminate(INFINITE))
        ULOG_ERROR("%1", "thread did not end");
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bJoinable)
        joinLocked();
}

UThread* UThread::current()
{
    return t_pCurrent;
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
    m_stop.reset();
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

void* UThread::threadMain(void* a_pSelf)
{
    UThread* self = static_cast<UThread*>(a_pSelf);
    self->m_tid.store(static_cast<pid_t>(gettid()));
    t_pCurrent = self;
    self->m_dwExitCode.store(0xFFFFFFFFu); // until the procedure returns
    self->m_started.set();
    try {
        unsigned rc = self->m_pfnProc ? self->m_pfnProc(self->m_pArg) : 0;
        self->m_dwExitCode.store(rc);
    } catch (const UBreakException&) {
    } catch (const UException&) {
        uLogCaught("UThread - EXCEPTION", nullptr, __FILE__, __LINE__, __func__);
    } catch (const std::exception& e) {
        uLogCaught("UThread - EXCEPTION", e.what(), __FILE__, __LINE__, __func__);
    } catch (...) {
        uLogCaught("UThread - EXCEPTION", nullptr, __FILE__, __LINE__, __func__);
    }
    t_pCurrent = nullptr;
    self->m_bAlive.store(false);
    self->m_ended.set();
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

void UThread::requestStop()
{
    m_stop.set();
    std::lock_guard<std::mutex> lock(m_wakeLock);
    for (auto& entry : m_wakes)
        if (entry.second)
            entry.second();
}

bool UThread::terminate(unsigned a_nMs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bJoinable)
            return true;
    }
    if (m_bAlive.load())
        requestStop();
    return isStopped(a_nMs);
}

int UThread::addWake(std::function<void()> a_fnWake)
{
    std::lock_guard<std::mutex> lock(m_wakeLock);
    int id = m_nNextWake++;
    // A stop requested before the action existed would otherwise never wake it.
    if (m_stop.isSet() && a_fnWake)
        a_fnWake();
    m_wakes.emplace(id, std::move(a_fnWake));
    return id;
}

void UThread::removeWake(int a_nId)
{
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_wakes.erase(a_nId);
}

UThread::Wake::Wake(UThread& a_thread, std::function<void()> a_fnWake)
    : m_thread(a_thread), m_nId(a_thread.addWake(std::move(a_fnWake)))
{
}

UThread::Wake::~Wake()
{
    m_thread.removeWake(m_nId);
}
