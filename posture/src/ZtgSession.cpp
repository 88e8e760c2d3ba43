#include <posture/ZtgSession.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <tunnel/UTarn.h>

namespace {

constexpr int kLogoutAttempts = 5;
constexpr unsigned kHttpNotFound = 404;

unsigned PortalFlags(const ZtgSession& a_session)
{
    return a_session.m_scheme == URL_SCHEME_HTTPS ? 0u : static_cast<unsigned>(UTarn::FLAG_NO_TLS);
}

} // namespace

ZtgSession::ZtgSession(const char* a_pszSid, const char* a_pszUrl, const char* a_pszNonce)
{
    if (a_pszSid != nullptr)
        m_sid = a_pszSid;
    if (a_pszUrl != nullptr) {
        m_url = a_pszUrl;
        unsigned scheme = 0, port = 0;
        CString host, path;
        if (ParseURL_BASIC(a_pszUrl, scheme, host, path, port)) {
            m_scheme = scheme;
            m_host = host;
            m_path = path;
            m_port = port;
        }
    }
    if (a_pszNonce != nullptr)
        SetNonce(a_pszNonce);
}

void ZtgSession::SetNonce(const std::string& a_strNonce)
{
    m_nonce = a_strNonce;
    m_recurringCheckPath = std::string(kRecurringCheckPathPrefix) + a_strNonce;
}

int CheckState(const ZtgSession& a_session)
{
    unsigned status = 0;
    const int rc = DoTarnInspectionPing(a_session.m_host, a_session.m_port, a_session.m_recurringCheckPath.c_str(),
                                        a_session.m_sid.c_str(), PortalFlags(a_session), &status);
    if (rc == 0)
        return 0;
    return status == kHttpNotFound ? 1 : 2;
}

void Terminate(const ZtgSession& a_session, const uint32_t& a_nReason)
{
    int rc = 0;
    for (int attempt = 0; attempt < kLogoutAttempts; ++attempt) {
        rc = DoTarnLogout(a_session.m_host, a_session.m_port, a_session.m_sid.c_str(), PortalFlags(a_session),
                          attempt == 0 ? a_nReason : 0u);
        if (rc == 0)
            return;
        if (attempt + 1 < kLogoutAttempts)
            ULOG_FN(LOGLEVEL_ERROR, "ZtgSession::Terminate()", "failed, retrying", rc);
    }
    ULOG_FN(LOGLEVEL_ERROR, "ZtgSession::Terminate()", "failed. quit retrying", rc);
}

bool IsSafeSessionToken(const std::string& a_strText)
{
    if (a_strText.empty())
        return false;
    for (unsigned char c : a_strText)
        if (c <= 0x20 || c >= 0x7f || c == ';')
            return false;
    return true;
}

std::string LastEight(const std::string& a_strText)
{
    return a_strText.size() <= 8 ? a_strText : a_strText.substr(a_strText.size() - 8);
}
