// Captive-portal detection: the page test, the probe's outcomes by error code, the delays with
// a scheduler of the test's own, and in a sandbox the decisions against a Python HTTP server in
// the gateway namespace that the probe host names point at (the sandbox's /etc/hosts), with the
// system's captive-network and Wi-Fi keys written by the test.
#include <desktop/CaptivePortal.h>

#include <desktop/CFValues.h>

#include "UProcess.h"
#include "UTestPki.h"
#include "run_loop_support.h"

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

struct ProbeDelegate : CaptivePortalProbeProtocol {
    int captive = 0, notCaptive = 0;
    void CaptivePortalProbeInCaptiveNetwork(CaptivePortalProbe*) override { ++captive; }
    void CaptivePortalProbeNotInCaptiveNetwork(CaptivePortalProbe*) override { ++notCaptive; }
};

struct MonitorDelegate : CaptivePortalMonitorProtocol {
    int detected = 0, notDetected = 0;
    void CaptivePortalDetected(CaptivePortalMonitor*) override { ++detected; }
    void CaptivePortalNotDetected(CaptivePortalMonitor*) override { ++notDetected; }
    int total() const { return detected + notDetected; }
};

// Records the delays instead of waiting for them; fire() runs the pending test.
struct FakeScheduler : CaptivePortalMonitor::Scheduler {
    std::vector<double>* delays;
    std::function<void()>* pending;
    FakeScheduler(std::vector<double>* a_delays, std::function<void()>* a_pending)
        : delays(a_delays), pending(a_pending)
    {
    }
    void schedule(double a_seconds, std::function<void()> a_fire) override
    {
        delays->push_back(a_seconds);
        *pending = std::move(a_fire);
    }
    void cancel() override { *pending = nullptr; }
};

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
    void set(const QString& a_key, const QString& a_prop, CFTypeRef a_value)
    {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, cfString(a_prop).get(), a_value);
        ASSERT_TRUE(SCDynamicStoreSetValue(store, cfString(a_key).get(), d));
        CFRelease(d);
    }
    void text(const QString& a_key, const QString& a_prop, const QString& a_value)
    {
        set(a_key, a_prop, cfString(a_value).get());
    }
    void interfaces(const QStringList& a_active)
    {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const QString& name : a_active) {
            CFArrayAppendValue(a, cfString(name).get());
            set("State:/Network/Interface/" + name + "/Link", "Active", kCFBooleanTrue);
        }
        set("State:/Network/Interface", "Interfaces", a);
        CFRelease(a);
    }
    void stage(const QString& a_if, const QString& a_stage)
    {
        text("State:/Network/Interface/" + a_if + "/CaptiveNetwork", "Stage", a_stage);
    }
};

TEST(CaptivePortalProbe, PageTest)
{
    const QByteArray success = "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>";
    struct Case {
        QByteArray body;
        bool captive;
    };
    std::vector<Case> cases = {
        {success, false},
        {"<html><head><title>success</title></head></html>", true},
        {"<html><body>Success</body></html>", true}, // no title
        {"<title>Success</title>", false},           // tidied into a document
        {"<html><head><title>Log on</title></head><body><form>", true},
        {QByteArray("\xff\xfe<title>x</title>", 18), false}, // not UTF-8: not captive
        {"", true},
        // XML declarations in the body: nodes that tidy loses go back with the page (leak check)
        {"<??xml v<?x=\"1.r0\"sio?>nxen<?xml v<?x=\"1.r0\"sio?>n", true},
    };
    // Past the size that is tidied: a success title makes no difference, and deeply nested
    // blocks cost no time (tidied, a mebibyte of them takes minutes).
    const QByteArray largest = success + QByteArray(kCaptiveProbeMaxTidiedPage - success.size(), ' ');
    cases.push_back({largest, false});
    cases.push_back({largest + ' ', true});
    QByteArray nested;
    for (int i = 0; i < 200000; ++i)
        nested += "<div>";
    cases.push_back({nested, true});
    CaptivePortalProbe probe;
    for (const Case& c : cases)
        EXPECT_EQ(probe.checkData(c.body), c.captive) << c.body.left(200).constData();
    probe.setProbeContent("abc");
    EXPECT_FALSE(probe.checkData("abc"));
    EXPECT_TRUE(probe.checkData("abd"));
    EXPECT_TRUE(probe.checkData("abcd"));
}

TEST(CaptivePortalProbe, FailuresByCode)
{
    // -4 (a final redirect) and -5 (TLS) mean captive; everything else, the timeout included, not.
    for (qint64 code : {-1, -2, -3, -4, -5, -6}) {
        CaptivePortalProbe probe;
        ProbeDelegate d;
        probe.setDelegate(&d);
        NSError e;
        e.domain = "CFRequestDomain";
        e.code = code;
        probe.CFRequestFailedWithError(nullptr, e);
        EXPECT_EQ(d.captive, code == -4 || code == -5 ? 1 : 0) << code;
        EXPECT_EQ(d.captive + d.notCaptive, 1);
    }
}

TEST(CaptivePortalMonitor, DelaysGrowWithTheProbeCount)
{
    Store s;
    s.interfaces({"en0", "en1"});
    std::vector<double> delays;
    std::function<void()> pending;
    CaptivePortalMonitor monitor;
    MonitorDelegate d;
    monitor.setDelegate(&d);
    monitor.setScheduler(std::make_unique<FakeScheduler>(&delays, &pending));
    monitor.activate();
    const std::string closed = "http://127.0.0.1:" + std::to_string(uFreeLoopbackPort()) + "/";
    auto probes = [&](uint64_t a_count) {
        while (monitor.probeCount() < a_count) {
            const int before = d.total();
            monitor.doHttpProbe(QUrl(QString::fromStdString(closed)), QString());
            ASSERT_TRUE(RunUntil([&] { return d.total() > before; })); // refused: not captive
        }
    };
    probes(1);
    monitor.CaptivePortalProbeInCaptiveNetwork(nullptr);
    monitor.captiveSettingsChanged({});
    probes(21);
    monitor.CaptivePortalProbeInCaptiveNetwork(nullptr);
    monitor.captiveSettingsChanged({});
    probes(51);
    monitor.CaptivePortalProbeInCaptiveNetwork(nullptr);
    monitor.captiveSettingsChanged({});
    EXPECT_EQ(delays, (std::vector<double>{20, 2, 120, 120, 240, 240}));
    EXPECT_GT(d.detected, 0);
    // The pending test runs testForCaptivity: one more probe.
    ASSERT_TRUE(pending);
    pending();
    EXPECT_EQ(monitor.probeCount(), 52u);
    monitor.deactivate();
    EXPECT_EQ(monitor.probeCount(), 0u);
    EXPECT_FALSE(pending);
}

// The sandbox: the probe host names point at the gateway, where the Python server listens on 80.
class CaptiveSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        netns::SandboxOptions opts;
        opts.veth = true;
        SANDBOX_RUN_INSIDE(opts);
        m_inside = true;
        const std::string gw = qgetenv("SANDBOX_GATEWAY_IP4").toStdString();
        m_server = std::make_unique<UChildProcess>(
            std::vector<std::string>{"ip", "netns", "exec", qgetenv("SANDBOX_GATEWAY_NS").toStdString(), "python3",
                                     VPN_HTTP_PEER, "80", "--bind", gw});
        ASSERT_TRUE(m_server->waitFor("ready"));
        std::ofstream hosts("/etc/hosts", std::ios::app);
        hosts << gw << " captive.apple.com www.apple.com\n";
        hosts.close();
        CaptivePortalMonitor::setSystemSettingsPath(QString::fromStdString(m_dir.file("Settings.plist")));
        m_monitor.setDelegate(&m_delegate);
        m_monitor.setScheduler(std::make_unique<FakeScheduler>(&m_delays, &m_pending));
    }
    void TearDown() override { CaptivePortalMonitor::setSystemSettingsPath(QString()); }

    // One test and its answer.
    void test()
    {
        const int before = m_delegate.total();
        m_monitor.testForCaptivity();
        ASSERT_TRUE(RunUntil([&] { return m_delegate.total() > before; }));
    }

    bool m_inside = false;
    UTempDir m_dir;
    Store m_store;
    std::unique_ptr<UChildProcess> m_server;
    std::vector<double> m_delays;
    std::function<void()> m_pending;
    MonitorDelegate m_delegate;
    CaptivePortalMonitor m_monitor;
};

TEST_F(CaptiveSandbox, SystemStateAndProbe)
{
    if (!m_inside)
        return;
    m_monitor.activate();
    // Two interfaces and the system says "Probe": the monitor probes; the success page answers.
    m_store.interfaces({"en0", "en1"});
    m_store.stage("en0", "Probe");
    RunFor(0.3); // the change notification of the stage (captive at once) is taken first
    m_delegate = MonitorDelegate();
    m_delays.clear();
    test();
    EXPECT_EQ(m_delegate.notDetected, 1);
    EXPECT_TRUE(m_server->waitFor(
        "REQ /library/test/success.html HOST=captive.apple.com UA=CaptiveNetworkSupport-173 wispr CONN=close"));
    EXPECT_TRUE(m_delays.empty());

    // One interface in "Websheet": captive without a request, and no re-test.
    m_store.interfaces({"en0"});
    m_store.stage("en0", "Websheet");
    RunFor(0.3);
    m_delegate = MonitorDelegate();
    m_delays.clear();
    const std::string before = m_server->output();
    m_monitor.testForCaptivity();
    EXPECT_EQ(m_delegate.detected, 1);
    EXPECT_TRUE(m_delays.empty());
    RunFor(0.3);
    EXPECT_EQ(m_server->output(), before);

    // A change to "Probe" is captive at once; a change to "Online" re-tests in 2 s.
    m_store.stage("en0", "Online");
    ASSERT_TRUE(RunUntil([&] { return !m_delays.empty(); }));
    EXPECT_EQ(m_delays.back(), 2);
    m_delegate = MonitorDelegate();
    m_store.stage("en0", "Probe");
    ASSERT_TRUE(RunUntil([&] { return m_delegate.detected == 1; }));
    m_monitor.deactivate();
}

TEST_F(CaptiveSandbox, ProbeOutcomes)
{
    if (!m_inside)
        return;
    struct Case {
        const char* path;
        bool captive;
    } cases[] = {
        {"/library/test/success.html", false}, {"/lower", true}, {"/status/302", true}, {"/status/404", false}};
    for (const Case& c : cases) {
        m_delegate = MonitorDelegate();
        m_delays.clear();
        m_monitor.doHttpProbe(QUrl(QString("http://captive.apple.com") + c.path), QString());
        ASSERT_TRUE(RunUntil([&] { return m_delegate.total() > 0; })) << c.path;
        EXPECT_EQ(m_delegate.detected, c.captive ? 1 : 0) << c.path;
        EXPECT_EQ(m_delays, c.captive ? std::vector<double>{20} : std::vector<double>{}) << c.path;
    }

    // An https probe address whose certificate fails: captive.
    UTestPki pki;
    ASSERT_TRUE(pki.key("self") && pki.selfSigned("self", "self", "localhost", "subjectAltName=DNS:localhost"))
        << pki.error;
    UChildProcess tls(
        {"openssl", "s_server", "-www", "-accept", "4433", "-cert", pki.f("self.pem"), "-key", pki.f("self.key")});
    ASSERT_TRUE(tls.waitFor("ACCEPT"));
    m_delegate = MonitorDelegate();
    m_monitor.doHttpProbe(QUrl("https://localhost:4433/"), QString());
    ASSERT_TRUE(RunUntil([&] { return m_delegate.total() > 0; }));
    EXPECT_EQ(m_delegate.detected, 1);
}

TEST_F(CaptiveSandbox, ProbeParametersByWifiName)
{
    if (!m_inside)
        return;
    m_store.interfaces({"en0", "en1"});
    m_store.text("State:/Network/Interface/en0/AirPort", "SSID_STR", "attwifi");
    // A built-in exception network without the settings file: the alternate address.
    test();
    EXPECT_EQ(m_monitor.probeUrl().toString().toStdString(), kCaptivePortalExceptionProbeURL);
    EXPECT_TRUE(m_server->waitFor("HOST=www.apple.com UA=CaptiveNetworkSupport-173 wispr"));
    EXPECT_EQ(CaptivePortalMonitor::defaultProbeUrl().toStdString(), kCaptivePortalExceptionProbeURL);

    // A settings file without an entry for it: the default address.
    const std::string plist = m_dir.file("Settings.plist");
    {
        std::ofstream f(plist);
        f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ProbeParameters</key><dict>"
             "<key>SSIDExceptions</key><dict><key>hotel</key><dict><key>ProbeURL</key>"
             "<string>http://www.apple.com/notitle</string><key>UserAgent</key><string>X</string></dict></dict></dict></dict></plist>\n";
    }
    test();
    EXPECT_EQ(m_monitor.probeUrl().toString().toStdString(), kCaptivePortalDefaultProbeURL);

    // An entry with "UserAgent" X: "CaptiveNetworkSupport-173 X" to its own address.
    m_store.text("State:/Network/Interface/en0/AirPort", "SSID_STR", "hotel");
    m_delegate = MonitorDelegate();
    test();
    EXPECT_EQ(m_delegate.detected, 1); // the page has no title
    EXPECT_TRUE(m_server->waitFor("REQ /notitle HOST=www.apple.com UA=CaptiveNetworkSupport-173 X CONN=close"));
}

} // namespace
