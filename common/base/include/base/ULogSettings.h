// ULogSettings: the per-user settings file "v7adivirev.conf" in the user's Library/V7Adivirev
// folder, shared by all programs. Lines "key=value"; keys "default_log_level",
// "log_file_size" and "<module>_log_level". A missing file or key means level 63.
// All functions are static and never throw.
#pragma once

#include <base/CString.h>

class ULogSettings {
public:
    static const char* const SETTINGS_FILE_NAME; // "v7adivirev.conf"
    static const int DEFAULT_LEVEL = 63;

    // The file in use: the one set by setSettingsPath, else the per-user production path.
    static CString getSettingsPath();
    // Points every reader and writer at another file (tests); null or "" restores the default.
    static void setSettingsPath(const char* a_pszPath);

    // The number after "<module>_log_level=" at the start of a line, else the number after
    // "default_log_level=", else 63. When there is no file, a fresh one with the default level
    // 63 is written (see setLogLevel) and 63 returned; a file that exists but cannot be read
    // (a link is never followed, a FIFO never opened; a set-uid program reads it with the real
    // user's rights only) gives 63 and stays untouched.
    static int getModuleLogLevel(const char* a_pszModule);
    // The number after "default_log_level=", else 63.
    static int getLogLevel();
    // The rotation size in bytes after "log_file_size=", else 5 MiB.
    static long long getLogFileSize();
    // Records "default_log_level=<level>" (or "<module>_log_level=<level>" for a module):
    // replaces that line, appends it, or creates the file from its commented template.
    // Does nothing when the effective user id is 0. → 0, or -1 when the file cannot be written
    // or exists but cannot be read (a link, an unreadable file: neither is replaced).
    static int setLogLevel(int a_nLevel, const char* a_pszModule = nullptr);
};
