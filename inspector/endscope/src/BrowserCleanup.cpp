#include "endscope/BrowserCleanup.h"

#include "endscope/CustomQApplication.h"

#include <base/HomeFolder.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <process/proc_table.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace q7::system {

bool filesystem::equal(const std::string& a_l, const std::string& a_r, bool a_bIgnoreCase)
{
    if (!a_bIgnoreCase)
        return fs::path(a_l) == fs::path(a_r);
    const std::wstring l = fs::path(a_l).wstring(), r = fs::path(a_r).wstring();
    if (l.size() != r.size())
        return false;
    for (size_t i = 0; i < l.size(); ++i)
        if (std::towupper(static_cast<wint_t>(l[i])) != std::towupper(static_cast<wint_t>(r[i])))
            return false;
    return true;
}

bool ProcessMatcher::operator()(const ProcessInfo& a_info) const
{
    if (a_info.name == "<unknown>")
        return false;
    const std::string name = fileNameOnly == 1 ? fs::path(a_info.name).filename().string() : a_info.name;
    if (method & Exact)
        return filesystem::equal(name, pattern, ignoreCase);
    if (method & Wildcard) {
        const int r = ::fnmatch(pattern.c_str(), name.c_str(), wildcardFlags);
        if (r == 0)
            return true;
        if (r == FNM_NOMATCH)
            return false;
        throw std::runtime_error("bad expression: " + pattern);
    }
    throw std::runtime_error("bad match method");
}

std::vector<ProcessInfo> listProcesses(const std::function<bool(const ProcessInfo&)>& a_match)
{
    const int name[] = {BSD_CTL_KERN, BSD_KERN_PROC, BSD_KERN_PROC_ALL};
    size_t size = 0;
    if (bsd_sysctl_proc(name, 3, nullptr, &size) != 0)
        throw std::runtime_error("sysctl error:");
    std::vector<bsd_kinfo_proc> table(size / sizeof(bsd_kinfo_proc) + 1);
    size = table.size() * sizeof(bsd_kinfo_proc);
    if (bsd_sysctl_proc(name, 3, table.data(), &size) != 0)
        throw std::runtime_error("sysctl error:");
    std::vector<ProcessInfo> out;
    for (size_t i = 0; i < size / sizeof(bsd_kinfo_proc); ++i) {
        const bsd_extern_proc& p = table[i].kp_proc;
        if (p.p_pid == 0)
            continue;
        ProcessInfo info;
        info.pid = static_cast<uint32_t>(p.p_pid);
        info.name.assign(p.p_comm, strnlen(p.p_comm, sizeof(p.p_comm)));
        char path[BSD_PROC_PIDPATHINFO_MAXSIZE] = {};
        if (proc_pidpath(p.p_pid, path, sizeof(path)) > 0 && path[0] != '\0')
            info.name = path;
        if (a_match(info))
            out.push_back(std::move(info));
    }
    return out;
}

} // namespace q7::system

namespace q7::browsers {

namespace {

// A JSON text's token boundaries: the end of the string starting at a_at (its opening quote).
size_t StringEnd(const std::string& a_s, size_t a_at)
{
    for (size_t i = a_at + 1; i < a_s.size(); ++i) {
        if (a_s[i] == '\\') {
            ++i;
        } else if (a_s[i] == '"') {
            return i + 1;
        }
    }
    return a_s.size();
}

size_t SkipSpace(const std::string& a_s, size_t a_at)
{
    while (a_at < a_s.size() && std::strchr(" \t\r\n", a_s[a_at]) != nullptr && a_s[a_at] != '\0')
        ++a_at;
    return a_at;
}

// The end of the value starting at a_at: a string, an object or array (nesting counted outside
// strings), or a bare word up to the next "," "}" or "]".
size_t ValueEnd(const std::string& a_s, size_t a_at)
{
    if (a_at >= a_s.size())
        return a_s.size();
    if (a_s[a_at] == '"')
        return StringEnd(a_s, a_at);
    if (a_s[a_at] == '{' || a_s[a_at] == '[') {
        int depth = 0;
        for (size_t i = a_at; i < a_s.size(); ++i) {
            const char c = a_s[i];
            if (c == '"') {
                i = StringEnd(a_s, i) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return a_s.size();
    }
    size_t i = a_at;
    while (i < a_s.size() && a_s[i] != ',' && a_s[i] != '}' && a_s[i] != ']')
        ++i;
    while (i > a_at && std::strchr(" \t\r\n", a_s[i - 1]) != nullptr)
        --i;
    return i;
}

struct Member {
    size_t nameBegin, valueEnd;
    std::string name; // raw, between the quotes
};

// The members of the object whose "{" is at a_open; false when it is not well formed.
bool Members(const std::string& a_s, size_t a_open, std::vector<Member>& a_out, size_t& a_close)
{
    size_t i = SkipSpace(a_s, a_open + 1);
    if (i < a_s.size() && a_s[i] == '}') {
        a_close = i;
        return true;
    }
    while (i < a_s.size()) {
        if (a_s[i] != '"')
            return false;
        Member m;
        m.nameBegin = i;
        const size_t nameEnd = StringEnd(a_s, i);
        if (nameEnd > a_s.size() || a_s[nameEnd - 1] != '"' || nameEnd == i + 1)
            return false;
        m.name = a_s.substr(i + 1, nameEnd - i - 2);
        i = SkipSpace(a_s, nameEnd);
        if (i >= a_s.size() || a_s[i] != ':')
            return false;
        i = SkipSpace(a_s, i + 1);
        m.valueEnd = ValueEnd(a_s, i);
        if (m.valueEnd == i || m.valueEnd >= a_s.size())
            return false;
        a_out.push_back(m);
        i = SkipSpace(a_s, m.valueEnd);
        if (i < a_s.size() && a_s[i] == ',') {
            i = SkipSpace(a_s, i + 1);
            continue;
        }
        if (i < a_s.size() && a_s[i] == '}') {
            a_close = i;
            return true;
        }
        return false;
    }
    return false;
}

// The "{" of the object that is the value of the first member named a_key, anywhere in the text.
size_t FindKeyObject(const std::string& a_s, const std::string& a_key)
{
    for (size_t i = 0; i < a_s.size(); ++i) {
        if (a_s[i] != '"')
            continue;
        const size_t end = StringEnd(a_s, i);
        if (end - i - 2 == a_key.size() && a_s.compare(i + 1, a_key.size(), a_key) == 0) {
            const size_t colon = SkipSpace(a_s, end);
            if (colon < a_s.size() && a_s[colon] == ':') {
                const size_t open = SkipSpace(a_s, colon + 1);
                if (open < a_s.size() && a_s[open] == '{')
                    return open;
            }
        }
        i = end - 1;
    }
    return std::string::npos;
}

bool IsSpace(char a_c)
{
    return a_c == ' ' || a_c == '\t' || a_c == '\n' || a_c == '\v' || a_c == '\f' || a_c == '\r';
}

} // namespace

bool isBrowserProcess(const q7::system::ProcessInfo& a_info)
{
    static const q7::functional::OR<q7::system::ProcessMatcher, q7::system::ProcessMatcher> kBrowsers{
        {"firefox", q7::system::ProcessMatcher::Exact, 1, true, 0},
        {"Google Chrome", q7::system::ProcessMatcher::Exact, 1, true, 0}};
    return kBrowsers(a_info);
}

bool cleanDoNotAskPreferencesJSON(std::string& a_content, const std::string& a_strScheme, const std::string& a_strKey)
{
    const size_t open = FindKeyObject(a_content, a_strKey);
    if (open == std::string::npos)
        return false;
    std::vector<Member> members;
    size_t close = 0;
    // An object that does not parse is left as it is rather than cut.
    if (!Members(a_content, open, members, close))
        return false;
    for (size_t k = 0; k < members.size(); ++k) {
        if (members[k].name != a_strScheme)
            continue;
        if (k + 1 < members.size()) {
            // Through the comma after the value; the next member's leading space stays.
            const size_t comma = a_content.find(',', members[k].valueEnd);
            a_content.erase(members[k].nameBegin, comma + 1 - members[k].nameBegin);
        } else if (k > 0) {
            const size_t comma = a_content.find(',', members[k - 1].valueEnd);
            a_content.erase(comma, close - comma);
        } else {
            a_content.erase(members[k].nameBegin, close - members[k].nameBegin);
        }
        return true;
    }
    return false;
}

bool removeXmlNode(std::string& a_content, const std::string& a_strStart, const std::string& a_strEnd, size_t a_nIndent)
{
    const size_t start = a_content.find(a_strStart);
    if (start == std::string::npos)
        return false;
    // The start tag's ">" outside quoted attribute values.
    size_t gt = std::string::npos;
    char quote = 0;
    for (size_t i = start + 1; i < a_content.size(); ++i) {
        const char c = a_content[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            gt = i;
            break;
        }
    }
    if (gt == std::string::npos)
        return false;
    const bool selfClosing = a_content[gt - 1] == '/';
    size_t end = gt + 1;
    std::string closing = a_strEnd;
    if (closing.empty() && !selfClosing) {
        // A node with children ends at its own closing tag, never leaving it unclosed.
        size_t nameEnd = start + 1;
        while (nameEnd < a_content.size() && !IsSpace(a_content[nameEnd]) && a_content[nameEnd] != '>' &&
               a_content[nameEnd] != '/')
            ++nameEnd;
        closing = "</" + a_content.substr(start + 1, nameEnd - start - 1) + ">";
    }
    if (!closing.empty() && !selfClosing) {
        const size_t at = a_content.find(closing, end);
        if (at == std::string::npos)
            return false;
        end = at + closing.size();
    }
    if (end < a_content.size() && IsSpace(a_content[end]))
        ++end;
    size_t begin = start;
    for (size_t n = 0; n < a_nIndent && begin > 1 && IsSpace(a_content[begin - 1]); ++n)
        --begin;
    a_content.erase(begin, end - begin);
    return true;
}

bool removeSchemeEntries(std::string& a_content, const std::string& a_strScheme)
{
    // The attribute's closing quote ends each pattern: the scheme matches whole, never as a prefix.
    const std::string scheme = a_strScheme + "\"";
    bool any = removeXmlNode(a_content, "<RDF:Description RDF:about=\"urn:scheme:" + scheme, "</RDF:Description>", 2);
    any = removeXmlNode(a_content, "<RDF:Description RDF:about=\"urn:scheme:handler:" + scheme, "", 2) || any;
    any = removeXmlNode(a_content, "<RDF:li RDF:resource=\"urn:scheme:" + scheme, "", 4) || any;
    return any;
}

std::string getContent(const std::string& a_strPath, uintmax_t a_nMax)
{
    const uintmax_t size = fs::file_size(a_strPath);
    if (size > a_nMax) {
        std::ostringstream text;
        text << "File " << std::quoted(a_strPath, '"', '&') << " is too big (more than " << a_nMax << " bytes)";
        throw std::runtime_error(text.str());
    }
    std::ifstream in(a_strPath, std::ios::binary);
    if (!in)
        throw std::runtime_error("Failed to open " + a_strPath + ": " + std::strerror(errno));
    std::string content;
    content.resize(static_cast<size_t>(size));
    in.read(content.data(), static_cast<std::streamsize>(size));
    content.resize(static_cast<size_t>(in.gcount()));
    if (in.bad())
        throw std::runtime_error("Failed to read " + a_strPath);
    return content;
}

void writeContent(const std::string& a_content, const std::string& a_strPath)
{
    struct stat st {};
    if (::stat(a_strPath.c_str(), &st) != 0)
        throw std::runtime_error("Failed to write " + a_strPath + ": " + std::strerror(errno));
    std::string tmp = a_strPath + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw std::runtime_error("Failed to write " + a_strPath + ": " + std::strerror(errno));
    int err = 0;
    size_t done = 0;
    while (err == 0 && done < a_content.size()) {
        const ssize_t n = ::write(fd, a_content.data() + done, a_content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    // The browser's file keeps its mode and owner (root cleaning a user's files).
    if (err == 0 && ::fchmod(fd, st.st_mode & 07777) != 0)
        err = errno;
    if (err == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), a_strPath.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("Failed to write " + a_strPath + ": " + std::strerror(err));
    }
}

std::string getUserHomeDir(const std::string& a_strUser)
{
    const std::string home = q7::system::HomeFolder();
    if (home.empty())
        throw std::runtime_error("no home folder");
    if (a_strUser.empty())
        return home;
    // Users' homes are siblings; a name is one path component.
    if (a_strUser.find('/') != std::string::npos || a_strUser == "." || a_strUser == "..")
        throw std::runtime_error("bad user name: " + a_strUser);
    return fs::canonical(home + "/../" + a_strUser).string();
}

std::string buildExceptionString(const std::vector<std::string>& a_errors)
{
    std::string out = "Multiple issues occured during operation: ";
    for (size_t i = 0; i < a_errors.size(); ++i)
        out += "#" + std::to_string(i + 1) + ":" + a_errors[i] + "; ";
    return out;
}

namespace {

using Remover = bool (*)(std::string&, const std::string&);

void cleanupPreferences(const std::string& a_strFile, const std::vector<std::string>& a_schemes, Remover a_remover)
{
    std::string content = getContent(a_strFile, kMaxPreferencesFileBytes);
    bool changed = false;
    for (const std::string& scheme : a_schemes)
        changed = a_remover(content, scheme) || changed;
    if (changed)
        writeContent(content, a_strFile);
}

bool ChromeRemover(std::string& a_content, const std::string& a_scheme)
{
    return cleanDoNotAskPreferencesJSON(a_content, a_scheme, "excluded_schemes");
}
bool FirefoxJsonRemover(std::string& a_content, const std::string& a_scheme)
{
    return cleanDoNotAskPreferencesJSON(a_content, a_scheme, "schemes");
}

} // namespace

void cleanupChromePreferencesQ7AllProfiles(const std::vector<std::string>& a_schemes, const std::string& a_strUser)
{
    const std::string base = getUserHomeDir(a_strUser) + "/Library/Application Support/Google/Chrome/";
    std::vector<std::string> errors;
    for (const char* name : {"Local State", "Default/Preferences"}) {
        const std::string file = base + name;
        if (!fs::exists(file))
            return;
        try {
            cleanupPreferences(file, a_schemes, ChromeRemover);
        } catch (const std::runtime_error& e) {
            errors.push_back(e.what());
        }
    }
    if (!errors.empty())
        throw std::runtime_error(buildExceptionString(errors));
}

void cleanupFirefoxPreferencesQ7AllProfiles(const std::vector<std::string>& a_schemes, const std::string& a_strUser)
{
    const std::string profiles = getUserHomeDir(a_strUser) + "/Library/Application Support/Firefox/Profiles/";
    std::error_code ec;
    fs::directory_iterator it(profiles, ec);
    if (ec)
        return;
    const struct {
        const char* file;
        Remover remover;
    } handlers[] = {{"handlers.json", FirefoxJsonRemover}, {"mimeTypes.rdf", removeSchemeEntries}};
    std::string errors;
    for (const fs::directory_entry& entry : it) {
        const std::string path = entry.path().string();
        if (!entry.is_directory() || (path.size() >= 13 && path.compare(path.size() - 13, 13, "Crash Reports") == 0))
            continue;
        for (const auto& h : handlers) {
            try {
                cleanupPreferences(path + "/" + h.file, a_schemes, h.remover);
            } catch (const std::runtime_error& e) {
                errors += std::string(e.what()) + "; ";
            }
        }
    }
    if (!errors.empty())
        throw std::runtime_error("One or multiple errors occured during cleanup: " + errors);
}

int catchFrame(const char* a_pszWhat, const std::function<void()>& a_step)
{
    try {
        a_step();
        return 0;
    } catch (const UBreakException&) {
        return 0;
    } catch (const UException& e) {
        ULOG(1, "EXCEPTION caught: %1", a_pszWhat);
        return e.GetErrorCode();
    } catch (const std::exception& e) {
        ULOG(1, "%1, %2", a_pszWhat, e.what());
        return -1;
    } catch (...) {
        ULOG(1, "EXCEPTION caught: %1", a_pszWhat);
        return -1;
    }
}

} // namespace q7::browsers
