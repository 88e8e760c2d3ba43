// UTarn: the client of the gateway's web portal. Every request is one HTTP/1.0 exchange on a
// new connection (socket, TLS unless flag 2) with the Host line, the session cookie
// "ZOROzediru" (and "VHOST" for a host text "host/vhost") and the user agent; see
// docs/protocol.md, "Portal requests".
//
// Redirects (302 with "Location", an absolute URL or an absolute path) are followed up to the
// limit each request has, never from https to http; a redirect to another host or port moves
// the portal client there for the requests that follow. Nothing that came from the gateway or
// the caller reaches the wire with a control character in it: a request whose line or headers
// would carry one is not sent. Traces show the session cookie by its last 8 characters only.
//
// Flags: 2 plain HTTP (no TLS), 4 no proxy lookup, 8 no session cookie.
#pragma once

#include <base/CString.h>
#include <base/UObject.h>
#include <base/UPropertyList.h>
#include <base/types.h>
#include <tunnel/IUEventHandler.h>

class UTarn : public UObject {
public:
    enum : unsigned {
        FLAG_NO_TLS = 2,
        FLAG_NO_PROXY = 4,
        FLAG_NO_SESSION_COOKIE = 8,
    };
    // Results of DoTarnLogin besides 0 and the channel's error code of a request that got no
    // answer.
    enum {
        LOGON_PRELOGON_FAILED = -2001,
        LOGON_DENIED = -2002,
        LOGON_CANCELLED = -2003,
    };

    // a_strHost: a host, optionally followed by "/" and a virtual-host name. The event handler
    // is g_puEventHandler at construction.
    UTarn(const CString& a_strHost, unsigned short a_nPort, unsigned a_nFlags);
    ~UTarn() override;
    UTarn(const UTarn&) = delete;
    UTarn& operator=(const UTarn&) = delete;

    // The portal session value; callers set it after a logon (DoTarnLogin sets it too).
    CString m_strSessionID;

    const CString& getHost() const { return m_strHost; } // the host text, "/vhost" included
    unsigned short getPort() const { return m_nPort; }
    unsigned getFlags() const { return m_nFlags; }
    IUEventHandler* getEventHandler() const { return m_pEventHandler; }
    void setEventHandler(IUEventHandler* a_pHandler) { m_pEventHandler = a_pHandler; }
    // The TCP channel's own error of the last doGetRequest exchange (ECONNRESET for a reset).
    DWORD getLastSocketError() const { return m_nLastSocketError; }
    // Why the last DoTarnLogin got no answer (the channel's error text); empty otherwise.
    const CString& getLastErrorText() const { return m_strLastErrorText; }

    // Logs on (prelogon page, the handler's getCredentials, the logon form, the landing page).
    // → 0 with the session value in a_strSession (and in m_strSessionID; host and port then
    // name where the portal redirected to); -2001 the prelogon failed, -2002 the logon was
    // refused, -2003 no credentials (the handler did not answer 0 or 1); the channel's error
    // code when a request got no answer; -1 for other failures. Never throws.
    int DoTarnLogin(CString& a_strSession);

    // GET of a_strPath on a_strHost (host text) and a_nPort with the session cookie a_strSession
    // (none when empty or with flag 8), following at most a_nRedirects redirects. → the body of
    // the 200 reply. Throws UException: 302 "Maximum number of redirections reached." when a
    // 302 comes with none left; the chain's error code with "Channel error" when no reply came;
    // the status with "wrong response HTTP code" for any other reply (a redirect that may not
    // be followed included); -1 with "HTTP request failed" when a reply came without a status,
    // or "unsafe request text" when the request would carry a control character.
    // *a_pnStatus (when given) receives the status of each reply, 0 before any. A followed
    // redirect to another host or port moves a_strHost and a_nPort there.
    CString doGetRequest(CString& a_strHost, unsigned short& a_nPort, const CString& a_strSession,
                         const CString& a_strPath, unsigned a_nFlags, int a_nRedirects, IUEventHandler* a_pHandler,
                         int* a_pnStatus = nullptr);

    // The favourites list: "favCount", "favName%d", "favParams%d" into a_out. → 0, the chain's
    // error code or -1 (wrong status, unreadable list). a_nReserved has no effect. Never throws.
    int GetTarnFavList(UPropertyList& a_out, int a_nReserved);
    // The connection parameters of one favourite appended to a_out (older page block first,
    // then XML). → 0, 1 when neither reader takes the answer, else the request's error code.
    // a_out is left unchanged on failure. Never throws.
    int GetTarnConnectionParams(const char* a_pszFavParams, UPropertyList& a_out);

private:
    CString m_strHost;
    unsigned short m_nPort;
    unsigned m_nFlags;
    IUEventHandler* m_pEventHandler;
    DWORD m_nLastSocketError = 0;
    CString m_strLastErrorText;
};

// The part of the text before its first "/", the part after it in a_vhost, both trimmed;
// without "/" the whole (trimmed) text and an empty a_vhost.
CString stripVHOST(const char* a_pszText, CString& a_vhost);

// "Host: %s\r\n" on the scheme's default port (80 with flag 2, 443 without), else
// "Host: %s:%u\r\n".
CString formatHostName(const CString& a_strHost, unsigned a_nPort, unsigned a_nFlags);

// The process-wide User-Agent text of portal requests (q7::Features::UserAgentString until
// set); setUserAgent keeps at most its first 999 characters. Both are thread-safe.
CString getUserAgent();
void setUserAgent(const char* a_pszUserAgent);
inline constexpr int kMaxUserAgentLength = 999;

// The older portal page: the block from version="2.9" to last_param= read into a_out.
// → 0 when the block was found and read, -1 when the page has none.
int ParseParamsFromTarn(const char* a_pszPage, UPropertyList& a_out);

// Readers of the portal's favourites XML and connection XML. → 0, or 1 when the XML can't be
// read (elements nested more than 100 deep included) or lacks its element (logged at level 1;
// a_out untouched then).
int ParseFavorites(const char* a_pszXml, unsigned a_nLength, UPropertyList& a_out);
int ParseFavoriteSettings(const CString& a_strXml, UPropertyList& a_out);

// Plain entry points: each builds a UTarn for one request. A port above 65535 throws the base
// library's narrowing UException (the favourites functions) or is cut to 16 bits (ping and
// logout).
int GetTarnFavList(const char* a_pszHost, unsigned a_nPort, const char* a_pszSessionId, UPropertyList& a_out,
                   int a_nReserved, unsigned a_nFlags);
int GetTarnConnectionParams(const char* a_pszHost, unsigned a_nPort, const char* a_pszSessionId,
                            const char* a_pszFavParams, UPropertyList& a_out, unsigned a_nFlags);
// GET of a_pszPath with the session cookie, at most 5 redirects, the body dropped. → 0 for a
// final 200 (and when cancelled); the status of any other reply; the channel's error code when
// no reply came; -1 for anything else. *a_pnStatus: the status of the last reply, 0 without.
int DoTarnInspectionPing(const char* a_pszHost, unsigned a_nPort, const char* a_pszPath, const char* a_pszSessionId,
                         unsigned a_nFlags, unsigned* a_pnStatus);
// "/rovir/hangup.php3?hangup_error=%u" (or "/rovir/hangup.php3" for code 0) with the session
// cookie. → 0 or the error code; a request with a code that the gateway reset (ECONNRESET) is
// repeated once without the code, and that result returned.
int DoTarnLogout(const char* a_pszHost, unsigned a_nPort, const char* a_pszSessionId, unsigned a_nFlags,
                 unsigned a_nCode);

// The logon's event-handler adapter: events go to g_puEventHandler (3 without one), the
// credentials to the callback (2 without one), device information is not given (3).
class DoTarnLogin2Handler : public IUEventHandler, public IUEventHandler2 {
public:
    typedef int (*CredentialsCallback)(void* a_pContext, CString& a_strUser, CString& a_strPassword);
    DoTarnLogin2Handler(CredentialsCallback a_pfnCallback, void* a_pContext);
    ~DoTarnLogin2Handler() override;

    int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                    const char* a_pszDescription) override;
    IUEventHandler2* getEventHandler2() override { return this; }
    int getCredentials(CString& a_strUser, CString& a_strPassword) override;
    int getDeviceInfo(UDeviceInfo& a_info) override;

private:
    CredentialsCallback m_pfnCallback;
    void* m_pContext;
};
