// A field read and written whole under a lock of its own, as the platform's atomic properties
// are: a thread reading it while another replaces it gets the old or the new value, never a torn
// one. Only the one field is locked; a value is changed by storing a changed copy.
#pragma once

#include <mutex>
#include <utility>

template <class T>
class AtomicProperty {
public:
    AtomicProperty() = default;
    AtomicProperty(T a_value) : m_value(std::move(a_value)) {} // NOLINT: implicit, like the field it replaces
    AtomicProperty(const AtomicProperty& a_other) : m_value(a_other.load()) {}
    AtomicProperty& operator=(const AtomicProperty& a_other)
    {
        if (this != &a_other)
            store(a_other.load());
        return *this;
    }
    AtomicProperty& operator=(T a_value)
    {
        store(std::move(a_value));
        return *this;
    }

    T load() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_value;
    }
    void store(T a_value)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            std::swap(m_value, a_value);
        }
        // The old value ends here, outside the lock.
    }
    operator T() const { return load(); } // NOLINT: reads like the plain field

    // For pointer-like values: the loaded copy keeps the object alive for the whole expression.
    T operator->() const { return load(); }
    explicit operator bool() const { return static_cast<bool>(load()); }

private:
    mutable std::mutex m_lock;
    T m_value{};
};
