#include <daemon/proxy/UProxy.h>
#include <daemon/tund/TundPaths.h>

#include <base/CMD5.h>
#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kProxyPacFilePath = TUND_PAC_FILE;
const char* const kProxyPacURL = "http://127.0.0.1:44444/proxy.pac";

namespace {

bool IsYes(const UPropertyList& a_props, const char* a_name, const char* a_word)
{
    return a_props.getVar(a_name).CompareNoCase(a_word) == 0;
}

} // namespace

UProxy::UProxy(const char* a_pszPacFilePath) : m_strPacFilePath(a_pszPacFilePath)
{
    ULOG_EXT("Initialization...");
}

UProxy::~UProxy()
{
    ULOG_EXT("Destroying...");
    UProxy::removePacFile();
    if (m_proxyDictionary)
        CFRelease(m_proxyDictionary);
}

int UProxy::createProxyDictionarySettings()
{
    ULOG_EXT("Creating custom proxy dictionary");
    if (m_proxyDictionary)
        CFRelease(m_proxyDictionary);
    m_proxyDictionary =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!m_proxyDictionary) {
        ULOG_ERROR("Failed to create CFDictionary object");
        return -1;
    }
    return 0;
}

int UProxy::Init(UPropertyList& a_properties)
{
    ULOG_EXT("Initialization");
    int result = -1;
    m_bClientProxy = IsYes(a_properties, "clientproxy0", "yes");
    if (createProxyDictionarySettings() != 0) {
        ULOG_ERROR("call of createProxyDictionarySettings failed");
    } else {
        if (!m_bClientProxy)
            ULOG_EXT("Server proxy not configured");
        m_bUseDefaultGateway = IsYes(a_properties, "UseDefaultGateway", "ON");
        m_strDnsSplit = a_properties.getVar("dns_split0");
        m_strLAN = a_properties.getVar("LAN");
        m_strAutoConfigURL = a_properties.getVar("autoconfigurl0");
        m_strProxyHost = a_properties.getVar("proxyhost0");
        int port = 0;
        if (a_properties.isVarSet("proxyport0"))
            port = a_properties.getVarAsInt("proxyport0", 0);
        m_strProxyPort.Format("%d", port);
        m_strProxyExclusion = a_properties.getVar("proxyexclusion0");
        m_bBypassLocal = IsYes(a_properties, "bypasslocal0", "yes");
        m_bPacEnforceSubnets =
            !a_properties.isVarSet("pacenforcesubnets0") || IsYes(a_properties, "pacenforcesubnets0", "yes");
        m_bUseLocalProxy = IsYes(a_properties, "uselocalproxy0", "yes");
        if (m_bBypassLocal) {
            if (!m_strProxyExclusion.IsEmpty())
                m_strProxyExclusion += " ";
            m_strProxyExclusion += "localhost 127.0.0.1 *.local 169.254/16";
        }
        result = 0;
    }
    if (result != 0)
        m_bClientProxy = false;
    m_strIPv4AddressList = a_properties.getVar("IPv4AddressList");
    ULOG_EXT("exit", result);
    return result;
}

void UProxy::UpdateRemoteProxySettings(CString a_strTunnelHost)
{
    ULOG_EXT("Updating tunnel address", a_strTunnelHost, m_bUseLocalProxy);
    if (m_bUseLocalProxy)
        return;
    updateRemoteProxySettingsString(a_strTunnelHost);
}

void UProxy::updateRemoteProxySettingsString(CString a_strTunnelHost)
{
    ULOG_EXT("enter", a_strTunnelHost);
    if (m_bClientProxy)
        m_strRemoteProxySettings = m_pacHelper.WriteRemote(m_strAutoConfigURL, m_strProxyExclusion, m_strProxyHost,
                                                           m_strProxyPort, m_bBypassLocal);
    else
        m_strRemoteProxySettings = m_pacHelper.PrepareDirectRemoteSettings();
    CString split = m_pacHelper.PrepareSplitSettings(a_strTunnelHost, m_strDnsSplit, m_strLAN, m_bUseDefaultGateway,
                                                     ' ', m_bPacEnforceSubnets, m_strIPv4AddressList);
    if (!split.IsEmpty())
        m_strRemoteProxySettings += split;
}

void UProxy::updateLocalProxySettingsString()
{
    ULOG_EXT("Updating local proxy settings string");
    m_strLocalProxySettings = m_pacHelper.WriteLocal();
}

int UProxy::updatePacFile()
{
    ULOG_EXT("Updating custom pac file");
    int result = -1;
    m_strPacId.Empty();
    ULOG_EXT("Creating pac file", m_strPacFilePath);
    // Only its writer reads the file: the system and the clients get it through the control
    // port, which serves the launching user alone. A script read from a file of that user's
    // stays theirs.
    int fd = ::open(m_strPacFilePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ULOG_ERROR("Cannot create pac file", std::strerror(errno));
    } else {
        bool written = true;
        for (const CString* part : {&m_strLocalProxySettings, &m_strRemoteProxySettings}) {
            const char* p = *part;
            size_t left = static_cast<size_t>(part->GetLength());
            while (written && left > 0) {
                ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    written = false;
                    ULOG_ERROR("Cannot create pac file", std::strerror(errno));
                } else {
                    p += n;
                    left -= static_cast<size_t>(n);
                }
            }
        }
        if (::close(fd) != 0)
            written = false;
        if (written) {
            if (::chmod(m_strPacFilePath, 0600) != 0)
                ULOG_ERROR("Cannot update file permission", std::strerror(errno));
            else
                result = 0;
        }
    }
    if (result == 0) {
        CMD5 md5;
        md5.Init();
        if (!m_strLocalProxySettings.IsEmpty())
            md5.Update(reinterpret_cast<const unsigned char*>(static_cast<const char*>(m_strLocalProxySettings)),
                       m_strLocalProxySettings.GetLength());
        if (!m_strRemoteProxySettings.IsEmpty())
            md5.Update(reinterpret_cast<const unsigned char*>(static_cast<const char*>(m_strRemoteProxySettings)),
                       m_strRemoteProxySettings.GetLength());
        unsigned char digest[16];
        md5.Final(digest);
        m_strPacId = BinToHex(digest, sizeof digest, 0);
    }
    ULOG_EXT("Updating custom pac is done");
    return result;
}

void UProxy::removePacFile()
{
    struct stat st {};
    if (::stat(m_strPacFilePath, &st) != 0) {
        if (errno != ENOENT)
            ULOG_ERROR("stat() fails", errno, std::strerror(errno));
        return;
    }
    if (::unlink(m_strPacFilePath) != 0 && errno != ENOENT)
        ULOG_ERROR("unlink() fails", errno, std::strerror(errno));
}

int UProxy::updateProxyDictionary()
{
    ULOG_EXT("Updating custom dictionary");
    if (!m_proxyDictionary)
        return -1;
    if (!m_strPacId.IsEmpty()) {
        CFStringRef url = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s?id=%s"), kProxyPacURL,
                                                   static_cast<const char*>(m_strPacId));
        if (!url) {
            ULOG_ERROR("Cannot create CFString object for PAC file");
            return -1;
        }
        SInt32 one = 1;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
        if (!number) {
            ULOG_ERROR("Cannot create CFNumber object");
            CFRelease(url);
            return -1;
        }
        CFDictionarySetValue(m_proxyDictionary, kSCPropNetProxiesProxyAutoConfigEnable, number);
        CFDictionarySetValue(m_proxyDictionary, kSCPropNetProxiesProxyAutoConfigURLString, url);
        CFRelease(number);
        CFRelease(url);
    }
    CFMutableArrayRef exceptions = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!exceptions) {
        ULOG_ERROR("Cannot create CFArray object");
        return -1;
    }
    CFDictionaryRef saved = m_systemProxyHelper.CopyOriginalSystemProxy();
    if (saved) {
        CFTypeRef list = CFDictionaryGetValue(saved, kSCPropNetProxiesExceptionsList);
        if (list && CFGetTypeID(list) == CFArrayGetTypeID()) {
            CFArrayRef arr = static_cast<CFArrayRef>(list);
            for (CFIndex i = 0; i < CFArrayGetCount(arr); ++i) {
                CFTypeRef v = CFArrayGetValueAtIndex(arr, i);
                if (v && CFGetTypeID(v) == CFStringGetTypeID())
                    CFArrayAppendValue(exceptions, v);
            }
        } else {
            ULOG_STD("Exeception list in original system proxy is empty");
            CFArrayAppendValue(exceptions, CFSTR("*.local"));
            CFArrayAppendValue(exceptions, CFSTR("169.254/16"));
        }
    } else {
        ULOG_ERROR("Failed to read original system proxy settings");
    }
    CFArrayAppendValue(exceptions, CFSTR("localhost"));
    CFArrayAppendValue(exceptions, CFSTR("127.0.0.1"));
    CFDictionarySetValue(m_proxyDictionary, kSCPropNetProxiesExceptionsList, exceptions);
    CFRelease(exceptions);
    if (saved)
        CFRelease(saved);
    return 0;
}

void UProxy::UpdateSystemProxySettings()
{
    ULOG_EXT("Updating system proxy settings");
    m_systemProxyHelper.RefreshSystemProxySettings();
    const bool enabled = m_systemProxyHelper.isProxyEnabled();
    ULOG_EXT("Proxy settings: System,server, Use Local proxy setting", enabled, m_bClientProxy, m_bUseLocalProxy);
    if (!m_proxyDictionary) {
        ULOG_ERROR("call of createProxyDictionarySettings failed");
    } else if (!enabled && !m_bClientProxy) {
        ULOG_EXT("Local and remote proxy are disabled");
    } else if (!m_bUseLocalProxy) {
        CFDictionaryRef original = m_systemProxyHelper.CopyOriginalSystemProxy();
        CFMutableDictionaryRef current = m_systemProxyHelper.CopyCurrentSystemProxy();
        CString url = m_systemProxyHelper.GetPacSettings(current);
        ULOG_EXT("Comparing PAC settings", url, m_strPacFilePath);
        bool ok = true;
        if (url.Find(kProxyPacURL) >= 0) {
            ULOG_EXT("Proxy settings still valid");
            ok = false;
        } else {
            ULOG_EXT("Need to update proxy PAC URL");
            updateLocalProxySettingsString();
            if (updatePacFile() != 0) {
                ULOG_ERROR("Failed to update PAC file on system");
                if (current)
                    CFRelease(current);
                if (original)
                    CFRelease(original);
                UTHROW(31, "EXCEPTION - %s", "Failed to create local PAC file");
            }
        }
        if (ok && updateProxyDictionary() == 0 &&
            m_systemProxyHelper.UpdateSystemProxySettings(m_proxyDictionary) == 0 &&
            m_systemProxyHelper.UpdateQ7ServiceProxySettings(m_proxyDictionary) == 0)
            ULOG_EXT("Updated proxy settings succesfully");
        if (current)
            CFRelease(current);
        if (original)
            CFRelease(original);
    } else if (enabled) {
        CFDictionaryRef q7 = m_systemProxyHelper.CopyQ7ServiceProxySettings();
        CFMutableDictionaryRef current = m_systemProxyHelper.CopyCurrentSystemProxy();
        if (q7 && current && CFEqual(q7, current))
            ULOG_EXT("Proxy settings still valid");
        else if (current && m_systemProxyHelper.UpdateQ7ServiceProxySettings(current) == 0)
            ULOG_EXT("Proxy settings updated successfully");
        if (q7)
            CFRelease(q7);
        if (current)
            CFRelease(current);
    }
    ULOG_EXT("exit");
}
