// The user's home folder as every program looks it up: the environment's HOME when it is set and
// not empty, else the home of the user's entry in the password database. A set-uid program
// passes no HOME (it never takes a path from its caller).
#pragma once

#include <sys/types.h>

#include <string>

namespace q7::system {

// The password database's entry of a_uid: its login name and home folder (either pointer may
// be null). false when there is none.
bool PasswordEntry(uid_t a_uid, std::string* a_pName, std::string* a_pHome);

// a_pszHome when it is set and not empty, else a_uid's home from the password database; empty
// when neither gives one.
std::string HomeFolder(const char* a_pszHome, uid_t a_uid);

// The calling process's: its HOME, else its real user's entry.
std::string HomeFolder();

} // namespace q7::system
