// The MD5 digest of an open file through OpenSSL, read in 2048-byte chunks to its end or to the
// first read error (the bytes read until then are digested). Shared by the package check and the
// posture server's file check.
#pragma once

#include <base/CMD5.h>

// → 0 with the digest in a_digest; -1 when OpenSSL offers no MD5 digest or context (logged at
// level 1 as "failed to get digest" under a_pszFunction).
int DigestFileMD5(int a_fd, unsigned char (&a_digest)[CMD5::DIGEST_LENGTH], const char* a_pszFunction);
