// Generic passwords (service, account, secret) in the calling user's keychain file: the file of
// internet passwords, "<home>/Library/Keychains/login.keychain" (home from the password entry of
// the real uid), readable by its owner alone. Items of other classes in the file are kept as they
// are. Results are keychain status codes: 0, or one of the errSec values below.
//
// The file is refused (kStatusInvalidKeychain) when it is a link, no regular file, not owned by
// the user, open to group or others, over 4 MiB or no keychain; a change replaces it atomically
// with a file made 0600 from the start. Secrets copied out are the caller's to wipe.
#pragma once

#include <string>

namespace keychain::generic {

enum : int {
    kStatusSuccess = 0,
    kStatusParam = -50,
    kStatusIO = -36,
    kStatusInvalidKeychain = -25295,
    kStatusDuplicateItem = -25299,
    kStatusItemNotFound = -25300,
    kStatusNoDefaultKeychain = -25307,
};

// The default keychain: the user's file; tests point it elsewhere (empty: the real one again).
std::string defaultKeychainPath();
void setTestKeychainPath(const std::string& a_path);

// A new item; kStatusDuplicateItem when one with this service and account exists.
int addGenericPassword(const std::string& a_service, const std::string& a_account, const std::string& a_password);
// The secret of the item (into *a_pPassword when given).
int findGenericPassword(const std::string& a_service, const std::string& a_account, std::string* a_pPassword);
// Replaces the item's secret; its other attributes stay.
int modifyGenericPassword(const std::string& a_service, const std::string& a_account, const std::string& a_password);
int deleteGenericPassword(const std::string& a_service, const std::string& a_account);

// The keychain's message for a status ("The specified item could not be found in the keychain.").
std::string errorMessage(int a_nStatus);

} // namespace keychain::generic
