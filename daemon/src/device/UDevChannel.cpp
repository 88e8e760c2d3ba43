#include <daemon/device/UDevChannel.h>

#include "device/ifaddr_netlink.h"

#include <base/HostAddress.h>
#include <base/SystemHelpers.h>
#include <base/UErrorLog.h>
#include <base/strings.h>
#include <base/UException.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

// The family prefix of a packet from its IP version; 0 for anything else.
uint32_t FamilyOfPacket(const unsigned char* a_pPacket, int a_nLength)
{
    if (a_nLength < 1)
        return 0;
    switch (a_pPacket[0] >> 4) {
    case 4:
        return UDevChannel::FAMILY_IPV4;
    case 6:
        return UDevChannel::FAMILY_IPV6;
    default:
        return 0;
    }
}

bool IsLinkLocal6(const in6_addr& a_addr)
{
    return a_addr.s6_addr[0] == 0xfe && (a_addr.s6_addr[1] & 0xc0) == 0x80;
}
bool IsSiteLocal6(const in6_addr& a_addr)
{
    return a_addr.s6_addr[0] == 0xfe && (a_addr.s6_addr[1] & 0xc0) == 0xc0;
}

// Calls a_fn for every IPv6 address of the named interface; false when the walk failed.
template <class F>
bool ForEachIPv6Address(const CString& a_strIfName, F&& a_fn)
{
    if (a_strIfName.IsEmpty()) {
        ULOG_ERROR("Unknown interface name");
        return false;
    }
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        ULOG_ERROR("%1, %2", "getifaddrs failed", std::strerror(errno));
        return false;
    }
    for (struct ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET6 || p->ifa_name == nullptr)
            continue;
        if (strcasecmp(p->ifa_name, a_strIfName) != 0)
            continue;
        if (!a_fn(*p->ifa_addr, reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr))
            break;
    }
    ::freeifaddrs(list);
    return true;
}

[[noreturn]] void Fail(const CString& a_strText)
{
    UTHROW(-1, "EXCEPTION - %s", a_strText.GetString());
}

} // namespace

void UDevChannel::StoreLastError(int a_nError)
{
    setError(a_nError, GetErrorText(static_cast<unsigned>(a_nError)));
}

int UDevChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    if (a_pBuffer == nullptr || a_nSize <= FAMILY_PREFIX_SIZE)
        return -1;
    // The packet goes behind the room for its prefix: one read, no copy.
    ssize_t n =
        ::read(getReadHandle(), a_pBuffer + FAMILY_PREFIX_SIZE, static_cast<size_t>(a_nSize - FAMILY_PREFIX_SIZE));
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return 0; // nothing waits
        StoreLastError(err);
        ULOG_ERROR("%1, %2, %3", "read() failed", err, std::strerror(err));
        return -1;
    }
    if (n == 0) {
        ULOG_ERROR("read() failed. End-of-file is reached");
        return -2;
    }
    uint32_t family = htonl(FamilyOfPacket(a_pBuffer + FAMILY_PREFIX_SIZE, static_cast<int>(n)));
    std::memcpy(a_pBuffer, &family, sizeof(family));
    int nTotal = static_cast<int>(n) + FAMILY_PREFIX_SIZE;
    m_nReceivedBytes += static_cast<ULONGLONG>(nTotal);
    return nTotal;
}

int UDevChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    if (a_pBuffer == nullptr || a_nOffset < 0 || a_nCount <= FAMILY_PREFIX_SIZE) {
        StoreLastError(EINVAL);
        ULOG_ERROR("%1, %2", "write() failed", "no packet behind the address family");
        return -1;
    }
    unsigned char* pPacket = a_pBuffer + a_nOffset;
    uint32_t family = 0;
    std::memcpy(&family, pPacket, sizeof(family));
    family = ntohl(family);
    int nPacket = a_nCount - FAMILY_PREFIX_SIZE;
    if (family == 0 || family != FamilyOfPacket(pPacket + FAMILY_PREFIX_SIZE, nPacket)) {
        StoreLastError(EAFNOSUPPORT);
        ULOG_ERROR("%1, %2", "write() failed", "Failed to identify address family");
        return -1;
    }
    ssize_t n = ::write(getWriteHandle(), pPacket + FAMILY_PREFIX_SIZE, static_cast<size_t>(nPacket));
    if (n < 0) {
        int err = errno;
        StoreLastError(err);
        ULOG_ERROR("%1, %2, %3", "write() failed", err, std::strerror(err));
        return -1;
    }
    int nTotal = static_cast<int>(n) + FAMILY_PREFIX_SIZE;
    m_nSentBytes += static_cast<ULONGLONG>(nTotal);
    return nTotal;
}

static int PollOne(UDevChannel* a_pChannel, int a_hDescriptor, bool a_bWrite)
{
    if (a_hDescriptor < 0 || a_hDescriptor >= FD_SETSIZE)
        return -1;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(a_hDescriptor, &fds);
    struct timeval tv = {0, 0};
    int rc = ::select(a_hDescriptor + 1, a_bWrite ? nullptr : &fds, a_bWrite ? &fds : nullptr, nullptr, &tv);
    if (rc < 0) {
        int err = errno;
        a_pChannel->setError(err, GetErrorText(static_cast<unsigned>(err)));
        ULOG_ERROR("%1, %2, %3", "select() failed", err, std::strerror(err));
        return -1;
    }
    return rc;
}

int UDevChannel::isAvailable(unsigned)
{
    if (!isOpened()) {
        ULOG_ERROR("Device is not opened");
        return -1;
    }
    return PollOne(this, getReadHandle(), false);
}

int UDevChannel::isWriteable()
{
    if (!isOpened()) {
        ULOG_ERROR("Device is not opened");
        return 1;
    }
    return PollOne(this, getWriteHandle(), true);
}

CString UDevChannel::GetIPv6LinkLocalAddress()
{
    CString strResult;
    ForEachIPv6Address(GetInterfaceName(), [&](const sockaddr& a_sa, const in6_addr& a_addr) {
        if (IsLinkLocal6(a_addr))
            strResult = sock_ntop(&a_sa);
        return true;
    });
    return strResult;
}

bool UDevChannel::HasIPv6GlobalScopeAddress()
{
    bool bFound = false;
    ForEachIPv6Address(GetInterfaceName(), [&](const sockaddr&, const in6_addr& a_addr) {
        bFound = !IsLinkLocal6(a_addr) && !IsSiteLocal6(a_addr);
        return !bFound;
    });
    return bFound;
}

int UDevChannel::AddIPv6Address(const char* a_pszAddress, unsigned char a_nPrefixLength)
{
    return uGuarded("UDevChannel::AddIPv6Address() - EXCEPTION", [&] {
        if (GetInterfaceName().IsEmpty())
            Fail("Unknown interface name");
        if (a_pszAddress == nullptr || *a_pszAddress == '\0')
            Fail("Empty IP Address");
        if (a_nPrefixLength > 128)
            Fail(sfmt("Invalid Prefix Length", static_cast<int>(a_nPrefixLength)).str());
        bsd_sockaddr_storage addr = {};
        unsigned nSize = sizeof(bsd_sockaddr_in6);
        if (sock_pton(a_pszAddress, reinterpret_cast<bsd_sockaddr*>(&addr), &nSize) != 0)
            Fail(sfmt("Invalid IP address", a_pszAddress).str());
        if (addr.ss_family != BSD_AF_INET6)
            Fail(sfmt("Unexpected address family", static_cast<int>(addr.ss_family)).str());
        const auto* pAddr6 = reinterpret_cast<const bsd_sockaddr_in6*>(&addr);
        int err = NetlinkAddAddress(GetInterfaceIndex(), AF_INET6, &pAddr6->sin6_addr, nullptr, 16, a_nPrefixLength);
        if (err != 0)
            Fail(sfmt("Failed to assign address", a_pszAddress, std::strerror(err)).str());
        return 0;
    });
}

int UDevChannel::AddIPv4Address(const char* a_pszLocal, const char* a_pszRemote)
{
    return uGuarded("UTunChannel::AddIPv4Address() - EXCEPTION", [&] {
        if (GetInterfaceName().IsEmpty())
            Fail("Unknown interface name");
        if (a_pszLocal == nullptr || *a_pszLocal == '\0' || a_pszRemote == nullptr || *a_pszRemote == '\0')
            Fail(sfmt("Empty Local/Remote IP Address", a_pszLocal, a_pszRemote).str());
        bsd_sockaddr_in local = {}, remote = {};
        unsigned nSize = sizeof(local);
        if (sock_pton(a_pszLocal, reinterpret_cast<bsd_sockaddr*>(&local), &nSize) != 0 ||
            local.sin_family != BSD_AF_INET)
            Fail(sfmt("Invalid IP address", a_pszLocal).str());
        nSize = sizeof(remote);
        if (sock_pton(a_pszRemote, reinterpret_cast<bsd_sockaddr*>(&remote), &nSize) != 0 ||
            remote.sin_family != BSD_AF_INET)
            Fail(sfmt("Invalid IP address", a_pszRemote).str());
        int err = NetlinkAddAddress(GetInterfaceIndex(), AF_INET, &local.sin_addr, &remote.sin_addr, 4, 32);
        if (err != 0)
            Fail(sfmt("Failed to assign address", a_pszLocal, a_pszRemote, std::strerror(err)).str());
        return 0;
    });
}

int UDevChannel::setMTU(int a_nMTU)
{
    return uGuarded("UTunChannel::setMTU() - EXCEPTION", [&] {
        // The TUN descriptor is no socket: the interface request goes through an AF_INET one.
        if (getReadHandle() < 0)
            Fail(sfmt("Wrong socket", EBADF, std::strerror(EBADF)).str());
        CString strName = GetInterfaceName();
        if (strName.IsEmpty())
            Fail("Unknown interface name");
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            Fail(sfmt("socket failed", std::strerror(errno)).str());
        struct ifreq ifr = {};
        std::strncpy(ifr.ifr_name, strName, IFNAMSIZ - 1);
        ifr.ifr_mtu = a_nMTU;
        int rc = ::ioctl(fd, SIOCSIFMTU, &ifr);
        int err = errno;
        ::close(fd);
        if (rc != 0)
            Fail(sfmt("ioctl failed", err, std::strerror(err)).str());
        return 0;
    });
}
