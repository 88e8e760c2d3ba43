// The one place where BSD and Linux interface names meet, and the BSD-form interface list.
#include <routing/if_names.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>

std::string rt_ifname_to_linux(const char* a_bsdName)
{
    if (!a_bsdName)
        return {};
    return std::strcmp(a_bsdName, "lo0") == 0 ? std::string("lo") : std::string(a_bsdName);
}

std::string rt_ifname_from_linux(const char* a_linuxName)
{
    if (!a_linuxName)
        return {};
    return std::strcmp(a_linuxName, "lo") == 0 ? std::string("lo0") : std::string(a_linuxName);
}

unsigned bsd_if_nametoindex(const char* a_bsdName)
{
    if (!a_bsdName)
        return 0;
    return if_nametoindex(rt_ifname_to_linux(a_bsdName).c_str());
}

char* bsd_if_indextoname(unsigned a_index, char* a_buf)
{
    char name[IF_NAMESIZE] = {};
    if (!a_buf || !if_indextoname(a_index, name))
        return nullptr;
    std::string bsd = rt_ifname_from_linux(name);
    if (bsd.size() >= IF_NAMESIZE)
        return nullptr;
    std::memcpy(a_buf, bsd.c_str(), bsd.size() + 1);
    return a_buf;
}

namespace {

// One list node with its own storage, freed in one piece.
struct Node {
    bsd_ifaddrs ifa;
    char name[IF_NAMESIZE + 1];
    bsd_sockaddr_storage addr, netmask, dstaddr;
};

bool convert(const sockaddr* a_sa, bsd_sockaddr_storage* a_out)
{
    if (!a_sa)
        return false;
    socklen_t len = a_sa->sa_family == AF_INET ? sizeof(sockaddr_in)
                    : a_sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                  : static_cast<socklen_t>(sizeof(sockaddr_storage));
    return bsd_from_sockaddr(a_sa, len, a_out) == 0;
}

} // namespace

int bsd_getifaddrs(bsd_ifaddrs** a_list)
{
    if (!a_list) {
        errno = EINVAL;
        return -1;
    }
    *a_list = nullptr;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    bsd_ifaddrs* head = nullptr;
    bsd_ifaddrs** tail = &head;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        auto* n = static_cast<Node*>(std::calloc(1, sizeof(Node)));
        if (!n) {
            freeifaddrs(list);
            bsd_freeifaddrs(head);
            errno = ENOMEM;
            return -1;
        }
        std::string name = rt_ifname_from_linux(i->ifa_name);
        std::strncpy(n->name, name.c_str(), IF_NAMESIZE);
        n->ifa.ifa_name = n->name;
        n->ifa.ifa_flags = i->ifa_flags;
        // Netmasks share the address's family (Linux leaves some without one).
        if (convert(i->ifa_addr, &n->addr)) {
            n->ifa.ifa_addr = reinterpret_cast<bsd_sockaddr*>(&n->addr);
            if (i->ifa_netmask && i->ifa_addr->sa_family != AF_PACKET) {
                sockaddr_storage m{};
                std::memcpy(&m, i->ifa_netmask, i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
                m.ss_family = i->ifa_addr->sa_family;
                if (convert(reinterpret_cast<sockaddr*>(&m), &n->netmask))
                    n->ifa.ifa_netmask = reinterpret_cast<bsd_sockaddr*>(&n->netmask);
            }
            if (i->ifa_ifu.ifu_dstaddr && i->ifa_addr->sa_family != AF_PACKET &&
                (i->ifa_flags & (IFF_POINTOPOINT | IFF_BROADCAST)) &&
                convert(i->ifa_ifu.ifu_dstaddr, &n->dstaddr))
                n->ifa.ifa_dst = reinterpret_cast<bsd_sockaddr*>(&n->dstaddr);
        }
        *tail = &n->ifa;
        tail = &n->ifa.ifa_next;
    }
    freeifaddrs(list);
    *a_list = head;
    return 0;
}

void bsd_freeifaddrs(bsd_ifaddrs* a_list)
{
    while (a_list) {
        bsd_ifaddrs* next = a_list->ifa_next;
        std::free(reinterpret_cast<Node*>(a_list));  // ifa is the first member of its node
        a_list = next;
    }
}
