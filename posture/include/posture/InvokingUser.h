// The user a set-uid program acts for, recorded once at start before any setuid(0): the real
// user and group, the password entry, the supplementary groups, and the caller's HOME, kept only
// when the program was not started with raised privileges (a set-uid program never takes a
// path from its caller).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace q7::system {

struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool raisedAtStart = false; // set-uid or set-gid (AT_SECURE)
    bool hasPasswordEntry = false;
    std::string name;
    std::string passwordHome;
    std::vector<gid_t> groups; // the account's groups (getgrouplist)
    std::string environmentHome; // empty when raised, or when HOME was unset
};

// Records the invoking user on the first call (later calls return the record).
const InvokingUser& RecordInvokingUser();
const InvokingUser& GetInvokingUser(); // records on first use

// Replaces the whole environment with the program's fixed one (PATH only).
void ReplaceEnvironment();
inline constexpr char kFixedPath[] = "/usr/bin:/bin:/usr/sbin:/sbin";

// The user's home folder for a process that is not root: the caller's HOME when it was kept,
// else the password entry's; empty when neither is known.
std::string UserHomeFolder();

} // namespace q7::system
