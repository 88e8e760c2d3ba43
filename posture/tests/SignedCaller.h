// Test helper: a caller of the set-uid vettor laid out as a deployment has it, root-owned and
// set-gid to the callers' group (added to the sandbox's own /etc/group when missing).
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#ifndef VETTOR_CALLER_GROUP
#error "VETTOR_CALLER_GROUP names the group of vettor's signed callers"
#endif

namespace posturetest {

inline gid_t CallerGroup()
{
    if (const struct group* g = ::getgrnam(VETTOR_CALLER_GROUP))
        return g->gr_gid;
    gid_t gid = 990;
    while (::getgrgid(gid) != nullptr)
        --gid;
    std::ofstream("/etc/group", std::ios::app) << VETTOR_CALLER_GROUP << ":x:" << gid << ":\n";
    return gid;
}

// → true when a_path is root's, 02755 and of the callers' group (0755 and root's group without
// a_bSetGid).
inline bool MakeCaller(const std::string& a_path, bool a_bSetGid = true)
{
    return ::chown(a_path.c_str(), 0, a_bSetGid ? CallerGroup() : 0) == 0 &&
           ::chmod(a_path.c_str(), a_bSetGid ? 02755 : 0755) == 0;
}

} // namespace posturetest
