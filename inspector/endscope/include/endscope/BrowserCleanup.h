// The browser-preference clean-up ("--cleanup [user]"): the browsers' "do not ask again" entries
// for the application's URL scheme removed from Chrome's "Local State" and "Default/Preferences"
// and from every Firefox profile's "handlers.json" and "mimeTypes.rdf", once no browser runs.
// Each edited file is replaced through a temporary file beside it and a rename, with its mode and
// owner; a file that cannot be read or replaced fails its step. Everything else stays byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace q7::system {

struct ProcessInfo {
    uint32_t pid = 0;
    std::string name; // the executable's path, else the short command name
};

namespace filesystem {
bool equal(const std::string& a_l, const std::string& a_r, bool a_bIgnoreCase);
}

struct ProcessMatcher {
    enum { Exact = 1, Wildcard = 2 };
    std::string pattern;
    int method = Exact;
    int fileNameOnly = 1;
    bool ignoreCase = true;
    int wildcardFlags = 0;
    bool operator()(const ProcessInfo& a_info) const;
};

// Every process of the table (pid not 0) for which a_match holds, in table order; throws
// std::runtime_error("sysctl error:") when the table cannot be read.
std::vector<ProcessInfo> listProcesses(const std::function<bool(const ProcessInfo&)>& a_match);

} // namespace q7::system

namespace q7::functional {
template <typename A, typename B>
struct OR {
    A a;
    B b;
    template <typename T>
    bool operator()(const T& a_v) const
    {
        return a(a_v) || b(a_v);
    }
};
} // namespace q7::functional

namespace q7::browsers {

inline constexpr uintmax_t kMaxPreferencesFileBytes = 52428800;

bool isBrowserProcess(const q7::system::ProcessInfo& a_info);

// Removes a_strScheme's member from the JSON object that is the value of the first member named
// a_strKey (strings and nesting read as JSON, the whole value removed). → whether it removed one.
bool cleanDoNotAskPreferencesJSON(std::string& a_content, const std::string& a_strScheme, const std::string& a_strKey);
// The first node beginning with a_strStart (up to a_strEnd, or its own end when a_strEnd is empty),
// with one white-space character after it and up to a_nIndent before it.
bool removeXmlNode(std::string& a_content, const std::string& a_strStart, const std::string& a_strEnd,
                   size_t a_nIndent);
bool removeSchemeEntries(std::string& a_content, const std::string& a_strScheme);

std::string getContent(const std::string& a_strPath, uintmax_t a_nMax);
void writeContent(const std::string& a_content, const std::string& a_strPath);
std::string getUserHomeDir(const std::string& a_strUser);
std::string buildExceptionString(const std::vector<std::string>& a_errors);

void cleanupChromePreferencesQ7AllProfiles(const std::vector<std::string>& a_schemes, const std::string& a_strUser);
void cleanupFirefoxPreferencesQ7AllProfiles(const std::vector<std::string>& a_schemes, const std::string& a_strUser);

// 0 on completion or a break, the error object's code, or -1; logged with a_pszWhat.
int catchFrame(const char* a_pszWhat, const std::function<void()>& a_step);

} // namespace q7::browsers
