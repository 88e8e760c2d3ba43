// The hosts file and the resolver configuration: backups, patched versions, re-patch on an
// outside change, restore.
#include <daemon/dns/UDNSPatcherBase.h>

#include "dns_text.h"

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <platform/auxiliary.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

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

// The host name of a hosts-file line: the second field (the first when there is only one).
CString HostNameOfLine(CString a_line)
{
    a_line.Replace('\t', ' ');
    const std::vector<CString> fields = Pieces(a_line);
    if (fields.empty())
        return CString();
    return fields.size() == 1 ? fields[0] : fields[1];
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

// fclose of a file written here; false when a write or the close failed.
bool CloseWritten(FILE* a_file)
{
    const bool ok = std::ferror(a_file) == 0;
    return std::fclose(a_file) == 0 && ok;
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
        if (!m_staticHosts.isEmpty())
            m_hostsBackup = BackupTextConfFile(kHostsPath, kHostsBackupPath);
        else
            RepairLeftHosts();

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

UDNSPatcherBase::BackupState UDNSPatcherBase::BackupTextConfFile(const char* a_pszSource, const char* a_pszBackup)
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
    if (IsLink(a_pszSource)) {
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

// A run killed while the hosts file was patched left the marker and the backup; a run without
// static hosts never patches it, so it puts the backup back now. A backup beside an unpatched
// file was never used and goes.
void UDNSPatcherBase::RepairLeftHosts()
{
    if (!PathExists(kHostsBackupPath))
        return;
    if (!FirstLineIsMarker(kHostsPath)) {
        DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::Init()", "backup that no patch used removed", kHostsBackupPath);
        DiscardBackup(kHostsBackupPath);
        return;
    }
    DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::Init()", "left patched by an earlier run, restored", kHostsPath);
    RestoreHostsBackup();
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

    FILE* src = std::fopen(a_pszSource, "re");
    if (!src) {
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::WriteStaticHosts()", "failed to open", a_pszSource, ErrorText());
        return;
    }
    FILE* tmp = std::fopen(a_pszTmp, "we");
    if (!tmp) {
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::WriteStaticHosts()", "failed to open", a_pszTmp, ErrorText());
        std::fclose(src);
        return;
    }
    std::fprintf(tmp, "%s\n", kPatchMarker);
    // Whole lines, however long: a line judged in pieces could lose a part of itself.
    CString line;
    while (ReadLine(src, line)) {
        bool bDrop = false;
        if (line.GetAt(0) != '#') {
            const CString host = HostNameOfLine(line);
            for (int i = 0; i < nPieces && !host.IsEmpty(); i += 2) {
                const CString name = a_hosts.getValByIndex(i);
                if (!name.IsEmpty() && name.CompareNoCase(host) == 0) {
                    DLOG(LOGLEVEL_STANDARD, "WriteStaticHosts()", "host entry already exists", name);
                    bDrop = true;
                    break;
                }
            }
        }
        if (!bDrop)
            std::fwrite(line.c_str(), 1, static_cast<size_t>(line.GetLength()), tmp);
    }
    const bool bReadOk = std::ferror(src) == 0;
    std::fclose(src);
    std::fputs("\n", tmp);
    for (int i = 0; i + 1 < nPieces; i += 2) {
        const CString name = a_hosts.getValByIndex(i);
        const CString address = a_hosts.getValByIndex(i + 1);
        if (!name.IsEmpty() && !address.IsEmpty())
            std::fprintf(tmp, "%s %s\n", address.c_str(), name.c_str());
    }
    if (!CloseWritten(tmp) || !bReadOk) {
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::WriteStaticHosts()", "failed to write", a_pszTmp, ErrorText());
        std::remove(a_pszTmp);
        return;
    }
    FileAttributesGuard guard(a_pszSource);
    guard.valid = RetrieveFileStats(kHostsBackupPath, &guard.status);
    if (std::rename(a_pszTmp, a_pszSource) != 0) {
        DLOG(LOGLEVEL_ERROR, "WriteStaticHosts()", "failed to rename", a_pszTmp, a_pszSource, ErrorText());
        std::remove(a_pszTmp);
        guard.valid = false;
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
    FILE* f = std::fopen(a_pszTmp, "we");
    if (!f) {
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::WriteTmpResolvConf()", "failed to open", a_pszTmp, ErrorText());
        return false;
    }
    std::fprintf(f, "%s\n", kPatchMarker);
    if (!a_strSuffixes.IsEmpty())
        std::fprintf(f, "search %s\n", a_strSuffixes.c_str());
    UHashTable servers;
    servers.initFromValNameString(a_strServers, " ", "=");
    for (int i = 0; i < servers.getCount(); ++i)
        std::fprintf(f, "nameserver %s\n", servers.getNameByIndex(i).c_str());
    if (!CloseWritten(f)) {
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::WriteTmpResolvConf()", "failed to write", a_pszTmp, ErrorText());
        std::remove(a_pszTmp);
        return false;
    }
    return true;
}

int UDNSPatcherBase::Verify()
{
    if (m_bResolvConfPatched && fileModificationTime(m_strResolvConfPath) != m_tResolvConfModified) {
        DLOG(LOGLEVEL_STANDARD, "UDNSPatcherBase::Verify()", "File has been changed", m_strResolvConfPath);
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
    if (m_bHostsPatched || m_bHostsWritten || m_hostsBackup == BackupState::Kept)
        RestoreStaticHostsConfig(m_staticHosts);
    else if (m_hostsBackup == BackupState::Made)
        DiscardBackup(kHostsBackupPath);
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
    } else {
        if (m_bResolvConfCreated) {
            if (std::remove(m_strResolvConfPath) != 0 && errno != ENOENT)
                DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::RestoreResolvConf()", "failed to remove", m_strResolvConfPath,
                     ErrorText());
        } else {
            RestoreResolvConf(m_strResolvConfPath);
        }
        m_tResolvConfModified = 0;
        m_bResolvConfPatched = false;
    }
    return 0;
}

void UDNSPatcherBase::RestoreStaticHostsConfig(UPropertyList a_hosts)
{
    DLOG(LOGLEVEL_EXTENDED, "UDNSPatcherBase::RestoreStaticHostsConfig()", "enter");
    if (a_hosts.isEmpty())
        return;
    RestoreHostsBackup();
}

void UDNSPatcherBase::RestoreHostsBackup()
{
    FileAttributesGuard guard(kHostsPath);
    // A link comes back as it was; its target's attributes are not ours to set.
    guard.valid = !IsLink(kHostsBackupPath) && RetrieveFileStats(kHostsBackupPath, &guard.status);
    if (std::rename(kHostsBackupPath, kHostsPath) != 0)
        DLOG(LOGLEVEL_ERROR, "UDNSPatcherBase::RestoreStaticHostsConfig()", "failed to rename", kHostsBackupPath,
             kHostsPath, ErrorText());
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
