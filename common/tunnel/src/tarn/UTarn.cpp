#include <tunnel/UTarn.h>

#include "common/tunnel_private.h"
#include "tarn/UTarnStack.h"
#include "tarn/UTarnXml.h"

#include <tunnel/IUChannelImpl.h>
#include <tunnel/Protocol.h>

#include <base/HostAddress.h>
#include <base/StringHelpers.h>
#include <base/URLCoding.h>
#include <base/SystemHelpers.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cxxabi.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <sstream>
#include <cstring>

using namespace tunnel_protocol;
using tarn::Reply;
using tarn::Target;
using tarn::LogonForm;
using tarn::ReadLogonForm;
using tarn::ResolveLocation;
using tarn::TakeCookies;

namespace {

// --- what may reach the wire ---------------------------------------------------------------

bool IsHeaderSafe(const CString& a_str)
{
    return uIsHeaderSafe(a_str);
}
bool IsTokenSafe(const CString& a_str, bool a_bCookie = false)
{
    return uIsTokenSafe(a_str, a_bCookie);
}

[[noreturn]] void ThrowUnsafe(const char* a_pszWhat)
{
    // The value itself is not shown: it may be a secret.
    UTHROW(-1, "EXCEPTION - %s, %s", "unsafe request text", a_pszWhat);
}

// A portal request: request line, Host, Cookie (with a session, unless flag 8), User-Agent,
// "Connection: close" and, with a form body, its type and length. Throws when a part would
// carry a control character.
CString BuildRequest(const char* a_pszMethod, const Target& a_target, const CString& a_strPath,
                     const CString& a_strSession, const CString* a_pForm = nullptr)
{
    const CString strAgent = getUserAgent();
    if (!IsTokenSafe(a_strPath) || a_strPath.IsEmpty())
        ThrowUnsafe("path");
    if (!IsTokenSafe(a_target.host) || a_target.host.IsEmpty())
        ThrowUnsafe("host");
    if (!IsTokenSafe(a_strSession, true))
        ThrowUnsafe("session cookie");
    if (!IsTokenSafe(a_target.vhost, true))
        ThrowUnsafe("virtual host");
    if (!IsHeaderSafe(strAgent))
        ThrowUnsafe("user agent");

    CString r;
    r.Format("%s %s HTTP/1.0\r\n", a_pszMethod, a_strPath.c_str());
    r += formatHostName(a_target.host, a_target.port, a_target.tls ? 0u : static_cast<unsigned>(UTarn::FLAG_NO_TLS));
    if (a_target.sessionCookie && !a_strSession.IsEmpty()) {
        r += CString("Cookie: ") + kSessionCookie + "=" + a_strSession;
        if (!a_target.vhost.IsEmpty())
            r += CString("; ") + kVhostCookie + "=" + a_target.vhost;
        r += "\r\n";
    }
    r += "User-Agent: " + strAgent + "\r\n";
    r += "Connection: close\r\n";
    if (a_pForm != nullptr) {
        r += "Content-Type: application/x-www-form-urlencoded\r\n";
        r.AppendFormat("Content-Length: %d\r\n", a_pForm->GetLength());
    }
    r += "\r\n";
    if (a_pForm != nullptr)
        r += *a_pForm;
    return r;
}

// --- redirects ------------------------------------------------------------------------------

bool StartsWithNoCase(const CString& a_str, const char* a_pszPrefix)
{
    const int n = static_cast<int>(strlen(a_pszPrefix));
    return a_str.GetLength() >= n && a_str.Left(n).CompareNoCase(a_pszPrefix) == 0;
}

// The path of a request target without its query, for the log.
CString PathOnly(const CString& a_strPath)
{
    const int n = a_strPath.Find('?');
    return n < 0 ? a_strPath : a_strPath.Left(n);
}

enum class Outcome { OK, NoReply, Status, TooManyRedirects, BadRedirect };

// GETs a_strPath, following up to a_nRedirects redirects; a_target and a_strPath follow them.
// With a_bTakeCookies the session and virtual host a reply sets go with the requests after it.
Outcome FollowGet(Target& a_target, CString& a_strPath, CString& a_strSession, int a_nRedirects,
                  IUEventHandler* a_pHandler, bool a_bTakeCookies, Reply& a_reply, int* a_pnStatus,
                  DWORD* a_pnSocketError)
{
    for (;;) {
        const CString strRequest = BuildRequest("GET", a_target, a_strPath, a_strSession);
        tarn::Exchange(a_target, a_strPath, strRequest, a_pHandler, a_reply);
        if (a_pnStatus != nullptr)
            *a_pnStatus = a_reply.status;
        if (a_pnSocketError != nullptr)
            *a_pnSocketError = a_reply.socketError;
        // A reply whose body failed (silence, the size or time limit, a broken length) is no reply.
        if (a_reply.status == 0 || a_reply.result != 0)
            return Outcome::NoReply;
        if (a_bTakeCookies)
            TakeCookies(a_reply.header, a_strSession, a_target.vhost);
        if (a_reply.status == 200)
            return Outcome::OK;
        if (a_reply.status != 302)
            return Outcome::Status;
        if (a_nRedirects <= 0)
            return Outcome::TooManyRedirects;
        CString strLocation;
        a_reply.header.GetValue("Location", strLocation);
        if (!ResolveLocation(strLocation, a_target, a_strPath))
            return Outcome::BadRedirect;
        ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3, %4", "redirect", a_target.host, a_target.port, PathOnly(a_strPath));
        --a_nRedirects;
    }
}

// The boundary of the portal client's operations: UBreakException → 0; UException → its code;
// anything else → -1. The last two are logged as "EXCEPTION caught: " and a_pszOperation.
template <class F>
__attribute__((no_sanitize("null"))) int TarnGuarded(const char* a_pszOperation, F&& a_fn)
{
    try {
        return a_fn();
    } catch (const UBreakException&) {
        return 0;
    } catch (const UException& e) {
        uLogCaught(a_pszOperation, nullptr, __FILE__, __LINE__, __func__);
        return e.GetErrorCode();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        uLogCaught(a_pszOperation, e.what(), __FILE__, __LINE__, __func__);
    } catch (...) {
        uLogCaught(a_pszOperation, nullptr, __FILE__, __LINE__, __func__);
    }
    return -1;
}

// --- user agent -----------------------------------------------------------------------------

std::mutex g_userAgentLock;
bool g_bUserAgentSet = false;
CString g_strUserAgent;

// --- logon ----------------------------------------------------------------------------------

} // namespace

namespace tarn {

// Resolves a redirect target (an absolute URL or an absolute path) against the target it came
// from. false, and the target unchanged, for a target that may not be followed: none, another
// form, control characters or blanks, user information, a bad port, or https to http.
bool ResolveLocation(const CString& a_strLocation, Target& a_target, CString& a_strPath)
{
    if (a_strLocation.IsEmpty() || !IsTokenSafe(a_strLocation)) {
        ULOG(LOGLEVEL_STANDARD, "%1", "redirect target refused: empty or with control characters");
        return false;
    }
    if (a_strLocation[0] == '/' && (a_strLocation.GetLength() == 1 || a_strLocation[1] != '/')) {
        a_strPath = a_strLocation;
        return true;
    }
    bool bTLS;
    int nRest;
    if (StartsWithNoCase(a_strLocation, "https://")) {
        bTLS = true;
        nRest = 8;
    } else if (StartsWithNoCase(a_strLocation, "http://")) {
        bTLS = false;
        nRest = 7;
    } else {
        ULOG(LOGLEVEL_STANDARD, "%1", "redirect target refused: neither an absolute URL nor a path");
        return false;
    }
    if (a_target.tls && !bTLS) {
        ULOG(LOGLEVEL_STANDARD, "%1", "redirect from https to http refused");
        return false;
    }
    // ParseURL_BASIC ends the host at the first "/" and drops user information: a query or
    // fragment right after the host gets its "/", and user information is refused.
    int nEnd = a_strLocation.FindOneOf("/?#", nRest);
    if (nEnd < 0)
        nEnd = a_strLocation.GetLength();
    const CString strAuthority = a_strLocation.Mid(nRest, nEnd - nRest);
    if (strAuthority.IsEmpty() || strAuthority.Find('@') >= 0) {
        ULOG(LOGLEVEL_STANDARD, "%1", "redirect target refused: no host or user information");
        return false;
    }
    CString strURL = a_strLocation;
    if (nEnd < a_strLocation.GetLength() && a_strLocation[nEnd] != '/')
        strURL = a_strLocation.Left(nEnd) + "/" + a_strLocation.Mid(nEnd);
    unsigned nScheme = 0, nPort = 0;
    CString strHost, strPath;
    if (!ParseURL_BASIC(strURL, nScheme, strHost, strPath, nPort))
        return false;
    if (!strHost.IsEmpty() && strHost[0] == '[') {
        if (strHost[strHost.GetLength() - 1] != ']')
            return false;
        strHost = strHost.Mid(1, strHost.GetLength() - 2);
    }
    if (strHost.IsEmpty())
        return false;
    a_target.host = strHost;
    a_target.port = static_cast<unsigned short>(nPort);
    a_target.tls = bTLS;
    a_strPath = strPath;
    return true;
}

// Takes the session and virtual-host cookies a reply sets. → true when it set a session.
bool TakeCookies(const UHTTPHeader& a_header, CString& a_strSession, CString& a_strVhost)
{
    bool bSession = false;
    CString strLine;
    for (int i = 0; a_header.GetValue("Set-Cookie", i, strLine); ++i) {
        CString strPair = strLine;
        const int nSemi = strPair.Find(';');
        if (nSemi >= 0)
            strPair = strPair.Left(nSemi);
        CString strName, strValue;
        if (!ParseNameValue(strPair, strName, strValue))
            continue;
        if (strValue.IsEmpty() || !IsTokenSafe(strValue, true))
            continue;
        if (strName == kSessionCookie) {
            if (strValue.GetLength() > kSessionIdMaxLength)
                continue;
            a_strSession = strValue;
            bSession = true;
            ULOG(LOGLEVEL_EXTENDED, "%1, %2", "session cookie set", uSecretTail(strValue));
        } else if (strName == kVhostCookie) {
            a_strVhost = strValue;
        }
    }
    return bSession;
}

bool ReadLogonForm(const CString& a_strXml, LogonForm& a_form)
{
    namespace pt = boost::property_tree;
    try {
        const pt::ptree tree = tarn::ReadXml(a_strXml.toStdString());
        const pt::ptree& logon = tree.get_child("logon");
        const auto form = logon.get_child_optional("form");
        if (!form)
            return true;
        const std::string strAction = form->get<std::string>("<xmlattr>.action", "");
        if (!strAction.empty())
            a_form.action = strAction.c_str();
        for (const auto& child : *form) {
            if (child.first != "field")
                continue;
            const std::string strType = child.second.get<std::string>("<xmlattr>.type", "");
            const std::string strName = child.second.get<std::string>("<xmlattr>.name", "");
            if (strName.empty())
                continue;
            if (strType == "text")
                a_form.userField = strName.c_str();
            if (strType == "password")
                a_form.passwordField = strName.c_str();
        }
        return true;
    } catch (const std::exception& e) {
        ULOG(LOGLEVEL_ERROR, "%1, %2", "prelogon page not readable", e.what());
        return false;
    }
}

} // namespace tarn

// --- free helpers ---------------------------------------------------------------------------

CString stripVHOST(const char* a_pszText, CString& a_vhost)
{
    CString strHost;
    SplitString(a_pszText, strHost, a_vhost, '/');
    return strHost;
}

CString formatHostName(const CString& a_strHost, unsigned a_nPort, unsigned a_nFlags)
{
    const unsigned nDefault = (a_nFlags & UTarn::FLAG_NO_TLS) != 0 ? kDefaultPlainPort : kDefaultTlsPort;
    CString r;
    if (a_nPort == nDefault)
        r.Format("Host: %s\r\n", a_strHost.c_str());
    else
        r.Format("Host: %s:%u\r\n", a_strHost.c_str(), a_nPort);
    return r;
}

CString getUserAgent()
{
    std::lock_guard<std::mutex> lock(g_userAgentLock);
    if (!g_bUserAgentSet) {
        g_strUserAgent = q7::Features::UserAgentString::GetUserAgentString().Left(kMaxUserAgentLength);
        g_bUserAgentSet = true;
    }
    return g_strUserAgent;
}

void setUserAgent(const char* a_pszUserAgent)
{
    const CString strAgent = CString(a_pszUserAgent).Left(kMaxUserAgentLength);
    std::lock_guard<std::mutex> lock(g_userAgentLock);
    g_strUserAgent = strAgent;
    g_bUserAgentSet = true;
}

// --- UTarn ----------------------------------------------------------------------------------

UTarn::UTarn(const CString& a_strHost, unsigned short a_nPort, unsigned a_nFlags)
    : m_strHost(a_strHost), m_nPort(a_nPort), m_nFlags(a_nFlags), m_pEventHandler(g_puEventHandler)
{
}

UTarn::~UTarn()
{
    CleanString(m_strSessionID);
    m_strHost.Empty();
}

CString UTarn::doGetRequest(CString& a_strHost, unsigned short& a_nPort, const CString& a_strSession,
                            const CString& a_strPath, unsigned a_nFlags, int a_nRedirects, IUEventHandler* a_pHandler,
                            int* a_pnStatus)
{
    Target target = Target::from(a_strHost, a_nPort, a_nFlags);
    CString strPath = a_strPath;
    CString strSession = a_strSession;
    Reply reply;
    if (a_pnStatus != nullptr)
        *a_pnStatus = 0;
    m_nLastSocketError = 0;
    const Outcome outcome =
        FollowGet(target, strPath, strSession, a_nRedirects, a_pHandler, false, reply, a_pnStatus, &m_nLastSocketError);
    switch (outcome) {
    case Outcome::OK:
        a_strHost = target.hostText();
        a_nPort = target.port;
        return reply.body;
    case Outcome::NoReply:
        if (reply.channelError != 0)
            UTHROW(static_cast<int>(reply.channelError), "EXCEPTION - %s, %d", "Channel error",
                   static_cast<int>(reply.channelError));
        UTHROW(-1, "EXCEPTION - %s, %d", "HTTP request failed", reply.status);
    case Outcome::TooManyRedirects:
        UTHROW(302, "EXCEPTION - %s", "Maximum number of redirections reached.");
    case Outcome::Status:
    case Outcome::BadRedirect:
        break;
    }
    UTHROW(reply.status, "EXCEPTION - %s, %d", "wrong response HTTP code", reply.status);
}

int UTarn::DoTarnLogin(CString& a_strSession)
{
    m_strLastErrorText.Empty();
    return TarnGuarded("UTarn::DoTarnLogin - EXCEPTION", [&]() -> int {
        Target target = Target::from(m_strHost, m_nPort, m_nFlags);
        CString strPath = kPrelogonPath;
        CString strSession; // the pre-session first
        Reply reply;

        // Prelogon: the form and the pre-session.
        switch (FollowGet(target, strPath, strSession, kPortalMaxRedirects, m_pEventHandler, true, reply, nullptr,
                          nullptr)) {
        case Outcome::OK:
            break;
        case Outcome::NoReply:
            ULOG(LOGLEVEL_ERROR, "%1, %2", "prelogon got no answer", static_cast<int>(reply.channelError));
            m_strLastErrorText = reply.errorText;
            return reply.channelError != 0 ? static_cast<int>(reply.channelError) : -1;
        default:
            ULOG(LOGLEVEL_ERROR, "%1, %2", "prelogon refused", reply.status);
            return LOGON_PRELOGON_FAILED;
        }
        LogonForm form{kLogonPath, kLogonUserField, kLogonPasswordField};
        if (strSession.IsEmpty() || !ReadLogonForm(reply.body, form)) {
            ULOG(LOGLEVEL_ERROR, "%1", "prelogon page without form or pre-session");
            return LOGON_PRELOGON_FAILED;
        }
        const CString strPreSession = strSession;

        // Credentials: 0 or 1 (the command-line client's "credentials given") go on.
        IUEventHandler2* pHandler2 = m_pEventHandler != nullptr ? m_pEventHandler->getEventHandler2() : nullptr;
        CString strUser, strPassword;
        const int nCredentials = pHandler2 != nullptr ? pHandler2->getCredentials(strUser, strPassword) : 3;
        if (nCredentials != 0 && nCredentials != 1) {
            ULOG(LOGLEVEL_EXTENDED, "%1, %2", "no credentials, logon cancelled", nCredentials);
            CleanString(strPassword);
            return LOGON_CANCELLED;
        }

        // The logon form.
        Target formTarget = target;
        CString strFormPath;
        if (!ResolveLocation(form.action, formTarget, strFormPath)) {
            CleanString(strPassword);
            return LOGON_PRELOGON_FAILED;
        }
        CString strBody = form.userField + "=" + URLEncode(strUser, URL_UNRESERVED) + "&" + form.passwordField + "=" +
                          URLEncode(strPassword, URL_UNRESERVED);
        CleanString(strPassword);
        CString strRequest;
        try {
            strRequest = BuildRequest("POST", formTarget, strFormPath, strPreSession, &strBody);
        } catch (...) {
            CleanString(strBody);
            throw;
        }
        CleanString(strBody);
        tarn::Exchange(formTarget, strFormPath, strRequest, m_pEventHandler, reply);
        CleanString(strRequest);
        if (reply.status == 0 || reply.result != 0) {
            ULOG(LOGLEVEL_ERROR, "%1, %2", "logon got no answer", static_cast<int>(reply.channelError));
            m_strLastErrorText = reply.errorText;
            return reply.channelError != 0 ? static_cast<int>(reply.channelError) : -1;
        }
        const bool bNewSession = TakeCookies(reply.header, strSession, formTarget.vhost) && strSession != strPreSession;
        CString strLocation;
        reply.header.GetValue("Location", strLocation);
        CString strLanding;
        Target landing = formTarget;
        const CString strLogonPage = PathOnly(kPrelogonPath);
        if (reply.status != 302 || !bNewSession || !ResolveLocation(strLocation, landing, strLanding) ||
            PathOnly(strLanding) == strLogonPage) {
            ULOG(LOGLEVEL_STANDARD, "%1, %2", "logon refused", reply.status);
            return LOGON_DENIED;
        }

        // The landing page with the new session.
        switch (FollowGet(landing, strLanding, strSession, kPortalMaxRedirects, m_pEventHandler, true, reply, nullptr,
                          nullptr)) {
        case Outcome::OK:
            break;
        case Outcome::NoReply:
            return reply.channelError != 0 ? static_cast<int>(reply.channelError) : -1;
        default:
            ULOG(LOGLEVEL_STANDARD, "%1, %2", "landing page refused", reply.status);
            return LOGON_DENIED;
        }
        m_strHost = landing.hostText();
        m_nPort = landing.port;
        m_nFlags = landing.flags();
        m_strSessionID = strSession;
        a_strSession = strSession;
        ULOG(LOGLEVEL_EXTENDED, "%1, %2, %3, %4", "logged on", landing.host, landing.port, uSecretTail(strSession));
        return 0;
    });
}

int UTarn::GetTarnFavList(UPropertyList& a_out, int /*a_nReserved*/)
{
    return TarnGuarded("UTarn::GetTarnFavList - EXCEPTION", [&]() -> int {
        Target target = Target::from(m_strHost, m_nPort, m_nFlags);
        const CString strPath = kFavoritesListPath;
        const CString strAgent = getUserAgent();
        if (!IsTokenSafe(target.host) || !IsTokenSafe(m_strSessionID, true) || !IsTokenSafe(target.vhost, true) ||
            !IsHeaderSafe(strAgent))
            ThrowUnsafe("host, cookie or user agent");
        CString strRequest;
        strRequest.Format("GET %s HTTP/1.0\r\nContent-Length: 0\r\n", strPath.c_str());
        strRequest += formatHostName(target.host, target.port, m_nFlags);
        strRequest += CString("Cookie: ") + kSessionCookie + "=" + m_strSessionID;
        if (!target.vhost.IsEmpty())
            strRequest += CString("; ") + kVhostCookie + "=" + target.vhost;
        strRequest += "\r\n";
        strRequest += "User-Agent: " + strAgent + "\r\n";
        strRequest += "Connection: closed\r\n";
        strRequest += "\r\n";

        Reply reply;
        tarn::Exchange(target, strPath, strRequest, m_pEventHandler, reply);
        if (reply.status != 200 || reply.result != 0) {
            if (reply.channelError != 0)
                UTHROW(static_cast<int>(reply.channelError), "EXCEPTION - %s, %d", "Channel error",
                       static_cast<int>(reply.channelError));
            UTHROW(-1, "EXCEPTION - %s, %d", "wrong response HTTP code", reply.status);
        }
        if (ParseFavorites(reply.body, static_cast<unsigned>(reply.body.GetLength()), a_out) != 0)
            UTHROW(-1, "EXCEPTION - %s", "ParseFavorites error");
        return 0;
    });
}

int UTarn::GetTarnConnectionParams(const char* a_pszFavParams, UPropertyList& a_out)
{
    const char kFunction[] = "int UTarn::GetTarnConnectionParams(LPCTSTR, UPropertyList &)";
    int nResult = 0;
    const int nGuard = TarnGuarded("UTarn::GetTarnConnectionParams - EXCEPTION", [&]() -> int {
        CString strPath;
        strPath.Format(kConnectionParamsPath, a_pszFavParams != nullptr ? a_pszFavParams : "");
        const CString strBody = doGetRequest(m_strHost, m_nPort, m_strSessionID, strPath, m_nFlags, 0, m_pEventHandler);
        // The gateway's reply repeats the session id ("Session_ID").
        ULOG_FN(LOGLEVEL_TRACE, kFunction, "HTTP response,\n%1", uTextForTrace(strBody, m_strSessionID));
        UPropertyList fresh;
        if (ParseParamsFromTarn(strBody, fresh) == 0) {
            a_out += fresh;
            nResult = 0;
        } else {
            nResult = ParseFavoriteSettings(strBody, fresh);
            if (nResult == 0)
                a_out += fresh;
        }
        ULOG_FN(LOGLEVEL_TRACE, kFunction, "VPN settigs\n%1", uTextForTrace(a_out.toString("\n", "="), m_strSessionID));
        return nResult;
    });
    return nGuard;
}

// --- entry points ---------------------------------------------------------------------------

int GetTarnFavList(const char* a_pszHost, unsigned a_nPort, const char* a_pszSessionId, UPropertyList& a_out,
                   int a_nReserved, unsigned a_nFlags)
{
    UTarn tarn(a_pszHost, UINT32ToUINT16(a_nPort), a_nFlags);
    tarn.m_strSessionID = a_pszSessionId;
    return tarn.GetTarnFavList(a_out, a_nReserved);
}

int GetTarnConnectionParams(const char* a_pszHost, unsigned a_nPort, const char* a_pszSessionId,
                            const char* a_pszFavParams, UPropertyList& a_out, unsigned a_nFlags)
{
    UTarn tarn(a_pszHost, UINT32ToUINT16(a_nPort), a_nFlags);
    tarn.m_strSessionID = a_pszSessionId;
    return tarn.GetTarnConnectionParams(a_pszFavParams, a_out);
}

int DoTarnInspectionPing(const char* a_pszHost, unsigned a_nPort, const char* a_pszPath, const char* a_pszSessionId,
                         unsigned a_nFlags, unsigned* a_pnStatus)
{
    int nStatus = 0;
    const int nResult = TarnGuarded("DoTarnInspectionPing - EXCEPTION", [&]() -> int {
        UTarn tarn(a_pszHost, static_cast<unsigned short>(a_nPort), a_nFlags);
        tarn.m_strSessionID = a_pszSessionId;
        CString strHost = tarn.getHost();
        unsigned short nPort = tarn.getPort();
        tarn.doGetRequest(strHost, nPort, tarn.m_strSessionID, a_pszPath, a_nFlags, kPortalMaxRedirects,
                          tarn.getEventHandler(), &nStatus);
        return 0;
    });
    if (a_pnStatus != nullptr)
        *a_pnStatus = static_cast<unsigned>(nStatus);
    return nResult;
}

namespace {

int LogoutOnce(const char* a_pszHost, unsigned a_nPort, const char* a_pszSessionId, unsigned a_nFlags,
               const CString& a_strPath, DWORD& a_nSocketError)
{
    a_nSocketError = 0;
    return TarnGuarded("DoTarnLogout - EXCEPTION", [&]() -> int {
        UTarn tarn(a_pszHost, static_cast<unsigned short>(a_nPort), a_nFlags);
        tarn.m_strSessionID = a_pszSessionId;
        CString strHost = tarn.getHost();
        unsigned short nPort = tarn.getPort();
        try {
            tarn.doGetRequest(strHost, nPort, tarn.m_strSessionID, a_strPath, a_nFlags, kPortalMaxRedirects,
                              tarn.getEventHandler());
        } catch (...) {
            a_nSocketError = tarn.getLastSocketError();
            throw;
        }
        return 0;
    });
}

} // namespace

int DoTarnLogout(const char* a_pszHost, unsigned a_nPort, const char* a_pszSessionId, unsigned a_nFlags,
                 unsigned a_nCode)
{
    CString strPath = kHangupPath;
    if (a_nCode != 0)
        strPath.Format(kHangupErrorPath, a_nCode);
    DWORD nSocketError = 0;
    int nResult = LogoutOnce(a_pszHost, a_nPort, a_pszSessionId, a_nFlags, strPath, nSocketError);
    if (nResult != 0 && a_nCode != 0 && nSocketError == ECONNRESET) {
        ULOG(LOGLEVEL_STANDARD, "%1, %2", "logout reset by the gateway, once more without the code", nResult);
        nResult = LogoutOnce(a_pszHost, a_nPort, a_pszSessionId, a_nFlags, kHangupPath, nSocketError);
    }
    return nResult;
}

// --- DoTarnLogin2Handler --------------------------------------------------------------------

DoTarnLogin2Handler::DoTarnLogin2Handler(CredentialsCallback a_pfnCallback, void* a_pContext)
    : m_pfnCallback(a_pfnCallback), m_pContext(a_pContext)
{
}

DoTarnLogin2Handler::~DoTarnLogin2Handler() = default;

int DoTarnLogin2Handler::HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                                     const char* a_pszDescription)
{
    if (g_puEventHandler == nullptr || g_puEventHandler == this)
        return UEVENT_RESULT_NO_HANDLER;
    return g_puEventHandler->HandleEvent(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription);
}

int DoTarnLogin2Handler::getCredentials(CString& a_strUser, CString& a_strPassword)
{
    if (m_pfnCallback == nullptr)
        return UEVENT_RESULT_NO_CREDENTIALS;
    return m_pfnCallback(m_pContext, a_strUser, a_strPassword);
}

int DoTarnLogin2Handler::getDeviceInfo(UDeviceInfo& /*a_info*/)
{
    return UEVENT_RESULT_NO_HANDLER;
}
