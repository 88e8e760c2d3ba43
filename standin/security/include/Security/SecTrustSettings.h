// Security trust settings: the certificates that the administrator or the user marked in the
// trust settings, with their entries, as the stand-in keeps them. One property-list file per
// domain (format in docs/platform.md, "Trust settings"): the admin domain's
// "/Library/Trust Settings/Admin.plist", the user domain's "<home>/Library/Trust Settings/User.plist"
// (home from the password entry of the real uid). The system domain has none. A machine has no
// such files (every domain answers errSecNoTrustSettings); tests fill them. Our own declarations;
// names and values as the framework documents them. Objects are CoreFoundation objects (CFRelease).
#pragma once

#include <Security/Security.h>

#include <string>

typedef UInt32 SecTrustSettingsDomain;
enum : SecTrustSettingsDomain {
    kSecTrustSettingsDomainUser = 0,
    kSecTrustSettingsDomainAdmin = 1,
    kSecTrustSettingsDomainSystem = 2,
};
enum : SInt32 {
    kSecTrustSettingsResultInvalid = 0,
    kSecTrustSettingsResultTrustRoot = 1,
    kSecTrustSettingsResultTrustAsRoot = 2,
    kSecTrustSettingsResultDeny = 3,
    kSecTrustSettingsResultUnspecified = 4,
};
enum : OSStatus {
    errSecInvalidTrustSettings = -25262,
    errSecNoTrustSettings = -25263,
};

typedef const struct __SecCertificate* SecCertificateRef;
typedef const struct __SecPolicy* SecPolicyRef;

// Keys of a trust-settings entry (a dictionary) and of a policy's properties.
extern const CFStringRef kSecTrustSettingsPolicy; // SecPolicyRef
extern const CFStringRef kSecTrustSettingsResult; // CFNumber, SInt32
extern const CFStringRef kSecPolicyOid;           // CFString
extern const CFStringRef kSecPolicyClient;        // CFBoolean
// The policy identifier of TLS server (and, with kSecPolicyClient, client) trust.
extern const CFStringRef kSecPolicyAppleSSL;

// The certificates with trust settings in the domain, in file order; errSecNoTrustSettings when
// the domain has none (no file, or none listed); errSecInvalidTrustSettings for a file that is a
// link, no regular file, over 4 MiB or no trust-settings list.
OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain a_domain, CFArrayRef* a_certArray);
// The certificate's entries in the domain (an empty array means trusted for every use);
// errSecItemNotFound when the domain does not list it.
OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef a_certRef, SecTrustSettingsDomain a_domain,
                                           CFArrayRef* a_trustSettings);
SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef a_alloc, CFDataRef a_data);
CFDataRef SecCertificateCopyData(SecCertificateRef a_certificate);
CFDictionaryRef SecPolicyCopyProperties(SecPolicyRef a_policy);
// The text of a status; NULL for a status the stand-in does not know.
CFStringRef SecCopyErrorMessageString(OSStatus a_status, void* a_reserved);

namespace trustsettings {
// The domain's file; tests point a domain elsewhere (empty: the real path again).
std::string domainPath(SecTrustSettingsDomain a_domain);
void setTestDomainPath(SecTrustSettingsDomain a_domain, const std::string& a_path);
} // namespace trustsettings
