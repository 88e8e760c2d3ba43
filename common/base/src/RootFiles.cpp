#include <base/RootFiles.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace q7::system {

int TakeRootGroup()
{
    if (::geteuid() != 0 || ::getegid() == 0)
        return 0;
    return ::setegid(0);
}

int KeepRootsFile(int a_hFile)
{
    if (::geteuid() != 0)
        return 0;
    struct stat st;
    if (::fstat(a_hFile, &st) != 0)
        return -1;
    if (st.st_uid != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return 0;
    if (st.st_gid != 0 && ::fchown(a_hFile, static_cast<uid_t>(-1), 0) != 0)
        return -1;
    // Set-id bits are never put back: the change of group cleared them.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(a_hFile, st.st_mode & 01777 & ~(S_IWGRP | S_IWOTH)) != 0)
        return -1;
    return 0;
}

int MakeRootFolder(const char* a_pszPath, mode_t a_nMode)
{
    if (::mkdir(a_pszPath, a_nMode) != 0 && errno != EEXIST)
        return -1;
    const int hFolder = ::open(a_pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (hFolder < 0) {
        struct stat st;
        return ::stat(a_pszPath, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
    }
    const int rc = KeepRootsFile(hFolder);
    const int err = errno;
    ::close(hFolder);
    errno = err;
    return rc;
}

} // namespace q7::system
