#include <base/UHTTPHeader.h>

#include <base/StringHelpers.h>

#include <cstring>

void UHTTPHeader::Clear()
{
    m_fields.clear();
    m_nStatus = 0;
    m_strVersion.Empty();
    m_strReason.Empty();
}

bool UHTTPHeader::Parse(CUbuffer& a_buffer)
{
    return Parse(a_buffer.getData());
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/" digit "." digit SP 3DIGIT [SP reason]
bool parseStatusLine(const CString& a_line, CString& a_version, int& a_status, CString& a_reason)
{
    const char* p = a_line;
    if (std::strncmp(p, "HTTP/", 5) != 0 || !isDigit(p[5]) || p[6] != '.' || !isDigit(p[7]) || p[8] != ' ')
        return false;
    if (!isDigit(p[9]) || !isDigit(p[10]) || !isDigit(p[11]) || (p[12] != '\0' && p[12] != ' '))
        return false;
    a_version = CString(p, 8);
    a_status = (p[9] - '0') * 100 + (p[10] - '0') * 10 + (p[11] - '0');
    a_reason = p[12] ? CString(p + 13) : CString();
    return true;
}

} // namespace

bool UHTTPHeader::Parse(const char* a_pszText)
{
    Clear();
    if (!a_pszText)
        return false;
    const char* p = a_pszText;
    bool first = true;
    while (*p) {
        const char* eol = std::strchr(p, '\n');
        size_t n = eol ? size_t(eol - p) : std::strlen(p);
        CString line(p, static_cast<int>(n));
        p = eol ? eol + 1 : p + n;
        if (line.GetLength() && line.GetAt(line.GetLength() - 1) == '\r')
            line = line.Left(line.GetLength() - 1);
        if (first) {
            first = false;
            if (!parseStatusLine(line, m_strVersion, m_nStatus, m_strReason)) {
                Clear();
                return false;
            }
            continue;
        }
        if (line.IsEmpty())
            break;
        if (line.GetAt(0) == ' ' || line.GetAt(0) == '\t') {
            if (m_fields.empty()) {
                Clear();
                return false;
            }
            CString more = line;
            more.Trim();
            Field& last = m_fields.back();
            if (!more.IsEmpty()) {
                if (!last.value.IsEmpty())
                    last.value += ' ';
                last.value += more;
            }
            continue;
        }
        int colon = line.Find(':');
        if (colon <= 0 || line.Left(colon).FindOneOf(" \t") >= 0) {
            Clear();
            return false;
        }
        Field f{line.Left(colon), line.Mid(colon + 1)};
        f.value.Trim();
        m_fields.push_back(f);
    }
    if (first) {
        Clear();
        return false;
    }
    return true;
}

bool UHTTPHeader::GetValue(const char* a_pszName, CString& a_value) const
{
    return GetValue(a_pszName, 0, a_value);
}

bool UHTTPHeader::GetValue(const char* a_pszName, int a_nIndex, CString& a_value) const
{
    a_value.Empty();
    if (!a_pszName || a_nIndex < 0)
        return false;
    int seen = 0;
    for (const Field& f : m_fields) {
        if (strcmpi(f.name, a_pszName) == 0 && seen++ == a_nIndex) {
            a_value = f.value;
            return true;
        }
    }
    return false;
}

bool UHTTPHeader::GetField(int a_nIndex, CString& a_name, CString& a_value) const
{
    if (a_nIndex < 0 || a_nIndex >= GetCount()) {
        a_name.Empty();
        a_value.Empty();
        return false;
    }
    a_name = m_fields[size_t(a_nIndex)].name;
    a_value = m_fields[size_t(a_nIndex)].value;
    return true;
}
