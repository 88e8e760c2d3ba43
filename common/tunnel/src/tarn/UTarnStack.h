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
    CString host;  // without the virtual host
    CString vhost; // empty: none
    unsigned short port = 0;
    bool tls = true;
    bool proxyLookup = true;
    bool sessionCookie = true; // false with flag 8

    // The host text: host, and "/vhost" when there is one.
    CString hostText() const;
    // The portal client's flags for this target (2 when plain, 4 without proxy lookup, 8).
    unsigned flags() const;
    static Target from(const CString& a_strHostText, unsigned short a_nPort, unsigned a_nFlags);
};

// What one exchange gave.
struct Reply {
    int result = 0; // UHTTP::makeRequest's result
    int status = 0; // 0: no reply head
    UHTTPHeader header;
    CString body;
    DWORD channelError = 0; // the stack's last error
    DWORD socketError = 0;  // the TCP channel's own last error (ECONNRESET for a reset)
    CString errorText;      // the stack's last error text
};

// Sends one ready-made request to the target and reads the reply. a_strPath is the request's
// path (the proxy lookup's URL is made of it). The request is traced with its cookies masked
// and without its body. Throws UException only when the stack cannot be built.
void Exchange(const Target& a_target, const CString& a_strPath, const CString& a_strRequest, IUEventHandler* a_pHandler,
              Reply& a_reply);

// The readers of what the gateway answers beside the documents (each a fuzz target too).

// Resolves a redirect target (an absolute URL or an absolute path) against the target it came
// from. false, and the target unchanged, for a target that may not be followed: none, another
// form, control characters or blanks, user information, a bad port, or https to http.
bool ResolveLocation(const CString& a_strLocation, Target& a_target, CString& a_strPath);

// Takes the session and virtual-host cookies a reply's "Set-Cookie" lines set; values with a
// control character, a blank or ";" and session ids above the length limit are ignored.
// → true when it set a session.
bool TakeCookies(const UHTTPHeader& a_header, CString& a_strSession, CString& a_strVhost);

// The prelogon page's form: where it goes and the names of its two fields.
struct LogonForm {
    CString action;
    CString userField;
    CString passwordField;
};
// Reads the form of the prelogon XML into a_form (its defaults stay for what the page leaves
// out). false for a page that is no such XML.
bool ReadLogonForm(const CString& a_strXml, LogonForm& a_form);

} // namespace tarn
