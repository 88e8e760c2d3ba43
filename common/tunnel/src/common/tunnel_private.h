// Small helpers private to the tunnel library.
#pragma once

#include <base/CString.h>
#include <base/UCryptedString.h>
#include <base/UPropertyList.h>

#include <cstring>

// The system's text for an error number alone (GetErrorText prefixes the number).
inline CString uTunnelErrorText(unsigned a_nCode) {
  char buffer[256];
  buffer[0] = '\0';
  const char* pszText = strerror_r(static_cast<int>(a_nCode), buffer, sizeof(buffer));
  return CString(pszText);
}

// A secret (session id, cookie value) as a trace may show it: its last 8 characters, or
// "(short)" when it has no more than 8.
inline CString uSecretTail(const CString& a_str) {
  return a_str.GetLength() <= 8 ? CString("(short)") : a_str.Right(8);
}

// A property list as a trace may show it: the session id ("SessionID", kept in its protected
// form, which decodes to the id) by the last 8 characters of the plain id only.
inline CString uPropertiesForTrace(const UPropertyList& a_properties, const char* a_pszItemSep,
                                   const char* a_pszPairSep) {
  if (!a_properties.isVarSet("SessionID")) return a_properties.toString(a_pszItemSep, a_pszPairSep);
  UPropertyList shown(a_properties);
  CString strSession;
  if (UCryptedString::DecryptString(a_properties.getVar("SessionID"), strSession) != 0)
    strSession = a_properties.getVar("SessionID");
  shown.setVar("SessionID", uSecretTail(strSession));
  UCryptedString::CleanString(strSession);
  return shown.toString(a_pszItemSep, a_pszPairSep);
}

// RFC 3986: unreserved characters stay, every other byte becomes "%" and two upper-case digits.
inline CString uPercentEncode(const CString& a_str) {
  static const char kHex[] = "0123456789ABCDEF";
  CString out;
  for (int i = 0; i < a_str.GetLength(); ++i) {
    const auto c = static_cast<unsigned char>(a_str.GetAt(i));
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      const char enc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.Append(enc, 3);
    }
  }
  return out;
}
