// Protected in-memory form of secrets (passwords, session ids) and wiping.
//
// The protected form: the text padded to whole 16-byte blocks (n bytes of value n, 1 to 16, so
// every text, trailing zeros included, comes back exactly), passed through the protection hook
// when one is installed, then Base64-encoded. An empty text's protected form is empty. No hook
// is installed by default; a program may install one at start-up, before any other thread runs.
// Wiping uses explicit_bzero, which the compiler may not remove.
#pragma once

#include <base/CString.h>

class UCryptedString {
public:
    // Transforms whole 16-byte blocks in place; → 0, or not 0 on failure.
    typedef int (*ProtectionHook)(unsigned char* a_pData, unsigned a_nLength);
    static void setProtectionHook(ProtectionHook a_pfnProtect, ProtectionHook a_pfnUnprotect);

    // a_pszClear → its protected form in a_result. → 0, -1 when the hook fails (a_result empty).
    static int EncryptString(const char* a_pszClear, CString& a_result);
    // In place: the text becomes its protected form (the clear bytes are wiped).
    static int EncryptString(CString& a_str);
    // Protected form → clear text. → 0, or -1 for text that is no protected form (a_result empty).
    static int DecryptString(const char* a_pszProtected, CString& a_result);
    static int DecryptString(CString& a_str);

    // Overwrites the string's bytes and empties it. A buffer shared with other copies is left to
    // them: only this string's own bytes are wiped.
    static void CleanString(CString& a_str);
    static void CleanMemory(unsigned char* a_pData, unsigned a_nLength);
};

inline void CleanString(CString& a_str)
{
    UCryptedString::CleanString(a_str);
}
inline void CleanMemory(unsigned char* a_pData, unsigned a_nLength)
{
    UCryptedString::CleanMemory(a_pData, a_nLength);
}

// Holds the protected form of a text given in the clear; its text is that protected form.
// Destruction wipes it.
class UEncryptedString {
public:
    explicit UEncryptedString(const char* a_pszClear);
    ~UEncryptedString();
    UEncryptedString(const UEncryptedString& a_other) : m_str(a_other.m_str) {}
    UEncryptedString& operator=(const UEncryptedString&) = delete;

    const CString& GetString() const { return m_str; }
    operator const CString&() const { return m_str; }
    operator const char*() const { return m_str; }

private:
    CString m_str;
};
