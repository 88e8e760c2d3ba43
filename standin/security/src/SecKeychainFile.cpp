#include <Security/SecKeychainFile.h>

#include <CoreFoundation/CFHolder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keychain {

const char* const kSystemKeychainPath = "/Library/Keychains/System.keychain";

namespace {

constexpr SInt32 kFileVersion = 1;
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

std::mutex g_lock;
std::vector<SearchEntry> g_testList;

std::string text(CFDictionaryRef a_dict, const char* a_key)
{
    CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key, kCFStringEncodingUTF8));
    CFTypeRef v = CFDictionaryGetValue(a_dict, key.get());
    if (!v || CFGetTypeID(v) != CFStringGetTypeID())
        return {};
    const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8);
    return p ? p : "";
}

SInt64 number(CFDictionaryRef a_dict, const char* a_key)
{
    CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key, kCFStringEncodingUTF8));
    CFTypeRef v = CFDictionaryGetValue(a_dict, key.get());
    SInt64 n = 0;
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n))
        return 0;
    return n;
}

std::vector<UInt8> bytesOf(CFDictionaryRef a_dict, const char* a_key)
{
    CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key, kCFStringEncodingUTF8));
    CFTypeRef v = CFDictionaryGetValue(a_dict, key.get());
    if (!v || CFGetTypeID(v) != CFDataGetTypeID())
        return {};
    const UInt8* p = CFDataGetBytePtr(static_cast<CFDataRef>(v));
    return std::vector<UInt8>(p, p + CFDataGetLength(static_cast<CFDataRef>(v)));
}

CFDataRef dataOf(const std::vector<UInt8>& a_bytes)
{
    return CFDataCreate(nullptr, a_bytes.data(), static_cast<CFIndex>(a_bytes.size()));
}

// Calls a_fn for every item of the root's "Items" whose "Class" is a_class; other values are skipped.
template <typename Fn>
void forEachItem(CFDictionaryRef a_root, const char* a_class, Fn a_fn)
{
    CFArrayRef list = static_cast<CFArrayRef>(CFDictionaryGetValue(a_root, CFSTR("Items")));
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(list, i);
        if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID())
            continue;
        CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
        if (text(d, "Class") == a_class)
            a_fn(d);
    }
}

UInt32 code(const std::string& a_text)
{
    if (a_text.size() != 4)
        return 0;
    return (UInt32(UInt8(a_text[0])) << 24) | (UInt32(UInt8(a_text[1])) << 16) | (UInt32(UInt8(a_text[2])) << 8) |
           UInt32(UInt8(a_text[3]));
}

std::string codeText(UInt32 a_code)
{
    if (a_code == 0)
        return {};
    return std::string{char(a_code >> 24), char(a_code >> 16), char(a_code >> 8), char(a_code)};
}

void put(CFMutableDictionaryRef a_dict, const char* a_key, CFTypeRef a_value)
{
    CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key, kCFStringEncodingUTF8));
    CFDictionarySetValue(a_dict, key.get(), a_value);
    CFRelease(a_value);
}

CFStringRef str(const std::string& a_text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(a_text.data()),
                                   static_cast<CFIndex>(a_text.size()), kCFStringEncodingUTF8, false);
}

} // namespace

std::string userKeychainPath(uid_t a_uid)
{
    passwd pw{};
    passwd* result = nullptr;
    char buf[4096];
    if (::getpwuid_r(a_uid, &pw, buf, sizeof buf, &result) != 0 || !result || !pw.pw_dir || pw.pw_dir[0] != '/')
        return {};
    return std::string(pw.pw_dir) + "/Library/Keychains/login.keychain";
}

int readKeychainBytes(int a_fd, uid_t a_owner, std::vector<UInt8>& a_bytes)
{
    a_bytes.clear();
    struct stat st {};
    if (::fstat(a_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != a_owner || (st.st_mode & 077) != 0 ||
        st.st_size > kMaxFileSize)
        return -2;
    a_bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < a_bytes.size()) {
        ssize_t n = ::pread(a_fd, a_bytes.data() + got, a_bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != a_bytes.size()) {
        explicit_bzero(a_bytes.data(), a_bytes.size());
        a_bytes.clear();
        return -3;
    }
    return 0;
}

int readKeychainFile(const std::string& a_path, uid_t a_owner, std::vector<InternetPassword>& a_items)
{
    a_items.clear();
    int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? -1 : -2;
    std::vector<UInt8> bytes;
    int rc = readKeychainBytes(fd, a_owner, bytes);
    ::close(fd);
    if (rc != 0)
        return rc;
    rc = parseKeychainData(bytes.data(), bytes.size(), a_items);
    explicit_bzero(bytes.data(), bytes.size());
    return rc;
}

int readKeychainFile(const std::string& a_path, uid_t a_owner, KeychainContents& a_contents)
{
    a_contents = {};
    int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? -1 : -2;
    std::vector<UInt8> bytes;
    int rc = readKeychainBytes(fd, a_owner, bytes);
    ::close(fd);
    if (rc != 0)
        return rc;
    rc = parseKeychainData(bytes.data(), bytes.size(), a_contents);
    explicit_bzero(bytes.data(), bytes.size());
    return rc;
}

int parseKeychainData(const UInt8* a_bytes, size_t a_length, KeychainContents& a_contents)
{
    a_contents = {};
    int rc = parseKeychainData(a_bytes, a_length, a_contents.passwords);
    if (rc != 0)
        return rc;
    CFHolder<CFMutableDictionaryRef> root(createKeychainRoot(a_bytes, a_length));
    forEachItem(root.get(), "cert", [&](CFDictionaryRef d) {
        CertificateItem cert;
        cert.label = text(d, "Label");
        cert.certificate = bytesOf(d, "Certificate");
        cert.privateKey = bytesOf(d, "PrivateKey");
        if (!cert.certificate.empty())
            a_contents.certificates.push_back(std::move(cert));
    });
    return 0;
}

CFMutableDictionaryRef createKeychainRoot(const UInt8* a_bytes, size_t a_length)
{
    if (!a_bytes || a_length == 0 || a_length > static_cast<size_t>(kMaxFileSize))
        return nullptr;
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, a_bytes, static_cast<CFIndex>(a_length)));
    CFHolder<CFPropertyListRef> plist(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListMutableContainers, nullptr, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
        return nullptr;
    CFDictionaryRef root = static_cast<CFDictionaryRef>(plist.get());
    if (number(root, "KeychainVersion") != kFileVersion)
        return nullptr;
    CFTypeRef items = CFDictionaryGetValue(root, CFSTR("Items"));
    if (!items || CFGetTypeID(items) != CFArrayGetTypeID())
        return nullptr;
    return CFDictionaryCreateMutableCopy(nullptr, 0, root);
}

int parseKeychainData(const UInt8* a_bytes, size_t a_length, std::vector<InternetPassword>& a_items)
{
    a_items.clear();
    CFHolder<CFMutableDictionaryRef> root(createKeychainRoot(a_bytes, a_length));
    if (!root)
        return -3;
    forEachItem(root.get(), "inet", [&](CFDictionaryRef d) {
        InternetPassword item;
        item.server = text(d, "Server");
        item.securityDomain = text(d, "SecurityDomain");
        item.account = text(d, "Account");
        item.path = text(d, "Path");
        SInt64 port = number(d, "Port");
        item.port = port > 0 && port <= 65535 ? static_cast<UInt16>(port) : 0;
        item.protocol = code(text(d, "Protocol"));
        item.authenticationType = code(text(d, "AuthenticationType"));
        item.label = text(d, "Label");
        CFTypeRef pw = CFDictionaryGetValue(d, CFSTR("Password"));
        if (pw && CFGetTypeID(pw) == CFDataGetTypeID())
            item.password.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(static_cast<CFDataRef>(pw))),
                                 static_cast<size_t>(CFDataGetLength(static_cast<CFDataRef>(pw))));
        if (!item.server.empty())
            a_items.push_back(std::move(item));
    });
    return 0;
}

int writeKeychainFile(const std::string& a_path, const std::vector<InternetPassword>& a_items)
{
    KeychainContents contents;
    contents.passwords = a_items;
    return writeKeychainFile(a_path, contents);
}

int writeKeychainFile(const std::string& a_path, const KeychainContents& a_contents)
{
    const std::vector<InternetPassword>& a_items = a_contents.passwords;
    CFHolder<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const InternetPassword& item : a_items) {
        CFHolder<CFMutableDictionaryRef> d(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        put(d.get(), "Class", str("inet"));
        put(d.get(), "Server", str(item.server));
        put(d.get(), "SecurityDomain", str(item.securityDomain));
        put(d.get(), "Account", str(item.account));
        put(d.get(), "Path", str(item.path));
        SInt32 port = item.port;
        put(d.get(), "Port", CFNumberCreate(nullptr, kCFNumberSInt32Type, &port));
        put(d.get(), "Protocol", str(codeText(item.protocol)));
        put(d.get(), "AuthenticationType", str(codeText(item.authenticationType)));
        put(d.get(), "Label", str(item.label));
        put(d.get(), "Password",
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(item.password.data()),
                         static_cast<CFIndex>(item.password.size())));
        CFArrayAppendValue(list.get(), d.get());
    }
    for (const CertificateItem& cert : a_contents.certificates) {
        CFHolder<CFMutableDictionaryRef> d(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        put(d.get(), "Class", str("cert"));
        put(d.get(), "Label", str(cert.label));
        put(d.get(), "Certificate", dataOf(cert.certificate));
        if (!cert.privateKey.empty())
            put(d.get(), "PrivateKey", dataOf(cert.privateKey));
        CFArrayAppendValue(list.get(), d.get());
    }
    CFHolder<CFMutableDictionaryRef> root(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    put(root.get(), "KeychainVersion", CFNumberCreate(nullptr, kCFNumberSInt32Type, &kFileVersion));
    CFDictionarySetValue(root.get(), CFSTR("Items"), list.get());
    return writeKeychainRoot(a_path, root.get());
}

int writeKeychainRoot(const std::string& a_path, CFDictionaryRef a_root)
{
    CFHolder<CFDataRef> data(CFPropertyListCreateData(nullptr, a_root, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!data)
        return -1;
    // Made 0600 from the start: the password never sits in a file others may read.
    std::string tmp = a_path + ".tmp." + std::to_string(::getpid());
    ::unlink(tmp.c_str()); // left by a run of this pid that was killed
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    const UInt8* p = CFDataGetBytePtr(data.get());
    size_t left = static_cast<size_t>(CFDataGetLength(data.get()));
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), a_path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

std::vector<SearchEntry> defaultSearchList()
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_testList.empty())
            return g_testList;
    }
    std::vector<SearchEntry> list;
    const uid_t uid = ::getuid();
    std::string user = userKeychainPath(uid);
    if (!user.empty())
        list.push_back({user, uid});
    list.push_back({kSystemKeychainPath, 0});
    return list;
}

void setTestSearchList(const std::vector<SearchEntry>& a_list)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_testList = a_list;
}

} // namespace keychain
