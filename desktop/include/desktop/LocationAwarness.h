// Location awareness by DNS: the domain name and search domains of the primary network service
// (State, else Setup, DNS entity) compared with the corporate DNS-suffix patterns, again after
// every change of the global DNS state, on the run loop (CFRunLoop) of the creating thread.
#pragma once

#include <desktop/DynamicStoreWatch.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

struct dnsSettings {
    std::optional<QStringList> searchDomains;
    QString domainName; // null when absent
};

class DnsChangedProtocol {
public:
    virtual void dnsChanged(const std::optional<dnsSettings>& a_settings) = 0;

protected:
    ~DnsChangedProtocol() = default;
};

class PrimaryServiceDnsSettings {
public:
    PrimaryServiceDnsSettings();
    PrimaryServiceDnsSettings(const PrimaryServiceDnsSettings&) = delete;
    PrimaryServiceDnsSettings& operator=(const PrimaryServiceDnsSettings&) = delete;

    void setNotifications();
    std::optional<dnsSettings> getDnsSettings();
    std::optional<dnsSettings> getSettingsFromDynamicStore(CFStringRef a_domain);

    DnsChangedProtocol* delegate() const { return m_delegate.load(); }
    void setDelegate(DnsChangedProtocol* a_delegate) { m_delegate.store(a_delegate); }

private:
    static void contextKeyChanged(SCDynamicStoreRef a_store, CFArrayRef a_changedKeys, void* a_info);

    std::atomic<DnsChangedProtocol*> m_delegate{nullptr};
    DynamicStoreWatch m_watch;
};

class LocationAwarnessServiceProtocol {
public:
    virtual void LocationAwarnessSuffixesMatched() = 0;
    virtual void LocationAwarnessSuffixesNotMatched() = 0;

protected:
    ~LocationAwarnessServiceProtocol() = default;
};

class LocationAwarnessService final : public DnsChangedProtocol {
public:
    LocationAwarnessService() = default;
    ~LocationAwarnessService();

    // Keeps the patterns and answers the delegate once at once, then after every change.
    void activate(const QStringList& a_patterns);
    void deactivate();
    void dnsChanged(const std::optional<dnsSettings>& a_settings) override;
    // The corporate-network test: a pattern starting with "*" matches a suffix that contains the
    // rest (case-sensitive), any other pattern one that equals it; patterns are trimmed.
    static bool compare(const std::optional<QStringList>& a_suffixes, const std::optional<QStringList>& a_patterns);

    LocationAwarnessServiceProtocol* delegate() const { return m_delegate.load(); }
    void setDelegate(LocationAwarnessServiceProtocol* a_delegate) { m_delegate.store(a_delegate); }

private:
    std::optional<QStringList> m_nsPatterns;
    PrimaryServiceDnsSettings m_dnsService;
    std::atomic<LocationAwarnessServiceProtocol*> m_delegate{nullptr};
};

// The same comparison as a class of its own.
class DnsSuffixesComparison {
public:
    static bool compare(const std::optional<QStringList>& a_suffixes, const std::optional<QStringList>& a_patterns);
};
