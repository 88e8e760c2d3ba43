#include <base/StrFormat.h>

#include <cstdio>

StrFormat::StrFormat(const char* a_pszTemplate, bool a_bAppendMode) : m_bAppend(a_bAppendMode)
{
    m_pieces.push_back(Piece{a_pszTemplate != nullptr ? a_pszTemplate : "", false});
}

namespace {

// Finds the next placeholder "%<digit>" in a template piece from a_nFrom; "%%" is skipped as
// a unit, so "%%1" is a percent sign followed by "1". → position or npos; a_digit receives it.
size_t NextPlaceholder(const std::string& a_text, size_t a_nFrom, char& a_digit)
{
    for (size_t i = a_nFrom; i + 1 < a_text.size(); ++i) {
        if (a_text[i] != '%')
            continue;
        char c = a_text[i + 1];
        if (c == '%') {
            ++i;
            continue;
        }
        if (c >= '0' && c <= '9') {
            a_digit = c;
            return i;
        }
    }
    return std::string::npos;
}

} // namespace

StrFormat& StrFormat::addText(std::string_view a_text)
{
    // The lowest-numbered placeholder left in the template pieces.
    char lowest = 0;
    for (const Piece& p : m_pieces) {
        if (p.literal)
            continue;
        char d = 0;
        for (size_t pos = NextPlaceholder(p.text, 0, d); pos != std::string::npos;
             pos = NextPlaceholder(p.text, pos + 2, d))
            if (lowest == 0 || d < lowest)
                lowest = d;
    }
    m_bDirty = true;
    if (lowest == 0) {
        if (m_bAppend) {
            m_pieces.push_back(Piece{", ", true});
            m_pieces.push_back(Piece{std::string(a_text), true});
        }
        return *this;
    }
    // Split every template piece at each occurrence of that placeholder.
    std::vector<Piece> out;
    out.reserve(m_pieces.size() + 4);
    for (Piece& p : m_pieces) {
        if (p.literal) {
            out.push_back(std::move(p));
            continue;
        }
        size_t start = 0;
        char d = 0;
        for (size_t pos = NextPlaceholder(p.text, 0, d); pos != std::string::npos;
             pos = NextPlaceholder(p.text, pos + 2, d)) {
            if (d != lowest)
                continue;
            if (pos > start)
                out.push_back(Piece{p.text.substr(start, pos - start), false});
            out.push_back(Piece{std::string(a_text), true});
            start = pos + 2;
        }
        if (start < p.text.size())
            out.push_back(Piece{p.text.substr(start), false});
    }
    m_pieces = std::move(out);
    return *this;
}

StrFormat& StrFormat::arg(const char* a_psz)
{
    return addText(a_psz != nullptr ? a_psz : "");
}
StrFormat& StrFormat::arg(const CString& a_str)
{
    return addText(std::string_view(a_str.GetString(), a_str.GetLength()));
}
StrFormat& StrFormat::arg(const std::string& a_str)
{
    return addText(a_str);
}
StrFormat& StrFormat::arg(std::string_view a_str)
{
    return addText(a_str);
}
StrFormat& StrFormat::arg(const wchar_t* a_pwsz)
{
    return arg(createString(a_pwsz));
}
StrFormat& StrFormat::arg(const std::wstring& a_str)
{
    return arg(createString(a_str));
}
StrFormat& StrFormat::arg(bool a_b)
{
    return addText(a_b ? "true" : "false");
}
StrFormat& StrFormat::arg(char a_ch)
{
    return addText(std::string_view(&a_ch, 1));
}
StrFormat& StrFormat::arg(signed char a_n)
{
    return arg(static_cast<long long>(a_n));
}
StrFormat& StrFormat::arg(unsigned char a_n)
{
    return arg(static_cast<unsigned long long>(a_n));
}
StrFormat& StrFormat::arg(short a_n)
{
    return arg(static_cast<long long>(a_n));
}
StrFormat& StrFormat::arg(unsigned short a_n)
{
    return arg(static_cast<unsigned long long>(a_n));
}
StrFormat& StrFormat::arg(int a_n)
{
    return arg(static_cast<long long>(a_n));
}
StrFormat& StrFormat::arg(unsigned int a_n)
{
    return arg(static_cast<unsigned long long>(a_n));
}
StrFormat& StrFormat::arg(long a_n)
{
    return arg(static_cast<long long>(a_n));
}
StrFormat& StrFormat::arg(unsigned long a_n)
{
    return arg(static_cast<unsigned long long>(a_n));
}

StrFormat& StrFormat::arg(long long a_n)
{
    char buf[32];
    int n = std::snprintf(buf, sizeof(buf), "%lld", a_n);
    return addText(std::string_view(buf, static_cast<size_t>(n)));
}

StrFormat& StrFormat::arg(unsigned long long a_n)
{
    char buf[32];
    int n = std::snprintf(buf, sizeof(buf), "%llu", a_n);
    return addText(std::string_view(buf, static_cast<size_t>(n)));
}

StrFormat& StrFormat::arg(double a_d)
{
    return arg(createString(a_d));
}
StrFormat& StrFormat::arg(const void* a_p)
{
    return arg(createString(a_p));
}

StrFormat& StrFormat::argHex(unsigned long long a_n)
{
    char buf[32];
    int n = std::snprintf(buf, sizeof(buf), "0x%llx", a_n);
    return addText(std::string_view(buf, static_cast<size_t>(n)));
}

StrFormat::operator const char*() const
{
    if (m_bDirty) {
        m_strResult.clear();
        for (const Piece& p : m_pieces) {
            if (p.literal) {
                m_strResult += p.text;
                continue;
            }
            for (size_t i = 0; i < p.text.size(); ++i) {
                m_strResult += p.text[i];
                if (p.text[i] == '%' && i + 1 < p.text.size() && p.text[i + 1] == '%')
                    ++i;
            }
        }
        m_bDirty = false;
    }
    return m_strResult.c_str();
}

CString StrFormat::str() const
{
    const char* p = *this;
    return CString(p, static_cast<int>(m_strResult.size()));
}
