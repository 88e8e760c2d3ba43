#include "routing6_route_access.h"

#include <routing/if_names.h>
#include <routing/route_msg.h>
#include <routing/route_socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// Zone from the scope id into bytes three and four (the kernel form), and back.
void ToKernel(bsd_sockaddr_storage* a_pAddr)
{
    auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(a_pAddr);
    if (in6->sin6_family != BSD_AF_INET6 || in6->sin6_scope_id == 0)
        return;
    in6->sin6_addr.s6_addr[2] = static_cast<uint8_t>(in6->sin6_scope_id >> 8);
    in6->sin6_addr.s6_addr[3] = static_cast<uint8_t>(in6->sin6_scope_id);
    in6->sin6_scope_id = 0;
}

void FromKernel(bsd_sockaddr_storage* a_pAddr)
{
    auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(a_pAddr);
    if (in6->sin6_family != BSD_AF_INET6)
        return;
    const uint8_t* b = in6->sin6_addr.s6_addr;
    const bool scoped = (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] == 0xFF && (b[1] & 0x0F) == 2 && (b[1] >> 4) != 3);
    if (scoped) {
        const uint32_t zone = (static_cast<uint32_t>(b[2]) << 8) | b[3];
        if (in6->sin6_scope_id == 0)
            in6->sin6_scope_id = zone;
        in6->sin6_addr.s6_addr[2] = in6->sin6_addr.s6_addr[3] = 0;
    } else {
        in6->sin6_scope_id = 0;
    }
}

void CopySa(bsd_sockaddr_storage* a_pTo, const bsd_sockaddr* a_pFrom)
{
    std::memset(a_pTo, 0, sizeof *a_pTo);
    size_t n = a_pFrom->sa_len ? a_pFrom->sa_len : bsd_sockaddr_size(a_pFrom->sa_family);
    if (n > sizeof *a_pTo)
        n = sizeof *a_pTo;
    std::memcpy(a_pTo, a_pFrom, n);
}

BYTE PrefixOf(const bsd_sockaddr* a_pMask, uint8_t a_family)
{
    if (!a_pMask)
        return 0;
    const int p = rt_mask_to_prefix(a_pMask, a_family);
    return p < 0 ? 0 : static_cast<BYTE>(p);
}

// One request and its reply; 0 or the write's errno, -1 for a socket failure.
int Exchange(const std::vector<uint8_t>& a_msg, bsd_rt_msgbuf* a_pReply)
{
    const int s = rt_socket();
    if (s < 0)
        return -1;
    const int rc = rt_write(s, a_msg.data(), a_msg.size()) < 0 ? errno : 0;
    std::memset(a_pReply, 0, sizeof *a_pReply);
    for (;;) {
        const ssize_t n = rt_read(s, a_pReply, sizeof *a_pReply);
        if (n <= 0 || (a_pReply->m_rtm.rtm_seq == 1 && a_pReply->m_rtm.rtm_pid == getpid()))
            break;
    }
    rt_close(s);
    return rc;
}

} // namespace

int CTestRouteTable6::Update(ROUTE_TABLE_ENTRY* a_pRoute, uint8_t a_type)
{
    if (!a_pRoute)
        return -1;
    ROUTE_TABLE_ENTRY route = *a_pRoute;
    const uint8_t family = route.Destination.ss_family;
    if (route.Destination.ss_len == 0 || (family != BSD_AF_INET && family != BSD_AF_INET6))
        return -1;
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = a_type;
    uint32_t flags = route.Flags ? (route.Flags & ~BSD_RTF_PRCLONING) : (BSD_RTF_UP | BSD_RTF_STATIC);
    hdr.rtm_seq = 1;
    hdr.rtm_pid = getpid();
    hdr.rtm_inits = BSD_RTV_HOPCOUNT;
    hdr.rtm_rmx.rmx_hopcount = static_cast<uint32_t>(route.Metric);
    hdr.rtm_index = static_cast<uint16_t>(route.InterfaceIndex);
    ToKernel(&route.Destination);
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = reinterpret_cast<const bsd_sockaddr*>(&route.Destination);
    bsd_sockaddr_dl link{};
    if (route.Gateway.ss_len != 0) {
        flags |= BSD_RTF_GATEWAY;
        ToKernel(&route.Gateway);
        slots[1] = reinterpret_cast<const bsd_sockaddr*>(&route.Gateway);
    } else {
        flags &= ~BSD_RTF_GATEWAY;
        if (route.InterfaceIndex != 0) {
            link.sdl_len = sizeof link;
            link.sdl_family = BSD_AF_LINK;
            link.sdl_index = static_cast<uint16_t>(route.InterfaceIndex);
            slots[1] = reinterpret_cast<const bsd_sockaddr*>(&link);
        }
    }
    bsd_sockaddr_storage mask{};
    if (route.PrefixLength != 0) {
        if (rt_prefix_to_mask(family, route.PrefixLength, &mask) != 0)
            return -1;
        const unsigned width = family == BSD_AF_INET ? 32 : 128;
        if (route.PrefixLength == width && !(flags & BSD_RTF_CLONING))
            flags |= BSD_RTF_HOST;
    }
    slots[2] = reinterpret_cast<const bsd_sockaddr*>(&mask);
    hdr.rtm_flags = static_cast<int32_t>(flags);
    bsd_rt_msgbuf reply;
    const int rc = Exchange(rt_build_msg(hdr, slots), &reply);
    if (rc == EEXIST && a_type == BSD_RTM_ADD)
        return -4;
    if (rc == ESRCH && a_type == BSD_RTM_DELETE)
        return -3;
    if (rc != 0)
        return rc;
    return reply.m_rtm.rtm_errno != 0 ? -1 : 0;
}

int CTestRouteTable6::CreateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute)
{
    if (failNextCreate != 0) {
        const int code = failNextCreate;
        failNextCreate = 0;
        return code;
    }
    return Update(a_pRoute, BSD_RTM_ADD);
}

int CTestRouteTable6::SetIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute)
{
    return Update(a_pRoute, BSD_RTM_CHANGE);
}

int CTestRouteTable6::DeleteIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute)
{
    return Update(a_pRoute, BSD_RTM_DELETE);
}

int CTestRouteTable6::GetBestRoute2(ROUTE_TABLE_ENTRY* a_pRoute)
{
    if (!a_pRoute)
        return -1;
    if (a_pRoute->Destination.ss_len == 0)
        a_pRoute->Destination.ss_len = a_pRoute->Destination.ss_family == BSD_AF_INET6 ? 28 : 16;
    bsd_sockaddr_storage dst = a_pRoute->Destination;
    ToKernel(&dst);
    bsd_rt_msghdr hdr{};
    hdr.rtm_version = BSD_RTM_VERSION;
    hdr.rtm_type = BSD_RTM_GET;
    hdr.rtm_flags = BSD_RTF_UP;
    hdr.rtm_seq = 1;
    hdr.rtm_pid = getpid();
    hdr.rtm_inits = 0xFF;
    hdr.rtm_rmx.rmx_hopcount = 1;
    bsd_sockaddr_dl ifp{};
    ifp.sdl_len = sizeof ifp;
    ifp.sdl_family = BSD_AF_LINK;
    const bsd_sockaddr* slots[BSD_RTAX_MAX] = {};
    slots[0] = reinterpret_cast<const bsd_sockaddr*>(&dst);
    slots[4] = reinterpret_cast<const bsd_sockaddr*>(&ifp);
    bsd_rt_msgbuf reply;
    if (Exchange(rt_build_msg(hdr, slots), &reply) != 0 || reply.m_rtm.rtm_errno != 0)
        return -1;
    const bsd_sockaddr* got[BSD_RTAX_MAX] = {};
    rt_split_addrs(&reply, reply.m_rtm.rtm_msglen, got);
    std::memset(a_pRoute, 0, sizeof *a_pRoute);
    a_pRoute->Flags = static_cast<DWORD>(reply.m_rtm.rtm_flags) & ~BSD_RTF_DONE;
    a_pRoute->InterfaceIndex = reply.m_rtm.rtm_index;
    uint8_t family = 0;
    if (got[0]) {
        CopySa(&a_pRoute->Destination, got[0]);
        FromKernel(&a_pRoute->Destination);
        family = got[0]->sa_family;
    }
    if (got[1] && got[1]->sa_family != BSD_AF_LINK) {
        CopySa(&a_pRoute->Gateway, got[1]);
        FromKernel(&a_pRoute->Gateway);
    }
    a_pRoute->PrefixLength = PrefixOf(got[2], family);
    if (a_pRoute->Flags & BSD_RTF_HOST)
        a_pRoute->PrefixLength = family == BSD_AF_INET6 ? 128 : 32;
    return 0;
}

int CTestRouteTable6::GetIpForwardTable2(BYTE a_nFamily, ROUTE_TABLE** a_ppTable)
{
    if ((a_nFamily != 0 && a_nFamily != BSD_AF_INET && a_nFamily != BSD_AF_INET6) || !a_ppTable || *a_ppTable)
        return -1;
    ++forwardTableFetches;
    size_t size = 0;
    if (rt_dump(a_nFamily, nullptr, &size) != 0)
        return -1;
    std::vector<uint8_t> buf(size + 1);
    if (rt_dump(a_nFamily, buf.data(), &size) != 0)
        return -1;
    std::vector<ROUTE_TABLE_ENTRY> entries;
    for (size_t off = 0; off + sizeof(bsd_rt_msghdr) <= size;) {
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, buf.data() + off, sizeof hdr);
        if (hdr.rtm_msglen == 0)
            break;
        const uint32_t flags = static_cast<uint32_t>(hdr.rtm_flags);
        if (!(flags & (BSD_RTF_WASCLONED | BSD_RTF_PROTO1 | BSD_RTF_PROTO2 | BSD_RTF_PROTO3))) {
            ROUTE_TABLE_ENTRY e;
            std::memset(&e, 0, sizeof e);
            e.Expire = static_cast<ULONGLONG>(static_cast<LONGLONG>(hdr.rtm_rmx.rmx_expire));
            e.InterfaceIndex = hdr.rtm_index;
            e.Metric = hdr.rtm_rmx.rmx_hopcount;
            e.Flags = flags;
            const bsd_sockaddr* got[BSD_RTAX_MAX] = {};
            rt_split_addrs(buf.data() + off, hdr.rtm_msglen, got);
            uint8_t family = 0;
            if (got[0]) {
                CopySa(&e.Destination, got[0]);
                FromKernel(&e.Destination);
                family = got[0]->sa_family;
            }
            if (got[1] && (got[1]->sa_family == BSD_AF_INET || got[1]->sa_family == BSD_AF_INET6)) {
                CopySa(&e.Gateway, got[1]);
                FromKernel(&e.Gateway);
            }
            e.PrefixLength = (flags & BSD_RTF_HOST) ? (family == BSD_AF_INET6 ? 128 : 32) : PrefixOf(got[2], family);
            entries.push_back(e);
        }
        off += hdr.rtm_msglen;
    }
    const size_t bytes = offsetof(ROUTE_TABLE, Table) + sizeof(ROUTE_TABLE_ENTRY) * (entries.empty() ? 1 : entries.size());
    auto* table = static_cast<ROUTE_TABLE*>(std::calloc(1, bytes));
    if (!table)
        return -1;
    table->NumEntries = static_cast<DWORD>(entries.size());
    if (!entries.empty())
        std::memcpy(table->Table, entries.data(), sizeof(ROUTE_TABLE_ENTRY) * entries.size());
    *a_ppTable = table;
    return 0;
}

void CTestRouteTable6::FreeIpForwardTable2(ROUTE_TABLE* a_pTable)
{
    std::free(a_pTable);
}

int CTestRouteTable6::GetIpAddrTable2(BYTE a_nFamily, IPADDR_TABLE** a_ppTable)
{
    if (!a_ppTable || *a_ppTable)
        return -1;
    ++addrTableFetches;
    bsd_ifaddrs* list = nullptr;
    if (bsd_getifaddrs(&list) != 0)
        return -1;
    std::vector<IPADDR_TABLE_ENTRY> entries;
    for (bsd_ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != BSD_AF_INET && i->ifa_addr->sa_family != BSD_AF_INET6))
            continue;
        if ((i->ifa_flags & 0x41) != 0x41 || (a_nFamily != 0 && i->ifa_addr->sa_family != a_nFamily))
            continue;
        IPADDR_TABLE_ENTRY e;
        std::memset(&e, 0, sizeof e);
        CopySa(&e.Address, i->ifa_addr);
        e.InterfaceIndex = bsd_if_nametoindex(i->ifa_name);
        e.Flags = i->ifa_flags;
        e.PrefixLength = PrefixOf(i->ifa_netmask, i->ifa_addr->sa_family);
        entries.push_back(e);
    }
    bsd_freeifaddrs(list);
    const size_t bytes =
        offsetof(IPADDR_TABLE, Table) + sizeof(IPADDR_TABLE_ENTRY) * (entries.empty() ? 1 : entries.size());
    auto* table = static_cast<IPADDR_TABLE*>(std::calloc(1, bytes));
    if (!table)
        return -1;
    table->NumEntries = static_cast<DWORD>(entries.size());
    if (!entries.empty())
        std::memcpy(table->Table, entries.data(), sizeof(IPADDR_TABLE_ENTRY) * entries.size());
    *a_ppTable = table;
    return 0;
}

void CTestRouteTable6::FreeIpAddrTable2(IPADDR_TABLE* a_pTable)
{
    std::free(a_pTable);
}
