// The 64-byte key under which client data is signed (HMAC-MD5) for the gateway. Every program
// that signs client data uses the same bytes, and they must match the gateway's check, so they
// are a setting of the installation rather than a constant of the code: the key file holds them
// as 128 hexadecimal digits (white space between digits is allowed). They never reach a log, a
// window or another file.
#pragma once

inline constexpr unsigned CLIENT_DATA_KEY_LENGTH = 64;

// The installation's key file.
extern const char* const CLIENT_DATA_KEY_FILE;

// Reads a key file (not through a link). → 0 with the key in a_key; -1 when the file can't be
// read or holds anything but exactly CLIENT_DATA_KEY_LENGTH bytes in hexadecimal (a_key untouched).
int LoadClientDataKey(const char* a_pszPath, unsigned char (&a_key)[CLIENT_DATA_KEY_LENGTH]);

// The installation's key, read once on first use; null when its file can't be read, and then
// nothing can be signed.
const unsigned char* GetClientDataKey();
