// UDNSPatcher: the daemon's DNS patcher. On top of the hosts file and the resolver configuration
// (UDNSPatcherBase) it publishes the tunnel's addresses and DNS settings in the dynamic store,
// under the VPN's network service ("DNS_PROP_Service"):
//   State:/Network/Service/<id>/IPv4  Addresses [client IP], Router, InterfaceName
//   State:/Network/Service/<id>/IPv6  Addresses [client IPv6], Router, InterfaceName
//   State:/Network/Service/<id>/DNS   ServerAddresses, SupplementalMatchDomains ("" = all names)
// and removes exactly the entities it wrote before the base puts the files back (IPv6, IPv4,
// DNS, hosts, resolver). What the platform does with the DNS entity is the configuration agent's
// job (docs/platform.md).
//
// The daemon object owns one for the life of the daemon; calls as for UDNSPatcherBase. Only the
// constructor throws (UException -1, "Failed to create configuration store"). Destruction without
// Restore undoes the same: the entities written, then the files.
#pragma once

#include <daemon/dns/UDNSPatcherBase.h>

#include <base/CArray.h>
#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>

inline constexpr const char* kResolvConfPath = "/var/run/resolv.conf";
inline constexpr int kMaxMatchDomains = 129;
inline constexpr int kMaxMatchDomainLength = 512; // names this long or longer are left out

class UDNSPatcher : public UDNSPatcherBase {
public:
    UDNSPatcher();
    ~UDNSPatcher() override;

    int Init(UPropertyList a_props) override;
    void Patch() override;
    int Restore() override;
    // What a killed run left, put back without a connection: the files (Init's own repair of a
    // left backup, then Restore) and the VPN service's entities, which nobody else writes. → 0.
    int RepairLeft();

    // The merged match domains: the pieces of both texts (cut at spaces) in order, each once
    // ignoring ASCII case, without names of kMaxMatchDomainLength characters or more, at most
    // kMaxMatchDomains of them.
    static CArray<CString> BuildMatchDomains(const CString& a_strFirst, const CString& a_strSecond);
    // The non-empty entries, each followed by a space.
    static CString DomainsToString(const CArray<CString>& a_domains);

protected:
    int AddIPvXStateKey(int a_nFamily);           // 2 (IPv4) or 30 (IPv6); → 0 or -1
    int AddDNSStateKey();                         // → 0 or -1
    int RemoveIPvXStateKey(CFStringRef a_entity); // kSCEntNetIPv4, kSCEntNetIPv6 or kSCEntNetDNS
    void RemoveWrittenKeys();                     // IPv6, IPv4, DNS: those written and not yet removed

    CFHolder<SCDynamicStoreRef> m_store;
    CArray<CString> m_pMatchDomains;
    // Which entities this object wrote and has not removed yet.
    bool m_bIPv4KeyAdded = false;
    bool m_bIPv6KeyAdded = false;
    bool m_bDNSKeyAdded = false;
};
