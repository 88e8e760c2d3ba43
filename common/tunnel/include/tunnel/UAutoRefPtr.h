// Intrusive reference counting of the tunnel library.
// IAutoRef<T>: base of a counted class (UXBuf, UXBufChunk, UChannelChain). A new object has
// count 0; its first holder raises it to 1; the release that drops the last count deletes it.
// UAutoRefPtr<T>: a holder of one counted object (or null). Counts change atomically, so
// copies of one pointer may be taken and dropped on different threads; the object itself is
// not locked.
#pragma once

#include <base/types.h>

#include <atomic>
#include <cstdint>

// Count errors are logged, never thrown (they come from a holder's bug, not from input).
void uAutoRefLogCounterError(const char* a_pszFunction, const char* a_pszText, int64_t a_nValue);
[[noreturn]] void uAutoRefThrowNull();

template <class T>
class IAutoRef {
public:
    IAutoRef() = default;
    IAutoRef(const IAutoRef&) = delete;
    IAutoRef& operator=(const IAutoRef&) = delete;

    virtual ~IAutoRef()
    {
        int64_t n = m_nRefCount.load();
        if (n != 0)
            uAutoRefLogCounterError("IAutoRef::~IAutoRef()", "counter is not 0", n);
    }

    // Takes one count (a holder's).
    void addRef() { m_nRefCount.fetch_add(1); }

    // Gives one count back. → the new count, 0 when the object was deleted, -1 when the
    // count was already below 1 (logged, nothing changed).
    int64_t release()
    {
        int64_t n = m_nRefCount.load();
        if (n < 1) {
            uAutoRefLogCounterError("IAutoRef::release()", "counter is not > 0", n);
            return -1;
        }
        int64_t before = m_nRefCount.fetch_sub(1);
        if (before == 1) {
            delete this;
            return 0;
        }
        int64_t after = before - 1;
        if (after < 0)
            uAutoRefLogCounterError("IAutoRef::release()", "counter < 0", after);
        return after;
    }

    int64_t getRefCount() const { return m_nRefCount.load(); }

private:
    std::atomic<int64_t> m_nRefCount{0};
};

template <class T>
class UAutoRefPtr {
public:
    UAutoRefPtr() = default;
    UAutoRefPtr(T* a_p) : m_p(a_p)
    { // NOLINT: implicit on purpose, as raw assignment is
        if (m_p != nullptr)
            m_p->addRef();
    }
    UAutoRefPtr(const UAutoRefPtr& a_other) : UAutoRefPtr(a_other.m_p) {}
    UAutoRefPtr(UAutoRefPtr&& a_other) noexcept : m_p(a_other.m_p) { a_other.m_p = nullptr; }
    ~UAutoRefPtr() { reset(); }

    UAutoRefPtr& operator=(T* a_p)
    {
        if (a_p == m_p)
            return *this;
        if (a_p != nullptr)
            a_p->addRef();
        T* old = m_p;
        m_p = a_p;
        if (old != nullptr)
            old->release();
        return *this;
    }
    UAutoRefPtr& operator=(const UAutoRefPtr& a_other) { return *this = a_other.m_p; }
    UAutoRefPtr& operator=(UAutoRefPtr&& a_other) noexcept
    {
        if (this != &a_other) {
            reset();
            m_p = a_other.m_p;
            a_other.m_p = nullptr;
        }
        return *this;
    }

    void reset()
    {
        T* old = m_p;
        m_p = nullptr;
        if (old != nullptr)
            old->release();
    }

    // Checked access: a null pointer throws UException "pointer is NULL".
    T* operator->() const
    {
        if (m_p == nullptr)
            uAutoRefThrowNull();
        return m_p;
    }
    T& operator*() const { return *operator->(); }
    T* get() const { return m_p; }

    bool operator==(const T* a_p) const { return m_p == a_p; }
    bool operator!=(const T* a_p) const { return m_p != a_p; }
    bool operator==(const UAutoRefPtr& a_o) const { return m_p == a_o.m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
