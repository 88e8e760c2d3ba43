// The channel stack of one portal request and the exchange over it (private to the portal
// client).
#pragma once

#include <base/CString.h>
#include <base/UHTTPHeader.h>
#include <base/types.h>

#include <memory>

class IUChannel;
class IUEventHandler;

namespace tarn {

// Where one request goes.
struct Target {
  CString host;   // without the virtual host
  CString vhost;  // empty: none
  unsigned short port = 0;
  bool tls = true;
  bool proxyLookup = true;
  bool sessionCookie = true;  // false with flag 8

  // The host text: host, and "/vhost" when there is one.
  CString hostText() const;
  // The portal client's flags for this target (2 when plain, 4 without proxy lookup, 8).
  unsigned flags() const;
  static Target from(const CString& a_strHostText, unsigned short a_nPort, unsigned a_nFlags);
};

// What one exchange gave.
struct Reply {
  int result = 0;          // UHTTP::makeRequest's result
  int status = 0;          // 0: no reply head
  UHTTPHeader header;
  CString body;
  DWORD channelError = 0;  // the stack's last error
  DWORD socketError = 0;   // the TCP channel's own last error (ECONNRESET for a reset)
};

// Sends one ready-made request to the target and reads the reply. a_strPath is the request's
// path (the proxy lookup's URL is made of it). The request is traced with its cookies masked
// and without its body. Throws UException only when the stack cannot be built.
void Exchange(const Target& a_target, const CString& a_strPath, const CString& a_strRequest,
              IUEventHandler* a_pHandler, Reply& a_reply);

}  // namespace tarn
