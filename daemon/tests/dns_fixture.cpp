#include "dns_fixture.h"

#include <platform/GetCFString.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace dnstest {

UPropertyList MakeProps(const Props& a_props)
{
    UPropertyList list;
    for (const auto& [name, value] : a_props)
        list.setVar(name, value.c_str());
    return list;
}

std::ostream& operator<<(std::ostream& a_os, const FileState& a_state)
{
    if (!a_state.exists)
        return a_os << "<missing>";
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", a_state.mode);
    return a_os << "owner " << a_state.uid << ":" << a_state.gid << " mode " << mode << "\n" << a_state.bytes;
}

FileState ReadState(const char* a_path)
{
    FileState s;
    struct stat st {};
    if (stat(a_path, &st) != 0)
        return s;
    s.exists = true;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mode = st.st_mode & 07777;
    s.bytes = ReadText(a_path);
    return s;
}

std::string ReadText(const char* a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileAs(const char* a_path, const std::string& a_bytes, unsigned a_mode, unsigned a_uid, unsigned a_gid)
{
    unlink(a_path);
    const int fd = open(a_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << a_path;
    ASSERT_EQ(write(fd, a_bytes.data(), a_bytes.size()), static_cast<ssize_t>(a_bytes.size()));
    ASSERT_EQ(fchown(fd, a_uid, a_gid), 0);
    ASSERT_EQ(fchmod(fd, a_mode), 0);
    close(fd);
}

Snapshot TakeSnapshot()
{
    Snapshot s;
    s.hosts = ReadState("/etc/hosts");
    s.resolv = ReadState("/var/run/resolv.conf");
    if (DIR* dir = opendir(kSCDynamicStoreRootDir)) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string path = std::string(kSCDynamicStoreRootDir) + "/" + e->d_name;
            s.store[e->d_name] = ReadText(path.c_str());
        }
        closedir(dir);
    }
    return s;
}

void ExpectSameSnapshot(const Snapshot& a_before, const Snapshot& a_after)
{
    EXPECT_EQ(a_before.hosts, a_after.hosts) << "/etc/hosts";
    EXPECT_EQ(a_before.resolv, a_after.resolv) << "/var/run/resolv.conf";
    std::string keysBefore, keysAfter;
    for (const auto& [k, v] : a_before.store)
        keysBefore += k + "\n";
    for (const auto& [k, v] : a_after.store)
        keysAfter += k + "\n";
    EXPECT_EQ(keysBefore, keysAfter) << "store keys";
    EXPECT_TRUE(a_before.store == a_after.store) << "store values";
}

std::string Describe(CFPropertyListRef a_value)
{
    if (!a_value)
        return "<null>";
    const CFTypeID type = CFGetTypeID(a_value);
    if (type == CFStringGetTypeID()) {
        const std::string s = GetCFString(static_cast<CFStringRef>(a_value));
        return s.empty() ? "''" : s;
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(a_value);
        std::string out = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            out += (i ? ", " : "") + Describe(CFArrayGetValueAtIndex(array, i));
        return out + "]";
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(a_value);
        const CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        std::vector<std::pair<std::string, std::string>> items;
        for (CFIndex i = 0; i < n; ++i)
            items.emplace_back(Describe(keys[static_cast<size_t>(i)]), Describe(values[static_cast<size_t>(i)]));
        std::sort(items.begin(), items.end());
        std::string out = "{";
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? "; " : "") + items[i].first + "=" + items[i].second;
        return out + "}";
    }
    return "<other>";
}

std::string ReadKeyInOtherProcess(const std::string& a_key)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "<pipe failed>";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = "<no store>";
        if (SCDynamicStoreRef store = SCDynamicStoreCreate(nullptr, CFSTR("dns-test-reader"), nullptr, nullptr)) {
            CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key.c_str(), kCFStringEncodingUTF8));
            CFHolder<CFPropertyListRef> value(SCDynamicStoreCopyValue(store, key.get()));
            out = value ? Describe(value.get()) : "<none>";
            CFRelease(store);
        }
        const ssize_t n = write(fds[1], out.data(), out.size());
        _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

std::string ServiceKey(const std::string& a_service, const char* a_entity)
{
    return "State:/Network/Service/" + a_service + "/" + a_entity;
}

} // namespace dnstest
