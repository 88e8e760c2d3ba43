// Identities (a certificate with its private key) and certificates of the keychain files, for
// the machine-certificate check: the search over the keychain folders, the default keychain of a
// domain, PEM and PKCS #12 import, PEM export, signing a digest and the process-wide
// user-interaction flag. Keychains are compared by their canonical path.
#pragma once

#include <Security/SecKeychainFile.h>
#include <Security/Security.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace keychain {

inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecUnsupportedFormat = -25256;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecNoDefaultKeychain = -25307;
inline constexpr OSStatus errSecInvalidKeychainPath = -67671;

enum KeychainDomain { kDomainUser = 0, kDomainSystem = 1 };

// One item a search found: the canonical path of its keychain, the certificate's DER and, for an
// identity, the key's PKCS #8 DER.
struct FoundItem {
    std::string keychain;
    std::vector<UInt8> certificate;
    std::vector<UInt8> privateKey;
};

// a_user's keychain folder ("<home>/Library/Keychains": "login.keychain" first, the other files
// by name), then "/Library/Keychains" ("System.keychain" first, the others by name). Files in the
// user's folder must be the user's, the others root's. a_home: the user's home ("" without).
std::vector<SearchEntry> identitySearchList(uid_t a_user, const std::string& a_home);
// Items in search-list order, each file's in its order: identities only, or every certificate
// (those of identities included). errSecItemNotFound when none.
OSStatus copyMatchingItems(const std::vector<SearchEntry>& a_list, bool a_bIdentities, std::vector<FoundItem>& a_items);

// The path a keychain is known by: its real path, or the absolute path when it does not exist.
std::string canonicalKeychainPath(const std::string& a_path);
// The default keychain of a domain: the system's, or "<home>/Library/Keychains/login.keychain".
OSStatus domainDefaultKeychain(KeychainDomain a_domain, const std::string& a_home, std::string& a_path);

// The certificates and keys of PEM text or of a PKCS #12 file (old ones through OpenSSL's
// legacy provider); a key joins the certificate it belongs to. errSecDecode, errSecAuthFailed.
OSStatus importItems(const std::vector<UInt8>& a_data, const std::string& a_passphrase,
                     std::vector<CertificateItem>& a_items);
// "-----BEGIN CERTIFICATE-----", Base64 in 64-character lines, "-----END CERTIFICATE-----\n".
OSStatus exportPem(const std::vector<UInt8>& a_certificate, std::string& a_pem);
// The signature over an already computed MD5 digest (RSA: PKCS #1 v1.5 over its DigestInfo).
// a_error: the reason when it fails.
OSStatus signMD5Digest(const std::vector<UInt8>& a_privateKey, const std::string& a_digest,
                       std::vector<UInt8>& a_signature, std::string& a_error);

// The process-wide user-interaction setting (allowed at start).
bool userInteractionAllowed();
void setUserInteractionAllowed(bool a_bAllowed);

// A text for a status.
std::string statusMessage(OSStatus a_status);

} // namespace keychain
