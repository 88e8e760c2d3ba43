// Conversions between values and text: createString (any value to CString), the parsers
// toInt, toDWORD, toUINT, toINT64, toUINT64 and toBool, and SFormat.
// The parsers never throw: they return the default for text that is no valid value and
// report success through the optional flag.
#pragma once

#include <base/CString.h>

#include <string>

// The text (all of it when a_nLength <= 0, else its first a_nLength bytes, ending early at
// a NUL), or the fallback when the text is null.
CString createString(const char* a_pszText, int a_nLength = -1, const char* a_pszFallback = "");
CString createString(const CString& a_str);
CString createString(const std::string& a_str);
CString createString(std::string_view a_str);
CString createString(const wchar_t* a_pwsz); // wide text converted to UTF-8; null gives ""
CString createString(const std::wstring& a_str);
CString createString(bool a_b);        // "true" / "false"
CString createString(char a_ch);       // the character itself
CString createString(signed char a_n); // decimal from here on
CString createString(unsigned char a_n);
CString createString(short a_n);
CString createString(unsigned short a_n);
CString createString(int a_n);
CString createString(unsigned int a_n);
CString createString(long a_n);
CString createString(unsigned long a_n);
CString createString(long long a_n);
CString createString(unsigned long long a_n);
CString createString(double a_d); // "%g"
// A pointer as "0x" and 16 lower-case hexadecimal digits; null gives "0x0000000000000000".
CString createString(const void* a_p);

// Decimal conversion; white space at both ends is allowed, nothing else. Out of range or
// invalid text (null and empty included) gives the default and *a_pbOk = false.
int toInt(const char* a_pszText, int a_nDefault = 0, bool* a_pbOk = nullptr);
long long toINT64(const char* a_pszText, long long a_nDefault = 0, bool* a_pbOk = nullptr);
// Unsigned forms accept no sign.
DWORD toDWORD(const char* a_pszText, DWORD a_dwDefault = 0, bool* a_pbOk = nullptr);
unsigned int toUINT(const char* a_pszText, unsigned int a_nDefault = 0, bool* a_pbOk = nullptr);
unsigned long long toUINT64(const char* a_pszText, unsigned long long a_nDefault = 0, bool* a_pbOk = nullptr);
// "true" or "false" after trimming, letter case ignored; any other text gives the default
// (a non-empty one is logged at level 2).
bool toBool(const char* a_pszText, bool a_bDefault = false, bool* a_pbOk = nullptr);

// A new string formatted like printf.
CString SFormat(const char* a_pszFormat, ...) __attribute__((format(printf, 1, 2)));
CString SFormatV(const char* a_pszFormat, va_list a_args) __attribute__((format(printf, 1, 0)));

// The base name of a path: the text after its last "/".
const char* SBaseName(const char* a_pszPath);
