// The step registry, the context's owned keys and the helpers the steps share.
#include "AgentStep.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace scagent {

namespace {

std::multimap<int, AgentStepFactory>& Registry()
{
    static std::multimap<int, AgentStepFactory> s_registry;
    return s_registry;
}

} // namespace

AgentStepRegistration::AgentStepRegistration(int a_order, AgentStepFactory a_factory)
{
    Registry().emplace(a_order, std::move(a_factory));
}

std::vector<std::unique_ptr<AgentStep>> MakeSteps()
{
    std::vector<std::unique_ptr<AgentStep>> steps;
    for (auto& [order, factory] : Registry())
        steps.push_back(factory());
    return steps;
}

void Log(const char* a_step, const std::string& a_text)
{
    std::fprintf(stderr, "scagent: %s: %s\n", a_step, a_text.c_str());
}

std::string ToString(CFTypeRef a_value)
{
    if (!a_value || CFGetTypeID(a_value) != CFStringGetTypeID())
        return std::string();
    auto str = static_cast<CFStringRef>(a_value);
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(str, buf.data(), size, kCFStringEncodingUTF8))
        return std::string();
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

std::vector<std::string> ToStrings(CFTypeRef a_array)
{
    std::vector<std::string> out;
    if (!a_array || CFGetTypeID(a_array) != CFArrayGetTypeID())
        return out;
    auto array = static_cast<CFArrayRef>(a_array);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(array, i);
        if (v && CFGetTypeID(v) == CFStringGetTypeID())
            out.push_back(ToString(v));
    }
    return out;
}

CFHolder<CFStringRef> MakeCFString(const std::string& a_text)
{
    return CFHolder<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, a_text.c_str(), kCFStringEncodingUTF8));
}

CFHolder<CFArrayRef> MakeCFArray(const std::vector<std::string>& a_texts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const auto& t : a_texts) {
        CFHolder<CFStringRef> s = MakeCFString(t);
        if (s)
            CFArrayAppendValue(array, s.get());
    }
    return CFHolder<CFArrayRef>(array);
}

bool AgentContext::publish(const std::string& a_key, CFPropertyListRef a_value)
{
    CFHolder<CFStringRef> key = MakeCFString(a_key);
    if (!key || !a_value)
        return false;
    m_owned.insert(a_key);
    CFHolder<CFPropertyListRef> current(SCDynamicStoreCopyValue(m_store, key.get()));
    if (current && CFEqual(current.get(), a_value))
        return true;
    if (!SCDynamicStoreSetValue(m_store, key.get(), a_value)) {
        Log("store", "cannot set " + a_key + ": " + SCErrorString(SCError()));
        return false;
    }
    return true;
}

void AgentContext::unpublish(const std::string& a_key)
{
    if (m_owned.erase(a_key) == 0)
        return;
    CFHolder<CFStringRef> key = MakeCFString(a_key);
    if (key)
        SCDynamicStoreRemoveValue(m_store, key.get());
}

CFPropertyListRef AgentContext::copy(const std::string& a_key) const
{
    CFHolder<CFStringRef> key = MakeCFString(a_key);
    return key ? SCDynamicStoreCopyValue(m_store, key.get()) : nullptr;
}

void AgentContext::unpublishAll()
{
    const std::set<std::string> owned = m_owned;
    for (const auto& k : owned)
        unpublish(k);
}

} // namespace scagent
