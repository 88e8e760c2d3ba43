// ZtgSession: the gateway session as the posture-check server sees it (a value type). The URL
// is split with ParseURL_BASIC (http, https, ftp, file); a URL it refuses leaves scheme, host,
// path and port empty. CheckState is one heartbeat (GET of the recurring-check path with the
// session cookie), Terminate the logout with a reason code; both block on the portal client.
#pragma once

#include <base/CString.h>

#include <cstdint>
#include <string>

inline constexpr char kRecurringCheckPathPrefix[] = "/rovir/q7_recurring_check.eui?nonce=";

class ZtgSession {
public:
    ZtgSession(const char* a_pszSid, const char* a_pszUrl, const char* a_pszNonce);
    ZtgSession(const ZtgSession&) = default;
    ZtgSession& operator=(const ZtgSession&) = default;

    // The nonce of a continuous check; the recurring-check path becomes the prefix and the nonce.
    void SetNonce(const std::string& a_strNonce);

    std::string m_url;
    CString m_host;
    uint32_t m_port = 0;
    CString m_path;
    uint32_t m_scheme = 0;
    std::string m_sid;
    std::string m_recurringCheckPath;
    std::string m_nonce;
    uint32_t m_failedHeartbeats = 0;
};

// → 0 the gateway answered 200, 1 it answered 404 (the session is gone), 2 any other failure.
int CheckState(const ZtgSession& a_session);
// Up to 5 logouts one after the other, the reason code on the first only; stops at the first
// success. Failures are logged, never thrown.
void Terminate(const ZtgSession& a_session, const uint32_t& a_nReason);

// A session id or nonce that may stand in a request line and a cookie: not empty, printable
// ASCII without blanks and ";".
bool IsSafeSessionToken(const std::string& a_strText);
// A gateway host (a name, an address, a "host/vhost" text) that is this machine: "localhost" and
// its subdomains, or a host whose addresses include a loopback or unspecified one (IPv4-mapped
// forms included). A name that does not resolve is not.
bool IsLoopbackHost(const std::string& a_strHost);
// The last 8 characters, for logs.
std::string LastEight(const std::string& a_strText);
