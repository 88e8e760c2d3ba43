// The connection model with recording fakes: modes, posting, server and host, the state machine
// fed with controller notifications (one table of cases and the longer sequences), the reconnect
// policy, DNS re-resolution, time-to-live callbacks, sleep and wake, and the restart helper.
#include "model_fakes.h"

#include <deskgate/HangupErrors.h>
#include <deskgate/TunnelController.h>

#include <URecordingLog.h>

#include <foundation/UBundle.h>
#include <foundation/UTimer.h>
#include <foundation/UWorkspace.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace {

using Calls = std::vector<std::string>;
using States = std::vector<int>;

class StandaloneModelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ensureApp();
        QSettings().clear();
        model = std::make_unique<StandaloneModel>(services);
        drainEvents();
        services.journal.clear();
        observer.posts.clear();
    }
    void TearDown() override { model.reset(); }

    // A controller notification as the controller sends it, then the loop until idle.
    void send(const char* a_name, int a_state, QVariantMap a_extra = {})
    {
        if (a_state >= 0)
            a_extra.insert(QString::fromLatin1(ControllerStateKey), a_state);
        foundation::UNotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(a_name), this,
                                                                              a_extra);
        drainEvents();
    }
    void setMode(int32_t a_mode)
    {
        model->setMode(a_mode);
        drainEvents();
    }
    void reset()
    {
        services.journal.clear();
        observer.posts.clear();
    }
    static QVariantMap error(qint64 a_code)
    {
        NSError e;
        e.domain = QStringLiteral("Tunnel");
        e.code = a_code;
        return {{QString::fromLatin1(ControllerErrorKey), QVariant::fromValue(e)}};
    }
    void useServer(const char* a_url = "https://gw.example.com/portal")
    {
        model->setCurrentServer(std::make_shared<ProfileServerItem>(QUrl(QLatin1String(a_url)), QStringLiteral("gw")));
        drainEvents();
    }

    FakeServices services;
    ModelObserver observer;
    std::unique_ptr<StandaloneModel> model;
};

const char* const LOC = LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1;
const char* const SES = SESSION_CONTROLLER_NOTIFICATION_V1;
const char* const TUN = TUNNEL_CONTROLLER_NOTIFICATION_V1;
const char* const CON = CONNECTIVITY_CONTROLLER_NOTIFICATION_V1;
const char* const PRO = PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1;
const char* const TIM = TIMER_CONTROLLER_NOTIFICATION_V1;
const char* const UPG = AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1;

} // namespace

TEST_F(StandaloneModelTest, CreationWiresControllersInOrderAndRegisters)
{
    EXPECT_EQ(services.order, (std::vector<std::string>{"profile", "location", "session", "tunnel", "notify", "timer",
                                                        "upgrade", "resolver", "connectivity"}));
    EXPECT_EQ(StandaloneModel::sharedModel(), model.get());
    EXPECT_EQ(registeredStandaloneModel(), static_cast<StandaloneModelInterface*>(model.get()));
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout);
    EXPECT_TRUE(services.notify->m_active) << "system notifications are on by default";
    EXPECT_EQ(services.session->m_flow, model->oauth2Flow());
    EXPECT_EQ(model->keyData().size(), 32);
    EXPECT_EQ(QSettings().value(kPrefKeyData).toByteArray(), model->keyData());
    model.reset();
    EXPECT_EQ(StandaloneModel::sharedModel(), nullptr);
    EXPECT_EQ(registeredStandaloneModel(), nullptr);
}

TEST_F(StandaloneModelTest, SetModeCallsAndPostsPerMode)
{
    struct Case {
        int32_t mode;
        Calls calls;
        States posts;
    };
    const Case cases[] = {
        {0, {"timer.deactivate", "connectivity.activate"}, {}},
        {1, {"timer.deactivate", "location.deactivate", "connectivity.activate"}, {}},
        {3, {"timer.deactivate", "location.deactivate", "connectivity.activate"}, {}},
        {2,
         {"location.deactivate", "tunnel.deactivate", "session.preserveSession", "connectivity.deactivate",
          "profile.deactivate", "timer.deactivate", "ttl.StopTimeToLiveRequests"},
         {17}},
        {4,
         {"location.deactivate", "tunnel.deactivate", "session.deactivate:1", "connectivity.deactivate",
          "profile.deactivate", "timer.deactivate", "ttl.StopTimeToLiveRequests"},
         {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        model->setTimeoutNotifier(std::make_unique<FakeTimeoutNotifier>(services.journal));
        model->setAutoUpdateWasLaunched(true);
        reset();
        setMode(c.mode);
        EXPECT_EQ(services.journal.calls, c.calls);
        EXPECT_EQ(observer.states(), c.posts);
        EXPECT_EQ(model->mode(), c.mode);
        if (c.mode == 2 || c.mode == 4) {
            EXPECT_EQ(model->timeoutNotifier(), nullptr);
            EXPECT_FALSE(model->autoUpdateWasLaunched());
        } else {
            EXPECT_EQ(model->failureCounter(), 0);
            EXPECT_EQ(model->failureTimeout(), 10);
        }
    }
}

TEST_F(StandaloneModelTest, UnknownModeIsLoggedAndStoredOnly)
{
    URecordingLog log;
    setMode(7);
    EXPECT_TRUE(services.journal.calls.empty());
    EXPECT_TRUE(observer.posts.empty());
    EXPECT_EQ(model->mode(), 7);
    EXPECT_EQ(log.count("setMode", "ERROR! Unknown mode", "7"), 1);
    EXPECT_EQ(StandaloneModel::modeDescription(3), "Login");
    EXPECT_EQ(StandaloneModel::modeDescription(9), "Login");
    EXPECT_EQ(StandaloneModel::modeDescription(4), "Logout");
}

TEST_F(StandaloneModelTest, ObserverOfTunnelOffReadsTheNewMode)
{
    setMode(1);
    reset();
    setMode(2);
    ASSERT_EQ(observer.states(), States{17});
    EXPECT_EQ(observer.posts[0].modeSeen, 2);
}

TEST_F(StandaloneModelTest, CurrentServerAndHost)
{
    auto server = std::make_shared<ProfileServerItem>(QUrl("https://gw.example.com/portal"), QStringLiteral("gw"));
    model->setCurrentServer(server);
    model->set_serverProfile(std::make_shared<Profile>());
    drainEvents();
    EXPECT_EQ(observer.states(), States{23});
    EXPECT_EQ(model->urlForCurrentHost(), QUrl("https://gw.example.com/portal"));
    reset();
    model->setCurrentServer(server);
    drainEvents();
    EXPECT_TRUE(observer.posts.empty()) << "the same server again posts nothing";
    EXPECT_TRUE(model->_serverProfile()) << "and keeps the server profile";

    model->updateCurrentHost(QUrl("https://other.example.com/ignored/path"));
    EXPECT_EQ(model->urlForCurrentHost().toString(), "https://other.example.com/portal");
    model->updateCurrentHost(QUrl("https://third.example.com:8443/x"));
    EXPECT_EQ(model->urlForCurrentHost().toString(), "https://third.example.com:8443/portal");
    model->updateCurrentHostWithPath(QUrl("http://fourth.example.com/new/path"));
    EXPECT_EQ(model->urlForCurrentHost().toString(), "http://fourth.example.com/new/path");
    drainEvents();
    EXPECT_EQ(observer.states(), (States{25, 25, 25}));
}

TEST_F(StandaloneModelTest, GivenStateKeyIsOverwrittenAndCaptiveDetectionDefaultsOn)
{
    model->postNotification(9, {{QString::fromLatin1(StandaloneModelStateKey), 3}, {"extra", "kept"}});
    drainEvents();
    ASSERT_EQ(observer.posts.size(), 1u);
    EXPECT_EQ(observer.posts[0].state, 9);
    EXPECT_EQ(observer.posts[0].info.value("extra").toString(), "kept");

    EXPECT_TRUE(model->isCaptiveDetectionEnabled());
    QSettings().setValue(kPrefCaptiveNetworkDetection, false);
    EXPECT_FALSE(model->isCaptiveDetectionEnabled());
    EXPECT_EQ(model->sid(), "None");
}

TEST(StandaloneModelReconnect, NextReconnectTimeout)
{
    const std::pair<uint64_t, qint64> cases[] = {{0, 10},   {4, 10},   {5, 20},   {9, 20},        {10, 40},    {15, 80},
                                                 {20, 160}, {24, 160}, {25, 300}, {1000000, 300}, {~0ull, 300}};
    for (const auto& [count, delay] : cases)
        EXPECT_EQ(StandaloneModel::nextReconnectTimeout(count), delay) << count;
}

TEST(HangupErrors, Names)
{
    using namespace HangupErrors;
    for (uint32_t code : {0x4007u, 11u, 0x6000u, 0u})
        EXPECT_STREQ(HangUpErrorCodeString(code), "UNKNOWN ERROR CODE") << code;
    EXPECT_STREQ(HangUpErrorCodeString(0xA001), "ErrSystemLibraryError");
    EXPECT_STREQ(HangUpErrorCodeString(0x1001), "ErrSystemSleep");
    EXPECT_STREQ(HangUpErrorCodeString(1), "ErrUserInitiated");
    EXPECT_STREQ(HangUpErrorCodeString(0x7001), "ErrVPNConfigError");
    const uint32_t parseError = static_cast<uint32_t>(-401);
    EXPECT_EQ(parseError, 4294966895u);
    EXPECT_STREQ(HangUpErrorCodeString(parseError), "UNKNOWN ERROR CODE");
    EXPECT_EQ(hangupCodeForUrl(parseError), "-401");
    EXPECT_EQ(hangupCodeForScript(parseError), "4294966895");
    EXPECT_EQ(hangupCodeForUrl(0x6002), "24578");
}

// The typical Connect, as the controllers report it.
TEST_F(StandaloneModelTest, TypicalConnect)
{
    useServer();
    setMode(1);
    reset();
    auto serverProfile = std::make_shared<Profile>();
    serverProfile->addServer(
        std::make_shared<ProfileServerItem>(QUrl("https://gw.example.com/"), QStringLiteral("gw")));
    model->set_userProfile(std::make_shared<Profile>());

    send(CON, kConnectivityOnline);
    EXPECT_EQ(services.journal.calls, Calls{"profile.activate"});
    send(PRO, kProfileDownloadStarted);
    send(PRO, kProfileDownloaded,
         {{ControllerProfileKey, QVariant::fromValue(ProfileRef(serverProfile))},
          {ControllerURLKey, QUrl("https://gw2.example.com:444/")}});
    EXPECT_EQ(model->_serverProfile(), serverProfile);
    EXPECT_EQ(model->urlForCurrentHost().toString(), "https://gw2.example.com:444/portal");
    ASSERT_EQ(model->_userProfile()->servers().size(), 1u);
    EXPECT_EQ(model->_userProfile()->servers()[0]->origin(), "https://gw2.example.com:444/portal");
    send(UPG, kUpgradeNothingToInstall);
    EXPECT_TRUE(model->autoUpdateWasLaunched());
    send(SES, kSessionLogonStarted);
    services.session->m_established = true;
    send(SES, kSessionEstablished);
    send(TUN, kTunnelConnecting);
    services.tunnel->m_lastState = kTunnelConnected;
    send(TUN, kTunnelConnected);

    EXPECT_EQ(observer.states(), (States{2, 25, 24, 29, 7, 8, 14, 15, 24}));
    EXPECT_EQ(observer.posts[5].info.value(TunnelConfigurationKey).toByteArray(), QByteArray(""));
    EXPECT_EQ(services.journal.calls, (Calls{"profile.activate", "resolver.start:gw.example.com:1", "upgrade.activate",
                                             "session.activate", "tunnel.activate", "ttl.create:0:0:",
                                             "ttl.NotifyTimeToLive:https://gw2.example.com:444/portal:60"}));
    ASSERT_EQ(model->_userProfile()->servers().size(), 1u);
    EXPECT_EQ(model->_userProfile()->servers()[0], model->currentServer()) << "the current server comes first";
}

// One notification into a prepared model: what it posts and calls.
TEST_F(StandaloneModelTest, StateMachineTable)
{
    struct Case {
        const char* name;
        std::function<void(StandaloneModelTest&)> setup;
        const char* notification;
        int state;
        QVariantMap extra;
        States posts;
        Calls calls;
        std::function<void(StandaloneModelTest&)> check = nullptr;
    };
    auto mode = [](int32_t m) { return [m](StandaloneModelTest& t) { t.setMode(m); }; };
    auto withSession = [](int32_t m) {
        return [m](StandaloneModelTest& t) {
            t.useServer();
            t.setMode(m);
            t.model->set_serverProfile(std::make_shared<Profile>());
            t.model->setTunnelConfiguration(QVariantMap{{"session_start", "x"}});
            t.model->setUrlForCurrentHost(QUrl("https://redirected.example.com/p"));
        };
    };
    const Case cases[] = {
        {"tunnel connected while lastState is not connected",
         mode(1),
         TUN,
         kTunnelConnected,
         {},
         {14, 24},
         {"ttl.create:0:0:", "ttl.NotifyTimeToLive::60"}},
        {"tunnel disconnected, expired session, mode 1",
         withSession(1),
         TUN,
         kTunnelDisconnected,
         error(27),
         {17},
         {"tunnel.deactivate", "session.deactivate:24578", "profile.activate"},
         [](StandaloneModelTest& t) { EXPECT_FALSE(t.model->tunnelConfiguration()); }},
        {"tunnel disconnected, invalid session",
         withSession(1),
         TUN,
         kTunnelDisconnected,
         error(6),
         {17},
         {"tunnel.deactivate", "session.deactivate:24577", "profile.activate"}},
        {"tunnel disconnected, wrong response",
         withSession(0),
         TUN,
         kTunnelDisconnected,
         error(29),
         {17},
         {"tunnel.deactivate", "session.deactivate:16389", "profile.activate"}},
        {"tunnel disconnected, other code reconnects",
         withSession(1),
         TUN,
         kTunnelDisconnected,
         error(3),
         {17},
         {"timer.configure:10", "timer.activate"}},
        {"tunnel disconnected in mode 4 only stops the tunnel",
         mode(4),
         TUN,
         kTunnelDisconnected,
         error(27),
         {17},
         {"tunnel.deactivate"}},
        {"tunnel disconnected in mode 3 (Login) restarts",
         withSession(3),
         TUN,
         kTunnelDisconnected,
         error(27),
         {17},
         {"tunnel.deactivate", "session.deactivate:24578", "profile.activate"}},
        {"tunnel in mode 2 is ignored", mode(2), TUN, kTunnelDisconnected, error(27), {}, {}},
        // The stop's repair of a dead daemon arrives after the stop set mode 2; the user hears it.
        {"tunnel repaired in mode 2 is passed on with its text",
         mode(2),
         TUN,
         kTunnelRepaired,
         {{TunnelControllerRepairMsgKey, "put back."}},
         {38},
         {},
         [](StandaloneModelTest& t) {
             ASSERT_EQ(t.observer.posts.size(), 1u);
             EXPECT_EQ(t.observer.posts[0].info.value(TunnelControllerRepairMsgKey).toString(), QString("put back."));
         }},
        {"tunnel repaired while connectivity is evaluated is passed on",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.connectivity->m_state = kConnectivityEvaluating;
         },
         TUN,
         kTunnelRepaired,
         {{TunnelControllerRepairMsgKey, "x"}},
         {38},
         {}},
        {"tunnel error 27 in mode 4 does nothing", mode(4), TUN, kTunnelError, error(27), {}, {}},
        {"tunnel error 27 in mode 1 restarts",
         withSession(1),
         TUN,
         kTunnelError,
         error(27),
         {},
         {"tunnel.deactivate", "session.deactivate:24578", "profile.activate"}},
        {"tunnel error counts and reconnects",
         mode(1),
         TUN,
         kTunnelError,
         error(9),
         {21},
         {"timer.configure:10", "timer.activate"},
         [](StandaloneModelTest& t) {
             EXPECT_EQ(t.model->failureCounter(), 1);
             // The daemon's reason goes on with the failure, for the user's message.
             EXPECT_EQ(t.observer.posts[0].info.value(ControllerErrorKey).value<NSError>().code, 9);
         }},
        {"tunnel ignored while connectivity is evaluated",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.connectivity->m_state = kConnectivityEvaluating;
         },
         TUN,
         kTunnelConnecting,
         {},
         {},
         {}},
        {"tunnel details pass while connectivity is evaluated",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.connectivity->m_state = kConnectivityEvaluating;
         },
         TUN,
         kTunnelDetails,
         {{"details", "text"}},
         {19},
         {},
         [](StandaloneModelTest& t) { EXPECT_EQ(t.observer.posts[0].info.value("details").toString(), "text"); }},
        {"tunnel ignored in mode 0 inside the enterprise",
         [](StandaloneModelTest& t) {
             t.setMode(0);
             t.services.location->m_state = kLocationInsideEnterprise;
         },
         TUN,
         kTunnelConnecting,
         {},
         {},
         {}},
        {"tunnel without state is ignored", mode(1), TUN, -1, {}, {}, {}},
        {"session failed with -401 keeps the session's data",
         withSession(1),
         SES,
         kSessionFailed,
         error(-401),
         {13},
         {"session.deactivate:4294966895", "timer.configure:10", "timer.activate"},
         [](StandaloneModelTest& t) {
             EXPECT_TRUE(t.model->tunnelConfiguration());
             EXPECT_EQ(t.model->urlForCurrentHost().toString(), "https://redirected.example.com/p");
             EXPECT_TRUE(t.model->_serverProfile());
         }},
        {"session failed otherwise drops them",
         withSession(1),
         SES,
         kSessionFailed,
         error(0x4004),
         {13},
         {"session.deactivate:16388", "timer.configure:10", "timer.activate"},
         [](StandaloneModelTest& t) {
             EXPECT_FALSE(t.model->tunnelConfiguration());
             EXPECT_EQ(t.model->urlForCurrentHost().toString(), "https://gw.example.com/portal");
             EXPECT_FALSE(t.model->_serverProfile());
         }},
        {"authentication failure asks the user",
         mode(1),
         SES,
         kSessionAuthFailed,
         {},
         {9},
         {},
         [](StandaloneModelTest& t) {
             EXPECT_TRUE(t.observer.posts[0].info.value(StandaloneModelAuthFailedKey).toBool());
         }},
        {"logon page asks the user",
         mode(1),
         SES,
         kSessionLogonPageNeedsUser,
         {},
         {9},
         {},
         [](StandaloneModelTest& t) {
             EXPECT_FALSE(t.observer.posts[0].info.value(StandaloneModelAuthFailedKey).toBool());
         }},
        {"session established in Login mode starts no tunnel", mode(3), SES, kSessionEstablished, {}, {8}, {}},
        {"local authentication",
         mode(1),
         SES,
         kSessionLocalAuthRequired,
         {},
         {},
         {"session.performLocalAuthentication"}},
        {"local authentication finished", mode(1), SES, kSessionLocalAuthFinished, {}, {}, {"session.fillPassword"}},
        {"OAuth 2.0 started", mode(1), SES, kSessionOAuth2Started, {}, {36}, {}},
        {"mode 4: OAuth 2.0 finished is handled", mode(4), SES, kSessionOAuth2Finished, {}, {37}, {}},
        {"mode 4: logon started is ignored", mode(4), SES, kSessionLogonStarted, {}, {}, {}},
        {"mode 4: OAuth 2.0 started is ignored", mode(4), SES, kSessionOAuth2Started, {}, {}, {}},
        {"session offline preserves an active session",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.connectivity->m_state = kConnectivityNone;
             t.services.session->m_active = true;
         },
         SES,
         kSessionLogonStarted,
         {},
         {},
         {"session.preserveSession"}},
        {"session in mode 0 inside the enterprise is dropped",
         [](StandaloneModelTest& t) {
             t.setMode(0);
             t.services.location->m_state = kLocationInsideEnterprise;
         },
         SES,
         kSessionLogonStarted,
         {},
         {},
         {}},
        {"connectivity lost in mode 1",
         mode(1),
         CON,
         kConnectivityNone,
         {},
         {35},
         {"location.deactivate", "tunnel.deactivate", "timer.deactivate"}},
        {"connectivity lost in mode 3 stops nothing", mode(3), CON, kConnectivityNone, {}, {35}, {}},
        {"a captive portal stops the connection once",
         mode(1),
         CON,
         kConnectivityCaptive,
         {},
         {34},
         {"location.deactivate", "session.preserveSession", "tunnel.deactivate", "timer.deactivate",
          "profile.deactivate", "upgrade.deactivate"},
         [](StandaloneModelTest& t) {
             t.reset();
             t.send(CON, kConnectivityNone);
             EXPECT_EQ(t.observer.states(), States{34});
             t.reset();
             t.send(CON, kConnectivityCaptive);
             EXPECT_TRUE(t.observer.posts.empty()) << "34 only once";
             t.send(CON, kConnectivityOnline);
             EXPECT_EQ(t.observer.states(), States{33});
             EXPECT_FALSE(t.model->notifiedCaptiveDetected());
         }},
        {"connectivity in mode 0 starts location awareness",
         mode(0),
         CON,
         kConnectivityOnline,
         {},
         {},
         {"location.activate", "profile.activate"}},
        {"connectivity in mode 0 inside the enterprise",
         [](StandaloneModelTest& t) {
             t.setMode(0);
             t.services.location->m_state = kLocationInsideEnterprise;
         },
         CON,
         kConnectivityOnline,
         {},
         {},
         {"location.activate"}},
        {"connectivity with a server profile and an active tunnel re-posts",
         [withSession](StandaloneModelTest& t) {
             withSession(1)(t);
             t.services.tunnel->m_active = true;
             t.services.tunnel->m_lastState = kTunnelConnected;
         },
         CON,
         kConnectivityOnline,
         {},
         {},
         {"tunnel.postNotification:2"}},
        {"connectivity after an expired tunnel session re-posts",
         [withSession](StandaloneModelTest& t) {
             withSession(1)(t);
             NSError expired;
             expired.code = kTunnelCodeSessionExpired;
             t.services.tunnel->m_error = expired;
             t.services.tunnel->m_lastState = kTunnelDisconnected;
         },
         CON,
         kConnectivityOnline,
         {},
         {},
         {"tunnel.postNotification:3"}},
        {"connectivity with a server profile and a configuration",
         withSession(1),
         CON,
         kConnectivityOnline,
         {},
         {},
         {"tunnel.activate"}},
        {"connectivity with a server profile in Login mode",
         withSession(3),
         CON,
         kConnectivityOnline,
         {},
         {},
         {"session.activate"}},
        {"connectivity in mode 2 is ignored", mode(2), CON, kConnectivityNone, {}, {}, {}},
        {"location inside the enterprise without configuration",
         mode(0),
         LOC,
         kLocationInsideEnterprise,
         {},
         {5},
         {"tunnel.deactivate", "session.setIsActive:0", "timer.deactivate"}},
        {"location inside the enterprise with a session",
         [withSession](StandaloneModelTest& t) {
             withSession(0)(t);
             t.services.session->m_active = true;
         },
         LOC,
         kLocationInsideEnterprise,
         {},
         {5},
         {"tunnel.deactivate", "session.preserveSession", "timer.deactivate"}},
        {"location outside with a configuration",
         withSession(0),
         LOC,
         kLocationOutsideEnterprise,
         {},
         {},
         {"tunnel.activate"}},
        {"location outside without connectivity",
         [](StandaloneModelTest& t) {
             t.setMode(0);
             t.services.connectivity->m_state = kConnectivityNone;
         },
         LOC,
         kLocationOutsideEnterprise,
         {},
         {},
         {}},
        {"profile download failure with untrusted servers allowed",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             auto machine = std::make_shared<Profile>();
             machine->ignoreSslServerCertErrors = true;
             t.model->set_clientProfile(machine);
         },
         PRO,
         kProfileDownloadFailed,
         error(-1202),
         {3},
         {},
         [](StandaloneModelTest& t) {
             EXPECT_EQ(t.model->failureCounter(), 1);
             EXPECT_EQ(t.observer.posts[0].info.value(StandaloneModelErrorKey).value<NSError>().code, -1202);
         }},
        {"profile download failure reconnects",
         mode(1),
         PRO,
         kProfileDownloadFailed,
         error(-1004),
         {3},
         {"timer.configure:10", "timer.activate"}},
        {"profile download failure offline only reports connectivity",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.connectivity->m_state = kConnectivityNone;
         },
         PRO,
         kProfileDownloadFailed,
         error(-1004),
         {35},
         {},
         [](StandaloneModelTest& t) { EXPECT_EQ(t.model->failureCounter(), 0); }},
        {"timer fired without server profile downloads",
         mode(1),
         TIM,
         kTimerFired,
         {},
         {},
         {"tunnel.deactivate", "profile.activate"}},
        {"timer fired with session data starts the tunnel",
         withSession(1),
         TIM,
         kTimerFired,
         {},
         {},
         {"tunnel.deactivate", "tunnel.activate"}},
        {"timer fired while the tunnel runs",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.tunnel->m_active = true;
         },
         TIM,
         kTimerFired,
         {},
         {},
         {}},
        {"timer with connectivity inactive activates it",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.connectivity->m_active = false;
         },
         TIM,
         kTimerFired,
         {},
         {},
         {"connectivity.activate"}},
        {"timer aborted by a captive portal",
         mode(1),
         TIM,
         kTimerAborted,
         {{kTimerAbortReasonKey, 1}},
         {34},
         {"location.deactivate", "session.preserveSession", "tunnel.deactivate", "timer.deactivate",
          "profile.deactivate", "upgrade.deactivate", "connectivity.checkConnectivityWithDelay"}},
        {"upgrade offered", mode(1), UPG, kUpgradeOffered, {}, {26}, {}},
        {"upgrade failed continues with the session",
         withSession(1),
         UPG,
         kUpgradeFailed,
         {},
         {31},
         {"session.activate"},
         [](StandaloneModelTest& t) { EXPECT_TRUE(t.model->autoUpdateWasLaunched()); }},
        {"upgrade outcome offline reports connectivity",
         [](StandaloneModelTest& t) {
             t.setMode(1);
             t.services.connectivity->m_state = kConnectivityCaptive;
         },
         UPG,
         kUpgradeNothingToInstall,
         {},
         {29, 34},
         {}},
        {"second upgrade outcome continues without looking",
         [](StandaloneModelTest& t) {
             t.setMode(0);
             t.model->setAutoUpdateWasLaunched(true);
         },
         UPG,
         kUpgradeOffered,
         {},
         {},
         {"location.activate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.tunnel->m_active = false;
        services.tunnel->m_lastState = -1;
        services.session->m_active = false;
        services.session->m_established = false;
        services.connectivity->m_state = kConnectivityOnline;
        services.connectivity->m_active = true;
        services.location->m_state = kLocationOutsideEnterprise;
        model->set_clientProfile(nullptr);
        model->set_serverProfile(nullptr);
        model->setTunnelConfiguration(std::nullopt);
        model->setAutoUpdateWasLaunched(false);
        setMode(4);
        send(CON, kConnectivityOnline); // clears a captive flag left by an earlier case
        services.tunnel->m_error.reset();
        if (c.setup)
            c.setup(*this);
        reset();
        send(c.notification, c.state, c.extra);
        EXPECT_EQ(observer.states(), c.posts);
        EXPECT_EQ(services.journal.calls, c.calls);
        if (c.check)
            c.check(*this);
    }
}

TEST_F(StandaloneModelTest, ReconnectingResolvesOnTheThirdAndNotWhileBusy)
{
    useServer();
    setMode(1);
    reset();
    send(TUN, kTunnelReconnecting);
    send(TUN, kTunnelReconnecting);
    EXPECT_TRUE(services.journal.calls.empty());
    send(TUN, kTunnelReconnecting);
    EXPECT_EQ(services.journal.calls, Calls{"resolver.start:gw.example.com:1"});
    EXPECT_EQ(observer.states(), (States{16, 16, 16}));
    reset();
    for (int i = 0; i < 3; ++i)
        send(TUN, kTunnelReconnecting);
    EXPECT_TRUE(services.journal.calls.empty()) << "the first resolution is still in progress";

    // A resolver that does not start is logged; the transition goes on.
    services.resolver->m_inProgress = false;
    services.resolver->m_starts = false;
    URecordingLog log;
    for (int i = 0; i < 3; ++i)
        send(TUN, kTunnelReconnecting);
    EXPECT_EQ(log.count("StandaloneModel: tunnelhandler()", "ERROR! resolver failed to start"), 1);
}

TEST_F(StandaloneModelTest, DnsResultsAgainstTheCache)
{
    useServer();
    setMode(1);
    reset();
    model->DoDNSResolutionSuccess({"192.0.2.1", "192.0.2.9"});
    ASSERT_TRUE(model->currentServerIPaddresses());
    services.tunnel->m_lastState = kTunnelReconnecting;
    model->DoDNSResolutionSuccess({"192.0.2.1"});
    EXPECT_TRUE(services.journal.calls.empty()) << "the same first address changes nothing";
    services.tunnel->m_lastState = kTunnelConnected;
    model->DoDNSResolutionSuccess({"192.0.2.7"});
    EXPECT_TRUE(services.journal.calls.empty()) << "a connected tunnel keeps its address";
    for (int state : {kTunnelReconnecting, kTunnelError}) {
        services.tunnel->m_lastState = state;
        reset();
        model->DoDNSResolutionSuccess({"192.0.2.7"});
        EXPECT_EQ(services.journal.calls,
                  (Calls{"timer.deactivate", "tunnel.deactivate", "session.deactivate:16385", "profile.activate"}));
    }
    EXPECT_EQ(model->currentServerIPaddresses()->first(), "192.0.2.1") << "the cache is not replaced here";
}

TEST_F(StandaloneModelTest, AlwaysConnectedAuthFailureRetriesAfter15sAndKeepsIt)
{
    auto machine = std::make_shared<Profile>();
    machine->alwaysConnectedEnabled = true;
    model->set_clientProfile(machine);
    setMode(1);
    reset();
    send(SES, kSessionAuthFailed);
    EXPECT_EQ(services.journal.calls,
              (Calls{"tunnel.deactivate", "session.deactivate:24577", "timer.configure:15", "timer.activate"}));
    EXPECT_TRUE(observer.posts.empty());
    reset();
    model->raiseReconnectNotification();
    EXPECT_EQ(services.journal.calls, (Calls{"timer.configure:15", "timer.activate"}));
}

TEST_F(StandaloneModelTest, ReconnectDelayIsReused)
{
    // The delay is computed from the failure count only while failureTimeout is 0 (after
    // creation); every later failure reuses it, whatever the count.
    EXPECT_EQ(model->failureTimeout(), 0);
    for (int i = 1; i <= 7; ++i) {
        reset();
        send(PRO, kProfileDownloadFailed, error(-1004));
        EXPECT_EQ(services.journal.calls, (Calls{"timer.configure:10", "timer.activate"})) << i;
        EXPECT_EQ(model->failureCounter(), i);
    }
    model->receiveWakeNote();
    reset();
    send(PRO, kProfileDownloadFailed, error(-1004));
    EXPECT_EQ(services.journal.calls, (Calls{"timer.configure:5", "timer.activate"})) << "the wake's delay stays";
}

TEST_F(StandaloneModelTest, SleepWakeAndPowerOff)
{
    // Sleep in mode 4 does nothing; in mode 1 it stops the connection.
    model->receiveSleepNote();
    drainEvents();
    EXPECT_TRUE(services.journal.calls.empty());
    EXPECT_TRUE(observer.posts.empty());
    setMode(1);
    reset();
    model->receiveSleepNote();
    drainEvents();
    EXPECT_EQ(services.journal.calls,
              (Calls{"timer.deactivate", "connectivity.deactivate", "location.deactivate", "tunnel.deactivate"}));
    EXPECT_EQ(observer.states(), States{11});

    model->receivePowerOffNote();
    EXPECT_TRUE(model->powerOffEventReceived());
}

TEST_F(StandaloneModelTest, WakeInLogoutArmsFiveSecondsThenActivatesConnectivity)
{
    FakeServices real;
    real.realTimer = true;
    model.reset();
    foundation::UTestClock clock;
    model = std::make_unique<StandaloneModel>(real);
    QSettings().setValue(kPrefCaptiveNetworkDetection, false);
    drainEvents();
    real.journal.clear();
    real.connectivity->m_active = false;

    model->receiveWakeNote();
    EXPECT_EQ(model->failureTimeout(), 5);
    EXPECT_EQ(clock.scheduledCount(), 1);
    EXPECT_DOUBLE_EQ(clock.nextFireIn(), 5);
    clock.advance(4.9);
    drainEvents();
    EXPECT_TRUE(real.journal.calls.empty());
    clock.advance(0.1);
    drainEvents();
    EXPECT_EQ(real.journal.calls, Calls{"connectivity.activate"});
    EXPECT_EQ(clock.scheduledCount(), 0);
    model.reset();
}

TEST_F(StandaloneModelTest, TimeToLiveCallbacks)
{
    struct Delegate : StandaloneModelSessionDelegate {
        void standaloneModelRefreshTimeToLiveSucceeded(StandaloneModelProtocol*, int32_t a_value) override
        {
            results.push_back("ok:" + std::to_string(a_value));
        }
        void standaloneModelRefreshTimeToLiveFailedReason(StandaloneModelProtocol*, int32_t a_reason) override
        {
            results.push_back("failed:" + std::to_string(a_reason));
        }
        std::vector<std::string> results;
    } delegate;
    model->setSessionDelegate(&delegate);
    model->setTunnelConfiguration(QVariantMap{{"session_start", "2024-05-01 10:00:00 +0200"},
                                              {"idle_session_timeout", 900},
                                              {"max_session_timeout", "3600"}});
    model->setUrlForCurrentHost(QUrl("https://gw.example.com/p"));
    model->refreshTimeToLive();
    EXPECT_EQ(services.journal.calls,
              (Calls{"ttl.create:900:3600:2024-05-01T08:00:00Z", "ttl.requestTimeToLive:https://gw.example.com/p"}));
    SessionTimeoutNotifierInterface* oneTime = model->oneTimeTimeoutNotifier();
    ASSERT_NE(oneTime, nullptr);
    model->sessionTimeoutNotifierTimeToLiveSuccess(nullptr, 5);
    model->sessionTimeoutNotifierTimeToLiveSuccess(oneTime, 120);
    EXPECT_EQ(model->oneTimeTimeoutNotifier(), nullptr);

    model->refreshTimeToLive();
    NSError e;
    e.userInfo.insert("statusCode", 503);
    model->sessionTimeoutNotifierTimeToLiveFailed(model->oneTimeTimeoutNotifier(), e);
    model->refreshTimeToLive();
    model->sessionTimeoutNotifierTimeToLiveFailed(model->oneTimeTimeoutNotifier(), NSError());
    EXPECT_EQ(delegate.results, (std::vector<std::string>{"ok:120", "failed:1", "failed:0"}));

    // The warning of the running session's notifier posts 22; the one-time notifier's does not.
    model->setTimeoutNotifier(std::make_unique<FakeTimeoutNotifier>(services.journal));
    model->refreshTimeToLive();
    model->sessionTimeoutNotifierTimeoutNotification(model->oneTimeTimeoutNotifier(), 1, 0);
    model->sessionTimeoutNotifierTimeoutNotification(model->timeoutNotifier(), 2, 0);
    model->sessionTimeoutNotifierTimeoutNotification(model->timeoutNotifier(), 1, 0);
    drainEvents();
    EXPECT_EQ(observer.states(), States{22});
}

namespace {

// A bundle whose InstallerHelper records its arguments and waits for the client to end.
struct HelperBundle {
    QTemporaryDir dir;
    QString bundle() const { return dir.path() + "/Deskgate.app"; }
    QString argsFile() const { return dir.path() + "/args"; }
    void install()
    {
        QDir().mkpath(bundle() + "/Contents/Helpers");
        QFile script(bundle() + "/Contents/Helpers/InstallerHelper");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\necho \"$@\" > '" + argsFile() + ".tmp'\nmv '" + argsFile() + ".tmp' '" + argsFile() +
                      "'\nwhile kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n")
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

} // namespace

TEST_F(StandaloneModelTest, RerunAndTerminateHandsOverToTheHelper)
{
    HelperBundle helper;
    helper.install();
    foundation::UBundle::setMainBundlePath(helper.bundle());
    setMode(1);
    reset();
    send(UPG, kUpgradeInstalledRestart);
    EXPECT_EQ(observer.states(), States{30});
    const std::string launch = "app.launch:" + helper.bundle().toStdString() + "/Contents/Helpers/InstallerHelper " +
                               std::to_string(getpid()) + " " + helper.bundle().toStdString();
    EXPECT_EQ(services.journal.calls, (Calls{launch, "app.terminate"}));
    ASSERT_GT(services.launchedPid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!QFile::exists(helper.argsFile()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QFile args(helper.argsFile());
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll().trimmed().toStdString(), std::to_string(getpid()) + " " + helper.bundle().toStdString());
    kill(static_cast<pid_t>(services.launchedPid), SIGKILL);
    waitpid(static_cast<pid_t>(services.launchedPid), nullptr, 0);
    foundation::UBundle::setMainBundlePath(QString());
}

TEST_F(StandaloneModelTest, RerunWithoutHelperGoesOnWithTheConnection)
{
    HelperBundle helper; // nothing installed
    foundation::UBundle::setMainBundlePath(helper.bundle());
    URecordingLog log;
    setMode(1);
    reset();
    model->rerunAndTerminate();
    ASSERT_EQ(services.journal.calls.size(), 2u);
    EXPECT_EQ(services.journal.calls[1], "session.activate");
    EXPECT_EQ(log.count("Cannot launch InstallerHelper application"), 1);

    // In always-connected mode the application only quits, asking for the restart.
    auto machine = std::make_shared<Profile>();
    machine->alwaysConnectedEnabled = true;
    model->set_clientProfile(machine);
    reset();
    model->rerunAndTerminate();
    EXPECT_EQ(services.journal.calls, Calls{"app.terminate"});
    EXPECT_TRUE(model->autoUpgradeRestartRequested());
    foundation::UBundle::setMainBundlePath(QString());
}

TEST_F(StandaloneModelTest, ForwardsNotificationsFromOtherThreads)
{
    setMode(1);
    reset();
    std::thread poll([] {
        foundation::UNotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(TUNNEL_CONTROLLER_NOTIFICATION_V1), nullptr,
            {{QString::fromLatin1(ControllerStateKey), int(kTunnelConnecting)}});
    });
    poll.join();
    EXPECT_TRUE(observer.posts.empty());
    drainEvents();
    EXPECT_EQ(observer.states(), States{14});
}

TEST_F(StandaloneModelTest, SettingsReadThroughTheModel)
{
    auto withSuffixes = [](bool a_b) {
        auto p = std::make_shared<Profile>();
        p->locations = std::make_shared<ProfileLocationItem>();
        if (a_b)
            p->locations->dnsSuffixes = p->locations->dnsSuffixes.load() << "corp.example.com";
        return p;
    };
    EXPECT_FALSE(model->isAutoConnectSupported());
    model->set_userProfile(withSuffixes(true));
    EXPECT_TRUE(model->isAutoConnectSupported()) << "the user profile's locations count";
    auto machine = withSuffixes(false);
    machine->alwaysConnectedEnabled = true;
    machine->alwaysConnectedMode = 1;
    model->set_clientProfile(machine);
    EXPECT_FALSE(model->isAutoConnectSupported()) << "always connected: the machine profile alone";
    EXPECT_TRUE(model->alwaysConnectedModeEnabled());
    EXPECT_FALSE(model->lockedModeEnabled());
    machine->alwaysConnectedMode = 2;
    EXPECT_TRUE(model->lockedModeEnabled());

    model->updateTunnelDisconnectedByUser("TRUE");
    EXPECT_FALSE(model->tunnelConfiguration());
    model->setTunnelConfiguration(QVariantMap());
    model->updateTunnelDisconnectedByUser("TRUE");
    EXPECT_EQ(model->tunnelConfiguration()->value(TUNNEL_DISCONNECTED_BY_USER).toString(), "TRUE");

    services.session->m_established = true;
    EXPECT_EQ(model->sid(), "SID42");
    EXPECT_TRUE(model->isValidSession());

    model->activateNotifications();
    EXPECT_TRUE(services.journal.calls.empty()) << "already active";
    model->deactivateNotifications();
    model->deactivateNotifications();
    EXPECT_EQ(services.journal.calls, Calls{"notify.deactivate"});

    services.connectivity->m_state = kConnectivityCaptive;
    model->postBadConnectivityStatus();
    services.connectivity->m_state = kConnectivityOnline;
    model->postBadConnectivityStatus();
    drainEvents();
    EXPECT_EQ(observer.states(), States{34});
}
