// Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks.
//
// Two decoders, because callers rely on two behaviours:
//   Decode       lenient: skips every character outside the alphabet ("=", white space and line
//                breaks included), ends at the terminating zero or at any byte of 0x80 or above,
//                and turns a final incomplete group into the whole bytes it holds. Never fails.
//   DecodeStrict rejects malformed text: any character outside the alphabet, a length that is
//                not a multiple of 4, "=" anywhere but in the last one or two places, or padding
//                bits that are not zero. Result -1 and the output untouched.
// Both append to their output and return the number of bytes appended.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>

class CRFCBase64 {
public:
    // Appends the Base64 text of the bytes to a_out (not cleared first); → characters appended.
    static int Encode(const unsigned char* a_pData, int a_nLength, CString& a_out);
    // The Base64 text of the bytes up to the terminating zero; null gives the empty text.
    static CString Encode(const char* a_pszText);
    static CString Encode(const unsigned char* a_pData, int a_nLength);

    static int Decode(const char* a_pszText, CArray<unsigned char, unsigned char>& a_out);
    static int Decode(const char* a_pszText, CString& a_out);

    static int DecodeStrict(const char* a_pszText, CArray<unsigned char, unsigned char>& a_out);
    static int DecodeStrict(const char* a_pszText, CString& a_out);
    // Into a caller's buffer of a_nRoom bytes (no copies on the heap); -1 also when it is too small.
    static int DecodeStrict(const char* a_pszText, unsigned char* a_pOut, int a_nRoom);
};
