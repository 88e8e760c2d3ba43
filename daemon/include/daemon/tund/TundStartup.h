// Start-up pieces of tund shared by its processes: the start configuration read from the
// launcher's pipe, the process log of each process, and the banner.
#pragma once

#include <base/UPropertyList.h>

// Reads the start configuration from a_hInput (standard input in tund): waits at most 2 s for
// it to become readable, then takes the bytes that are waiting. When the pipe was full at a
// read, its writer may still hold more, so it waits up to one more second for the rest before
// judging the size: a configuration longer than 65536 bytes is refused, never cut. Pairs whose
// name begins with "q" or a digit carry a hex-encoded pair, which replaces them under its
// lower-cased name. The session id and its hash reach no log, neither plain nor encoded.
// → 0 (a_result filled, possibly empty), -1 (time-out, read failure, too long).
int ReadProperties(UPropertyList& a_result, int a_hInput = 0);

// Opens the process log on a file of the daemon's log folder ("tund.log", "tund_proxy.log"),
// module "tund", in append mode. The folder is made (0755) when it is no directory and
// made root's (group 0, no group or other write) when it is root's; a link, a
// file with further hard links or anything but a regular file at the path is removed and a new
// file made. The file is judged on the opened descriptor. Throws UException -1 when the folder
// cannot be made.
void OpenTundLog(const char* a_pszPath);

// The banner of the daemon (with the version line) or the front end (without).
void LogTundBanner(const char* a_pszFunction, bool a_bVersion);

// True for the start properties that hold secrets ("session_id", "ur_sidhash", any case).
bool IsSecretProperty(const char* a_pszName);
// What a log shows of a secret value: its last 8 characters.
CString SecretTail(const CString& a_strValue);
