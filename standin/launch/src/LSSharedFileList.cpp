#include <CoreServices/LSSharedFileList.h>

#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFRuntime.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char* const kGlobalAutostartFolder = "/etc/xdg/autostart";

const CFStringRef kLSSharedFileListGlobalLoginItems = CFSTR("com.apple.LSSharedFileList.GlobalLoginItems");
const CFStringRef kLSSharedFileListSessionLoginItems = CFSTR("com.apple.LSSharedFileList.SessionLoginItems");
const LSSharedFileListItemRef kLSSharedFileListItemLast = reinterpret_cast<LSSharedFileListItemRef>(uintptr_t(2));
const LSSharedFileListItemRef kLSSharedFileListItemBeforeFirst =
    reinterpret_cast<LSSharedFileListItemRef>(uintptr_t(1));

namespace {

const char kGroup[] = "[Desktop Entry]";
const char kPropertyPrefix[] = "X-LoginItem-";
// An autostart entry is a few lines; a larger file is no entry of ours and is read no further.
constexpr std::streamsize kMaxEntryBytes = 64 * 1024;
constexpr int kMaxNameTries = 1000;

CFTypeID g_listTypeID = _CFRuntimeRegisterClass("LSSharedFileList");
CFTypeID g_itemTypeID = _CFRuntimeRegisterClass("LSSharedFileListItem");

std::string utf8(CFStringRef a_text)
{
    if (!a_text || CFGetTypeID(a_text) != CFStringGetTypeID())
        return {};
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(a_text), kCFStringEncodingUTF8) + 1;
    std::string out(size_t(size), '\0');
    if (!CFStringGetCString(a_text, out.data(), size, kCFStringEncodingUTF8))
        return {};
    out.resize(std::strlen(out.c_str()));
    return out;
}

CFStringRef cfString(const std::string& a_text)
{
    return CFStringCreateWithCString(nullptr, a_text.c_str(), kCFStringEncodingUTF8);
}

std::string userAutostartFolder()
{
    if (const char* config = getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = getenv("HOME");
    std::string folder = home && home[0] == '/' ? home : "";
    if (folder.empty())
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            folder = pw->pw_dir;
    return folder.empty() ? std::string() : folder + "/.config/autostart";
}

// The value of a key of the desktop entry group, with the string escapes undone.
std::string unescapeValue(const std::string& a_value)
{
    std::string out;
    for (size_t i = 0; i < a_value.size(); ++i) {
        if (a_value[i] != '\\' || i + 1 == a_value.size()) {
            out += a_value[i];
            continue;
        }
        switch (a_value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += a_value[i];
            break;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> readEntry(const std::string& a_path)
{
    std::vector<std::pair<std::string, std::string>> keys;
    std::ifstream in(a_path);
    if (!in)
        return keys;
    std::string text(size_t(kMaxEntryBytes), '\0');
    in.read(text.data(), kMaxEntryBytes);
    text.resize(size_t(in.gcount()));
    std::istringstream lines(text);
    bool inGroup = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inGroup = line == kGroup;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t start = eq + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        keys.emplace_back(key, unescapeValue(line.substr(start)));
    }
    return keys;
}

// The program of an Exec value (its first argument, quoting and the doubled '%' undone).
std::string execProgram(const std::string& a_exec)
{
    auto percents = [](std::string a_arg) {
        for (size_t at = a_arg.find("%%"); at != std::string::npos; at = a_arg.find("%%", at + 1))
            a_arg.erase(at, 1);
        return a_arg;
    };
    std::string program;
    size_t i = 0;
    while (i < a_exec.size() && a_exec[i] == ' ')
        ++i;
    if (i < a_exec.size() && a_exec[i] == '"') {
        for (++i; i < a_exec.size() && a_exec[i] != '"'; ++i) {
            if (a_exec[i] == '\\' && i + 1 < a_exec.size())
                ++i;
            program += a_exec[i];
        }
        return i < a_exec.size() ? percents(program) : std::string();
    }
    for (; i < a_exec.size() && a_exec[i] != ' ' && a_exec[i] != '\t'; ++i)
        program += a_exec[i];
    return percents(program);
}

// An argument of an Exec value: quoted when it holds a reserved character, then escaped as a
// string value; '%' doubled (it starts the field codes).
std::string quoteExecArgument(const std::string& a_arg)
{
    static const char kReserved[] = " \t\"'\\><~|&;$*?#()`";
    std::string arg;
    for (char c : a_arg)
        arg += c == '%' ? std::string("%%") : std::string(1, c);
    if (arg.find_first_of(kReserved) != std::string::npos) {
        std::string quoted = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        arg = quoted + "\"";
    }
    std::string out;
    for (char c : arg)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

bool hasControlCharacter(const std::string& a_text)
{
    return std::any_of(a_text.begin(), a_text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string realPath(const std::string& a_path)
{
    char buffer[PATH_MAX];
    return realpath(a_path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string searchProgram(const std::string& a_program)
{
    if (a_program.empty())
        return {};
    if (a_program.find('/') != std::string::npos)
        return a_program[0] == '/' ? a_program : std::string();
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"}) {
        const std::string path = std::string(dir) + "/" + a_program;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// "<bundle>.app/Contents/MacOS/<program>" → "<bundle>.app"; else the path itself.
std::string bundleOfProgram(const std::string& a_path)
{
    const std::string marker = ".app/Contents/MacOS/";
    const size_t at = a_path.rfind(marker);
    if (at == std::string::npos || a_path.find('/', at + marker.size()) != std::string::npos)
        return a_path;
    return a_path.substr(0, at + 4);
}

// The program a bundle's Info.plist names, else the bundle's own name.
std::string bundleExecutable(const std::string& a_bundle)
{
    std::string name = a_bundle.substr(a_bundle.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
        name.resize(name.size() - 4);
    std::ifstream in(a_bundle + "/Contents/Info.plist", std::ios::binary);
    std::string data(size_t(kMaxEntryBytes), '\0');
    in.read(data.data(), kMaxEntryBytes);
    data.resize(size_t(in.gcount()));
    if (!data.empty()) {
        CFHolder<CFDataRef> bytes(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(data.data()), CFIndex(data.size())));
        CFHolder<CFPropertyListRef> plist(
            CFPropertyListCreateWithData(nullptr, bytes.get(), kCFPropertyListImmutable, nullptr, nullptr));
        if (plist.get() && CFGetTypeID(plist.get()) == CFDictionaryGetTypeID()) {
            const void* value =
                CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("CFBundleExecutable"));
            const std::string executable = utf8(static_cast<CFStringRef>(value));
            if (!executable.empty() && executable.find('/') == std::string::npos)
                name = executable;
        }
    }
    return a_bundle + "/Contents/MacOS/" + name;
}

std::string propertyText(CFTypeRef a_value)
{
    if (!a_value)
        return {};
    if (CFGetTypeID(a_value) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(a_value)) ? "true" : "false";
    if (CFGetTypeID(a_value) == CFStringGetTypeID())
        return utf8(static_cast<CFStringRef>(a_value));
    if (CFGetTypeID(a_value) == CFNumberGetTypeID()) {
        long long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(a_value), kCFNumberLongLongType, &n);
        return std::to_string(n);
    }
    return {};
}

// Property names become key names: letters, digits and '-' only.
std::string propertyKey(const std::string& a_name)
{
    std::string key = kPropertyPrefix;
    for (char c : a_name)
        key += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return key;
}

} // namespace

struct OpaqueLSSharedFileListRef : __CFRuntimeBase {
    std::string m_folder;
    bool m_bAuthorized = false;
    CFTypeID typeID() const override { return g_listTypeID; }
};

struct OpaqueLSSharedFileListItemRef : __CFRuntimeBase {
    std::string m_path;
    std::vector<std::pair<std::string, std::string>> m_keys;
    CFTypeID typeID() const override { return g_itemTypeID; }
    bool equal(const __CFRuntimeBase* a_other) const override
    {
        return static_cast<const OpaqueLSSharedFileListItemRef*>(a_other)->m_path == m_path;
    }
    void describe(std::string& a_out) const override { a_out += "<LSSharedFileListItem " + m_path + ">"; }

    std::string value(const std::string& a_key) const
    {
        for (const auto& kv : m_keys)
            if (kv.first == a_key)
                return kv.second;
        return {};
    }
};

CFTypeID LSSharedFileListGetTypeID()
{
    return g_listTypeID;
}
CFTypeID LSSharedFileListItemGetTypeID()
{
    return g_itemTypeID;
}

LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef, CFStringRef a_listType, CFTypeRef)
{
    std::string folder;
    if (a_listType && CFEqual(a_listType, kLSSharedFileListGlobalLoginItems))
        folder = kGlobalAutostartFolder;
    else if (a_listType && CFEqual(a_listType, kLSSharedFileListSessionLoginItems))
        folder = userAutostartFolder();
    if (folder.empty())
        return nullptr;
    auto* list = new OpaqueLSSharedFileListRef;
    list->m_folder = folder;
    return list;
}

OSStatus LSSharedFileListSetAuthorization(LSSharedFileListRef a_list, AuthorizationRef a_authorization)
{
    if (!a_list)
        return kLSSharedFileListParamError;
    a_list->m_bAuthorized = false;
    if (a_authorization) {
        AuthorizationItem right{kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights{1, &right};
        a_list->m_bAuthorized = AuthorizationCopyRights(a_authorization, &rights, nullptr, kAuthorizationFlagDefaults,
                                                        nullptr) == errAuthorizationSuccess;
    }
    return kLSSharedFileListNoErr;
}

CFArrayRef LSSharedFileListCopySnapshot(LSSharedFileListRef a_list, UInt32* a_seed)
{
    if (a_seed)
        *a_seed = 0;
    std::vector<std::string> names;
    if (DIR* dir = a_list ? opendir(a_list->m_folder.c_str()) : nullptr) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    CFMutableArrayRef items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& name : names) {
        struct stat st {};
        const std::string path = a_list->m_folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto* item = new OpaqueLSSharedFileListItemRef;
        item->m_path = path;
        item->m_keys = readEntry(path);
        CFArrayAppendValue(items, item);
        CFRelease(item);
    }
    return items;
}

LSSharedFileListItemRef LSSharedFileListInsertItemURL(LSSharedFileListRef a_list, LSSharedFileListItemRef,
                                                      CFStringRef a_displayName, IconRef, CFURLRef a_url,
                                                      CFDictionaryRef a_properties, CFArrayRef)
{
    if (!a_list || !a_url)
        return nullptr;
    CFHolder<CFStringRef> pathText(CFURLCopyFileSystemPath(a_url, kCFURLPOSIXPathStyle));
    std::string target = utf8(pathText.get());
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (target.empty() || target[0] != '/' || hasControlCharacter(target))
        return nullptr;
    const bool bBundle = target.size() > 4 && target.compare(target.size() - 4, 4, ".app") == 0;
    const std::string program = bBundle ? bundleExecutable(target) : target;
    std::string base = target.substr(target.rfind('/') + 1);
    if (bBundle)
        base.resize(base.size() - 4);
    std::string name = utf8(a_displayName);
    if (name.empty() || hasControlCharacter(name))
        name = base;
    std::string fileBase;
    for (char c : base)
        fileBase += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';

    std::vector<std::pair<std::string, std::string>> keys = {
        {"Type", "Application"}, {"Name", name}, {"Exec", quoteExecArgument(program)}, {"Terminal", "false"}};
    if (a_properties) {
        const CFIndex n = CFDictionaryGetCount(a_properties);
        std::vector<const void*> k(static_cast<size_t>(n)), v(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(a_properties, k.data(), v.data());
        for (CFIndex i = 0; i < n; ++i) {
            const std::string value = propertyText(v[size_t(i)]);
            const std::string key = utf8(static_cast<CFStringRef>(k[size_t(i)]));
            if (!key.empty() && !value.empty() && !hasControlCharacter(value))
                keys.emplace_back(propertyKey(key), value);
        }
    }
    std::string text = std::string(kGroup) + "\n";
    for (const auto& kv : keys)
        text += kv.first + "=" + kv.second + "\n";

    // A machine or user without autostart entries has no folder yet: the global one is
    // readable by all, the user's private like the rest of the user's configuration.
    const bool bGlobal = a_list->m_folder == kGlobalAutostartFolder;
    if (mkdir(a_list->m_folder.c_str(), bGlobal ? 0755 : 0700) != 0 && errno != EEXIST)
        return nullptr;
    // Written beside its final name and linked there, so that an entry is never seen half
    // written and an existing one is never replaced.
    std::string temp = a_list->m_folder + "/.loginitem-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    bool bWritten =
        fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    bWritten = close(fd) == 0 && bWritten;
    std::string path;
    for (int i = 1; bWritten && i <= kMaxNameTries && path.empty(); ++i) {
        const std::string candidate =
            a_list->m_folder + "/" + fileBase + (i == 1 ? "" : "-" + std::to_string(i)) + ".desktop";
        if (link(temp.c_str(), candidate.c_str()) == 0)
            path = candidate;
        else if (errno != EEXIST)
            break;
    }
    unlink(temp.c_str());
    if (path.empty())
        return nullptr;
    auto* item = new OpaqueLSSharedFileListItemRef;
    item->m_path = path;
    item->m_keys = std::move(keys);
    return item;
}

OSStatus LSSharedFileListItemRemove(LSSharedFileListRef a_list, LSSharedFileListItemRef a_item)
{
    if (!a_list || !a_item)
        return kLSSharedFileListParamError;
    if (unlink(a_item->m_path.c_str()) == 0)
        return kLSSharedFileListNoErr;
    if (errno == ENOENT)
        return kLSSharedFileListItemNotFound;
    return errno == EACCES || errno == EPERM || errno == EROFS ? kLSSharedFileListPermissionError
                                                               : kLSSharedFileListIOError;
}

CFURLRef LSSharedFileListItemCopyResolvedURL(LSSharedFileListItemRef a_item, LSSharedFileListResolutionFlags,
                                             CFErrorRef* a_error)
{
    if (a_error)
        *a_error = nullptr;
    const std::string program = a_item ? realPath(searchProgram(execProgram(a_item->value("Exec")))) : std::string();
    struct stat st {};
    if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (a_error)
            *a_error = CFErrorCreate(nullptr, CFSTR("NSOSStatusErrorDomain"), kLSSharedFileListItemNotFound, nullptr);
        return nullptr;
    }
    CFHolder<CFStringRef> path(cfString(bundleOfProgram(program)));
    return path.get() ? CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true) : nullptr;
}

CFTypeRef LSSharedFileListItemCopyProperty(LSSharedFileListItemRef a_item, CFStringRef a_name)
{
    if (!a_item || !a_name)
        return nullptr;
    const std::string key = propertyKey(utf8(a_name));
    for (const auto& kv : a_item->m_keys) {
        if (kv.first != key)
            continue;
        if (kv.second == "true" || kv.second == "false")
            return kv.second == "true" ? kCFBooleanTrue : kCFBooleanFalse;
        return cfString(kv.second);
    }
    return nullptr;
}

CFStringRef LSSharedFileListItemCopyEntryPath(LSSharedFileListItemRef a_item)
{
    return a_item ? cfString(a_item->m_path) : nullptr;
}
