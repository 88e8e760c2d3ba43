#include <Security/SecTrustSettings.h>

#include <CoreFoundation/CFRuntime.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

const CFStringRef kSecTrustSettingsPolicy = CFSTR("kSecTrustSettingsPolicy");
const CFStringRef kSecTrustSettingsResult = CFSTR("kSecTrustSettingsResult");
const CFStringRef kSecPolicyOid = CFSTR("SecPolicyOid");
const CFStringRef kSecPolicyClient = CFSTR("SecPolicyClient");
const CFStringRef kSecPolicyAppleSSL = CFSTR("1.2.840.113635.100.1.3");

namespace {

CFTypeID g_certificateTypeID = _CFRuntimeRegisterClass("SecCertificate");
CFTypeID g_policyTypeID = _CFRuntimeRegisterClass("SecPolicy");

constexpr off_t kMaxFileSize = 4 * 1024 * 1024;
const CFStringRef kCertificatesKey = CFSTR("Certificates");
const CFStringRef kCertificateKey = CFSTR("Certificate");
const CFStringRef kTrustSettingsKey = CFSTR("TrustSettings");

std::mutex g_pathsLock;
std::map<SecTrustSettingsDomain, std::string> g_testPaths;

// Owns one CoreFoundation reference.
struct CFRef {
    CFTypeRef p = nullptr;
    explicit CFRef(CFTypeRef a_p = nullptr) : p(a_p) {}
    ~CFRef()
    {
        if (p)
            CFRelease(p);
    }
    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;
};

std::string homeOfRealUser()
{
    passwd pw{};
    passwd* result = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) != 0 || !result || !pw.pw_dir || pw.pw_dir[0] != '/')
        return {};
    return pw.pw_dir;
}

// The domain's root dictionary; errSecNoTrustSettings without a file.
OSStatus readDomain(SecTrustSettingsDomain a_domain, CFRef& a_root)
{
    const std::string path = trustsettings::domainPath(a_domain);
    if (path.empty())
        return errSecNoTrustSettings;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? errSecNoTrustSettings : errSecInvalidTrustSettings;
    struct stat st {};
    std::vector<UInt8> bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                ok = false;
            else
                done += size_t(n);
        }
    }
    ::close(fd);
    if (!ok)
        return errSecInvalidTrustSettings;
    CFRef data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
    CFRef root(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.p), kCFPropertyListImmutable, nullptr,
                                            nullptr));
    if (!root.p || CFGetTypeID(root.p) != CFDictionaryGetTypeID())
        return errSecInvalidTrustSettings;
    const void* list = CFDictionaryGetValue(static_cast<CFDictionaryRef>(root.p), kCertificatesKey);
    if (list && CFGetTypeID(list) != CFArrayGetTypeID())
        return errSecInvalidTrustSettings;
    if (!list || CFArrayGetCount(static_cast<CFArrayRef>(list)) == 0)
        return errSecNoTrustSettings;
    std::swap(a_root.p, root.p);
    return errSecSuccess;
}

CFArrayRef certificateList(const CFRef& a_root)
{
    return static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(a_root.p), kCertificatesKey));
}

CFDataRef entryCertificate(const void* a_entry)
{
    if (!a_entry || CFGetTypeID(a_entry) != CFDictionaryGetTypeID())
        return nullptr;
    const void* der = CFDictionaryGetValue(static_cast<CFDictionaryRef>(a_entry), kCertificateKey);
    return der && CFGetTypeID(der) == CFDataGetTypeID() ? static_cast<CFDataRef>(der) : nullptr;
}

} // namespace

struct __SecCertificate : __CFRuntimeBase {
    CFDataRef m_der = nullptr;
    ~__SecCertificate() override
    {
        if (m_der)
            CFRelease(m_der);
    }
    CFTypeID typeID() const override { return g_certificateTypeID; }
    bool equal(const __CFRuntimeBase* a_other) const override
    {
        return CFEqual(m_der, static_cast<const __SecCertificate*>(a_other)->m_der);
    }
};

struct __SecPolicy : __CFRuntimeBase {
    CFDictionaryRef m_properties = nullptr;
    ~__SecPolicy() override
    {
        if (m_properties)
            CFRelease(m_properties);
    }
    CFTypeID typeID() const override { return g_policyTypeID; }
};

namespace trustsettings {

std::string domainPath(SecTrustSettingsDomain a_domain)
{
    {
        std::lock_guard<std::mutex> lock(g_pathsLock);
        auto it = g_testPaths.find(a_domain);
        if (it != g_testPaths.end())
            return it->second;
    }
    if (a_domain == kSecTrustSettingsDomainAdmin)
        return "/Library/Trust Settings/Admin.plist";
    if (a_domain == kSecTrustSettingsDomainUser) {
        const std::string home = homeOfRealUser();
        return home.empty() ? std::string() : home + "/Library/Trust Settings/User.plist";
    }
    return {};
}

void setTestDomainPath(SecTrustSettingsDomain a_domain, const std::string& a_path)
{
    std::lock_guard<std::mutex> lock(g_pathsLock);
    if (a_path.empty())
        g_testPaths.erase(a_domain);
    else
        g_testPaths[a_domain] = a_path;
}

} // namespace trustsettings

SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef, CFDataRef a_data)
{
    if (!a_data || CFDataGetLength(a_data) == 0)
        return nullptr;
    auto* cert = new __SecCertificate;
    cert->m_der = CFDataCreateCopy(nullptr, a_data);
    return cert;
}

CFDataRef SecCertificateCopyData(SecCertificateRef a_certificate)
{
    return a_certificate ? CFDataCreateCopy(nullptr, a_certificate->m_der) : nullptr;
}

CFDictionaryRef SecPolicyCopyProperties(SecPolicyRef a_policy)
{
    return a_policy && a_policy->m_properties ? CFDictionaryCreateCopy(nullptr, a_policy->m_properties) : nullptr;
}

OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain a_domain, CFArrayRef* a_certArray)
{
    if (!a_certArray)
        return errSecParam;
    *a_certArray = nullptr;
    CFRef root;
    const OSStatus status = readDomain(a_domain, root);
    if (status != errSecSuccess)
        return status;
    CFArrayRef list = certificateList(root);
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        CFDataRef der = entryCertificate(CFArrayGetValueAtIndex(list, i));
        if (!der) {
            CFRelease(out);
            return errSecInvalidTrustSettings;
        }
        CFRef cert(SecCertificateCreateWithData(nullptr, der));
        CFArrayAppendValue(out, cert.p);
    }
    *a_certArray = out;
    return errSecSuccess;
}

OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef a_certRef, SecTrustSettingsDomain a_domain,
                                           CFArrayRef* a_trustSettings)
{
    if (!a_certRef || !a_trustSettings)
        return errSecParam;
    *a_trustSettings = nullptr;
    CFRef root;
    OSStatus status = readDomain(a_domain, root);
    if (status == errSecNoTrustSettings)
        return errSecItemNotFound;
    if (status != errSecSuccess)
        return status;
    CFArrayRef list = certificateList(root);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        const void* entry = CFArrayGetValueAtIndex(list, i);
        CFDataRef der = entryCertificate(entry);
        if (!der || !CFEqual(der, a_certRef->m_der))
            continue;
        const void* settings = CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), kTrustSettingsKey);
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        if (settings && CFGetTypeID(settings) == CFArrayGetTypeID()) {
            CFArrayRef entries = static_cast<CFArrayRef>(settings);
            for (CFIndex j = 0; j < CFArrayGetCount(entries); ++j) {
                const void* item = CFArrayGetValueAtIndex(entries, j);
                if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID())
                    continue;
                // The file keeps a policy as its properties; the caller gets a policy object.
                CFMutableDictionaryRef copy =
                    CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(item));
                const void* policy = CFDictionaryGetValue(copy, kSecTrustSettingsPolicy);
                if (policy && CFGetTypeID(policy) == CFDictionaryGetTypeID()) {
                    auto* ref = new __SecPolicy;
                    ref->m_properties = CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(policy));
                    CFDictionarySetValue(copy, kSecTrustSettingsPolicy, ref);
                    CFRelease(ref);
                } else if (policy) {
                    CFDictionaryRemoveValue(copy, kSecTrustSettingsPolicy);
                }
                CFArrayAppendValue(out, copy);
                CFRelease(copy);
            }
        }
        *a_trustSettings = out;
        return errSecSuccess;
    }
    return errSecItemNotFound;
}

CFStringRef SecCopyErrorMessageString(OSStatus a_status, void*)
{
    const char* text = nullptr;
    switch (a_status) {
    case errSecSuccess:
        text = "No error.";
        break;
    case errSecParam:
        text = "One or more parameters passed to a function were not valid.";
        break;
    case errSecItemNotFound:
        text = "The specified item could not be found in the keychain.";
        break;
    case errSecInvalidTrustSettings:
        text = "The trust settings record was corrupted.";
        break;
    case errSecNoTrustSettings:
        text = "No trust results are available.";
        break;
    default:
        return nullptr;
    }
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}
