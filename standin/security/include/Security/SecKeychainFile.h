// Keychain files (docs/platform.md, "Keychains"): a property list of items, readable only by
// its owner. The reader refuses a file that is a link, is not a regular file, is not owned by
// the expected owner or that group or others may read or write; nothing in it is encrypted, the
// file's permissions are the protection. Shared by every program that reads or writes keychains.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace keychain {

// One internet password. Protocol and authentication type are the platform's four-character
// codes ("htsx", "dflt"); 0 matches any in a search.
struct InternetPassword {
    std::string server;
    std::string securityDomain;
    std::string account;
    std::string path;
    UInt16 port = 0;
    UInt32 protocol = 0;
    UInt32 authenticationType = 0;
    std::string label;
    std::string password; // bytes
};

// One certificate, with its private key when the item is an identity (both DER: X.509 and
// PKCS #8).
struct CertificateItem {
    std::string label;
    std::vector<UInt8> certificate;
    std::vector<UInt8> privateKey; // empty for a certificate alone
};

// The internet passwords and the certificates of a keychain file, in the file's order.
struct KeychainContents {
    std::vector<InternetPassword> passwords;
    std::vector<CertificateItem> certificates;
};

// The system's keychain and the one of a user (under the home of the user's password entry).
extern const char* const kSystemKeychainPath; // "/Library/Keychains/System.keychain"
std::string userKeychainPath(uid_t a_uid);    // "<home>/Library/Keychains/login.keychain"; empty without a home

// Reads a_path; 0 with the items, -1 when the file is missing, -2 when it is unsafe (owner,
// mode, kind), -3 when it is no keychain file. a_owner: the uid the file must belong to.
int readKeychainFile(const std::string& a_path, uid_t a_owner, std::vector<InternetPassword>& a_items);
// The items of a keychain file's bytes: 0, or -3 when they are no keychain file.
int parseKeychainData(const UInt8* a_bytes, size_t a_length, std::vector<InternetPassword>& a_items);
int readKeychainFile(const std::string& a_path, uid_t a_owner, KeychainContents& a_contents);
int parseKeychainData(const UInt8* a_bytes, size_t a_length, KeychainContents& a_contents);
// The reader's checks on an open file (owner, mode, kind, size), then all its bytes: 0, -2 when
// unsafe, -3 when unreadable. The caller wipes the bytes.
int readKeychainBytes(int a_fd, uid_t a_owner, std::vector<UInt8>& a_bytes);
// The root dictionary of a keychain's bytes, containers mutable (CFRelease); null for bytes that
// are no keychain. Every item is kept, whatever its class.
CFMutableDictionaryRef createKeychainRoot(const UInt8* a_bytes, size_t a_length);
// Replaces the file atomically with the root as an XML property list (mode 0600 from the start,
// owned by the caller); 0 or -1.
int writeKeychainRoot(const std::string& a_path, CFDictionaryRef a_root);
// Writes the items (replacing the file atomically, mode 0600, owned by the caller); 0 or -1.
// Only internet passwords: items of other classes in the old file are not kept.
int writeKeychainFile(const std::string& a_path, const std::vector<InternetPassword>& a_items);
// The same with internet passwords and certificates.
int writeKeychainFile(const std::string& a_path, const KeychainContents& a_contents);

// The files a search goes through, each with the owner it must have: the calling user's keychain
// (real uid), then the system's.
struct SearchEntry {
    std::string path;
    uid_t owner;
};
std::vector<SearchEntry> defaultSearchList();
// Tests only: replaces the default search list (empty: the real one again); no program calls it.
void setTestSearchList(const std::vector<SearchEntry>& a_list);

// "htsx" → its code.
constexpr UInt32 fourCC(const char (&a_text)[5])
{
    return (UInt32(UInt8(a_text[0])) << 24) | (UInt32(UInt8(a_text[1])) << 16) | (UInt32(UInt8(a_text[2])) << 8) |
           UInt32(UInt8(a_text[3]));
}

} // namespace keychain
