// Reading a file of the invoking user's from a set-uid program: the open runs with the
// launching user's file-system ids (base/LaunchingUser.h, recorded at start) (on the calling thread only), so every folder on the way is passed
// with that user's rights, the last name is followed only when the caller says so, a FIFO or
// device never blocks the open, and only a regular file is taken. In a program whose ids were not
// raised this is a plain open. Never throws.
#pragma once

#include <cstddef>
#include <string>

// Holds the calling thread's file-system ids at the launching user's and group's while it lives
// (Linux: setfsuid/setfsgid, per thread) in a program raised to root for another user; a
// no-op in any other program, whose own rights are the user's.
class CUserFileAccess {
public:
    CUserFileAccess();
    ~CUserFileAccess();
    CUserFileAccess(const CUserFileAccess&) = delete;
    CUserFileAccess& operator=(const CUserFileAccess&) = delete;
    // False when the ids could not be lowered: the caller must not open anything then.
    bool IsHeld() const { return m_bHeld; }

private:
    bool m_bHeld = true;
    bool m_bChanged = false;
    unsigned m_nSavedUid = 0;
    unsigned m_nSavedGid = 0;
};

// → a blocking, close-on-exec descriptor of the regular file, or -1 with errno (ELOOP for a
// link unless a_bFollowLink, EINVAL for anything but a regular file, EPERM when the user's ids
// could not be taken).
int OpenUserFile(const char* a_pszPath, bool a_bFollowLink = false);

// The whole of such a file into a_text. → 0, ENOENT when there is none, EFBIG when it holds
// more than a_nMax bytes (a_text then empty), else the reason it was not read.
int ReadUserFile(const char* a_pszPath, size_t a_nMax, std::string& a_text, bool a_bFollowLink = false);
