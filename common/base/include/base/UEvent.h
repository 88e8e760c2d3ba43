// Events and the abandonment-aware recursive mutex.
//
// Wait results follow the system's convention: 0 signalled / acquired, 258 (WAIT_TIMEOUT) when the
// time ran out, 128 (WAIT_ABANDONED) when a UMutex's owner thread ended while holding it (the
// caller then holds it), -1 on error. A time of 0 only tests, 0xFFFFFFFF (INFINITE) waits without
// limit. Time-outs run on the monotonic clock except UMutex's (the realtime clock of
// pthread_mutex_timedlock).
#pragma once

#include <base/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

// Manual-reset: stays signalled until reset() and releases every waiter. Automatic reset: one
// successful wait consumes the signal (one waiter released per set()).
class UEvent {
public:
    explicit UEvent(bool a_bManualReset = false, bool a_bInitiallySet = false);
    UEvent(const UEvent&) = delete;
    UEvent& operator=(const UEvent&) = delete;

    void set();
    void reset();
    // 0 when signalled, 258 on time-out.
    int wait(unsigned a_dwMilliseconds);
    bool isSet();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bManualReset;
    bool m_bSet;
};

// Recursive mutex that reports when its owner thread ended (or was cancelled) while holding it.
class UMutex {
public:
    explicit UMutex(bool a_bInitiallyOwned = false);
    ~UMutex();
    UMutex(const UMutex&) = delete;
    UMutex& operator=(const UMutex&) = delete;

    // 0 acquired, 258 timed out, 128 abandoned by its previous owner (now held by the caller),
    // -1 on error.
    int Acquire(unsigned a_dwMilliseconds = INFINITE);
    // true when the caller held it and has released it once.
    bool Release();

private:
    pthread_mutex_t m_mutex;
    bool m_bValid = false;
    std::atomic<unsigned long long> m_owner{0}; // owner thread's identity, 0 when free
    unsigned m_nCount = 0;                      // recursion depth, touched by the owner only
};
