// What a program raised to root creates for root is root's: owner and group 0, and no write
// for group or other, whoever started the program and whatever group it had then. Each helper
// leaves a program that is not root (effective uid other than 0) as it is.
#pragma once

#include <sys/types.h>

namespace q7::system {

// Takes group 0 as the effective group, so that every file and folder made from then on is
// group 0's. → 0, or -1 (errno) when the group could not be taken.
int TakeRootGroup();

// Mends an open file or folder of root's (owner 0) to group 0 without group and other write;
// anything owned by another user is left as it is. → 0, or -1 (errno).
int KeepRootsFile(int a_hFile);

// Makes the folder (a_nMode) when there is none and mends it like KeepRootsFile; a link at the
// path is used as it is. → 0, or -1 (errno) when there is no folder at the path afterwards.
int MakeRootFolder(const char* a_pszPath, mode_t a_nMode);

} // namespace q7::system
