#include <base/CString.h>

#include <base/UException.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The one shared empty buffer: a count of -1 marks it as never freed, never written.
struct EmptyBuffer {
    CStringData data;
    char text[1];
};
EmptyBuffer g_emptyBuffer = {{{-1}, 0, 0, false}, {'\0'}};

inline char* EmptyText()
{
    return g_emptyBuffer.data.data();
}

const char* const kWhiteSpace = " \t\n\v\f\r";

inline unsigned char FoldAZ(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline int SafeLength(const char* a_psz)
{
    if (a_psz == nullptr)
        return 0;
    size_t n = std::strlen(a_psz);
    if (n > static_cast<size_t>(INT_MAX / 2))
        throw UException(-1, "EXCEPTION - %s", "string too long");
    return static_cast<int>(n);
}

} // namespace

CString::CString() noexcept : m_pchData(EmptyText()) {}

CString::CString(const CString& a_str) noexcept : m_pchData(a_str.m_pchData)
{
    CStringData* p = GetData();
    if (p->bLocked) {
        // The original's buffer is out for writing: sharing it would show that writing here.
        m_pchData = EmptyText();
        AssignCopy(a_str.m_pchData, p->nDataLength);
        return;
    }
    if (p->nRefs.load(std::memory_order_relaxed) >= 0)
        p->nRefs.fetch_add(1, std::memory_order_relaxed);
}

CString::CString(CString&& a_str) noexcept : m_pchData(a_str.m_pchData)
{
    a_str.m_pchData = EmptyText();
}

CString::CString(const char* a_psz) : m_pchData(EmptyText())
{
    AssignCopy(a_psz, SafeLength(a_psz));
}

CString::CString(const char* a_pch, int a_nLength) : m_pchData(EmptyText())
{
    if (a_pch != nullptr && a_nLength > 0)
        AssignCopy(a_pch, a_nLength);
}

CString::CString(char a_ch, int a_nRepeat) : m_pchData(EmptyText())
{
    if (a_nRepeat > 0) {
        AllocBuffer(a_nRepeat);
        std::memset(m_pchData, a_ch, static_cast<size_t>(a_nRepeat));
    }
}

CString::CString(const std::string& a_str) : m_pchData(EmptyText())
{
    AssignCopy(a_str.data(), static_cast<int>(a_str.size()));
}

CString::CString(std::string_view a_str) : m_pchData(EmptyText())
{
    AssignCopy(a_str.data(), static_cast<int>(a_str.size()));
}

CString::CString(FormatTag, const char* a_pszFormat, ...) : m_pchData(EmptyText())
{
    va_list args;
    va_start(args, a_pszFormat);
    FormatV(a_pszFormat, args);
    va_end(args);
}

CString::~CString()
{
    Release();
}

void CString::Release() noexcept
{
    CStringData* p = GetData();
    if (p->nRefs.load(std::memory_order_relaxed) < 0)
        return; // the shared empty buffer
    if (p->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        std::free(p);
    m_pchData = EmptyText();
}

// A new private buffer for a_nLength characters; the old one is released.
void CString::AllocBuffer(int a_nLength)
{
    if (a_nLength <= 0) {
        Release();
        return;
    }
    if (a_nLength > INT_MAX / 2)
        throw UException(-1, "EXCEPTION - %s", "string too long");
    void* pMem = std::malloc(sizeof(CStringData) + static_cast<size_t>(a_nLength) + 1);
    if (pMem == nullptr)
        throw UException(-1, "EXCEPTION - %s, %d", "malloc error (size)", a_nLength);
    CStringData* p = ::new (pMem) CStringData;
    p->nRefs.store(1, std::memory_order_relaxed);
    p->nDataLength = a_nLength;
    p->nAllocLength = a_nLength;
    p->bLocked = false;
    p->data()[a_nLength] = '\0';
    Release();
    m_pchData = p->data();
}

void CString::AssignCopy(const char* a_pch, int a_nLength)
{
    if (a_pch == nullptr || a_nLength <= 0) {
        Release();
        return;
    }
    if (a_pch >= m_pchData && a_pch <= m_pchData + GetLength()) {
        // The source is inside our own buffer: copy it out first.
        CString tmp(a_pch, a_nLength);
        *this = std::move(tmp);
        return;
    }
    AllocBeforeWrite(a_nLength);
    std::memcpy(m_pchData, a_pch, static_cast<size_t>(a_nLength));
    SetLength(a_nLength);
}

// Makes the buffer private before a change (copy on write).
void CString::CopyBeforeWrite()
{
    CStringData* p = GetData();
    if (p->nRefs.load(std::memory_order_acquire) > 1) {
        CString copy(m_pchData, p->nDataLength);
        *this = std::move(copy);
    }
}

// A private buffer with room for a_nLength characters; the contents are not kept.
void CString::AllocBeforeWrite(int a_nLength)
{
    CStringData* p = GetData();
    if (p->nRefs.load(std::memory_order_acquire) != 1 || a_nLength > p->nAllocLength)
        AllocBuffer(a_nLength);
}

void CString::SetLength(int a_nLength)
{
    if (a_nLength <= 0) {
        Release();
        return;
    }
    GetData()->nDataLength = a_nLength;
    m_pchData[a_nLength] = '\0';
}

void CString::ConcatInPlace(const char* a_pch, int a_nLength)
{
    if (a_pch == nullptr || a_nLength <= 0)
        return;
    int nOld = GetLength();
    if (a_nLength > INT_MAX / 2 - nOld)
        throw UException(-1, "EXCEPTION - %s", "string too long");
    CStringData* p = GetData();
    if (p->nRefs.load(std::memory_order_acquire) == 1 && nOld + a_nLength <= p->nAllocLength) {
        std::memmove(m_pchData + nOld, a_pch, static_cast<size_t>(a_nLength));
        SetLength(nOld + a_nLength);
        return;
    }
    // Grow geometrically; the source may live in the old buffer, which stays alive until here.
    int nNew = nOld + a_nLength;
    int nAlloc = std::max(nNew, std::min(INT_MAX / 2, nOld + nOld / 2));
    CString grown;
    grown.AllocBuffer(nAlloc);
    std::memcpy(grown.m_pchData, m_pchData, static_cast<size_t>(nOld));
    std::memcpy(grown.m_pchData + nOld, a_pch, static_cast<size_t>(a_nLength));
    grown.SetLength(nNew);
    *this = std::move(grown);
}

CString& CString::operator=(const CString& a_str) noexcept
{
    if (m_pchData != a_str.m_pchData) {
        CString copy(a_str);
        std::swap(m_pchData, copy.m_pchData);
    }
    return *this;
}

CString& CString::operator=(CString&& a_str) noexcept
{
    if (this != &a_str) {
        Release();
        m_pchData = a_str.m_pchData;
        a_str.m_pchData = EmptyText();
    }
    return *this;
}

CString& CString::operator=(const char* a_psz)
{
    AssignCopy(a_psz, SafeLength(a_psz));
    return *this;
}

CString& CString::operator=(char a_ch)
{
    AssignCopy(&a_ch, 1);
    return *this;
}

CString& CString::operator=(const std::string& a_str)
{
    AssignCopy(a_str.data(), static_cast<int>(a_str.size()));
    return *this;
}

CString& CString::operator+=(const CString& a_str)
{
    if (IsEmpty())
        return *this = a_str;
    ConcatInPlace(a_str.m_pchData, a_str.GetLength());
    return *this;
}

CString& CString::operator+=(const char* a_psz)
{
    ConcatInPlace(a_psz, SafeLength(a_psz));
    return *this;
}

CString& CString::operator+=(char a_ch)
{
    ConcatInPlace(&a_ch, 1);
    return *this;
}

CString& CString::Append(const char* a_pch, int a_nLength)
{
    ConcatInPlace(a_pch, a_nLength);
    return *this;
}

void CString::Empty()
{
    Release();
}

char CString::GetAt(int a_nIndex) const
{
    ASSERT(a_nIndex >= 0 && a_nIndex < GetLength());
    if (a_nIndex < 0 || a_nIndex >= GetLength())
        return '\0';
    return m_pchData[a_nIndex];
}

void CString::SetAt(int a_nIndex, char a_ch)
{
    ASSERT(a_nIndex >= 0 && a_nIndex < GetLength());
    if (a_nIndex < 0 || a_nIndex >= GetLength())
        return;
    CopyBeforeWrite();
    m_pchData[a_nIndex] = a_ch;
}

int CString::Compare(const char* a_psz) const
{
    const unsigned char* p1 = reinterpret_cast<const unsigned char*>(m_pchData);
    const unsigned char* p2 = reinterpret_cast<const unsigned char*>(a_psz != nullptr ? a_psz : "");
    while (*p1 != 0 && *p1 == *p2) {
        ++p1;
        ++p2;
    }
    return static_cast<int>(*p1) - static_cast<int>(*p2);
}

int CString::CompareNoCase(const char* a_psz) const
{
    const unsigned char* p1 = reinterpret_cast<const unsigned char*>(m_pchData);
    const unsigned char* p2 = reinterpret_cast<const unsigned char*>(a_psz != nullptr ? a_psz : "");
    while (*p1 != 0 && FoldAZ(*p1) == FoldAZ(*p2)) {
        ++p1;
        ++p2;
    }
    return static_cast<int>(FoldAZ(*p1)) - static_cast<int>(FoldAZ(*p2));
}

CString CString::Mid(int a_nFirst) const
{
    return Mid(a_nFirst, GetLength());
}

CString CString::Mid(int a_nFirst, int a_nCount) const
{
    int nLen = GetLength();
    if (a_nFirst < 0)
        a_nFirst = 0;
    if (a_nCount < 0)
        a_nCount = 0;
    if (a_nFirst >= nLen)
        return CString();
    if (a_nCount > nLen - a_nFirst)
        a_nCount = nLen - a_nFirst;
    if (a_nFirst == 0 && a_nCount == nLen)
        return *this;
    return CString(m_pchData + a_nFirst, a_nCount);
}

CString CString::Left(int a_nCount) const
{
    return Mid(0, a_nCount);
}

CString CString::Right(int a_nCount) const
{
    int nLen = GetLength();
    if (a_nCount <= 0)
        return CString();
    if (a_nCount >= nLen)
        return *this;
    return CString(m_pchData + nLen - a_nCount, a_nCount);
}

CString CString::SpanIncluding(const char* a_pszCharSet) const
{
    if (a_pszCharSet == nullptr)
        return CString();
    return Left(static_cast<int>(std::strspn(m_pchData, a_pszCharSet)));
}

CString CString::SpanExcluding(const char* a_pszCharSet) const
{
    if (a_pszCharSet == nullptr)
        return *this;
    return Left(static_cast<int>(std::strcspn(m_pchData, a_pszCharSet)));
}

int CString::Find(char a_ch, int a_nStart) const
{
    int nLen = GetLength();
    if (a_nStart < 0)
        a_nStart = 0;
    if (a_nStart >= nLen)
        return -1;
    const void* p = std::memchr(m_pchData + a_nStart, a_ch, static_cast<size_t>(nLen - a_nStart));
    return p == nullptr ? -1 : static_cast<int>(static_cast<const char*>(p) - m_pchData);
}

int CString::Find(const char* a_pszSub, int a_nStart) const
{
    if (a_pszSub == nullptr)
        return -1;
    int nLen = GetLength();
    if (a_nStart < 0)
        a_nStart = 0;
    if (a_nStart > nLen)
        return -1;
    const char* p = std::strstr(m_pchData + a_nStart, a_pszSub);
    return p == nullptr ? -1 : static_cast<int>(p - m_pchData);
}

int CString::ReverseFind(char a_ch) const
{
    for (int i = GetLength() - 1; i >= 0; --i)
        if (m_pchData[i] == a_ch)
            return i;
    return -1;
}

int CString::FindOneOf(const char* a_pszCharSet, int a_nStart) const
{
    if (a_pszCharSet == nullptr)
        return -1;
    int nLen = GetLength();
    if (a_nStart < 0)
        a_nStart = 0;
    for (int i = a_nStart; i < nLen; ++i)
        if (m_pchData[i] != '\0' && std::strchr(a_pszCharSet, m_pchData[i]) != nullptr)
            return i;
    return -1;
}

void CString::MakeUpper()
{
    if (IsEmpty())
        return;
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i)
        if (m_pchData[i] >= 'a' && m_pchData[i] <= 'z')
            m_pchData[i] = static_cast<char>(m_pchData[i] - ('a' - 'A'));
}

void CString::MakeLower()
{
    if (IsEmpty())
        return;
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i)
        if (m_pchData[i] >= 'A' && m_pchData[i] <= 'Z')
            m_pchData[i] = static_cast<char>(m_pchData[i] + ('a' - 'A'));
}

void CString::MakeReverse()
{
    if (GetLength() < 2)
        return;
    CopyBeforeWrite();
    std::reverse(m_pchData, m_pchData + GetLength());
}

int CString::Replace(char a_chOld, char a_chNew)
{
    if (a_chOld == a_chNew || Find(a_chOld) < 0)
        return 0;
    CopyBeforeWrite();
    int n = 0;
    for (int i = 0; i < GetLength(); ++i)
        if (m_pchData[i] == a_chOld) {
            m_pchData[i] = a_chNew;
            ++n;
        }
    return n;
}

int CString::Replace(const char* a_pszOld, const char* a_pszNew)
{
    int nOldLen = SafeLength(a_pszOld);
    if (nOldLen == 0)
        return 0;
    int nNewLen = SafeLength(a_pszNew);
    int nCount = 0;
    CString result;
    int nPos = 0;
    for (int nHit = Find(a_pszOld, 0); nHit >= 0; nHit = Find(a_pszOld, nPos)) {
        result.Append(m_pchData + nPos, nHit - nPos);
        result.Append(a_pszNew, nNewLen);
        nPos = nHit + nOldLen;
        ++nCount;
    }
    if (nCount == 0)
        return 0;
    result.Append(m_pchData + nPos, GetLength() - nPos);
    *this = std::move(result);
    return nCount;
}

int CString::Remove(char a_ch)
{
    if (Find(a_ch) < 0)
        return 0;
    CopyBeforeWrite();
    int nLen = GetLength();
    char* pEnd = std::remove(m_pchData, m_pchData + nLen, a_ch);
    int nNew = static_cast<int>(pEnd - m_pchData);
    SetLength(nNew);
    return nLen - nNew;
}

int CString::Insert(int a_nIndex, char a_ch)
{
    int nLen = GetLength();
    a_nIndex = std::clamp(a_nIndex, 0, nLen);
    CString result(m_pchData, a_nIndex);
    result.Append(&a_ch, 1);
    result.Append(m_pchData + a_nIndex, nLen - a_nIndex);
    *this = std::move(result);
    return GetLength();
}

int CString::Insert(int a_nIndex, const char* a_psz)
{
    int nLen = GetLength();
    a_nIndex = std::clamp(a_nIndex, 0, nLen);
    CString result(m_pchData, a_nIndex);
    result.Append(a_psz, SafeLength(a_psz));
    result.Append(m_pchData + a_nIndex, nLen - a_nIndex);
    *this = std::move(result);
    return GetLength();
}

int CString::Delete(int a_nIndex, int a_nCount)
{
    int nLen = GetLength();
    if (a_nIndex < 0)
        a_nIndex = 0;
    if (a_nCount <= 0 || a_nIndex >= nLen)
        return nLen;
    if (a_nCount > nLen - a_nIndex)
        a_nCount = nLen - a_nIndex;
    CopyBeforeWrite();
    std::memmove(m_pchData + a_nIndex, m_pchData + a_nIndex + a_nCount,
                 static_cast<size_t>(nLen - a_nIndex - a_nCount));
    SetLength(nLen - a_nCount);
    return GetLength();
}

CString& CString::TrimLeft()
{
    return TrimLeft(kWhiteSpace);
}
CString& CString::TrimRight()
{
    return TrimRight(kWhiteSpace);
}
CString& CString::Trim()
{
    return TrimRight().TrimLeft();
}

CString& CString::TrimLeft(char a_ch)
{
    char set[2] = {a_ch, '\0'};
    if (a_ch == '\0')
        return *this;
    return TrimLeft(set);
}

CString& CString::TrimRight(char a_ch)
{
    char set[2] = {a_ch, '\0'};
    if (a_ch == '\0')
        return *this;
    return TrimRight(set);
}

CString& CString::TrimLeft(const char* a_pszCharSet)
{
    if (a_pszCharSet == nullptr || IsEmpty())
        return *this;
    int nLen = GetLength();
    int i = 0;
    while (i < nLen && m_pchData[i] != '\0' && std::strchr(a_pszCharSet, m_pchData[i]) != nullptr)
        ++i;
    if (i > 0)
        *this = Mid(i);
    return *this;
}

CString& CString::TrimRight(const char* a_pszCharSet)
{
    if (a_pszCharSet == nullptr || IsEmpty())
        return *this;
    int n = GetLength();
    while (n > 0 && m_pchData[n - 1] != '\0' && std::strchr(a_pszCharSet, m_pchData[n - 1]) != nullptr)
        --n;
    if (n < GetLength())
        *this = Left(n);
    return *this;
}

void CString::Format(const char* a_pszFormat, ...)
{
    va_list args;
    va_start(args, a_pszFormat);
    FormatV(a_pszFormat, args);
    va_end(args);
}

void CString::FormatV(const char* a_pszFormat, va_list a_args)
{
    if (a_pszFormat == nullptr) {
        Empty();
        return;
    }
    char buf[512];
    va_list copy;
    va_copy(copy, a_args);
    int n = std::vsnprintf(buf, sizeof(buf), a_pszFormat, copy);
    va_end(copy);
    if (n < 0) {
        Empty();
        return;
    }
    if (static_cast<size_t>(n) < sizeof(buf)) {
        AssignCopy(buf, n);
        return;
    }
    CString result;
    result.AllocBuffer(n);
    std::vsnprintf(result.m_pchData, static_cast<size_t>(n) + 1, a_pszFormat, a_args);
    *this = std::move(result);
}

void CString::AppendFormat(const char* a_pszFormat, ...)
{
    CString part;
    va_list args;
    va_start(args, a_pszFormat);
    part.FormatV(a_pszFormat, args);
    va_end(args);
    *this += part;
}

char* CString::GetBuffer(int a_nMinLength)
{
    CStringData* p = GetData();
    int nLen = p->nDataLength;
    if (p->nRefs.load(std::memory_order_acquire) != 1 || a_nMinLength > p->nAllocLength) {
        int nAlloc = std::max(a_nMinLength, nLen);
        if (nAlloc <= 0)
            nAlloc = 1; // a writable buffer even for an empty string
        CString grown;
        grown.AllocBuffer(nAlloc);
        std::memcpy(grown.m_pchData, m_pchData, static_cast<size_t>(nLen) + 1);
        grown.GetData()->nDataLength = nLen;
        *this = std::move(grown);
    }
    GetData()->bLocked = true;
    return m_pchData;
}

char* CString::GetBufferSetLength(int a_nLength)
{
    if (a_nLength < 0)
        a_nLength = 0;
    GetBuffer(a_nLength);
    if (a_nLength == 0) {
        m_pchData[0] = '\0';
        GetData()->nDataLength = 0;
    } else {
        SetLength(a_nLength);
    }
    return m_pchData;
}

void CString::ReleaseBuffer(int a_nNewLength)
{
    CStringData* p = GetData();
    if (p->nRefs.load(std::memory_order_relaxed) < 0)
        return; // GetBuffer was not called
    p->bLocked = false;
    if (a_nNewLength < 0)
        a_nNewLength = static_cast<int>(strnlen(m_pchData, static_cast<size_t>(p->nAllocLength)));
    if (a_nNewLength > p->nAllocLength)
        a_nNewLength = p->nAllocLength;
    if (a_nNewLength == 0) {
        Release();
        return;
    }
    if (p->nRefs.load(std::memory_order_acquire) > 1) {
        // Copied after GetBuffer: the buffer's recorded length is the old one, so the private copy
        // takes the written length, not the recorded one.
        CString copy(m_pchData, a_nNewLength);
        *this = std::move(copy);
        return;
    }
    SetLength(a_nNewLength);
}

CString operator+(const CString& a_s1, const CString& a_s2)
{
    CString s(a_s1);
    s += a_s2;
    return s;
}
CString operator+(const CString& a_s1, const char* a_psz2)
{
    CString s(a_s1);
    s += a_psz2;
    return s;
}
CString operator+(const char* a_psz1, const CString& a_s2)
{
    CString s(a_psz1);
    s += a_s2;
    return s;
}
CString operator+(const CString& a_s1, char a_ch)
{
    CString s(a_s1);
    s += a_ch;
    return s;
}
CString operator+(char a_ch, const CString& a_s2)
{
    CString s(&a_ch, 1);
    s += a_s2;
    return s;
}

bool operator==(const CString& a_s1, const CString& a_s2)
{
    return a_s1.GetLength() == a_s2.GetLength() &&
           std::memcmp(a_s1.GetString(), a_s2.GetString(), static_cast<size_t>(a_s1.GetLength())) == 0;
}
bool operator==(const CString& a_s1, const char* a_psz2)
{
    return a_s1.Compare(a_psz2) == 0 && a_s1.GetLength() == static_cast<int>(std::strlen(a_psz2 ? a_psz2 : ""));
}
bool operator<(const CString& a_s1, const CString& a_s2)
{
    int n = std::min(a_s1.GetLength(), a_s2.GetLength());
    int c = std::memcmp(a_s1.GetString(), a_s2.GetString(), static_cast<size_t>(n));
    return c < 0 || (c == 0 && a_s1.GetLength() < a_s2.GetLength());
}
bool operator<(const CString& a_s1, const char* a_psz2)
{
    return a_s1.Compare(a_psz2) < 0;
}
bool operator<(const char* a_psz1, const CString& a_s2)
{
    return a_s2.Compare(a_psz1) > 0;
}
bool operator>(const CString& a_s1, const CString& a_s2)
{
    return a_s2 < a_s1;
}
bool operator<=(const CString& a_s1, const CString& a_s2)
{
    return !(a_s2 < a_s1);
}
bool operator>=(const CString& a_s1, const CString& a_s2)
{
    return !(a_s1 < a_s2);
}
