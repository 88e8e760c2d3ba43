// Fixtures of the DNS patcher tests, which run inside tools/sandbox over the sandbox's own
// "/etc/hosts", "/var/run/resolv.conf" and dynamic store: files with owner and mode, snapshots
// of all three, property lists from tables, and store values read by a second process.
#pragma once

#include <base/UPropertyList.h>
#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>

#include <vector>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace dnstest {

using Props = std::vector<std::pair<const char*, std::string>>;

UPropertyList MakeProps(const Props& a_props);

// A file's bytes, owner and mode; exists false for a missing file.
struct FileState {
    bool exists = false;
    std::string bytes;
    unsigned uid = 0, gid = 0, mode = 0;
    bool operator==(const FileState&) const = default;
};
std::ostream& operator<<(std::ostream& a_os, const FileState& a_state);

FileState ReadState(const char* a_path);
std::string ReadText(const char* a_path); // "" when missing
void WriteFileAs(const char* a_path, const std::string& a_bytes, unsigned a_mode = 0644, unsigned a_uid = 0,
                 unsigned a_gid = 0);

// The hosts file, the resolver configuration and every key of the store (file name → bytes).
struct Snapshot {
    FileState hosts;
    FileState resolv;
    std::map<std::string, std::string> store;
    bool operator==(const Snapshot&) const = default;
};
Snapshot TakeSnapshot();
void ExpectSameSnapshot(const Snapshot& a_before, const Snapshot& a_after);

// A property list as a stable text: dictionaries {key=value; ...} with sorted keys, arrays
// [a, b], strings as they are ("" shown as ''), other values by type.
std::string Describe(CFPropertyListRef a_value);
// The value of the key as Describe gives it, read by a child process over a connection of its
// own; "<none>" when the key does not exist.
std::string ReadKeyInOtherProcess(const std::string& a_key);
// "State:/Network/Service/<id>/<entity>"
std::string ServiceKey(const std::string& a_service, const char* a_entity);

} // namespace dnstest
