#include <Security/SecKeychainFile.h>
#include <Security/Security.h>

#include <CoreFoundation/CFRuntime.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

CFTypeID g_itemTypeID = _CFRuntimeRegisterClass("SecKeychainItem");

void* copyBytes(const std::string& a_bytes)
{
    void* p = std::malloc(a_bytes.size() + 1);
    if (p) {
        std::memcpy(p, a_bytes.data(), a_bytes.size());
        static_cast<char*>(p)[a_bytes.size()] = 0;
    }
    return p;
}

// Frees a password copy after wiping it.
void wipeFree(void* a_data)
{
    if (!a_data)
        return;
    size_t n = std::strlen(static_cast<char*>(a_data));
    explicit_bzero(a_data, n);
    std::free(a_data);
}

bool matches(const std::string& a_have, UInt32 a_length, const char* a_want, bool a_caseless)
{
    if (a_length == 0 || !a_want)
        return true;
    std::string want(a_want, a_length);
    return a_caseless ? strcasecmp(a_have.c_str(), want.c_str()) == 0 : a_have == want;
}

} // namespace

struct __SecKeychainItem : __CFRuntimeBase {
    keychain::InternetPassword m_item;
    ~__SecKeychainItem() override { explicit_bzero(m_item.password.data(), m_item.password.size()); }
    CFTypeID typeID() const override { return g_itemTypeID; }
};

CFTypeID SecKeychainItemGetTypeID()
{
    return g_itemTypeID;
}

OSStatus SecKeychainFindInternetPassword(CFTypeRef a_keychainOrArray, UInt32 a_serverNameLength,
                                         const char* a_serverName, UInt32 a_securityDomainLength,
                                         const char* a_securityDomain, UInt32 a_accountNameLength,
                                         const char* a_accountName, UInt32 a_pathLength, const char* a_path,
                                         UInt16 a_port, SecProtocolType a_protocol,
                                         SecAuthenticationType a_authenticationType, UInt32* a_passwordLength,
                                         void** a_passwordData, SecKeychainItemRef* a_itemRef)
{
    if (a_keychainOrArray || !a_serverName || a_serverNameLength == 0)
        return errSecParam;
    for (const keychain::SearchEntry& entry : keychain::defaultSearchList()) {
        std::vector<keychain::InternetPassword> items;
        if (keychain::readKeychainFile(entry.path, entry.owner, items) != 0)
            continue;
        for (keychain::InternetPassword& item : items) {
            if (!matches(item.server, a_serverNameLength, a_serverName, true) ||
                !matches(item.securityDomain, a_securityDomainLength, a_securityDomain, false) ||
                !matches(item.account, a_accountNameLength, a_accountName, false) ||
                !matches(item.path, a_pathLength, a_path, false) || (a_port && item.port && item.port != a_port) ||
                (a_protocol && item.protocol != a_protocol) ||
                (a_authenticationType && item.authenticationType && item.authenticationType != a_authenticationType))
                continue;
            if (a_passwordData) {
                *a_passwordData = copyBytes(item.password);
                if (!*a_passwordData)
                    return errSecAllocate;
                if (a_passwordLength)
                    *a_passwordLength = static_cast<UInt32>(item.password.size());
            }
            if (a_itemRef) {
                auto* ref = new __SecKeychainItem;
                ref->m_item = item;
                *a_itemRef = ref;
            }
            for (auto& i : items)
                explicit_bzero(i.password.data(), i.password.size());
            return errSecSuccess;
        }
        for (auto& i : items)
            explicit_bzero(i.password.data(), i.password.size());
    }
    return errSecItemNotFound;
}

OSStatus SecKeychainItemCopyContent(SecKeychainItemRef a_item, SecItemClass* a_itemClass,
                                    SecKeychainAttributeList* a_attrList, UInt32* a_length, void** a_outData)
{
    if (!a_item || CFGetTypeID(a_item) != g_itemTypeID)
        return errSecParam;
    const keychain::InternetPassword& item = a_item->m_item;
    if (a_itemClass)
        *a_itemClass = kSecInternetPasswordItemClass;
    if (a_attrList) {
        for (UInt32 i = 0; i < a_attrList->count; ++i) {
            SecKeychainAttribute& attr = a_attrList->attr[i];
            std::string value;
            switch (attr.tag) {
            case kSecAccountItemAttr:
                value = item.account;
                break;
            case kSecServerItemAttr:
                value = item.server;
                break;
            case kSecSecurityDomainItemAttr:
                value = item.securityDomain;
                break;
            case kSecPathItemAttr:
                value = item.path;
                break;
            case kSecLabelItemAttr:
                value = item.label;
                break;
            default:
                attr.length = 0;
                attr.data = nullptr;
                continue;
            }
            attr.data = copyBytes(value);
            attr.length = static_cast<UInt32>(value.size());
        }
    }
    if (a_outData) {
        *a_outData = copyBytes(item.password);
        if (!*a_outData)
            return errSecAllocate;
        if (a_length)
            *a_length = static_cast<UInt32>(item.password.size());
    }
    return errSecSuccess;
}

OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* a_attrList, void* a_data)
{
    if (a_attrList)
        for (UInt32 i = 0; i < a_attrList->count; ++i) {
            std::free(a_attrList->attr[i].data);
            a_attrList->attr[i].data = nullptr;
        }
    wipeFree(a_data);
    return errSecSuccess;
}
