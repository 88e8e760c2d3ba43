// Security: the stand-in's keychain calls, over the keychain files of <Security/SecKeychainFile.h>.
// Our own declarations; names and rules as the framework documents them. Items are CoreFoundation
// objects (CFRelease). Only internet passwords are kept.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef SInt32 OSStatus;
typedef struct __SecKeychain* SecKeychainRef;
typedef struct __SecKeychainItem* SecKeychainItemRef;
typedef UInt32 SecProtocolType;
typedef UInt32 SecAuthenticationType;
typedef UInt32 SecKeychainAttrType;
typedef UInt32 SecItemClass;

enum : OSStatus {
    errSecSuccess = 0,
    errSecParam = -50,
    errSecAllocate = -108,
    errSecNoSuchKeychain = -25294,
    errSecInvalidKeychain = -25295,
    errSecItemNotFound = -25300,
};

enum : UInt32 {
    kSecProtocolTypeAny = 0,
    kSecProtocolTypeHTTP = 0x68747470,       // 'http'
    kSecProtocolTypeHTTPS = 0x68747073,      // 'htps'
    kSecProtocolTypeHTTPProxy = 0x68747078,  // 'htpx'
    kSecProtocolTypeHTTPSProxy = 0x68747378, // 'htsx'
    kSecProtocolTypeFTP = 0x66747020,        // 'ftp '
    kSecProtocolTypeSOCKS = 0x736f636b,      // 'sock'
};
enum : UInt32 {
    kSecAuthenticationTypeAny = 0,
    kSecAuthenticationTypeDefault = 0x64666c74,   // 'dflt'
    kSecAuthenticationTypeHTTPBasic = 0x68747470, // 'http'
    kSecAuthenticationTypeNTLM = 0x6e746c6d,      // 'ntlm'
};
enum : UInt32 {
    kSecInternetPasswordItemClass = 0x696e6574, // 'inet'
};
enum : UInt32 {
    kSecAccountItemAttr = 0x61636374,        // 'acct'
    kSecServerItemAttr = 0x73727672,         // 'srvr'
    kSecSecurityDomainItemAttr = 0x73646d6e, // 'sdmn'
    kSecPathItemAttr = 0x70617468,           // 'path'
    kSecPortItemAttr = 0x706f7274,           // 'port'
    kSecProtocolItemAttr = 0x7074636c,       // 'ptcl'
    kSecLabelItemAttr = 0x6c61626c,          // 'labl'
};

struct SecKeychainAttribute {
    SecKeychainAttrType tag;
    UInt32 length;
    void* data;
};
struct SecKeychainAttributeList {
    UInt32 count;
    SecKeychainAttribute* attr;
};

// a_keychainOrArray must be NULL (the default search list). Empty texts (length 0) and 0 for
// port, protocol and authentication type match anything; the server name must be given.
// *a_passwordData (when asked) is freed with SecKeychainItemFreeContent(NULL, data).
OSStatus SecKeychainFindInternetPassword(CFTypeRef a_keychainOrArray, UInt32 a_serverNameLength,
                                         const char* a_serverName, UInt32 a_securityDomainLength,
                                         const char* a_securityDomain, UInt32 a_accountNameLength,
                                         const char* a_accountName, UInt32 a_pathLength, const char* a_path,
                                         UInt16 a_port, SecProtocolType a_protocol,
                                         SecAuthenticationType a_authenticationType, UInt32* a_passwordLength,
                                         void** a_passwordData, SecKeychainItemRef* a_itemRef);
// Fills the asked attributes (their tags set in a_attrList) and the password; both freed with
// SecKeychainItemFreeContent.
OSStatus SecKeychainItemCopyContent(SecKeychainItemRef a_item, SecItemClass* a_itemClass,
                                    SecKeychainAttributeList* a_attrList, UInt32* a_length, void** a_outData);
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* a_attrList, void* a_data);
CFTypeID SecKeychainItemGetTypeID();
