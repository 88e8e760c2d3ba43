#include <posture/ZtgSession.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <tunnel/UTarn.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>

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

bool IsLoopbackHost(const std::string& a_strHost)
{
    std::string host = a_strHost.substr(0, a_strHost.find('/'));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty())
        return false;
    const std::string kLocal = "localhost";
    if (host == kLocal || (host.size() > kLocal.size() && host.compare(host.size() - kLocal.size() - 1,
                                                                       std::string::npos, "." + kLocal) == 0))
        return true;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        return false;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(res, &::freeaddrinfo);
    for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next)
        if (ai->ai_addr != nullptr && IsLoopbackAddress(ai->ai_addr))
            return true;
    return false;
}
