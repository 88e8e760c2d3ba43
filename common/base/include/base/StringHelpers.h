// Small text helpers shared by every program: splitting, case-insensitive comparison,
// name=value lines, range-checked narrowing, character-class checks and hex forms.
// None keeps state; all may be called from any thread.
#pragma once

#include <base/CString.h>
#include <base/types.h>

// Cuts a_pszText at its first separator (the last one with a_bFromEnd): a_left gets the part
// before it, a_right the part after it; without a separator a_left gets the whole text and
// a_right is empty. Unless a_bKeepBlanks, both are trimmed of white space at both ends.
// → the separator's index, or -1 when there is none or the text is empty (or null).
int SplitString(const char* a_pszText, CString& a_left, CString& a_right, char a_chSeparator,
                bool a_bKeepBlanks = false, bool a_bFromEnd = false);

// Case-insensitive comparison folding only A-Z: 0 when equal, else the difference of the first
// differing folded bytes (as unsigned). A null text counts as empty.
int strcmpi(const char* a_psz1, const char* a_psz2);
int _strcmpi(const char* a_psz1, const char* a_psz2);

// "name = value": splits at the first "="; succeeds only when at least one character stands
// before it. Both parts are trimmed. On failure returns false and leaves both unchanged.
bool ParseNameValue(const char* a_pszLine, CString& a_name, CString& a_value);

// Range-checked narrowing. A value above the target's maximum throws UException (code -1,
// "EXCEPTION - %s, %s" with "input value is greater then UINT8_MAX" / "... UINT16_MAX" and the
// value in decimal).
UINT8 UINT16ToUINT8(UINT16 a_nValue);
UINT8 UINT32ToUINT8(UINT32 a_nValue);
UINT16 UINT32ToUINT16(UINT32 a_nValue);

// Decimal text (white space at both ends allowed) → 16-bit value. Not a number: the default
// and *a_pbOk false. Above 65535: the narrowing's error object is built (and logged), then the
// default and *a_pbOk false. Never throws.
unsigned short toUINT16(const char* a_pszText, unsigned short a_nDefault = 0, bool* a_pbOk = nullptr);

// True when a_strText is not empty, at most a_nMaxLength bytes long (no limit for 0) and made
// only of characters of a_strSet, a scanf-style bracket expression such as "[0-9,.]" ("a-b" a
// range, a leading "^" complements, a "]" or "-" first is literal). Each failure is built as a
// UException (logged at error level without the text itself) and caught here. Never throws.
bool checkCharacterSet(const CString& a_strText, const CString& a_strSet, unsigned long long a_nMaxLength);

// Two lower-case hexadecimal digits per byte, nothing between them (a_nFlags 0, the only form
// the system uses). Empty for length 0 or null data.
CString BinToHex(const unsigned char* a_pData, unsigned a_nLength, unsigned a_nFlags = 0);
// Every byte of the text as two upper-case hexadecimal digits, nothing between them.
CString encodeToHexWithoutPercent(const char* a_pszText);
// "0x" followed by lower-case hexadecimal digits.
CString toHex(unsigned long long a_nValue);

// Removes up to a_nCount leading occurrences of a_ch (all of them for -1).
CString& TrimLeft(CString& a_str, char a_ch, int a_nCount);
// Removes one leading a_chLeading and one trailing a_chTrailing when present.
CString& TrimOnce(CString& a_str, char a_chLeading, char a_chTrailing);
