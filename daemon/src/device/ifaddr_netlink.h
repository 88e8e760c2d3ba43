// Interface addresses and the link state through rtnetlink, for the TUN device channel.
#pragma once

// Adds an address to the interface: a_pLocal with a_pPeer as the other end (IPv4
// point-to-point) or a_pPeer null (an address on the link). a_nAddressSize is 4 or 16.
// → 0, or the error number (the kernel's answer included).
int NetlinkAddAddress(int a_nIfIndex, int a_nFamily, const void* a_pLocal, const void* a_pPeer, int a_nAddressSize,
                      int a_nPrefixLength);
// Sets the link of the interface up, with a transmit queue of a_nQueueLength packets and at most
// a_nGsoSegments segments per offloaded send (0 keeps the kernel's for either). → 0 or the error
// number.
int NetlinkSetLinkUp(int a_nIfIndex, unsigned a_nQueueLength, unsigned a_nGsoSegments);
