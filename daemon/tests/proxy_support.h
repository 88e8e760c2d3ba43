// Fixtures of the proxy tests: a private dynamic store seeded with a primary service (the
// agent's proxy merge applied after every write, as the platform's configuration agent does),
// proxies dictionaries, the Python file servers, and the two PAC evaluators that check the
// generated scripts (pac-resolver under node, and the system's own).
#pragma once

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SCProxyMerge.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include "UProcess.h"
#include "UTestPki.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ptest {

inline CFStringRef S(const std::string& a_text)
{
    return CFStringCreateWithCString(nullptr, a_text.c_str(), kCFStringEncodingUTF8);
}

inline std::string Text(CFTypeRef a_s)
{
    if (!a_s || CFGetTypeID(a_s) != CFStringGetTypeID())
        return "<none>";
    const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(a_s), kCFStringEncodingUTF8);
    return p ? p : "";
}

// A mutable dictionary built entry by entry; owns its reference.
struct Dict {
    CFHolder<CFMutableDictionaryRef> d{
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)};
    Dict& num(CFStringRef a_key, double a_value, bool a_float = false)
    {
        SInt32 i = static_cast<SInt32>(a_value);
        CFHolder<CFNumberRef> n(a_float ? CFNumberCreate(nullptr, kCFNumberFloat64Type, &a_value)
                                        : CFNumberCreate(nullptr, kCFNumberSInt32Type, &i));
        CFDictionarySetValue(d.get(), a_key, n.get());
        return *this;
    }
    Dict& str(CFStringRef a_key, const std::string& a_value)
    {
        CFHolder<CFStringRef> s(S(a_value));
        CFDictionarySetValue(d.get(), a_key, s.get());
        return *this;
    }
    Dict& arr(CFStringRef a_key, std::initializer_list<const char*> a_items)
    {
        CFHolder<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (const char* item : a_items) {
            CFHolder<CFStringRef> s(S(item));
            CFArrayAppendValue(a.get(), s.get());
        }
        CFDictionarySetValue(d.get(), a_key, a.get());
        return *this;
    }
    Dict& any(CFStringRef a_key, CFTypeRef a_value)
    {
        CFDictionarySetValue(d.get(), a_key, a_value);
        return *this;
    }
    CFDictionaryRef get() const { return d.get(); }
};

// A private store for the test process; the global proxies key follows the merge.
class Store {
public:
    Store()
    {
        SCDynamicStoreSetTestRoot(m_dir.path().c_str());
        m_store.reset(SCDynamicStoreCreate(nullptr, CFSTR("proxy-test"), nullptr, nullptr));
    }
    ~Store() { SCDynamicStoreSetTestRoot(nullptr); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    SCDynamicStoreRef get() const { return m_store.get(); }
    const std::string& root() const { return m_dir.path(); }

    void set(const std::string& a_key, CFPropertyListRef a_value)
    {
        CFHolder<CFStringRef> key(S(a_key));
        SCDynamicStoreSetValue(get(), key.get(), a_value);
        merge();
    }
    // For the effective settings themselves, as no agent would leave them.
    void setUnmerged(const std::string& a_key, CFPropertyListRef a_value)
    {
        CFHolder<CFStringRef> key(S(a_key));
        SCDynamicStoreSetValue(get(), key.get(), a_value);
    }
    void remove(const std::string& a_key)
    {
        CFHolder<CFStringRef> key(S(a_key));
        SCDynamicStoreRemoveValue(get(), key.get());
        merge();
    }
    // The key's value, owned by the holder; null when missing.
    CFHolder<CFPropertyListRef> copy(const std::string& a_key) const
    {
        CFHolder<CFStringRef> key(S(a_key));
        return CFHolder<CFPropertyListRef>(SCDynamicStoreCopyValue(get(), key.get()));
    }
    bool has(const std::string& a_key) const { return static_cast<bool>(copy(a_key)); }
    bool equals(const std::string& a_key, CFTypeRef a_value) const
    {
        auto v = copy(a_key);
        return v && a_value && CFEqual(v.get(), a_value);
    }
    void merge() { SCProxyMergeUpdate(get()); }

    void primary(const std::string& a_service, const std::string& a_interface = "eth0")
    {
        Dict g;
        g.str(kSCDynamicStorePropNetPrimaryService, a_service).str(kSCDynamicStorePropNetPrimaryInterface, a_interface);
        set("State:/Network/Global/IPv4", g.get());
    }
    void setup(const std::string& a_service, CFDictionaryRef a_proxies)
    {
        set("Setup:/Network/Service/" + a_service + "/Proxies", a_proxies);
    }

private:
    UTempDir m_dir;
    CFHolder<SCDynamicStoreRef> m_store;
};

// The Python servers over a folder of files; HTTPS with a certificate of a test CA.
class Servers {
public:
    Servers()
    {
        if (!m_pki.ca("proxy test CA") ||
            !m_pki.leaf("server", "127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost"))
            return;
        m_child = std::make_unique<UChildProcess>(std::vector<std::string>{
            VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/daemon/tests/proxy_servers.py", "--root", m_files.path(),
            "--cert", m_pki.f("server.pem"), "--key", m_pki.f("server.key")});
        if (!m_child->waitFor("ready "))
            return;
        std::istringstream in(m_child->output().substr(m_child->output().find("ready ") + 6));
        in >> http >> https >> ftp;
    }
    bool ok() const { return http && https && ftp; }
    std::string caFile() const { return m_pki.f("ca.pem"); }
    std::string file(const std::string& a_name, const std::string& a_bytes) const
    {
        std::ofstream(m_files.file(a_name), std::ios::binary) << a_bytes;
        return m_files.file(a_name);
    }
    std::string url(const std::string& a_path, bool a_tls = false) const
    {
        return std::string(a_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(a_tls ? https : http) + a_path;
    }

    int http = 0, https = 0, ftp = 0;

private:
    UTestPki m_pki;
    UTempDir m_files;
    std::unique_ptr<UChildProcess> m_child;
};

// The folder of pac-resolver's modules; empty when tools/install-deps has not installed it.
inline std::string PacResolverModules()
{
    // Installed by tools/install-deps from tests/node's lock file; tests never fetch anything.
    const std::string modules = std::string(VPN_SOURCE_DIR) + "/tests/node/node_modules";
    return std::filesystem::exists(modules + "/pac-resolver/package.json") ? modules : std::string();
}

// pac-resolver's answers for (URL, host) pairs; empty on failure.
inline std::vector<std::string> RunPacResolver(const std::string& a_modules, const std::string& a_script,
                                               const std::vector<std::pair<std::string, std::string>>& a_table)
{
    UTempDir dir;
    std::ofstream(dir.file("proxy.pac")) << a_script;
    UChildProcess node({"node", std::string(VPN_SOURCE_DIR) + "/daemon/tests/proxy_pac_resolver.mjs", a_modules,
                        dir.file("proxy.pac")});
    std::string input;
    for (const auto& [url, host] : a_table)
        input += url + " " + host + "\n";
    node.writeInput(input);
    node.closeInput();
    node.waitForOutputEnd(std::chrono::seconds(60));
    std::vector<std::string> out;
    std::istringstream lines(node.output());
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    return out;
}

struct PacAnswer {
    bool called = false;
    std::string text; // "DIRECT", "PROXY h:p" (HTTPS and HTTP alike), "SOCKS h:p", joined by "; "
    long error = 0;
};

inline void CollectAnswer(void* a_client, CFArrayRef a_list, CFErrorRef a_error)
{
    auto* answer = static_cast<PacAnswer*>(a_client);
    answer->called = true;
    if (a_error)
        answer->error = CFErrorGetCode(a_error);
    for (CFIndex i = 0; a_list && i < CFArrayGetCount(a_list); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a_list, i));
        std::string type = Text(CFDictionaryGetValue(entry, kCFProxyTypeKey));
        std::string item;
        if (type == "kCFProxyTypeNone") {
            item = "DIRECT";
        } else {
            SInt32 port = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCFProxyPortNumberKey)),
                             kCFNumberSInt32Type, &port);
            item = std::string(type == "kCFProxyTypeSOCKS" ? "SOCKS " : "PROXY ") +
                   Text(CFDictionaryGetValue(entry, kCFProxyHostNameKey)) + ":" + std::to_string(port);
        }
        answer->text += (answer->text.empty() ? "" : "; ") + item;
    }
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// The system's own evaluator on a script or a PAC URL, run on this thread's loop.
inline PacAnswer RunOwnEvaluator(const std::string& a_scriptOrURL, const std::string& a_target, bool a_isURL = false,
                                 double a_seconds = 30)
{
    PacAnswer answer;
    CFHolder<CFStringRef> target(S(a_target));
    CFHolder<CFURLRef> targetURL(CFURLCreateWithString(nullptr, target.get(), nullptr));
    CFStreamClientContext ctx{0, &answer, nullptr, nullptr, nullptr};
    CFHolder<CFStringRef> text(S(a_scriptOrURL));
    CFHolder<CFURLRef> pacURL(a_isURL ? CFURLCreateWithString(nullptr, text.get(), nullptr) : nullptr);
    CFHolder<CFRunLoopSourceRef> source(
        a_isURL ? CFNetworkExecuteProxyAutoConfigurationURL(pacURL.get(), targetURL.get(), CollectAnswer, &ctx)
                : CFNetworkExecuteProxyAutoConfigurationScript(text.get(), targetURL.get(), CollectAnswer, &ctx));
    if (!source)
        return answer;
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), CFSTR("test"));
    CFRunLoopRunInMode(CFSTR("test"), a_seconds, false);
    CFRunLoopSourceInvalidate(source.get());
    return answer;
}

} // namespace ptest
