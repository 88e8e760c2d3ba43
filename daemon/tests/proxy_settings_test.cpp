// System proxy settings, the tunnel's proxy settings and the change monitor on a private store
// seeded with a primary service and its proxies.
#include <daemon/proxy/SystemProxyHelper.h>
#include <daemon/proxy/UProxy.h>
#include <daemon/proxy/UProxyMonitor.h>
#include <daemon/proxy/CMacUrlLoader.h>

#include <base/CMD5.h>
#include <base/StringHelpers.h>
#include <base/UException.h>

#include "URecordingLog.h"
#include "proxy_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

using namespace ptest;

namespace {

const std::string kSetup1 = "Setup:/Network/Service/S1/Proxies";
const std::string kBackup1 = "Setup:/Network/Service/S1/OriginalProxies";
const std::string kState1 = "State:/Network/Service/S1/Proxies";
const std::string kQ7 = "State:/Network/Service/V7IdedaradIvediraDUD/Proxies";

Dict MachineProxies()
{
    Dict d;
    d.num(kSCPropNetProxiesHTTPEnable, 1)
        .str(kSCPropNetProxiesHTTPProxy, "proxy.example")
        .num(kSCPropNetProxiesHTTPPort, 3128)
        .arr(kSCPropNetProxiesExceptionsList, {"*.local", "169.254/16"});
    return d;
}

std::string Slurp(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SystemProxy, ReadersTable)
{
    Store store;
    URecordingLog log(LOGLEVEL_EXTENDED);
    CFHolder<CFStringRef> notString(S("x"));
    SInt32 one = 1;
    CFHolder<CFNumberRef> oneRef(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
    Dict d;
    d.num(kSCPropNetProxiesHTTPEnable, 1)
        .str(kSCPropNetProxiesHTTPProxy, " ::1 ")
        .num(kSCPropNetProxiesHTTPPort, 3128)
        .num(kSCPropNetProxiesHTTPSEnable, 1)
        .str(kSCPropNetProxiesHTTPSProxy, "[2001:db8::2]")
        .num(kSCPropNetProxiesHTTPSPort, 443)
        .num(kSCPropNetProxiesFTPEnable, 1)
        .str(kSCPropNetProxiesFTPProxy, "ftp.example")
        .num(kSCPropNetProxiesGopherEnable, 0)
        .str(kSCPropNetProxiesGopherProxy, "g")
        .num(kSCPropNetProxiesGopherPort, 70)
        .num(kSCPropNetProxiesSOCKSEnable, 1)
        .any(kSCPropNetProxiesSOCKSProxy, oneRef.get())
        .num(kSCPropNetProxiesSOCKSPort, 1080)
        .num(kSCPropNetProxiesProxyAutoConfigEnable, 1.5, true)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://x/")
        .arr(kSCPropNetProxiesExceptionsList, {"*.local", "169.254/16"})
        .any(CFSTR("__SCOPED__"), notString.get());
    store.setUnmerged("State:/Network/Global/Proxies", d.get());
    SystemProxyHelper helper;
    EXPECT_EQ(std::string(helper.GetHTTPProxySettings()), "[::1]:3128");
    EXPECT_EQ(std::string(helper.GetHTTPSProxySettings()), "[2001:db8::2]:443");
    EXPECT_EQ(std::string(helper.GetFtpProxySettings()), "");
    EXPECT_EQ(log.count("Cannot find kSCPropNetProxiesFTPPort settings"), 1);
    EXPECT_EQ(std::string(helper.GetGopherProxySettings()), "");
    EXPECT_EQ(log.count("Gopher proxy is disabled"), 1);
    EXPECT_EQ(std::string(helper.GetSocksProxySettings()), ""); // a host that is no string
    EXPECT_EQ(log.count("Cannot find kSCPropNetProxiesSOCKSProxy settings"), 1);
    EXPECT_EQ(std::string(helper.GetPacSettings(nullptr)), ""); // 1.5 is no whole number
    EXPECT_EQ(std::string(helper.GetExceptionsListSettings()), "*.local;169.254/16;");
    EXPECT_TRUE(helper.isProxyEnabled());
    CFHolder<CFMutableDictionaryRef> copy(helper.CopyCurrentSystemProxy());
    EXPECT_FALSE(CFDictionaryContainsKey(copy.get(), CFSTR("__SCOPED__")));
    EXPECT_EQ(CFDictionaryGetCount(copy.get()) + 1, CFDictionaryGetCount(d.get()));

    Dict socksOnly;
    socksOnly.num(kSCPropNetProxiesSOCKSEnable, 1)
        .str(kSCPropNetProxiesSOCKSProxy, "s")
        .num(kSCPropNetProxiesSOCKSPort, 1);
    store.setUnmerged("State:/Network/Global/Proxies", socksOnly.get());
    helper.RefreshSystemProxySettings();
    EXPECT_EQ(std::string(helper.GetSocksProxySettings()), "s:1");
    EXPECT_FALSE(helper.isProxyEnabled());
    EXPECT_EQ(std::string(SFormatProxyHost(" host ")), "host");
}

TEST(SystemProxy, SaveReplaceRestore)
{
    Store store;
    store.primary("S1");
    Dict machine = MachineProxies();
    store.setup("S1", machine.get());
    Dict replacement;
    replacement.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://127.0.0.1:44444/proxy.pac");
    {
        SystemProxyHelper helper;
        CFHolder<CFDictionaryRef> saved(helper.CopyOriginalSystemProxy());
        EXPECT_TRUE(saved && CFEqual(saved.get(), machine.get()));
        EXPECT_TRUE(store.equals(kBackup1, machine.get()));
        // No PAC in the service's own settings: the replacement goes to the state key.
        EXPECT_EQ(helper.UpdateSystemProxySettings(replacement.get()), 0);
        store.merge();
        EXPECT_TRUE(store.equals(kState1, replacement.get()));
        EXPECT_TRUE(store.equals("State:/Network/Global/Proxies", replacement.get()));
        CFHolder<CFDictionaryRef> again(helper.CopyOriginalSystemProxy());
        EXPECT_TRUE(again && CFEqual(again.get(), machine.get()));
        // The user rewrites the service's settings meanwhile: theirs are what comes back.
        Dict other;
        other.num(kSCPropNetProxiesHTTPEnable, 0);
        store.setup("S1", other.get());
        EXPECT_EQ(helper.RestoreSystemProxySettings(), 0);
        // The service's own settings hold no PAC URL: the saved ones go to its state key.
        EXPECT_TRUE(store.equals(kState1, other.get()));
        EXPECT_FALSE(store.has(kBackup1));
        EXPECT_EQ(helper.RestoreSystemProxySettings(), 0); // a backup made now, then removed
        EXPECT_FALSE(store.has(kBackup1));
    }
    // A service whose own settings hold an enabled PAC URL is replaced and restored in place.
    Dict pacMachine;
    pacMachine.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://wpad/x.pac");
    store.setup("S1", pacMachine.get());
    {
        SystemProxyHelper helper;
        CFHolder<CFDictionaryRef> saved(helper.CopyOriginalSystemProxy());
        EXPECT_EQ(helper.UpdateSystemProxySettings(replacement.get()), 0);
        EXPECT_TRUE(store.equals(kSetup1, replacement.get()));
        EXPECT_FALSE(store.has(kState1));
        EXPECT_EQ(helper.RestoreSystemProxySettings(), 0);
        EXPECT_TRUE(store.equals(kSetup1, pacMachine.get()));
    }
}

// Settings another program writes over the service's while the tunnel's are in place are the
// ones the end gives back: after the tunnel's are put back over them, after the last pass, and
// after a crash followed by the next start.
TEST(SystemProxy, AnotherProgramsLaterSettingsComeBack)
{
    Dict ours;
    ours.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://127.0.0.1:44444/proxy.pac?id=0123");
    Dict pacMachine;
    pacMachine.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://wpad/x.pac");
    Dict pacOther;
    pacOther.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://wpad/y.pac");
    Dict other;
    other.num(kSCPropNetProxiesHTTPEnable, 0);
    Dict machine = MachineProxies();
    struct Case {
        const char* name;
        CFDictionaryRef machine, rewrite;
        bool putBack, crash;
        const std::string& key; // where the restored settings are
    };
    const Case cases[] = {
        {"no PAC URL of the service's own, put back", machine.get(), other.get(), true, false, kState1},
        {"the service's PAC URL, put back", pacMachine.get(), pacOther.get(), true, false, kSetup1},
        {"the service's PAC URL, after the last pass", pacMachine.get(), pacOther.get(), false, false, kSetup1},
        {"the service's PAC URL, put back, then a crash", pacMachine.get(), pacOther.get(), true, true, kSetup1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        store.primary("S1");
        store.setup("S1", c.machine);
        {
            auto helper = std::make_unique<SystemProxyHelper>();
            CFHolder<CFDictionaryRef> saved(helper->CopyOriginalSystemProxy());
            ASSERT_EQ(helper->UpdateSystemProxySettings(ours.get()), 0);
            store.setup("S1", c.rewrite);
            if (c.putBack) {
                // As the monitor does on the change.
                CFHolder<CFDictionaryRef> original(helper->CopyOriginalSystemProxy());
                EXPECT_TRUE(original && CFEqual(original.get(), c.rewrite));
                ASSERT_EQ(helper->UpdateSystemProxySettings(ours.get()), 0);
            }
            if (c.crash)
                helper = std::make_unique<SystemProxyHelper>(); // the next start
            EXPECT_EQ(helper->RestoreSystemProxySettings(), 0);
            EXPECT_TRUE(store.equals(c.key, c.rewrite));
        }
        EXPECT_FALSE(store.has(kBackup1));
    }
}

TEST(SystemProxy, BackupOfAnEarlierRunAndMissingService)
{
    Store store;
    Dict earlier;
    earlier.num(kSCPropNetProxiesHTTPEnable, 1)
        .str(kSCPropNetProxiesHTTPProxy, "old")
        .num(kSCPropNetProxiesHTTPPort, 1);
    store.set(kBackup1, earlier.get());
    store.set(kQ7, earlier.get());
    {
        SystemProxyHelper helper;
        EXPECT_EQ(helper.CopyOriginalSystemProxy(), nullptr); // no global IPv4 key
        EXPECT_EQ(helper.UpdateSystemProxySettings(earlier.get()), -1);
        EXPECT_EQ(helper.RestoreSystemProxySettings(), -1);
        EXPECT_FALSE(store.has(kQ7)); // the state keys went all the same
        store.primary("S1");
        CFHolder<CFDictionaryRef> saved(helper.CopyOriginalSystemProxy());
        EXPECT_TRUE(saved && CFEqual(saved.get(), earlier.get()));
        store.set(kQ7, earlier.get());
    }
    EXPECT_FALSE(store.has(kQ7)); // destruction clears every proxies state
}

// Other services' proxies state stays: one set before the tunnel, one set while it is up, and the
// primary service's state that the tunnel replaced comes back; a key another program rewrote after
// the daemon stays that program's. The same when the daemon is killed and the repair's helper
// (another process) takes back what the record names.
TEST(SystemProxy, TakesBackOnlyItsOwnProxiesState)
{
    Dict ours;
    ours.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://127.0.0.1:44444/proxy.pac?id=0123");
    Dict wpad;
    wpad.num(kSCPropNetProxiesProxyAutoConfigEnable, 1).str(kSCPropNetProxiesProxyAutoConfigURLString, "http://wpad/");
    Dict s2;
    s2.num(kSCPropNetProxiesHTTPEnable, 0);
    Dict s3;
    s3.num(kSCPropNetProxiesHTTPSEnable, 0);
    Dict later;
    later.num(kSCPropNetProxiesFTPEnable, 0);
    const std::string kState2 = "State:/Network/Service/S2/Proxies";
    const std::string kState3 = "State:/Network/Service/S3/Proxies";
    const std::string kState4 = "State:/Network/Service/S4/Proxies";
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed, then the repair" : "the end");
        Store store;
        store.primary("S1");
        store.setup("S1", MachineProxies().get());
        store.set(kState1, wpad.get()); // the primary service's, by another program
        store.set(kState2, s2.get());
        const auto tunnel = [&] {
            SystemProxyHelper helper;
            CFHolder<CFDictionaryRef> saved(helper.CopyOriginalSystemProxy());
            if (helper.UpdateSystemProxySettings(ours.get()) != 0 || helper.UpdateQ7ServiceProxySettings(ours.get()))
                return false;
            // S4 first takes the daemon's settings (its service was primary a while), then another
            // program's.
            store.primary("S4");
            if (helper.UpdateSystemProxySettings(ours.get()) != 0)
                return false;
            store.primary("S1");
            store.set(kState3, s3.get());
            store.set(kState4, later.get());
            if (!store.equals(kState1, ours.get()) || !store.has(kQ7))
                return false;
            if (killed)
                _exit(0); // no destructor, no restore
            return helper.RestoreSystemProxySettings() == 0;
        };
        if (killed) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                tunnel();
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_TRUE(store.equals(kState1, ours.get())) << "the killed daemon's settings stay until the repair";
            SystemProxyHelper repair; // as the repair run makes it
            EXPECT_EQ(repair.RestoreSystemProxySettings(), 0);
            EXPECT_EQ(repair.clearProxiesState(), 0);
        } else {
            ASSERT_TRUE(tunnel());
        }
        EXPECT_TRUE(store.equals(kState1, wpad.get()));
        EXPECT_TRUE(store.equals(kState2, s2.get()));
        EXPECT_TRUE(store.equals(kState3, s3.get()));
        EXPECT_TRUE(store.equals(kState4, later.get()));
        EXPECT_FALSE(store.has(kQ7));
        EXPECT_FALSE(store.has(kProxiesStateRecordKey));
        EXPECT_FALSE(store.has(kBackup1));
        EXPECT_TRUE(store.equals(kSetup1, MachineProxies().get()));
    }
}

TEST(SystemProxy, RestoreGoesToTheServiceSaved)
{
    Store store;
    store.primary("S1");
    Dict machine = MachineProxies();
    store.setup("S1", machine.get());
    Dict s2;
    s2.num(kSCPropNetProxiesHTTPEnable, 0);
    store.setup("S2", s2.get());
    SystemProxyHelper helper;
    CFHolder<CFDictionaryRef> saved(helper.CopyOriginalSystemProxy());
    Dict replacement;
    replacement.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
        .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://127.0.0.1:44444/proxy.pac");
    EXPECT_EQ(helper.UpdateSystemProxySettings(replacement.get()), 0);
    store.primary("S2"); // the machine changes network mid-tunnel
    EXPECT_EQ(helper.RestoreSystemProxySettings(), 0);
    EXPECT_FALSE(store.has(kBackup1));
    EXPECT_FALSE(store.has("Setup:/Network/Service/S2/OriginalProxies"));
    EXPECT_TRUE(store.equals(kSetup1, machine.get()));
    EXPECT_TRUE(store.equals("Setup:/Network/Service/S2/Proxies", s2.get()));
}

struct Tunnel {
    Store store;
    UTempDir run;
    std::string pacPath = run.file("proxy.pac");
    Dict machine = MachineProxies();

    Tunnel()
    {
        store.primary("S1");
        store.setup("S1", machine.get());
    }
    static UPropertyList Props(std::initializer_list<std::pair<const char*, const char*>> a_items)
    {
        UPropertyList p;
        for (const auto& [k, v] : a_items)
            p.setVar(k, v);
        return p;
    }
};

TEST(TunnelProxy, InstallsTheScriptAndItsURL)
{
    Tunnel t;
    URecordingLog log(LOGLEVEL_EXTENDED);
    {
        UProxy proxy(t.pacPath.c_str());
        UPropertyList props =
            Tunnel::Props({{"CLIENTPROXY0", "YES"}, {"proxyhost0", "192.0.2.8"}, {"dns_split0", "*.corp"}});
        ASSERT_EQ(proxy.Init(props), 0);
        proxy.UpdateRemoteProxySettings("gw.example.test");
        proxy.UpdateSystemProxySettings();
        const std::string bytes = Slurp(t.pacPath);
        EXPECT_NE(bytes.find("return \"PROXY 192.0.2.8:0\";"), std::string::npos);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\n}");
        struct stat st {};
        ASSERT_EQ(stat(t.pacPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u); // the control port serves it, never the file itself
        std::string md5;
        ASSERT_EQ(uRunProgram({"md5sum", t.pacPath}, &md5), 0);
        EXPECT_EQ(md5.substr(0, 32), std::string(proxy.GetPacId()));
        Dict expected;
        expected.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
            .str(kSCPropNetProxiesProxyAutoConfigURLString, "http://127.0.0.1:44444/proxy.pac?id=" + md5.substr(0, 32))
            .arr(kSCPropNetProxiesExceptionsList, {"*.local", "169.254/16", "localhost", "127.0.0.1"});
        EXPECT_TRUE(t.store.equals(kState1, expected.get()));
        EXPECT_TRUE(t.store.equals(kQ7, expected.get()));
        EXPECT_TRUE(t.store.equals(kBackup1, t.machine.get()));
        // Installed: a second pass leaves everything as it is.
        t.store.merge();
        log.clear();
        proxy.UpdateSystemProxySettings();
        EXPECT_EQ(log.count("Proxy settings still valid"), 1);
        EXPECT_EQ(log.count("Creating pac file"), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(t.pacPath));
}

TEST(TunnelProxy, UseLocalProxyCopiesTheMachineSettings)
{
    Tunnel t;
    UProxy proxy(t.pacPath.c_str());
    UPropertyList props = Tunnel::Props({{"uselocalproxy0", "yes"}, {"clientproxy0", "yes"}});
    ASSERT_EQ(proxy.Init(props), 0);
    proxy.UpdateRemoteProxySettings("gw.example.test");
    proxy.UpdateSystemProxySettings();
    EXPECT_FALSE(std::filesystem::exists(t.pacPath));
    EXPECT_TRUE(t.store.equals(kQ7, t.machine.get()));
    EXPECT_FALSE(t.store.has(kState1));
    EXPECT_FALSE(t.store.has(kBackup1));
}

TEST(TunnelProxy, NoRunFolderThrows31)
{
    Tunnel t;
    UProxy proxy(t.run.file("missing/proxy.pac").c_str());
    UPropertyList props = Tunnel::Props({});
    ASSERT_EQ(proxy.Init(props), 0);
    proxy.UpdateRemoteProxySettings("gw");
    try {
        proxy.UpdateSystemProxySettings();
        ADD_FAILURE() << "no exception";
    } catch (const UException& e) {
        EXPECT_EQ(e.GetErrorCode(), 31);
    }
    EXPECT_TRUE(proxy.GetPacId().IsEmpty());
    EXPECT_FALSE(t.store.has(kState1));
}

TEST(TunnelProxy, NothingWithoutAnyProxy)
{
    Tunnel t;
    Dict none;
    t.store.setup("S1", none.get());
    UProxy proxy(t.pacPath.c_str());
    UPropertyList props = Tunnel::Props({{"clientproxy0", "true"}});
    ASSERT_EQ(proxy.Init(props), 0);
    proxy.UpdateRemoteProxySettings("gw");
    proxy.UpdateSystemProxySettings();
    EXPECT_FALSE(std::filesystem::exists(t.pacPath));
    EXPECT_FALSE(t.store.has(kState1));
}

// The configuration agent's part: merges after every change of the keys it watches.
class Agent {
public:
    explicit Agent(const std::string& a_root)
    {
        m_thread = std::thread([this, a_root] {
            CFHolder<SCDynamicStoreRef> store(
                SCDynamicStoreCreateWithRoot(nullptr, CFSTR("agent"), nullptr, nullptr, a_root.c_str()));
            CFHolder<CFArrayRef> patterns(SCProxyMergeCopyWatchedPatterns());
            SCDynamicStoreSetNotificationKeys(store.get(), nullptr, patterns.get());
            while (!m_stop) {
                if (SCDynamicStoreWaitForChange(store.get(), 100)) {
                    CFHolder<CFArrayRef> keys(SCDynamicStoreCopyNotifiedKeys(store.get()));
                    SCProxyMergeUpdate(store.get());
                }
            }
        });
    }
    ~Agent()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool WaitUntil(const std::function<bool()>& a_cond, std::chrono::milliseconds a_limit = std::chrono::seconds(15))
{
    const auto end = std::chrono::steady_clock::now() + a_limit;
    while (std::chrono::steady_clock::now() < end) {
        if (a_cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return a_cond();
}

TEST(ProxyMonitor, KeepsTheTunnelSettingsAndRestores)
{
    Tunnel t;
    Agent agent(t.store.root());
    URecordingLog log(LOGLEVEL_EXTENDED);
    CFHolder<CFDictionaryRef> snapshot(CFDictionaryCreateCopy(nullptr, t.machine.get()));
    Dict rewrite;
    rewrite.num(kSCPropNetProxiesHTTPSEnable, 1)
        .str(kSCPropNetProxiesHTTPSProxy, "new.example")
        .num(kSCPropNetProxiesHTTPSPort, 1);
    {
        UProxyMonitor monitor(t.pacPath.c_str());
        UPropertyList props =
            Tunnel::Props({{"clientproxy0", "yes"}, {"proxyhost0", "192.0.2.8"}, {"proxyport0", "8080"}});
        ASSERT_EQ(monitor.Init(props), 0);
        const auto started = std::chrono::steady_clock::now();
        monitor.Start("gw.example.test");
        ASSERT_TRUE(WaitUntil([&] { return monitor.isConfigured(); }));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
        auto installed = [&] {
            auto v = t.store.copy("State:/Network/Global/Proxies");
            return v && Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(v.get()),
                                                  kSCPropNetProxiesProxyAutoConfigURLString))
                                .rfind("http://127.0.0.1:44444/proxy.pac?id=", 0) == 0;
        };
        ASSERT_TRUE(WaitUntil(installed));
        // The user (or the system) rewrites the primary service's proxies.
        t.store.set(kState1, rewrite.get());
        EXPECT_TRUE(WaitUntil([&] { return log.count("Proxy configuration changed") > 0; }));
        EXPECT_TRUE(WaitUntil(installed));
        monitor.Stop();
        EXPECT_EQ(log.count("System proxy successfully restored"), 1);
    }
    EXPECT_TRUE(t.store.equals(kSetup1, snapshot.get()));
    // The rewrite, which the tunnel's settings covered while it ran, is what the end gives back.
    EXPECT_TRUE(t.store.equals(kState1, rewrite.get()));
    EXPECT_FALSE(t.store.has(kBackup1));
    EXPECT_FALSE(t.store.has(kQ7));
    EXPECT_FALSE(std::filesystem::exists(t.pacPath));
}

TEST(ProxyMonitor, FailedThreadStillRestores)
{
    Tunnel t;
    URecordingLog log(LOGLEVEL_EXTENDED);
    Servers servers;
    ASSERT_TRUE(servers.ok());
    CMacUrlLoader::Timing fast;
    fast.attempts = 1;
    CMacUrlLoader::SetTiming(fast);
    {
        UProxyMonitor monitor(t.pacPath.c_str());
        const std::string pacURL = servers.url("/missing");
        UPropertyList props = Tunnel::Props({{"clientproxy0", "yes"}, {"autoconfigurl0", pacURL.c_str()}});
        ASSERT_EQ(monitor.Init(props), 0);
        monitor.Stop();
        EXPECT_EQ(log.count("Monitor is already stopped"), 1);
        monitor.Start("gw");
        int code = 0;
        ASSERT_TRUE(WaitUntil([&] {
            try {
                monitor.isConfigured();
            } catch (const UException& e) {
                code = e.GetErrorCode();
                return true;
            }
            return false;
        }));
        EXPECT_EQ(code, 30);
        monitor.Stop();
        EXPECT_EQ(log.count("System proxy successfully restored"), 1);
    }
    CMacUrlLoader::SetTiming(CMacUrlLoader::Timing());
    EXPECT_TRUE(t.store.equals(kSetup1, t.machine.get()));
    EXPECT_FALSE(t.store.has(kBackup1));
    EXPECT_FALSE(t.store.has(kState1));
}

TEST(ProxyMonitor, FailedChangeHandlerEndsTheThreadsWork)
{
    Tunnel t;
    Agent agent(t.store.root());
    URecordingLog log(LOGLEVEL_EXTENDED);
    UTempDir run;
    const std::string folder = run.file("run");
    std::filesystem::create_directory(folder);
    Dict rewrite;
    rewrite.num(kSCPropNetProxiesHTTPSEnable, 1)
        .str(kSCPropNetProxiesHTTPSProxy, "new.example")
        .num(kSCPropNetProxiesHTTPSPort, 1);
    {
        UProxyMonitor monitor((folder + "/proxy.pac").c_str());
        UPropertyList props = Tunnel::Props({{"clientproxy0", "yes"}, {"proxyhost0", "192.0.2.8"}});
        ASSERT_EQ(monitor.Init(props), 0);
        monitor.Start("gw");
        ASSERT_TRUE(WaitUntil([&] { return monitor.isConfigured(); }));
        // The run folder goes; the next re-application cannot write the file.
        std::filesystem::remove_all(folder);
        t.store.set(kState1, rewrite.get());
        int code = 0;
        ASSERT_TRUE(WaitUntil([&] {
            try {
                monitor.isConfigured();
            } catch (const UException& e) {
                code = e.GetErrorCode();
                return true;
            }
            return false;
        }));
        EXPECT_EQ(code, 31);
        monitor.Stop();
        EXPECT_EQ(log.count("System proxy successfully restored"), 1);
    }
    EXPECT_TRUE(t.store.equals(kSetup1, t.machine.get()));
    EXPECT_FALSE(t.store.has(kBackup1));
    EXPECT_TRUE(t.store.equals(kState1, rewrite.get())); // another program's, not the daemon's
}

} // namespace
