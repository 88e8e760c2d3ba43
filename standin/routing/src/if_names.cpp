// The one place where BSD and Linux interface names meet, and the BSD-form interface list.
#include <routing/if_names.h>
#include <routing/route_socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

unsigned IRouteBackend::nameToIndex(const char* a_bsdName)
{
    std::vector<IfAddr> list;
    if (interfaces(list) != 0)
        return 0;
    for (const auto& i : list)
        if (i.name == a_bsdName)
            return i.index;
    return 0;
}

bool IRouteBackend::indexToName(unsigned a_index, std::string& a_bsdName)
{
    std::vector<IfAddr> list;
    if (interfaces(list) != 0)
        return false;
    for (const auto& i : list)
        if (i.index == a_index) {
            a_bsdName = i.name;
            return true;
        }
    return false;
}

unsigned bsd_if_nametoindex(const char* a_bsdName)
{
    if (!a_bsdName)
        return 0;
    return rt_backend()->nameToIndex(a_bsdName);
}

char* bsd_if_indextoname(unsigned a_index, char* a_buf)
{
    if (!a_buf || a_index == 0)
        return nullptr;
    std::string name;
    if (!rt_backend()->indexToName(a_index, name) || name.size() >= IF_NAMESIZE)
        return nullptr;
    std::memcpy(a_buf, name.c_str(), name.size() + 1);
    return a_buf;
}

namespace {

// One list node with its own storage, freed in one piece.
struct Node {
    bsd_ifaddrs ifa;
    char name[IF_NAMESIZE + 1];
    bsd_sockaddr_storage addr, netmask, dstaddr;
};

} // namespace

int bsd_getifaddrs(bsd_ifaddrs** a_list)
{
    if (!a_list) {
        errno = EINVAL;
        return -1;
    }
    *a_list = nullptr;
    std::vector<IRouteBackend::IfAddr> list;
    if (int err = rt_backend()->interfaces(list)) {
        errno = err;
        return -1;
    }
    bsd_ifaddrs* head = nullptr;
    bsd_ifaddrs** tail = &head;
    for (const auto& i : list) {
        auto* n = static_cast<Node*>(std::calloc(1, sizeof(Node)));
        if (!n) {
            bsd_freeifaddrs(head);
            errno = ENOMEM;
            return -1;
        }
        std::strncpy(n->name, i.name.c_str(), IF_NAMESIZE);
        n->ifa.ifa_name = n->name;
        n->ifa.ifa_flags = i.flags;
        n->addr = i.addr;
        n->netmask = i.netmask;
        n->dstaddr = i.dstaddr;
        if (n->addr.ss_family)
            n->ifa.ifa_addr = reinterpret_cast<bsd_sockaddr*>(&n->addr);
        if (n->netmask.ss_family)
            n->ifa.ifa_netmask = reinterpret_cast<bsd_sockaddr*>(&n->netmask);
        if (n->dstaddr.ss_family)
            n->ifa.ifa_dst = reinterpret_cast<bsd_sockaddr*>(&n->dstaddr);
        *tail = &n->ifa;
        tail = &n->ifa.ifa_next;
    }
    *a_list = head;
    return 0;
}

void bsd_freeifaddrs(bsd_ifaddrs* a_list)
{
    while (a_list) {
        bsd_ifaddrs* next = a_list->ifa_next;
        std::free(reinterpret_cast<Node*>(a_list)); // ifa is the first member of its node
        a_list = next;
    }
}
