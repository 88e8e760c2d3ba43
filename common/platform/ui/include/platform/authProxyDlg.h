// The proxy credentials question: a small modal window naming the proxy host, with a user name
// and a password field (64 characters at most each) and the buttons Ok and Cancel.
//
// Called on the main thread by the daemon, the desktop client and the plug-in when a proxy (or
// web server) asks for credentials; blocks until the user answers.
//   0   Ok: *a_user and *a_password are new strings of the typed texts (possibly empty), owned
//       by the caller, who releases them;
//   -1  Cancel, or the process cannot show a window (no display): outputs untouched;
//   -2  an output pointer is null: nothing shown.
// The host is read in the locale's 8-bit encoding and shown as plain text.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

int authProxyDlg(const char* a_host, CFStringRef* a_user, CFStringRef* a_password);
