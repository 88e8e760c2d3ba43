// Interface names and the interface list in the BSD form.
//
// The system names the loopback interface "lo0"; Linux calls it "lo". This is the one place where
// the two are mapped: every name the route code shows or receives passes through here. The
// interface list comes from the route backend (route_socket.h): getifaddrs with its addresses
// converted to the BSD layout (<base/bsd_sockaddr.h>) and its names mapped, or the model's
// interfaces in tests.
#pragma once

#include <base/bsd_sockaddr.h>

#include <string>

std::string rt_ifname_to_linux(const char* a_bsdName);
std::string rt_ifname_from_linux(const char* a_linuxName);

// if_nametoindex / if_indextoname with BSD names, over the backend's interface list; 0 / null
// when there is no such interface.
// a_buf holds at least 16 bytes (IF_NAMESIZE).
unsigned bsd_if_nametoindex(const char* a_bsdName);
char* bsd_if_indextoname(unsigned a_index, char* a_buf);

// getifaddrs in the BSD form. Addresses are null where the system has none (or of a family the
// BSD layout lacks); ifa_dst is the peer of a point-to-point interface or the broadcast
// address. Free the list with bsd_freeifaddrs. 0, or -1 with errno.
struct bsd_ifaddrs {
    bsd_ifaddrs* ifa_next;
    char* ifa_name;
    unsigned int ifa_flags;
    bsd_sockaddr* ifa_addr;
    bsd_sockaddr* ifa_netmask;
    bsd_sockaddr* ifa_dst; // not ifa_dstaddr: <ifaddrs.h> defines that as a macro
};
int bsd_getifaddrs(bsd_ifaddrs** a_list);
void bsd_freeifaddrs(bsd_ifaddrs* a_list);
