// UDNSPatcherBase: points name resolution at the tunnel through two text files, the hosts file
// and the resolver configuration, and puts both back at the end of the tunnel.
//
// Caller: the daemon's main thread only, in this order: Init (once per connection, with the
// start configuration), Patch, Verify on every pass of the main loop, Restore; the whole cycle
// may run again on the same object. Nothing here throws: failures are logged and leave the files
// as the failure table of each operation says. New file versions are written beside the live file
// and renamed over it, with the unpatched file's owner and mode. The backup is the version to give
// back: made once before the first change, and replaced by another program's version when that
// program rewrites a patched file while the tunnel runs. At the end (and at the next Init after a
// kill) the hosts file loses only the tunnel's own entries, so lines other programs added stay; a
// resolver configuration another program wrote after the patch is the one that stays. A backup
// that no patch used is replaced and never restored over a newer file. A resolver configuration
// that is a link is saved as that link and comes back as it when nobody changed the patched file.
// A hosts file that is a link stays one throughout: its text is saved, patched and given back in
// the file the link leads to, and only when that file and every folder above it are root's alone
// (else the hosts file is left unpatched, logged).
// Destroying a patcher puts back what it still has patched (the files, not the subclass's
// dynamic-store entries).
#pragma once

#include <base/CString.h>
#include <base/UPropertyList.h>

#include <sys/stat.h>

#include <cstdint>

// The files, in one place.
inline constexpr const char* kHostsPath = "/etc/hosts";
inline constexpr const char* kHostsTmpPath = "/etc/.hosts.tmp";
inline constexpr const char* kHostsBackupPath = "/etc/.hosts.bkp";
// The names and addresses a run puts in the hosts file, written (root only) before it does.
inline constexpr const char* kHostsRecordPath = "/etc/.hosts.tunnel";
inline constexpr const char* kResolvTmpSuffix = ".qx-tmp";
inline constexpr const char* kResolvSavedSuffix = ".qx-saved";
// First line of every file this system writes.
inline constexpr const char* kPatchMarker = "#V7 Azurezar Ozo. :File modified by VPN process";

// Keeps a file's owner and mode (taken from another file with RetrieveFileStats) and sets them on
// a_path when it goes out of scope, when `valid` was set.
class FileAttributesGuard {
public:
    explicit FileAttributesGuard(const char* a_path);
    ~FileAttributesGuard();
    FileAttributesGuard(const FileAttributesGuard&) = delete;
    FileAttributesGuard& operator=(const FileAttributesGuard&) = delete;

    CString path;
    struct stat status;
    bool valid;
};

// stat of a_path into a_status; false (logged "failed to retrieve file stats") on failure.
bool RetrieveFileStats(const char* a_path, struct stat* a_status);

// True when an IPv6 datagram socket can be made (closed at once).
bool IsIPv6Available();

class UDNSPatcherBase {
public:
    UDNSPatcherBase();
    virtual ~UDNSPatcherBase();
    UDNSPatcherBase(const UDNSPatcherBase&) = delete;
    UDNSPatcherBase& operator=(const UDNSPatcherBase&) = delete;

    // Reads the start configuration, computes the server and domain lists, makes the backups.
    // → 0, or -1 when something unexpected failed inside (logged).
    virtual int Init(UPropertyList a_props);
    // PatchHosts, then PatchResolvConf.
    virtual void Patch();
    // Writes again a patched file whose modification time (whole seconds) moved; what another
    // program wrote there first becomes the version to give back. → 0.
    virtual int Verify();
    // Gives back every file this run patched: the hosts file without the tunnel's entries, the
    // resolver file as saved or as another program rewrote it (or removed when it did not
    // exist). → 0. Init followed by Restore, with no Patch, repairs what a killed run left.
    virtual int Restore();

protected:
    void PatchHosts();
    void PatchResolvConf();
    void WriteStaticHosts(const UPropertyList& a_hosts, bool& a_bWritten, const char* a_pszSource,
                          const char* a_pszTmp);
    void WriteResolvConf(const char* a_pszPath, const CString& a_strServers, const CString& a_strSuffixes);
    bool WriteTmpResolvConf(const char* a_pszTmp, const CString& a_strServers, const CString& a_strSuffixes);
    void ReadResolvConf(const char* a_pszPath, CString& a_strServers, CString& a_strSuffixes);
    // What a connection's Init found or made of a backup.
    enum class BackupState { None, Made, Kept };
    // → Made (a fresh copy), Kept (left by a run that patched the live file) or None (failed).
    // A link is saved as the link (a_bLinkAsLink) or as the text it leads to.
    BackupState BackupTextConfFile(const char* a_pszSource, const char* a_pszBackup, bool a_bLinkAsLink = true);
    void DiscardBackup(const char* a_pszBackup);
    // A killed run's hosts entries out of the current file, its backup and record gone.
    void RepairLeftHosts();
    // The hosts file without the entries of the record (else a_hosts), then no backup or record.
    void GiveBackHosts(const UPropertyList& a_hosts);
    // Verify found the resolver configuration rewritten: what is there now is what comes back.
    void KeepOtherResolvConf();
    bool IsOtherResolvConf();
    void RemoveResolvConf();
    void RestoreStaticHostsConfig(UPropertyList a_hosts);
    void RestoreResolvConf(const char* a_pszPath);

    CString m_strServiceId;
    CString m_strClientIP;
    CString m_strServerIP;
    CString m_strClientIPv6;
    CString m_strServerIPv6;
    CString m_strInterface;
    CString m_strResolvSuffixes;
    CString m_strResolvServers;
    CString m_strSplitSuffixes;
    CString m_strSuffixes;
    CString m_strServers;
    CString m_strStaticHosts;
    UPropertyList m_staticHosts;
    int64_t m_tResolvConfModified = 0;
    int64_t m_tHostsModified = 0;
    CString m_strResolvConfPath;
    bool m_bStateKeysAdded = false;
    bool m_bResolvConfPatched = false;
    bool m_bHostsPatched = false;
    // This run replaced the hosts file at least once: Restore puts the backup back even when a
    // later re-patch failed and cleared m_bHostsPatched.
    bool m_bHostsWritten = false;
    // The resolver configuration did not exist before this system first wrote it: Restore removes it.
    bool m_bResolvConfCreated = false;
    BackupState m_hostsBackup = BackupState::None;
    BackupState m_resolvBackup = BackupState::None;

private:
    int RestoreFiles(); // the base's own Restore, also run by the destructor
};
