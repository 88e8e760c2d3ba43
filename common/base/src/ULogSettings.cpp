#include <base/ULogSettings.h>

#include <base/LaunchingUser.h>
#include <base/strings.h>
#include <base/UserFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

const char* const ULogSettings::SETTINGS_FILE_NAME = "v7adivirev.conf";

namespace {

// The per-user folder of the settings file, below the user's home.
const char* const kSettingsFolder = "Library/V7Adivirev";
const long long kDefaultLogFileSize = 5LL * 1024 * 1024;

const char* const kTemplate = "# Log settings of the V7Adivirev programs.\n"
                              "# default_log_level applies to every program, <module>_log_level to one module:\n"
                              "# 31 standard logging, 63 extended logging.\n"
                              "# log_file_size: size in bytes past which a log file is moved to \".bak\".\n";

std::mutex g_pathLock;
std::string g_strOverridePath;

std::string ProductionPath()
{
    // The launching user's home, recorded at start: a set-uid program may be root's by now.
    const q7::system::LaunchingUser& user = q7::system::GetLaunchingUser();
    if (!user.hasAccount || user.home.empty())
        return std::string();
    return user.home + "/" + kSettingsFolder + "/" + ULogSettings::SETTINGS_FILE_NAME;
}

std::string SettingsPath()
{
    {
        std::lock_guard<std::mutex> lock(g_pathLock);
        if (!g_strOverridePath.empty())
            return g_strOverridePath;
    }
    return ProductionPath();
}

// → 0 read, ENOENT when there is no file (nor a link) by that name, else the reason it could
// not be read (ELOOP for a link, EINVAL for a FIFO or anything else but a regular file).
int ReadLines(const std::string& a_path, std::vector<std::string>& a_lines)
{
    if (a_path.empty())
        return EINVAL;
    // Set-uid programs read the user's file too: only with the user's rights.
    int fd = OpenUserFile(a_path.c_str());
    if (fd < 0)
        return errno;
    FILE* f = ::fdopen(fd, "r");
    if (f == nullptr) {
        int err = errno;
        ::close(fd);
        return err;
    }
    char* pLine = nullptr;
    size_t nCap = 0;
    ssize_t n;
    while ((n = ::getline(&pLine, &nCap, f)) >= 0) {
        std::string line(pLine, static_cast<size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        a_lines.push_back(std::move(line));
    }
    int err = std::ferror(f) ? EIO : 0;
    std::free(pLine);
    std::fclose(f);
    return err;
}

// The decimal number at the start of a_psz (as "%d" reads it); false when there is none.
bool LeadingNumber(const char* a_psz, long long& a_value)
{
    char* pEnd = nullptr;
    errno = 0;
    long long v = std::strtoll(a_psz, &pEnd, 10);
    if (pEnd == a_psz || errno == ERANGE)
        return false;
    a_value = v;
    return true;
}

// The value of the first line that begins with a_key ("name="); false when none has a number.
bool FindNumber(const std::vector<std::string>& a_lines, const std::string& a_key, long long& a_value, bool& a_bKeySeen)
{
    for (const std::string& line : a_lines) {
        if (line.compare(0, a_key.size(), a_key) != 0)
            continue;
        a_bKeySeen = true;
        return LeadingNumber(line.c_str() + a_key.size(), a_value);
    }
    return false;
}

bool MakeFolders(const std::string& a_path)
{
    size_t slash = a_path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    std::string dir = a_path.substr(0, slash);
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& a_path, const std::string& a_text)
{
    if (!MakeFolders(a_path))
        return false;
    std::string tmp = a_path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    const char* p = a_text.data();
    size_t n = a_text.size();
    while (n > 0 && ok) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            ok = false;
        else {
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0)
        ok = false;
    // rename replaces a link rather than following it; only a regular file or none is replaced.
    struct stat st;
    if (ok && ::lstat(a_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        ok = false;
    if (ok && ::rename(name.data(), a_path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

} // namespace

CString ULogSettings::getSettingsPath()
{
    return CString(SettingsPath());
}

void ULogSettings::setSettingsPath(const char* a_pszPath)
{
    std::lock_guard<std::mutex> lock(g_pathLock);
    g_strOverridePath = a_pszPath != nullptr ? a_pszPath : "";
}

int ULogSettings::getModuleLogLevel(const char* a_pszModule)
{
    std::vector<std::string> lines;
    int err = ReadLines(SettingsPath(), lines);
    if (err != 0) {
        // Only a missing file is created: one that exists but cannot be read stays as it is.
        if (err == ENOENT)
            setLogLevel(DEFAULT_LEVEL);
        return DEFAULT_LEVEL;
    }
    long long v = 0;
    bool bSeen = false;
    if (a_pszModule != nullptr && *a_pszModule != '\0' &&
        FindNumber(lines, std::string(a_pszModule) + "_log_level=", v, bSeen))
        return static_cast<int>(v);
    bSeen = false;
    if (FindNumber(lines, "default_log_level=", v, bSeen))
        return static_cast<int>(v);
    return DEFAULT_LEVEL;
}

int ULogSettings::getLogLevel()
{
    return getModuleLogLevel(nullptr);
}

long long ULogSettings::getLogFileSize()
{
    std::vector<std::string> lines;
    long long v = 0;
    bool bSeen = false;
    if (ReadLines(SettingsPath(), lines) == 0 && FindNumber(lines, "log_file_size=", v, bSeen) && v > 0)
        return v;
    return kDefaultLogFileSize;
}

int ULogSettings::setLogLevel(int a_nLevel, const char* a_pszModule)
{
    if (::geteuid() == 0)
        return 0; // root's programs never write a user's settings
    std::string path = SettingsPath();
    if (path.empty())
        return -1;
    std::string key = (a_pszModule != nullptr && *a_pszModule != '\0') ? std::string(a_pszModule) + "_log_level="
                                                                       : std::string("default_log_level=");
    std::string entry = key + std::to_string(a_nLevel);
    std::vector<std::string> lines;
    std::string text;
    int err = ReadLines(path, lines);
    if (err == ENOENT)
        text = kTemplate;
    else if (err != 0)
        return -1; // never replace a file (or a link) that could not be read
    bool bReplaced = false;
    for (std::string& line : lines) {
        if (!bReplaced && line.compare(0, key.size(), key) == 0) {
            line = entry;
            bReplaced = true;
        }
        text += line;
        text += '\n';
    }
    if (!bReplaced)
        text += entry + "\n";
    return WriteFileAtomically(path, text) ? 0 : -1;
}
