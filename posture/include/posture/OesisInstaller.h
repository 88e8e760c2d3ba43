// The installed OESIS inspector package: its folder and version file. The installation itself
// (command 4's work) is not part of this build: command 4 is read and answered 0.
#pragma once

#include <optional>
#include <string>

namespace OesisInstaller {
// "/Library/V7Adivirev/Inspectors" for a process whose real user id is 0, else the user's home
// folder followed by "/Library/V7Adivirev/Inspectors" (empty without a home folder).
std::string getInspectorsFolder();
std::string getUserPath();
std::string getVerFileName();  // "OesisInspector.ver"
// The installed version: the first line of the version file, when not empty.
std::optional<std::string> getOesisVersion();
}  // namespace OesisInstaller

namespace PackageInstaller {
// The first line of a_strFolder + "/" + a_strFile (opened without following a link, read up to
// the protocol's field limit), when that line is not empty.
std::optional<std::string> getVersion(const std::string& a_strFolder, const std::string& a_strFile);
}  // namespace PackageInstaller
