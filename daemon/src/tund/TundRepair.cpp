// The repair of what a killed daemon left on the machine.
#include <daemon/tund/TundRepair.h>

#include <daemon/dns/UDNSPatcher.h>
#include <daemon/proxy/SystemProxyHelper.h>
#include <daemon/tund/TundPaths.h>

#include <base/RootFiles.h>
#include <base/UErrorLog.h>
#include <platform/DynamicStore.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace {

const char* const kFn = "TundRepair";

bool Exists(const char* a_pszPath)
{
    return ::access(a_pszPath, F_OK) == 0;
}

bool StartsWithMarker(const char* a_pszPath)
{
    char line[128] = {};
    const int fd = ::open(a_pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::read(fd, line, sizeof(line) - 1);
    ::close(fd);
    const size_t nMarker = std::strlen(kPatchMarker);
    return n >= static_cast<ssize_t>(nMarker) && std::memcmp(line, kPatchMarker, nMarker) == 0;
}

// What the DNS patcher of a killed run left: a backup, a patched file, the VPN service's entities.
bool DnsLeft()
{
    if (Exists(kHostsBackupPath) || Exists(CString(kResolvConfPath) + kResolvSavedSuffix) ||
        StartsWithMarker(kHostsPath) || StartsWithMarker(kResolvConfPath))
        return true;
    try {
        DynamicStore store;
        for (const char* entity : {"IPv4", "IPv6", "DNS"}) {
            const CString key = CString("State:/Network/Service/") + kQ7ServiceID + "/" + entity;
            if (CFPropertyListRef value = store.copyKey(key.GetString())) {
                CFRelease(value);
                return true;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

// Proxy settings a killed run saved and never put back (a service's saved copy is in the store),
// or its record of proxies state writes.
bool ProxySettingsLeft()
{
    try {
        DynamicStore store;
        const void* patternText[] = {CFSTR("Setup:/Network/Service/[^/]+/OriginalProxies")};
        CFHolder<CFStringRef> record(CFStringCreateWithCString(nullptr, kProxiesStateRecordKey, kCFStringEncodingUTF8));
        const void* keyText[] = {record.get()};
        CFHolder<CFArrayRef> patterns(CFArrayCreate(nullptr, patternText, 1, &kCFTypeArrayCallBacks));
        CFHolder<CFArrayRef> keys(CFArrayCreate(nullptr, keyText, 1, &kCFTypeArrayCallBacks));
        CFDictionaryRef found = store.copyMultipleKey(keys.get(), patterns.get());
        const bool bLeft = found && CFDictionaryGetCount(found) > 0;
        if (found)
            CFRelease(found);
        return bLeft;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

int AcquireTundLock(int a_nWaitMs, bool* a_pbHeld)
{
    if (a_pbHeld)
        *a_pbHeld = false;
    // The package makes the run folders; one removed since comes back, root's, rather than
    // leave the daemon without its lock and record.
    for (const char* pszFolder : {TUND_FOLDER, TUND_FOLDER "/var", TUND_FOLDER "/var/run", TUND_FOLDER "/var/log"})
        q7::system::MakeRootFolder(pszFolder, 0755);
    const int fd = ::open(TUND_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot open %1: %2", TUND_LOCK_FILE, std::strerror(errno));
        return -1;
    }
    if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0600) != 0)
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot make %1 root-only: %2", TUND_LOCK_FILE, std::strerror(errno));
    // A killed daemon's front end holds nothing: only the waiting is for a daemon still ending.
    for (int nWaited = 0;; nWaited += 100) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (nWaited >= a_nWaitMs) {
            if (a_pbHeld)
                *a_pbHeld = true;
            break;
        }
        ::usleep(100 * 1000);
    }
    ::close(fd);
    return -1;
}

int RepairLeftChanges(RouteRecord& a_record)
{
    int nResult = TUND_REPAIR_NOTHING;
    if (a_record.Load() != 0) {
        // Not this system's record: set aside for a look, never acted on.
        ::rename(TUND_ROUTE_RECORD_FILE, TUND_ROUTE_RECORD_FILE ".refused");
        nResult = TUND_REPAIR_REFUSED;
    } else if (a_record.OutstandingCount() > 0) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Route changes of an earlier run found: %1", a_record.OutstandingCount());
        nResult = a_record.PutBack() == 0 ? TUND_REPAIR_DONE : TUND_REPAIR_OWED;
        a_record.Compact();
    } else if (Exists(TUND_ROUTE_RECORD_FILE)) {
        a_record.Compact();
    }
    const bool bDnsLeft = DnsLeft();
    if (bDnsLeft) {
        try {
            UDNSPatcher dns;
            dns.RepairLeft();
        } catch (const std::exception&) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "DNS configuration not repaired");
        }
    }
    // The proxy helper's restore gives back the saved settings and takes back the proxies state
    // the killed daemon recorded as its own, and no other.
    const bool bProxyLeft = ProxySettingsLeft();
    if (bProxyLeft) {
        try {
            SystemProxyHelper proxy;
            if (proxy.RestoreSystemProxySettings() != 0)
                ULOG_FN(LOGLEVEL_STANDARD, kFn, "No saved proxy settings");
            if (proxy.clearProxiesState() != 0)
                ULOG_FN(LOGLEVEL_ERROR, kFn, "Proxy settings not repaired");
        } catch (const std::exception&) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Proxy settings not repaired");
        }
    }
    if ((bDnsLeft || bProxyLeft) && nResult == TUND_REPAIR_NOTHING)
        nResult = TUND_REPAIR_DONE;
    return nResult;
}

int RunTundRepair()
{
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Repair of what an ended daemon left");
    bool bHeld = false;
    const int fd = AcquireTundLock(5000, &bHeld);
    if (fd < 0) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, bHeld ? "A tunnel daemon runs: nothing repaired" : "Nothing to repair");
        return bHeld ? TUND_REPAIR_REFUSED : TUND_REPAIR_NOTHING;
    }
    // Holding the lock, a pid file names a daemon that died without its end.
    if (::unlink(TUND_PID_FILE) == 0)
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Pid file of an ended daemon removed");
    RouteRecord record(TUND_ROUTE_RECORD_FILE);
    const int r = RepairLeftChanges(record);
    SetRouteChangeRecord(nullptr);
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Repair result %1", r);
    ::close(fd);
    return r;
}
