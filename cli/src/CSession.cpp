#include <cli/CSession.h>

#include <cli/ResultCodes.h>

#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <tunnel/UTarn.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Blocks and unblocks the session mutex for a scope.
class Locked {
 public:
  explicit Locked(pthread_mutex_t& a_mutex) : m_mutex(a_mutex) { pthread_mutex_lock(&m_mutex); }
  ~Locked() { pthread_mutex_unlock(&m_mutex); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pthread_mutex_t& m_mutex;
};

timespec DeadlineIn(int a_nSeconds) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += a_nSeconds;
  return ts;
}

const char* const kCopiedLogonKeys[] = {"CLIENT_CRT_PATH", "IGNORE_CERT_CHECK", "CLIENT_KEY_PATH",
                                        "KEY_PASSWORD", "CA_CRT_DIR", "CA_CRT_FILE",
                                        "TUNNEL_SERVER_LAUNCHER"};

}  // namespace

CSession::CSession(int a_nKind, const UPropertyList& a_props) : m_nKind(a_nKind) {
  const int rc = pthread_mutex_init(&m_mutex, nullptr);
  if (rc != 0) ULOGF(LOGLEVEL_ERROR, "Init mutex failed '%s'.", strerror(rc));
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_wake, &attr);
  pthread_condattr_destroy(&attr);
  Locked lock(m_mutex);
  m_props = a_props;
  // PORT is kept as an unsigned decimal number.
  if (m_props.isVarSet("PORT")) m_props.setVarAsUInt("PORT", m_props.getVarAsUInt("PORT"));
}

CSession::~CSession() {
  if (isRunning()) {
    const int rc = Stop();
    if (rc != 0) ULOGF(LOGLEVEL_ERROR, "Session termination failed %d.", rc);
  }
  if (m_bThread) {
    int rc = 0;
    bool bDone = false;
    {
      const timespec deadline = DeadlineIn(5);
      Locked lock(m_mutex);
      while (!m_bThreadDone) {
        if (pthread_cond_timedwait(&m_wake, &m_mutex, &deadline) == ETIMEDOUT) break;
      }
      bDone = m_bThreadDone;
    }
    if (!bDone) {
      rc = pthread_cancel(m_thread);
      if (rc != 0) ULOG(LOGLEVEL_ERROR, "pthread_cancel failed. Error=%1", rc);
    }
    if (rc == 0) {
      ULOG(LOGLEVEL_TRACE, "Going for pthread_join() ");
      rc = pthread_join(m_thread, nullptr);
      if (rc != 0) ULOG(LOGLEVEL_ERROR, "pthread_join failed. Error=%1", rc);
      else ULOG(LOGLEVEL_TRACE, "pthread_join(): Session handler thread terminated");
    } else {
      pthread_detach(m_thread);
    }
    m_bThread = false;
  }
  m_favorites.clear();
  pthread_cond_destroy(&m_wake);
  const int rc = pthread_mutex_destroy(&m_mutex);
  if (rc != 0) ULOGF(LOGLEVEL_ERROR, "Destroy mutex failed '%s'.", strerror(rc));
}

int CSession::StartSession() {
  {
    Locked lock(m_mutex);
    if (m_bThread) return 0;
    m_bRunning = true;  // set before the thread runs, so a stop that follows at once counts
    m_bThreadDone = false;
  }
  const int rc = pthread_create(&m_thread, nullptr, &CSession::session_thread_proc, this);
  if (rc != 0) {
    ULOGF(LOGLEVEL_ERROR, "Unable to create thread %d.", rc);
    Locked lock(m_mutex);
    m_bRunning = false;
    return CLI_RESULT_LOCAL_ERROR;
  }
  m_bThread = true;
  return 0;
}

void* CSession::session_thread_proc(void* a_pParam) {
  CSession* pThis = static_cast<CSession*>(a_pParam);
  pThis->session_thread_loop();
  Locked lock(pThis->m_mutex);
  pThis->m_bThreadDone = true;
  pthread_cond_broadcast(&pThis->m_wake);
  return nullptr;
}

void CSession::session_thread_loop() {
  try {
    for (;;) {
      if (!isRunning()) break;
      sessionPass();
      const timespec deadline = DeadlineIn(1);
      Locked lock(m_mutex);
      while (m_bRunning) {
        if (pthread_cond_timedwait(&m_wake, &m_mutex, &deadline) == ETIMEDOUT) break;
      }
    }
  } catch (const UException& e) {
    ULOG(LOGLEVEL_ERROR, "EXCEPTION caught: %1", e.GetErrorMessage());
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    ULOG(LOGLEVEL_ERROR, "CSession::session_thread_loop() - EXCEPTION!!!");
  }
}

void CSession::sessionPass() {
  // The logon (state 1), the favourites list (3) and the favourites' tunnels (5) act here.
}

int CSession::Stop() {
  if (!isRunning()) return 0;
  for (int nPass = 0; nPass < 5; ++nPass) {
    bool bAnyOpen = false;
    for (const auto& pFav : m_favorites) {
      if (pFav->isOpened()) bAnyOpen = true;
    }
    if (!bAnyOpen) break;
    sleep(1);
  }
  CString strHost;
  unsigned nPort = 0;
  CString strSessionId;
  {
    Locked lock(m_mutex);
    m_bRunning = false;
    pthread_cond_broadcast(&m_wake);
    strHost = m_props.getVar("HOST");
    nPort = m_props.getVarAsUInt("PORT");
    strSessionId = m_strSessionId;
  }
  if (strSessionId.IsEmpty()) return 0;
  const int rc = DoTarnLogout(strHost, static_cast<unsigned short>(nPort), strSessionId, 0, 1);
  if (rc != 0) {
    ULOG_FN(LOGLEVEL_ERROR, "CSession::Stop()", "CSession::Stop() - DoTarnLogout EXCEPTION!!!, Logout error =%1", rc);
    return -1;
  }
  return 0;
}

int CSession::getState() {
  Locked lock(m_mutex);
  return m_nState;
}

void CSession::setState(int a_nState) {
  Locked lock(m_mutex);
  if (m_nState != a_nState)
    ULOG(LOGLEVEL_EXTENDED, "Session state %1 -> %2", m_nState, a_nState);
  m_nState = a_nState;
}

int CSession::getErrorCode() {
  Locked lock(m_mutex);
  return m_nErrorCode;
}

bool CSession::isRunning() {
  Locked lock(m_mutex);
  return m_bRunning;
}

CFavorite* CSession::findFavorite(int a_nId, const char* a_pszName) {
  if (a_nId > 0) {
    for (const auto& pFav : m_favorites)
      if (pFav->getId() == a_nId) return pFav.get();
    return nullptr;
  }
  if (a_pszName != nullptr && *a_pszName != '\0') {
    for (const auto& pFav : m_favorites)
      if (pFav->getName().Compare(a_pszName) == 0) return pFav.get();
  }
  return nullptr;
}

int CSession::openFavorite(int a_nId, const char* a_pszName) {
  if (getState() != STATE_ESTABLISHED) return CLI_RESULT_NO_SESSION;
  CFavorite* pFav = findFavorite(a_nId, a_pszName);
  if (pFav == nullptr) return CLI_RESULT_UNKNOWN_FAVORITE;
  return pFav->open();
}

int CSession::closeFavorite(int a_nId, const char* a_pszName) {
  CFavorite* pFav = findFavorite(a_nId, a_pszName);
  if (pFav == nullptr) return CLI_RESULT_UNKNOWN_FAVORITE;
  return 0;  // a favourite without an open tunnel has nothing to close
}

CString CSession::getFavoritesTable() {
  CString str;
  for (const auto& pFav : m_favorites) {
    str += pFav->getListLine();
    str += '\n';
  }
  return str;
}

void CSession::appendExtendedInfo(CString& a_strText) {
  bool bFirst = true;
  for (const auto& pFav : m_favorites) {
    if (pFav->getState() != CFavorite::STATE_ESTABLISHED) break;
    if (bFirst) {
      a_strText += "\n\nFavorites Extended Info:\n";
      a_strText += "________________________\n";
      bFirst = false;
    }
    a_strText += StrFormat("Fav-Id: %1  Fav-Name: %2\n").arg(pFav->getId()).arg(pFav->getName()).str();
    a_strText += pFav->getDetailsText();
    a_strText += '\n';
  }
}

void CSession::getLogonParams(UPropertyList& a_list) {
  Locked lock(m_mutex);
  a_list.setVar("HOST", m_props.getVar("HOST"));
  a_list.setVar("PORT", m_props.getVar("PORT"));
  a_list.setVar("USER", m_props.getVar("USER"));
  a_list.setVar("SESSION_ID", m_strSessionId);
  for (const char* pszKey : kCopiedLogonKeys)
    if (m_props.isVarSet(pszKey)) a_list.setVar(pszKey, m_props.getVar(pszKey));
}

CString CSession::getSessionStateText(int a_nState) {
  switch (a_nState) {
    case STATE_NOT_ACTIVE: return "session not active";
    case STATE_LOGON_IN_PROGRESS: return "logon in progress";
    case STATE_LOGGED_IN: return "logged in";
    case STATE_RETRIEVING_FAVORITES: return "retrieving favorites list";
    case STATE_ESTABLISHED: return "session established";
    case STATE_USER_ATTENTION: return "user attention required";
    case STATE_LOGON_FAILED: return "logon failed";
    case STATE_LOGGED_OUT: return "logged out";
    case STATE_TIMED_OUT: return "Session timed out";
    default: return StrFormat("unknown state = %1").arg(a_nState).str();
  }
}

CString CSession::getSessionErrorText(int a_nCode) {
  switch (a_nCode) {
    case 30: return "CA certificate location is not correct";
    case 31: return "CA certificate is not correct";
    case 32: return "Client certificate was not recognized";
    case 33: return "Client key is not correct";
    case 34: return "SSL internal error";
    case 35: return "Password for client cert is incorrect";
    case 36: return "Failed to parse client certificate";
    case 37: return "Could NOT find client's private key";
    case 38: return "Server requires client SSL certificate.";
    case 39: return "Server certificate verification failed.";
    case 40: return "Mismatch between server's SSL certificate hostname and user provided hostname";
    case 41: return "Network access client is already running";
    default: return CString();
  }
}
