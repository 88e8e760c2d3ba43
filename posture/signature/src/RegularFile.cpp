#include <posture/RegularFile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

void FileHandle::reset(int a_fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = a_fd;
}

RegularFileResult OpenRegularFile(const char* a_pszPath, int a_nFlags, FileHandle& a_file, struct stat& a_st)
{
    a_file.reset();
    if (a_pszPath == nullptr || *a_pszPath == '\0') {
        errno = ENOENT;
        return REGULAR_FILE_NONE;
    }
    FileHandle found(::open(a_pszPath, O_PATH | O_CLOEXEC | (a_nFlags & O_NOFOLLOW)));
    if (!found.valid() || ::fstat(found.get(), &a_st) != 0)
        return REGULAR_FILE_NONE;
    if (!S_ISREG(a_st.st_mode)) {
        errno = S_ISDIR(a_st.st_mode) ? EISDIR : EINVAL;
        return REGULAR_FILE_NONE;
    }
    // Reopening the looked-up descriptor opens that inode, with this process's access check.
    const std::string self = "/proc/self/fd/" + std::to_string(found.get());
    FileHandle file(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.valid())
        return errno == EACCES || errno == EPERM ? REGULAR_FILE_UNREADABLE : REGULAR_FILE_NONE;
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || st.st_dev != a_st.st_dev || st.st_ino != a_st.st_ino)
        return REGULAR_FILE_NONE;
    a_st = st;
    a_file = std::move(file);
    return REGULAR_FILE_OPEN;
}
