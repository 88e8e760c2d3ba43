#include <posture/MachineInfoChecker.h>

#include <base/CString.h>
#include <base/UErrorLog.h>
#include <base/URLCoding.h>
#include <base/bsd_sockaddr.h>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char kSeparator[] = "\\;";

// The entry's address in the BSD layout (AF_PACKET becomes AF_LINK); false for a family the
// layout lacks, whose Linux number is then left in a_nFamily.
bool BsdAddress(const sockaddr* a_sa, bsd_sockaddr_storage& a_out, int& a_nFamily)
{
    socklen_t len = 0;
    switch (a_sa->sa_family) {
    case AF_INET:
        len = sizeof(sockaddr_in);
        break;
    case AF_INET6:
        len = sizeof(sockaddr_in6);
        break;
    case AF_PACKET:
        len = sizeof(sockaddr_ll);
        break;
    default:
        break;
    }
    a_nFamily = a_sa->sa_family;
    if (len == 0 || bsd_from_sockaddr(a_sa, len, &a_out) != 0)
        return false;
    a_nFamily = a_out.ss_family;
    return true;
}

} // namespace

bool MachineInfoChecker::DoRun(const std::vector<char>&, std::vector<char>& a_output)
{
    GetNetInfo();
    a_output.assign(m_report.begin(), m_report.end());
    return true;
}

bool MachineInfoChecker::ValidateIface(const struct ifaddrs* a_pEntry) const
{
    if (a_pEntry == nullptr || a_pEntry->ifa_addr == nullptr) {
        ULOG_FN(LOGLEVEL_EXTENDED, __func__, "interface address is not found");
        return false;
    }
    bsd_sockaddr_storage address{};
    int nFamily = 0;
    if (!BsdAddress(a_pEntry->ifa_addr, address, nFamily) || nFamily != BSD_AF_LINK) {
        ULOG_FN(LOGLEVEL_EXTENDED, __func__, "interface is not AF_LINK type:", nFamily);
        return false;
    }
    if ((a_pEntry->ifa_flags & IFF_LOOPBACK) != 0) {
        ULOG_FN(LOGLEVEL_STANDARD, __func__, "Ignoring loopback device:", a_pEntry->ifa_name);
        return false;
    }
    if ((a_pEntry->ifa_flags & IFF_UP) == 0) {
        ULOG_FN(LOGLEVEL_STANDARD, __func__, "ignore down interface:", a_pEntry->ifa_name);
        return false;
    }
    if ((a_pEntry->ifa_flags & IFF_POINTOPOINT) != 0) {
        ULOG_FN(LOGLEVEL_STANDARD, __func__, "Ignoring p2p interface:", a_pEntry->ifa_name);
        return false;
    }
    return true;
}

void MachineInfoChecker::GetNetInfo()
{
    struct ifaddrs* pList = nullptr;
    if (::getifaddrs(&pList) != 0) {
        ULOG_FN(LOGLEVEL_ERROR, __func__, "getifaddrs() failed", std::strerror(errno));
        return;
    }
    // Each run reports the interfaces of the moment, never those of an earlier run as well.
    m_report.clear();
    std::string names, addresses;
    int nCount = 0;
    for (const struct ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        ULOG_FN(LOGLEVEL_EXTENDED, __func__, "Enumerating interface", p->ifa_name);
        if (!ValidateIface(p))
            continue;
        bsd_sockaddr_storage storage{};
        int nFamily = 0;
        BsdAddress(p->ifa_addr, storage, nFamily);
        const auto* dl = reinterpret_cast<const bsd_sockaddr_dl*>(&storage);
        if (dl->sdl_alen != 6) {
            ULOG_FN(LOGLEVEL_ERROR, __func__, "wrong network address lengh", static_cast<int>(dl->sdl_alen));
            continue;
        }
        const unsigned nNameLength = dl->sdl_nlen > 16 ? 16 : dl->sdl_nlen;
        const auto* mac = reinterpret_cast<const unsigned char*>(dl->sdl_data) + nNameLength;
        char text[18];
        std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        ULOG_FN(LOGLEVEL_EXTENDED, __func__, "Adding interface=", p->ifa_name);
        CString upper(text);
        upper.MakeUpper();
        names += URLEncode(CString(p->ifa_name)).toStdString() + kSeparator;
        addresses += URLEncode(upper).toStdString() + kSeparator;
        ++nCount;
    }
    ::freeifaddrs(pList);
    if (nCount > 0)
        m_report = "netadaptercount=" + std::to_string(nCount) + "&netadapternames=" + names +
                   "&netadaptermacaddresses=" + addresses;
}
