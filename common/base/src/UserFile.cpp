#include <base/UserFile.h>

#include <base/LaunchingUser.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

CUserFileAccess::CUserFileAccess()
{
    // The ids recorded at start: the real ones may have been raised since.
    const uid_t uid = q7::system::GetLaunchingUser().uid;
    const gid_t gid = q7::system::GetLaunchingUser().gid;
    // Only a program raised to root lowers its rights; any other keeps its own (taking the real
    // ids of a program that lowered only its effective ones would raise them).
    if (::geteuid() != 0 || uid == 0)
        return;
    m_nSavedUid = static_cast<unsigned>(::setfsuid(static_cast<uid_t>(-1)));
    m_nSavedGid = static_cast<unsigned>(::setfsgid(static_cast<gid_t>(-1)));
    m_bChanged = true;
    // The group first: once the user id is lowered the process may no longer change it.
    ::setfsgid(gid);
    ::setfsuid(uid);
    // Neither call reports a failure: read the ids back.
    m_bHeld = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
              static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

CUserFileAccess::~CUserFileAccess()
{
    if (!m_bChanged)
        return;
    ::setfsuid(static_cast<uid_t>(m_nSavedUid));
    ::setfsgid(static_cast<gid_t>(m_nSavedGid));
}

int OpenUserFile(const char* a_pszPath, bool a_bFollowLink)
{
    if (a_pszPath == nullptr || *a_pszPath == '\0') {
        errno = ENOENT;
        return -1;
    }
    int fd = -1;
    {
        CUserFileAccess access;
        if (!access.IsHeld()) {
            errno = EPERM;
            return -1;
        }
        fd = ::open(a_pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (a_bFollowLink ? 0 : O_NOFOLLOW));
    }
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int ReadUserFile(const char* a_pszPath, size_t a_nMax, std::string& a_text, bool a_bFollowLink)
{
    a_text.clear();
    const int fd = OpenUserFile(a_pszPath, a_bFollowLink);
    if (fd < 0)
        return errno;
    int err = 0;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if (a_text.size() + static_cast<size_t>(n) > a_nMax) {
            err = EFBIG;
            break;
        }
        a_text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (err != 0)
        a_text.clear();
    return err;
}
