#include <base/UEvent.h>

#include <cerrno>
#include <chrono>
#include <ctime>

UEvent::UEvent(bool a_bManualReset, bool a_bInitiallySet) : m_bManualReset(a_bManualReset), m_bSet(a_bInitiallySet) {}

void UEvent::set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSet = true;
    }
    if (m_bManualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void UEvent::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = false;
}

bool UEvent::isSet()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSet;
}

int UEvent::wait(unsigned a_dwMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_bSet; };
    if (a_dwMilliseconds == INFINITE)
        m_cond.wait(lock, ready);
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(a_dwMilliseconds), ready))
        return WAIT_TIMEOUT;
    if (!m_bManualReset)
        m_bSet = false;
    return 0;
}

namespace {
// A thread identity that is never reused (pthread_t values are), so a new thread can never take
// itself for the dead owner of a UMutex.
unsigned long long selfId()
{
    static std::atomic<unsigned long long> s_next{1};
    thread_local const unsigned long long t_id = s_next.fetch_add(1);
    return t_id;
}
} // namespace

UMutex::UMutex(bool a_bInitiallyOwned)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return;
    // Robust: the kernel hands the lock on with EOWNERDEAD when the owner thread ends holding it.
    // Recursion is counted here, above a plain mutex, so the lock itself is taken once per owner.
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(&m_mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    m_bValid = ok;
    if (ok && a_bInitiallyOwned)
        Acquire(INFINITE);
}

UMutex::~UMutex()
{
    if (m_bValid) {
        if (m_owner.load() == selfId())
            pthread_mutex_unlock(&m_mutex);
        pthread_mutex_destroy(&m_mutex);
    }
}

int UMutex::Acquire(unsigned a_dwMilliseconds)
{
    if (!m_bValid)
        return -1;
    const unsigned long long self = selfId();
    if (m_owner.load() == self) {
        ++m_nCount; // only the owner touches the count
        return 0;
    }
    int rc;
    if (a_dwMilliseconds == INFINITE) {
        rc = pthread_mutex_lock(&m_mutex);
    } else if ((rc = pthread_mutex_trylock(&m_mutex)) != EBUSY) {
        // Free, or its owner already gone: no waiting. (This also keeps an already abandoned
        // mutex off timedlock, whose EOWNERDEAD the thread sanitizer does not model.)
    } else if (a_dwMilliseconds == 0) {
        rc = ETIMEDOUT;
    } else {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += a_dwMilliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(a_dwMilliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        do {
            rc = pthread_mutex_timedlock(&m_mutex, &deadline);
        } while (rc == EINTR);
    }
    switch (rc) {
    case 0:
        m_owner.store(self);
        m_nCount = 1;
        return 0;
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    case EOWNERDEAD:
        // The state it guarded is the caller's to judge; the mutex itself stays usable.
        pthread_mutex_consistent(&m_mutex);
        m_owner.store(self);
        m_nCount = 1;
        return WAIT_ABANDONED;
    default:
        return -1;
    }
}

bool UMutex::Release()
{
    if (!m_bValid || m_owner.load() != selfId())
        return false;
    if (--m_nCount == 0) {
        m_owner.store(0);
        pthread_mutex_unlock(&m_mutex);
    }
    return true;
}
