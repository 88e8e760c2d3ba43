// The hosts file and the resolver configuration: backups, patched versions, re-patch on an
// outside change, restore.
#include <daemon/dns/UDNSPatcherBase.h>

#include "dns_text.h"

#include <daemon/dns/HostsText.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <platform/auxiliary.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <vector>

#define DLOG(level, label, ...) ULOG_FN((level), (label), __VA_ARGS__)

using namespace dnstext;

namespace {

const char* const kDefaultServiceId = "V7IdedaradIvediraDUD";

const char* ErrorText()
{
    return std::strerror(errno);
}

// Names of pairs in the static-hosts list: "0", "1", ... alternately a name and an address.
CString PieceName(int a_nIndex)
{
    return CString(CString::FORMAT, "%d", a_nIndex);
}

// Drops the pairs whose name or address holds a control character: written into the hosts file
// they would add lines that no pair names.
void DropUnsafeHosts(UPropertyList& a_hosts)
{
    UPropertyList kept;
    int n = 0;
    for (int i = 0; i < a_hosts.getCount(); i += 2) {
        const CString name = a_hosts.getValByIndex(i);
        const CString address = a_hosts.getValByIndex(i + 1);
        if (HasControl(name) || HasControl(address)) {
            DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::Init()", "dropped a static host holding a control character",
                 Printable(name), Printable(address));
            continue;
        }
        kept.setVar(PieceName(n++), name);
        if (i + 1 < a_hosts.getCount())
            kept.setVar(PieceName(n++), address);
    }
    a_hosts = kept;
}

bool FirstLineIsMarker(const char* a_path)
{
    FILE* f = std::fopen(a_path, "re");
    if (!f)
        return false;
    CString line;
    const bool read = ReadLine(f, line);
    std::fclose(f);
    line.TrimRight("\n");
    return read && line.Compare(kPatchMarker) == 0;
}

// lstat: a backup that is a link counts even when its target is gone.
bool PathExists(const char* a_path)
{
    struct stat st {};
    return lstat(a_path, &st) == 0;
}

bool IsLink(const char* a_path)
{
    struct stat st {};
    return lstat(a_path, &st) == 0 && S_ISLNK(st.st_mode);
}

// A backup of a link is the link itself, so that the restore puts the link back, not a copy.
bool CopyLink(const char* a_pszSource, const char* a_pszBackup)
{
    char target[4096];
    const ssize_t n = readlink(a_pszSource, target, sizeof(target) - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    return symlink(target, a_pszBackup) == 0;
}

// Only root can change it: root's, without group or other write.
bool OnlyRootWrites(const struct stat& a_st)
{
    return a_st.st_uid == 0 && (a_st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder from a_folder (resolved) up to "/" only root can change.
bool FoldersOnlyRootWrite(std::string a_folder, const char* a_pszLink)
{
    struct stat st {};
    for (;;) {
        if (lstat(a_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !OnlyRootWrites(st)) {
            DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::HostsTextPath()",
                 "link leads into a folder others may change, not written through", a_pszLink, a_folder.c_str());
            return false;
        }
        if (a_folder == "/")
            return true;
        a_folder.erase(std::max<size_t>(a_folder.rfind('/'), 1));
    }
}

// The folder of a_path, resolved; empty when it cannot be.
std::string ResolvedFolderOf(const std::string& a_path)
{
    const size_t slash = a_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : a_path.substr(0, slash);
    char resolved[PATH_MAX];
    return realpath(folder.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Where the hosts text of a_path is written: a_path itself, or, when a_path is a link (to a file
// another program manages), the file it leads to, so that the link stays a link and the text
// lands where that program reads it. Root writes through a link only when every link on the way
// is root's in folders only root can change, and the file is a regular one only root can change,
// in folders only root can change up to "/"; else empty (logged) and nothing is written.
std::string HostsTextPath(const char* a_path)
{
    static const char* const kLabel = "UDNSPatcherBase::HostsTextPath()";
    constexpr int kMaxLinks = 8;
    if (!IsLink(a_path))
        return a_path;
    // Each hop: another user's link, or one in a folder another user may change, could be turned
    // to any file of root's after the checks below.
    std::string hop = a_path;
    for (int n = 0; IsLink(hop.c_str()); ++n) {
        struct stat st {};
        char target[PATH_MAX];
        const ssize_t len = n < kMaxLinks && lstat(hop.c_str(), &st) == 0 && st.st_uid == 0
                                ? readlink(hop.c_str(), target, sizeof(target) - 1)
                                : -1;
        const std::string folder = ResolvedFolderOf(hop);
        if (len <= 0 || folder.empty()) {
            DLOG(LOGLEVEL_ERROR, kLabel, "link of another user's or too many links, not written through", a_path,
                 hop.c_str());
            return std::string();
        }
        if (!FoldersOnlyRootWrite(folder, a_path))
            return std::string();
        target[len] = '\0';
        hop = target[0] == '/' ? std::string(target) : folder + "/" + target;
    }
    char resolved[PATH_MAX];
    if (!realpath(a_path, resolved)) {
        DLOG(LOGLEVEL_ERROR, kLabel, "link leads to no file, not written through", a_path, ErrorText());
        return std::string();
    }
    struct stat st {};
    if (lstat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || !OnlyRootWrites(st)) {
        DLOG(LOGLEVEL_ERROR, kLabel, "link leads to a file others may change, not written through", a_path, resolved);
        return std::string();
    }
    if (!FoldersOnlyRootWrite(ResolvedFolderOf(resolved), a_path))
        return std::string();
    return resolved;
}

// The new version's name beside a_path (so that the rename stays on its file system).
std::string TmpBeside(const std::string& a_path)
{
    const size_t slash = a_path.rfind('/');
    return a_path.substr(0, slash + 1) + "." + a_path.substr(slash + 1) + ".tmp";
}

// fclose of a file written here; false when a write or the close failed.
bool CloseWritten(FILE* a_file)
{
    const bool ok = std::ferror(a_file) == 0;
    return std::fclose(a_file) == 0 && ok;
}

// The whole file (through a link, as the patch reads it); false when it cannot be read.
bool ReadWhole(const char* a_path, std::string& a_bytes)
{
    a_bytes.clear();
    const int fd = open(a_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        a_bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// A new file a_tmp with the bytes, made anew (a leftover goes; never opened through a link),
// synced, with the owner and mode of a_pAttrs or else a_nMode; removed again on failure.
bool WriteNewFile(const char* a_tmp, std::string_view a_bytes, const struct stat* a_pAttrs, mode_t a_nMode)
{
    if (unlink(a_tmp) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        return false;
    const int fd = open(a_tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < a_bytes.size();) {
        const ssize_t n = write(fd, a_bytes.data() + done, a_bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    if (ok && a_pAttrs) {
        if (fchown(fd, a_pAttrs->st_uid, a_pAttrs->st_gid) != 0)
            DLOG(LOGLEVEL_ERROR, "", "failed to set file ownership", a_tmp, ErrorText());
        if (fchmod(fd, a_pAttrs->st_mode & 07777) != 0)
            DLOG(LOGLEVEL_ERROR, "", "failed to set file access mode", a_tmp, ErrorText());
    } else if (ok) {
        ok = fchmod(fd, a_nMode) == 0;
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        const int saved = errno;
        std::remove(a_tmp);
        errno = saved;
    }
    return ok;
}

// a_bytes become a_path through a_tmp beside it, renamed over it: readers see the old file or the
// new one whole. The new file has the owner and mode of a_pszAttrsFrom (0644 when that cannot be
// examined), or is root's 0600 without one.
bool ReplaceFile(const char* a_path, const char* a_tmp, std::string_view a_bytes, const char* a_pszAttrsFrom)
{
    struct stat attrs {};
    const bool bAttrs = a_pszAttrsFrom && RetrieveFileStats(a_pszAttrsFrom, &attrs);
    if (!WriteNewFile(a_tmp, a_bytes, bAttrs ? &attrs : nullptr, a_pszAttrsFrom ? 0644 : 0600))
        return false;
    if (std::rename(a_tmp, a_path) != 0) {
        const int saved = errno;
        std::remove(a_tmp);
        errno = saved;
        return false;
    }
    return true;
}

std::vector<hostsfile::Entry> HostsEntries(const UPropertyList& a_hosts)
{
    std::vector<hostsfile::Entry> out;
    for (int i = 0; i < a_hosts.getCount(); i += 2)
        out.push_back({a_hosts.getValByIndex(i).toStdString(),
                       i + 1 < a_hosts.getCount() ? a_hosts.getValByIndex(i + 1).toStdString() : std::string()});
    return out;
}

} // namespace

// ---- FileAttributesGuard ----

FileAttributesGuard::FileAttributesGuard(const char* a_path) : path(a_path), valid(false)
{
    std::memset(&status, 0, sizeof(status));
}

FileAttributesGuard::~FileAttributesGuard()
{
    if (!valid)
        return;
    if (chown(path, status.st_uid, status.st_gid) != 0)
        DLOG(LOGLEVEL_ERROR, "", "failed to set file ownership", path, ErrorText());
    if (chmod(path, status.st_mode & 07777) != 0)
        DLOG(LOGLEVEL_ERROR, "", "failed to set file access mode", path, ErrorText());
}

bool RetrieveFileStats(const char* a_path, struct stat* a_status)
{
    if (stat(a_path, a_status) == 0)
        return true;
    DLOG(LOGLEVEL_ERROR, "", "failed to retrieve file stats", a_path, ErrorText());
    return false;
}

bool IsIPv6Available()
{
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// ---- UDNSPatcherBase ----

UDNSPatcherBase::UDNSPatcherBase() = default;

UDNSPatcherBase::~UDNSPatcherBase()
{
    RestoreFiles();
}

int UDNSPatcherBase::Init(UPropertyList a_props)
{
    return uGuarded("UDNSPatcherBase::Init() - EXCEPTION", [&] {
        static const char* const kLabel = "UDNSPatcherBase::Init()";
        const bool bIPv6 = a_props.getVarAsInt("ipv6_0", 0) == 1 && IsIPv6Available();

        m_strServiceId = a_props.getVar("DNS_PROP_Service", kDefaultServiceId);
        m_strClientIP = a_props.getVar("X-VPN-client-IP");
        m_strServerIP = a_props.getVar("X-VPN-server-IP");
        m_strClientIPv6 = a_props.getVar("X-VPN-client-IPv6");
        m_strServerIPv6 = a_props.getVar("X-VPN-server-IPv6");
        m_strInterface = a_props.getVar("DNS_PROP_Iface");
        m_strStaticHosts = a_props.getVar("add2hosts0");
        m_staticHosts.initFromString(m_strStaticHosts, '|', "");
        DropUnsafeHosts(m_staticHosts);
        m_hostsBackup = BackupState::None;
        m_resolvBackup = BackupState::None;
        // A killed run's entries come out first: the backup then is the file as it is now.
        RepairLeftHosts();
        // A link into a place another user controls is neither copied nor patched.
        if (!m_staticHosts.isEmpty() && !HostsTextPath(kHostsPath).empty())
            m_hostsBackup = BackupTextConfFile(kHostsPath, kHostsBackupPath, false);

        CString strCurrentServers;
        CString strCurrentSuffixes;
        ReadResolvConf(m_strResolvConfPath, strCurrentServers, strCurrentSuffixes);
        DLOG(LOGLEVEL_EXTENDED, kLabel, "current servers", strCurrentServers);
        DLOG(LOGLEVEL_EXTENDED, kLabel, "current suffixes", strCurrentSuffixes);
        UPropertyList currentServers;
        UPropertyList currentSuffixes;
        currentServers.initFromValNameString(strCurrentServers, "\n", ":");
        currentSuffixes.initFromValNameString(strCurrentSuffixes, "\n", ":");

        m_strServers = a_props.getVar("dns0");
        if (bIPv6) {
            m_strServers += " ";
            m_strServers += a_props.getVar("dns6_0");
        } else {
            DLOG(LOGLEVEL_EXTENDED, kLabel, "ipv6 is NOT enabled");
        }
        m_strServers.Replace(',', ' ');
        m_strServers.Replace(';', ' ');
        m_strServers = DropUnsafeEntries(m_strServers, kLabel, "server");
        DLOG(LOGLEVEL_EXTENDED, kLabel, "QX servers", m_strServers);

        m_strSuffixes = a_props.getVar("dnssuffix0");
        m_strSuffixes.Replace(',', ' ');
        m_strSuffixes.Replace(';', ' ');
        m_strSuffixes = DropUnsafeEntries(m_strSuffixes, kLabel, "suffix");
        m_strResolvSuffixes = m_strSuffixes;
        DLOG(LOGLEVEL_EXTENDED, kLabel, "QX suffixes", m_strSuffixes);

        m_strSplitSuffixes = a_props.getVar("dns_split0");
        m_strSplitSuffixes.Replace(",", " ");
        m_strSplitSuffixes.Replace(";", " ");
        m_strSplitSuffixes.Replace("*.", " ");
        m_strSplitSuffixes = DropUnsafeEntries(m_strSplitSuffixes, kLabel, "split suffix");
        if (a_props.getVarAsInt("splittunneling0", 0) == 2)
            m_strSplitSuffixes = CString("* ") + m_strSplitSuffixes;
        DLOG(LOGLEVEL_EXTENDED, kLabel, "QX split suffixes", m_strSplitSuffixes);

        // Whole entries are compared: 10.0.0.1 is not 10.0.0.10, "corp" is not "corp.example".
        CString strServersFound;
        for (int i = 0; i < currentServers.getCount(); ++i) {
            const CString server = currentServers.getValByIndex(i);
            if (!server.IsEmpty() && !ContainsEntry(strServersFound, server)) {
                strServersFound += " ";
                strServersFound += server;
            }
        }
        if (a_props.getVarAsInt("allowlocaldnsserversaccess0", 0) != 0) {
            m_strResolvServers = m_strServers + strServersFound;
        } else {
            if (m_strServers.IsEmpty())
                m_strServers = strServersFound;
            m_strResolvServers = m_strServers;
        }
        for (int i = 0; i < currentSuffixes.getCount(); ++i) {
            const CString suffix = currentSuffixes.getValByIndex(i);
            if (!suffix.IsEmpty() && !ContainsEntry(m_strResolvSuffixes, suffix)) {
                m_strResolvSuffixes += " ";
                m_strResolvSuffixes += suffix;
            }
        }
        DLOG(LOGLEVEL_EXTENDED, kLabel, "resolv.conf servers set: ", m_strResolvServers);
        DLOG(LOGLEVEL_EXTENDED, kLabel, "resolv.conf suffixes to set: ", m_strResolvSuffixes);

        // A resolver configuration that did not exist has nothing to back up: Restore removes
        // it. A patched one without a backup was made from nothing by a run that never restored.
        const CString strSaved = m_strResolvConfPath + kResolvSavedSuffix;
        m_bResolvConfCreated = false;
        if (!PathExists(strSaved)) {
            if (!PathExists(m_strResolvConfPath)) {
                m_bResolvConfCreated = true;
            } else if (FirstLineIsMarker(m_strResolvConfPath)) {
                DLOG(LOGLEVEL_STANDARD, kLabel, "left by an earlier run without a backup, removed at restore",
                     m_strResolvConfPath);
                m_bResolvConfCreated = true;
            }
        }
        if (!m_bResolvConfCreated)
            m_resolvBackup = BackupTextConfFile(m_strResolvConfPath, strSaved);
        return 0;
    });
}

void UDNSPatcherBase::ReadResolvConf(const char* a_pszPath, CString& a_strServers, CString& a_strSuffixes)
{
    FILE* f = std::fopen(a_pszPath, "re");
    if (!f) {
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::ReadResolvConf()", "failed to open", a_pszPath, ErrorText());
        return;
    }
    int nServers = 0;
    int nSuffixes = 0;
    CString line;
    while (ReadLine(f, line)) {
        const std::vector<CString> tokens = Tokens(line, " \t\n");
        if (tokens.empty())
            continue;
        const bool bServer = tokens[0].Compare("nameserver") == 0;
        const bool bSuffix = tokens[0].Compare("search") == 0;
        if (!bServer && !bSuffix)
            continue;
        for (size_t i = 1; i < tokens.size(); ++i) {
            if (bServer)
                a_strServers.AppendFormat("%d: %s\n", nServers++, tokens[i].c_str());
            else
                a_strSuffixes.AppendFormat("%d: %s\n", nSuffixes++, tokens[i].c_str());
        }
    }
    std::fclose(f);
}

UDNSPatcherBase::BackupState UDNSPatcherBase::BackupTextConfFile(const char* a_pszSource, const char* a_pszBackup,
                                                                 bool a_bLinkAsLink)
{
    static const char* const kLabel = "UDNSPatcherBase::BackupTextConfFile()";
    DLOG(LOGLEVEL_EXTENDED, kLabel, "file %1 will be saved to %2", a_pszSource, a_pszBackup);
    if (PathExists(a_pszBackup)) {
        // Only a live file that still carries the marker was patched over this backup; any other
        // backup was made by a run whose patch never happened, and the live file has moved on since.
        if (FirstLineIsMarker(a_pszSource)) {
            DLOG(LOGLEVEL_STANDARD, kLabel, "file already saved");
            return BackupState::Kept;
        }
        DLOG(LOGLEVEL_STANDARD, kLabel, "backup that no patch used replaced", a_pszBackup);
        if (std::remove(a_pszBackup) != 0) {
            DLOG(LOGLEVEL_ERROR, kLabel, "failed to remove", a_pszBackup, ErrorText());
            return BackupState::None;
        }
    }
    if (a_bLinkAsLink && IsLink(a_pszSource)) {
        if (!CopyLink(a_pszSource, a_pszBackup)) {
            DLOG(LOGLEVEL_ERROR, kLabel, "failed to save the link", a_pszSource, ErrorText());
            return BackupState::None;
        }
        return BackupState::Made;
    }
    FILE* src = std::fopen(a_pszSource, "re");
    if (!src) {
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to open", a_pszSource, ErrorText());
        return BackupState::None;
    }
    FILE* dst = std::fopen(a_pszBackup, "wxe");
    if (!dst) {
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to open", a_pszBackup, ErrorText());
        std::fclose(src);
        return BackupState::None;
    }
    CString line;
    while (ReadLine(src, line))
        std::fwrite(line.c_str(), 1, static_cast<size_t>(line.GetLength()), dst);
    const bool bReadOk = std::ferror(src) == 0;
    std::fclose(src);
    if (!CloseWritten(dst) || !bReadOk) {
        // A short backup would later replace the live file: none at all is better.
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to write", a_pszBackup, ErrorText());
        std::remove(a_pszBackup);
        return BackupState::None;
    }
    FileAttributesGuard guard(a_pszBackup);
    guard.valid = RetrieveFileStats(a_pszSource, &guard.status);
    return BackupState::Made;
}

void UDNSPatcherBase::DiscardBackup(const char* a_pszBackup)
{
    if (std::remove(a_pszBackup) != 0 && errno != ENOENT)
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::DiscardBackup()", "failed to remove", a_pszBackup, ErrorText());
}

// A run killed while the hosts file was patched left its entries, the backup and the record; its
// entries come out now, whether or not this connection has static hosts. A backup beside a file
// that shows none of them was never used and goes.
void UDNSPatcherBase::RepairLeftHosts()
{
    if (!PathExists(kHostsBackupPath)) {
        DiscardBackup(kHostsRecordPath);
        return;
    }
    std::string current;
    std::string record;
    ReadWhole(kHostsPath, current);
    // An older version kept no record: its entries are the block at the end of the file.
    const std::vector<hostsfile::Entry> entries = ReadWhole(kHostsRecordPath, record)
                                                      ? hostsfile::ParseRecord(record)
                                                      : hostsfile::EntriesOfLastBlock(current);
    if (!hostsfile::CarriesTunnelEntries(current, entries)) {
        DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::Init()", "backup that no patch used removed", kHostsBackupPath);
        DiscardBackup(kHostsBackupPath);
        DiscardBackup(kHostsRecordPath);
        return;
    }
    DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::Init()", "left patched by an earlier run, restored", kHostsPath);
    UPropertyList pieces;
    int n = 0;
    for (const hostsfile::Entry& e : entries) {
        pieces.setVar(PieceName(n++), e.name.c_str());
        pieces.setVar(PieceName(n++), e.address.c_str());
    }
    GiveBackHosts(pieces);
}

void UDNSPatcherBase::Patch()
{
    uGuarded("UDNSPatcherBase::Patch() - EXCEPTION", [&] {
        PatchHosts();
        PatchResolvConf();
    });
}

void UDNSPatcherBase::PatchHosts()
{
    uGuarded("UDNSPatcherBase::PatchHosts() - EXCEPTION", [&] {
        WriteStaticHosts(m_staticHosts, m_bHostsPatched, kHostsPath, kHostsTmpPath);
        if (m_bHostsPatched) {
            m_bHostsWritten = true;
            m_tHostsModified = fileModificationTime(kHostsPath);
            DLOG(LOGLEVEL_EXTENDED, "UDNSPatcherBase::PatchHosts()", kHostsPath, "modification time",
                 static_cast<long long>(m_tHostsModified));
        } else {
            DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::PatchHosts()", kHostsPath, "file not patched");
        }
    });
}

void UDNSPatcherBase::WriteStaticHosts(const UPropertyList& a_hosts, bool& a_bWritten, const char* a_pszSource,
                                       const char* a_pszTmp)
{
    a_bWritten = false;
    DLOG(LOGLEVEL_EXTENDED, "WriteStaticHosts()", "enter", UPropertyList::toString(a_hosts));
    if (a_hosts.isEmpty()) {
        DLOG(LOGLEVEL_EXTENDED, "WriteStaticHosts()", "No static hosts ");
        return;
    }
    const int nPieces = a_hosts.getCount();
    if (nPieces % 2 != 0)
        DLOG(LOGLEVEL_ERROR, "WriteStaticHosts()", "Static hosts config looks incorrect. No. of entries=", nPieces);

    static const char* const kLabel = "UDNSPatcherBase::WriteStaticHosts()";
    const std::vector<hostsfile::Entry> entries = HostsEntries(a_hosts);
    // A link stays: the patched text goes to the file it leads to, if root may write there.
    const std::string target = HostsTextPath(a_pszSource);
    if (target.empty())
        return;
    // Nothing changes without the version to give back and the record of what goes in.
    std::string saved;
    std::string current;
    if (!ReadWhole(kHostsBackupPath, saved)) {
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to open", kHostsBackupPath, ErrorText());
        return;
    }
    if (!ReadWhole(a_pszSource, current)) {
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to open", a_pszSource, ErrorText());
        return;
    }
    if (m_bHostsWritten) {
        // Another program changed the file since this run wrote it: its edits are part of what
        // comes back at the end, also after a crash.
        // A file written anew is kept with its own owner and mode.
        const bool bEdited = hostsfile::CarriesTunnelEntries(current, entries);
        const std::string given = bEdited ? hostsfile::Unpatched(current, saved, entries) : current;
        if (given != saved) {
            if (!ReplaceFile(kHostsBackupPath, a_pszTmp, given, bEdited ? kHostsBackupPath : a_pszSource)) {
                DLOG(LOGLEVEL_ERROR, kLabel, "failed to write", kHostsBackupPath, ErrorText());
                return;
            }
            saved = given;
        }
    }
    if (!ReplaceFile(kHostsRecordPath, a_pszTmp, hostsfile::RecordText(entries), nullptr)) {
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to write", kHostsRecordPath, ErrorText());
        return;
    }
    std::vector<std::string> hidden;
    const std::string patched = hostsfile::Patched(saved, entries, &hidden);
    for (const std::string& line : hidden)
        DLOG(LOGLEVEL_STANDARD, "WriteStaticHosts()", "host entry already exists", Printable(CString(line)));
    const std::string tmp = target == a_pszSource ? std::string(a_pszTmp) : TmpBeside(target);
    if (!ReplaceFile(target.c_str(), tmp.c_str(), patched, kHostsBackupPath)) {
        DLOG(LOGLEVEL_ERROR, "WriteStaticHosts()", "failed to rename", tmp.c_str(), target.c_str(), ErrorText());
        return;
    }
    a_bWritten = true;
}

void UDNSPatcherBase::PatchResolvConf()
{
    uGuarded("UDNSPatcherBase::PatchResolvConf() - EXCEPTION", [&] {
        WriteResolvConf(m_strResolvConfPath, m_strResolvServers, m_strResolvSuffixes);
        if (m_bResolvConfPatched) {
            m_tResolvConfModified = fileModificationTime(m_strResolvConfPath);
            DLOG(LOGLEVEL_EXTENDED, "UDNSPatcherBase::PatchResolvConf()", m_strResolvConfPath, "modification time",
                 static_cast<long long>(m_tResolvConfModified));
        } else {
            DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::PatchResolvConf()", m_strResolvConfPath, "file not patched");
        }
    });
}

void UDNSPatcherBase::WriteResolvConf(const char* a_pszPath, const CString& a_strServers, const CString& a_strSuffixes)
{
    static const char* const kLabel = "UDNSPatcher::WriteResolvConf()";
    const CString strTmp = CString(a_pszPath) + kResolvTmpSuffix;
    if (!WriteTmpResolvConf(strTmp, a_strServers, a_strSuffixes))
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to backup", strTmp);
    FileAttributesGuard guard(a_pszPath);
    if (std::rename(strTmp, a_pszPath) != 0) {
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to rename", strTmp, a_pszPath, ErrorText());
        std::remove(strTmp);
        return;
    }
    m_bResolvConfPatched = true;
    // A file made from nothing has no unpatched attributes to keep.
    if (!m_bResolvConfCreated)
        guard.valid = RetrieveFileStats(CString(a_pszPath) + kResolvSavedSuffix, &guard.status);
}

bool UDNSPatcherBase::WriteTmpResolvConf(const char* a_pszTmp, const CString& a_strServers,
                                         const CString& a_strSuffixes)
{
    std::string text = kPatchMarker;
    text += '\n';
    if (!a_strSuffixes.IsEmpty())
        text += "search " + a_strSuffixes.toStdString() + "\n";
    UHashTable servers;
    servers.initFromValNameString(a_strServers, " ", "=");
    for (int i = 0; i < servers.getCount(); ++i)
        text += "nameserver " + servers.getNameByIndex(i).toStdString() + "\n";
    // Readable by every user: the resolver reads it in each process.
    if (!WriteNewFile(a_pszTmp, text, nullptr, 0644)) {
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::WriteTmpResolvConf()", "failed to open", a_pszTmp, ErrorText());
        return false;
    }
    return true;
}

int UDNSPatcherBase::Verify()
{
    if (m_bResolvConfPatched && fileModificationTime(m_strResolvConfPath) != m_tResolvConfModified) {
        DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::Verify()", "File has been changed", m_strResolvConfPath);
        KeepOtherResolvConf();
        PatchResolvConf();
    }
    if (m_bHostsPatched && fileModificationTime(kHostsPath) != m_tHostsModified) {
        DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::Verify()", "File has been changed", kHostsPath);
        PatchHosts();
    }
    return 0;
}

int UDNSPatcherBase::Restore()
{
    return RestoreFiles();
}

int UDNSPatcherBase::RestoreFiles()
{
    if (m_bStateKeysAdded) {
        m_strServiceId.Empty();
        m_bStateKeysAdded = false;
    }
    // A kept backup belongs to a live file that an earlier run patched: it comes back even when
    // this run's patch failed. A backup this run made and no patch used goes.
    if (m_bHostsPatched || m_bHostsWritten || m_hostsBackup == BackupState::Kept) {
        RestoreStaticHostsConfig(m_staticHosts);
    } else if (m_hostsBackup == BackupState::Made) {
        DiscardBackup(kHostsBackupPath);
        DiscardBackup(kHostsRecordPath);
    }
    m_tHostsModified = 0;
    m_bHostsPatched = false;
    m_bHostsWritten = false;
    m_hostsBackup = BackupState::None;
    const BackupState resolvBackup = m_resolvBackup;
    m_resolvBackup = BackupState::None;
    if (!m_bResolvConfPatched) {
        if (resolvBackup == BackupState::Kept)
            RestoreResolvConf(m_strResolvConfPath);
        else if (resolvBackup == BackupState::Made)
            DiscardBackup(CString(m_strResolvConfPath) + kResolvSavedSuffix);
        else if (m_bResolvConfCreated && FirstLineIsMarker(m_strResolvConfPath))
            RemoveResolvConf(); // made from nothing by a killed run: a repair without a patch
    } else {
        if (IsOtherResolvConf()) {
            // Rewritten by another program after the last pass: that version stays.
            DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::RestoreResolvConf()", "changed by another program, kept",
                 m_strResolvConfPath);
            DiscardBackup(CString(m_strResolvConfPath) + kResolvSavedSuffix);
        } else if (m_bResolvConfCreated) {
            RemoveResolvConf();
        } else {
            RestoreResolvConf(m_strResolvConfPath);
        }
        m_tResolvConfModified = 0;
        m_bResolvConfPatched = false;
    }
    return 0;
}

void UDNSPatcherBase::RemoveResolvConf()
{
    if (std::remove(m_strResolvConfPath) != 0 && errno != ENOENT)
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::RestoreResolvConf()", "failed to remove", m_strResolvConfPath,
             ErrorText());
}

void UDNSPatcherBase::RestoreStaticHostsConfig(UPropertyList a_hosts)
{
    DLOG(LOGLEVEL_EXTENDED, "UDNSPatcherBase::RestoreStaticHostsConfig()", "enter");
    if (a_hosts.isEmpty())
        return;
    GiveBackHosts(a_hosts);
}

void UDNSPatcherBase::GiveBackHosts(const UPropertyList& a_hosts)
{
    static const char* const kLabel = "UDNSPatcherBase::RestoreStaticHostsConfig()";
    std::string record;
    const std::vector<hostsfile::Entry> entries =
        ReadWhole(kHostsRecordPath, record) ? hostsfile::ParseRecord(record) : HostsEntries(a_hosts);
    std::string saved;
    std::string current;
    const bool bCurrent = ReadWhole(kHostsPath, current);
    if (!ReadWhole(kHostsBackupPath, saved)) {
        // The patched version stays: nothing says what else the file held.
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to open", kHostsBackupPath, ErrorText());
        DiscardBackup(kHostsRecordPath);
        return;
    }
    // The machine's form comes back: a hosts file that is a link stays one (an older version left
    // it replaced by a regular file, with the link as the backup: the link comes back), and the
    // text goes to the file the link leads to.
    const bool bLink = IsLink(kHostsPath);
    const bool bLinkSaved = !bLink && IsLink(kHostsBackupPath);
    const bool bUnchanged = bCurrent && current == hostsfile::Patched(saved, entries);
    if (bLink && !bCurrent) {
        DLOG(LOGLEVEL_STANDARD, kLabel, "link leads to no file any more, kept", kHostsPath);
        DiscardBackup(kHostsBackupPath);
    } else if ((!bCurrent || bUnchanged) && !bLink) {
        // Unchanged since the patch: the saved file comes back as it was, a link as the link.
        FileAttributesGuard guard(kHostsPath);
        guard.valid = !IsLink(kHostsBackupPath) && RetrieveFileStats(kHostsBackupPath, &guard.status);
        if (std::rename(kHostsBackupPath, kHostsPath) != 0) {
            DLOG(LOGLEVEL_ERROR, kLabel, "failed to rename", kHostsBackupPath, kHostsPath, ErrorText());
            guard.valid = false;
            return;
        }
    } else if (bUnchanged || hostsfile::CarriesTunnelEntries(current, entries)) {
        const std::string target = HostsTextPath(bLinkSaved ? kHostsBackupPath : kHostsPath);
        const std::string given = bUnchanged ? saved : hostsfile::Unpatched(current, saved, entries);
        const std::string tmp = target == kHostsPath ? std::string(kHostsTmpPath) : TmpBeside(target);
        if (target.empty() || !ReplaceFile(target.c_str(), tmp.c_str(), given, kHostsBackupPath)) {
            // Backup and record stay for the next start's repair.
            DLOG(LOGLEVEL_ERROR, kLabel, "failed to write", target.empty() ? kHostsPath : target.c_str(), ErrorText());
            return;
        }
        if (bLinkSaved && std::rename(kHostsBackupPath, kHostsPath) != 0)
            DLOG(LOGLEVEL_ERROR, kLabel, "failed to rename", kHostsBackupPath, kHostsPath, ErrorText());
        DiscardBackup(kHostsBackupPath);
    } else {
        DLOG(LOGLEVEL_STANDARD, kLabel, "written anew by another program, kept", kHostsPath);
        DiscardBackup(kHostsBackupPath);
    }
    DiscardBackup(kHostsRecordPath);
}

// A resolver configuration that is neither this system's text nor the tunnel's servers echoed
// (by the platform's configuration daemon, from the published DNS entity): another network's,
// which must outlive the tunnel. A version that names no other server would leave the machine
// pointing at the tunnel.
bool UDNSPatcherBase::IsOtherResolvConf()
{
    if (!PathExists(m_strResolvConfPath) || FirstLineIsMarker(m_strResolvConfPath))
        return false;
    CString strServers;
    CString strSuffixes;
    ReadResolvConf(m_strResolvConfPath, strServers, strSuffixes);
    UPropertyList servers;
    servers.initFromValNameString(strServers, "\n", ":");
    for (int i = 0; i < servers.getCount(); ++i)
        if (!ContainsEntry(m_strServers, servers.getValByIndex(i)))
            return true;
    return false;
}

// What another program wrote over the patched resolver configuration becomes the version to
// give back: the same file (a link stays a link), moved to the backup by a link beside it, so
// that the live path never goes missing.
void UDNSPatcherBase::KeepOtherResolvConf()
{
    static const char* const kLabel = "UDNSPatcherBase::Verify()";
    const CString strSaved = m_strResolvConfPath + kResolvSavedSuffix;
    if (!PathExists(m_strResolvConfPath)) {
        // Removed: at the end there is no file to give back.
        DiscardBackup(strSaved);
        m_bResolvConfCreated = true;
        return;
    }
    if (!IsOtherResolvConf())
        return;
    const CString strTmp = m_strResolvConfPath + kResolvTmpSuffix;
    std::remove(strTmp);
    if (link(m_strResolvConfPath, strTmp) != 0 || std::rename(strTmp, strSaved) != 0) {
        DLOG(LOGLEVEL_ERROR, kLabel, "failed to save", m_strResolvConfPath, strSaved, ErrorText());
        std::remove(strTmp);
        return;
    }
    DLOG(LOGLEVEL_STANDARD, kLabel, "another program's version kept for the end", m_strResolvConfPath);
    m_bResolvConfCreated = false;
    m_resolvBackup = BackupState::Made;
}

void UDNSPatcherBase::RestoreResolvConf(const char* a_pszPath)
{
    const CString strSaved = CString(a_pszPath) + kResolvSavedSuffix;
    FileAttributesGuard guard(a_pszPath);
    guard.valid = !IsLink(strSaved) && RetrieveFileStats(strSaved, &guard.status);
    if (std::rename(strSaved, a_pszPath) != 0)
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::RestoreResolvConf()", "failed to rename", strSaved, a_pszPath,
             ErrorText());
}
