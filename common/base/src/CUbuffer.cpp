#include <base/CUbuffer.h>

#include <cstring>

CUbuffer::CUbuffer(const char* a_pszText) : m_data(1, '\0')
{
    append(a_pszText);
}

CUbuffer::CUbuffer(const void* a_pData, int a_nLength) : m_data(1, '\0')
{
    append(a_pData, a_nLength);
}

void CUbuffer::append(const void* a_pData, int a_nLength)
{
    if (a_pData == nullptr || a_nLength <= 0)
        return;
    const char* p = static_cast<const char*>(a_pData);
    m_data.insert(m_data.end() - 1, p, p + a_nLength);
}

void CUbuffer::append(const char* a_pszText)
{
    if (a_pszText != nullptr)
        append(a_pszText, static_cast<int>(std::strlen(a_pszText)));
}

void CUbuffer::clear()
{
    m_data.assign(1, '\0');
}

void CUbuffer::consume(int a_nCount)
{
    if (a_nCount <= 0)
        return;
    if (a_nCount >= getSize()) {
        clear();
        return;
    }
    m_data.erase(m_data.begin(), m_data.begin() + a_nCount);
}
