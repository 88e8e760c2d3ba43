// The host-name cache of the default event handler.
#include <tunnel/UDNSCacheEx.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <base/strings.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "common/tunnel_private.h"

namespace {
time_t wallClock()
{
    return time(nullptr);
}
} // namespace

UDNSCacheEx::UDNSCacheEx() : m_clock(wallClock) {}

UDNSCacheEx::UDNSCacheEx(Clock a_clock) : m_clock(a_clock ? std::move(a_clock) : Clock(wallClock)) {}

UDNSCacheEx::~UDNSCacheEx()
{
    removeAllEntries();
}

void UDNSCacheEx::setClock(Clock a_clock)
{
    UAutoSync lock(m_lock);
    m_clock = a_clock ? std::move(a_clock) : Clock(wallClock);
}

void UDNSCacheEx::removeAllEntries()
{
    for (int i = 0; i < m_entries.GetSize(); ++i)
        delete m_entries[i];
    m_entries.RemoveAll();
}

int UDNSCacheEx::ResolveHostName(const char* a_pszHost, int a_nIndex, CString* a_pAddress)
{
    if (a_pAddress == nullptr) {
        ULOG(LOGLEVEL_STANDARD, "%1", "Invalid IP Address parameter");
        return 5;
    }
    *a_pAddress = a_pszHost;
    if (a_pszHost == nullptr || *a_pszHost == '\0') {
        ULOG(LOGLEVEL_EXTENDED, "%1", "empty input. Do not resolve");
        return a_nIndex == 0 ? 0 : 5;
    }
    switch (HostAddressType::Parse(a_pszHost)) {
    case HostAddressType::IPV4:
    case HostAddressType::IPV6:
        if (a_nIndex == 0) {
            ULOG(LOGLEVEL_TRACE, "%1, %2", "is an IP address. Do not resolve", a_pszHost);
            return 0;
        }
        ULOG(LOGLEVEL_TRACE, "%1, %2", "no more IP addresses for host", a_pszHost);
        return 5;
    case HostAddressType::HOSTNAME:
        break;
    default:
        ULOG(LOGLEVEL_ERROR, "%1, %2", "invalid hostname", a_pszHost);
        return 5;
    }

    UAutoSync lock(m_lock);
    const CString strPreferred = m_preferred.getVar(a_pszHost, "");
    if (!strPreferred.IsEmpty()) {
        if (a_nIndex == 0) {
            *a_pAddress = strPreferred;
            ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "resolved to preferred address", a_pszHost, strPreferred);
            return 0;
        }
        ULOG(LOGLEVEL_EXTENDED, "%1, %2", "no more entries in preferred table for this host", a_pszHost);
        return 5;
    }

    const time_t tNow = m_clock();
    for (int i = m_entries.GetSize() - 1; i >= 0; --i) {
        __U_HOST_ENT* pEntry = m_entries[i];
        if (tNow - pEntry->tResolvedAt > static_cast<time_t>(pEntry->dwLifetime)) {
            ULOG(LOGLEVEL_TRACE, "%1, %2", "remove expired entry for host", pEntry->strHostName);
            delete pEntry;
            m_entries.RemoveAt(i);
        }
    }

    __U_HOST_ENT* pFound = nullptr;
    for (int i = 0; i < m_entries.GetSize(); ++i) {
        if (m_entries[i]->strHostName.CompareNoCase(a_pszHost) == 0) {
            pFound = m_entries[i];
            ULOG(LOGLEVEL_TRACE2, "%1, %2", "found cached resolved entry for host", a_pszHost);
            break;
        }
    }

    if (pFound == nullptr) {
        ULOG(LOGLEVEL_TRACE2, "%1, %2", "attempt to resolve", a_pszHost);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* pResult = nullptr;
        const int nError = getaddrinfo(a_pszHost, nullptr, &hints, &pResult);
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> result(pResult, freeaddrinfo);
        if (nError != 0 || pResult == nullptr) {
            const CString strError = nError == EAI_SYSTEM ? uTunnelErrorText(errno) : CString(gai_strerror(nError));
            ULOG(LOGLEVEL_ERROR, "%1, %2, %3", "Unable to resolve", a_pszHost, strError);
            ULOG(LOGLEVEL_TRACE, "%1, %2", "host not resolved", a_pszHost);
            return 5;
        }
        auto pEntry = std::make_unique<__U_HOST_ENT>();
        pEntry->strHostName = a_pszHost;
        pEntry->tResolvedAt = tNow;
        pEntry->dwLifetime = ENTRY_LIFETIME;
        CArray<CString, const CString&> v6;
        for (const addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void* pAddr = nullptr;
            if (p->ai_family == AF_INET)
                pAddr = &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
            else if (p->ai_family == AF_INET6)
                pAddr = &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr;
            else
                continue;
            if (inet_ntop(p->ai_family, pAddr, text, sizeof text) == nullptr) {
                ULOG(LOGLEVEL_ERROR, "%1, %2", "inet_ntop failed for one of ip address of the host", a_pszHost);
                continue;
            }
            if (p->ai_family == AF_INET) {
                ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "add IPv4 entry", a_pszHost, text);
                pEntry->addresses.Add(CString(text));
            } else {
                ULOG(LOGLEVEL_TRACE, "%1, %2, %3", "add IPv6 entry", a_pszHost, text);
                v6.Add(CString(text));
            }
        }
        pEntry->addresses.Append(v6);
        if (pEntry->addresses.GetSize() == 0)
            return 5;
        pFound = pEntry.release();
        m_entries.Add(pFound);
    }

    int nResult = 5;
    if (a_nIndex >= 0 && a_nIndex < pFound->addresses.GetSize()) {
        *a_pAddress = pFound->addresses[a_nIndex];
        nResult = 0;
    }
    ULOG(LOGLEVEL_TRACE, "%1, %2, %3, %4", "host resolved", a_pszHost, *a_pAddress, nResult);
    return nResult;
}

void UDNSCacheEx::SetPreferredIPForHostName(const char* a_pszHost, const char* a_pszAddress)
{
    if (a_pszHost == nullptr)
        return;
    UAutoSync lock(m_lock);
    if (a_pszAddress == nullptr)
        m_preferred.unsetVar(a_pszHost);
    else
        m_preferred.setVar(a_pszHost, a_pszAddress);
}

int UDNSCacheEx::GetPreferredIPForHostName(const char* a_pszHost, CString& a_strAddress)
{
    if (a_pszHost == nullptr)
        return 0;
    a_strAddress.Empty();
    UAutoSync lock(m_lock);
    a_strAddress = m_preferred.getVar(a_pszHost, "");
    return 0;
}

void UDNSCacheEx::Clear()
{
    UAutoSync lock(m_lock);
    m_preferred.removeAll();
    removeAllEntries();
}
