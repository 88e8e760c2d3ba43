#include <posture/InvokingUser.h>

#include <base/HomeFolder.h>

#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <mutex>

namespace q7::system {

namespace {

InvokingUser Record()
{
    InvokingUser u;
    u.uid = ::getuid();
    u.gid = ::getgid();
    u.raisedAtStart = ::getauxval(AT_SECURE) != 0 || ::geteuid() != u.uid || ::getegid() != u.gid;
    u.hasPasswordEntry = PasswordEntry(u.uid, &u.name, &u.passwordHome);
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        u.groups.resize(static_cast<size_t>(n));
        const int got = ::getgroups(n, u.groups.data());
        u.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    if (!u.raisedAtStart) {
        const char* home = ::getenv("HOME");
        if (home != nullptr)
            u.environmentHome = home;
    }
    return u;
}

} // namespace

const InvokingUser& RecordInvokingUser()
{
    static const InvokingUser s_user = Record();
    return s_user;
}

const InvokingUser& GetInvokingUser()
{
    return RecordInvokingUser();
}

void ReplaceEnvironment()
{
    ::clearenv();
    ::setenv("PATH", kFixedPath, 1);
}

std::string UserHomeFolder()
{
    const InvokingUser& u = GetInvokingUser();
    // The HOME kept at start (none when raised), else the invoking user's entry.
    return HomeFolder(u.environmentHome.c_str(), u.uid);
}

} // namespace q7::system
