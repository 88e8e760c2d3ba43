#include "dns_text.h"

#include <base/UErrorLog.h>

#include <cstdlib>
#include <cstring>

namespace dnstext {

bool ReadLine(FILE* a_file, CString& a_line)
{
    char* buf = nullptr;
    size_t cap = 0;
    const ssize_t n = getline(&buf, &cap, a_file);
    if (n > 0)
        a_line = CString(buf, static_cast<int>(n));
    std::free(buf);
    return n > 0;
}

std::vector<CString> Tokens(const CString& a_text, const char* a_pszDelims)
{
    // By index, not as a C string: a NUL inside the text is an ordinary character.
    std::vector<CString> out;
    CString current;
    for (int i = 0; i < a_text.GetLength(); ++i) {
        const char c = a_text.GetAt(i);
        if (c != 0 && std::strchr(a_pszDelims, c)) {
            if (!current.IsEmpty())
                out.push_back(current);
            current.Empty();
        } else {
            current += c;
        }
    }
    if (!current.IsEmpty())
        out.push_back(current);
    return out;
}

std::vector<CString> Pieces(const CString& a_text)
{
    std::vector<CString> out;
    int start = 0;
    while (start <= a_text.GetLength()) {
        int space = a_text.Find(' ', start);
        if (space < 0)
            space = a_text.GetLength();
        CString piece = a_text.Mid(start, space - start);
        piece.Trim();
        if (!piece.IsEmpty())
            out.push_back(piece);
        start = space + 1;
    }
    return out;
}

bool ContainsEntry(const CString& a_text, const CString& a_entry)
{
    for (const CString& piece : Pieces(a_text))
        if (piece.CompareNoCase(a_entry) == 0)
            return true;
    return false;
}

bool HasControl(const CString& a_text)
{
    for (int i = 0; i < a_text.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(a_text.GetAt(i));
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

CString Printable(const CString& a_text)
{
    CString out;
    for (int i = 0; i < a_text.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(a_text.GetAt(i));
        if (c < 0x20 || c == 0x7F)
            out.AppendFormat("\\x%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

CString DropUnsafeEntries(const CString& a_text, const char* a_pszLabel, const char* a_pszWhat)
{
    if (!HasControl(a_text))
        return a_text;
    CString kept;
    int start = 0;
    while (start <= a_text.GetLength()) {
        int space = a_text.Find(' ', start);
        if (space < 0)
            space = a_text.GetLength();
        const CString piece = a_text.Mid(start, space - start);
        if (HasControl(piece)) {
            ULOG_FN(LOGLEVEL_ERROR, a_pszLabel, "dropped an entry holding a control character", a_pszWhat,
                    Printable(piece));
        } else if (!piece.IsEmpty()) {
            if (!kept.IsEmpty())
                kept += ' ';
            kept += piece;
        }
        start = space + 1;
    }
    return kept;
}

} // namespace dnstext
