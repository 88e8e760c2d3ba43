// The OESIS inspector package: its installation (command 4) and its version (command 3).
// A package is a tar archive signed with the package-signing key (CSignature). It is read once,
// through a descriptor that names no link, into a private copy; that copy is what is verified
// and unpacked, so a package replaced after the check never reaches the inspectors folder. The
// tar tool unpacks into a private staging folder without privileges, in a fixed environment;
// only regular files, folders and links that stay inside then move into the inspectors folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace OesisInstaller {
// "/Library/V7Adivirev/Inspectors" for a process whose real user id is 0, else the user's home
// folder followed by "/Library/V7Adivirev/Inspectors" (empty without a home folder).
std::string getInspectorsFolder();
std::string getUserPath();
std::string getVerFileName(); // "OesisInspector.ver"
// The installed version: the first line of the version file, when not empty.
std::optional<std::string> getOesisVersion();

// Root: the machine's folder, files rwxr-xr-x; anyone else: the user's, files rwx------.
bool installOesis(const std::string& a_package, const std::string& a_signature, const std::string& a_version);
bool installSystem(const std::string& a_package, const std::string& a_signature, const std::string& a_version);
bool installUser(const std::string& a_package, const std::string& a_signature, const std::string& a_version);
} // namespace OesisInstaller

namespace q7::system {
// The first of "/bin/tar", "/usr/bin/tar", "/usr/local/bin/tar" that exists.
std::optional<std::string> getTarPath();
} // namespace q7::system

namespace PackageInstaller {
bool install(const std::string& a_package, const std::string& a_signature, const std::string& a_version,
             const std::string& a_folder, const std::string& a_verFileName);
// a_package must be a path no caller can change (the private copy).
bool verifySignature(const std::string& a_package, const std::string& a_signature);
// Unpacks a_package (the private copy) into a_folder through a staging folder beside it.
bool expandTarArchive(const std::string& a_package, const std::string& a_folder);
// Writes a four-element version without a line end; false (logged) for anything else.
bool WriteMetadataToFile(const std::string& a_version, const std::string& a_path);
// Every object below a_folder (links left alone): flag 0 → +0755 −022, 1 → +0700 −077; set-uid
// and set-gid bits always cleared. The first error ends the walk.
void setFilePermissions(const std::filesystem::path& a_folder, uint32_t a_flag);
// The first line of a_strFolder + "/" + a_strFile (opened without following a link, read up to
// the protocol's field limit), when that line is not empty.
std::optional<std::string> getVersion(const std::string& a_strFolder, const std::string& a_strFile);
} // namespace PackageInstaller
