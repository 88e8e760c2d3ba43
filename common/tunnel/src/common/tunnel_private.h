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
