// Step 200: the effective proxy settings, "State:/Network/Global/Proxies": the primary
// service's State Proxies, else its Setup Proxies, else an empty dictionary
// (<SystemConfiguration/SCProxyMerge.h>), so that SCDynamicStoreCopyProxies and the watchers of
// the global key see what the platform would give them.
#include "AgentStep.h"

#include <SystemConfiguration/SCProxyMerge.h>

namespace scagent {
namespace {

const char* const kGlobalProxiesKey = "State:/Network/Global/Proxies";

class ProxyMergeStep : public AgentStep {
public:
    const char* name() const override { return "proxies"; }

    void watch(std::vector<std::string>&, std::vector<std::string>& a_patterns) override
    {
        CFHolder<CFArrayRef> patterns(SCProxyMergeCopyWatchedPatterns());
        for (const std::string& p : ToStrings(patterns.get()))
            a_patterns.push_back(p);
    }

    void apply(AgentContext& a_ctx) override
    {
        CFHolder<CFDictionaryRef> merged(SCProxyMergeCopyValue(a_ctx.store()));
        if (merged)
            a_ctx.publish(kGlobalProxiesKey, merged.get());
    }
};

} // namespace

SC_AGENT_STEP(ProxyMergeStep, 200);

} // namespace scagent
