// The kernel's named hardware and boot identifiers (sysctlbyname) the way macOS hands them out,
// read from Linux's /sys, /etc and /proc:
//
//   "hw.model"              /sys/class/dmi/id/product_name, trimmed (e.g. "Standard PC (Q35 + ICH9, 2009)")
//   "kern.uuid"             /etc/machine-id as a 36-character upper-case UUID
//   "kern.bootsessionuuid"  /proc/sys/kernel/random/boot_id, upper-case
//   "kern.kernelcacheuuid"  none: Linux has no kernel cache (ENOENT)
//
// Values are text with a terminating zero, as sysctl gives string values. Thread-safe apart
// from bsd_sysctl_set_root, which tests call before anything reads.
#pragma once

#include <cstddef>
#include <string>

// sysctlbyname(a_pszName, a_pOld, a_pnOldLen, a_pNew, a_nNewLen). A null a_pOld stores in
// *a_pnOldLen the size of the value (its zero included). Otherwise the value is copied when it
// fits (*a_pnOldLen then holds the bytes copied), else the bytes that fit and -1 with ENOMEM.
// → 0, or -1 with errno: ENOENT for an unknown name or a value the system does not supply,
// EPERM for a write (a_pNew), EINVAL for a null name or length.
int bsd_sysctlbyname(const char* a_pszName, void* a_pOld, size_t* a_pnOldLen, const void* a_pNew, size_t a_nNewLen);

// Tests: read the three files below a_root (e.g. "/tmp/x" reads "/tmp/x/etc/machine-id"); the
// empty text restores the real files.
void bsd_sysctl_set_root(const std::string& a_root);
