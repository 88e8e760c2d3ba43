#include <base/AutoMemory.h>

#include <base/UException.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

AutoMemory::AutoMemory(int a_nSize)
{
    resize(a_nSize);
}

AutoMemory::~AutoMemory()
{
    std::free(m_pData);
}

AutoMemory::AutoMemory(AutoMemory&& a_other) noexcept
    : m_pData(std::exchange(a_other.m_pData, nullptr)), m_nSize(std::exchange(a_other.m_nSize, 0))
{
}

AutoMemory& AutoMemory::operator=(AutoMemory&& a_other) noexcept
{
    if (this != &a_other) {
        std::free(m_pData);
        m_pData = std::exchange(a_other.m_pData, nullptr);
        m_nSize = std::exchange(a_other.m_nSize, 0);
    }
    return *this;
}

void AutoMemory::resize(long long a_nNewSize)
{
    if (a_nNewSize < 0 || a_nNewSize > INT_MAX)
        throw UException(-1, "EXCEPTION - %s, %s", "malloc error (size)", std::to_string(a_nNewSize).c_str());
    // At least one byte, so an empty buffer still has a valid data pointer.
    size_t nAlloc = a_nNewSize > 0 ? static_cast<size_t>(a_nNewSize) : 1;
    BYTE* p = static_cast<BYTE*>(std::realloc(m_pData, nAlloc));
    if (p == nullptr)
        throw UException(-1, "EXCEPTION - %s, %s", "malloc error (size)", std::to_string(a_nNewSize).c_str());
    if (nAlloc > static_cast<size_t>(m_nSize))
        std::memset(p + m_nSize, 0, nAlloc - static_cast<size_t>(m_nSize));
    m_pData = p;
    m_nSize = static_cast<int>(a_nNewSize);
}

BYTE* AutoMemory::expand(int a_nBytes)
{
    resize(static_cast<long long>(m_nSize) + a_nBytes);
    return m_pData;
}

BYTE* AutoMemory::ensure(unsigned a_nSize)
{
    if (m_pData == nullptr || a_nSize > static_cast<unsigned>(m_nSize))
        resize(std::max<long long>(a_nSize, m_nSize));
    return m_pData;
}

void AutoMemory::free()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}
