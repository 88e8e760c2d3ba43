#include <daemon/tund/LoopbackPeer.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The address of a table entry: IPv4, or IPv4 mapped into IPv6 (a dual-stack client socket).
bool SameAddress(const inet_diag_msg& a_entry, const __be32* a_pAddress, in_addr_t a_nAddress)
{
    if (a_entry.idiag_family == AF_INET)
        return a_pAddress[0] == a_nAddress;
    return a_entry.idiag_family == AF_INET6 && a_pAddress[0] == 0 && a_pAddress[1] == 0 &&
           a_pAddress[2] == htonl(0xffff) && a_pAddress[3] == a_nAddress;
}

// The peer's own socket: its local end is our remote one, and the other way round.
int AskPeer(int a_hNetlink, const sockaddr_in& a_local, const sockaddr_in& a_peer, uid_t* a_pUid)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = a_peer.sin_port;
    message.request.id.idiag_dport = a_local.sin_port;
    message.request.id.idiag_src[0] = a_peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = a_local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(a_hNetlink, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return -1;
    alignas(nlmsghdr) char reply[8192];
    const ssize_t n = ::recv(a_hNetlink, reply, sizeof(reply), 0);
    if (n < 0)
        return -1;
    int nLeft = static_cast<int>(n);
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(h, nLeft); h = NLMSG_NEXT(h, nLeft)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const nlmsgerr* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            errno = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error < 0 ? -e->error : EPROTO;
            return -1;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const inet_diag_msg* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (d->id.idiag_sport != a_peer.sin_port || d->id.idiag_dport != a_local.sin_port ||
            !SameAddress(*d, d->id.idiag_src, a_peer.sin_addr.s_addr) ||
            !SameAddress(*d, d->id.idiag_dst, a_local.sin_addr.s_addr))
            continue;
        // No inode: a socket that no process holds any more (TIME_WAIT entries report uid 0).
        if (d->idiag_inode == 0)
            break;
        *a_pUid = static_cast<uid_t>(d->idiag_uid);
        return 0;
    }
    errno = ENOENT;
    return -1;
}

} // namespace

int GetLoopbackPeerUid(int a_hSocket, uid_t* a_pUid)
{
    sockaddr_in local = {}, peer = {};
    socklen_t nLocal = sizeof(local), nPeer = sizeof(peer);
    if (::getsockname(a_hSocket, reinterpret_cast<sockaddr*>(&local), &nLocal) != 0 ||
        ::getpeername(a_hSocket, reinterpret_cast<sockaddr*>(&peer), &nPeer) != 0)
        return -1;
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    const int hNetlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (hNetlink < 0)
        return -1;
    // The kernel answers at once; the limit only keeps a broken table from holding the caller.
    timeval limit = {1, 0};
    ::setsockopt(hNetlink, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const int rc = AskPeer(hNetlink, local, peer, a_pUid);
    const int err = errno;
    ::close(hNetlink);
    errno = err;
    return rc;
}
