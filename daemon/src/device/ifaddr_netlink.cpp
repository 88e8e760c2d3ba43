#include "device/ifaddr_netlink.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Request {
    nlmsghdr header;
    union {
        ifaddrmsg addr;
        ifinfomsg link;
    };
    char attributes[64];
};

void AddAttribute(Request& a_req, unsigned short a_nType, const void* a_pData, int a_nSize)
{
    rtattr* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&a_req) + NLMSG_ALIGN(a_req.header.nlmsg_len));
    rta->rta_type = a_nType;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(a_nSize));
    std::memcpy(RTA_DATA(rta), a_pData, static_cast<size_t>(a_nSize));
    a_req.header.nlmsg_len = NLMSG_ALIGN(a_req.header.nlmsg_len) + RTA_ALIGN(rta->rta_len);
}

// Sends the request and reads the kernel's acknowledgement.
int Transact(Request& a_req)
{
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return errno;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    a_req.header.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    a_req.header.nlmsg_seq = 1;
    int err = 0;
    if (::sendto(fd, &a_req, a_req.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        err = errno;
    } else {
        alignas(nlmsghdr) char answer[1024];
        ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
        if (n < 0) {
            err = errno;
        } else {
            err = EPROTO;
            for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, static_cast<unsigned>(n));
                 h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    err = -static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
                    break;
                }
            }
        }
    }
    ::close(fd);
    return err;
}

} // namespace

int NetlinkAddAddress(int a_nIfIndex, int a_nFamily, const void* a_pLocal, const void* a_pPeer, int a_nAddressSize,
                      int a_nPrefixLength)
{
    Request req = {};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.header.nlmsg_type = RTM_NEWADDR;
    req.header.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    req.addr.ifa_family = static_cast<unsigned char>(a_nFamily);
    req.addr.ifa_prefixlen = static_cast<unsigned char>(a_nPrefixLength);
    req.addr.ifa_index = static_cast<unsigned>(a_nIfIndex);
    req.addr.ifa_scope = RT_SCOPE_UNIVERSE;
    // A tunnel end has no neighbours to collide with: the address is usable at once.
    if (a_nFamily == AF_INET6)
        req.addr.ifa_flags = IFA_F_NODAD;
    AddAttribute(req, IFA_LOCAL, a_pLocal, a_nAddressSize);
    AddAttribute(req, IFA_ADDRESS, a_pPeer != nullptr ? a_pPeer : a_pLocal, a_nAddressSize);
    return Transact(req);
}

int NetlinkSetLinkUp(int a_nIfIndex, unsigned a_nQueueLength, unsigned a_nGsoSegments)
{
    Request req = {};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.header.nlmsg_type = RTM_NEWLINK;
    req.link.ifi_family = AF_UNSPEC;
    req.link.ifi_index = a_nIfIndex;
    req.link.ifi_flags = IFF_UP;
    req.link.ifi_change = IFF_UP;
    if (a_nQueueLength != 0)
        AddAttribute(req, IFLA_TXQLEN, &a_nQueueLength, sizeof(a_nQueueLength));
    if (a_nGsoSegments != 0)
        AddAttribute(req, IFLA_GSO_MAX_SEGS, &a_nGsoSegments, sizeof(a_nGsoSegments));
    return Transact(req);
}
