#include <posture/VettorStartup.h>

#include <posture/InvokingUser.h>
#include <posture/RegularFile.h>
#include <posture/VettorActions.h>
#include <posture/ZtgSession.h>

#include "CodeSigningSettings.h"

#include <base/CString.h>
#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/RootFiles.h>
#include <base/ULogSettings.h>
#include <codesign/CodeSignature.h>
#include <process/proc_table.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// The end of a run that failed is logged, and told on standard error, so that whoever started
// the program by hand sees why (the pipe clients close standard error unread).
void Say(const std::string& a_strWhy)
{
    std::fprintf(stderr, "%s: %s\n", kVettorLogModule, a_strWhy.c_str());
}

[[noreturn]] void ThrowErrno(const std::string& a_what)
{
    throw std::system_error(errno, std::generic_category(), a_what);
}

// A small file of the process's /proc entry, whole (at most a_nMax bytes).
bool ReadProcFile(int a_dirFd, const char* a_pszName, std::string& a_out, size_t a_nMax)
{
    FileHandle fd(::openat(a_dirFd, a_pszName, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    a_out.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        a_out.append(buf, static_cast<size_t>(n));
        if (a_out.size() > a_nMax)
            return false;
    }
}

const char kParentCheck[] = "bool q7::security::VerifyParentAuthenticityEmbedded(const char *)";

void ParentFailure(const char* a_pszMessage, const std::string& a_strDetail = std::string())
{
    if (a_strDetail.empty())
        ULOG_FN(LOGLEVEL_ERROR, kParentCheck, a_pszMessage);
    else
        ULOG_FN(LOGLEVEL_ERROR, kParentCheck, a_pszMessage, a_strDetail);
    Say(std::string("caller refused: ") + a_pszMessage + (a_strDetail.empty() ? "" : ", " + a_strDetail));
}

// The loader variables the platform refuses to signed programs, as the parent was started with.
std::string LoaderVariable(const std::string& a_strEnviron)
{
    static const char* const kNames[] = {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="};
    size_t at = 0;
    while (at < a_strEnviron.size()) {
        size_t end = a_strEnviron.find('\0', at);
        if (end == std::string::npos)
            end = a_strEnviron.size();
        const std::string entry = a_strEnviron.substr(at, end - at);
        for (const char* name : kNames)
            if (entry.compare(0, std::strlen(name), name) == 0)
                return std::string(name, std::strlen(name) - 1);
        at = end + 1;
    }
    return std::string();
}

// A process that is not dumpable has the files of its /proc entry (not the folder) owned by
// root: no process of its user can trace it or write its memory. A parent that runs as root is
// root's anyway.
bool IsDumpable(int a_dirFd)
{
    struct stat st;
    return ::fstatat(a_dirFd, "environ", &st, 0) != 0 || st.st_uid != 0;
}

// What the parent runs, judged by its executable mappings rather than by what its environment
// says: each file mapped must be one that root owns and nobody else may write, with no page of
// it changed in memory (a changed code page is a private, anonymous copy). → null when all
// pass, else the refusal (and in a_strMapping the mapping).
const char* RefusedCode(int a_dirFd, const std::string& a_strSmaps, std::string& a_strMapping)
{
    const char* refused = nullptr;
    struct Mapping {
        unsigned long start = 0, end = 0;
        bool exec = false;
        unsigned long inode = 0;
        std::string name;
        long anonymous = 0;
    } m;
    bool open = false;
    auto judge = [&]() {
        if (!open || !m.exec || refused != nullptr)
            return;
        // The kernel's code pages, and code the program generates itself (a web view's script
        // compiler): no file to judge.
        if (m.inode == 0)
            return;
        char range[64];
        std::snprintf(range, sizeof(range), "map_files/%lx-%lx", m.start, m.end);
        struct stat st;
        if (::fstatat(a_dirFd, range, &st, 0) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            refused = "Parent process runs code not from a root-owned file";
            a_strMapping = m.name;
            return;
        }
        if (m.anonymous != 0) {
            refused = "Parent process runs changed code";
            a_strMapping = m.name;
        }
    };
    size_t at = 0;
    while (at < a_strSmaps.size() && refused == nullptr) {
        size_t eol = a_strSmaps.find('\n', at);
        if (eol == std::string::npos)
            eol = a_strSmaps.size();
        const std::string line = a_strSmaps.substr(at, eol - at);
        at = eol + 1;
        const size_t colon = line.find(':');
        const size_t blank = line.find(' ');
        if (colon != std::string::npos && (blank == std::string::npos || colon < blank)) {
            // A field of the current mapping ("Anonymous:   4 kB").
            if (line.compare(0, 10, "Anonymous:") == 0)
                m.anonymous = std::strtol(line.c_str() + 10, nullptr, 10);
            continue;
        }
        judge();
        // "start-end perms offset dev inode [name]"
        m = Mapping();
        open = true;
        char perms[8] = {};
        int nameAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*x %*x:%*x %lu %n", &m.start, &m.end, perms, &m.inode, &nameAt) <
            4) {
            refused = "Parent process mappings not readable";
            break;
        }
        m.exec = perms[2] == 'x';
        if (nameAt > 0 && static_cast<size_t>(nameAt) <= line.size())
            m.name = line.substr(static_cast<size_t>(nameAt));
    }
    judge();
    return refused;
}

bool IsTraced(const std::string& a_strStatus)
{
    const size_t at = a_strStatus.find("\nTracerPid:");
    if (at == std::string::npos)
        return true; // unreadable counts as traced
    return std::strtol(a_strStatus.c_str() + at + 11, nullptr, 10) != 0;
}

// The effective group id from a status text ("Gid:\treal\teffective\tsaved\tfs"); -1 when
// unreadable.
long EffectiveGid(const std::string& a_strStatus)
{
    const size_t at = a_strStatus.find("\nGid:");
    if (at == std::string::npos)
        return -1;
    char* end = nullptr;
    const char* p = a_strStatus.c_str() + at + 5;
    std::strtol(p, &end, 10);
    if (end == p)
        return -1;
    p = end;
    const long egid = std::strtol(p, &end, 10);
    return end == p ? -1 : egid;
}

// The group the signed callers are installed set-gid to; -1 when the machine has none.
long CallerGroupId()
{
    struct group gr;
    struct group* found = nullptr;
    std::array<char, 16384> buf;
    if (::getgrnam_r(kVettorCallerGroup, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return -1;
    return static_cast<long>(found->gr_gid);
}

// How "/proc" names the anonymous pipe behind a_fd ("pipe:[N]"); empty for anything else (a
// named FIFO, which others may open too, a file, a socket, a terminal).
std::string PipeName(int a_fd)
{
    struct stat st;
    if (::fstat(a_fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return std::string();
    const std::string name = "pipe:[" + std::to_string(st.st_ino) + "]";
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", a_fd);
    char target[64] = {};
    const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
    return n > 0 && name == std::string(target, static_cast<size_t>(n)) ? name : std::string();
}

struct DirCloser {
    void operator()(DIR* a_dir) const { ::closedir(a_dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

Dir OpenDirAt(int a_dirFd, const char* a_pszName)
{
    const int fd = ::openat(a_dirFd, a_pszName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Dir();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr)
        ::close(fd);
    return Dir(dir);
}

bool IsNumber(const char* a_psz)
{
    if (*a_psz == '\0')
        return false;
    for (; *a_psz != '\0'; ++a_psz)
        if (*a_psz < '0' || *a_psz > '9')
            return false;
    return true;
}

// Every descriptor of every thread of every process but this one (a thread may have a
// descriptor table of its own): a_names[i] must be held by a_parent and by nobody else. Root
// sees every process of its namespace, and a user's own namespaces lie below it. The parent must
// hold them above its standard descriptors: those it got from whoever started it, who may keep
// copies out of sight (in flight on a socket). → 0 when so, else the pid of another holder, or -1
// when the parent lacks one of them, -2 when it holds one as a standard descriptor.
long OtherPipeHolder(pid_t a_parent, const std::array<std::string, 2>& a_names)
{
    std::array<bool, 2> parentHolds = {false, false};
    Dir proc(::opendir("/proc"));
    if (!proc)
        return -1;
    const pid_t self = ::getpid();
    while (const struct dirent* p = ::readdir(proc.get())) {
        if (!IsNumber(p->d_name))
            continue;
        const long pid = std::strtol(p->d_name, nullptr, 10);
        if (pid == self)
            continue;
        const std::string taskPath = std::string(p->d_name) + "/task";
        Dir tasks = OpenDirAt(::dirfd(proc.get()), taskPath.c_str());
        if (!tasks)
            continue; // gone meanwhile
        while (const struct dirent* t = ::readdir(tasks.get())) {
            if (!IsNumber(t->d_name))
                continue;
            const std::string fdPath = std::string(t->d_name) + "/fd";
            Dir fds = OpenDirAt(::dirfd(tasks.get()), fdPath.c_str());
            if (!fds)
                continue;
            while (const struct dirent* f = ::readdir(fds.get())) {
                if (f->d_name[0] == '.')
                    continue;
                char target[64];
                const ssize_t n = ::readlinkat(::dirfd(fds.get()), f->d_name, target, sizeof(target) - 1);
                if (n <= 5 || std::memcmp(target, "pipe:", 5) != 0)
                    continue;
                const std::string_view link(target, static_cast<size_t>(n));
                for (size_t i = 0; i < a_names.size(); ++i) {
                    if (link != a_names[i])
                        continue;
                    if (pid != a_parent)
                        return pid;
                    if (std::strtol(f->d_name, nullptr, 10) <= 2)
                        return -2;
                    parentHolds[i] = true;
                }
            }
        }
    }
    return parentHolds[0] && parentHolds[1] ? 0 : -1;
}

pid_t g_verifiedParent = 0;

// The channel: standard input and output are anonymous pipes whose other ends a_parent holds,
// and no other process. Failures are logged.
bool ChannelIsParents(pid_t a_parent)
{
    const std::array<std::string, 2> names = {PipeName(0), PipeName(1)};
    if (names[0].empty()) {
        ParentFailure("Standard input is no pipe");
        return false;
    }
    if (names[1].empty()) {
        ParentFailure("Standard output is no pipe");
        return false;
    }
    const long holder = OtherPipeHolder(a_parent, names);
    if (holder == -1) {
        ParentFailure("Parent process does not hold the pipes");
        return false;
    }
    if (holder == -2) {
        ParentFailure("Parent process holds the pipes as its standard descriptors");
        return false;
    }
    if (holder != 0) {
        ParentFailure("Pipes held by another process", std::to_string(holder));
        return false;
    }
    return true;
}

// Opens a_pszName in a_dirFd for appending and keeps it only when it is a regular file with one
// link owned by the effective user; otherwise removes it and tries once more.
bool MakeCheckedLogFile(int a_dirFd, const char* a_pszName)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileHandle fd(
            ::openat(a_dirFd, a_pszName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat st;
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            st.st_uid == ::geteuid())
            return true;
        ::unlinkat(a_dirFd, a_pszName, 0);
    }
    return false;
}

bool HasKnownScheme(const std::string& a_strUrl)
{
    CString url(a_strUrl.c_str());
    url.Trim();
    for (const char* prefix : {"http://", "https://", "ftp://", "file://"}) {
        const int n = static_cast<int>(std::strlen(prefix));
        if (url.GetLength() >= n && url.Left(n).CompareNoCase(prefix) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace q7::system {

std::vector<ProcessInfo> GetProcessList()
{
    const int name[] = {BSD_CTL_KERN, BSD_KERN_PROC, BSD_KERN_PROC_ALL};
    size_t len = 0;
    if (bsd_sysctl_proc(name, 3, nullptr, &len) != 0)
        throw std::runtime_error("sysctl error:");
    std::vector<bsd_kinfo_proc> table(len / sizeof(bsd_kinfo_proc));
    len = table.size() * sizeof(bsd_kinfo_proc);
    if (bsd_sysctl_proc(name, 3, table.data(), &len) != 0)
        throw std::runtime_error("sysctl error:");
    std::vector<ProcessInfo> out;
    for (size_t i = 0; i < len / sizeof(bsd_kinfo_proc); ++i) {
        const bsd_extern_proc& p = table[i].kp_proc;
        if (p.p_pid == 0)
            continue;
        ProcessInfo info{p.p_pid, std::string(p.p_comm, strnlen(p.p_comm, sizeof(p.p_comm)))};
        char path[BSD_PROC_PIDPATHINFO_MAXSIZE];
        if (proc_pidpath(p.p_pid, path, sizeof(path)) > 0)
            info.path = path;
        out.push_back(std::move(info));
    }
    return out;
}

} // namespace q7::system

namespace q7::security {

bool VerifyParentAuthenticityEmbedded(const char* a_pszTeamId)
{
    const pid_t ppid = ::getppid();
    if (ppid <= 1) {
        ParentFailure("Launching via system process not allowed");
        return false;
    }
    // The parent's own entry first: whatever is read below belongs to this very process.
    const std::string procDir = "/proc/" + std::to_string(ppid);
    FileHandle dir(::open(procDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        ParentFailure("Process not found");
        return false;
    }
    bool bListed = false;
    for (const q7::system::ProcessInfo& p : q7::system::GetProcessList())
        if (p.pid == ppid && !p.path.empty())
            bListed = true;
    if (!bListed) {
        ParentFailure("Process not found");
        return false;
    }
    // First, so that nothing read below can change under a same-user tracer meanwhile.
    if (IsDumpable(dir.get())) {
        ParentFailure("Parent process is dumpable");
        return false;
    }
    std::string status, environ, smaps;
    if (!ReadProcFile(dir.get(), "status", status, 1 << 16) || IsTraced(status)) {
        ParentFailure("Parent process is traced");
        return false;
    }
    if (!ReadProcFile(dir.get(), "environ", environ, 1 << 22)) {
        ParentFailure("Parent environment not readable");
        return false;
    }
    if (const std::string var = LoaderVariable(environ); !var.empty()) {
        ParentFailure("Parent process started with", var);
        return false;
    }
    if (!ReadProcFile(dir.get(), "smaps", smaps, 1 << 27)) {
        ParentFailure("Parent process mappings not readable");
        return false;
    }
    std::string mapping;
    if (const char* refused = RefusedCode(dir.get(), smaps, mapping); refused != nullptr) {
        ParentFailure(refused, mapping);
        return false;
    }
    char exePath[BSD_PROC_PIDPATHINFO_MAXSIZE] = {};
    const ssize_t nPath = ::readlinkat(dir.get(), "exe", exePath, sizeof(exePath) - 1);
    std::unique_ptr<codesign::StaticCode> code;
    if (nPath <= 0 ||
        codesign::StaticCode::Create(::openat(dir.get(), "exe", O_RDONLY | O_CLOEXEC), exePath, code) !=
            codesign::errSecSuccess ||
        !code) {
        ParentFailure("Failed to create Static code reference");
        return false;
    }
    std::unique_ptr<codesign::Requirement> req;
    std::string error;
    if (codesign::Requirement::Compile(kCodeSigningAnchors, a_pszTeamId != nullptr ? a_pszTeamId : "", req, error) !=
        codesign::errSecSuccess) {
        ParentFailure(error.c_str());
        return false;
    }
    if (code->CheckValidity(*req, error) != codesign::errSecSuccess) {
        ParentFailure(error.c_str());
        return false;
    }
    // A traced exec of a set-gid program keeps the caller's group, and nobody of its user may
    // attach to it later: the kernel's word that no tracer ever held it.
    if (const long group = CallerGroupId(), egid = EffectiveGid(status); group < 0 || egid != group) {
        ParentFailure("Parent process does not run with the callers' group",
                      std::string(kVettorCallerGroup) + " (" + std::to_string(group) + "), not " + std::to_string(egid));
        return false;
    }
    if (!ChannelIsParents(ppid))
        return false;
    if (::getppid() != ppid) {
        ParentFailure("Process not found");
        return false;
    }
    // Still out of its user's reach (an exec since the first test would have undone that).
    if (IsDumpable(dir.get())) {
        ParentFailure("Parent process is dumpable");
        return false;
    }
    g_verifiedParent = ppid;
    return true;
}

bool VerifyCallerChannel()
{
    if (g_verifiedParent == 0 || ::getppid() != g_verifiedParent) {
        ParentFailure("Process not found");
        return false;
    }
    return ChannelIsParents(g_verifiedParent);
}

} // namespace q7::security

std::string ChooseLogFolder()
{
    if (::geteuid() != 0) {
        const std::string home = q7::system::UserHomeFolder();
        return home.empty() ? std::string("/tmp/") : home + kVettorUserLogFolder + "/";
    }
    const std::filesystem::path folder(kVettorRootLogFolder);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder)))
        std::filesystem::create_directories(folder);
    // Root-owned 0755: nobody else can change what the path names below it.
    FileHandle dir(::open(kVettorRootLogFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        ThrowErrno(kVettorRootLogFolder);
    struct stat st;
    if (::fstat(dir.get(), &st) != 0)
        ThrowErrno(kVettorRootLogFolder);
    if ((st.st_uid != 0 || st.st_gid != 0) && ::fchown(dir.get(), 0, 0) != 0)
        ThrowErrno(kVettorRootLogFolder);
    if ((st.st_mode & 07777) != 0755 && ::fchmod(dir.get(), 0755) != 0)
        ThrowErrno(kVettorRootLogFolder);
    return std::string(kVettorRootLogFolder) + "/";
}

void InitLog()
{
    const std::string folder = ChooseLogFolder();
    const std::string path = folder + kVettorLogFile;
    // A link, or a second name of another file, is never written to.
    std::error_code ec;
    const auto links = std::filesystem::hard_link_count(path, ec);
    if (ec || links >= 2) {
        std::filesystem::remove(path, ec);
    } else {
        const auto st = std::filesystem::symlink_status(path); // throws on errors other than a missing path
        if (std::filesystem::is_symlink(st))
            std::filesystem::remove(path, ec);
    }
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || !MakeCheckedLogFile(dir.get(), kVettorLogFile))
        return;
    if (errorLog == nullptr)
        return;
    errorLog->Open(path.c_str(), "a");
    errorLog->SetLogLevel(ULogSettings::getModuleLogLevel(kVettorLogModule));
}

void removeObsoleteFiles(const char* a_pszPath)
{
    const std::filesystem::path path(a_pszPath);
    FileHandle dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        ThrowErrno("/");
    // Every folder on the way, without following a link.
    for (const std::filesystem::path& part : path.parent_path().relative_path()) {
        const int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOENT)
                return;
            if (errno == ELOOP || errno == ENOTDIR) {
                ULOG_ERROR("obsolete file not removed, a folder on its path is a link or no folder", a_pszPath);
                return;
            }
            ThrowErrno(a_pszPath);
        }
        dir.reset(next);
    }
    const std::string name = path.filename().string();
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        ThrowErrno(a_pszPath);
    }
    if (::unlinkat(dir.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        ThrowErrno(a_pszPath);
}

void print_help(char** a_argv)
{
    const char* prog = a_argv != nullptr && a_argv[0] != nullptr ? a_argv[0] : kVettorLogModule;
    std::printf("Help:\n%s  <commands> [args]\n\n", prog);
    std::printf("commands (and arguments):\n");
    std::printf("\tversion   - prints the version of vettor - no arguments\n");
    std::printf("\toesisversion - prints the version of oesis inspector - no arguments\n");
    std::printf(
        "\tinstalloesis - prints the version of install oesis inspector - needs tar file location and signature\n");
    std::printf("\thelp      - prints this help - no arguments\n");
    std::printf("\trun       - starts the vettor - arguments:\n");
    std::printf("\t\tURL - url of the server ex. http://gateway.example.com:[port]\n");
    std::printf("\t\tSID - session ID of current session\n");
}

namespace {

int ArgumentError(const char* a_pszMessage)
{
    ULOG_FN(LOGLEVEL_ERROR, "main", a_pszMessage);
    Say(a_pszMessage);
    return 1;
}

int Dispatch(int a_argc, char** a_argv)
{
    if (a_argc < 2 || a_argv[1] == nullptr || std::strlen(a_argv[1]) >= kMaxArgumentLength) {
        return ArgumentError("Arguments error");
    }
    const std::string cmd = a_argv[1];
    if (cmd == "help") {
        print_help(a_argv);
        return 0;
    }
    if (cmd == "version") {
        std::printf("\n%s version = %s\n", a_argv[0], kVettorVersion);
        return 0;
    }
    if (cmd != "run") {
        return ArgumentError("invalid arguments");
    }
    if (a_argc < 4 || std::strlen(a_argv[2]) >= kMaxArgumentLength || std::strlen(a_argv[3]) >= kMaxArgumentLength) {
        return ArgumentError("Arguments error");
    }
    const std::string url = a_argv[2];
    const std::string sid = a_argv[3];
    // The session id becomes a cookie, the URL's port a connection: nothing else may ride along.
    unsigned scheme = 0, port = 0;
    CString host, path;
    if (!IsSafeSessionToken(sid) || (HasKnownScheme(url) && !ParseURL_BASIC(url.c_str(), scheme, host, path, port))) {
        return ArgumentError("Arguments error");
    }
    ULOG_FN(LOGLEVEL_EXTENDED, "main", "run, %1, session ...%2", url, LastEight(sid));
    ZtgSession session(sid.c_str(), url.c_str(), nullptr);
    // The session's pings and logout go out as root: never to this machine's own services.
    if (IsLoopbackHost(session.m_host.toStdString()))
        return ArgumentError("Arguments error, the gateway is this machine");
    auto pipe = std::make_unique<VettorPosixPipe>(session);
    if (::getuid() == 0)
        pipe->SetAnswerGuard([] { return q7::security::VerifyCallerChannel(); });
    try {
        pipe->Run();
    } catch (const std::exception& e) {
        ULOG_FN(LOGLEVEL_ERROR, "main", "FATAL ERROR, %1", e.what());
        Say(e.what());
        return 1;
    }
    return 0;
}

} // namespace

int VettorMain(int a_argc, char** a_argv)
{
    ::umask(022);
    q7::system::RecordInvokingUser();
    q7::system::ReplaceEnvironment();
    UErrorLog log;
    log.setParam("module_name", kVettorLogModule);
    errorLog = &log;
    // Before anything can fail: a write to a closed pipe (standard error too) is an error, not the end.
    ::signal(SIGPIPE, SIG_IGN);
    int rc = 1;
    try {
        // Installed set-uid root this makes every user id 0; otherwise it fails and changes nothing.
        if (::setuid(0) != 0) {
            // not installed set-uid root: the caller's ids stay
        } else if (q7::system::TakeRootGroup() != 0) {
            // What a root program makes must not carry its caller's group.
            throw std::runtime_error("Cannot take the root group");
        }
        InitLog();
        uLogRaw(::getuid() == 0 ? "Started in privileged mode" : "Started in non-privileged mode");
        ULOG_FN(LOGLEVEL_EXTENDED, "", "Vettor version=%1", kVettorVersion);
        removeObsoleteFiles();
        if (::getuid() == 0 && !q7::security::VerifyParentAuthenticityEmbedded(kCodeSigningTeamId))
            throw std::runtime_error("Failed to verify parent signature");
        rc = Dispatch(a_argc, a_argv);
    } catch (const UBreakException&) {
        rc = 1;
    } catch (const UException&) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: main() - EXCEPTION");
        Say("internal error");
        rc = 1;
    } catch (const std::exception& e) {
        ULOG_FN(LOGLEVEL_ERROR, "", "main() - EXCEPTION", e.what());
        Say(e.what());
        rc = 1;
    } catch (...) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: main() - EXCEPTION");
        Say("internal error");
        rc = 1;
    }
    std::fflush(stdout);
    errorLog = nullptr;
    log.Close();
    return rc;
}
