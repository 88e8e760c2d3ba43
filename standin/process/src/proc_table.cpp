#include <process/proc_table.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool IsProcTableName(const int* a_pName, unsigned a_nNameLen)
{
    return a_pName != nullptr && a_nNameLen == 3 && a_pName[0] == BSD_CTL_KERN && a_pName[1] == BSD_KERN_PROC &&
           a_pName[2] == BSD_KERN_PROC_ALL;
}

// The process ids under /proc, ascending; false with errno when /proc cannot be read.
bool ListPids(std::vector<int>& a_pids)
{
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return false;
    while (struct dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid > 0x7fffffff)
            continue;
        a_pids.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    std::sort(a_pids.begin(), a_pids.end());
    return true;
}

// The record of one process; false when it has gone.
bool ReadRecord(int a_nPid, bsd_kinfo_proc& a_rec)
{
    std::memset(&a_rec, 0, sizeof(a_rec));
    a_rec.kp_proc.p_pid = a_nPid;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/comm", a_nPid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char name[BSD_MAXCOMLEN + 2] = {};
    const ssize_t n = ::read(fd, name, BSD_MAXCOMLEN + 1);
    ::close(fd);
    if (n < 0)
        return false;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && name[len - 1] == '\n')
        --len;
    len = std::min<size_t>(len, BSD_MAXCOMLEN);
    std::memcpy(a_rec.kp_proc.p_comm, name, len);
    return true;
}

} // namespace

int bsd_sysctl_proc(const int* a_pName, unsigned a_nNameLen, void* a_pBuf, size_t* a_pnLen)
{
    if (!IsProcTableName(a_pName, a_nNameLen) || a_pnLen == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::vector<int> pids;
    if (!ListPids(pids))
        return -1;
    if (a_pBuf == nullptr) {
        // The BSD kernel answers with room to spare as well.
        *a_pnLen = (pids.size() + pids.size() / 8 + 16) * sizeof(bsd_kinfo_proc);
        return 0;
    }
    const size_t nRoom = *a_pnLen / sizeof(bsd_kinfo_proc);
    auto* pOut = static_cast<bsd_kinfo_proc*>(a_pBuf);
    size_t nDone = 0;
    bool bFull = false;
    for (int pid : pids) {
        bsd_kinfo_proc rec;
        if (!ReadRecord(pid, rec))
            continue;
        if (nDone == nRoom) {
            bFull = true;
            break;
        }
        std::memcpy(&pOut[nDone++], &rec, sizeof(rec));
    }
    *a_pnLen = nDone * sizeof(bsd_kinfo_proc);
    if (bFull) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int proc_pidpath(int a_nPid, void* a_pBuf, uint32_t a_nSize)
{
    if (a_pBuf == nullptr || a_nSize == 0 || a_nPid <= 0) {
        errno = EINVAL;
        return 0;
    }
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/%d/exe", a_nPid);
    std::vector<char> buf(BSD_PROC_PIDPATHINFO_MAXSIZE);
    const ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n <= 0)
        return 0;
    const size_t len = std::min<size_t>(static_cast<size_t>(n), a_nSize - 1);
    std::memcpy(a_pBuf, buf.data(), len);
    static_cast<char*>(a_pBuf)[len] = '\0';
    return static_cast<int>(len);
}
