// UHTTPHeader: a parsed HTTP response head (status line and "name: value" fields), sans I/O.
// The caller reads the head off its connection and hands the text over; the object keeps the
// fields in their order. Names compare without regard to ASCII case.
#pragma once

#include <base/CString.h>
#include <base/CUbuffer.h>

#include <vector>

class UHTTPHeader {
public:
    // Reads "HTTP/x.y NNN reason" and the field lines up to the first empty line or the end of
    // the text (lines end in CR LF or LF; a line starting with blank or tab continues the
    // previous value). → false, and the object empty, when the text is no response head: a bad
    // status line, a field line without ":" or with an empty or blank-containing name.
    bool Parse(CUbuffer& a_buffer);
    bool Parse(const char* a_pszText);

    int GetStatusCode() const { return m_nStatus; }
    const CString& GetVersion() const { return m_strVersion; } // "HTTP/1.1"
    const CString& GetReason() const { return m_strReason; }

    // The first field of that name; empty value and false when absent.
    bool GetValue(const char* a_pszName, CString& a_value) const;
    // The a_nIndex-th (from 0) field of that name.
    bool GetValue(const char* a_pszName, int a_nIndex, CString& a_value) const;
    // Fields by position.
    int GetCount() const { return static_cast<int>(m_fields.size()); }
    bool GetField(int a_nIndex, CString& a_name, CString& a_value) const;

    void Clear();

private:
    struct Field {
        CString name;
        CString value;
    };
    std::vector<Field> m_fields;
    int m_nStatus = 0;
    CString m_strVersion;
    CString m_strReason;
};
