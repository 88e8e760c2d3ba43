// The logon module's gateway requests against the fake gateway over TLS in the sandbox (at
// 192.0.2.1, named gw.example.test and other.example.test, ports 443 and 8443, its CA in the
// sandbox's system store): the request helper's limits and redirects, the token, session
// information, liveness and policy report, and the network-access settings. The gateway's request
// log shows what went out.
#include <desktop/DoRequest.h>
#include <desktop/DoToken.h>
#include <desktop/URLLoading.h>
#include <desktop/LogonCommon.h>
#include <desktop/ProcessInfo.h>
#include <desktop/SessionChecker.h>
#include <desktop/SessionInfoParser.h>
#include <desktop/VpnProfileParser.h>

#include <foundation/UOperationQueue.h>
#include <hardware/sysctl_hw.h>
#include <netns/Sandbox.h>

#include "UFakeGateway.h"
#include "URecordingLog.h"
#include "qt_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kWork[] = "/tmp/logongw";

netns::SandboxOptions Options()
{
    // Also on the gateway's IPv6 address, which its certificate names too.
    return fakegw::Options(kWork,
                           {"--extra-port", "8443", "--cert-name", "gw.example.test", "--cert-name",
                            "other.example.test", "--cert-name", "2001:db8::1", "--listen", "::", "--ur-z", "zz42"});
}

QCoreApplication& app()
{
    return TestApplication("desktop_logon_requests_test");
}

void prepareSandbox()
{
    app();
    QCoreApplication::setOrganizationName("deskgate-test");
    QCoreApplication::setApplicationName("logon");
    QSettings().remove(kDoRequestUserAgentKey);
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    TrustFakeGateway(kWork, "gw.example.test other.example.test");
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookieAcceptPolicy(HTTPCookieAcceptPolicyAlways);
}

void scenario(const std::string& a_json)
{
    fakegw::Control("POST", "/scenario", a_json);
}

// The logged portal requests of a path; "header:<name>" holds each header's value.
std::vector<QJsonObject> requests(const QString& a_path)
{
    std::vector<QJsonObject> out;
    QFile log(QString(kWork) + "/requests.jsonl");
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : log.readAll().split('\n')) {
        QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e.value("path").toString() != a_path)
            continue;
        for (const QJsonValue& h : e.value("headers").toArray())
            e.insert("header:" + h.toArray().at(0).toString().toLower(), h.toArray().at(1).toString());
        out.push_back(e);
    }
    return out;
}

void giveSession(const QString& a_host = "gw.example.test")
{
    QNetworkCookie cookie("ZOROzediru", fakegw::kSid);
    cookie.setDomain(a_host);
    cookie.setPath("/");
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookie(cookie);
}

struct RequestResult : DoRequestProtocol {
    int calls = 0;
    QByteArray data;
    std::optional<NSError> error;
    void DoRequestSuccessful(DoRequest*, const QByteArray& a_data) override
    {
        ++calls;
        data = a_data;
    }
    void DoRequestFailed(DoRequest*, const NSError& a_error) override
    {
        ++calls;
        error = a_error;
    }
};

RequestResult fetch(const QString& a_url)
{
    RequestResult r;
    DoRequest request;
    request.setDelegate(&r);
    request.doRequest(URLRequest(QUrl(a_url)));
    EXPECT_TRUE(RunEventsUntil([&] { return r.calls > 0; })) << a_url.toStdString();
    EXPECT_EQ(r.calls, 1);
    return r;
}

} // namespace

TEST(DoRequest, BodiesStatusesRedirectsAndCancel)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    URecordingLog log(48);

    scenario(R"({"portal_body": {"/rovir/empty.php3": ""}})");
    RequestResult empty = fetch("https://gw.example.test/rovir/empty.php3");
    EXPECT_FALSE(empty.error);
    EXPECT_TRUE(empty.data.isEmpty());

    RequestResult limit = fetch("https://gw.example.test/rovir/bytes.php3?n=409600");
    EXPECT_FALSE(limit.error);
    EXPECT_EQ(limit.data.size(), 409600);
    RequestResult huge = fetch("https://gw.example.test/rovir/bytes.php3?n=409601");
    ASSERT_TRUE(huge.error);
    EXPECT_EQ(huge.error->domain, "DoRequest");
    EXPECT_EQ(huge.error->code, 16388);
    EXPECT_FALSE(huge.error->userInfo.contains("statusCode"));
    EXPECT_EQ(log.count("DoRequest, Connection failed, Response huge, 16390"), 1);
    RequestResult endless = fetch("https://gw.example.test/rovir/bytes.php3?n=4194304");
    ASSERT_TRUE(endless.error);
    EXPECT_EQ(endless.error->code, 16388);
    EXPECT_EQ(log.count("DoRequest, Connection failed, Response huge, 16390"), 2);

    // Another host and port: the path first asked for, without its query.
    scenario(R"({"redirect": {"/my.logon.php3": "https://other.example.test:8443/elsewhere/page.php3?y=1"}})");
    RequestResult moved = fetch("https://gw.example.test/my.logon.php3?outform=xml&secret=1");
    EXPECT_FALSE(moved.error);
    std::vector<QJsonObject> asked = requests("/my.logon.php3");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].value("header:host").toString(), "other.example.test:8443");
    EXPECT_EQ(asked[1].value("target").toString(), "/my.logon.php3");
    EXPECT_EQ(log.count("DoRequest, New request, https://other.example.test:8443/my.logon.php3"), 1);

    // Port 0 is no port.
    scenario(R"({"redirect": {"/my.logon.php3": "https://gw.example.test:0/x"}})");
    EXPECT_FALSE(fetch("https://other.example.test:8443/my.logon.php3?a=b").error);
    asked = requests("/my.logon.php3");
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3].value("header:host").toString(), "gw.example.test");
    EXPECT_EQ(asked[3].value("target").toString(), "/my.logon.php3");

    scenario(R"({"portal_status": {"/rovir/sessioninfo": 404}})");
    RequestResult refused = fetch("https://gw.example.test/rovir/sessioninfo?outform=xml");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 16388);
    EXPECT_EQ(refused.error->userInfo.value("statusCode").toInt(), 404);
    EXPECT_EQ(refused.error->localizedDescription(), "Cannot create connection");
    RequestResult closed = fetch("https://gw.example.test:4444/");
    ASSERT_TRUE(closed.error);
    EXPECT_EQ(closed.error->code, 16388);
    EXPECT_FALSE(closed.error->userInfo.contains("statusCode"));

    // The user agent of the logon view when it is set.
    QSettings().setValue(kDoRequestUserAgentKey, "LogonView/1.0");
    fetch("https://gw.example.test/rovir/bytes.php3?n=1");
    QSettings().setValue(kDoRequestUserAgentKey, "");
    fetch("https://gw.example.test/rovir/bytes.php3?n=2");
    asked = requests("/rovir/bytes.php3");
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[asked.size() - 2].value("header:user-agent").toString(), "LogonView/1.0");
    EXPECT_NE(asked.back().value("header:user-agent").toString(), "LogonView/1.0");

    // A cancelled request reports nothing, also after a later request has finished.
    RequestResult cancelled;
    DoRequest first;
    first.setDelegate(&cancelled);
    first.doRequest(URLRequest(QUrl("https://gw.example.test/rovir/bytes.php3?n=300000")));
    first.cancel();
    RequestResult later = fetch("https://gw.example.test/rovir/bytes.php3?n=3");
    EXPECT_EQ(later.data, "xxx");
    EXPECT_EQ(cancelled.calls, 0);
}

// With a request queue every outcome comes on the queue's thread, in the order the requests went
// out (each one here started from the outcome before it, on the queue), and a cancel drops the
// outcomes already waiting there.
TEST(DoRequest, OutcomesOnARequestQueue)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    UOperationQueue queue;
    QThread* queueThread = nullptr;
    queue.addOperationAndWait([&] { queueThread = QThread::currentThread(); });
    ASSERT_NE(queueThread, QThread::currentThread());

    struct Outcomes : DoRequestProtocol {
        std::mutex lock;
        std::vector<std::string> seen;
        std::vector<QThread*> threads;
        std::vector<QUrl> chain; // the requests each outcome starts, in turn

        void note(DoRequest* a_request, const std::string& a_outcome)
        {
            std::size_t done = 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                seen.push_back(a_outcome);
                threads.push_back(QThread::currentThread());
                done = seen.size();
            }
            if (done < chain.size())
                a_request->doRequest(URLRequest(chain[done]));
        }
        void DoRequestSuccessful(DoRequest* a_request, const QByteArray& a_data) override
        {
            note(a_request, "ok " + std::to_string(a_data.size()));
        }
        void DoRequestFailed(DoRequest* a_request, const NSError& a_error) override
        {
            std::string outcome = "fail " + std::to_string(a_error.code);
            if (a_error.userInfo.contains(kDoRequestStatusCodeKey))
                outcome += " status " + std::to_string(a_error.userInfo.value(kDoRequestStatusCodeKey).toInt());
            note(a_request, outcome);
        }
        std::size_t count()
        {
            std::lock_guard<std::mutex> hold(lock);
            return seen.size();
        }
    };

    const char redirect[] = R"({"redirect": {"/my.logon.php3": "https://other.example.test:8443/elsewhere"}})";
    const QString moved = "https://gw.example.test/my.logon.php3?x=1";
    scenario(redirect);
    const std::size_t movedSize = fetch(moved).data.size();
    scenario(redirect);
    scenario(R"({"portal_status": {"/rovir/sessioninfo": 404}})");
    Outcomes chained;
    chained.chain = {QUrl("https://gw.example.test/rovir/bytes.php3?n=5"),
                     QUrl(moved),
                     QUrl("https://gw.example.test/rovir/sessioninfo"),
                     QUrl("https://gw.example.test/rovir/bytes.php3?n=409601"),
                     QUrl("https:///no-host"),
                     QUrl("https://gw.example.test/rovir/bytes.php3?n=2")};
    {
        DoRequest request;
        request.setRequestQueue(&queue);
        request.setDelegate(&chained);
        request.doRequest(URLRequest(chained.chain.front()));
        ASSERT_TRUE(RunEventsUntil([&] { return chained.count() == chained.chain.size(); }));
        queue.addOperationAndWait([] {});
        EXPECT_EQ(request.url(), QUrl("https://gw.example.test/rovir/bytes.php3?n=2"));
    }
    const std::vector<std::string> expected = {
        "ok 5", "ok " + std::to_string(movedSize), "fail 16388 status 404", "fail 16388", "fail 16388", "ok 2"};
    EXPECT_EQ(chained.seen, expected);
    for (QThread* t : chained.threads)
        EXPECT_EQ(t, queueThread);
    std::vector<QJsonObject> asked = requests("/my.logon.php3");
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3].value("header:host").toString(), "other.example.test:8443");
    EXPECT_EQ(asked[3].value("target").toString(), "/my.logon.php3");

    // The queue held up: a refusal and a finished request wait there when the cancel comes.
    Outcomes dropped;
    DoRequest request;
    request.setRequestQueue(&queue);
    request.setDelegate(&dropped);
    std::promise<void> gate;
    queue.addOperation([open = gate.get_future().share()] { open.wait(); });
    request.doRequest(URLRequest(QUrl("https:///no-host")));
    request.cancel();
    const std::size_t before = requests("/rovir/bytes.php3").size();
    request.doRequest(URLRequest(QUrl("https://gw.example.test/rovir/bytes.php3?n=300000")));
    ASSERT_TRUE(RunEventsUntil([&] { return requests("/rovir/bytes.php3").size() > before; }));
    // A later request's round trip on this thread: the held one's reply is in by then.
    EXPECT_EQ(fetch("https://gw.example.test/rovir/bytes.php3?n=1").data, "x");
    request.cancel();
    EXPECT_FALSE(request.isRunning());
    gate.set_value();
    queue.addOperationAndWait([] {});
    EXPECT_EQ(dropped.count(), 0u);

    // The object serves the next request.
    request.doRequest(URLRequest(QUrl("https://gw.example.test/rovir/bytes.php3?n=4")));
    ASSERT_TRUE(RunEventsUntil([&] { return dropped.count() == 1; }));
    queue.addOperationAndWait([] {});
    EXPECT_EQ(dropped.seen, std::vector<std::string>{"ok 4"});
    EXPECT_EQ(dropped.threads.front(), queueThread);
}

TEST(DoToken, TokenRepliesAndBearer)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    struct Result : DoTokenProtocol {
        int calls = 0;
        QMap<QString, QString> info;
        std::optional<NSError> error;
        void DoTokenSuccessful(DoToken*, const QMap<QString, QString>& a_info) override
        {
            ++calls;
            info = a_info;
            error.reset();
        }
        void DoTokenFailed(DoToken*, const NSError& a_error) override
        {
            ++calls;
            info.clear();
            error = a_error;
        }
    } result;
    DoToken token;
    token.setDelegate(&result);
    const auto run = [&](const QUrl& a_gateway, const QString& a_bearer = QString()) {
        result.calls = 0;
        token.doToken(a_gateway, a_bearer);
        ASSERT_TRUE(RunEventsUntil([&] { return result.calls > 0; }));
    };

    run(QUrl("https://gw.example.test/some/path?q=1"));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.info.value("version"), "2.0");
    EXPECT_EQ(result.info.value("redirect_url"), "/my.activation.php3");
    EXPECT_EQ(result.info.value("token").size(), 32);
    std::vector<QJsonObject> asked = requests("/my.logon.php3");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("target").toString(), "/my.logon.php3?outform=xml&client_version=2.0&get_token=1");
    EXPECT_FALSE(asked[0].contains("header:authorization"));

    run(QUrl("https://gw.example.test:8443"), "acc3ss");
    asked = requests("/my.logon.php3");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].value("header:authorization").toString(), "Bearer acc3ss");
    EXPECT_EQ(asked[1].value("header:host").toString(), "gw.example.test:8443");

    // An IPv6 address keeps its brackets.
    run(QUrl("https://[2001:db8::1]:8443/x"));
    ASSERT_FALSE(result.error) << result.error->localizedDescription().toStdString();
    asked = requests("/my.logon.php3");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].value("header:host").toString(), "[2001:db8::1]:8443");
    EXPECT_EQ(gatewayURLWithPath(QUrl("https://[2001:db8::1]"), "/p?q=1"), QUrl("https://[2001:db8::1]/p?q=1"));
    EXPECT_FALSE(gatewayURLWithPath(QUrl("/relative"), "/p").isValid());

    struct Case {
        const char* name;
        const char* body;
        qint64 error; // 0: success
        const char* token;
        const char* version;
    };
    const Case cases[] = {
        {"nested elements",
         "<r><a><token>t1</token></a><b><c><version>1.0</version></c></b><redirect_url>/p</redirect_url></r>", 0, "t1",
         "1.0"},
        {"the last text run", "<r><token>ab<![CDATA[cd]]></token></r>", 0, "cd", nullptr},
        {"not well-formed", "<r><token>x</r", -11, nullptr, nullptr},
        {"empty token", "<r><token></token><version>2.0</version></r>", -10, nullptr, nullptr},
        {"no token", "<r><version>2.0</version></r>", -10, nullptr, nullptr},
        {"an external entity is not read",
         "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r><token>&e;</token></r>", -10, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(QJsonDocument(QJsonObject{{"portal_body", QJsonObject{{"/my.logon.php3", c.body}}}})
                     .toJson()
                     .toStdString());
        run(QUrl("https://gw.example.test"));
        if (c.error == 0) {
            ASSERT_FALSE(result.error);
            EXPECT_EQ(result.info.value("token"), c.token);
            EXPECT_EQ(result.info.value("version"), c.version ? c.version : QString());
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->domain, "DoToken");
            EXPECT_EQ(result.error->code, c.error);
            EXPECT_TRUE(token.info().value("version").isEmpty() || c.error == -10) << "a fresh info each request";
            EXPECT_FALSE(token.info().contains("redirect_url"));
        }
    }
    scenario(R"({"portal_body": null, "portal_status": {"/my.logon.php3": 500}})");
    run(QUrl("https://gw.example.test"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, "DoRequest");
    EXPECT_EQ(result.error->userInfo.value("statusCode").toInt(), 500);
}

TEST(SessionInfo, ValuesLimitsAndErrors)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    struct Result : SessionInfoParserProtocol {
        int calls = 0;
        QMap<QString, QString> info;
        std::optional<NSError> error;
        void SessionInfoParserSuccessful(const QMap<QString, QString>& a_info) override
        {
            ++calls;
            info = a_info;
            error.reset();
        }
        void SessionInfoParserFailed(const NSError& a_error) override
        {
            ++calls;
            info.clear();
            error = a_error;
        }
    } result;
    SessionInfoParser parser;
    parser.setDelegate(&result);
    const auto run = [&](const QString& a_server) {
        result.calls = 0;
        parser.getSessionInfo(a_server);
        ASSERT_TRUE(RunEventsUntil([&] { return result.calls > 0; }));
        EXPECT_EQ(result.calls, 1);
    };
    URecordingLog log(48);
    giveSession();
    run("https://gw.example.test");
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.info, (QMap<QString, QString>{{"version", "1.0"},
                                                   {"inactivity_timeout", "900"},
                                                   {"max_session_timeout", "86400"},
                                                   {"vc_scripting.logoff.params", "-logoff"}}));
    EXPECT_EQ(requests("/rovir/sessioninfo").back().value("target").toString(), "/rovir/sessioninfo?outform=xml");
    EXPECT_EQ(log.count("Inactivity timeout for the session is '900' seconds"), 1);
    EXPECT_EQ(log.count("Maximum setssion timeout for the session is '86400' seconds"), 1);

    log.clear();
    scenario(R"({"portal_body": {"/rovir/sessioninfo": "<s><version>2</version></s>"}})");
    run("https://gw.example.test");
    EXPECT_EQ(result.info, (QMap<QString, QString>{{"version", "2"}}));
    EXPECT_EQ(log.count("Required value '"), 3);
    EXPECT_EQ(log.count("Required value './vc_scripting/logoff/params' is missing"), 1);

    const QString longParams(1500, QChar('p'));
    const QString twoVersions = "<s><version>1</version><version>2</version><vc_scripting><logoff><params>" +
                                longParams +
                                "</params></logoff></vc_scripting><inactivity_timeout>5"; // unclosed: tidied
    scenario(QJsonDocument(QJsonObject{{"portal_body", QJsonObject{{"/rovir/sessioninfo", twoVersions}}}})
                 .toJson()
                 .toStdString());
    log.clear();
    run("https://gw.example.test");
    ASSERT_FALSE(result.error);
    EXPECT_FALSE(result.info.contains("version"));
    EXPECT_EQ(result.info.value("vc_scripting.logoff.params"), longParams.left(1024));
    EXPECT_EQ(result.info.value("inactivity_timeout"), "5");
    EXPECT_EQ(log.count("multiple nodes are quered, we expect only one"), 1);

    EXPECT_FALSE(SessionInfoParser::parseSessionInfo("<s><version>1</version></s>" + QByteArray(1048577 - 27, ' ')));
    EXPECT_EQ(log.count("Response is too big (1048577), dropping. Max XML size is 1048576"), 1);
    EXPECT_TRUE(SessionInfoParser::parseSessionInfo("<s><version>1</version></s>" + QByteArray(1048576 - 27, ' ')));

    scenario(R"({"portal_body": {"/rovir/sessioninfo": "\u0001\u0002 no markup"}})");
    run("https://gw.example.test");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 0x7002);

    const size_t before = requests("/rovir/sessioninfo").size();
    run("");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, "SessionInfoParser");
    EXPECT_EQ(result.error->code, 10);
    EXPECT_EQ(requests("/rovir/sessioninfo").size(), before);

    scenario(R"({"portal_body": null, "portal_status": {"/rovir/sessioninfo": 403}})");
    run("https://gw.example.test");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 0x4004);
    EXPECT_EQ(result.error->localizedDescription(), "Cannot create connection");
}

TEST(SessionChecker, TimeToLiveCookiesAndPorts)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    URecordingLog log(48);
    struct Result : SessionCheckerDelegate, PolicyCheckerProtocol {
        int calls = 0;
        qint64 ttl = -2;
        std::optional<NSError> error;
        void SessionCheckerDidComplete(SessionChecker*, qint64 a_ttl) override
        {
            ++calls;
            ttl = a_ttl;
        }
        void SessionCheckerDidFail(SessionChecker*, const NSError& a_error) override
        {
            ++calls;
            error = a_error;
        }
        void PolicyCheckerSuccessful() override { ++calls; }
        void PolicyCheckerFailed(const NSError& a_error) override
        {
            ++calls;
            error = a_error;
        }
    } result;
    SessionChecker checker;
    checker.setDelegate(&result);
    HTTPCookieStorage& store = HTTPCookieStorage::sharedHTTPCookieStorage();
    // The store keeps what earlier replies set, as in the client.
    const auto check = [&](const QUrl& a_server) {
        result.calls = 0;
        result.error.reset();
        checker.checkSession(fakegw::kSid, a_server);
        EXPECT_TRUE(RunEventsUntil([&] { return result.calls > 0; }));
        return result.ttl;
    };

    EXPECT_EQ(check(QUrl("https://gw.example.test")), 3600);
    std::vector<QJsonObject> asked = requests("/rovir/timeoutagent-i.php");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("target").toString(),
              QString("/rovir/timeoutagent-i.php?img=1&timeout=1&S=") + fakegw::kSid);
    EXPECT_TRUE(asked[0].value("header:cookie").toString().contains(QString("ZOROzediru=") + fakegw::kSid));
    scenario(R"({"tin": "0"})");
    EXPECT_EQ(check(QUrl("https://gw.example.test")), 0);
    scenario(R"({"tin": "none"})");
    EXPECT_EQ(check(QUrl("https://gw.example.test")), -1);

    // Never accept: no cookie stored, the request still goes.
    scenario(R"({"tin": null})");
    store.deleteAllCookies();
    store.setCookieAcceptPolicy(HTTPCookieAcceptPolicyNever);
    EXPECT_EQ(check(QUrl("https://gw.example.test")), -1);
    EXPECT_TRUE(store.cookies().isEmpty());
    asked = requests("/rovir/timeoutagent-i.php");
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_FALSE(asked[3].value("header:cookie").toString().contains("ZOROzediru"));
    EXPECT_EQ(log.count("Session Checker, Cookie Accept Policy rejects all cookies"), 1);
    store.setCookieAcceptPolicy(HTTPCookieAcceptPolicyAlways);

    // Port 8443: both requests go there.
    EXPECT_EQ(check(QUrl("https://gw.example.test:8443/any/path")), 3600);
    EXPECT_EQ(requests("/rovir/timeoutagent-i.php").back().value("header:host").toString(), "gw.example.test:8443");
    PolicyChecker policy;
    policy.setDelegate(&result);
    result.calls = 0;
    policy.report(QUrl("https://gw.example.test:8443"), "zz42", fakegw::kSid);
    ASSERT_TRUE(RunEventsUntil([&] { return result.calls > 0; }));
    EXPECT_FALSE(result.error);
    asked = requests("/rovir/vpn/log_policy_result.php3");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("header:host").toString(), "gw.example.test:8443");
    EXPECT_EQ(asked[0].value("target").toString(),
              QString("/rovir/vpn/log_policy_result.php3?S=") + fakegw::kSid + "&policy=SUCCESS&result=&Z=zz42");

    // An IPv6 gateway: both requests reach it.
    EXPECT_EQ(check(QUrl("https://[2001:db8::1]:8443")), 3600);
    EXPECT_EQ(requests("/rovir/timeoutagent-i.php").back().value("header:host").toString(), "[2001:db8::1]:8443");
    result.calls = 0;
    result.error.reset();
    policy.report(QUrl("https://[2001:db8::1]:8443"), "zz42", fakegw::kSid);
    ASSERT_TRUE(RunEventsUntil([&] { return result.calls > 0; }));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(requests("/rovir/vpn/log_policy_result.php3").back().value("header:host").toString(),
              "[2001:db8::1]:8443");

    result.calls = 0;
    policy.report(QUrl("https://gw.example.test"), "zz42", "unknown");
    ASSERT_TRUE(RunEventsUntil([&] { return result.calls > 0; }));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->userInfo.value("statusCode").toInt(), 404);

    // No whole session id in the logs.
    ASSERT_GT(log.count("Session Checker, url request"), 0);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(fakegw::kSid), std::string::npos) << line;
}

TEST(VpnProfileParser, FavouritesParametersAndMachineHash)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    struct Result : VpnProfileParserProtocol {
        int calls = 0;
        QVariantMap settings;
        std::optional<NSError> error;
        void VpnProfileParserSuccessful(QVariantMap& a_settings) override
        {
            ++calls;
            settings = a_settings;
            error.reset();
        }
        void VpnProfileParserFailed(const NSError& a_error) override
        {
            ++calls;
            settings.clear();
            error = a_error;
        }
    } result;
    VpnProfileParser parser;
    parser.setDelegate(&result);
    const auto run = [&](const QString& a_base, const QString& a_sid = fakegw::kSid) {
        result.calls = 0;
        parser.getNASettings(a_base, a_sid);
        EXPECT_TRUE(RunEventsUntil([&] { return result.calls > 0; }));
        EXPECT_EQ(result.calls, 1);
    };
    giveSession();

    run("https://gw.example.test");
    ASSERT_FALSE(result.error) << result.error->localizedDescription().toStdString();
    EXPECT_EQ(result.settings.value("tunnel_host0"), "gw.example.test");
    EXPECT_EQ(result.settings.value("tunnel_port0"), "443");
    EXPECT_EQ(result.settings.value("ur_Z"), "zz42");
    EXPECT_EQ(requests("/rovir/vpn/index.php3").back().value("target").toString(),
              "/rovir/vpn/index.php3?outform=xml&client_version=1.1");
    EXPECT_EQ(requests("/rovir/vpn/connect.php3").back().value("target").toString(),
              "/rovir/vpn/connect.php3?resourcename=/Common/na_res&outform=xml&client_version=1.1");

    // The first of two favourites; another port; a gateway naming another tunnel host.
    giveSession("gw.example.test");
    scenario(
        R"({"favorites": [["one", "p=1"], ["two", "p=2"]], "connection_params": {"tunnel_host0": "elsewhere.test", "tunnel_port0": "1"}})");
    run("https://gw.example.test:8443");
    ASSERT_FALSE(result.error);
    EXPECT_EQ(requests("/rovir/vpn/connect.php3").back().value("target").toString(),
              "/rovir/vpn/connect.php3?p=1&outform=xml&client_version=1.1");
    EXPECT_EQ(result.settings.value("tunnel_host0"), "gw.example.test");
    EXPECT_EQ(result.settings.value("tunnel_port0"), "8443");

    // The older block: one hex-encoded pair, named in lower case.
    const QByteArray older = "<html><embed type=\"application/x-q7-vpn\" version=\"2.9\" q0=\"" +
                             QByteArray("Tunnel_Host0=gw&x=y").toHex() + "\" last_param=\"1\"></html>";
    scenario(QJsonDocument(QJsonObject{{"portal_body", QJsonObject{{"/rovir/vpn/connect.php3", QString(older)}}}})
                 .toJson()
                 .toStdString());
    run("https://gw.example.test");
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.settings, (QVariantMap{{"tunnel_host0", "gw"}}));

    // An empty connection reply is reported.
    scenario(R"({"portal_body": {"/rovir/vpn/connect.php3": ""}})");
    run("https://gw.example.test");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, "VpnProfileParser");
    EXPECT_EQ(result.error->code, -401);
    EXPECT_EQ(result.error->localizedDescription(), "Configuration Error");

    struct Case {
        const char* name;
        const char* favourites; // the favourites reply
        qint64 code;
    };
    const Case cases[] = {
        {"no params",
         "<favorites><favorite><name>a</name></favorite><favorite><params>p=2</params></favorite></favorites>", 28673},
        {"no favourite", "<favorites/>", 28673},
        {"no XML", "\u0001 nothing", 28673},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(QJsonDocument(QJsonObject{{"portal_body", QJsonObject{{"/rovir/vpn/index.php3", c.favourites}}}})
                     .toJson()
                     .toStdString());
        run("https://gw.example.test");
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, c.code);
    }
    scenario(R"({"portal_body": null, "portal_status": {"/rovir/vpn/index.php3": 500}})");
    run("https://gw.example.test");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 16388);
    run("https://gw.example.test", "");
    EXPECT_EQ(result.error->code, 24577);
    run("", fakegw::kSid);
    EXPECT_EQ(result.error->code, 10);
    scenario(R"({"portal_status": null})");

    // The machine hash over fake hardware values and the last session's cookie.
    const QString root = QString(kWork) + "/fakeroot";
    QDir().mkpath(root + "/sys/class/dmi/id");
    QDir().mkpath(root + "/etc");
    QDir().mkpath(root + "/proc/sys/kernel/random");
    const auto write = [&](const QString& a_rel, const QByteArray& a_text) {
        QFile f(root + a_rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(a_text);
    };
    write("/sys/class/dmi/id/product_name", "MacBookPro18,3\n");
    write("/etc/machine-id", "00112233445566778899aabbccddeeff\n");
    write("/proc/sys/kernel/random/boot_id", "12345678-abcd-ef01-2345-6789abcdef01\n");
    bsd_sysctl_set_root(root.toStdString());
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    giveSession();
    QNetworkCookie last("LastZOROzediru", "previous-session");
    last.setDomain("gw.example.test");
    last.setPath("/");
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookie(last);
    const QByteArray input = "MacBookPro18,3"
                             "00112233-4455-6677-8899-AABBCCDDEEFF"
                             "12345678-ABCD-EF01-2345-6789ABCDEF01"
                             "previous-session";
    EXPECT_EQ(VpnProfileParser::GenerateMachineSessionInfoForHashInputString(), QString(input));
    QProcess sha;
    sha.start("sha512sum", {"-"});
    sha.write(input);
    sha.closeWriteChannel();
    ASSERT_TRUE(sha.waitForFinished());
    const QByteArray expected = sha.readAllStandardOutput().split(' ').value(0);
    ASSERT_EQ(expected.size(), 128);

    run("https://gw.example.test");
    ASSERT_FALSE(result.error);
    EXPECT_TRUE(requests("/rovir/vpn/connect.php3")
                    .back()
                    .value("header:cookie")
                    .toString()
                    .contains("MachineHash=" + expected));
    EXPECT_FALSE(requests("/rovir/vpn/index.php3").back().value("header:cookie").toString().contains("MachineHash"));

    setOperatingSystemVersion({13, 2, 0});
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    giveSession();
    run("https://gw.example.test");
    ASSERT_FALSE(result.error);
    EXPECT_FALSE(requests("/rovir/vpn/connect.php3").back().value("header:cookie").toString().contains("MachineHash"));
    setOperatingSystemVersion({13, 3, 0});
    bsd_sysctl_set_root("");
}

TEST(LogonCommon, DeviceInformationAndSignedClientData)
{
    const QByteArray shortText =
        "<agent_info><type>standalone</type><version>1.0</version><platform>MacOSX</platform></agent_info>";
    EXPECT_EQ(QByteArray::fromBase64(LogonCommon::formatDevInfo("1.0", "other", true, true, "/x").toLatin1()),
              shortText);

    const QString host = QString::fromLatin1(LogonCommon::getHostName().toUtf8().toBase64());
    const QByteArray full =
        QByteArray::fromBase64(LogonCommon::formatDevInfo("2.0", "a<b&c", false, true, QString()).toLatin1());
    EXPECT_EQ(QString(full),
              "<agent_info><type>a<b&c</type><version>2.0</version><platform>MacOS</platform><cpu>x86_64</cpu>"
              "<javascript>no</javascript><activex>no</activex><plugin>no</plugin><landinguri></landinguri>"
              "<hostname>" +
                  host + "</hostname><custom_protocol>yes</custom_protocol></agent_info>");
    EXPECT_TRUE(
        QByteArray::fromBase64(LogonCommon::formatDevInfo("2.0", "t", true, false, "/l&<").toLatin1())
            .contains(
                "<javascript>yes</javascript><activex>no</activex><plugin>yes</plugin><landinguri>/l&<</landinguri>"));

    unsigned char key[64];
    for (int i = 0; i < 64; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 3);
    const QByteArray hexKey = QByteArray(reinterpret_cast<const char*>(key), 64).toHex();
    const QString data = LogonCommon::formatClientData("", "DEVINFO==", "", "tok&en", key);
    const QByteArray decoded = QByteArray::fromBase64(data.toLatin1());
    const int at = decoded.indexOf("&signature=");
    ASSERT_GT(at, 0);
    const QByteArray signedText = decoded.left(at);
    EXPECT_EQ(signedText, "session=&device_info=DEVINFO==&agent_result=&token=tok&en");
    const QByteArray signature = decoded.mid(at + 11);
    EXPECT_EQ(signature.size(), 24);
    QProcess openssl;
    openssl.start("openssl", {"dgst", "-md5", "-mac", "HMAC", "-macopt", "hexkey:" + QString(hexKey), "-binary"});
    openssl.write(signedText);
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished());
    EXPECT_EQ(signature, openssl.readAllStandardOutput().toBase64());
}
