// The dynamic-store side of the DNS patcher: the tunnel's IPv4, IPv6 and DNS entities under the
// VPN's network service.
#include <daemon/dns/UDNSPatcher.h>

#include "dns_text.h"

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <platform/GetCFString.h>

#include <vector>

#define DLOG(level, label, ...) ULOG_FN((level), (label), __VA_ARGS__)

namespace {

// Raising inside the store operations: code -1 with the operation's label, logged when built.
#define RAISE(label, ...) throw UException(-1, __FILE__, (label), __LINE__, __VA_ARGS__)

CFStringRef MakeString(const CString& a_text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, a_text, kCFStringEncodingMacRoman);
}

} // namespace

UDNSPatcher::UDNSPatcher()
{
    m_strResolvConfPath = kResolvConfPath;
    m_store.reset(SCDynamicStoreCreate(kCFAllocatorDefault, CFSTR("tund"), nullptr, nullptr));
    if (!m_store)
        throw UException(-1, __FILE__, "UDNSPatcher::Init()", __LINE__, "EXCEPTION - %s, %s",
                         "Failed to create configuration store", SCErrorString(SCError()));
}

// The entities point the machine's name resolution at the tunnel: they go with the patcher that
// wrote them, like its files.
UDNSPatcher::~UDNSPatcher()
{
    RemoveWrittenKeys();
}

int UDNSPatcher::Init(UPropertyList a_props)
{
    return uGuarded("UDNSPatcher::Init() - EXCEPTION", [&] {
        UDNSPatcherBase::Init(a_props);
        if (a_props.getVarAsInt("splittunneling0", 0) == 2)
            m_pMatchDomains = BuildMatchDomains(m_strResolvSuffixes, m_strSplitSuffixes);
        else
            m_pMatchDomains = BuildMatchDomains(m_strSuffixes, m_strSplitSuffixes);
        DLOG(LOGLEVEL_EXTENDED, "UDNSPatcher::Init()", "servers to set", m_strServers);
        DLOG(LOGLEVEL_EXTENDED, "UDNSPatcher::Init()", "suffixes to set", DomainsToString(m_pMatchDomains));
        return 0;
    });
}

CArray<CString> UDNSPatcher::BuildMatchDomains(const CString& a_strFirst, const CString& a_strSecond)
{
    std::vector<CString> names;
    for (const CString* text : {&a_strFirst, &a_strSecond}) {
        for (const CString& piece : dnstext::Pieces(*text)) {
            bool bKnown = false;
            for (const CString& name : names)
                bKnown = bKnown || name.CompareNoCase(piece) == 0;
            if (!bKnown)
                names.push_back(piece);
        }
    }
    CArray<CString> domains;
    for (const CString& name : names) {
        if (domains.GetSize() >= kMaxMatchDomains)
            break;
        if (name.GetLength() < kMaxMatchDomainLength)
            domains.Add(name);
    }
    return domains;
}

CString UDNSPatcher::DomainsToString(const CArray<CString>& a_domains)
{
    CString out;
    for (int i = 0; i < a_domains.GetSize(); ++i) {
        if (!a_domains[i].IsEmpty()) {
            out += a_domains[i];
            out += " ";
        }
    }
    return out;
}

void UDNSPatcher::Patch()
{
    uGuarded("UDNSPatcher::Patch() - EXCEPTION", [&] {
        PatchHosts();
        PatchResolvConf();
        if (m_strServers.IsEmpty())
            return;
        if (!m_strClientIP.IsEmpty()) {
            if (AddIPvXStateKey(2) != 0)
                DLOG(LOGLEVEL_ERROR, "UDNSPatcher::Patch()", "Failed to add IPv4 Key");
            else
                DLOG(LOGLEVEL_EXTENDED, "UDNSPatcher::Patch()", "IPv4 Key was added successfully");
        }
        if (!m_strClientIPv6.IsEmpty()) {
            if (AddIPvXStateKey(30) != 0)
                DLOG(LOGLEVEL_ERROR, "UDNSPatcher::Patch()", "Failed to add IPv6 Key");
            else
                DLOG(LOGLEVEL_EXTENDED, "UDNSPatcher::Patch()", "IPv6 Key was added successfully");
        }
        if (AddDNSStateKey() != 0)
            RAISE("UDNSPatcher::Patch()", "EXCEPTION - %s", "Failed to add DNS Key");
        m_bStateKeysAdded = true;
    });
}

int UDNSPatcher::AddIPvXStateKey(int a_nFamily)
{
    return uGuarded("UDNSPatcher::AddIPvXStateKey() - EXCEPTION", [&] {
        static const char* const kLabel = "UDNSPatcher::AddIPvXStateKey()";
        const bool bIPv4 = a_nFamily == 2;
        const CString& strClient = bIPv4 ? m_strClientIP : m_strClientIPv6;
        const CString& strRouter = bIPv4 ? m_strServerIP : m_strServerIPv6;
        if (!m_store || m_strServiceId.IsEmpty() || strClient.IsEmpty())
            RAISE(kLabel, "EXCEPTION - %s", "Invalid Parameters");
        CFHolder<CFStringRef> service(MakeString(m_strServiceId));
        if (!service)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create service string entry");
        CFHolder<CFStringRef> key(SCDynamicStoreKeyCreateNetworkServiceEntity(
            kCFAllocatorDefault, kSCDynamicStoreDomainState, service.get(), bIPv4 ? kSCEntNetIPv4 : kSCEntNetIPv6));
        if (!key)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create IPvX entityRef");
        CFHolder<CFPropertyListRef> existing(SCDynamicStoreCopyValue(m_store.get(), key.get()));
        if (existing)
            DLOG(LOGLEVEL_STANDARD, kLabel, "IPvX State Key is already exists");

        CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFHolder<CFMutableArrayRef> addresses(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        if (!dict || !addresses)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create addresses array");
        CFHolder<CFStringRef> client(MakeString(strClient));
        if (!client)
            RAISE(kLabel, "EXCEPTION - %s, %s", "Failed to create CFString Object", strClient.c_str());
        CFArrayAppendValue(addresses.get(), client.get());
        CFDictionarySetValue(dict.get(), kSCPropNetIPv6Addresses, addresses.get());
        CFHolder<CFStringRef> router(MakeString(strRouter));
        if (!router)
            RAISE(kLabel, "EXCEPTION - %s, %s", "Failed to create CFString Object", strRouter.c_str());
        CFDictionarySetValue(dict.get(), bIPv4 ? kSCPropNetIPv4Router : kSCPropNetIPv6Router, router.get());
        CFHolder<CFStringRef> iface(MakeString(m_strInterface));
        if (!iface)
            RAISE(kLabel, "EXCEPTION - %s, %s", "Failed to create CFString Object", m_strInterface.c_str());
        CFDictionarySetValue(dict.get(), kSCPropInterfaceName, iface.get());

        if (!SCDynamicStoreSetValue(m_store.get(), key.get(), dict.get()))
            RAISE(kLabel, "EXCEPTION - %s, %d, %s", "Failed to save configuration", a_nFamily,
                  SCErrorString(SCError()));
        (bIPv4 ? m_bIPv4KeyAdded : m_bIPv6KeyAdded) = true;
        DLOG(LOGLEVEL_EXTENDED, kLabel, "IPvX configuration was saved successfully");
        return 0;
    });
}

int UDNSPatcher::AddDNSStateKey()
{
    return uGuarded("UDNSPatcher::AddDNSStateKey() - EXCEPTION", [&] {
        static const char* const kLabel = "UDNSPatcher::AddDNSStateKey()";
        if (!m_store || m_strServiceId.IsEmpty())
            RAISE(kLabel, "EXCEPTION - %s", "Invalid Parameters");
        CFHolder<CFStringRef> service(MakeString(m_strServiceId));
        if (!service)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create service string entry");
        CFHolder<CFStringRef> key(SCDynamicStoreKeyCreateNetworkServiceEntity(
            kCFAllocatorDefault, kSCDynamicStoreDomainState, service.get(), kSCEntNetDNS));
        if (!key)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create dns string entry");
        CFHolder<CFPropertyListRef> existing(SCDynamicStoreCopyValue(m_store.get(), key.get()));
        if (existing)
            DLOG(LOGLEVEL_STANDARD, "SSLVpn::AddDNSStateKey()", "DNS State Key is already exists");

        CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        if (!dict)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create CFDictionary");
        CFHolder<CFMutableArrayRef> servers(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        if (!servers)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create CFArray object");
        UHashTable serverList;
        serverList.initFromValNameString(m_strServers, " ", "=");
        for (int i = 0; i < serverList.getCount(); ++i) {
            const CString name = serverList.getNameByIndex(i);
            CFHolder<CFStringRef> s(MakeString(name));
            if (!s)
                RAISE(kLabel, "EXCEPTION - %s, %s", "Failed to create CFString object for server", name.c_str());
            CFArrayAppendValue(servers.get(), s.get());
        }
        CFDictionarySetValue(dict.get(), kSCPropNetDNSServerAddresses, servers.get());

        CFHolder<CFMutableArrayRef> domains(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        if (!domains)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create CFArray object");
        for (int i = 0; i < m_pMatchDomains.GetSize(); ++i) {
            const CString& entry = m_pMatchDomains[i];
            CFHolder<CFStringRef> s(MakeString(entry.Compare("*") == 0 ? CString() : entry));
            if (!s)
                RAISE(kLabel, "EXCEPTION - %s, %s", "Failed to create CFString object for suffix", entry.c_str());
            CFArrayAppendValue(domains.get(), s.get());
        }
        CFDictionarySetValue(dict.get(), kSCPropNetDNSSupplementalMatchDomains, domains.get());

        if (!SCDynamicStoreSetValue(m_store.get(), key.get(), dict.get()))
            RAISE(kLabel, "EXCEPTION - %s, %s", "Saving DNS configuration failed", SCErrorString(SCError()));
        m_bDNSKeyAdded = true;
        DLOG(LOGLEVEL_EXTENDED, kLabel, "DNS configuration was saved successfully");
        return 0;
    });
}

int UDNSPatcher::RemoveIPvXStateKey(CFStringRef a_entity)
{
    return uGuarded("UDNSPatcher::RemoveIPvXStateKey() - EXCEPTION", [&] {
        static const char* const kLabel = "UDNSPatcher::RemoveIPvXStateKey()";
        if (!m_store || m_strServiceId.IsEmpty() || !a_entity)
            RAISE(kLabel, "EXCEPTION - %s", "Invalid Parameters");
        CFHolder<CFStringRef> service(MakeString(m_strServiceId));
        if (!service)
            RAISE(kLabel, "EXCEPTION - %s", "Failed to create service string entry");
        const std::string entity = GetCFString(a_entity);
        CFHolder<CFStringRef> key(SCDynamicStoreKeyCreateNetworkServiceEntity(
            kCFAllocatorDefault, kSCDynamicStoreDomainState, service.get(), a_entity));
        if (!key)
            RAISE(kLabel, "EXCEPTION - %s, %s", "Failed to create entityRef", entity.c_str());
        if (!SCDynamicStoreRemoveValue(m_store.get(), key.get()))
            RAISE(kLabel, "EXCEPTION - %s, %s, %s", "Removing configuration failed", entity.c_str(),
                  SCErrorString(SCError()));
        return 0;
    });
}

int UDNSPatcher::RepairLeft()
{
    UPropertyList props;
    Init(props);
    // A resolver file an earlier run made from nothing goes, as at that run's own restore.
    m_bResolvConfPatched = m_bResolvConfCreated;
    auto left = [&](CFStringRef a_entity) {
        CFHolder<CFStringRef> service(MakeString(m_strServiceId));
        CFHolder<CFStringRef> key(SCDynamicStoreKeyCreateNetworkServiceEntity(
            kCFAllocatorDefault, kSCDynamicStoreDomainState, service.get(), a_entity));
        CFHolder<CFPropertyListRef> value(key ? SCDynamicStoreCopyValue(m_store.get(), key.get()) : nullptr);
        return value.get() != nullptr;
    };
    m_bIPv4KeyAdded = left(kSCEntNetIPv4);
    m_bIPv6KeyAdded = left(kSCEntNetIPv6);
    m_bDNSKeyAdded = left(kSCEntNetDNS);
    return Restore();
}

int UDNSPatcher::Restore()
{
    RemoveWrittenKeys();
    UDNSPatcherBase::Restore();
    return 0;
}

void UDNSPatcher::RemoveWrittenKeys()
{
    // Exactly the entities this object wrote, whatever became of the others.
    if (m_bIPv6KeyAdded) {
        RemoveIPvXStateKey(kSCEntNetIPv6);
        m_bIPv6KeyAdded = false;
    }
    if (m_bIPv4KeyAdded) {
        RemoveIPvXStateKey(kSCEntNetIPv4);
        m_bIPv4KeyAdded = false;
    }
    if (m_bDNSKeyAdded) {
        RemoveIPvXStateKey(kSCEntNetDNS);
        m_bDNSKeyAdded = false;
    }
}
