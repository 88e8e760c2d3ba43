// AutoMemory: an owned, growable byte buffer (zero-filled when allocated or grown), freed by
// its destructor. Failed or negative allocations throw UException (code -1,
// "EXCEPTION - %s, %s" with "malloc error (size)" and the size).
#pragma once

#include <base/types.h>

class AutoMemory {
public:
    AutoMemory() = default;
    explicit AutoMemory(int a_nSize);
    ~AutoMemory();
    AutoMemory(AutoMemory&& a_other) noexcept;
    AutoMemory& operator=(AutoMemory&& a_other) noexcept;
    AutoMemory(const AutoMemory&) = delete;
    AutoMemory& operator=(const AutoMemory&) = delete;

    BYTE* data() const { return m_pData; }
    char* get() const { return reinterpret_cast<char*>(m_pData); }
    int size() const { return m_nSize; }
    // Grows by a_nBytes keeping the contents (an empty buffer is allocated); → new data pointer.
    BYTE* expand(int a_nBytes);
    // Grows to at least a_nSize bytes; → data pointer.
    BYTE* ensure(unsigned a_nSize);
    void free();

private:
    BYTE* m_pData = nullptr;
    int m_nSize = 0;
    void resize(long long a_nNewSize);
};
