// An owning holder of one CoreFoundation reference: releases it (CFRelease) when destroyed or
// reset. Move-only. Adopt a reference you own (a Create or Copy result) with the constructor or
// reset(); take one from a Get result with retain().
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

template <class T>
class CFHolder {
public:
    CFHolder() = default;
    explicit CFHolder(T a_ref) : m_ref(a_ref) {}
    ~CFHolder() { reset(); }
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    CFHolder(CFHolder&& a_other) noexcept : m_ref(a_other.release()) {}
    CFHolder& operator=(CFHolder&& a_other) noexcept
    {
        if (this != &a_other)
            reset(a_other.release());
        return *this;
    }

    static CFHolder retain(T a_ref)
    {
        if (a_ref)
            CFRetain(a_ref);
        return CFHolder(a_ref);
    }

    void reset(T a_ref = nullptr)
    {
        T old = std::exchange(m_ref, a_ref);
        if (old)
            CFRelease(old);
    }
    // Gives the reference up without releasing it.
    T release() { return std::exchange(m_ref, nullptr); }
    T get() const { return m_ref; }
    explicit operator bool() const { return m_ref != nullptr; }

private:
    T m_ref = nullptr;
};
