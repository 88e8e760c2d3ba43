// CSession: the logon session of the background session process, one per start command that
// finds no live session; owned by the CStandaloneClient. Its own thread makes one pass a second
// while the running flag is set; the command loop queries and changes it from the main thread.
// State (1..9), running flag, properties, session id and the favourites array are guarded by
// the session's mutex; the array is built by the thread apart and published with state 5, and
// never changes after (favourites live as long as the session).
#pragma once

#include <cli/CFavorite.h>

#include <base/CString.h>
#include <base/UPropertyList.h>
#include <base/UThread.h>

#include <tunnel/IUEventHandler.h>

#include <memory>
#include <mutex>
#include <vector>

// The keys of the start command that the session hands on with its logon parameters, and
// whether a favourite passes each on to the tunnel daemon. The key password stays here: the
// daemon has no use for it and logs what it is given. So does --nocheck: it answers for the
// logon alone, the tunnel verifies the gateway against the system store and the user's CA.
struct CopiedLogonKey {
    const char* name;
    bool toDaemon;
};
inline constexpr CopiedLogonKey kCopiedLogonKeys[] = {
    {"CLIENT_CRT_PATH", true}, {"IGNORE_CERT_CHECK", false}, {"CLIENT_KEY_PATH", true},        {"KEY_PASSWORD", false},
    {kCACertDirKey, true},     {kCACertFileKey, true},       {"TUNNEL_SERVER_LAUNCHER", true},
};

class CSession {
public:
    enum {
        STATE_NOT_ACTIVE = 1,
        STATE_LOGON_IN_PROGRESS = 2,
        STATE_LOGGED_IN = 3,
        STATE_RETRIEVING_FAVORITES = 4,
        STATE_ESTABLISHED = 5,
        STATE_USER_ATTENTION = 6, // never entered
        STATE_LOGON_FAILED = 7,
        STATE_LOGGED_OUT = 8,
        STATE_TIMED_OUT = 9,
    };

    // a_nKind is the session's kind (1 for a start command); the properties are copied.
    CSession(int a_nKind, const UPropertyList& a_props);
    // Stops a running session, wakes its thread and waits for its end (never cancels it).
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // → 0 when the thread runs (already or now), 341 when it cannot be created.
    int StartSession();
    // Closes the open favourites (up to 5 passes a second apart), clears the running flag and
    // logs the session out at the portal when it has a session id. → 0, or -1 when the logout
    // failed (its code kept for getLogoutError). The state is not changed.
    int Stop();
    // The code of the last failed logout, 0 when it succeeded or none was needed.
    int getLogoutError();
    // What the last Stop's repair of a killed daemon gave (TundRepairIfDead; -1 none was needed).
    int getRepairResult() const { return m_nRepairResult; }

    int getState();
    void setState(int a_nState);
    int getErrorCode();
    // The last failure as the user reads it: the error code's text, else the logon's own reason
    // (what the connection met), else the code's result text; empty without a failure.
    CString getErrorText();
    bool isRunning();
    int getKind() const { return m_nKind; }

    // With an id above 0 the first favourite of that id; else with a non-empty name the first of
    // that name (case-sensitive); else none.
    CFavorite* findFavorite(int a_nId, const char* a_pszName);
    // → 346 unless the state is 5, 345 when not found, else the favourite's open result.
    int openFavorite(int a_nId, const char* a_pszName);
    // → 345 when not found; 339 when closing an open tunnel failed; else 0.
    int closeFavorite(int a_nId, const char* a_pszName);
    // Every favourite's list line followed by a line feed.
    CString getFavoritesTable();
    // The reason line of every favourite that has one (CFavorite::getReasonLine), each followed by
    // a line feed.
    CString getFavoriteReasons();
    // The details of the favourites from the first on, as long as each is established.
    void appendExtendedInfo(CString& a_strText);
    // HOST, PORT, USER, the session id as SESSION_ID and the certificate and launcher keys present.
    void getLogonParams(UPropertyList& a_list);

    static CString getSessionStateText(int a_nState);
    static CString getSessionErrorText(int a_nCode);

private:
    int m_nKind;
    int m_nState = STATE_NOT_ACTIVE;
    int m_nErrorCode = 0;
    int m_nRepairResult = -1;
    CString m_strErrorReason; // the failed logon's reason
    int m_nLogoutError = 0;
    UPropertyList m_props;
    CString m_strSessionId;
    std::vector<std::unique_ptr<CFavorite>> m_favorites; // set once, with state 5
    bool m_bRunning = false;
    std::mutex m_mutex;
    UThread m_thread; // its stop request wakes the one-second wait and any portal request

    static unsigned session_thread_proc(void* a_pParam);
    void session_thread_loop();
    // One pass of the thread over the current state.
    void sessionPass();
    void favoritesPass();
    // The portal logon: → 0 (session id, HOST and PORT set) or the logon's result.
    int DoLogin(CString& a_strReason);
    void setError(int a_nState, int a_nCode);
    // The favourites, as published (empty before state 5).
    std::vector<CFavorite*> favorites();
};
