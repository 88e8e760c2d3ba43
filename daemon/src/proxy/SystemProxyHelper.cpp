#include <daemon/proxy/SystemProxyHelper.h>
#include <daemon/proxy/UProxy.h>

#include <base/UErrorLog.h>
#include <platform/GetCFString.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <vector>

const char* const kQ7ServiceID = "V7IdedaradIvediraDUD";
// Kept in the store beside the keys it describes, so that it lasts exactly as long as they do.
const char* const kProxiesStateRecordKey = "State:/Network/Service/V7IdedaradIvediraDUD/TundProxiesState";

namespace {

const CFStringRef kWritten = CFSTR("Written");
const CFStringRef kReplaced = CFSTR("Replaced");

CString SetupKey(const CString& a_id)
{
    return CString("Setup:/Network/Service/") + a_id + "/Proxies";
}
CString BackupKey(const CString& a_id)
{
    return CString("Setup:/Network/Service/") + a_id + "/OriginalProxies";
}
CString StateKey(const CString& a_id)
{
    return CString("State:/Network/Service/") + a_id + "/Proxies";
}

// Values of the wrong type read as absent.
CFTypeRef Typed(CFDictionaryRef a_dict, const void* a_key, CFTypeID a_type)
{
    if (!a_dict || CFGetTypeID(a_dict) != CFDictionaryGetTypeID())
        return nullptr;
    CFTypeRef v = CFDictionaryGetValue(a_dict, a_key);
    return v && CFGetTypeID(v) == a_type ? v : nullptr;
}

CString Text(CFTypeRef a_str)
{
    if (!a_str || CFGetTypeID(a_str) != CFStringGetTypeID())
        return CString();
    return CString(GetCFString(static_cast<CFStringRef>(a_str)));
}

CFDictionaryRef AsDictionary(CFPropertyListRef a_value)
{
    if (a_value && CFGetTypeID(a_value) != CFDictionaryGetTypeID()) {
        CFRelease(a_value);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(a_value);
}

// 1: flag set; 0: present but 0 or not a whole 32-bit number; -1: absent.
int Flag(CFDictionaryRef a_dict, CFStringRef a_key)
{
    if (!a_dict)
        return -1;
    CFTypeRef v = CFDictionaryGetValue(a_dict, a_key);
    if (!v)
        return -1;
    SInt32 n = 0;
    if (CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n))
        return 0;
    return n != 0 ? 1 : 0;
}

// A services' proxies state key, "State:/Network/Service/<id>/Proxies": the only keys a record
// entry may name.
bool IsProxiesStateKey(const std::string& a_key)
{
    static const std::string kHead = "State:/Network/Service/";
    static const std::string kTail = "/Proxies";
    if (a_key.size() <= kHead.size() + kTail.size() || a_key.compare(0, kHead.size(), kHead) != 0 ||
        a_key.compare(a_key.size() - kTail.size(), kTail.size(), kTail) != 0)
        return false;
    return a_key.find('/', kHead.size()) == a_key.size() - kTail.size();
}

CFMutableDictionaryRef NewDictionary()
{
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

} // namespace

CString SFormatProxyHost(const char* a_pszHost)
{
    CString host(a_pszHost);
    host.TrimLeft();
    host.TrimRight();
    if (host.Find(':') >= 0 && host.GetAt(0) != '[')
        return CString("[") + host + "]";
    return host;
}

SystemProxyHelper::SystemProxyHelper() : m_session(CFSTR("SystemProxyHelperTund"))
{
    ULOG_EXT("Initialization...");
    RefreshSystemProxySettings();
}

SystemProxyHelper::~SystemProxyHelper()
{
    ULOG_EXT("Destroying...");
    clearProxiesState();
    if (m_snapshot)
        CFRelease(m_snapshot);
}

CString SystemProxyHelper::GetPrimaryInterfaceValue(const void* a_key)
{
    CFDictionaryRef global = AsDictionary(m_session.copyKey("State:/Network/Global/IPv4"));
    if (!global) {
        ULOG_STD("Error retrieving global IPv4 entity");
        return CString();
    }
    CFTypeRef v = Typed(global, a_key, CFStringGetTypeID());
    CString result;
    if (!v)
        ULOG_STD("Error retrieving primary interface value");
    else
        result = Text(v);
    CFRelease(global);
    return result;
}

CString SystemProxyHelper::GetPrimaryServiceID()
{
    return GetPrimaryInterfaceValue(kSCDynamicStorePropNetPrimaryService);
}

CString SystemProxyHelper::GetPrimaryInterfaceName()
{
    return GetPrimaryInterfaceValue(kSCDynamicStorePropNetPrimaryInterface);
}

CFDictionaryRef SystemProxyHelper::CopyOriginalSystemProxy()
{
    ULOG_EXT("Retreiving original system proxy settings");
    // Once saved, the settings stay with the service they came from.
    CString id = m_strSavedServiceID.IsEmpty() ? GetPrimaryServiceID() : m_strSavedServiceID;
    if (id.IsEmpty()) {
        ULOG_ERROR("Cannot read primary interface ID");
        return nullptr;
    }
    const CString backupKey = BackupKey(id);
    KeepOtherServiceSettings(id);
    if (CFDictionaryRef saved = AsDictionary(m_session.copyKey(backupKey))) {
        m_strSavedServiceID = id;
        return saved;
    }
    CFDictionaryRef setup = AsDictionary(m_session.copyKey(SetupKey(id)));
    if (!setup) {
        ULOG_ERROR("Cannot read proxy settings from primary service");
        return nullptr;
    }
    ULOG_EXT("Successfully read proxy settings from primary service");
    if (!m_session.setKey(backupKey, setup)) {
        ULOG_STD("Failed to set original proxy settings: %1", backupKey);
        CFRelease(setup);
        return nullptr;
    }
    m_strSavedServiceID = id;
    return setup;
}

// The service's own settings, once another program wrote them over the saved ones (they name no
// PAC script of this daemon), are what the restore gives back: the backup follows them, so that a
// crash then gives them back too.
void SystemProxyHelper::KeepOtherServiceSettings(const CString& a_id)
{
    CFDictionaryRef backup = AsDictionary(m_session.copyKey(BackupKey(a_id)));
    if (!backup)
        return;
    CFDictionaryRef setup = AsDictionary(m_session.copyKey(SetupKey(a_id)));
    const CString url = Text(Typed(setup, kSCPropNetProxiesProxyAutoConfigURLString, CFStringGetTypeID()));
    if (setup && url.Find(kProxyPacURL) != 0 && !CFEqual(setup, backup)) {
        if (m_session.setKey(BackupKey(a_id), setup))
            ULOG_STD("Proxy settings another program wrote kept for the restore", a_id);
        else
            ULOG_STD("Failed to set original proxy settings: %1", BackupKey(a_id));
    }
    if (setup)
        CFRelease(setup);
    CFRelease(backup);
}

CFDictionaryRef SystemProxyHelper::GetCurrentSystemProxy()
{
    ULOG_EXT("Getting current system proxy settings dictionary");
    if (!m_snapshot)
        RefreshSystemProxySettings();
    return m_snapshot;
}

CFMutableDictionaryRef SystemProxyHelper::CopyCurrentSystemProxy()
{
    CFDictionaryRef current = GetCurrentSystemProxy();
    if (!current)
        return nullptr;
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, current);
    if (copy)
        CFDictionaryRemoveValue(copy, CFSTR("__SCOPED__"));
    return copy;
}

void SystemProxyHelper::RefreshSystemProxySettings()
{
    ULOG_EXT("Getting system proxy settings");
    if (m_snapshot) {
        CFRelease(m_snapshot);
        m_snapshot = nullptr;
    }
    m_snapshot = AsDictionary(m_session.copyProxies());
    if (!m_snapshot)
        ULOG_EXT("Cannot read system proxy settings");
}

int SystemProxyHelper::UpdateServiceProxySettings(const CString& a_strServiceID, CFDictionaryRef a_settings)
{
    CFDictionaryRef setup = AsDictionary(m_session.copyKey(SetupKey(a_strServiceID)));
    // The service's own configuration with an enabled PAC URL is replaced where it stands.
    const CString pac = GetPacSettings(setup);
    const CString target = pac.IsEmpty() ? StateKey(a_strServiceID) : SetupKey(a_strServiceID);
    int result = -1;
    const bool ok =
        pac.IsEmpty() ? SetProxiesState(target, a_settings) : a_settings && m_session.setKey(target, a_settings);
    if (ok) {
        ULOG_EXT("Updated system proxy settings successfully");
        result = 0;
    } else {
        ULOG_STD("Failed to update system proxy settings");
    }
    if (setup)
        CFRelease(setup);
    return result;
}

int SystemProxyHelper::UpdateSystemProxySettings(CFDictionaryRef a_settings)
{
    ULOG_EXT("Updating system proxy settings");
    CString id = GetPrimaryServiceID();
    if (id.IsEmpty()) {
        ULOG_STD("Failed to retrieve primary interface service ID");
        return -1;
    }
    return UpdateServiceProxySettings(id, a_settings);
}

void SystemProxyHelper::RemoveOwnKey(const char* a_key)
{
    CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key, kCFStringEncodingUTF8));
    CFHolder<CFPropertyListRef> value(key ? m_session.copyKey(key.get()) : nullptr);
    if (value && !m_session.removeKey(key.get()))
        ULOG_STD("Failed to remove proxy state key", a_key);
}

bool SystemProxyHelper::SetProxiesState(const CString& a_key, CFDictionaryRef a_settings)
{
    if (!a_settings)
        return false;
    CFHolder<CFStringRef> key(CFStringCreateWithCString(nullptr, a_key, kCFStringEncodingUTF8));
    if (!key)
        return false;
    CFHolder<CFDictionaryRef> record(AsDictionary(m_session.copyKey(kProxiesStateRecordKey)));
    CFHolder<CFMutableDictionaryRef> updated(record ? CFDictionaryCreateMutableCopy(nullptr, 0, record.get())
                                                    : NewDictionary());
    CFHolder<CFMutableDictionaryRef> entry(NewDictionary());
    if (!updated || !entry)
        return false;
    CFHolder<CFPropertyListRef> current(m_session.copyKey(key.get()));
    const CFTypeRef earlier = record ? Typed(record.get(), key.get(), CFDictionaryGetTypeID()) : nullptr;
    // What the end puts back: the value before this daemon's first write, unless another program
    // wrote the key since this daemon's last one; then that program's value.
    const CFDictionaryRef earlierEntry = static_cast<CFDictionaryRef>(earlier);
    const CFTypeRef written = earlierEntry ? CFDictionaryGetValue(earlierEntry, kWritten) : nullptr;
    const CFTypeRef replaced = written && current && CFEqual(written, current.get())
                                   ? CFDictionaryGetValue(earlierEntry, kReplaced)
                                   : current.get();
    if (replaced)
        CFDictionarySetValue(entry.get(), kReplaced, replaced);
    CFDictionarySetValue(entry.get(), kWritten, a_settings);
    CFDictionarySetValue(updated.get(), key.get(), entry.get());
    // No write without its record.
    if (!m_session.setKey(kProxiesStateRecordKey, updated.get())) {
        ULOG_STD("Failed to record the proxies state", a_key);
        return false;
    }
    return m_session.setKey(a_key, a_settings);
}

int SystemProxyHelper::clearProxiesState()
{
    try {
        CFHolder<CFDictionaryRef> record(AsDictionary(m_session.copyKey(kProxiesStateRecordKey)));
        // The VPN service's own state is the daemon's whoever wrote it last (an older run, too).
        if (!record) {
            RemoveOwnKey(StateKey(kQ7ServiceID));
            return 0;
        }
        const CFIndex count = CFDictionaryGetCount(record.get());
        std::vector<const void*> keys(static_cast<size_t>(count));
        std::vector<const void*> entries(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(record.get(), keys.data(), entries.data());
        for (CFIndex i = 0; i < count; ++i) {
            const CString key = Text(keys[static_cast<size_t>(i)]);
            const CFDictionaryRef entry = static_cast<CFDictionaryRef>(entries[static_cast<size_t>(i)]);
            if (!IsProxiesStateKey(key.toStdString()) || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
                ULOG_STD("Proxies state record entry ignored", key);
                continue;
            }
            if (key == StateKey(kQ7ServiceID))
                continue; // below
            CFHolder<CFPropertyListRef> current(m_session.copyKey(key));
            const CFTypeRef written = CFDictionaryGetValue(entry, kWritten);
            const CFTypeRef replaced = CFDictionaryGetValue(entry, kReplaced);
            if (!current)
                continue;
            if (!written || !CFEqual(current.get(), written)) {
                ULOG_STD("Proxies state another program wrote kept", key);
                continue;
            }
            const bool ok = replaced ? m_session.setKey(key, replaced)
                                     : m_session.removeKey(static_cast<CFStringRef>(keys[static_cast<size_t>(i)]));
            if (!ok)
                ULOG_STD("Failed to remove proxy state key", key);
        }
        RemoveOwnKey(StateKey(kQ7ServiceID));
        RemoveOwnKey(kProxiesStateRecordKey);
        return 0;
    } catch (const std::exception& e) {
        ULOG_ERROR("EXCEPTION caught: SystemProxyHelper::clearProxiesState() - EXCEPTION", e.what());
        return -1;
    }
}

int SystemProxyHelper::RestoreSystemProxySettings()
{
    ULOG_EXT("Restoring system proxy settings");
    clearProxiesState();
    CFDictionaryRef saved = CopyOriginalSystemProxy();
    if (!saved) {
        ULOG_ERROR("Cannot read proxy settings from primary service");
        return -1;
    }
    ULOG_EXT("Successfully read proxy settings from primary service");
    // CopyOriginalSystemProxy found the service; its settings go back there.
    const CString id = m_strSavedServiceID;
    if (UpdateServiceProxySettings(id, saved) != 0)
        ULOG_ERROR("Failed to restore system proxy settings");
    else
        ULOG_EXT("Proxy settings successfully restored");
    if (!id.IsEmpty()) {
        CFStringRef key = CFStringCreateWithCString(nullptr, BackupKey(id), kCFStringEncodingUTF8);
        m_session.removeKey(key);
        CFRelease(key);
    }
    m_strSavedServiceID.Empty();
    CFRelease(saved);
    return 0;
}

CFDictionaryRef SystemProxyHelper::CopyQ7ServiceProxySettings()
{
    ULOG_EXT("Getting Q7 Service proxy settings");
    CFDictionaryRef settings = AsDictionary(m_session.copyKey(StateKey(kQ7ServiceID)));
    if (!settings)
        ULOG_EXT("no Q7 proxy settings available");
    return settings;
}

int SystemProxyHelper::UpdateQ7ServiceProxySettings(CFDictionaryRef a_settings)
{
    ULOG_EXT("Updating Q7 proxy settings");
    if (SetProxiesState(StateKey(kQ7ServiceID), a_settings))
        return 0;
    ULOG_STD("Failed to update Q7 proxy settings");
    return -1;
}

bool SystemProxyHelper::isProxyEnabled()
{
    bool enabled =
        !GetPacSettings(nullptr).IsEmpty() || !GetHTTPProxySettings().IsEmpty() || !GetHTTPSProxySettings().IsEmpty();
    ULOG_EXT("Proxy enabled", enabled);
    return enabled;
}

CString SystemProxyHelper::GetPacSettings(CFDictionaryRef a_settings)
{
    ULOG_EXT("Getting url to pac file");
    CString result;
    if (!a_settings) {
        ULOG_EXT("Searching for PAC file from snapshot dictionary");
        a_settings = m_snapshot;
    }
    if (!a_settings) {
        ULOG_ERROR("Reference to system proxy configuration dictionary is empty");
    } else {
        int flag = Flag(a_settings, kSCPropNetProxiesProxyAutoConfigEnable);
        if (flag == 0) {
            ULOG_EXT("Proxy Auto Configuration is disabled");
        } else if (flag == 1) {
            ULOG_EXT("Proxy Auto Configuration is enabled");
            CFTypeRef url = Typed(a_settings, kSCPropNetProxiesProxyAutoConfigURLString, CFStringGetTypeID());
            if (url)
                result = Text(url);
            else
                ULOG_ERROR("Cannot find URL settings for pac file");
        }
    }
    ULOG_EXT("PAC file url", result);
    return result;
}

CString SystemProxyHelper::ReadProxy(const char* a_word, CFStringRef a_enable, CFStringRef a_host, CFStringRef a_port,
                                     const char* a_hostName, const char* a_portName)
{
    ULOGF(LOGLEVEL_EXTENDED, "Getting %s proxy settings", a_word);
    CString result;
    if (!m_snapshot) {
        ULOG_ERROR("Reference to system proxy configuration dictionary is empty");
    } else {
        int flag = Flag(m_snapshot, a_enable);
        if (flag == 0) {
            ULOGF(LOGLEVEL_EXTENDED, "%s proxy is disabled", a_word);
        } else if (flag == 1) {
            ULOGF(LOGLEVEL_EXTENDED, "%s proxy is enabled", a_word);
            CFTypeRef host = Typed(m_snapshot, a_host, CFStringGetTypeID());
            CFTypeRef port = Typed(m_snapshot, a_port, CFNumberGetTypeID());
            SInt32 n = 0;
            if (!host)
                ULOGF(LOGLEVEL_ERROR, "Cannot find %s settings", a_hostName);
            else if (!port)
                ULOGF(LOGLEVEL_ERROR, "Cannot find %s settings", a_portName);
            else if (!CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberSInt32Type, &n))
                ULOG_ERROR("Cannot convert CFNumber");
            else
                result.Format("%s:%d", static_cast<const char*>(SFormatProxyHost(Text(host))), n);
        }
    }
    ULOGF(LOGLEVEL_EXTENDED, "%s proxy settings, %s", a_word, static_cast<const char*>(result));
    return result;
}

CString SystemProxyHelper::GetHTTPProxySettings()
{
    return ReadProxy("HTTP", kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy, kSCPropNetProxiesHTTPPort,
                     "kSCPropNetProxiesHTTPProxy", "kSCPropNetProxiesHTTPPort");
}

CString SystemProxyHelper::GetHTTPSProxySettings()
{
    return ReadProxy("HTTPS", kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy, kSCPropNetProxiesHTTPSPort,
                     "kSCPropNetProxiesHTTPSProxy", "kSCPropNetProxiesHTTPSPort");
}

CString SystemProxyHelper::GetFtpProxySettings()
{
    return ReadProxy("FTP", kSCPropNetProxiesFTPEnable, kSCPropNetProxiesFTPProxy, kSCPropNetProxiesFTPPort,
                     "kSCPropNetProxiesFTPProxy", "kSCPropNetProxiesFTPPort");
}

CString SystemProxyHelper::GetGopherProxySettings()
{
    return ReadProxy("Gopher", kSCPropNetProxiesGopherEnable, kSCPropNetProxiesGopherProxy, kSCPropNetProxiesGopherPort,
                     "kSCPropNetProxiesGopherProxy", "kSCPropNetProxiesGopherPort");
}

CString SystemProxyHelper::GetSocksProxySettings()
{
    return ReadProxy("SOCKS", kSCPropNetProxiesSOCKSEnable, kSCPropNetProxiesSOCKSProxy, kSCPropNetProxiesSOCKSPort,
                     "kSCPropNetProxiesSOCKSProxy", "kSCPropNetProxiesSOCKSPort");
}

CString SystemProxyHelper::GetExceptionsListSettings()
{
    ULOG_EXT("Getting exception list");
    CString result;
    if (!m_snapshot) {
        ULOG_ERROR("Reference to system proxy configuration dictionary is empty");
    } else if (CFTypeRef list = Typed(m_snapshot, kSCPropNetProxiesExceptionsList, CFArrayGetTypeID())) {
        CFArrayRef arr = static_cast<CFArrayRef>(list);
        for (CFIndex i = 0; i < CFArrayGetCount(arr); ++i) {
            CFTypeRef v = CFArrayGetValueAtIndex(arr, i);
            if (!v || CFGetTypeID(v) != CFStringGetTypeID())
                continue;
            result += Text(v);
            result += ";";
        }
    }
    ULOG_EXT("Exception list", result);
    return result;
}
