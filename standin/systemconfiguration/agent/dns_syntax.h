// Checks for what the agent copies from the store or a file into a system file: only a plain
// address or a host name, so that no entry can add lines or options of its own.
#pragma once

#include <string>

namespace scagent {

bool IsAddress(const std::string& a_text);    // IPv4 or IPv6 text
bool IsDomainName(const std::string& a_text); // letters, digits, "-", "_" and inner dots, at most 253

} // namespace scagent
