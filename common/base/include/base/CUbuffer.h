// CUbuffer: a byte buffer for the HTTP code (the input of UHTTPHeader::Parse). It owns its
// bytes and keeps a NUL after them, so getData() can be read as text.
#pragma once

#include <base/CString.h>

#include <vector>

class CUbuffer {
public:
    CUbuffer() : m_data(1, '\0') {}
    explicit CUbuffer(const char* a_pszText); // a copy of the text (null: empty)
    CUbuffer(const void* a_pData, int a_nLength);

    const char* getData() const { return m_data.data(); }
    char* getData() { return m_data.data(); }
    int getSize() const { return static_cast<int>(m_data.size()) - 1; }
    bool isEmpty() const { return getSize() == 0; }
    void append(const void* a_pData, int a_nLength);
    void append(const char* a_pszText);
    void clear();
    // Drops the first a_nCount bytes (all of them when a_nCount >= size).
    void consume(int a_nCount);
    CString toString() const { return CString(getData(), getSize()); }

private:
    std::vector<char> m_data; // bytes, then one NUL
};
