// The start-up of the posture-check server `vettor` (called by its main): the log, the obsolete
// file, the caller check and the command line. VettorMain is the whole program; the others are
// its steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kVettorLogModule[] = "vettor";
inline constexpr char kVettorRootLogFolder[] = "/Library/Logs/V7Adivirev";
inline constexpr char kVettorUserLogFolder[] = "/Library/Logs/V7Adivirev"; // below the home folder
inline constexpr char kVettorLogFile[] = "vettor.log";
inline constexpr char kObsoleteFile[] = "/Applications/Deskgate.app/Contents/Resources/custom.css";
inline constexpr size_t kMaxArgumentLength = 2048; // the command, URL and session id: below this

namespace q7::system {

struct ProcessInfo {
    int32_t pid;
    std::string path; // the executable's full path, or the short name when none is known
};
// The process table with every process's path. Throws std::runtime_error("sysctl error:").
std::vector<ProcessInfo> GetProcessList();

} // namespace q7::system

namespace q7::security {

// Only for a process whose real user id is 0: the parent process must run an image signed for
// the team a_pszTeamId under the built-in trust anchor, with the callers' group as its effective
// group (given only by an untraced exec of a set-gid caller), must not be traced and must not
// have been started with LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH; standard input and output must
// be anonymous pipes whose other ends the parent holds and no other process. Checks the running
// image through the parent's /proc entry, opened first; the parent id is checked again at the
// end. Failures are logged. → true when the parent passes. Throws std::runtime_error("sysctl error:").
bool VerifyParentAuthenticityEmbedded(const char* a_pszTeamId);
// The channel part again, for the parent the check above passed (before an answer: a holder
// that appeared since is refused). → false, logged, when it fails or no parent was verified.
bool VerifyCallerChannel();

} // namespace q7::security

// The folder the log goes to: the root folder (created root-owned 0755) for effective user 0,
// else "Library/Logs/V7Adivirev" below the user's home, else "/tmp/"; ends with "/".
std::string ChooseLogFolder();
// Chooses the log file, replaces a link or a file with a second hard link or another owner by a
// fresh file, opens the process log on it and sets the module's level. Throws on a folder that
// cannot be read or made.
void InitLog();
// Removes whatever is at a_pszPath unless a folder on the way is a link (logged, nothing removed).
// Throws std::system_error when the path cannot be examined or removed.
void removeObsoleteFiles(const char* a_pszPath = kObsoleteFile);
void print_help(char** a_argv);
int VettorMain(int a_argc, char** a_argv);
