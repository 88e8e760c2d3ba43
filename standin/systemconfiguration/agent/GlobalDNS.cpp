// Step 150: "State:/Network/Global/DNS", the DNS entity the resolver works from: a copy of the
// primary service's State DNS entity, absent when there is none. Watchers of the global key
// (location awareness) learn of every change of the name servers and domains through it.
#include "AgentStep.h"

namespace scagent {
namespace {

const char* const kGlobalDNSKey = "State:/Network/Global/DNS";

class GlobalDNSStep : public AgentStep {
public:
    const char* name() const override { return "global-dns"; }

    void watch(std::vector<std::string>& a_keys, std::vector<std::string>& a_patterns) override
    {
        a_keys.push_back("State:/Network/Global/IPv4");
        a_patterns.push_back("State:/Network/Service/[^/]+/DNS");
    }

    void apply(AgentContext& a_ctx) override
    {
        CFHolder<CFPropertyListRef> global(a_ctx.copy("State:/Network/Global/IPv4"));
        std::string service;
        if (global && CFGetTypeID(global.get()) == CFDictionaryGetTypeID())
            service = ToString(
                CFDictionaryGetValue(static_cast<CFDictionaryRef>(global.get()), kSCDynamicStorePropNetPrimaryService));
        CFHolder<CFPropertyListRef> dns;
        if (!service.empty())
            dns.reset(a_ctx.copy("State:/Network/Service/" + service + "/DNS"));
        if (dns && CFGetTypeID(dns.get()) == CFDictionaryGetTypeID())
            a_ctx.publish(kGlobalDNSKey, dns.get());
        else
            a_ctx.unpublish(kGlobalDNSKey);
    }
};

} // namespace

SC_AGENT_STEP(GlobalDNSStep, 150);

} // namespace scagent
