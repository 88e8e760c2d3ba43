#include <cli/CSession.h>

#include <cli/ResultCodes.h>

#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/UCryptedString.h>
#include <base/UException.h>

#include <tunnel/UTarn.h>

#include <services/TundHandler.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using Locked = std::lock_guard<std::mutex>;

const int kMaxFavoriteId = 999;
const int kMaxDraws = 99;

} // namespace

CSession::CSession(int a_nKind, const UPropertyList& a_props) : m_nKind(a_nKind)
{
    Locked lock(m_mutex);
    m_props = a_props;
    // PORT is kept as an unsigned decimal number.
    if (m_props.isVarSet("PORT"))
        m_props.setVarAsUInt("PORT", m_props.getVarAsUInt("PORT"));
}

CSession::~CSession()
{
    if (isRunning()) {
        const int rc = Stop();
        if (rc != 0)
            ULOGF(LOGLEVEL_ERROR, "Session termination failed %d.", rc);
    }
    // The thread is woken (its portal request's socket shut down), never cancelled: a cancel
    // inside a handler's catch-all aborts the process.
    if (m_thread.GetThreadId() != 0) {
        ULOG(LOGLEVEL_TRACE, "Going for pthread_join() ");
        if (!m_thread.terminate(5000)) {
            ULOG(LOGLEVEL_ERROR, "%1", "Session handler thread still busy after 5 s, waiting for its end");
            m_thread.isStopped(INFINITE);
        }
        ULOG(LOGLEVEL_TRACE, "pthread_join(): Session handler thread terminated");
    }
    // Each favourite closes its tunnel and joins its poll thread, once no thread uses them.
    std::vector<std::unique_ptr<CFavorite>> favs;
    {
        Locked lock(m_mutex);
        favs.swap(m_favorites);
    }
    favs.clear();
}

int CSession::StartSession()
{
    if (m_thread.isAlive())
        return 0;
    {
        Locked lock(m_mutex);
        m_bRunning = true; // set before the thread runs, so a stop that follows at once counts
    }
    if (!m_thread.run(&CSession::session_thread_proc, this)) {
        ULOGF(LOGLEVEL_ERROR, "Unable to create thread %d.", errno);
        Locked lock(m_mutex);
        m_bRunning = false;
        return CLI_RESULT_LOCAL_ERROR;
    }
    return 0;
}

unsigned CSession::session_thread_proc(void* a_pParam)
{
    static_cast<CSession*>(a_pParam)->session_thread_loop();
    return 0;
}

void CSession::session_thread_loop()
{
    try {
        while (isRunning()) {
            sessionPass();
            if (m_thread.waitForStop(1000))
                break;
        }
    } catch (const UException& e) {
        ULOG(LOGLEVEL_ERROR, "EXCEPTION caught: %1", e.GetErrorMessage());
    } catch (...) {
        ULOG(LOGLEVEL_ERROR, "CSession::session_thread_loop() - EXCEPTION!!!");
    }
}

void CSession::sessionPass()
{
    switch (getState()) {
    case STATE_NOT_ACTIVE: {
        {
            Locked lock(m_mutex);
            if (!m_props.isVarSet("HOST") || !m_props.isVarSet("PORT") || !m_props.isVarSet("USER") ||
                !m_props.isVarSet("PASSWORD"))
                return;
        }
        setState(STATE_LOGON_IN_PROGRESS);
        CString strReason;
        const int rc = DoLogin(strReason);
        if (rc != 0) {
            Locked lock(m_mutex);
            m_strSessionId.Empty();
            m_nState = STATE_LOGON_FAILED;
            m_nErrorCode = rc;
            m_strErrorReason = strReason;
        } else {
            setState(STATE_LOGGED_IN);
        }
        ULOGF(LOGLEVEL_ERROR, "DoTarnLogin() = %d, Session status: %d.", rc, getState());
        break;
    }
    case STATE_LOGGED_IN: {
        setState(STATE_RETRIEVING_FAVORITES);
        CString strHost, strSessionId;
        unsigned nPort = 0;
        {
            Locked lock(m_mutex);
            strHost = m_props.getVar("HOST");
            nPort = m_props.getVarAsUInt("PORT");
            strSessionId = m_strSessionId;
        }
        UPropertyList list;
        const int rc = GetTarnFavList(strHost, nPort, strSessionId, list, 0, 0);
        const int nCount = rc == 0 ? list.getVarAsInt("favCount") : 0;
        ULOGF(LOGLEVEL_ERROR, "GetTarnFavList() = %d, Favorite count = %d.", rc, nCount);
        if (rc != 0) {
            setError(STATE_LOGGED_IN, rc);
            break;
        }
        // No more favourites than ids; a count from the gateway is never trusted beyond that.
        const int nTake = std::min(std::max(nCount, 0), kMaxFavoriteId);
        std::vector<std::unique_ptr<CFavorite>> built;
        auto taken = [&built](int a_nId) {
            for (const auto& p : built)
                if (p->getId() == a_nId)
                    return true;
            return false;
        };
        for (int i = 0; i < nTake; ++i) {
            int nId = 0;
            for (int nDraw = 0; nDraw < kMaxDraws; ++nDraw) {
                const int nTry = rand() % kMaxFavoriteId + 1;
                if (!taken(nTry)) {
                    nId = nTry;
                    break;
                }
            }
            if (nId == 0)
                continue;
            const CString strName = list.getVar(StrFormat("favName%1").arg(i).str());
            const CString strParams = list.getVar(StrFormat("favParams%1").arg(i).str());
            built.push_back(std::make_unique<CFavorite>(nId, strName, strParams, this));
        }
        Locked lock(m_mutex);
        m_favorites = std::move(built);
        m_nState = STATE_ESTABLISHED;
        break;
    }
    case STATE_ESTABLISHED:
        favoritesPass();
        break;
    default:
        break;
    }
}

void CSession::favoritesPass()
{
    const std::vector<CFavorite*> favs = favorites();
    for (CFavorite* pFav : favs) {
        if (!isRunning())
            return;
        if (pFav->getState() == CFavorite::STATE_NOT_ACTIVE) {
            pFav->fetchConnectionParams();
            Locked lock(m_mutex);
            if (pFav->getState() == CFavorite::STATE_AVAILABLE && !m_props.isVarSet("FAVORITE_NAME")) {
                if (pFav->getParams().Find("autolaunch=YES") >= 0) {
                    m_props.setVar("FAVORITE_NAME", pFav->getName());
                } else {
                    bool bAll = true;
                    for (CFavorite* p : favs)
                        if (p->getState() != CFavorite::STATE_AVAILABLE)
                            bAll = false;
                    if (bAll)
                        m_props.setVar("FAVORITE_NAME", favs.front()->getName());
                }
            }
        }
        if (pFav->getState() == CFavorite::STATE_AVAILABLE) {
            CString strName;
            {
                Locked lock(m_mutex);
                if (!m_props.isVarSet("FAVORITE_NAME"))
                    continue;
                strName = m_props.getVar("FAVORITE_NAME");
            }
            // The chosen favourite is opened once its own parameters are there.
            CFavorite* pChosen = findFavorite(0, strName);
            if (pChosen != nullptr && (pChosen->getState() == CFavorite::STATE_NOT_ACTIVE ||
                                       pChosen->getState() == CFavorite::STATE_RETRIEVING_INFO))
                continue;
            {
                Locked lock(m_mutex);
                m_props.unsetVar("FAVORITE_NAME");
            }
            const int rc = openFavorite(0, strName);
            ULOGF(LOGLEVEL_STANDARD, "openFavorite() = %d.", rc);
            if (rc != 0) {
                const int nFavError = pChosen != nullptr ? pChosen->getErrorCode() : 0;
                const int reason = CFavorite::isLaunchReason(nFavError) ? nFavError : rc;
                Stop();
                setError(STATE_LOGGED_OUT, reason);
                return;
            }
        } else if (pFav->getState() == CFavorite::STATE_DISCONNECTED && pFav->getErrorCode() == 27) {
            setError(STATE_TIMED_OUT, 27);
        }
    }
}

int CSession::DoLogin(CString& a_strReason)
{
    CString strHost;
    unsigned nPort = 0;
    {
        Locked lock(m_mutex);
        strHost = m_props.getVar("HOST");
        nPort = m_props.getVarAsUInt("PORT");
    }
    int rc = -1;
    try {
        UTarn tarn(strHost, static_cast<unsigned short>(nPort), 0);
        CString strSession;
        rc = tarn.DoTarnLogin(strSession);
        if (rc == 0) {
            CString strNewHost = tarn.getHost();
            const int nSlash = strNewHost.ReverseFind('/');
            if (nSlash >= 0)
                strNewHost = strNewHost.Left(nSlash);
            strNewHost.Trim();
            {
                Locked lock(m_mutex);
                m_strSessionId = strSession;
                m_props.setVar("HOST", strNewHost);
                m_props.setVarAsUInt("PORT", tarn.getPort());
            }
            ULOG_FN(LOGLEVEL_EXTENDED, "DoLogin", "Logged in to server (%1).", strNewHost);
        } else if (rc == UTarn::LOGON_CANCELLED) {
            ULOG_FN(LOGLEVEL_EXTENDED, "DoLogin", "Logon to server (%1) canceled.", strHost);
            a_strReason = "Logon canceled: no credentials.";
        } else if (rc == UTarn::LOGON_DENIED) {
            ULOG_FN(LOGLEVEL_EXTENDED, "DoLogin", "Login attempt to server (%1) failed - access denied.", strHost);
            a_strReason = "Access denied by the server.";
        } else if (rc == UTarn::LOGON_PRELOGON_FAILED) {
            ULOG_FN(LOGLEVEL_ERROR, "DoLogin", "Logon denied by server (%1)", strHost);
            a_strReason = "Logon denied by the server.";
        } else {
            ULOG_FN(LOGLEVEL_ERROR, "DoLogin", "Cannot connect to server (%1) error: %2", strHost, rc);
            a_strReason = StrFormat("Cannot connect to the server (error %1)").arg(rc).str();
            if (!tarn.getLastErrorText().IsEmpty())
                a_strReason += ": " + tarn.getLastErrorText();
            a_strReason += ".";
        }
        CleanString(strSession);
    } catch (const UException& e) {
        ULOG_FN(LOGLEVEL_ERROR, "DoLogin", "EXCEPTION caught: %1", e.GetErrorMessage());
        rc = e.GetErrorCode();
    } catch (...) {
        rc = -1;
    }
    return rc;
}

void CSession::setError(int a_nState, int a_nCode)
{
    Locked lock(m_mutex);
    m_nState = a_nState;
    m_nErrorCode = a_nCode;
}

std::vector<CFavorite*> CSession::favorites()
{
    Locked lock(m_mutex);
    std::vector<CFavorite*> out;
    out.reserve(m_favorites.size());
    for (const auto& p : m_favorites)
        out.push_back(p.get());
    return out;
}

int CSession::Stop()
{
    if (!isRunning())
        return 0;
    // A daemon killed under the tunnel left its changes: put back before the stop says done.
    m_nRepairResult = TundRepairIfDead();
    for (int nPass = 0; nPass < 5; ++nPass) {
        bool bAnyOpen = false;
        for (CFavorite* pFav : favorites()) {
            if (!pFav->isOpened())
                continue;
            bAnyOpen = true;
            pFav->CloseTunnel();
        }
        if (!bAnyOpen)
            break;
        sleep(1);
    }
    CString strHost;
    unsigned nPort = 0;
    CString strSessionId;
    {
        Locked lock(m_mutex);
        m_bRunning = false;
        strHost = m_props.getVar("HOST");
        nPort = m_props.getVarAsUInt("PORT");
        strSessionId = m_strSessionId;
    }
    // Another thread's stop wakes the session thread out of whatever portal request it waits on.
    if (UThread::current() != &m_thread)
        m_thread.terminate(0);
    if (strSessionId.IsEmpty())
        return 0;
    const int rc = DoTarnLogout(strHost, static_cast<unsigned short>(nPort), strSessionId, 0, 1);
    CleanString(strSessionId);
    {
        Locked lock(m_mutex);
        m_nLogoutError = rc;
    }
    if (rc != 0) {
        ULOG_FN(LOGLEVEL_ERROR, "CSession::Stop()", "CSession::Stop() - DoTarnLogout EXCEPTION!!!, Logout error =%1",
                rc);
        return -1;
    }
    return 0;
}

int CSession::getState()
{
    Locked lock(m_mutex);
    return m_nState;
}

void CSession::setState(int a_nState)
{
    Locked lock(m_mutex);
    if (m_nState != a_nState)
        ULOG(LOGLEVEL_EXTENDED, "Session state %1 -> %2", m_nState, a_nState);
    m_nState = a_nState;
}

int CSession::getLogoutError()
{
    Locked lock(m_mutex);
    return m_nLogoutError;
}

int CSession::getErrorCode()
{
    Locked lock(m_mutex);
    return m_nErrorCode;
}

CString CSession::getErrorText()
{
    int nCode;
    CString strReason;
    {
        Locked lock(m_mutex);
        nCode = m_nErrorCode;
        strReason = m_strErrorReason;
    }
    const CString strText = getSessionErrorText(nCode);
    if (!strText.IsEmpty() || nCode == 0)
        return strText;
    if (!strReason.IsEmpty())
        return strReason;
    CString strResult = getResultText(nCode);
    strResult.TrimRight('\n');
    return strResult;
}

bool CSession::isRunning()
{
    Locked lock(m_mutex);
    return m_bRunning;
}

CFavorite* CSession::findFavorite(int a_nId, const char* a_pszName)
{
    const std::vector<CFavorite*> favs = favorites();
    if (a_nId > 0) {
        for (CFavorite* pFav : favs)
            if (pFav->getId() == a_nId)
                return pFav;
        return nullptr;
    }
    if (a_pszName != nullptr && *a_pszName != '\0') {
        for (CFavorite* pFav : favs)
            if (pFav->getName().Compare(a_pszName) == 0)
                return pFav;
    }
    return nullptr;
}

int CSession::openFavorite(int a_nId, const char* a_pszName)
{
    if (getState() != STATE_ESTABLISHED)
        return CLI_RESULT_NO_SESSION;
    CFavorite* pFav = findFavorite(a_nId, a_pszName);
    if (pFav == nullptr)
        return CLI_RESULT_UNKNOWN_FAVORITE;
    return pFav->open();
}

int CSession::closeFavorite(int a_nId, const char* a_pszName)
{
    CFavorite* pFav = findFavorite(a_nId, a_pszName);
    if (pFav == nullptr)
        return CLI_RESULT_UNKNOWN_FAVORITE;
    if (pFav->isOpened() && pFav->CloseTunnel() != 0)
        return CLI_RESULT_FAVORITE_FAILED;
    return 0;
}

CString CSession::getFavoritesTable()
{
    CString str;
    for (CFavorite* pFav : favorites()) {
        str += pFav->getListLine();
        str += '\n';
    }
    return str;
}

CString CSession::getFavoriteReasons()
{
    CString str;
    for (CFavorite* pFav : favorites()) {
        const CString strLine = pFav->getReasonLine();
        if (strLine.IsEmpty())
            continue;
        str += strLine;
        str += '\n';
    }
    return str;
}

void CSession::appendExtendedInfo(CString& a_strText)
{
    bool bFirst = true;
    for (CFavorite* pFav : favorites()) {
        if (pFav->getState() != CFavorite::STATE_ESTABLISHED)
            break;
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

void CSession::getLogonParams(UPropertyList& a_list)
{
    Locked lock(m_mutex);
    a_list.setVar("HOST", m_props.getVar("HOST"));
    a_list.setVar("PORT", m_props.getVar("PORT"));
    a_list.setVar("USER", m_props.getVar("USER"));
    a_list.setVar("SESSION_ID", m_strSessionId);
    for (const auto& key : kCopiedLogonKeys)
        if (m_props.isVarSet(key.name))
            a_list.setVar(key.name, m_props.getVar(key.name));
}

CString CSession::getSessionStateText(int a_nState)
{
    switch (a_nState) {
    case STATE_NOT_ACTIVE:
        return "session not active";
    case STATE_LOGON_IN_PROGRESS:
        return "logon in progress";
    case STATE_LOGGED_IN:
        return "logged in";
    case STATE_RETRIEVING_FAVORITES:
        return "retrieving favorites list";
    case STATE_ESTABLISHED:
        return "session established";
    case STATE_USER_ATTENTION:
        return "user attention required";
    case STATE_LOGON_FAILED:
        return "logon failed";
    case STATE_LOGGED_OUT:
        return "logged out";
    case STATE_TIMED_OUT:
        return "Session timed out";
    default:
        return StrFormat("unknown state = %1").arg(a_nState).str();
    }
}

CString CSession::getSessionErrorText(int a_nCode)
{
    switch (a_nCode) {
    case 30:
        return "CA certificate location is not correct";
    case 31:
        return "CA certificate is not correct";
    case 32:
        return "Client certificate was not recognized";
    case 33:
        return "Client key is not correct";
    case 34:
        return "SSL internal error";
    case 35:
        return "Password for client cert is incorrect";
    case 36:
        return "Failed to parse client certificate";
    case 37:
        return "Could NOT find client's private key";
    case 38:
        return "Server requires client SSL certificate.";
    case 39:
        return "Server certificate verification failed.";
    case 40:
        return "Mismatch between server's SSL certificate hostname and user provided hostname";
    case 41:
        return "Network access client is already running";
    case 42:
        return CString("TunnelServer is not installed in location ") + tund_paths::kExecutable;
    case 43:
        return StrFormat("%1 (too many routes or settings for one tunnel)")
            .arg(getTundErrorDescription(kTundConfigurationTooLarge))
            .str();
    default:
        return CString();
    }
}
