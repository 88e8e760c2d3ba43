#include <base/LaunchingUser.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace q7::system {

LaunchingUser LookUpUser(uid_t a_uid, gid_t a_gid)
{
    LaunchingUser user;
    user.uid = a_uid;
    user.gid = a_gid;
    user.groups.assign(1, a_gid);
    std::vector<char> work(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(a_uid, &entry, work.data(), work.size(), &found) == ERANGE && work.size() < (1u << 20))
        work.resize(work.size() * 2);
    if (found == nullptr || found->pw_name == nullptr)
        return user;
    user.name = found->pw_name;
    user.home = found->pw_dir != nullptr ? found->pw_dir : "/";
    user.shell = found->pw_shell != nullptr && *found->pw_shell != '\0' ? found->pw_shell : "/bin/sh";
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(user.name.c_str(), a_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()))
            return user; // the database failed: the account is not trusted with launches
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    user.groups = std::move(groups);
    user.hasAccount = true;
    return user;
}

const LaunchingUser& GetLaunchingUser()
{
    static const LaunchingUser s_user = LookUpUser(::getuid(), ::getgid());
    return s_user;
}

} // namespace q7::system
