// UCriticalSection: a recursive mutex; UAutoSync: holds one until the end of its scope.
// Any thread may lock a section; the thread that holds it may lock it again and must unlock it as
// often. Also BasicLockable (lock/unlock/try_lock) for the standard lock helpers.
#pragma once

#include <mutex>

class UCriticalSection {
public:
    UCriticalSection() = default;
    UCriticalSection(const UCriticalSection&) = delete;
    UCriticalSection& operator=(const UCriticalSection&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

class UAutoSync {
public:
    explicit UAutoSync(UCriticalSection& a_cs) : m_cs(a_cs) { m_cs.Lock(); }
    explicit UAutoSync(UCriticalSection* a_cs) : m_cs(*a_cs) { m_cs.Lock(); }
    ~UAutoSync() { m_cs.Unlock(); }
    UAutoSync(const UAutoSync&) = delete;
    UAutoSync& operator=(const UAutoSync&) = delete;

private:
    UCriticalSection& m_cs;
};
