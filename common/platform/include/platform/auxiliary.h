// The auxiliary helpers shared by the tunnel daemon and the desktop client: HTML pages of the
// network tables, thin file-system calls, text decoding, command-line splitting, HTTP dates,
// and starting programs for the user. Free functions without state unless said otherwise.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>
#include <base/LaunchingUser.h>
#include <base/types.h>
#include <platform/CRouteTable.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

// ---- Network tables as HTML (the daemon's control interface) ----

// The IPv4 and IPv6 route tables as one HTML table page; the empty string on any failure
// (never a partial page). Builds its own route-table object: not concurrent with other route work.
CString GetIpForwardTableAsHTML();
// The IPv4 and IPv6 interface addresses as one HTML table page; the empty string on failure.
CString GetIpAddrTableAsHTML();
// The same pages from the given table (initialised here with Init); the forms above use the
// kernel's.
CString GetIpForwardTableAsHTML(CRouteTable& a_table);
CString GetIpAddrTableAsHTML(CRouteTable& a_table);
// The last 10240 bytes of a text file (the whole file when shorter), one HTML-escaped "<p>"
// per line; always a page, with the body "<p>Log loading error</p>\n" when nothing was read.
CString GetFileAsHTML(const CString& a_path);
// The operating system's release (uname's release field).
CString system_release();

// ---- File helpers: one system call each; failures only through the result ----

bool isSymbolicLink(const char* a_path);
// True for directories, and for block devices and sockets (their type codes hold the bit).
bool isDirectory(const char* a_path);
// True for every kind of file but a named pipe; false when stat fails.
bool isFile(const char* a_path);
// Modification time in whole seconds; 0 when stat fails.
time_t fileModificationTime(const char* a_path);
bool fileAccess(const char* a_path, int a_mode);
// stat's mode (type and permission bits); 0xFFFF when stat fails.
uint16_t filePermissions(const char* a_path);
// The results of mkdir, rmdir, remove, rename and chmod: 0, or -1 with errno set.
int createDirectory(const char* a_path, uint16_t a_mode);
int removeDirectory(const char* a_path);
int removeFile(const char* a_path);
int renameFile(const char* a_from, const char* a_to);
int changeFileMode(const char* a_path, uint16_t a_mode);

// ---- Text helpers ----

// The bytes the text's hexadecimal digit pairs stand for (an odd last digit counts alone).
// A pair that is no hexadecimal number repeats the byte before it (0 for a first pair).
// The result may hold any byte, 0 included.
CString hexToString(CString a_text);
// The HTTP date "Thu, 01 Jan 1970 00:00:00 GMT" of a time in a static buffer shared by every
// caller and thread (copy it at once); null when the time cannot be broken down or its year
// lies outside 0-9999.
const char* Seconds2HeaderFormat(long a_seconds);
// The identifier of the primary IPv4 network service ("PrimaryService" of
// "State:/Network/Global/IPv4"), retained for the caller, who releases it; null when the store
// is null or the key cannot be made or read (logged), or the entry is missing.
CFStringRef getPrimaryNetworkService(SCDynamicStoreRef a_store);
// Splits a command line into the program (a leading double-quoted path may hold blanks; quotes
// removed) and its parameters, both trimmed. Without a blank the parameters are left as they
// were. Nothing happens for a null line.
void SplitCommandLine(const char* a_commandLine, CString& a_program, CString& a_parameters);
// Appends the blank-separated parameters (a token in double quotes or apostrophes may hold
// blanks; an empty quoted pair gives nothing) to the list. → the count appended, or -1 for an
// unclosed quote (logged; the list keeps what came before it).
int ParseParams(CString a_parameters, CArray<CString, CString>& a_list);
CString pidToChar(int a_pid);
// strtol with base 0: "0x10" is 16, "010" is 8.
int charToPid(CString a_text);
// Whether the caller may execute the regular file of this stat record (the effective ids
// against the owner, group and other execute bits; any execute bit for the super-user).
bool isExecutable(struct stat* a_stat);
// The first IPv4 address of the host as text, or the empty string.
CString getIPbyName(const char* a_hostName);
time_t currentTime();

// ---- Processes ----

// Starts the program of the command line for a_user (the daemon's launching user, recorded at
// its start), called by the root daemon for the applications its start configuration names and
// its log opener. The program path is used as given (no search) and gets its parameters as an
// argument vector: no shell. The child runs with the user's uid, gid and supplementary groups
// (never root's: a user with id or group 0, or without an account, starts nothing), a clean
// environment (HOME, USER, LOGNAME, SHELL, PATH), /dev/null as standard output and error, and
// no other descriptor of the caller above 2. → the child's pid; 0 when nothing was started (bad
// command line, missing or non-executable program, root or unknown user, ids that could not be
// applied; all logged); -1 when fork fails. The caller reaps the child (checkAppStatus).
int RunQX_LaunchApp(CString a_commandLine, const q7::system::LaunchingUser& a_user);
// Reaps one finished child of the caller without waiting. → its pid as text, or "".
CString checkAppStatus();
// Runs the command line with "/bin/sh -c" in a child without waiting. → the child's pid, or -1.
// The text is interpreted by a shell: only for command lines the caller composed itself or
// takes from its own administrator's configuration (the desktop client's logoff script).
// Never hand it text from the gateway, a page or any peer without the caller's own check, and
// never call it from a privileged process for another user.
int system_nowait(const char* a_command);
