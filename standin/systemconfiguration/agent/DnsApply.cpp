// Step 300: the published DNS entities applied to name resolution, as the platform does:
//   - the primary service's DNS entity (the service named by State:/Network/Global/IPv4) becomes
//     the resolver file kResolverPath ("search" and "nameserver" lines), written only when that
//     entity changes, so that a file patched by someone else stays as it is in the meantime;
//   - every service's SupplementalMatchDomains send those domains to its ServerAddresses: lines
//     "server=/<domain>/<address>" of the local dnsmasq's servers file; the match domain ""
//     stands for every name, and its servers then replace the primary service's as the default
//     ("server=<address>" lines). After a change the local dnsmasq (its pid file) gets SIGHUP.
// Addresses and domains that are not plain ones are left out (logged). At exit the resolver file
// the step found comes back, unless another program wrote it since, and the servers file goes.
#include "AgentStep.h"
#include "agent_paths.h"
#include "dns_syntax.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace scagent {
namespace {

const char* const kStep = "dns";

std::optional<std::string> ReadFile(const char* a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file by a new one beside it (readers see the old or the new file whole).
bool WriteFile(const char* a_path, const std::string& a_text)
{
    const std::string path = a_path;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        mkdir(path.substr(0, slash).c_str(), 0755);
    const std::string tmp = path + ".agent-tmp";
    FILE* f = std::fopen(tmp.c_str(), "we");
    if (!f)
        return false;
    const bool written = std::fwrite(a_text.data(), 1, a_text.size(), f) == a_text.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || chmod(tmp.c_str(), 0644) != 0 || std::rename(tmp.c_str(), a_path) != 0) {
        std::remove(tmp.c_str());
        Log(kStep, std::string("cannot write ") + a_path);
        return false;
    }
    return true;
}

// SIGHUP to the local dnsmasq, when its pid file names a running dnsmasq.
void ReloadDnsmasq()
{
    const std::optional<std::string> text = ReadFile(kDnsmasqPidPath);
    if (!text)
        return;
    const long pid = std::strtol(text->c_str(), nullptr, 10);
    if (pid <= 1)
        return;
    const std::optional<std::string> comm = ReadFile(("/proc/" + std::to_string(pid) + "/comm").c_str());
    if (!comm || *comm != "dnsmasq\n") {
        Log(kStep, "the dnsmasq pid file names no dnsmasq");
        return;
    }
    kill(static_cast<pid_t>(pid), SIGHUP);
}

std::vector<std::string> Checked(const std::vector<std::string>& a_items, bool (*a_ok)(const std::string&),
                                 const std::string& a_service)
{
    std::vector<std::string> out;
    for (const auto& item : a_items) {
        if (a_ok(item))
            out.push_back(item);
        else
            Log(kStep, "left out a malformed entry of " + a_service);
    }
    return out;
}

struct DnsEntity {
    std::vector<std::string> servers, search, match;
};

class DnsApplyStep : public AgentStep {
public:
    const char* name() const override { return kStep; }

    void watch(std::vector<std::string>& a_keys, std::vector<std::string>& a_patterns) override
    {
        a_keys.push_back("State:/Network/Global/IPv4");
        a_patterns.push_back("State:/Network/Service/[^/]+/DNS");
    }

    void apply(AgentContext& a_ctx) override
    {
        const std::map<std::string, DnsEntity> entities = ReadEntities(a_ctx);
        CFHolder<CFPropertyListRef> global(a_ctx.copy("State:/Network/Global/IPv4"));
        std::string primary;
        if (global && CFGetTypeID(global.get()) == CFDictionaryGetTypeID())
            primary = ToString(
                CFDictionaryGetValue(static_cast<CFDictionaryRef>(global.get()), kSCDynamicStorePropNetPrimaryService));
        const auto primaryIt = entities.find(primary);
        if (primaryIt != entities.end())
            ApplyResolver(primaryIt->second);

        std::string split, fallback, defaults;
        for (const auto& [service, e] : entities) {
            for (const auto& domain : e.match)
                for (const auto& server : e.servers) {
                    if (domain.empty())
                        fallback += "server=" + server + "\n";
                    else
                        split += "server=/" + domain + "/" + server + "\n";
                }
        }
        if (primaryIt != entities.end())
            for (const auto& server : primaryIt->second.servers)
                defaults += "server=" + server + "\n";
        const std::string servers = "# the dynamic store's DNS entities (configuration agent)\n" + split +
                                    (fallback.empty() ? defaults : fallback);
        if (ReadFile(kDnsmasqServersPath) != servers && WriteFile(kDnsmasqServersPath, servers)) {
            m_bServersWritten = true;
            ReloadDnsmasq();
        }
    }

    void shutdown(AgentContext& /*a_ctx*/) override
    {
        // A file another program wrote after the agent's last write is that program's now.
        if (m_originalResolver && ReadFile(kResolverPath) == m_writtenResolver) {
            if (*m_originalResolver)
                WriteFile(kResolverPath, **m_originalResolver);
            else
                std::remove(kResolverPath);
        }
        if (m_bServersWritten) {
            std::remove(kDnsmasqServersPath);
            ReloadDnsmasq();
        }
    }

private:
    std::optional<std::string> m_lastResolver;                    // what the primary entity asked for
    std::optional<std::optional<std::string>> m_originalResolver; // the file before the first write
    std::optional<std::string> m_writtenResolver;                 // what the last write left there
    bool m_bServersWritten = false;

    static std::map<std::string, DnsEntity> ReadEntities(AgentContext& a_ctx)
    {
        std::map<std::string, DnsEntity> out;
        CFHolder<CFStringRef> pattern = MakeCFString("State:/Network/Service/[^/]+/DNS");
        const void* values[] = {pattern.get()};
        CFHolder<CFArrayRef> patterns(CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
        CFHolder<CFDictionaryRef> all(SCDynamicStoreCopyMultiple(a_ctx.store(), nullptr, patterns.get()));
        if (!all)
            return out;
        const CFIndex n = CFDictionaryGetCount(all.get());
        std::vector<const void*> keys(static_cast<size_t>(n)), dicts(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(all.get(), keys.data(), dicts.data());
        for (CFIndex i = 0; i < n; ++i) {
            const std::string key = ToString(keys[static_cast<size_t>(i)]);
            CFTypeRef value = dicts[static_cast<size_t>(i)];
            if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID())
                continue;
            const std::string prefix = "State:/Network/Service/";
            const std::string service = key.substr(prefix.size(), key.size() - prefix.size() - 4);
            auto dict = static_cast<CFDictionaryRef>(value);
            DnsEntity e;
            e.servers =
                Checked(ToStrings(CFDictionaryGetValue(dict, kSCPropNetDNSServerAddresses)), IsAddress, service);
            e.search =
                Checked(ToStrings(CFDictionaryGetValue(dict, kSCPropNetDNSSearchDomains)), IsDomainName, service);
            for (const auto& d : ToStrings(CFDictionaryGetValue(dict, kSCPropNetDNSSupplementalMatchDomains))) {
                if (d.empty() || IsDomainName(d))
                    e.match.push_back(d);
                else
                    Log(kStep, "left out a malformed match domain of " + service);
            }
            out[service] = e;
        }
        return out;
    }

    void ApplyResolver(const DnsEntity& a_primary)
    {
        std::string text;
        if (!a_primary.search.empty()) {
            text += "search";
            for (const auto& d : a_primary.search)
                text += " " + d;
            text += "\n";
        }
        for (const auto& s : a_primary.servers)
            text += "nameserver " + s + "\n";
        if (m_lastResolver == text)
            return;
        const std::optional<std::string> current = ReadFile(kResolverPath);
        m_lastResolver = text;
        if (current == text)
            return;
        if (!m_originalResolver)
            m_originalResolver = current;
        if (WriteFile(kResolverPath, text))
            m_writtenResolver = text;
    }
};

} // namespace

SC_AGENT_STEP(DnsApplyStep, 300);

} // namespace scagent
