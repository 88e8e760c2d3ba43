#include <desktop/LocationAwarness.h>

#include <desktop/CFValues.h>

#include <base/UErrorLog.h>

namespace {

constexpr const char* kDnsFn = "PrimaryServiceDnsSettings";

QStringList stringList(CFTypeRef a_value)
{
    QStringList out;
    for (const QVariant& v : qtValue(a_value).toList())
        if (v.type() == QVariant::String)
            out.append(v.toString());
    return out;
}

bool compareSuffixes(const char* a_fn, const std::optional<QStringList>& a_suffixes,
                     const std::optional<QStringList>& a_patterns)
{
    if (!a_suffixes) {
        ULOG_FN(LOGLEVEL_ERROR, a_fn, "compare, ERROR! Wrong input value of suffixes. It should not be null");
        return false;
    }
    if (!a_patterns) {
        ULOG_FN(LOGLEVEL_ERROR, a_fn, "compare, ERROR! Wrong input value of pattern. It should not be null");
        return false;
    }
    for (const QString& raw : *a_patterns) {
        const QString pattern = raw.trimmed();
        const bool wildcard = pattern.startsWith(QLatin1Char('*'));
        const QString body = wildcard ? pattern.mid(1) : pattern;
        for (const QString& suffix : *a_suffixes) {
            // An empty body matches nothing: "*" alone is never a match.
            if (wildcard ? (!body.isEmpty() && suffix.contains(body, Qt::CaseSensitive)) : suffix == body)
                return true;
        }
    }
    return false;
}

} // namespace

PrimaryServiceDnsSettings::PrimaryServiceDnsSettings()
    : m_watch(CFSTR("MacVaroClient"), &PrimaryServiceDnsSettings::contextKeyChanged, this)
{
    if (!m_watch.store()) {
        ULOG_FN(LOGLEVEL_ERROR, kDnsFn, "init, ERROR! Failed PrimaryServiceDnsSettings initialization");
        return;
    }
    setNotifications();
}

void PrimaryServiceDnsSettings::setNotifications()
{
    if (!m_watch.store() || m_watch.isScheduled())
        return;
    CFHolder<CFStringRef> key(
        SCDynamicStoreKeyCreateNetworkGlobalEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState, kSCEntNetDNS));
    if (!key) {
        ULOG_FN(LOGLEVEL_ERROR, kDnsFn, "setNotifications, ERROR! Cannot get primary service key",
                qtString(kSCEntNetDNS).toStdString());
        return;
    }
    const void* keys[] = {key.get()};
    CFHolder<CFArrayRef> list(CFArrayCreate(kCFAllocatorDefault, keys, 1, &kCFTypeArrayCallBacks));
    if (!m_watch.watch(list.get()))
        ULOG_FN(LOGLEVEL_ERROR, kDnsFn, "setNotifications, ERROR! Cannot set notification key",
                qtString(key.get()).toStdString());
}

std::optional<dnsSettings> PrimaryServiceDnsSettings::getDnsSettings()
{
    if (auto s = getSettingsFromDynamicStore(kSCDynamicStoreDomainState))
        return s;
    ULOG_FN(LOGLEVEL_EXTENDED, kDnsFn,
            "getDnsSettings, ERROR! Cannot get information from State key, maybe static configuration is used");
    if (auto s = getSettingsFromDynamicStore(kSCDynamicStoreDomainSetup))
        return s;
    ULOG_FN(LOGLEVEL_ERROR, kDnsFn, "getDnsSettings, ERROR! Cannot get DNS information from State and Setup keys");
    return std::nullopt;
}

std::optional<dnsSettings> PrimaryServiceDnsSettings::getSettingsFromDynamicStore(CFStringRef a_domain)
{
    if (!m_watch.store())
        return std::nullopt;
    // The primary service always comes from the State domain.
    CFHolder<CFStringRef> v4Key(
        SCDynamicStoreKeyCreateNetworkGlobalEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState, kSCEntNetIPv4));
    if (!v4Key) {
        ULOG_FN(LOGLEVEL_ERROR, kDnsFn, "getSettingsFromDynamicStore, ERROR! Cannot get global ipv4 key");
        return std::nullopt;
    }
    CFHolder<CFPropertyListRef> v4(SCDynamicStoreCopyValue(m_watch.store(), v4Key.get()));
    CFTypeRef service =
        v4 && CFGetTypeID(v4.get()) == CFDictionaryGetTypeID()
            ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(v4.get()), kSCDynamicStorePropNetPrimaryService)
            : nullptr;
    if (!service || CFGetTypeID(service) != CFStringGetTypeID()) {
        ULOG_FN(LOGLEVEL_ERROR, kDnsFn, "getSettingsFromDynamicStore, ERROR! Cannot get primary service from ipv4 key");
        return std::nullopt;
    }
    CFHolder<CFStringRef> dnsKey(SCDynamicStoreKeyCreateNetworkServiceEntity(
        kCFAllocatorDefault, a_domain, static_cast<CFStringRef>(service), kSCEntNetDNS));
    if (!dnsKey) {
        ULOG_FN(LOGLEVEL_ERROR, kDnsFn,
                "getSettingsFromDynamicStore, ERROR! Cannot get DNS settings for primary service");
        return std::nullopt;
    }
    CFHolder<CFPropertyListRef> dns(SCDynamicStoreCopyValue(m_watch.store(), dnsKey.get()));
    if (!dns || CFGetTypeID(dns.get()) != CFDictionaryGetTypeID())
        return std::nullopt;
    auto dict = static_cast<CFDictionaryRef>(dns.get());
    dnsSettings out;
    if (CFTypeRef search = CFDictionaryGetValue(dict, kSCPropNetDNSSearchDomains);
        search && CFGetTypeID(search) == CFArrayGetTypeID())
        out.searchDomains = stringList(search);
    out.domainName = qtString(CFDictionaryGetValue(dict, kSCPropNetDNSDomainName));
    return out;
}

void PrimaryServiceDnsSettings::contextKeyChanged(SCDynamicStoreRef, CFArrayRef, void* a_info)
{
    auto* self = static_cast<PrimaryServiceDnsSettings*>(a_info);
    if (DnsChangedProtocol* d = self->delegate())
        d->dnsChanged(self->getDnsSettings());
}

LocationAwarnessService::~LocationAwarnessService()
{
    m_dnsService.setDelegate(nullptr);
}

void LocationAwarnessService::activate(const QStringList& a_patterns)
{
    m_nsPatterns = a_patterns;
    m_dnsService.setDelegate(this);
    dnsChanged(m_dnsService.getDnsSettings());
}

void LocationAwarnessService::deactivate()
{
    m_dnsService.setDelegate(nullptr);
    m_nsPatterns.reset();
}

void LocationAwarnessService::dnsChanged(const std::optional<dnsSettings>& a_settings)
{
    ULOG_FN(LOGLEVEL_EXTENDED, "LocationAwarnessService", "dnsChanged, DNS settings changed");
    QStringList suffixes;
    if (a_settings) {
        if (!a_settings->domainName.isNull())
            suffixes.append(a_settings->domainName);
        if (a_settings->searchDomains)
            suffixes.append(*a_settings->searchDomains);
    }
    const bool matched = compare(suffixes, m_nsPatterns);
    if (LocationAwarnessServiceProtocol* d = delegate()) {
        if (matched)
            d->LocationAwarnessSuffixesMatched();
        else
            d->LocationAwarnessSuffixesNotMatched();
    }
}

bool LocationAwarnessService::compare(const std::optional<QStringList>& a_suffixes,
                                      const std::optional<QStringList>& a_patterns)
{
    return compareSuffixes("LocationAwarnessService", a_suffixes, a_patterns);
}

bool DnsSuffixesComparison::compare(const std::optional<QStringList>& a_suffixes,
                                    const std::optional<QStringList>& a_patterns)
{
    return compareSuffixes("DnsSuffixesComparison", a_suffixes, a_patterns);
}
