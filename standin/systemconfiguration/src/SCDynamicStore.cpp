// The dynamic store: one folder, one file per key (binary property list), atomic replace,
// inotify for change notifications.
#include <SystemConfiguration/SystemConfiguration.h>

#include <CoreFoundation/CFRuntime.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <regex.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char* const kSCDynamicStoreRootDir = "/var/run/SystemConfiguration/DynamicStore";

const CFStringRef kSCDynamicStoreDomainFile = CFSTR("File:");
const CFStringRef kSCDynamicStoreDomainPlugin = CFSTR("Plugin:");
const CFStringRef kSCDynamicStoreDomainSetup = CFSTR("Setup:");
const CFStringRef kSCDynamicStoreDomainState = CFSTR("State:");
const CFStringRef kSCDynamicStoreDomainPrefs = CFSTR("Prefs:");
const CFStringRef kSCCompNetwork = CFSTR("Network");
const CFStringRef kSCCompService = CFSTR("Service");
const CFStringRef kSCCompGlobal = CFSTR("Global");
const CFStringRef kSCCompHostNames = CFSTR("HostNames");
const CFStringRef kSCCompInterface = CFSTR("Interface");
const CFStringRef kSCCompSystem = CFSTR("System");
const CFStringRef kSCCompAnyRegex = CFSTR("[^/]+");
const CFStringRef kSCEntNetAirPort = CFSTR("AirPort");
const CFStringRef kSCEntNetDNS = CFSTR("DNS");
const CFStringRef kSCEntNetInterface = CFSTR("Interface");
const CFStringRef kSCEntNetIPv4 = CFSTR("IPv4");
const CFStringRef kSCEntNetIPv6 = CFSTR("IPv6");
const CFStringRef kSCEntNetLink = CFSTR("Link");
const CFStringRef kSCEntNetProxies = CFSTR("Proxies");
const CFStringRef kSCPropInterfaceName = CFSTR("InterfaceName");
const CFStringRef kSCPropNetInterfaceDeviceName = CFSTR("DeviceName");
const CFStringRef kSCPropNetInterfaceType = CFSTR("Type");
const CFStringRef kSCPropNetIPv4Addresses = CFSTR("Addresses");
const CFStringRef kSCPropNetIPv4SubnetMasks = CFSTR("SubnetMasks");
const CFStringRef kSCPropNetIPv4Router = CFSTR("Router");
const CFStringRef kSCPropNetIPv6Addresses = CFSTR("Addresses");
const CFStringRef kSCPropNetIPv6PrefixLength = CFSTR("PrefixLength");
const CFStringRef kSCPropNetIPv6Router = CFSTR("Router");
const CFStringRef kSCPropNetDNSDomainName = CFSTR("DomainName");
const CFStringRef kSCPropNetDNSSearchDomains = CFSTR("SearchDomains");
const CFStringRef kSCPropNetDNSServerAddresses = CFSTR("ServerAddresses");
const CFStringRef kSCPropNetDNSSupplementalMatchDomains = CFSTR("SupplementalMatchDomains");
const CFStringRef kSCPropNetLinkActive = CFSTR("Active");
const CFStringRef kSCPropNetProxiesExceptionsList = CFSTR("ExceptionsList");
const CFStringRef kSCPropNetProxiesExcludeSimpleHostnames = CFSTR("ExcludeSimpleHostnames");
const CFStringRef kSCPropNetProxiesFTPEnable = CFSTR("FTPEnable");
const CFStringRef kSCPropNetProxiesFTPPort = CFSTR("FTPPort");
const CFStringRef kSCPropNetProxiesFTPProxy = CFSTR("FTPProxy");
const CFStringRef kSCPropNetProxiesGopherEnable = CFSTR("GopherEnable");
const CFStringRef kSCPropNetProxiesGopherPort = CFSTR("GopherPort");
const CFStringRef kSCPropNetProxiesGopherProxy = CFSTR("GopherProxy");
const CFStringRef kSCPropNetProxiesHTTPEnable = CFSTR("HTTPEnable");
const CFStringRef kSCPropNetProxiesHTTPPort = CFSTR("HTTPPort");
const CFStringRef kSCPropNetProxiesHTTPProxy = CFSTR("HTTPProxy");
const CFStringRef kSCPropNetProxiesHTTPSEnable = CFSTR("HTTPSEnable");
const CFStringRef kSCPropNetProxiesHTTPSPort = CFSTR("HTTPSPort");
const CFStringRef kSCPropNetProxiesHTTPSProxy = CFSTR("HTTPSProxy");
const CFStringRef kSCPropNetProxiesSOCKSEnable = CFSTR("SOCKSEnable");
const CFStringRef kSCPropNetProxiesSOCKSPort = CFSTR("SOCKSPort");
const CFStringRef kSCPropNetProxiesSOCKSProxy = CFSTR("SOCKSProxy");
const CFStringRef kSCPropNetProxiesProxyAutoConfigEnable = CFSTR("ProxyAutoConfigEnable");
const CFStringRef kSCPropNetProxiesProxyAutoConfigURLString = CFSTR("ProxyAutoConfigURLString");
const CFStringRef kSCPropNetProxiesProxyAutoDiscoveryEnable = CFSTR("ProxyAutoDiscoveryEnable");
const CFStringRef kSCDynamicStorePropNetPrimaryInterface = CFSTR("PrimaryInterface");
const CFStringRef kSCDynamicStorePropNetPrimaryService = CFSTR("PrimaryService");
const CFStringRef kSCPropSystemComputerName = CFSTR("ComputerName");

namespace {

constexpr off_t kMaxValueSize = 16 * 1024 * 1024;
constexpr size_t kMaxFileName = 255;

thread_local int t_status = kSCStatusOK;

void SetStatus(int a_status)
{
    t_status = a_status;
}

std::mutex& TestRootLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::string& TestRoot()
{
    static auto* root = new std::string;
    return *root;
}

std::string Utf8(CFStringRef a_s)
{
    if (!a_s || CFGetTypeID(a_s) != CFStringGetTypeID())
        return {};
    const char* p = CFStringGetCStringPtr(a_s, kCFStringEncodingUTF8);
    return p ? p : std::string();
}

bool IsString(CFTypeRef a_cf)
{
    return a_cf && CFGetTypeID(a_cf) == CFStringGetTypeID();
}

// Key <-> file name: letters, digits, "_" and "-" stay, every other byte becomes %XX, so no name
// starts with "." (temporary files do) and "/" never appears.
std::string EncodeKey(const std::string& a_key)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : a_key) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool DecodeKey(const std::string& a_name, std::string& a_key)
{
    a_key.clear();
    for (size_t i = 0; i < a_name.size(); ++i) {
        if (a_name[i] != '%') {
            a_key += a_name[i];
            continue;
        }
        // Exactly two hexadecimal digits (no sign, no blank): no file of another writer passes
        // as a garbled key.
        if (i + 2 >= a_name.size())
            return false;
        unsigned v = 0;
        const char* from = a_name.data() + i + 1;
        const auto [end, ec] = std::from_chars(from, from + 2, v, 16);
        if (ec != std::errc() || end != from + 2)
            return false;
        a_key += static_cast<char>(v);
        i += 2;
    }
    return !a_key.empty();
}

// A whole-key pattern.
class Pattern {
public:
    bool compile(const std::string& a_pattern)
    {
        const std::string anchored = "^(" + a_pattern + ")$";
        m_ok = regcomp(&m_re, anchored.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
        return m_ok;
    }
    ~Pattern()
    {
        if (m_ok)
            regfree(&m_re);
    }
    bool matches(const std::string& a_key) const { return m_ok && regexec(&m_re, a_key.c_str(), 0, nullptr, 0) == 0; }

private:
    regex_t m_re{};
    bool m_ok = false;
};

// Patterns from a CF array of strings; false when one is no string or does not compile.
bool CompilePatterns(CFArrayRef a_patterns, std::vector<std::unique_ptr<Pattern>>& a_out)
{
    a_out.clear();
    for (CFIndex i = 0, n = CFArrayGetCount(a_patterns); i < n; ++i) {
        CFTypeRef p = CFArrayGetValueAtIndex(a_patterns, i);
        auto pattern = std::make_unique<Pattern>();
        if (!IsString(p) || !pattern->compile(Utf8(static_cast<CFStringRef>(p))))
            return false;
        a_out.push_back(std::move(pattern));
    }
    return true;
}

bool MakeDirs(const std::string& a_path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = a_path.find('/', pos + 1);
        partial = a_path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(a_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CFTypeID g_storeTypeID = _CFRuntimeRegisterClass("SCDynamicStore");

} // namespace

struct __SCDynamicStore : __CFRuntimeBase {
    std::string m_root;
    std::string m_name;
    SCDynamicStoreCallBack m_callout = nullptr;
    SCDynamicStoreContext m_context{};
    int m_notifyFd = -1;
    std::vector<std::string> m_watchedKeys;
    std::vector<std::unique_ptr<Pattern>> m_watchedPatterns;
    std::vector<std::string> m_changed; // watched keys changed, in order, each once

    ~__SCDynamicStore() override
    {
        if (m_notifyFd >= 0)
            close(m_notifyFd);
        if (m_context.release && m_context.info)
            m_context.release(m_context.info);
    }
    CFTypeID typeID() const override { return g_storeTypeID; }
    void describe(std::string& a_out) const override { a_out += "<SCDynamicStore " + m_name + ">"; }

    std::string path(const std::string& a_key) const { return m_root + "/" + EncodeKey(a_key); }

    bool watch()
    {
        if (m_notifyFd >= 0)
            return true;
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return false;
        if (inotify_add_watch(fd, m_root.c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE) < 0) {
            close(fd);
            return false;
        }
        m_notifyFd = fd;
        return true;
    }

    bool watched(const std::string& a_key) const
    {
        if (std::find(m_watchedKeys.begin(), m_watchedKeys.end(), a_key) != m_watchedKeys.end())
            return true;
        for (const auto& p : m_watchedPatterns)
            if (p->matches(a_key))
                return true;
        return false;
    }

    // Reads every pending event into m_changed.
    void drain()
    {
        if (m_notifyFd < 0)
            return;
        alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t n = read(m_notifyFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->len == 0 || ev->name[0] == '.')
                    continue;
                std::string key;
                if (!DecodeKey(ev->name, key) || !watched(key))
                    continue;
                if (std::find(m_changed.begin(), m_changed.end(), key) == m_changed.end())
                    m_changed.push_back(key);
            }
        }
    }
};

namespace {

__SCDynamicStore* Store(SCDynamicStoreRef a_store)
{
    if (!a_store || CFGetTypeID(a_store) != g_storeTypeID)
        return nullptr;
    return const_cast<__SCDynamicStore*>(a_store);
}

CFPropertyListRef ReadValue(const __SCDynamicStore* a_store, const std::string& a_key)
{
    const int fd = open(a_store->path(a_key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetStatus(errno == ENOENT ? kSCStatusNoKey : kSCStatusAccessError);
        return nullptr;
    }
    struct stat st;
    std::vector<UInt8> bytes;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxValueSize;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ok = got == bytes.size();
    }
    close(fd);
    if (!ok) {
        SetStatus(kSCStatusFailed);
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef value = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    SetStatus(value ? kSCStatusOK : kSCStatusFailed);
    return value;
}

bool WriteValue(const __SCDynamicStore* a_store, const std::string& a_key, CFPropertyListRef a_value)
{
    const std::string name = EncodeKey(a_key);
    if (a_key.empty() || name.size() > kMaxFileName ||
        !CFPropertyListIsValid(a_value, kCFPropertyListBinaryFormat_v1_0)) {
        SetStatus(kSCStatusInvalidArgument);
        return false;
    }
    CFDataRef data = CFPropertyListCreateData(nullptr, a_value, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (!data) {
        SetStatus(kSCStatusInvalidArgument);
        return false;
    }
    bool ok = MakeDirs(a_store->m_root);
    std::string tmp = a_store->m_root + "/.tmp.XXXXXX";
    const int fd = ok ? mkostemp(tmp.data(), O_CLOEXEC) : -1;
    ok = fd >= 0;
    if (ok) {
        const UInt8* p = CFDataGetBytePtr(data);
        size_t left = static_cast<size_t>(CFDataGetLength(data));
        while (ok && left > 0) {
            const ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok) {
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        ok = fchmod(fd, 0644) == 0 && ok;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(tmp.c_str(), (a_store->m_root + "/" + name).c_str()) == 0;
        if (!ok)
            unlink(tmp.c_str());
    }
    CFRelease(data);
    SetStatus(ok ? kSCStatusOK : kSCStatusAccessError);
    return ok;
}

// Every key in the folder.
std::vector<std::string> ListKeys(const __SCDynamicStore* a_store)
{
    std::vector<std::string> keys;
    DIR* dir = opendir(a_store->m_root.c_str());
    if (!dir)
        return keys;
    while (dirent* e = readdir(dir)) {
        std::string key;
        if (e->d_name[0] != '.' && DecodeKey(e->d_name, key))
            keys.push_back(key);
    }
    closedir(dir);
    std::sort(keys.begin(), keys.end());
    return keys;
}

CFStringRef MakeKey(CFAllocatorRef a_alloc, CFStringRef a_domain, const char* a_middle, CFStringRef a_name,
                    CFStringRef a_entity)
{
    if (!IsString(a_domain) || (a_name && !IsString(a_name)) || (a_entity && !IsString(a_entity)))
        return nullptr;
    CFMutableStringRef key = CFStringCreateMutable(a_alloc, 0);
    CFStringAppend(key, a_domain);
    CFStringAppendCString(key, a_middle, kCFStringEncodingUTF8);
    if (a_name) {
        CFStringAppendCString(key, "/", kCFStringEncodingUTF8);
        CFStringAppend(key, a_name);
    }
    if (a_entity) {
        CFStringAppendCString(key, "/", kCFStringEncodingUTF8);
        CFStringAppend(key, a_entity);
    }
    return key;
}

} // namespace

int SCError()
{
    return t_status;
}

const char* SCErrorString(int a_status)
{
    switch (a_status) {
    case kSCStatusOK:
        return "Success!";
    case kSCStatusFailed:
        return "Failed!";
    case kSCStatusInvalidArgument:
        return "Invalid argument";
    case kSCStatusAccessError:
        return "Permission denied";
    case kSCStatusNoKey:
        return "No such key";
    default:
        return "Unknown error";
    }
}

CFTypeID SCDynamicStoreGetTypeID()
{
    return g_storeTypeID;
}

void SCDynamicStoreSetTestRoot(const char* a_rootDir)
{
    std::lock_guard<std::mutex> guard(TestRootLock());
    TestRoot() = a_rootDir ? a_rootDir : "";
}

SCDynamicStoreRef SCDynamicStoreCreateWithRoot(CFAllocatorRef, CFStringRef a_name, SCDynamicStoreCallBack a_callout,
                                               SCDynamicStoreContext* a_context, const char* a_rootDir)
{
    if (!a_rootDir || a_rootDir[0] != '/') {
        SetStatus(kSCStatusInvalidArgument);
        return nullptr;
    }
    auto* s = new __SCDynamicStore;
    s->m_root = a_rootDir;
    while (s->m_root.size() > 1 && s->m_root.back() == '/')
        s->m_root.pop_back();
    s->m_name = Utf8(a_name);
    s->m_callout = a_callout;
    if (a_context) {
        s->m_context = *a_context;
        if (s->m_context.retain && s->m_context.info)
            s->m_context.info = const_cast<void*>(s->m_context.retain(s->m_context.info));
    }
    // The folder is made when the caller may make it (root); a reader without that right
    // still reads an existing folder.
    MakeDirs(s->m_root);
    s->watch();
    SetStatus(kSCStatusOK);
    return s;
}

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef a_alloc, CFStringRef a_name, SCDynamicStoreCallBack a_callout,
                                       SCDynamicStoreContext* a_context)
{
    std::string root;
    {
        std::lock_guard<std::mutex> guard(TestRootLock());
        root = TestRoot();
    }
    return SCDynamicStoreCreateWithRoot(a_alloc, a_name, a_callout, a_context,
                                        root.empty() ? kSCDynamicStoreRootDir : root.c_str());
}

const char* SCDynamicStoreGetRootDir(SCDynamicStoreRef a_store)
{
    const __SCDynamicStore* s = Store(a_store);
    return s ? s->m_root.c_str() : nullptr;
}

CFStringRef SCDynamicStoreKeyCreate(CFAllocatorRef a_alloc, CFStringRef a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    CFStringRef key = CFStringCreateWithFormatAndArguments(a_alloc, nullptr, a_format, args);
    va_end(args);
    return key;
}

CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef a_alloc, CFStringRef a_domain,
                                                       CFStringRef a_entity)
{
    if (!a_entity)
        return nullptr;
    return MakeKey(a_alloc, a_domain, "/Network/Global", nullptr, a_entity);
}

CFStringRef SCDynamicStoreKeyCreateNetworkServiceEntity(CFAllocatorRef a_alloc, CFStringRef a_domain,
                                                        CFStringRef a_serviceID, CFStringRef a_entity)
{
    if (!a_serviceID)
        return nullptr;
    return MakeKey(a_alloc, a_domain, "/Network/Service", a_serviceID, a_entity);
}

CFStringRef SCDynamicStoreKeyCreateNetworkInterfaceEntity(CFAllocatorRef a_alloc, CFStringRef a_domain,
                                                          CFStringRef a_ifname, CFStringRef a_entity)
{
    if (!a_ifname)
        return nullptr;
    return MakeKey(a_alloc, a_domain, "/Network/Interface", a_ifname, a_entity);
}

CFStringRef SCDynamicStoreKeyCreateNetworkInterface(CFAllocatorRef a_alloc, CFStringRef a_domain)
{
    return MakeKey(a_alloc, a_domain, "/Network/Interface", nullptr, nullptr);
}

CFStringRef SCDynamicStoreKeyCreateComputerName(CFAllocatorRef)
{
    return CFStringCreateWithCString(nullptr, "Setup:/System", kCFStringEncodingUTF8);
}

CFPropertyListRef SCDynamicStoreCopyValue(SCDynamicStoreRef a_store, CFStringRef a_key)
{
    const __SCDynamicStore* s = Store(a_store);
    if (!s || !IsString(a_key)) {
        SetStatus(kSCStatusInvalidArgument);
        return nullptr;
    }
    return ReadValue(s, Utf8(a_key));
}

CFDictionaryRef SCDynamicStoreCopyMultiple(SCDynamicStoreRef a_store, CFArrayRef a_keys, CFArrayRef a_patterns)
{
    const __SCDynamicStore* s = Store(a_store);
    std::vector<std::unique_ptr<Pattern>> patterns;
    if (!s || !CompilePatterns(a_patterns, patterns)) {
        SetStatus(kSCStatusInvalidArgument);
        return nullptr;
    }
    CFMutableDictionaryRef result =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    auto add = [&](const std::string& a_key) {
        CFStringRef key = CFStringCreateWithCString(nullptr, a_key.c_str(), kCFStringEncodingUTF8);
        if (key && !CFDictionaryContainsKey(result, key)) {
            if (CFPropertyListRef value = ReadValue(s, a_key)) {
                CFDictionarySetValue(result, key, value);
                CFRelease(value);
            }
        }
        CFRelease(key);
    };
    for (CFIndex i = 0, n = CFArrayGetCount(a_keys); i < n; ++i) {
        CFTypeRef k = CFArrayGetValueAtIndex(a_keys, i);
        if (IsString(k))
            add(Utf8(static_cast<CFStringRef>(k)));
    }
    if (!patterns.empty())
        for (const std::string& key : ListKeys(s))
            for (const auto& p : patterns)
                if (p->matches(key)) {
                    add(key);
                    break;
                }
    SetStatus(kSCStatusOK);
    return result;
}

CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef a_store, CFStringRef a_pattern)
{
    const __SCDynamicStore* s = Store(a_store);
    Pattern pattern;
    if (!s || !IsString(a_pattern) || !pattern.compile(Utf8(a_pattern))) {
        SetStatus(kSCStatusInvalidArgument);
        return nullptr;
    }
    CFMutableArrayRef keys = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& key : ListKeys(s)) {
        if (!pattern.matches(key))
            continue;
        CFStringRef k = CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
        if (k) {
            CFArrayAppendValue(keys, k);
            CFRelease(k);
        }
    }
    SetStatus(kSCStatusOK);
    return keys;
}

Boolean SCDynamicStoreSetValue(SCDynamicStoreRef a_store, CFStringRef a_key, CFPropertyListRef a_value)
{
    const __SCDynamicStore* s = Store(a_store);
    if (!s || !IsString(a_key) || !a_value) {
        SetStatus(kSCStatusInvalidArgument);
        return false;
    }
    return WriteValue(s, Utf8(a_key), a_value);
}

Boolean SCDynamicStoreAddValue(SCDynamicStoreRef a_store, CFStringRef a_key, CFPropertyListRef a_value)
{
    const __SCDynamicStore* s = Store(a_store);
    if (!s || !IsString(a_key) || !a_value) {
        SetStatus(kSCStatusInvalidArgument);
        return false;
    }
    struct stat st;
    if (lstat(s->path(Utf8(a_key)).c_str(), &st) == 0) {
        SetStatus(kSCStatusFailed); // the key exists
        return false;
    }
    return WriteValue(s, Utf8(a_key), a_value);
}

Boolean SCDynamicStoreRemoveValue(SCDynamicStoreRef a_store, CFStringRef a_key)
{
    const __SCDynamicStore* s = Store(a_store);
    if (!s || !IsString(a_key)) {
        SetStatus(kSCStatusInvalidArgument);
        return false;
    }
    if (unlink(s->path(Utf8(a_key)).c_str()) != 0) {
        SetStatus(errno == ENOENT ? kSCStatusNoKey : kSCStatusAccessError);
        return false;
    }
    SetStatus(kSCStatusOK);
    return true;
}

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef a_store)
{
    SCDynamicStoreRef own = nullptr;
    if (!a_store)
        a_store = own = SCDynamicStoreCreate(nullptr, CFSTR("SCDynamicStoreCopyProxies"), nullptr, nullptr);
    CFDictionaryRef result = nullptr;
    if (a_store) {
        CFStringRef key =
            SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState, kSCEntNetProxies);
        CFPropertyListRef value = SCDynamicStoreCopyValue(a_store, key);
        CFRelease(key);
        if (value && CFGetTypeID(value) == CFDictionaryGetTypeID())
            result = static_cast<CFDictionaryRef>(value);
        else
            CFRelease(value);
    }
    CFRelease(own);
    if (!result)
        result = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                    &kCFTypeDictionaryValueCallBacks);
    SetStatus(kSCStatusOK);
    return result;
}

CFStringRef SCDynamicStoreCopyComputerName(SCDynamicStoreRef a_store, CFStringEncoding* a_encoding)
{
    if (a_encoding)
        *a_encoding = kCFStringEncodingUTF8;
    SCDynamicStoreRef own = nullptr;
    if (!a_store)
        a_store = own = SCDynamicStoreCreate(nullptr, CFSTR("SCDynamicStoreCopyComputerName"), nullptr, nullptr);
    CFStringRef name = nullptr;
    if (a_store) {
        CFStringRef key = SCDynamicStoreKeyCreateComputerName(nullptr);
        CFPropertyListRef value = SCDynamicStoreCopyValue(a_store, key);
        CFRelease(key);
        if (value && CFGetTypeID(value) == CFDictionaryGetTypeID()) {
            CFTypeRef n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), kSCPropSystemComputerName);
            if (IsString(n))
                name = static_cast<CFStringRef>(CFRetain(n));
        }
        CFRelease(value);
    }
    CFRelease(own);
    if (!name) {
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0 && host[0])
            name = CFStringCreateWithCString(nullptr, host, kCFStringEncodingUTF8);
    }
    SetStatus(name ? kSCStatusOK : kSCStatusNoKey);
    return name;
}

Boolean SCDynamicStoreSetNotificationKeys(SCDynamicStoreRef a_store, CFArrayRef a_keys, CFArrayRef a_patterns)
{
    __SCDynamicStore* s = Store(a_store);
    std::vector<std::unique_ptr<Pattern>> patterns;
    if (!s || !CompilePatterns(a_patterns, patterns)) {
        SetStatus(kSCStatusInvalidArgument);
        return false;
    }
    std::vector<std::string> keys;
    for (CFIndex i = 0, n = CFArrayGetCount(a_keys); i < n; ++i) {
        CFTypeRef k = CFArrayGetValueAtIndex(a_keys, i);
        if (!IsString(k)) {
            SetStatus(kSCStatusInvalidArgument);
            return false;
        }
        keys.push_back(Utf8(static_cast<CFStringRef>(k)));
    }
    s->drain(); // changes before the new set belong to the old one
    s->m_changed.clear();
    s->m_watchedKeys = std::move(keys);
    s->m_watchedPatterns = std::move(patterns);
    if (!s->m_watchedKeys.empty() || !s->m_watchedPatterns.empty())
        s->watch();
    SetStatus(kSCStatusOK);
    return true;
}

int SCDynamicStoreGetNotifyFD(SCDynamicStoreRef a_store)
{
    __SCDynamicStore* s = Store(a_store);
    return s && s->watch() ? s->m_notifyFd : -1;
}

Boolean SCDynamicStoreWaitForChange(SCDynamicStoreRef a_store, int a_timeoutMs)
{
    const int fd = SCDynamicStoreGetNotifyFD(a_store);
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    int rc;
    do
        rc = poll(&p, 1, a_timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & POLLIN);
}

CFArrayRef SCDynamicStoreCopyNotifiedKeys(SCDynamicStoreRef a_store)
{
    __SCDynamicStore* s = Store(a_store);
    if (!s) {
        SetStatus(kSCStatusInvalidArgument);
        return nullptr;
    }
    s->drain();
    CFMutableArrayRef keys = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& key : s->m_changed) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
        if (k) {
            CFArrayAppendValue(keys, k);
            CFRelease(k);
        }
    }
    s->m_changed.clear();
    SetStatus(kSCStatusOK);
    return keys;
}

CFIndex SCDynamicStoreDispatchNotifications(SCDynamicStoreRef a_store)
{
    __SCDynamicStore* s = Store(a_store);
    CFArrayRef keys = SCDynamicStoreCopyNotifiedKeys(a_store);
    const CFIndex n = CFArrayGetCount(keys);
    if (s && n > 0 && s->m_callout)
        s->m_callout(a_store, keys, s->m_context.info);
    CFRelease(keys);
    return n;
}
