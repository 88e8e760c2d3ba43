// The servers that the profile files know, offered when a start names no host and listed by
// the profile command: the file given with --config, or else the user's profile and the
// desktop client's machine profile. Files are XML: PROFILE/SERVERS/SITEM elements.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

struct SItem {
    std::string address;        // ADDRESS
    std::string alias;          // ALIAS
    std::string username;       // USERNAME
    bool savePasswords = false; // SAVEPASSWORDS, true only for "YES"

    // The user name is not compared.
    bool operator==(const SItem& a_other) const
    {
        return address == a_other.address && alias == a_other.alias && savePasswords == a_other.savePasswords;
    }
};

namespace q7::profile {

// The desktop client's machine profile, installed with its application bundle.
inline constexpr const char* kBundleResources = "/Applications/Deskgate.app/Contents/Resources";
inline constexpr const char* kMachineProfileName = "/config.q7c";
// The user's profile under the home directory.
inline constexpr const char* kUserProfileFolder = "/Library/V7Adivirev";
inline constexpr const char* kUserProfileName = "/client.q7c";
// A profile file larger than this, or nesting elements deeper, is refused unread.
inline constexpr long kMaxProfileBytes = 8L * 1024 * 1024;
inline constexpr int kMaxProfileDepth = 100;

// The servers of all files, without repeats. The paths read, in byte order without repeats:
// a_strProfile (even when empty) and, only when it is empty, the user's profile under
// a_strHome and the machine profile. Files that cannot be read or parsed are skipped; the log
// tells for each such file, and each that lists no server, which it is.
std::vector<SItem> getServerFromMultipleSources(const std::string& a_strProfile, const std::string& a_strHome);
// The SITEM children of PROFILE.SERVERS in document order; throws when there is no such path.
std::vector<SItem> parseServerItems(const boost::property_tree::ptree& a_tree);
// The file as a tree; throws std::runtime_error "Failed to open profile file <path>" when it
// cannot be opened, and a parse error when it is no XML (or too large or deep).
boost::property_tree::ptree readProfileFile(const std::string& a_strPath);
// Prints each item on standard output ("N) " first when numbered), each part on its own line.
void showServerMenu(const std::vector<SItem>& a_items, bool a_bNumbered);

} // namespace q7::profile
