// The connectivity and location controllers: on a dynamic store of the test's own (the VPN's
// service as primary), on the test clock (changes settling before one captive test), and in a
// sandbox with the configuration agent following the kernel (veth down and up, the network's
// search domain).
#include "model_fakes.h"

#include <deskgate/ConnectivityController.h>
#include <deskgate/LocationAwarnessController.h>

#include <desktop/CFValues.h>

#include <foundation/UCFRunLoopQtBridge.h>
#include <foundation/UTimer.h>

#include <netns/Sandbox.h>

#include "UProcess.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "qt_test_support.h"

#include <fstream>

namespace {

bool runUntil(const std::function<bool()>& a_done, int a_ms = 20000)
{
    return RunEventsUntil(a_done, a_ms);
}

// A dynamic store in a folder of the test's own.
struct Store {
    QTemporaryDir dir;
    SCDynamicStoreRef store = nullptr;
    Store()
    {
        SCDynamicStoreSetTestRoot(dir.path().toLocal8Bit().constData());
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
            } else if (it.value().type() == QVariant::StringList) {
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
};

class FakeMonitor final : public CaptiveMonitorInterface {
public:
    void setDelegate(CaptivePortalMonitorProtocol* a_delegate) override { delegate = a_delegate; }
    void activate() override {}
    void deactivate() override {}
    void testForCaptivity() override { ++tests; }
    CaptivePortalMonitorProtocol* delegate = nullptr;
    int tests = 0;
};

std::shared_ptr<Profile> profileWithSuffixes(std::optional<QStringList> a_suffixes)
{
    auto profile = std::make_shared<Profile>();
    if (a_suffixes) {
        auto locations = std::make_shared<ProfileLocationItem>();
        locations->dnsSuffixes = *a_suffixes;
        profile->locations = locations;
    }
    return profile;
}

class NetworkControllersTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ensureApp("deskgate_network_controllers_test");
        QSettings().clear();
        bridge = std::make_unique<UCFRunLoopQtBridge>();
        model = std::make_unique<StandaloneModel>(services);
        drainEvents();
    }
    void TearDown() override
    {
        connectivity.reset();
        location.reset();
        model.reset();
        bridge.reset();
    }
    void detection(bool a_on) { QSettings().setValue(kPrefCaptiveNetworkDetection, a_on); }
    void makeConnectivity()
    {
        connectivity = std::make_unique<ConnectivityController>([this] {
            auto made = std::make_unique<FakeMonitor>();
            monitor = made.get();
            return made;
        });
    }
    static std::vector<int> states(const NameObserver& a_observer)
    {
        std::vector<int> out;
        for (const auto& n : a_observer.received)
            out.push_back(n->userInfo.value(ControllerStateKey).toInt());
        return out;
    }

    std::unique_ptr<UCFRunLoopQtBridge> bridge;
    FakeServices services;
    std::unique_ptr<StandaloneModel> model;
    FakeMonitor* monitor = nullptr;
    std::unique_ptr<ConnectivityController> connectivity;
    std::unique_ptr<LocationAwarnessController> location;
    NameObserver connectivityPosts{CONNECTIVITY_CONTROLLER_NOTIFICATION_V1};
    NameObserver locationPosts{LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1};
};

} // namespace

TEST_F(NetworkControllersTest, TheVpnServiceAsPrimaryNeedsAnActiveLink)
{
    Store s;
    detection(false);
    s.set("State:/Network/Interface", {{"Interfaces", QStringList{"utun0", "en0"}}});
    s.set("State:/Network/Interface/en0/Link", {{"Active", false}});
    s.set("State:/Network/Global/IPv4", {{"PrimaryInterface", "utun0"}, {"PrimaryService", kVpnServiceName}});
    makeConnectivity();
    EXPECT_EQ(connectivity->state(), kConnectivityUnknown);
    connectivity->activate(model.get());
    EXPECT_TRUE(connectivityPosts.received.empty()); // as soon as possible, not within the call
    drainEvents();
    EXPECT_EQ(states(connectivityPosts), (std::vector<int>{kConnectivityNone}));

    s.set("State:/Network/Interface/en0/Link", {{"Active", true}});
    EXPECT_TRUE(connectivity->hasConnectivity());
    // Another primary service needs no link; IPv6 alone is enough.
    s.set("State:/Network/Interface/en0/Link", {{"Active", false}});
    s.set("State:/Network/Global/IPv6", {{"PrimaryInterface", "en0"}, {"PrimaryService", "ethernet"}});
    EXPECT_TRUE(connectivity->hasConnectivity());
    s.set("State:/Network/Global/IPv6", {{"PrimaryInterface", "en0"}, {"PrimaryService", ""}});
    EXPECT_FALSE(connectivity->hasConnectivity());

    // Without detection a change reports at once and checkConnectivity asks nothing.
    // (The store's own change reports may come first.)
    connectivity->checkConnectivity();
    const size_t before = connectivityPosts.received.size();
    connectivity->ConnectivityChanged();
    drainEvents();
    ASSERT_GT(connectivityPosts.received.size(), before);
    EXPECT_EQ(states(connectivityPosts).back(), kConnectivityNone);
    EXPECT_EQ(monitor, nullptr);
}

TEST_F(NetworkControllersTest, ChangesSettleBeforeOneCaptiveTest)
{
    Store s;
    s.set("State:/Network/Interface", {{"Interfaces", QStringList{"en0"}}});
    s.set("State:/Network/Interface/en0/Link", {{"Active", true}});
    s.set("State:/Network/Global/IPv4", {{"PrimaryInterface", "en0"}, {"PrimaryService", "ethernet"}});
    foundation::UTestClock clock;
    detection(true);
    makeConnectivity();
    connectivity->activate(model.get());
    ASSERT_NE(monitor, nullptr);
    drainEvents();
    EXPECT_EQ(states(connectivityPosts), (std::vector<int>{kConnectivityOnline}));

    // Three changes within 5 s: one test, 5 s after the last.
    connectivity->ConnectivityChanged();
    EXPECT_EQ(connectivity->state(), kConnectivityEvaluating);
    clock.advance(2.0);
    connectivity->ConnectivityChanged();
    clock.advance(2.0);
    connectivity->ConnectivityChanged();
    clock.advance(4.9);
    EXPECT_EQ(monitor->tests, 0);
    clock.advance(0.2);
    EXPECT_EQ(monitor->tests, 1);
    clock.advance(10.0);
    EXPECT_EQ(monitor->tests, 1);

    // A portal: 2; a new activation then posts nothing until a test answers.
    monitor->delegate->CaptivePortalDetected(nullptr);
    drainEvents();
    EXPECT_EQ(connectivity->state(), kConnectivityCaptive);
    connectivity->activate(model.get());
    drainEvents();
    EXPECT_EQ(states(connectivityPosts), (std::vector<int>{kConnectivityOnline, kConnectivityCaptive}));
    connectivity->checkConnectivityWithDelay();
    clock.advance(5.0);
    EXPECT_EQ(monitor->tests, 2);
    monitor->delegate->CaptivePortalNotDetected(nullptr);
    drainEvents();
    EXPECT_EQ(states(connectivityPosts),
              (std::vector<int>{kConnectivityOnline, kConnectivityCaptive, kConnectivityOnline}));

    // Inactive: the checks only log; a pending test finds no monitor.
    connectivity->checkConnectivityWithDelay();
    connectivity->deactivate();
    EXPECT_EQ(connectivity->state(), kConnectivityOnline);
    connectivity->checkConnectivity();
    clock.advance(6.0);
    drainEvents();
    EXPECT_EQ(connectivityPosts.received.size(), 3u);
}

TEST_F(NetworkControllersTest, SuffixesOfTheFirstProfileThatHasSome)
{
    const auto none = profileWithSuffixes(std::nullopt);
    const auto empty = profileWithSuffixes(QStringList{});
    const auto user = profileWithSuffixes(QStringList{"*corp.example"});
    const auto server = profileWithSuffixes(QStringList{"other.test"});
    EXPECT_EQ(LocationAwarnessController::suffixesFromProfiles(none.get(), empty.get(), user.get()),
              QStringList{"*corp.example"});
    EXPECT_EQ(LocationAwarnessController::suffixesFromProfiles(server.get(), nullptr, user.get()),
              QStringList{"other.test"});
    EXPECT_TRUE(LocationAwarnessController::suffixesFromProfiles(nullptr, empty.get(), none.get()).isEmpty());

    // No profile with suffixes: 1 at every activation, and the service is not started.
    location = std::make_unique<LocationAwarnessController>();
    model->set_clientProfile(empty);
    location->activate(model.get());
    location->activate(model.get());
    EXPECT_FALSE(location->isActive());
    drainEvents();
    EXPECT_EQ(states(locationPosts), (std::vector<int>{kLocationOutsideEnterprise, kLocationOutsideEnterprise}));
    EXPECT_EQ(location->state(), kLocationOutsideEnterprise);
}

// With the agent: the network's "search" domain decides, against the first profile's suffixes.
TEST_F(NetworkControllersTest, InTheSandboxWithTheAgent)
{
    netns::SandboxOptions opts;
    opts.veth = true;
    opts.agent = VPN_SCAGENT;
    SANDBOX_RUN_INSIDE(opts);
    ASSERT_EQ(netns::Run({"mkdir", "-p", "/etc/systemconfiguration"}), 0);
    {
        std::ofstream dns("/etc/systemconfiguration/dns.conf");
        dns << "nameserver " << qgetenv("SANDBOX_GATEWAY_IP4").toStdString() << "\nsearch lan.corp.example\n";
    }
    // Any kernel change makes the agent read everything again, the DNS file too.
    netns::Ip({"addr", "add", "192.0.2.77/32", "dev", "lo"});
    ASSERT_TRUE(runUntil([] {
        LocationAwarnessService probe;
        return LocationAwarnessService::compare(
            []() -> std::optional<QStringList> {
                PrimaryServiceDnsSettings settings;
                auto s = settings.getDnsSettings();
                return s ? s->searchDomains : std::nullopt;
            }(),
            QStringList{"*corp.example"});
    }));

    struct Case {
        const char* what;
        std::optional<QStringList> server, client, user;
        int expected;
    };
    const Case cases[] = {
        {"user profile's suffixes", std::nullopt, QStringList{}, QStringList{"*corp.example"},
         kLocationInsideEnterprise},
        {"server first, not merged", QStringList{"other.test"}, std::nullopt, QStringList{"*corp.example"},
         kLocationOutsideEnterprise},
        {"server matches", QStringList{"lan.corp.example"}, QStringList{"other.test"}, std::nullopt,
         kLocationInsideEnterprise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model->set_serverProfile(c.server ? profileWithSuffixes(c.server) : nullptr);
        model->set_clientProfile(c.client ? profileWithSuffixes(c.client) : nullptr);
        model->set_userProfile(c.user ? profileWithSuffixes(c.user) : nullptr);
        location = std::make_unique<LocationAwarnessController>();
        locationPosts.received.clear();
        location->activate(model.get());
        EXPECT_TRUE(location->isActive());
        drainEvents(); // evaluated during activate, posted as soon as possible
        ASSERT_FALSE(locationPosts.received.empty());
        EXPECT_EQ(states(locationPosts).front(), c.expected);
        EXPECT_EQ(location->state(), c.expected);
        location->deactivate();
    }

    // Connectivity follows the link: down 0, up (with its default route) 1.
    detection(false);
    makeConnectivity();
    connectivity->activate(model.get());
    ASSERT_TRUE(runUntil([&] { return !connectivityPosts.received.empty(); }));
    EXPECT_EQ(states(connectivityPosts).back(), kConnectivityOnline);
    netns::Ip({"link", "set", "veth0", "down"});
    EXPECT_TRUE(runUntil([&] { return states(connectivityPosts).back() == kConnectivityNone; }));
    netns::Ip({"link", "set", "veth0", "up"});
    netns::Ip({"route", "replace", "default", "via", qgetenv("SANDBOX_GATEWAY_IP4").toStdString()});
    EXPECT_TRUE(runUntil([&] { return states(connectivityPosts).back() == kConnectivityOnline; }));
    connectivity->deactivate();
}

// A portal at the probe address (a Python server in the gateway's namespace that answers every
// request with its login page): the real monitor's probe finds it.
TEST_F(NetworkControllersTest, APortalAtTheProbeAddress)
{
    netns::SandboxOptions opts;
    opts.veth = true;
    opts.agent = VPN_SCAGENT;
    SANDBOX_RUN_INSIDE(opts);
    const std::string gw = qgetenv("SANDBOX_GATEWAY_IP4").toStdString();
    UChildProcess portal({"ip", "netns", "exec", qgetenv("SANDBOX_GATEWAY_NS").toStdString(), "python3", "-u", "-c",
                          "import http.server\n"
                          "class H(http.server.BaseHTTPRequestHandler):\n"
                          "    def do_GET(self):\n"
                          "        body = b'<html><body>Hotel login</body></html>'\n"
                          "        self.send_response(200)\n"
                          "        self.send_header('Content-Length', str(len(body)))\n"
                          "        self.end_headers()\n"
                          "        self.wfile.write(body)\n"
                          "        print('probed', self.path)\n"
                          "s = http.server.HTTPServer(('" +
                              gw +
                              "', 80), H)\n"
                              "print('ready')\n"
                              "s.serve_forever()\n"});
    ASSERT_TRUE(portal.waitFor("ready"));
    {
        std::ofstream hosts("/etc/hosts", std::ios::app);
        hosts << gw << " captive.apple.com\n";
    }
    detection(true);
    connectivity = std::make_unique<ConnectivityController>();
    connectivity->activate(model.get());
    ASSERT_TRUE(runUntil([&] { return !connectivityPosts.received.empty(); }));
    EXPECT_EQ(states(connectivityPosts).front(), kConnectivityOnline);
    connectivity->checkConnectivity();
    ASSERT_TRUE(runUntil([&] { return states(connectivityPosts).back() == kConnectivityCaptive; }));
    EXPECT_TRUE(portal.waitFor("probed /library/test/success.html"));
    EXPECT_EQ(connectivity->state(), kConnectivityCaptive);

    connectivity->deactivate();
}
