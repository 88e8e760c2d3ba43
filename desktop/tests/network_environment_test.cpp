// The connectivity service and DNS location awareness: on a store folder of the test's own
// (the keys the Part reads, written by the test), and in a sandbox with the configuration agent
// following the kernel (veth down and up, default routes, the network's DNS file).
#include <desktop/ConnectivityService.h>
#include <desktop/LocationAwarness.h>

#include <desktop/CFValues.h>

#include "URecordingLog.h"
#include "UProcess.h"
#include "run_loop_support.h"

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>

namespace {

struct Store {
    UTempDir dir;
    SCDynamicStoreRef store = nullptr;
    Store()
    {
        SCDynamicStoreSetTestRoot(dir.path().c_str());
        store = SCDynamicStoreCreate(nullptr, CFSTR("test"), nullptr, nullptr);
    }
    ~Store()
    {
        CFRelease(store);
        SCDynamicStoreSetTestRoot(nullptr);
    }
    void set(const QString& a_key, const QVariantMap& a_value)
    {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (auto it = a_value.begin(); it != a_value.end(); ++it) {
            CFHolder<CFStringRef> k = cfString(it.key());
            if (it.value().type() == QVariant::Bool) {
                CFDictionarySetValue(d, k.get(), it.value().toBool() ? kCFBooleanTrue : kCFBooleanFalse);
            } else if (it.value().type() == QVariant::StringList || it.value().type() == QVariant::List) {
                CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
                for (const QString& s : it.value().toStringList())
                    CFArrayAppendValue(a, cfString(s).get());
                CFDictionarySetValue(d, k.get(), a);
                CFRelease(a);
            } else {
                CFDictionarySetValue(d, k.get(), cfString(it.value().toString()).get());
            }
        }
        ASSERT_TRUE(SCDynamicStoreSetValue(store, cfString(a_key).get(), d));
        CFRelease(d);
    }
    void remove(const QString& a_key) { SCDynamicStoreRemoveValue(store, cfString(a_key).get()); }
};

struct ConnectivityDelegate : ConnectivityServiceProtocol {
    int changes = 0;
    void ConnectivityChanged() override { ++changes; }
};

struct LocationDelegate : LocationAwarnessServiceProtocol {
    int matched = 0, notMatched = 0;
    void LocationAwarnessSuffixesMatched() override { ++matched; }
    void LocationAwarnessSuffixesNotMatched() override { ++notMatched; }
};

TEST(ConnectivityService, ActiveInterfacesAndGlobalState)
{
    Store s;
    URecordingLog log(LOGLEVEL_EXTENDED);
    s.set("State:/Network/Interface", {{"Interfaces", QStringList{"lo0", "en0", "fw0", "en1", "en2", "en3"}}});
    s.set("State:/Network/Interface/lo0/Link", {{"Active", true}});
    s.set("State:/Network/Interface/en0/Link", {{"Active", true}});
    s.set("State:/Network/Interface/fw0/Link", {{"Active", true}});
    s.set("State:/Network/Interface/en1/Link", {{"Other", true}});   // no "Active": logged, left out
    s.set("State:/Network/Interface/en3/Link", {{"Active", false}}); // en2 has no Link key: silent
    EXPECT_EQ(ConnectivityService::activeServices(), QStringList{"en0"});
    EXPECT_EQ(log.count("Cannot find 'Active' key", "State:/Network/Interface/en1/Link"), 1);
    EXPECT_EQ(log.count("en2"), 0);

    ConnectivityService service;
    ConnectivityDelegate d;
    service.setDelegate(&d);
    EXPECT_FALSE(service.getIPv4());
    s.set("State:/Network/Global/IPv6",
          {{"PrimaryInterface", "en0"}, {"PrimaryService", "svc"}, {"Router", "fe80::1"}});
    auto v6 = service.getIPv6();
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->Router, "fe80::1");
    EXPECT_EQ(v6->PrimaryInterface, "en0");

    // The store change reaches the delegate on this thread's run loop; checkConnectivity at once.
    EXPECT_TRUE(RunUntil([&] { return d.changes > 0; }));
    const int before = d.changes;
    service.checkConnectivity();
    EXPECT_EQ(d.changes, before + 1);
    // Keys other than the two global ones are not watched.
    RunFor(0.3);
    const int settled = d.changes;
    s.set("State:/Network/Interface/en0/Link", {{"Active", false}});
    RunFor(0.3);
    EXPECT_EQ(d.changes, settled);
}

TEST(LocationAwarness, SuffixPatterns)
{
    struct Case {
        QStringList suffixes, patterns;
        bool matched;
    } cases[] = {
        {{"a.b.c"}, {"*b.c"}, true},    {{"a.b.c", "x.b.c.d"}, {"*.b.c"}, true},
        {{"x.b.c.d"}, {"*.b.c"}, true},                               // substring, not anchored
        {{"b.c"}, {"*.b.c"}, false},    {{"b.c"}, {" b.c \n"}, true}, // trimmed pattern, exact
        {{"a.b.c"}, {"b.c"}, false},    {{"b.c"}, {"B.c"}, false},    // case-sensitive
        {{"a.b.c"}, {"*"}, false},                                    // empty body matches nothing
        {{"axb"}, {"a*b"}, false},                                    // exact pattern with a literal star
        {{"a*b"}, {"a*b"}, true},       {{"a.b.c"}, {"**b"}, false},  // only the first star goes
        {{"x*b.c"}, {"**b"}, true},     {{}, {"*b.c"}, false},
        {{"a.b.c"}, {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocationAwarnessService::compare(c.suffixes, c.patterns), c.matched)
            << c.suffixes.join(",").toStdString() << " / " << c.patterns.join(",").toStdString();
        EXPECT_EQ(DnsSuffixesComparison::compare(c.suffixes, c.patterns), c.matched);
    }
    EXPECT_FALSE(LocationAwarnessService::compare(std::nullopt, QStringList{"*"}));
    EXPECT_FALSE(LocationAwarnessService::compare(QStringList{"a"}, std::nullopt));
}

TEST(LocationAwarness, StateThenSetupAndOneAnswerOnActivate)
{
    Store s;
    URecordingLog log(LOGLEVEL_EXTENDED);
    LocationDelegate d;
    {
        LocationAwarnessService service;
        service.setDelegate(&d);
        service.activate({"*b.c"}); // no primary service: not matched
        EXPECT_EQ(d.notMatched, 1);
        EXPECT_EQ(d.matched, 0);
    }
    s.set("State:/Network/Global/IPv4", {{"PrimaryService", "svc"}});
    s.set("Setup:/Network/Service/svc/DNS", {{"DomainName", "corp.b.c"}});
    LocationAwarnessService service;
    service.setDelegate(&d);
    log.clear();
    service.activate({"*b.c"});
    EXPECT_EQ(d.matched, 1);
    EXPECT_EQ(log.count("Cannot get information from State key, maybe static configuration is used"), 1);
    RunFor(0.3);
    EXPECT_EQ(d.matched + d.notMatched, 2); // nothing changed: one answer only

    // A change of the global DNS key repeats the test; the State value goes first.
    s.set("State:/Network/Service/svc/DNS", {{"SearchDomains", QStringList{"other.org"}}});
    s.set("State:/Network/Global/DNS", {{"SearchDomains", QStringList{"other.org"}}});
    EXPECT_TRUE(RunUntil([&] { return d.notMatched == 2; }));
    service.deactivate();
    s.set("State:/Network/Global/DNS", {{"SearchDomains", QStringList{"a.b.c"}}});
    RunFor(0.3);
    EXPECT_EQ(d.matched, 1);
}

// The agent in a sandbox: veth0 192.0.2.2/24 with default routes for both families.
netns::SandboxOptions AgentSandbox()
{
    netns::SandboxOptions opts;
    opts.veth = true;
    opts.agent = VPN_SCAGENT;
    return opts;
}

TEST(NetworkEnvironmentAgent, LinkRoutesAndDnsFollowTheKernel)
{
    SANDBOX_RUN_INSIDE(AgentSandbox());
    ConnectivityService service;
    ConnectivityDelegate d;
    service.setDelegate(&d);
    // Each value is read once and then looked at: the agent may take a key away between two reads.
    std::optional<ConnectivityInfo> v4, v6;
    ASSERT_TRUE(RunUntil([&] {
        v4 = service.getIPv4();
        return v4 && !v4->Router.isEmpty();
    }));
    EXPECT_EQ(v4->Router, qgetenv("SANDBOX_GATEWAY_IP4"));
    EXPECT_EQ(v4->PrimaryInterface, "veth0");
    ASSERT_TRUE(RunUntil([&] {
        v6 = service.getIPv6();
        return v6 && !v6->Router.isEmpty();
    }));
    EXPECT_EQ(v6->Router, qgetenv("SANDBOX_GATEWAY_IP6"));
    // The agent publishes the link on its own: nothing orders it before the global keys.
    EXPECT_TRUE(RunUntil([] { return ConnectivityService::activeServices().contains("veth0"); }));

    // Removing and adding the default route empties and fills the router.
    d.changes = 0;
    netns::Ip({"route", "del", "default"});
    EXPECT_TRUE(RunUntil([&] {
        v4 = service.getIPv4();
        return !v4 || v4->Router.isEmpty();
    }));
    EXPECT_TRUE(RunUntil([&] { return d.changes > 0; }));
    netns::Ip({"route", "add", "default", "via", qgetenv("SANDBOX_GATEWAY_IP4").toStdString()});
    EXPECT_TRUE(RunUntil([&] {
        v4 = service.getIPv4();
        return v4 && v4->Router == qgetenv("SANDBOX_GATEWAY_IP4");
    }));

    // The link down and up flips "Active" and tells the delegate.
    d.changes = 0;
    netns::Ip({"link", "set", "veth0", "down"});
    EXPECT_TRUE(RunUntil([] { return !ConnectivityService::activeServices().contains("veth0"); }));
    EXPECT_TRUE(RunUntil([&] { return d.changes > 0; }));
    d.changes = 0;
    netns::Ip({"link", "set", "veth0", "up"});
    EXPECT_TRUE(RunUntil([] { return ConnectivityService::activeServices().contains("veth0"); }));
    netns::Ip({"route", "replace", "default", "via", qgetenv("SANDBOX_GATEWAY_IP4").toStdString()});
    EXPECT_TRUE(RunUntil([&] { return d.changes > 0; }));

    // The network's DNS file gives the primary service its search domain: location matched.
    ASSERT_EQ(netns::Run({"mkdir", "-p", "/etc/systemconfiguration"}), 0);
    {
        std::ofstream dns("/etc/systemconfiguration/dns.conf");
        dns << "nameserver " << qgetenv("SANDBOX_GATEWAY_IP4").toStdString() << "\nsearch a.b.c\n";
    }
    LocationDelegate loc;
    LocationAwarnessService location;
    location.setDelegate(&loc);
    location.activate({"*b.c"});
    ASSERT_EQ(netns::Run({"pkill", "-HUP", "-x", "scagent"}), 0);
    EXPECT_TRUE(RunUntil([&] { return loc.matched > 0; }));
}

} // namespace
