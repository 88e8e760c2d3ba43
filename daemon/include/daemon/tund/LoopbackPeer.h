// Who is at the far end of an accepted loopback TCP connection: the kernel's socket table
// (sock_diag) knows the user that owns the peer's socket. Used by the front end to serve only
// its launching user and root.
#pragma once

#include <sys/types.h>

// → 0 with the owner of the peer's socket in *a_pUid, or -1 (errno set) when the peer is not
// a socket of this machine (IPv4, or IPv4 mapped into IPv6) that still belongs to a process
// (closed, or only a TIME_WAIT entry), or the table cannot be asked.
int GetLoopbackPeerUid(int a_hSocket, uid_t* a_pUid);
