// Text helpers of the DNS patchers and the PAC script: whole lines, separated entries, control
// characters.
#pragma once

#include <base/CString.h>

#include <cstdio>
#include <vector>

namespace dnstext {

// The next whole line of the file with its line end (the last may lack one); false at the end.
bool ReadLine(FILE* a_file, CString& a_line);
// The text cut at any of the delimiters (a NUL is none), without empty pieces.
std::vector<CString> Tokens(const CString& a_text, const char* a_pszDelims);
// The text cut at spaces, each piece trimmed, empty pieces left out.
std::vector<CString> Pieces(const CString& a_text);
// Whether a_entry equals one of the space-separated entries of a_text, ignoring ASCII case.
bool ContainsEntry(const CString& a_text, const CString& a_entry);
// A byte below 0x20 or 0x7F.
bool HasControl(const CString& a_text);
// The text with control characters shown as \xNN, for a log line.
CString Printable(const CString& a_text);
// The text unchanged, or, when an entry holds a control character, its other entries joined
// by spaces; each dropped entry is logged under a_pszLabel as a_pszWhat.
CString DropUnsafeEntries(const CString& a_text, const char* a_pszLabel, const char* a_pszWhat);

} // namespace dnstext
