// The tunnel controller: the statistics arithmetic, the policy report before the daemon, the
// failures of opening, and a tunnel through the real tund against the fake gateway in the sandbox.
#include "model_fakes.h"
#include "UFakeGateway.h"
#include "URecordingLog.h"

#include <deskgate/TunnelController.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include "qt_test_support.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char kWork[] = "/tmp/deskgate-tunnelgw";
const char kUrZ[] = "zz0123456789";

// Every tunnel notification with the thread it came on; safe to read while the poll thread posts.
class TunnelObserver final : public foundation::UNotificationObserver {
public:
    struct Post {
        int state;
        QVariantMap info;
        std::thread::id thread;
    };
    TunnelObserver()
    {
        foundation::UNotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(TUNNEL_CONTROLLER_NOTIFICATION_V1));
    }
    ~TunnelObserver() override { foundation::UNotificationCenter::defaultCenter().removeObserver(this); }
    void processNotification(const foundation::UNotificationRef& a_n) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posts.push_back({a_n->userInfo.value(ControllerStateKey).toInt(), a_n->userInfo, std::this_thread::get_id()});
        m_cond.notify_all();
    }
    std::vector<Post> posts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posts;
    }
    std::vector<int> states() const
    {
        std::vector<int> out;
        for (const auto& p : posts())
            out.push_back(p.state);
        return out;
    }
    // The first post of a_state after a_from posts, within a_seconds.
    std::optional<Post> waitFor(int a_state, int a_seconds, size_t a_from = 0)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<Post> found;
        m_cond.wait_for(lock, std::chrono::seconds(a_seconds), [&] {
            for (size_t i = a_from; i < m_posts.size(); ++i)
                if (m_posts[i].state == a_state) {
                    found = m_posts[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posts.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Post> m_posts;
};

// A handler that never starts a daemon: OpenTunnel answers with a fixed code.
class FixedOpenHandler final : public MacTundHandler {
public:
    explicit FixedOpenHandler(int a_rc) : m_rc(a_rc) {}
    int OpenTunnel(const QVariantMap& a_configuration) override
    {
        opened.push_back(a_configuration);
        return m_rc;
    }
    int CloseTunnel() override
    {
        ++closed;
        return 0;
    }
    std::vector<QVariantMap> opened;
    int closed = 0;

private:
    int m_rc;
};

bool runUntil(const std::function<bool()>& a_done, int a_ms = 30000)
{
    return RunEventsUntil(a_done, a_ms);
}

class TunnelControllerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ensureApp("deskgate_tunnel_test");
        QSettings().clear();
        model = std::make_unique<StandaloneModel>(services);
        drainEvents();
    }
    void TearDown() override
    {
        controller.reset();
        model.reset();
    }
    void useHandler(int a_rc)
    {
        auto handler = std::make_unique<FixedOpenHandler>(a_rc);
        fixed = handler.get();
        controller = std::make_unique<TunnelController>(std::move(handler));
    }
    QString disconnectedByUser() const
    {
        return model->tunnelConfiguration().value_or(QVariantMap{}).value("TUNNEL_DISCONNECTED_BY_USER").toString();
    }

    FakeServices services;
    std::unique_ptr<StandaloneModel> model;
    FixedOpenHandler* fixed = nullptr;
    std::unique_ptr<TunnelController> controller;
    TunnelObserver observed;
};

} // namespace

TEST_F(TunnelControllerTest, StatisticsRatesAndCompression)
{
    useHandler(0);
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    struct Case {
        const char* what;
        int64_t inTop, outTop, inLow, outLow;
        qint64 afterMs;
        TunnelController::Statistics expected;
    };
    const Case cases[] = {
        // The first sample of an activation: the totals themselves, no compression.
        {"first sample", 1000000, 500000, 400000, 250000, 0, {1000000, 500000, 0, 0, 1000000, 500000}},
        {"two seconds later", 1400000, 700001, 700000, 350000, 2000, {1400000, 700001, 50, 50, 200000, 100000}},
        {"no time elapsed", 1500000, 800000, 700000, 400000, 0, {1500000, 800000, 0, 0, 1500000, 800000}},
        // Expansion (low above top) is clamped at 0; a rate may be negative and truncates to zero.
        {"expansion", 1500001, 800001, 1600000, 900000, 3000, {1500001, 800001, 0, 0, 0, 0}},
        {"truncated rate", 1500004, 800002, 1500004, 800002, 3000, {1500004, 800002, 0, 0, 1, 0}},
        {"zero counter", 0, 800003, 0, 800003, 1000, {0, 800003, 0, 0, 0, 800003}},
        // After a zero total the previous sample gives no rate either.
        {"after a zero", 10, 800004, 10, 800004, 1000, {10, 800004, 0, 0, 10, 800004}},
    };
    QDateTime now = t0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now = now.addMSecs(c.afterMs);
        const size_t before = observed.size();
        controller->updateStatistics(c.inTop, c.outTop, c.inLow, c.outLow, now);
        const TunnelController::Statistics s = controller->statistics();
        EXPECT_EQ(s.inBytes, c.expected.inBytes);
        EXPECT_EQ(s.outBytes, c.expected.outBytes);
        EXPECT_EQ(s.inCompression, c.expected.inCompression);
        EXPECT_EQ(s.outCompression, c.expected.outCompression);
        EXPECT_EQ(s.inThroughput, c.expected.inThroughput);
        EXPECT_EQ(s.outThroughput, c.expected.outThroughput);
        ASSERT_EQ(observed.size(), before + 1); // posted at once
        const QVariantMap info = observed.posts().back().info;
        EXPECT_EQ(info.value(ControllerStateKey).toInt(), kTunnelStatistics);
        EXPECT_EQ(info.value(TunnelControllerStatInTotalKey).toLongLong(), c.expected.inBytes);
        EXPECT_EQ(info.value(TunnelControllerStatInThroughputKey).toLongLong(), c.expected.inThroughput);
        EXPECT_EQ(info.value(TunnelControllerStatOutCompKey).toInt(), c.expected.outCompression);
    }
    EXPECT_EQ(controller->lastState(), 0); // statistics leave the state alone

    // A new activation starts the bookkeeping afresh.
    model->setTunnelConfiguration(QVariantMap{{"DontReportPolicy0", "1"}});
    controller->activate(model.get());
    controller->updateStatistics(2000000, 900000, 1000000, 450000, now.addSecs(1));
    EXPECT_EQ(controller->statistics().inThroughput, 2000000);
    EXPECT_EQ(controller->statistics().inCompression, 0);
}

TEST_F(TunnelControllerTest, StatesDetailsProxyAndRepost)
{
    useHandler(0);
    // Before any error a re-post of 3 or 4 carries no error; the model reads code 0.
    controller->deactivate();
    EXPECT_EQ(controller->lastState(), kTunnelDisconnected);
    EXPECT_TRUE(observed.posts().empty());
    controller->postNotification(kTunnelDisconnected);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_FALSE(observed.posts()[0].info.contains(ControllerErrorKey));

    controller->tunnelConnecting();
    controller->tunnelReconnecting();
    controller->tunnelConnected();
    EXPECT_EQ(controller->lastState(), kTunnelConnected);
    CString details("X-VPN-client-IP: 198.51.100.10\r\n");
    controller->tunnelDetails(&details);
    CString proxy("PROXY 10.0.0.1:3128");
    controller->tunnelProxy(&proxy);
    controller->tunnelDisconnected(kTunnelCodeSessionExpired);
    EXPECT_EQ(controller->lastState(), kTunnelDisconnected);
    controller->tunnelError(12345);

    const auto posts = observed.posts();
    ASSERT_EQ(observed.states(), (std::vector<int>{3, 0, 1, 2, 6, 7, 3, 4}));
    EXPECT_TRUE(posts[2].info.contains("TunnelControllerRecocnnectMsg"));
    EXPECT_EQ(posts[4].info.value(TunnelControllerDetailsKey).toByteArray(),
              QByteArray("X-VPN-client-IP: 198.51.100.10\r\n"));
    EXPECT_EQ(posts[5].info.value(TunnelControllerProxyInfoKey).toString(), QString("PROXY 10.0.0.1:3128"));
    const NSError expired = posts[6].info.value(ControllerErrorKey).value<NSError>();
    EXPECT_EQ(expired.domain, QString("Tunnel"));
    EXPECT_EQ(expired.code, kTunnelCodeSessionExpired);
    EXPECT_EQ(expired.localizedDescription(), TunnelController::errorCodeToString(kTunnelCodeSessionExpired));
    EXPECT_FALSE(expired.localizedDescription().isEmpty());
    const NSError unknown = posts[7].info.value(ControllerErrorKey).value<NSError>();
    EXPECT_EQ(unknown.code, 12345);
    EXPECT_EQ(unknown.localizedDescription(), QString("Unknown error"));
    EXPECT_EQ(controller->lastState(), kTunnelError);

    // Re-posting the last state repeats its error.
    controller->postNotification(controller->lastState());
    EXPECT_EQ(observed.posts().back().info.value(ControllerErrorKey).value<NSError>().code, 12345);
}

TEST_F(TunnelControllerTest, DontReportPolicyOpensAtOnceAndAFailedOpenIsState4)
{
    useHandler(0);
    model->setTunnelConfiguration(QVariantMap{{"DontReportPolicy0", ""}, {"Session_ID", "x"}});
    model->updateTunnelDisconnectedByUser("TRUE");
    controller->activate(model.get());
    ASSERT_EQ(fixed->opened.size(), 1u); // no gateway asked before
    EXPECT_EQ(fixed->opened[0].value("Session_ID").toString(), QString("x"));
    EXPECT_EQ(disconnectedByUser(), QString("FALSE"));
    ASSERT_TRUE(controller->nsTunnelError());
    EXPECT_EQ(controller->nsTunnelError()->code, 0);
    EXPECT_EQ(controller->nsTunnelError()->domain, QString());
    EXPECT_TRUE(observed.posts().empty());

    // The launcher's "not installed" (-3): state 4, the user's flag untouched.
    controller.reset();
    useHandler(-3);
    model->updateTunnelDisconnectedByUser("TRUE");
    controller->activate(model.get());
    EXPECT_TRUE(observed.posts().empty()); // not inside the model's own call
    drainEvents();
    EXPECT_EQ(observed.states(), (std::vector<int>{4}));
    EXPECT_EQ(observed.posts()[0].info.value(ControllerErrorKey).value<NSError>().code, -3);
    EXPECT_EQ(disconnectedByUser(), QString("TRUE"));
    EXPECT_EQ(controller->lastState(), kTunnelError);
}

// The real daemon, set-uid root at its path, against the fake gateway with its TUN device.
class TunnelControllerRealDaemon : public TunnelControllerTest {
public:
    static netns::SandboxOptions Gateway(std::vector<std::string> a_extra = {})
    {
        std::vector<std::string> args = {"--tun", "gwtun0", "--ur-z", kUrZ};
        args.insert(args.end(), a_extra.begin(), a_extra.end());
        netns::SandboxOptions o = fakegw::Options(kWork, args);
        o.gatewayTuns = {"gwtun0"};
        return o;
    }
    static void Install()
    {
        fs::create_directories(fs::path(tund_paths::kExecutable).parent_path());
        fs::copy_file(VPN_TUND_PROGRAM, tund_paths::kExecutable, fs::copy_options::overwrite_existing);
        fs::permissions(tund_paths::kExecutable, fs::perms(04755));
        const std::string certs = std::string(kWork) + "/sslcerts";
        fs::create_directories(certs);
        fs::copy_file(std::string(kWork) + "/certs/ca.pem", certs + "/gw-ca.pem", fs::copy_options::overwrite_existing);
        fs::copy_file(std::string(kWork) + "/certs/ca.pem", certs + "/ca-certificates.crt",
                      fs::copy_options::overwrite_existing);
        ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "rehash", certs}));
        ASSERT_EQ(0, netns::Run({"/usr/bin/mount", "--bind", certs, "/etc/ssl/certs"}));
        for (const char* dir : {"/Library/Logs", "/Library/Application Support/V7Adivirev/tund/var/run",
                                "/Library/Application Support/V7Adivirev/tund/var/log"})
            fs::create_directories(dir);
    }
    static QVariantMap Configuration()
    {
        return {{"tunnel_host0", fakegw::kGateway},
                {"tunnel_port0", "443"},
                {"Session_ID", fakegw::kSid},
                {"ur_Z", kUrZ},
                {"hdlc_framing", "no"},
                {"server_scheme", "https"},
                {"gzipdeflate0", "no"},
                {"ipv6_0", "0"},
                {"usedefaultgateway0", "ON"}};
    }
    static int PolicyRequests()
    {
        int n = 0;
        QFile log(QString(kWork) + "/requests.jsonl");
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value("path").toString() == "/rovir/vpn/log_policy_result.php3")
                ++n;
        }
        return n;
    }
    static bool DaemonRunning()
    {
        std::ifstream pid(tund_paths::kPidFile);
        int n = 0;
        return (pid >> n) && n > 0 && kill(n, 0) == 0;
    }
    void Start(const QVariantMap& a_configuration)
    {
        ASSERT_TRUE(fakegw::WaitForReady(kWork));
        Install();
        controller = std::make_unique<TunnelController>();
        model->setTunnelConfiguration(a_configuration);
        model->setUrlForCurrentHost(QUrl(QString("https://") + fakegw::kGateway));
        controller->activate(model.get());
    }
    void Stop()
    {
        controller->deactivate();
        EXPECT_FALSE(controller->isActive());
        for (int i = 0; i < 100 && DaemonRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(DaemonRunning());
    }
};

TEST_F(TunnelControllerRealDaemon, ConnectsCarriesTrafficAndStops)
{
    SANDBOX_RUN_INSIDE(Gateway());
    URecordingLog log(LOGLEVEL_EXTENDED);
    Start(Configuration());
    // The policy report goes first (on this thread's loop), then the daemon starts.
    ASSERT_TRUE(runUntil([this] { return controller->isActive(); }, 20000));
    EXPECT_EQ(PolicyRequests(), 1);
    EXPECT_EQ(disconnectedByUser(), QString("FALSE"));
    ASSERT_TRUE(observed.waitFor(kTunnelConnecting, 20));
    const auto connected = observed.waitFor(kTunnelConnected, 40);
    ASSERT_TRUE(connected) << ::testing::PrintToString(observed.states());
    EXPECT_NE(connected->thread, std::this_thread::get_id()); // the poll thread
    const auto details = observed.waitFor(kTunnelDetails, 20);
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->info.value(TunnelControllerDetailsKey).toByteArray().contains("X-VPN-client-IP"));

    const auto first = observed.waitFor(kTunnelStatistics, 20);
    ASSERT_TRUE(first);
    const qint64 inBefore = first->info.value(TunnelControllerStatInTotalKey).toLongLong();
    ASSERT_EQ(0, netns::Run({"ping", "-c", "5", "-i", "0.2", "-s", "1000", "-W", "2", "198.51.100.1"}));
    const size_t mark = observed.size();
    bool grew = false;
    for (int i = 0; i < 10 && !grew; ++i) {
        const auto later = observed.waitFor(kTunnelStatistics, 5, observed.size());
        grew = later && later->info.value(TunnelControllerStatInTotalKey).toLongLong() > inBefore + 5000;
    }
    EXPECT_TRUE(grew) << mark;

    const size_t beforeStop = observed.size();
    Stop();
    EXPECT_EQ(controller->lastState(), kTunnelDisconnected);
    EXPECT_EQ(observed.size(), beforeStop); // nothing posted by deactivate
    // The policy request's session id shows its last 8 characters at most.
    EXPECT_EQ(log.count("PolicyChecker, Reporting"), 1);
    EXPECT_GE(log.count("log_policy_result.php3"), 1);
    EXPECT_EQ(log.count(std::string(fakegw::kSid).substr(0, 9)), 0);
}

TEST_F(TunnelControllerRealDaemon, WithoutPolicyReportAndStoppedFromOutside)
{
    SANDBOX_RUN_INSIDE(Gateway());
    QVariantMap configuration = Configuration();
    configuration.insert("DontReportPolicy0", "1");
    Start(configuration);
    EXPECT_TRUE(runUntil([this] { return controller->isActive(); }, 20000)); // opened without a report
    ASSERT_TRUE(observed.waitFor(kTunnelConnected, 40)) << ::testing::PrintToString(observed.states());
    EXPECT_EQ(PolicyRequests(), 0);
    std::ifstream pidFile(tund_paths::kPidFile);
    int pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    ASSERT_EQ(0, kill(pid, SIGTERM));
    const auto down = observed.waitFor(kTunnelDisconnected, 30);
    ASSERT_TRUE(down) << ::testing::PrintToString(observed.states());
    EXPECT_EQ(controller->lastState(), kTunnelDisconnected);
    EXPECT_EQ(down->info.value(ControllerErrorKey).value<NSError>().domain, QString("Tunnel"));
    Stop();
}

// A split tunnel whose start configuration passes what the daemon reads: refused before any
// daemon starts, state 4 with that reason.
TEST_F(TunnelControllerRealDaemon, AConfigurationTooLongForTheDaemonIsState4WithItsReason)
{
    SANDBOX_RUN_INSIDE(Gateway());
    QStringList routes;
    for (int i = 0; i < 2500; ++i)
        routes << QString("10.%1.%2.0/24").arg(i / 250).arg(i % 250);
    QVariantMap configuration = Configuration();
    configuration.insert("DontReportPolicy0", "1");
    configuration.insert("usedefaultgateway0", "OFF");
    configuration.insert("splittunneling0", "1");
    configuration.insert("lan0", routes.join(QLatin1Char(' ')));
    Start(configuration);
    drainEvents();
    ASSERT_EQ(observed.states(), (std::vector<int>{4}));
    const NSError error = observed.posts()[0].info.value(ControllerErrorKey).value<NSError>();
    EXPECT_EQ(error.code, -8);
    EXPECT_EQ(error.localizedDescription(),
              QString("Tunnel configuration is larger than the 65536 bytes the Tunnel Server reads"));
    EXPECT_EQ(access(tund_paths::kPidFile, F_OK), -1) << "a daemon was started";
}

TEST_F(TunnelControllerRealDaemon, AMissingDaemonIsState4)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    controller = std::make_unique<TunnelController>();
    model->setTunnelConfiguration(QVariantMap{{"DontReportPolicy0", "1"}});
    model->updateTunnelDisconnectedByUser("TRUE");
    controller->activate(model.get());
    drainEvents();
    ASSERT_EQ(observed.states(), (std::vector<int>{4}));
    EXPECT_EQ(observed.posts()[0].info.value(ControllerErrorKey).value<NSError>().code, -3);
    EXPECT_EQ(disconnectedByUser(), QString("TRUE"));
}

// The daemon killed under the tunnel: the stop runs the installed daemon's repair, which puts the
// routes back, and posts state 8 once, from the loop after the model's call, in the words of the
// command-line client's stop. With no daemon program left to run the repair, the words say that
// nothing came back (and nothing did).
TEST_F(TunnelControllerRealDaemon, AStopThatFindsTheDaemonKilledSaysWhatCameBack)
{
    SANDBOX_RUN_INSIDE(Gateway());
    const auto routes = [] {
        std::string out;
        netns::Run({"ip", "-4", "route", "show", "table", "all"}, &out);
        return out;
    };
    const std::string before = routes();
    struct Case {
        const char* name;
        bool programGone;
        int result;
    };
    const Case cases[] = {{"repaired", false, 1}, {"the repair cannot run", true, kTundRepairNotRun}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap configuration = Configuration();
        configuration.insert("DontReportPolicy0", "1");
        const size_t from = observed.size();
        Start(configuration);
        ASSERT_TRUE(observed.waitFor(kTunnelConnected, 40, from)) << ::testing::PrintToString(observed.states());
        int pid = 0;
        {
            std::ifstream pidFile(tund_paths::kPidFile);
            ASSERT_TRUE(pidFile >> pid);
        }
        ASSERT_EQ(0, kill(pid, SIGKILL));
        ASSERT_TRUE(runUntil([&] { return kill(pid, 0) != 0 && !controller->isActive(); }, 30000));
        ASSERT_NE(routes(), before) << "the killed daemon left nothing to repair";
        if (c.programGone)
            fs::remove(tund_paths::kExecutable);

        drainEvents();
        const size_t beforeStop = observed.size();
        controller->deactivate();
        EXPECT_EQ(observed.size(), beforeStop) << "posted inside the model's call";
        drainEvents();
        ASSERT_EQ(observed.size(), beforeStop + 1) << ::testing::PrintToString(observed.states());
        const TunnelObserver::Post post = observed.posts().back();
        EXPECT_EQ(post.state, kTunnelRepaired);
        EXPECT_EQ(post.thread, std::this_thread::get_id());
        EXPECT_EQ(post.info.value(TunnelControllerRepairMsgKey).toString(),
                  QString::fromUtf8(TundRepairResultText(c.result)).trimmed());
        EXPECT_EQ(routes() == before, !c.programGone);
        // Said once when the repair ran; while nothing came back, each stop says so.
        controller->deactivate();
        drainEvents();
        EXPECT_EQ(observed.size(), beforeStop + (c.programGone ? 2 : 1));
    }
}
