// The kernel's process table the way the BSD kernel hands it out, read from /proc.
//
// bsd_sysctl_proc serves the name {BSD_CTL_KERN, BSD_KERN_PROC, BSD_KERN_PROC_ALL}: one
// bsd_kinfo_proc record per process, in ascending process-id order. Only the fields the system
// reads are filled (kp_proc.p_pid, kp_proc.p_comm); every other byte is zero. A short name is
// the kernel's "comm": at most 15 characters on Linux (16 on macOS), longer names appear cut.
// Both functions are thread-safe and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    BSD_CTL_KERN = 1,
    BSD_KERN_PROC = 14,
    BSD_KERN_PROC_ALL = 0,
    BSD_MAXCOMLEN = 16,
    BSD_PROC_PIDPATHINFO_MAXSIZE = 4096,
};

struct bsd_extern_proc {
    uint8_t p_reserved0[40];
    int32_t p_pid;
    uint8_t p_reserved1[199];
    char p_comm[BSD_MAXCOMLEN + 1];
    uint8_t p_reserved2[36];
};

struct bsd_kinfo_proc {
    bsd_extern_proc kp_proc;
    uint8_t kp_eproc[352];
};
static_assert(sizeof(bsd_kinfo_proc) == 648, "the BSD record size");

// sysctl(a_pName, a_nNameLen, a_pBuf, a_pnLen, nullptr, 0) for the process table. A null a_pBuf
// stores in *a_pnLen the room the table needs now, with slack for processes that start before
// the second call. Otherwise the records are copied when they fit in *a_pnLen (*a_pnLen then
// holds the bytes copied), else as many whole records as fit and -1 with ENOMEM. → 0, or -1
// with errno: EINVAL for another name or a null a_pnLen, the error of reading /proc.
int bsd_sysctl_proc(const int* a_pName, unsigned a_nNameLen, void* a_pBuf, size_t* a_pnLen);

// The full path of the process's executable into a_pBuf (NUL-terminated, cut to a_nSize - 1).
// → its length (> 0), or 0 with errno when the process has none (a kernel thread), is gone or
// may not be read. Linux adds " (deleted)" to the path of an executable that was removed or
// replaced after the start; that text is kept.
int proc_pidpath(int a_nPid, void* a_pBuf, uint32_t a_nSize);
