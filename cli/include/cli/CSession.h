// CSession: the logon session of the background session process, one per start command that
// finds no live session; owned by the CStandaloneClient. Its own thread makes one pass a second
// while the running flag is set; the command loop queries and changes it from the main thread.
// State (1..9), running flag and properties are guarded by the session's mutex.
//
// The logon, the favourites fetch and the tunnels are not made by this program: the passes
// leave a session in state 1 (not active).
#pragma once

#include <cli/CFavorite.h>

#include <base/CString.h>
#include <base/UPropertyList.h>

#include <memory>
#include <pthread.h>
#include <vector>

class CSession {
 public:
  enum {
    STATE_NOT_ACTIVE = 1,
    STATE_LOGON_IN_PROGRESS = 2,
    STATE_LOGGED_IN = 3,
    STATE_RETRIEVING_FAVORITES = 4,
    STATE_ESTABLISHED = 5,
    STATE_USER_ATTENTION = 6,  // never entered
    STATE_LOGON_FAILED = 7,
    STATE_LOGGED_OUT = 8,
    STATE_TIMED_OUT = 9,
  };

  // a_nKind is the session's kind (1 for a start command); the properties are copied.
  CSession(int a_nKind, const UPropertyList& a_props);
  // Stops a running session and gives its thread up to 5 s to end (then cancels it).
  ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  // → 0 when the thread runs (already or now), 341 when it cannot be created.
  int StartSession();
  // Closes the open favourites (up to 5 passes a second apart), clears the running flag and
  // logs the session out at the portal when it has a session id. → 0, or -1 when the logout
  // failed. The state is not changed.
  int Stop();

  int getState();
  void setState(int a_nState);
  int getErrorCode();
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
  UPropertyList m_props;
  CString m_strSessionId;
  std::vector<std::unique_ptr<CFavorite>> m_favorites;  // the session thread is the only writer
  bool m_bRunning = false;
  bool m_bThread = false;  // m_thread was created and not yet joined or detached
  pthread_t m_thread{};
  pthread_mutex_t m_mutex;
  pthread_cond_t m_wake;  // wakes the thread's one-second wait when the session stops
  bool m_bThreadDone = false;

  static void* session_thread_proc(void* a_pParam);
  void session_thread_loop();
  // One pass of the thread over the current state.
  void sessionPass();
};
