// The user a root program acts for: the real user and group of the process, recorded once at
// start (before any rise to root), with that account's name, home, shell and supplementary
// groups as initgroups would set them. Programs started for the user run with these ids, and
// the user's files are read with them; nothing is read later from another process, whose ids
// may have changed since (an exec of a set-gid program) or belong to someone else (a pid
// reused).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace q7::system {

struct LaunchingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool hasAccount = false; // a password entry for uid
    std::string name;
    std::string home;
    std::string shell;
    std::vector<gid_t> groups; // the account's groups with gid; only gid without an account
};

// The user a_uid with a_gid as its group: its password entry and its groups (getgrouplist).
LaunchingUser LookUpUser(uid_t a_uid, gid_t a_gid);

// This process's launching user, from its real ids at the first call: a set-uid program makes
// that call first thing in main. Later calls return the record.
const LaunchingUser& GetLaunchingUser();

} // namespace q7::system
