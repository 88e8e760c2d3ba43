// Small helpers private to the tunnel library.
#pragma once

#include <base/CString.h>
#include <base/StringHelpers.h>
#include <base/UCryptedString.h>
#include <base/UPropertyList.h>

#include <cstring>

// The system's text for an error number alone (GetErrorText prefixes the number).
inline CString uTunnelErrorText(unsigned a_nCode)
{
    char buffer[256];
    buffer[0] = '\0';
    const char* pszText = strerror_r(static_cast<int>(a_nCode), buffer, sizeof(buffer));
    return CString(pszText);
}

// A secret (session id, cookie value) as a trace may show it: its last 8 characters, or
// "(short)" when it has no more than 8.
inline CString uSecretTail(const CString& a_str)
{
    return a_str.GetLength() <= 8 ? CString("(short)") : a_str.Right(8);
}

// A text (a gateway reply, a list of settings) as a trace may show it: every copy of the
// secret, plain or hexadecimal (the older reply's "q" entries), by its last 8 characters.
inline CString uTextForTrace(const CString& a_strText, const CString& a_strSecret)
{
    if (a_strSecret.GetLength() == 0)
        return a_strText;
    CString shown(a_strText);
    shown.Replace(a_strSecret, uSecretTail(a_strSecret));
    CString hex = BinToHex(reinterpret_cast<const unsigned char*>(static_cast<const char*>(a_strSecret)),
                           static_cast<unsigned>(a_strSecret.GetLength()));
    shown.Replace(hex, uSecretTail(hex));
    hex.MakeUpper();
    shown.Replace(hex, uSecretTail(hex));
    return shown;
}

// A property list as a trace may show it: the session id ("SessionID", kept in its protected
// form, which decodes to the id) by the last 8 characters of the plain id only.
inline CString uPropertiesForTrace(const UPropertyList& a_properties, const char* a_pszItemSep,
                                   const char* a_pszPairSep)
{
    if (!a_properties.isVarSet("SessionID"))
        return a_properties.toString(a_pszItemSep, a_pszPairSep);
    UPropertyList shown(a_properties);
    CString strSession;
    if (UCryptedString::DecryptString(a_properties.getVar("SessionID"), strSession) != 0)
        strSession = a_properties.getVar("SessionID");
    shown.setVar("SessionID", uSecretTail(strSession));
    UCryptedString::CleanString(strSession);
    return shown.toString(a_pszItemSep, a_pszPairSep);
}

// What may reach the wire in a request the library writes (portal requests and the tunnel
// request alike). Header values: no control characters (CR and LF among them).
inline bool uIsHeaderSafe(const CString& a_str)
{
    for (int i = 0; i < a_str.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(a_str.GetAt(i));
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Request targets, host names and cookie values: neither control characters nor blanks (a
// blank would end the request target); cookie values also no ";" (that starts another cookie).
inline bool uIsTokenSafe(const CString& a_str, bool a_bCookie = false)
{
    for (int i = 0; i < a_str.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(a_str.GetAt(i));
        if (c < 0x20 || c == 0x7F || c == ' ' || (a_bCookie && c == ';'))
            return false;
    }
    return true;
}
