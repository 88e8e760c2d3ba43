#include <posture/InvokingUser.h>

#include <base/HomeFolder.h>
#include <base/LaunchingUser.h>

#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <mutex>

namespace q7::system {

namespace {

InvokingUser Record()
{
    // The base record too, so that the user's files (settings, log levels) are read with these
    // ids once the process is root.
    const LaunchingUser& launching = GetLaunchingUser();
    InvokingUser u;
    u.uid = launching.uid;
    u.gid = launching.gid;
    u.raisedAtStart = ::getauxval(AT_SECURE) != 0 || ::geteuid() != u.uid || ::getegid() != u.gid;
    u.hasPasswordEntry = launching.hasAccount;
    u.name = launching.name;
    u.passwordHome = launching.home;
    u.groups = launching.groups;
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
