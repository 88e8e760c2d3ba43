// The configuration agent's steps and the hook through which a step joins the change loop.
//
// The agent (scagent) stands in for the platform's configuration daemon: it keeps the dynamic
// store and the machine's name resolution in line with each other. Its work is a list of steps,
// each in a source file of its own, run in ascending order at start, after every change of a
// watched key or of the kernel's links, addresses and routes, and on SIGHUP. A step:
//   - declares the keys and key patterns whose changes wake the loop (watch);
//   - brings its outputs in line with the current state (apply): it must be idempotent and
//     write only what differs, since its own writes wake the loop once more;
//   - undoes its outputs when the agent ends (shutdown).
// A step writes only the keys it owns, through AgentContext::publish / unpublish, which skip
// unchanged values and remove every published key at exit.
//
// Adding a step: a new .cpp file in this folder with
//     class MyStep : public AgentStep { ... };
//     SC_AGENT_STEP(MyStep, 200);   // the order among the steps
// The build picks the file up (the agent globs its folder); nothing else changes.
// Orders in use: 100 network state, 150 global DNS, 200 proxy merge, 300 DNS.
#pragma once

#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace scagent {

// What a step sees: the store and the keys the agent owns.
class AgentContext {
public:
    explicit AgentContext(SCDynamicStoreRef a_store) : m_store(a_store) {}
    AgentContext(const AgentContext&) = delete;
    AgentContext& operator=(const AgentContext&) = delete;

    SCDynamicStoreRef store() const { return m_store; }
    // Sets the key unless it holds an equal value already; the key is removed at exit.
    // false when the store refused it (logged).
    bool publish(const std::string& a_key, CFPropertyListRef a_value);
    // Removes a key published earlier (nothing for a key the agent does not own).
    void unpublish(const std::string& a_key);
    // The value of any key (owned by the caller), or null.
    CFPropertyListRef copy(const std::string& a_key) const;
    // Every published key, removed (at exit).
    void unpublishAll();

private:
    SCDynamicStoreRef m_store;
    std::set<std::string> m_owned;
};

class AgentStep {
public:
    virtual ~AgentStep() = default;
    virtual const char* name() const = 0;
    // Keys and POSIX extended regular expressions whose changes wake the loop.
    virtual void watch(std::vector<std::string>& /*a_keys*/, std::vector<std::string>& /*a_patterns*/) {}
    virtual void apply(AgentContext& a_ctx) = 0;
    // Keys published through the context are removed after every step's shutdown.
    virtual void shutdown(AgentContext& /*a_ctx*/) {}
};

using AgentStepFactory = std::function<std::unique_ptr<AgentStep>()>;

// Registers a step made by a_factory at the given order (static registration, before main).
struct AgentStepRegistration {
    AgentStepRegistration(int a_order, AgentStepFactory a_factory);
};

// The registered steps, made now, in ascending order.
std::vector<std::unique_ptr<AgentStep>> MakeSteps();

// One log line on standard error: "scagent: <step>: <text>".
void Log(const char* a_step, const std::string& a_text);

// Helpers shared by the steps.
std::string ToString(CFTypeRef a_value);               // a CFString's UTF-8 text, else ""
std::vector<std::string> ToStrings(CFTypeRef a_array); // the strings of a CFArray
CFHolder<CFStringRef> MakeCFString(const std::string& a_text);
CFHolder<CFArrayRef> MakeCFArray(const std::vector<std::string>& a_texts);

} // namespace scagent

#define SC_AGENT_STEP_CAT2(a, b) a##b
#define SC_AGENT_STEP_CAT(a, b) SC_AGENT_STEP_CAT2(a, b)
#define SC_AGENT_STEP(StepClass, order)                                                     \
    static const ::scagent::AgentStepRegistration SC_AGENT_STEP_CAT(g_agentStep, __LINE__)( \
        (order), [] { return std::make_unique<StepClass>(); })
