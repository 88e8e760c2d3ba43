// The session's time-to-live watch against the fake gateway's "TIN" cookie, its timers on the
// test clock: the maximum time-out's warnings, the far timer, both time-outs absent, the request
// URL's port and a session cookie too short to ask with.
#include "model_fakes.h"
#include "UFakeGateway.h"

#include <deskgate/SessionController.h>
#include <deskgate/SessionTimeoutNotifier.h>

#include <desktop/SessionChecker.h>
#include <desktop/URLLoading.h>

#include <foundation/UCFRunLoopQtBridge.h>
#include <foundation/UTimer.h>

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkCookie>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>

#include "qt_test_support.h"

namespace {

const char kWork[] = "/tmp/deskgate-ttlgw";

bool runUntil(const std::function<bool()>& a_done, int a_ms = 20000)
{
    return RunEventsUntil(a_done, a_ms);
}

struct Recorder final : SessionTimeoutNotifierDelegate {
    std::vector<std::string> calls;
    void sessionTimeoutNotifierTimeoutNotification(SessionTimeoutNotifierInterface*, int a_type, qint64 a_time) override
    {
        calls.push_back("warn:" + std::to_string(a_type) + ":" + std::to_string(a_time));
    }
    void sessionTimeoutNotifierTimeToLiveSuccess(SessionTimeoutNotifierInterface*, int32_t a_value) override
    {
        calls.push_back("ttl:" + std::to_string(a_value));
    }
    void sessionTimeoutNotifierTimeToLiveFailed(SessionTimeoutNotifierInterface*, const NSError& a_error) override
    {
        calls.push_back("failed:" + a_error.localizedDescription().toStdString());
    }
};

class SessionTimeoutNotifierTest : public ::testing::Test {
public:
    void Prepare(const std::string& a_tin, const QByteArray& a_session = fakegw::kSid)
    {
        ensureApp("deskgate_ttl_test");
        ASSERT_TRUE(fakegw::WaitForReady(kWork));
        QProcess openssl;
        openssl.start("openssl", {"x509", "-hash", "-noout", "-in", QString(kWork) + "/certs/ca.pem"});
        ASSERT_TRUE(openssl.waitForFinished());
        const QByteArray hash = openssl.readAllStandardOutput().trimmed();
        QFile::remove("/etc/ssl/certs/" + hash + ".0");
        ASSERT_TRUE(QFile::copy(QString(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash + ".0"));
        fakegw::Control("POST", "/scenario", "{\"tin\": " + a_tin + "}");
        QNetworkCookie session(kSessionCookieName, a_session);
        session.setDomain(fakegw::kGateway);
        session.setPath("/");
        HTTPCookieStorage::sharedHTTPCookieStorage().setCookie(session);
        bridge = std::make_unique<UCFRunLoopQtBridge>();
    }
    // The notifier on the test clock: "now" is the start plus the clock's seconds.
    void Make(qint64 a_idle, qint64 a_max, qint64 a_startedAgo)
    {
        notifier = std::make_unique<SessionTimeoutNotifier>(
            a_idle, a_max, base.addSecs(-a_startedAgo), [this] { return base.addMSecs(qint64(clock.now() * 1000)); });
        notifier->setDelegate(&recorder);
    }
    // Advances to the next poll and waits for its answer.
    void Poll(double a_seconds)
    {
        const size_t before = recorder.calls.size();
        clock.advance(a_seconds);
        ASSERT_TRUE(runUntil([&] { return recorder.calls.size() > before && !notifier->isRequestRunning(); }));
        drainEvents();
    }
    void TearDown() override
    {
        notifier.reset();
        // The requests' sockets and TLS state go with their deferred deletes, before the sandbox's
        // child exits and the leak check runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainEvents();
        bridge.reset();
        EXPECT_TRUE(waitForNetworkThreadsToEnd());
    }

    std::unique_ptr<UCFRunLoopQtBridge> bridge;
    foundation::UTestClock clock;
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    Recorder recorder;
    std::unique_ptr<SessionTimeoutNotifier> notifier;
    const QUrl server = QUrl(QString("https://") + fakegw::kGateway);
};

} // namespace

TEST(SessionTimeoutNotifierUrl, PortOnlyWhenNot443)
{
    const QRegularExpression withoutPort("^https://gw\\.example\\.test/rovir/timeoutagent-i\\.php\\?\\d+$");
    EXPECT_TRUE(
        withoutPort
            .match(SessionTimeoutNotifier::timeToLiveRequestForServerURL(QUrl("https://gw.example.test")).toString())
            .hasMatch());
    EXPECT_TRUE(
        withoutPort
            .match(SessionTimeoutNotifier::timeToLiveRequestForServerURL(QUrl("https://gw.example.test:443/x?y"))
                       .toString())
            .hasMatch());
    EXPECT_TRUE(
        QRegularExpression("^https://gw\\.example\\.test:8443/rovir/timeoutagent-i\\.php\\?\\d+$")
            .match(
                SessionTimeoutNotifier::timeToLiveRequestForServerURL(QUrl("https://gw.example.test:8443")).toString())
            .hasMatch());
    SessionTimeoutNotifier defaults(-5, 0);
    EXPECT_EQ(defaults.idleSessionTimeout(), 0);
    EXPECT_FALSE(defaults.hasTimer());
}

// Gateway URLs are built from their parts: an IPv6 address keeps its brackets, a port stays.
TEST(SessionTimeoutNotifierUrl, GatewayAddressesOfBothFamilies)
{
    const struct {
        const char* server;
        const char* origin;
        const char* timeToLive; // before the random number
    } rows[] = {
        {"https://[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443",
         "https://[2001:db8::1]:8443/rovir/timeoutagent-i.php?"},
        {"https://[2001:db8::1]", "https://[2001:db8::1]", "https://[2001:db8::1]/rovir/timeoutagent-i.php?"},
        {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443", "https://[2001:db8::1]/rovir/timeoutagent-i.php?"},
        {"https://192.0.2.1:8443", "https://192.0.2.1:8443", "https://192.0.2.1:8443/rovir/timeoutagent-i.php?"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.server);
        EXPECT_EQ(SessionController::buildServerUrl(QUrl(r.server)).toStdString(), r.origin);
        const QUrl request = SessionTimeoutNotifier::timeToLiveRequestForServerURL(QUrl(r.server));
        EXPECT_TRUE(request.isValid());
        EXPECT_EQ(request.toString().left(int(std::strlen(r.timeToLive))).toStdString(), r.timeToLive);
    }
}

TEST_F(SessionTimeoutNotifierTest, TheMaximumTimeoutWarnsAt58Then56AndEnds)
{
    SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {}));
    Prepare("3600500"); // not whole thousands: 3600 s
    Make(0, 3600, 3400);
    notifier->NotifyTimeToLive(server, 60);
    ASSERT_TRUE(notifier->hasTimer());
    Poll(2.0); // 198 s left: far, the next poll 198 - 60 + 2 s later
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"ttl:3600"}));
    EXPECT_EQ(notifier->currInterval().value_or(0), 140.0);
    EXPECT_EQ(clock.nextFireIn(), 140.0);
    Poll(140.0); // 58 s left: warned; the long timer gives way to the 2-second one
    Poll(2.0);   // 56 s left: warned again, and the end
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"ttl:3600", "ttl:3600", "warn:1:58", "ttl:3600", "warn:1:56"}));
    EXPECT_FALSE(notifier->hasTimer());
    EXPECT_EQ(clock.scheduledCount(), 0);
}

TEST_F(SessionTimeoutNotifierTest, FarIdleTimeoutAndBothTimeoutsAbsent)
{
    SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {"--extra-port", "8443"}));
    Prepare("900000");
    Make(1800, 0, 0);
    notifier->NotifyTimeToLive(server, 60);
    Poll(2.0);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"ttl:900"}));
    EXPECT_EQ(clock.nextFireIn(), 842.0); // 900 - 60 + 2

    // Both time-outs 0 with a warning window: the first result ends the polling.
    recorder.calls.clear();
    Make(0, 0, 0);
    notifier->NotifyTimeToLive(QUrl(QString("https://") + fakegw::kGateway + ":8443"), 60);
    Poll(2.0);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"ttl:900"}));
    EXPECT_FALSE(notifier->hasTimer());

    // Without a window it goes on at its interval.
    recorder.calls.clear();
    Make(0, 0, 0);
    notifier->GetTimeToLive(server, 5.0);
    Poll(5.0);
    Poll(5.0);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"ttl:900", "ttl:900"}));
    EXPECT_TRUE(notifier->hasTimer());
}

TEST_F(SessionTimeoutNotifierTest, AShortSessionCookieEndsThePolling)
{
    SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {}));
    Prepare("\"none\"", QByteArray(31, 'a'));
    Make(0, 3600, 0);
    notifier->NotifyTimeToLive(server, 60);
    clock.advance(2.0);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{std::string("failed:") + kTimeToLiveNoSession}));
    EXPECT_FALSE(notifier->hasTimer());
    EXPECT_FALSE(notifier->isRequestRunning());

    // A live session without "TIN": reported, the polling goes on.
    QNetworkCookie session(kSessionCookieName, fakegw::kSid);
    session.setDomain(fakegw::kGateway);
    session.setPath("/");
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookie(session);
    // An earlier reply's "TIN" in the store is no answer to this request.
    QNetworkCookie stale("TIN", "3600000");
    stale.setDomain(fakegw::kGateway);
    stale.setPath("/");
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookie(stale);
    recorder.calls.clear();
    Make(0, 3600, 0);
    notifier->NotifyTimeToLive(server, 60);
    Poll(2.0);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{std::string("failed:") + kTimeToLiveNoTIN}));
    EXPECT_TRUE(notifier->hasTimer());
}
