#include <Security/SecGenericPassword.h>
#include <Security/SecKeychainFile.h>

#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keychain::generic {

namespace {

constexpr SInt32 kFileVersion = 1;

std::mutex g_lock;       // the test path
std::mutex g_changeLock; // one change at a time in this process; flock between processes
std::string g_testPath;

CFStringRef str(const std::string& a_text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(a_text.data()),
                                   static_cast<CFIndex>(a_text.size()), kCFStringEncodingUTF8, false);
}

std::string text(CFDictionaryRef a_dict, CFStringRef a_key)
{
    CFTypeRef v = CFDictionaryGetValue(a_dict, a_key);
    if (!v || CFGetTypeID(v) != CFStringGetTypeID())
        return {};
    const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8);
    return p ? p : "";
}

bool isItem(CFTypeRef a_item, const std::string& a_service, const std::string& a_account)
{
    if (!a_item || CFGetTypeID(a_item) != CFDictionaryGetTypeID())
        return false;
    CFDictionaryRef d = static_cast<CFDictionaryRef>(a_item);
    return text(d, CFSTR("Class")) == "genp" && text(d, CFSTR("Service")) == a_service &&
           text(d, CFSTR("Account")) == a_account;
}

void wipe(std::vector<UInt8>& a_bytes)
{
    if (!a_bytes.empty())
        explicit_bzero(a_bytes.data(), a_bytes.size());
}

// The file's root dictionary, mutable; an empty file (just made) is an empty keychain.
int readRoot(int a_fd, CFHolder<CFMutableDictionaryRef>& a_root)
{
    std::vector<UInt8> bytes;
    int rc = readKeychainBytes(a_fd, ::getuid(), bytes);
    if (rc == -2)
        return kStatusInvalidKeychain;
    if (rc != 0)
        return kStatusIO;
    if (bytes.empty()) {
        SInt32 version = kFileVersion;
        CFHolder<CFNumberRef> v(CFNumberCreate(nullptr, kCFNumberSInt32Type, &version));
        CFHolder<CFMutableArrayRef> items(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        a_root.reset(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(a_root.get(), CFSTR("KeychainVersion"), v.get());
        CFDictionarySetValue(a_root.get(), CFSTR("Items"), items.get());
        return kStatusSuccess;
    }
    a_root.reset(createKeychainRoot(bytes.data(), bytes.size()));
    wipe(bytes);
    return a_root ? kStatusSuccess : kStatusInvalidKeychain;
}

// Runs a_fn on the keychain's root and items under the locks; writes the file back when a_fn
// changed it (returns true in *changed).
template <class F>
int withKeychain(bool a_bCreate, F a_fn)
{
    const std::string path = defaultKeychainPath();
    std::lock_guard<std::mutex> lock(g_changeLock);
    if (path.empty())
        return kStatusNoDefaultKeychain;
    if (a_bCreate) {
        // "<home>/Library/Keychains", private to the user where this makes it.
        std::string dir = path.substr(0, path.rfind('/'));
        std::string lib = dir.substr(0, dir.rfind('/'));
        ::mkdir(lib.c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (a_bCreate ? O_CREAT : 0), 0600);
    if (fd < 0)
        return errno == ENOENT ? kStatusItemNotFound : kStatusInvalidKeychain;
    // The file is replaced by rename: lock it, then check that it is still the one at the path.
    int status = kStatusSuccess;
    if (::flock(fd, LOCK_EX) != 0)
        status = kStatusIO;
    struct stat opened {
    }, now{};
    if (status == kStatusSuccess && (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &now) != 0 ||
                                     opened.st_ino != now.st_ino || opened.st_dev != now.st_dev))
        status = kStatusIO;
    CFHolder<CFMutableDictionaryRef> root;
    if (status == kStatusSuccess)
        status = readRoot(fd, root);
    if (status == kStatusSuccess) {
        CFTypeRef items = CFDictionaryGetValue(root.get(), CFSTR("Items"));
        CFHolder<CFMutableArrayRef> list(CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(items)));
        bool changed = false;
        status = a_fn(list.get(), changed);
        if (status == kStatusSuccess && changed) {
            CFDictionarySetValue(root.get(), CFSTR("Items"), list.get());
            status = writeKeychainRoot(path, root.get()) == 0 ? kStatusSuccess : kStatusIO;
        }
    }
    ::close(fd);
    return status;
}

CFIndex findIndex(CFArrayRef a_list, const std::string& a_service, const std::string& a_account)
{
    for (CFIndex i = 0; i < CFArrayGetCount(a_list); ++i)
        if (isItem(CFArrayGetValueAtIndex(a_list, i), a_service, a_account))
            return i;
    return -1;
}

CFDataRef passwordData(const std::string& a_password)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(a_password.data()),
                        static_cast<CFIndex>(a_password.size()));
}

} // namespace

std::string defaultKeychainPath()
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_testPath.empty())
            return g_testPath;
    }
    return userKeychainPath(::getuid());
}

void setTestKeychainPath(const std::string& a_path)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_testPath = a_path;
}

int addGenericPassword(const std::string& a_service, const std::string& a_account, const std::string& a_password)
{
    if (a_service.empty())
        return kStatusParam;
    return withKeychain(true, [&](CFMutableArrayRef a_list, bool& a_changed) {
        if (findIndex(a_list, a_service, a_account) >= 0)
            return static_cast<int>(kStatusDuplicateItem);
        CFHolder<CFMutableDictionaryRef> d(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFHolder<CFStringRef> cls(str("genp")), service(str(a_service)), account(str(a_account)), label(str(a_service));
        CFHolder<CFDataRef> secret(passwordData(a_password));
        CFDictionarySetValue(d.get(), CFSTR("Class"), cls.get());
        CFDictionarySetValue(d.get(), CFSTR("Service"), service.get());
        CFDictionarySetValue(d.get(), CFSTR("Account"), account.get());
        CFDictionarySetValue(d.get(), CFSTR("Label"), label.get());
        CFDictionarySetValue(d.get(), CFSTR("Password"), secret.get());
        CFArrayAppendValue(a_list, d.get());
        a_changed = true;
        return static_cast<int>(kStatusSuccess);
    });
}

int findGenericPassword(const std::string& a_service, const std::string& a_account, std::string* a_pPassword)
{
    if (a_service.empty())
        return kStatusParam;
    return withKeychain(false, [&](CFMutableArrayRef a_list, bool&) {
        CFIndex i = findIndex(a_list, a_service, a_account);
        if (i < 0)
            return static_cast<int>(kStatusItemNotFound);
        CFTypeRef pw =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a_list, i)), CFSTR("Password"));
        if (a_pPassword) {
            a_pPassword->clear();
            if (pw && CFGetTypeID(pw) == CFDataGetTypeID())
                a_pPassword->assign(reinterpret_cast<const char*>(CFDataGetBytePtr(static_cast<CFDataRef>(pw))),
                                    static_cast<size_t>(CFDataGetLength(static_cast<CFDataRef>(pw))));
        }
        return static_cast<int>(kStatusSuccess);
    });
}

int modifyGenericPassword(const std::string& a_service, const std::string& a_account, const std::string& a_password)
{
    if (a_service.empty())
        return kStatusParam;
    return withKeychain(false, [&](CFMutableArrayRef a_list, bool& a_changed) {
        CFIndex i = findIndex(a_list, a_service, a_account);
        if (i < 0)
            return static_cast<int>(kStatusItemNotFound);
        CFHolder<CFMutableDictionaryRef> d(
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a_list, i))));
        CFHolder<CFDataRef> secret(passwordData(a_password));
        CFDictionarySetValue(d.get(), CFSTR("Password"), secret.get());
        CFArraySetValueAtIndex(a_list, i, d.get());
        a_changed = true;
        return static_cast<int>(kStatusSuccess);
    });
}

int deleteGenericPassword(const std::string& a_service, const std::string& a_account)
{
    if (a_service.empty())
        return kStatusParam;
    return withKeychain(false, [&](CFMutableArrayRef a_list, bool& a_changed) {
        CFIndex i = findIndex(a_list, a_service, a_account);
        if (i < 0)
            return static_cast<int>(kStatusItemNotFound);
        CFArrayRemoveValueAtIndex(a_list, i);
        a_changed = true;
        return static_cast<int>(kStatusSuccess);
    });
}

std::string errorMessage(int a_nStatus)
{
    switch (a_nStatus) {
    case kStatusSuccess:
        return "No error.";
    case kStatusParam:
        return "One or more parameters passed to a function were not valid.";
    case kStatusIO:
        return "A read/write error occurred.";
    case kStatusInvalidKeychain:
        return "The specified keychain is not a valid keychain file.";
    case kStatusDuplicateItem:
        return "The specified item already exists in the keychain.";
    case kStatusItemNotFound:
        return "The specified item could not be found in the keychain.";
    case kStatusNoDefaultKeychain:
        return "A default keychain could not be found.";
    default:
        return "OSStatus " + std::to_string(a_nStatus);
    }
}

} // namespace keychain::generic
