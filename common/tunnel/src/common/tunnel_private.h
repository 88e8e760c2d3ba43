// Small helpers private to the tunnel library.
#pragma once

#include <base/CString.h>

#include <cstring>

// The system's text for an error number (the base library's GetErrorText once it exists).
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
