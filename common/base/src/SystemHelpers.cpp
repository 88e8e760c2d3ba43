#include <base/SystemHelpers.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

CString GetErrorText(unsigned a_nError)
{
    char buf[256];
    // The GNU strerror_r returns the text (maybe a static one rather than buf).
    const char* text = strerror_r(static_cast<int>(a_nError), buf, sizeof(buf));
    CString s;
    s.Format("0x%llx, %s", static_cast<unsigned long long>(a_nError), text ? text : "");
    return s;
}

CString SGenerateID()
{
    static std::atomic<unsigned long long> s_counter{0};
    static const long s_start = static_cast<long>(time(nullptr));
    CString s;
    s.Format("%x-%lx-%llx", static_cast<unsigned>(getpid()), static_cast<unsigned long>(s_start), ++s_counter);
    return s;
}

bool SGetModuleFileName(CString& a_strPath)
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buf))) {
        a_strPath.Empty();
        return false;
    }
    a_strPath = CString(buf, static_cast<int>(n));
    return true;
}

CString SGetModuleFileName()
{
    CString s;
    SGetModuleFileName(s);
    return s;
}

CString GetOSShortName()
{
    return CString("MacOS");
}

CString GetProcessArchitecture()
{
    return CString("x64");
}

namespace q7 {
const char* const Features::UserAgentString::TEXT = "Mozilla/5.0 (Macintosh; Intel Mac OS X) VaroClient/7.0";

CString Features::UserAgentString::GetUserAgentString()
{
    return CString(TEXT);
}
} // namespace q7

void BecomeTrustedParent()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Started set-gid (the posture server checks that effective group): all three group ids
    // become it, since libraries refuse their environment to a program whose ids differ (D-Bus
    // would find no session bus); the user's groups stay its supplementary ones.
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) == 0 && (real != effective || saved != effective) &&
        ::setresgid(effective, effective, effective) != 0)
        std::abort();
    ::close_range(3, ~0U, 0);
    // A closed standard descriptor would be the number of the next pipe it makes.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd)
            break;
}
