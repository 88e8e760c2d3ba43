// CString: the system's 8-bit string value.
// The characters live in one shared, reference-counted buffer; copies share it and the
// first change to a shared buffer makes a private copy (copy on write). Counts change
// atomically, so copies of one string may be made and dropped from many threads at once;
// one CString object itself is not meant to be changed from two threads at the same time.
// All empty strings share one static buffer. Lengths and indexes count bytes; the text is
// always NUL-terminated, but a string may hold NUL bytes of its own (appended with += '\0').
#pragma once

#include <base/types.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <string_view>

struct CStringData {
    std::atomic<int> nRefs; // -1 marks the shared empty buffer, which is never freed
    int nDataLength;        // characters, without the terminating NUL
    int nAllocLength;       // room for characters, without the terminating NUL
    bool bLocked;           // handed out by GetBuffer: copies take their own buffer until ReleaseBuffer
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

class CString {
public:
    enum FormatTag { FORMAT }; // selects the printf-style constructor: CString(CString::FORMAT, "%d", n)

    CString() noexcept;
    CString(const CString& a_str) noexcept;
    CString(CString&& a_str) noexcept;
    CString(const char* a_psz);                // null gives the empty string
    CString(const char* a_pch, int a_nLength); // exactly a_nLength bytes (null or <= 0: empty)
    CString(char a_ch, int a_nRepeat);         // a_nRepeat copies of the character
    CString(const std::string& a_str);
    explicit CString(std::string_view a_str);
    CString(FormatTag, const char* a_pszFormat, ...) __attribute__((format(printf, 3, 4)));
    ~CString();

    CString& operator=(const CString& a_str) noexcept;
    CString& operator=(CString&& a_str) noexcept;
    CString& operator=(const char* a_psz);
    CString& operator=(char a_ch);
    CString& operator=(const std::string& a_str);

    // Appending: a null text appends nothing; a character is appended as it is, '\0' included.
    CString& operator+=(const CString& a_str);
    CString& operator+=(const char* a_psz);
    CString& operator+=(char a_ch);
    CString& Append(const char* a_pch, int a_nLength);

    int GetLength() const { return GetData()->nDataLength; }
    bool IsEmpty() const { return GetData()->nDataLength == 0; }
    void Empty();
    // Character at an index; an index outside the string is reported by ASSERT and gives '\0'.
    char GetAt(int a_nIndex) const;
    char operator[](int a_nIndex) const { return GetAt(a_nIndex); }
    void SetAt(int a_nIndex, char a_ch);

    operator const char*() const { return m_pchData; }
    const char* GetString() const { return m_pchData; }
    const char* c_str() const { return m_pchData; }
    std::string toStdString() const { return std::string(m_pchData, GetLength()); }

    // Comparison: exact and byte-wise (as unsigned bytes); CompareNoCase folds only A-Z.
    // Both give 0 when equal, else the difference of the first differing (folded) bytes.
    int Compare(const char* a_psz) const;
    int CompareNoCase(const char* a_psz) const;

    // Parts; indexes and counts are clamped to the string.
    CString Mid(int a_nFirst) const;
    CString Mid(int a_nFirst, int a_nCount) const;
    CString Left(int a_nCount) const;
    CString Right(int a_nCount) const;
    CString SpanIncluding(const char* a_pszCharSet) const; // leading part made only of the set
    CString SpanExcluding(const char* a_pszCharSet) const; // leading part without any of the set

    // Searching: index from the beginning, -1 when absent; a negative start counts as 0.
    int Find(char a_ch, int a_nStart = 0) const;
    int Find(const char* a_pszSub, int a_nStart = 0) const;
    int ReverseFind(char a_ch) const;
    int FindOneOf(const char* a_pszCharSet, int a_nStart = 0) const;

    // Changes in place.
    void MakeUpper(); // ASCII letters only
    void MakeLower();
    void MakeReverse();
    int Replace(char a_chOld, char a_chNew);                 // → occurrences replaced
    int Replace(const char* a_pszOld, const char* a_pszNew); // every occurrence; empty old: 0
    int Remove(char a_ch);                                   // → characters removed
    int Insert(int a_nIndex, char a_ch);                     // → new length
    int Insert(int a_nIndex, const char* a_psz);
    int Delete(int a_nIndex, int a_nCount = 1);
    // Trimming removes space, tab, line feed, vertical tab, form feed and carriage return,
    // or the given character / any character of the given set.
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim();
    CString& TrimLeft(char a_ch);
    CString& TrimRight(char a_ch);
    CString& TrimLeft(const char* a_pszCharSet);
    CString& TrimRight(const char* a_pszCharSet);

    // printf-style; the result replaces the content (Format) or is appended (AppendFormat).
    void Format(const char* a_pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* a_pszFormat, va_list a_args) __attribute__((format(printf, 2, 0)));
    void AppendFormat(const char* a_pszFormat, ...) __attribute__((format(printf, 2, 3)));

    // A private writable buffer of at least a_nMinLength characters (plus the NUL); after
    // writing, ReleaseBuffer(-1) takes the length up to the first NUL, ReleaseBuffer(n) sets n.
    // Until then the buffer stays private: a copy taken meanwhile gets its own buffer with the
    // text as it stood, and what is written through the pointer never shows in it.
    char* GetBuffer(int a_nMinLength);
    char* GetBufferSetLength(int a_nLength);
    void ReleaseBuffer(int a_nNewLength = -1);

private:
    char* m_pchData;

    CStringData* GetData() const { return reinterpret_cast<CStringData*>(m_pchData) - 1; }
    void Release() noexcept;
    void AllocBuffer(int a_nLength);
    void AssignCopy(const char* a_pch, int a_nLength);
    void CopyBeforeWrite();
    void AllocBeforeWrite(int a_nLength);
    void ConcatInPlace(const char* a_pch, int a_nLength);
    void SetLength(int a_nLength);
};

CString operator+(const CString& a_s1, const CString& a_s2);
CString operator+(const CString& a_s1, const char* a_psz2);
CString operator+(const char* a_psz1, const CString& a_s2);
CString operator+(const CString& a_s1, char a_ch);
CString operator+(char a_ch, const CString& a_s2);

bool operator==(const CString& a_s1, const CString& a_s2);
bool operator==(const CString& a_s1, const char* a_psz2);
bool operator<(const CString& a_s1, const CString& a_s2);
bool operator<(const CString& a_s1, const char* a_psz2);
bool operator<(const char* a_psz1, const CString& a_s2);
bool operator>(const CString& a_s1, const CString& a_s2);
bool operator<=(const CString& a_s1, const CString& a_s2);
bool operator>=(const CString& a_s1, const CString& a_s2);
