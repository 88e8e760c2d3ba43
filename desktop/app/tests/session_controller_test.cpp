// The logon session controller in a real QWebView on a real display (Xvfb), with the real model
// (the other controllers recording fakes), against the fake gateway in the sandbox (its CA
// trusted, "gw.example.test", "other.example.test", "plain.example.test" and "untrusted.example.test"
// (in no certificate) at 192.0.2.1, the client-data key installed
// and given to the gateway, which checks the client data's signature). The test types into the
// logon page with Qt Test; the gateway's request log shows what went out.
#include "model_fakes.h"

#include <deskgate/HangupErrors.h>
#include <deskgate/SessionController.h>

#include <desktop/Crypto.h>
#include <desktop/KeychainWrapper.h>
#include <desktop/NetworkManager.h>
#include <desktop/OAuth2Config.h>
#include <desktop/ProcessInfo.h>
#include <desktop/URLLoading.h>

#include <LocalAuthentication/LocalAuthentication.h>

#include <foundation/UApplication.h>
#include <netns/Sandbox.h>
#include <xvfb/Xvfb.h>

#include "UFakeGateway.h"
#include "USquid.h"
#include "URecordingLog.h"
#include "flow_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebSecurityOrigin>
#include <QWebView>

#include <gtest/gtest.h>

#include "qt_test_support.h"

#include <filesystem>
#include <functional>

#include <signal.h>
#include <unistd.h>

// The web engine is built without frame pointers: only the slow unwinder sees its frames in the
// stacks of its caches, which the Qt leak suppressions name (asan build; unused otherwise).
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

const char kWork[] = "/tmp/sessiongw";
const char kPassword[] = "s3cret";

netns::SandboxOptions Options()
{
    return fakegw::Options(kWork, {"--cert-name", "gw.example.test", "--cert-name", "other.example.test", "--cert-name",
                                   "plain.example.test", "--cert-name", "192.0.2.1", "--password", kPassword,
                                   "--client-data-key", std::string(VPN_SOURCE_DIR) + "/etc/client_data.key"});
}

bool runUntil(const std::function<bool()>& a_done, int a_ms = 30000)
{
    return RunEventsUntil(a_done, a_ms);
}

// The sandbox's system as the client expects it; false when there is no display.
bool prepareSandbox()
{
    static const std::string display = xvfb::StartXvfb();
    if (display.empty())
        return false;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const QString home = "/tmp/sessionhome";
    QDir().mkpath(home);
    setenv("HOME", home.toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit().constData(), 1);
    EXPECT_NE(foundation::UApplication::sharedApplication(), nullptr);
    QCoreApplication::setOrganizationName("deskgate-test");
    QCoreApplication::setApplicationName("session");

    EXPECT_TRUE(fakegw::WaitForReady(kWork));
    QFile hosts("/etc/hosts");
    EXPECT_TRUE(hosts.open(QIODevice::Append));
    // plain.example.test serves no profile when a test says so; untrusted.example.test is in no certificate.
    hosts.write("192.0.2.1 gw.example.test other.example.test plain.example.test untrusted.example.test\n");
    hosts.close();
    QProcess openssl;
    openssl.start("openssl", {"x509", "-hash", "-noout", "-in", QString(kWork) + "/certs/ca.pem"});
    EXPECT_TRUE(openssl.waitForFinished());
    const QByteArray hash = openssl.readAllStandardOutput().trimmed();
    QFile::remove("/etc/ssl/certs/" + hash + ".0");
    EXPECT_TRUE(QFile::copy(QString(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash + ".0"));
    const QString keyDir = "/Library/Application Support/V7Adivirev";
    QDir().mkpath(keyDir);
    QFile::remove(keyDir + "/client_data.key");
    EXPECT_TRUE(QFile::copy(QString(VPN_SOURCE_DIR) + "/etc/client_data.key", keyDir + "/client_data.key"));
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookieAcceptPolicy(HTTPCookieAcceptPolicyAlways);
    return true;
}

// The gateway's log entries: portal requests of a path ("header:<name>" holds each header), or
// records of a kind.
std::vector<QJsonObject> logged(const QString& a_key, const QString& a_value)
{
    std::vector<QJsonObject> out;
    QFile log(QString(kWork) + "/requests.jsonl");
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : log.readAll().split('\n')) {
        QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e.value(a_key).toString() != a_value)
            continue;
        for (const QJsonValue& h : e.value("headers").toArray())
            e.insert("header:" + h.toArray().at(0).toString().toLower(), h.toArray().at(1).toString());
        out.push_back(e);
    }
    return out;
}

QNetworkCookie cookie(const char* a_name, const char* a_value, const char* a_domain)
{
    QNetworkCookie c(a_name, a_value);
    c.setDomain(a_domain);
    c.setPath("/");
    return c;
}

bool hasCookie(const char* a_name)
{
    for (const QNetworkCookie& c : HTTPCookieStorage::sharedHTTPCookieStorage().cookies())
        if (c.name() == a_name)
            return true;
    return false;
}

// The model's services with the real session controller.
class Services final : public FakeServices {
public:
    std::unique_ptr<SessionControllerInterface> createSessionController() override
    {
        auto c = std::make_unique<SessionController>();
        controller = c.get();
        return c;
    }
    SessionController* controller = nullptr;
};

std::vector<int> states(const NameObserver& a_observer)
{
    std::vector<int> out;
    for (const auto& n : a_observer.received)
        out.push_back(n->userInfo.value(ControllerStateKey).toInt());
    return out;
}

bool contains(const std::vector<int>& a_states, int a_state)
{
    return std::find(a_states.begin(), a_states.end(), a_state) != a_states.end();
}

QString js(QWebView& a_view, const QString& a_script)
{
    return a_view.page()->mainFrame()->evaluateJavaScript(a_script).toString();
}

// A logon run: the model, its view on screen, the controller activated on the gateway.
struct Logon {
    Services services;
    StandaloneModel model{services};
    QWebView view;
    NameObserver observer{SESSION_CONTROLLER_NOTIFICATION_V1};

    Logon()
    {
        view.resize(800, 600);
        view.show();
        model.setWebViewObject(&view);
        const QUrl gateway("https://gw.example.test/");
        model.setUrlForCurrentHost(gateway);
        model.setCurrentServer(std::make_shared<ProfileServerItem>(gateway, "gw"));
    }
    SessionController& session() { return *services.controller; }
    bool pageShowsForm()
    {
        return runUntil([&] { return js(view, "document.getElementById('username') ? 'yes' : ''") == "yes"; });
    }
    void type(const QString& a_user, const QString& a_password)
    {
        view.activateWindow();
        view.setFocus();
        // Keys go where the page's focus is: wait for the page's script and its autofocus.
        EXPECT_TRUE(runUntil([&] {
            return js(view,
                      "document.readyState == 'complete' && document.activeElement && "
                      "document.activeElement.id == 'username' && document.auth_form.onsubmit ? 'yes' : ''") == "yes";
        }));
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier); // the page may have filled it
        QTest::keyClicks(&view, a_user);
        QTest::keyClick(&view, Qt::Key_Tab);
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&view, a_password);
        QTest::keyClick(&view, Qt::Key_Return);
    }
};

} // namespace

TEST(SessionController, LogonInTheViewEstablishesTheSession)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    auto& store = HTTPCookieStorage::sharedHTTPCookieStorage();
    store.setCookie(cookie("ZOROzediru", "old1", "other.example.test"));
    store.setCookie(cookie("VHOST", "old2", "gw.example.test"));
    store.setCookie(cookie("ZODUZere", "old3", "third.example.test"));
    store.setCookie(cookie("Kept", "k", "gw.example.test"));

    URecordingLog log;
    Logon logon;
    NameObserver pageLoads(kFrameLoadFinishNotification);
    logon.session().activate(&logon.model);
    EXPECT_FALSE(hasCookie("VHOST"));
    EXPECT_FALSE(hasCookie("ZODUZere"));
    EXPECT_TRUE(hasCookie("Kept"));
    ASSERT_TRUE(logon.pageShowsForm());
    EXPECT_TRUE(logon.session().isActive());
    EXPECT_TRUE(logon.session().isTokenSupported());
    EXPECT_TRUE(logon.session().isWebLogonInProgress());

    // The token GET, then the client data POST with the view's agent; the gateway checked the signature.
    const auto tokens = logged("path", "/my.logon.php3");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].value("query").toObject().value("get_token").toString(), "1");
    const auto posts = logged("path", "/my.activation.php3");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].value("method").toString(), "POST");
    EXPECT_TRUE(posts[0].value("body").toString().startsWith("client_data="));
    EXPECT_EQ(posts[0].value("header:content-type").toString(), "application/x-www-form-urlencoded");
    EXPECT_TRUE(posts[0].value("header:user-agent").toString().contains(" MacVaroClient/"));
    EXPECT_EQ(posts[0].value("header:user-agent").toString(), QSettings().value("userAgent").toString());
    const auto checked = logged("kind", "client_data");
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0].value("result").toString(), "ok");

    EXPECT_TRUE(runUntil([&] { return !pageLoads.received.empty(); }));

    // A portal request of the page keeps its method and body under the longer timeout.
    EXPECT_EQ(js(logon.view, "var x = new XMLHttpRequest(); x.open('POST', '/rovir/bytes.php3', false); "
                             "x.setRequestHeader('X-Kept', 'yes'); x.send('keep=me'); String(x.status)"),
              "405");
    const auto portalPosts = logged("path", "/rovir/bytes.php3");
    ASSERT_EQ(portalPosts.size(), 1u);
    EXPECT_EQ(portalPosts[0].value("method").toString(), "POST");
    EXPECT_EQ(portalPosts[0].value("body").toString(), "keep=me");
    EXPECT_EQ(portalPosts[0].value("header:x-kept").toString(), "yes");

    // The user types into the page's fields.
    EXPECT_TRUE(js(logon.view, "document.activeElement.id") == "username");
    EXPECT_TRUE(logon.view.grab().save(QDir::currentPath() + "/deskgate_session_logon_page.png"));
    logon.type("tester", kPassword);
    ASSERT_TRUE(runUntil([&] { return contains(states(logon.observer), kSessionEstablished); }));
    const std::vector<int> seen = states(logon.observer);
    EXPECT_EQ(seen.front(), kSessionLogonStarted);
    EXPECT_FALSE(contains(seen, kSessionFailed));
    EXPECT_TRUE(logon.session().sessionEstablished());
    EXPECT_FALSE(logon.session().isWebLogonInProgress());

    const auto config = logon.model.tunnelConfiguration();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->value("max_session_timeout").toString(), "86400");
    EXPECT_EQ(config->value("server_scheme").toString(), "https");
    EXPECT_TRUE(
        QDateTime::fromString(config->value("session_start").toString().left(19), "yyyy-MM-dd HH:mm:ss").isValid());
    const auto logons = logged("kind", "logon");
    ASSERT_FALSE(logons.empty());
    const QString sid = logons.back().value("session").toString();
    const QByteArray clientData = QByteArray::fromBase64(posts[0].value("body").toString().mid(12).toLatin1());
    const int at = clientData.indexOf("&token=");
    ASSERT_GT(at, 0);
    const QByteArray token = clientData.mid(at + 7, clientData.indexOf("&signature=") - at - 7);
    ASSERT_GT(token.size(), 8);
    EXPECT_EQ(logon.session().sessionId(), QString::fromLatin1(token.right(8)));
    EXPECT_EQ(logon.model.sid(), logon.session().sessionId());
    EXPECT_EQ(SessionController::sessionCookie(QUrl("https://gw.example.test/")), sid);
    EXPECT_EQ(logon.session().logoffScriptParams(), "-logoff");

    // No log line holds the token, the client data, the password or the whole session cookie.
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
    EXPECT_GT(log.lines().size(), 10u);
    for (const std::string& secret : {token.toStdString(), posts[0].value("body").toString().mid(12, 40).toStdString(),
                                      std::string(kPassword), sid.toStdString()})
        EXPECT_EQ(log.count(secret), 0) << secret;
}

TEST(SessionController, WrongPasswordReportsAuthFailure)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    Logon logon;
    logon.session().activate(&logon.model);
    ASSERT_TRUE(logon.pageShowsForm());
    logon.type("tester", "wrong");
    ASSERT_TRUE(runUntil([&] { return contains(states(logon.observer), kSessionAuthFailed); }));
    EXPECT_FALSE(logon.session().sessionEstablished());
    EXPECT_TRUE(logon.session().sessionId().isEmpty());
    EXPECT_FALSE(contains(states(logon.observer), kSessionEstablished));
}

namespace {

// Logs on with the right password; true once the session is established.
bool establish(Logon& a_logon)
{
    a_logon.session().activate(&a_logon.model);
    if (!a_logon.pageShowsForm())
        return false;
    a_logon.type("tester", kPassword);
    return runUntil([&] { return a_logon.session().sessionEstablished() && a_logon.model.tunnelConfiguration(); });
}

void scenario(const QJsonObject& a_changes)
{
    fakegw::Control("POST", "/scenario", QJsonDocument(a_changes).toJson(QJsonDocument::Compact).toStdString());
}

const char kScriptOutput[] = "/tmp/logoff.out";

// The administrator's script at its fixed path: it writes its two variables and its arguments.
void installLogoffScript()
{
    const QString path = QString::fromUtf8(kLogoffScriptPath);
    QDir().mkpath(QFileInfo(path).path());
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(QString("#!/bin/sh\n{ echo \"$VC_HANGUP_CODE\"; echo \"$VC_SESSION_CLOSE_RESULT\"; "
                         "for a in \"$@\"; do echo \"arg:$a\"; done; } > %1.tmp\nmv %1.tmp %1\n")
                     .arg(kScriptOutput)
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList scriptOutput()
{
    QFile out(kScriptOutput);
    if (!runUntil([&] { return out.exists(); }, 10000) || !out.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(out.readAll()).split('\n', Qt::SkipEmptyParts);
    out.close();
    out.remove();
    return lines;
}

std::vector<QString> hangupCodes()
{
    std::vector<QString> out;
    for (const QJsonObject& e : logged("kind", "hangup"))
        out.push_back(e.value("hangup_error").toString());
    return out;
}

} // namespace

TEST(SessionController, SessionEndHangsUpAndRunsTheLogoffScript)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    installLogoffScript();
    scenario(
        {{"portal_body",
          QJsonObject{
              {"/rovir/sessioninfo",
               "<session_info><version>1.0</version><vc_scripting><logoff>"
               "<params>a b;$(touch /tmp/sessiongw-shell-ran)</params></logoff></vc_scripting></session_info>"}}}});
    QDir::setCurrent("/tmp");
    Logon logon;
    logon.session().setLogoffScriptLaunchEnabled(true);

    // Without a session nothing is told and nothing runs.
    logon.session().setIsActive(true);
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    logon.session().deactivate(HangupErrors::ErrInvalidSession);
    EXPECT_FALSE(logon.session().isActive());
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(kScriptOutput));

    QFile::remove("/tmp/sessiongw-shell-ran");
    ASSERT_TRUE(establish(logon));
    EXPECT_EQ(logon.session().logoffScriptParams(), "a b;$(touch /tmp/sessiongw-shell-ran)");
    logon.session().deactivate(HangupErrors::ErrInvalidSession);
    EXPECT_FALSE(logon.session().isActive());
    EXPECT_TRUE(logon.session().sessionId().isEmpty());
    ASSERT_TRUE(runUntil([] { return !hangupCodes().empty(); }));
    EXPECT_EQ(hangupCodes().back(), "24577");
    EXPECT_EQ(scriptOutput(), (QStringList{"24577", "0", "arg:a", "arg:b;$(touch", "arg:/tmp/sessiongw-shell-ran)"}));
    EXPECT_FALSE(QFile::exists("/tmp/sessiongw-shell-ran")) << "no shell read the gateway's parameters";

    // A negative code: signed in the URL, unsigned in the script's variable.
    ASSERT_TRUE(establish(logon));
    logon.session().deactivate(static_cast<uint32_t>(-401));
    ASSERT_TRUE(runUntil([] { return hangupCodes().size() == 2; }));
    EXPECT_EQ(hangupCodes().back(), "-401");
    EXPECT_EQ(scriptOutput().mid(0, 2), (QStringList{"4294966895", "0"}));

    // Quitting against a silent gateway waits 2 s at most.
    ASSERT_TRUE(establish(logon));
    scenario({{"portal_delay", QJsonObject{{"/rovir/hangup.php3", 12}}}});
    QElapsedTimer t;
    t.start();
    logon.session().logout(true);
    EXPECT_GE(t.elapsed(), 1800);
    EXPECT_LT(t.elapsed(), 8000) << "gave up long before the gateway's answer";
    EXPECT_FALSE(logon.session().sessionEstablished());
    EXPECT_EQ(scriptOutput().mid(0, 2), (QStringList{"1", "0"}));

    // Without the session cookie a quit does nothing, not even the script.
    scenario({{"portal_delay", QJsonValue::Null}});
    EXPECT_TRUE(logon.session().isActive()) << "a quit keeps the controller as it is";
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
    EXPECT_EQ(scriptOutput().mid(0, 2), (QStringList{"1", "0"}));
    ASSERT_TRUE(establish(logon));
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
    t.restart();
    logon.session().logout(true);
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_TRUE(logon.session().sessionEstablished());
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(kScriptOutput));
}

TEST(SessionController, TokenFallbacksAndLoadFailures)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    const auto plainPageLoads = [] { return logged("path", "/").size(); };
    {
        // An older gateway's answer: the plain logon page, no client data.
        scenario({{"portal_body",
                   QJsonObject{{"/my.logon.php3", "<logon><token>0123456789abcdef</token><version>1.0</version>"
                                                  "<redirect_url>/my.activation.php3</redirect_url></logon>"}}}});
        Logon logon;
        logon.session().activate(&logon.model);
        ASSERT_TRUE(runUntil([&] { return plainPageLoads() == 1; }));
        EXPECT_FALSE(logon.session().isTokenSupported());
        EXPECT_TRUE(logon.session().isActive());
        EXPECT_TRUE(logged("path", "/my.activation.php3").empty());
        logon.session().deactivate(HangupErrors::ErrUserInitiated);
    }
    {
        // A failed token request: the plain page as well, the controller inactive.
        scenario({{"portal_body", QJsonValue::Null}, {"portal_status", QJsonObject{{"/my.logon.php3", 500}}}});
        Logon logon;
        logon.session().activate(&logon.model);
        ASSERT_TRUE(runUntil([&] { return plainPageLoads() == 2; }));
        EXPECT_FALSE(logon.session().isActive());
        EXPECT_FALSE(logon.session().isTokenSupported());
        EXPECT_TRUE(logon.session().sessionId().isEmpty());
        scenario({{"portal_status", QJsonValue::Null}});
    }
    {
        // A token request that ends on another gateway: the logon goes on where it ended.
        scenario({{"redirect", QJsonObject{{"/my.logon.php3", "https://other.example.test/my.logon.php3"}}},
                  {"portal_body", QJsonObject{{"other.example.test/my.logon.php3",
                                               "<logon><token>0123456789abcdef</token><version>2.0</version>"
                                               "<redirect_url>my.activation.php3</redirect_url></logon>"}}}});
        Logon logon;
        logon.session().activate(&logon.model);
        ASSERT_TRUE(runUntil([&] { return !logged("path", "/my.activation.php3").empty(); }));
        EXPECT_EQ(logged("path", "/my.activation.php3").back().value("header:host").toString(), "other.example.test");
        EXPECT_EQ(logon.model.urlForCurrentHost().host(), "other.example.test");
        EXPECT_TRUE(logon.session().isTokenSupported());
        EXPECT_EQ(logon.session().sessionId(), "89abcdef");
        logon.session().deactivate(HangupErrors::ErrUserInitiated);
        scenario({{"redirect", QJsonValue::Null}, {"portal_body", QJsonValue::Null}});
    }
    {
        // An unknown host: the view's failed load ends the attempt with 0x4004.
        URecordingLog log;
        Logon logon;
        logon.model.setUrlForCurrentHost(QUrl("https://nohost.example.test/"));
        logon.session().activate(&logon.model);
        ASSERT_TRUE(runUntil([&] { return contains(states(logon.observer), kSessionFailed); }));
        for (const auto& n : logon.observer.received) {
            if (n->userInfo.value(ControllerStateKey).toInt() != kSessionFailed)
                continue;
            const NSError error = n->userInfo.value(ControllerErrorKey).value<NSError>();
            EXPECT_EQ(error.domain, "SessionController");
            EXPECT_EQ(error.code, 0x4004);
        }
        ASSERT_TRUE(runUntil([&] { return log.count("WebFrameLoadDelegate: Unhandled error") > 0; }));
        EXPECT_GT(log.count("provisional load failed, -1003"), 0);
    }
}

TEST(SessionController, RedirectTestTable)
{
    static int argc = 1;
    static char name[] = "deskgate_session_controller_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv); // lives as long as the process
    SessionController controller;
    struct Case {
        const char* url;
        const char* body;
        bool redirect;
    };
    const Case cases[] = {
        {"about:blank", "", false},                                // no reference
        {"https://gw.example.test/my.activation.php3", "", false}, // the reference
        {"javascript:void(0)", "", false},
        {"JavaScript:alert(1)", "", false},
        {"http://other.example.test/", "", false},      // https to http
        {"https://GW.Example.TEST/rovir/x", "", false}, // same host, other case
        {"https://idp.example.test/sso?a=1&SAMLRequest=abc", "", false},
        {"https://idp.example.test/sso?samlart=abc", "", false},
        {"https://idp.example.test/sso", "RelayState=x&SAMLResponse=PHNhbWw%2B", false},
        {"ftp://other.example.test/", "", false},  // another service
        {"https://", "", false},                   // unparsable
        {"https://other.example.test/", "", true}, // a new reference
        {"https://other.example.test/page", "", false},
        {"https://gw.example.test/", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(controller.isPotentialZTGRedirect(QUrl(c.url), c.body), c.redirect) << c.url;

    // The URL texts go through the service URIs: another service is named by its id, a URL they
    // cannot take is an error caught inside the test, and the answer is no.
    struct Logged {
        const char* url;
        std::vector<const char*> lines;
    };
    const Logged logged[] = {
        {"ftp://third.example.test/", {"3, Unexpected service"}},
        {"gopher://third.example.test/",
         {"EXCEPTION - Unknown id: '4294967295'", "EXCEPTION caught: Exception thrown detecting redirect"}},
        {"https://third.example.test:0/",
         {"EXCEPTION - ParseURL failed, https://third.example.test:0/",
          "EXCEPTION caught: Exception thrown detecting redirect"}},
    };
    for (const Logged& c : logged) {
        URecordingLog log;
        EXPECT_FALSE(controller.isPotentialZTGRedirect(QUrl(c.url), QByteArray())) << c.url;
        for (const char* line : c.lines)
            EXPECT_EQ(log.count(line), 1) << c.url << ": " << line;
    }
    // The reference stayed: a bracketed IPv6 host of another gateway is one.
    EXPECT_TRUE(controller.isPotentialZTGRedirect(QUrl("https://[2001:db8::9]:8443/x"), QByteArray()));
    EXPECT_FALSE(controller.isPotentialZTGRedirect(QUrl("https://[2001:DB8::9]/y"), QByteArray())) << "same host";
}

namespace {

// A password the page script must get byte for byte.
const QString kTrickyPassword = QString::fromUtf8("it's\\a\"b") + QChar(0x2028) + "c";

netns::SandboxOptions PasswordOptions()
{
    return fakegw::Options(kWork, {"--cert-name", "gw.example.test", "--password", kTrickyPassword.toStdString()});
}

void policy(StandaloneModel& a_model, bool a_save, int a_mode)
{
    auto profile = std::make_shared<Profile>();
    auto session = std::make_shared<ProfileSessionItem>();
    session->limited = true;
    session->savePassword = a_save;
    session->passwordPolicyMode = a_mode;
    profile->profileSession = session;
    a_model.set_serverProfile(profile);
}

QString keychainPassword()
{
    std::optional<NSError> error;
    return QString::fromUtf8(
        KeychainWrapper::getPasswordForAccount("gw.example.test", "VaroClient:gw.example.test", &error));
}

void storePassword(const QString& a_password)
{
    std::optional<NSError> error;
    ASSERT_TRUE(KeychainWrapper::addPassword(a_password, "gw.example.test", "VaroClient:gw.example.test", &error));
}

int count(const std::vector<int>& a_states, int a_state)
{
    return static_cast<int>(std::count(a_states.begin(), a_states.end(), a_state));
}

// The model's part: Touch ID on 5, the form filled on 6.
void answerLocalAuth(Logon& a_logon, size_t& a_seen)
{
    const std::vector<int> now = states(a_logon.observer);
    for (; a_seen < now.size(); ++a_seen) {
        if (now[a_seen] == kSessionLocalAuthRequired)
            a_logon.session().performLocalAuthentication();
        else if (now[a_seen] == kSessionLocalAuthFinished)
            a_logon.session().fillPassword();
    }
}

} // namespace

TEST(SessionController, EscapedPasswordReachesScriptsIntact)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    QWebPage page;
    const QString nasty = QString::fromUtf8("a'b\"c\\d\ne\rf\tg") + QChar(0x2028) + QChar(0x2029) + QChar(0x01) +
                          QString::fromUtf8("</script>\u00e9");
    EXPECT_EQ(page.mainFrame()->evaluateJavaScript("'" + escapedJavaScriptString(nasty) + "'").toString(), nasty);
    EXPECT_EQ(page.mainFrame()
                  ->evaluateJavaScript("var s = '" + escapedJavaScriptString("'); window.hacked = 1; ('") +
                                       "'; typeof window.hacked")
                  .toString(),
              "undefined");
}

TEST(SessionController, SavedPasswordWithTouchID)
{
    SANDBOX_RUN_INSIDE(PasswordOptions());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    Crypto::Init();
    URecordingLog log;
    Logon logon;
    logon.model.currentServer()->setUsername("tester");
    policy(logon.model, true, ProfileSessionStatePolicyModeDisk);
    storePassword(kTrickyPassword);
    LASetBiometryStateForTesting(LABiometryState::Available);
    LASetEvaluationReplyForTesting(0, 50);

    // Touch ID confirms: the form gets the password, the user sends it.
    size_t seen = 0;
    logon.session().activate(&logon.model);
    ASSERT_TRUE(runUntil([&] {
        answerLocalAuth(logon, seen);
        return js(logon.view, "document.getElementById('password') ? document.getElementById('password').value : ''") ==
               kTrickyPassword;
    }));
    EXPECT_EQ(count(states(logon.observer), kSessionLocalAuthRequired), 1);
    logon.view.activateWindow();
    logon.view.setFocus();
    js(logon.view, "document.getElementById('password').focus()");
    QTest::keyClick(&logon.view, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return logon.session().sessionEstablished(); }));
    EXPECT_EQ(keychainPassword(), kTrickyPassword) << "stored after the logon";
    EXPECT_EQ(logon.session().externalObject().webLogonEncryptedPassword(), "") << "disk mode keeps none in memory";

    EXPECT_EQ(log.count(kTrickyPassword.toStdString()), 0);

    // A cancelled prompt: no 6, nothing filled.
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
    LASetEvaluationReplyForTesting(LAErrorUserCancel, 0);
    logon.observer.received.clear();
    seen = 0;
    logon.session().activate(&logon.model);
    ASSERT_TRUE(runUntil([&] {
        answerLocalAuth(logon, seen);
        return logon.pageShowsForm() && count(states(logon.observer), kSessionLocalAuthRequired) == 1;
    }));
    QTest::qWait(300);
    answerLocalAuth(logon, seen);
    EXPECT_EQ(count(states(logon.observer), kSessionLocalAuthFinished), 0);
    EXPECT_EQ(js(logon.view, "document.getElementById('password').value"), "");

    // No finger enrolled still releases it; the auto-logon of the last session submits at once.
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
    LASetEvaluationReplyForTesting(LAErrorBiometryNotEnrolled, 0);
    logon.observer.received.clear();
    seen = 0;
    const size_t logonsBefore = logged("kind", "logon").size();
    logon.session().activate(&logon.model);
    ASSERT_TRUE(runUntil([&] {
        answerLocalAuth(logon, seen);
        return logon.session().sessionEstablished();
    }));
    EXPECT_EQ(logged("kind", "logon").size(), logonsBefore + 1);
    EXPECT_EQ(logged("kind", "logon").back().value("result").toString(), "ok");

    // Memory mode and saving off delete the stored password at activation.
    for (const auto& [save, mode] : {std::pair{true, int(ProfileSessionStatePolicyModeMemory)},
                                     std::pair{false, int(ProfileSessionStatePolicyModeDisk)}}) {
        logon.session().deactivate(HangupErrors::ErrUserInitiated);
        storePassword("x");
        policy(logon.model, save, mode);
        logon.session().activate(&logon.model);
        EXPECT_EQ(keychainPassword(), "") << save << mode;
    }

    // A wrong stored password: the page's auth failure deletes it.
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
    LASetBiometryStateForTesting(LABiometryState::NotAvailable);
    policy(logon.model, true, ProfileSessionStatePolicyModeDisk);
    storePassword("wrong");
    logon.observer.received.clear();
    logon.session().activate(&logon.model);
    ASSERT_TRUE(runUntil([&] { return contains(states(logon.observer), kSessionAuthFailed); }));
    EXPECT_EQ(keychainPassword(), "");
    EXPECT_FALSE(logon.session().sessionEstablished());
}

namespace {

// An executable shell script that writes its arguments, one a line, to a_output.
void recorder(const QString& a_path, const QString& a_output)
{
    QDir().mkpath(QFileInfo(a_path).path());
    QFile f(a_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(
        QString("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > %1.tmp\nmv %1.tmp %1\n").arg(a_output).toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString readWhenThere(const QString& a_path)
{
    QFile f(a_path);
    if (!runUntil([&] { return f.exists(); }, 10000) || !f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll()).trimmed();
    f.close();
    f.remove();
    return text;
}

} // namespace

TEST(SessionController, NavigationRules)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    recorder("/Applications/Endscope.app/Contents/MacOS/Endscope", "/tmp/endscope.out");
    recorder("/tmp/bin/browser", "/tmp/browser.out");
    setenv("BROWSER", "/tmp/bin/browser", 1);
    setenv("XDG_DATA_DIRS", "/tmp/nodata", 1); // no desktop entry answers for https first
    setenv("XDG_DATA_HOME", "/tmp/nodata", 1);
    Logon logon;
    ASSERT_TRUE(establish(logon));
    QWebFrame* frame = logon.view.page()->mainFrame();
    auto decide = [&](const char* a_url) {
        return logon.session().decidePolicyForNavigation(frame, QNetworkRequest(QUrl(a_url)));
    };

    // The inspector gets the inspection URL; without it the package goes to the browser.
    EXPECT_FALSE(decide("q7-iqo://gw.example.test/start?token=1"));
    EXPECT_EQ(readWhenThere("/tmp/endscope.out"), "q7-iqo://gw.example.test/start?token=1&applaunch=true");
    std::vector<QString> asked;
    logon.session().setAskDownload([&](const QString& a_title, const QString&) {
        asked.push_back(a_title);
        return true;
    });
    logon.session().setEndscopePath("/Applications/Missing.app");
    EXPECT_FALSE(decide("q7-iqo://gw.example.test/start?token=2"));
    EXPECT_EQ(readWhenThere("/tmp/browser.out"), "https://gw.example.test/public/download/mac_q7iqo.pkg");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "End Point Inspection Helper App Alert");
    decide("https://gw.example.test/public/download/mac_q7iqo.pkg");
    EXPECT_EQ(readWhenThere("/tmp/browser.out"), "https://gw.example.test/public/download/mac_q7iqo.pkg");
    EXPECT_EQ(asked.size(), 1u) << "no question without the inspector";

    // Portal pages that do not establish, the error page, plain http with and without consent.
    logon.observer.received.clear();
    EXPECT_TRUE(decide("https://gw.example.test/rovir/hangup.php3"));
    EXPECT_TRUE(decide("https://gw.example.test/policy/show_error.php3?error_number=3"));
    EXPECT_FALSE(decide("http://gw.example.test/plain"));
    auto client = std::make_shared<Profile>();
    client->allowHTTPRequestEnabled = true;
    logon.model.set_clientProfile(client);
    EXPECT_TRUE(decide("http://gw.example.test/plain"));
    QTest::qWait(50);
    EXPECT_EQ(count(states(logon.observer), kSessionLogonPageNeedsUser), 2);

    // A lost connection on the hang-up with its code: retried once without it.
    // (Qt's own network layer resends a request a few times over reset connections.)
    scenario({{"reset", QJsonObject{{"/rovir/hangup.php3?hangup_error=24577", 10}}}});
    const auto plainHangups = [] {
        int n = 0;
        for (const QJsonObject& e : logged("path", "/rovir/hangup.php3"))
            n += e.value("kind").toString() == "portal" && e.value("query").toObject().isEmpty();
        return n;
    };
    logon.session().deactivate(HangupErrors::ErrInvalidSession);
    ASSERT_TRUE(runUntil([&] { return plainHangups() == 1; }));
    QTest::qWait(300);
    EXPECT_EQ(plainHangups(), 1);
    EXPECT_FALSE(contains(states(logon.observer), kSessionFailed));
}

namespace {

// The model's OAuth 2.0 delegate: the authorization page in Chromium (sign-in and consent), or
// only recorded, so the flow waits for the user.
class BrowserDelegate final : public OAuth2FlowDelegate {
public:
    flowtest::Opener opener;
    bool oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow*, const QString& a_url) override
    {
        const QByteArray url = a_url.toUtf8();
        return flowtest::Opener::open(url.constData(), uint32_t(url.size()), &opener);
    }
    void oauth2FlowCloseBrowserWindow(OAuth2Flow*) override {}
};

std::vector<QJsonObject> tokenRequests()
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : logged("path", "/my.logon.php3"))
        if (e.value("query").toObject().value("get_token").toString() == "1")
            out.push_back(e);
    return out;
}

} // namespace

TEST(SessionController, OAuth2LogonWithTheProviderAndChromium)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    flowtest::Provider provider;
    ASSERT_EQ(provider.error(), "");
    Logon logon;
    BrowserDelegate browser;
    logon.model.setOauth2FlowDelegate(&browser);
    auto config = std::make_shared<OAuth2Config>();
    config->setOauth2Configured(true);
    config->setOpenIdUri(QString::fromStdString(flowtest::kIssuer));
    config->setClientId(QString::fromStdString(flowtest::kNativeClient));
    config->setScopes(QString::fromStdString(flowtest::kScopes));
    config->setDoneUri(QString::fromStdString(flowtest::kDoneUri));
    auto profile = std::make_shared<Profile>();
    profile->oauth2Config = config;
    logon.model.set_serverProfile(profile);

    // The user signs in and consents in Chromium: the token request carries the access token.
    logon.session().activate(&logon.model);
    ASSERT_TRUE(
        runUntil([&] { return js(logon.view, "document.getElementById('username') ? 'yes' : ''") == "yes"; }, 60000))
        << provider.log() << browser.opener.browserResult();
    const std::vector<int> seen = states(logon.observer);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 3),
              (std::vector<int>{kSessionLogonStarted, kSessionOAuth2Started, kSessionOAuth2Finished}));
    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 1u);
    const QString bearer = tokens[0].value("header:authorization").toString();
    EXPECT_TRUE(bearer.startsWith("Bearer ")) << bearer.toStdString();
    EXPECT_GT(bearer.size(), 20);
    EXPECT_EQ(provider.waitCount("GRANT authorization_code", 1), 1u);
    EXPECT_NE(browser.opener.browserResult().find("BROWSER-DONE " + flowtest::kDoneUri), std::string::npos);
    EXPECT_TRUE(logon.session().isActive());
    EXPECT_TRUE(logon.session().isTokenSupported());
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
    logon.observer.received.clear();

    // The flow waits for the user at the provider's authorization page: 0 and 7, no token
    // request; a second logon meanwhile starts no flow.
    browser.opener.mode = flowtest::Opener::RecordOnly;
    const size_t opened = browser.opener.calls();
    const size_t tokensSoFar = tokenRequests().size();
    logon.session().activate(&logon.model);
    ASSERT_TRUE(runUntil([&] { return browser.opener.calls() == opened + 1 && states(logon.observer).size() == 2; }));
    EXPECT_EQ(browser.opener.lastUrl().rfind(flowtest::kIssuer + "/auth?", 0), 0u) << browser.opener.lastUrl();
    EXPECT_EQ(states(logon.observer), (std::vector<int>{kSessionLogonStarted, kSessionOAuth2Started}));
    EXPECT_FALSE(logon.session().isActive());
    logon.session().activate(&logon.model);
    ASSERT_TRUE(runUntil([&] { return states(logon.observer).size() == 3; }));
    QTest::qWait(200);
    EXPECT_EQ(states(logon.observer),
              (std::vector<int>{kSessionLogonStarted, kSessionOAuth2Started, kSessionLogonStarted}));
    EXPECT_EQ(browser.opener.calls(), opened + 1);

    // Ending the logon cancels the flow even while inactive: 8, and no token request follows.
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
    ASSERT_TRUE(runUntil([&] { return contains(states(logon.observer), kSessionOAuth2Finished); }));
    QTest::qWait(300);
    EXPECT_EQ(states(logon.observer).back(), kSessionOAuth2Finished);
    EXPECT_FALSE(logon.session().isActive());
    EXPECT_EQ(tokenRequests().size(), tokensSoFar);

    logon.model.setOauth2FlowDelegate(nullptr);
}

namespace {

// Submits a form of the current page to a_action with the fields (name, value).
void postForm(QWebView& a_view, const QString& a_action, const std::vector<std::pair<QString, QString>>& a_fields)
{
    QString script = "var f = document.createElement('form'); f.method = 'post'; f.action = '" + a_action + "';";
    for (const auto& [name, value] : a_fields)
        script += "var i = document.createElement('input'); i.type = 'hidden'; i.name = '" + name + "'; i.value = '" +
                  escapedJavaScriptString(value) + "'; f.appendChild(i);";
    js(a_view, script + "document.body.appendChild(f); f.submit();");
}

size_t requestsOf(const QString& a_path, const QString& a_host)
{
    size_t n = 0;
    for (const QJsonObject& e : logged("path", a_path))
        n += e.value("header:host").toString() == a_host;
    return n;
}

std::vector<int> modelStates(const NameObserver& a_observer)
{
    std::vector<int> out;
    for (const auto& n : a_observer.received)
        out.push_back(n->userInfo.value(StandaloneModelStateKey).toInt());
    return out;
}

} // namespace

TEST(SessionController, HeldNavigationsAndOtherGateways)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    scenario({{"portal_status", QJsonObject{{"plain.example.test/pre/config.php", 404}}},
              {"portal_page", QJsonObject{{"plain.example.test/sso/post", "<html><body>posted</body></html>"},
                                          {"other.example.test/sso/saml", "<html><body>saml</body></html>"},
                                          {"other.example.test/kept", "<html><body>kept</body></html>"}}}});
    Logon logon;
    logon.session().activate(&logon.model);
    ASSERT_TRUE(logon.pageShowsForm());
    const auto pageText = [&] { return js(logon.view, "document.body ? document.body.textContent.trim() : ''"); };

    // A form posted to another host that is no gateway: held while its profile is asked for, then
    // sent as it was.
    const QString tricky = QString::fromUtf8("1 2&3=\u00e9+%");
    postForm(logon.view, "https://plain.example.test/sso/post", {{"a", tricky}, {"b", "x"}});
    ASSERT_TRUE(runUntil([&] { return pageText() == "posted"; }));
    EXPECT_EQ(requestsOf("/pre/config.php", "plain.example.test"), 1u);
    const auto posts = logged("path", "/sso/post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].value("method").toString(), "POST");
    EXPECT_EQ(posts[0].value("header:content-type").toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(QUrlQuery(posts[0].value("body").toString().replace('+', ' ')).queryItemValue("a", QUrl::FullyDecoded),
              tricky);
    EXPECT_TRUE(posts[0].value("body").toString().endsWith("&b=x"));
    EXPECT_EQ(logon.model.urlForCurrentHost().host(), "gw.example.test");

    // A SAML post to another gateway is used without a profile download.
    postForm(logon.view, "https://other.example.test/sso/saml", {{"RelayState", "r"}, {"SAMLResponse", "PHNhbWw+"}});
    ASSERT_TRUE(runUntil([&] { return pageText() == "saml"; }));
    EXPECT_EQ(requestsOf("/pre/config.php", "other.example.test"), 0u);
    ASSERT_EQ(logged("path", "/sso/saml").size(), 1u);
    EXPECT_TRUE(logged("path", "/sso/saml")[0].value("body").toString().contains("SAMLResponse=PHNhbWw%2B"));

    // A host whose session cookie is stored is not tested either.
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookie(cookie("ZOROzediru", "known", "other.example.test"));
    js(logon.view, "location.href = 'https://other.example.test/kept'");
    ASSERT_TRUE(runUntil([&] { return pageText() == "kept"; }));
    EXPECT_EQ(requestsOf("/pre/config.php", "other.example.test"), 0u);
    HTTPCookieStorage::sharedHTTPCookieStorage().deleteCookie(cookie("ZOROzediru", "known", "other.example.test"));

    // Another gateway: the held load is dropped and the logon starts again there.
    const size_t tokensBefore = tokenRequests().size();
    js(logon.view, "location.href = 'https://192.0.2.1/elsewhere/page'");
    ASSERT_TRUE(
        runUntil([&] { return logon.model.urlForCurrentHost().host() == "192.0.2.1" && logon.pageShowsForm(); }));
    EXPECT_EQ(requestsOf("/pre/config.php", "192.0.2.1"), 1u);
    ASSERT_EQ(tokenRequests().size(), tokensBefore + 1);
    EXPECT_EQ(tokenRequests().back().value("header:host").toString(), "192.0.2.1");
    EXPECT_EQ(requestsOf("/my.activation.php3", "192.0.2.1"), 1u);
    EXPECT_TRUE(logged("path", "/elsewhere/page").empty()) << "the held load never went out";
    EXPECT_EQ(logon.view.page()->mainFrame()->url().host(), "192.0.2.1");

    // A page resource on a host whose certificate is not trusted: the retry asks the model (state 4).
    NameObserver model(STANDALONE_MODEL_NOTIFICATION_V1);
    js(logon.view, "var probe = new Image(); probe.src = 'https://untrusted.example.test/pixel.gif';");
    ASSERT_TRUE(runUntil([&] { return contains(modelStates(model), kStandaloneModelStateUntrustedServer); }));
    for (const auto& n : model.received) {
        if (n->userInfo.value(StandaloneModelStateKey).toInt() == kStandaloneModelStateUntrustedServer) {
            EXPECT_TRUE(n->userInfo.value(StandaloneModelErrorKey)
                            .value<NSError>()
                            .localizedDescription()
                            .contains("untrusted.example.test"));
        }
    }
    logon.session().deactivate(HangupErrors::ErrUserInitiated);
}

namespace {

int g_credentialAsks = 0;
std::string g_credentialHost;
int answerCredentials(const char* a_host, CFStringRef* a_user, CFStringRef* a_password)
{
    ++g_credentialAsks;
    g_credentialHost = a_host;
    *a_user = CFStringCreateWithCString(nullptr, "portal-user", kCFStringEncodingUTF8);
    *a_password = CFStringCreateWithCString(nullptr, "portal-pass", kCFStringEncodingUTF8);
    return 0;
}

// A plug-in bundle as the bundle's PlugIns folder holds them (the library is never loaded here).
void plugInBundle(const QString& a_folder, const QString& a_type)
{
    const QString bundle = a_folder + "/probe.plugin/Contents";
    QDir().mkpath(bundle + "/MacOS");
    QFile library(bundle + "/MacOS/probe");
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.close();
    QFile info(bundle + "/Info.plist");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
    info.write(QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleExecutable</key><string>probe</string><key>WebPluginMIMETypes</key><dict>"
                       "<key>%1</key><dict><key>WebPluginTypeDescription</key><string>probe</string></dict>"
                       "</dict></dict></plist>\n")
                   .arg(a_type)
                   .toUtf8());
}

} // namespace

TEST(SessionController, UserAgentsFramesChallengesAndPlugIns)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    Crypto::Init();
    LASetBiometryStateForTesting(LABiometryState::NotAvailable);
    scenario({{"portal_status", QJsonObject{{"plain.example.test/pre/config.php", 404}, {"/protected", 401}}},
              {"portal_headers",
               QJsonObject{{"/protected", QJsonArray{QJsonArray{"WWW-Authenticate", "Basic realm=\"portal\""}}}}},
              {"portal_page", QJsonObject{{"plain.example.test/frame", "<html><body>frame</body></html>"}}}});
    const QString plugIns = "/tmp/sessionplugins";
    plugInBundle(plugIns, "application/x-deskgate-probe");

    // The agent follows the operating system's version at each logon: 13.2, then 13.3.
    const QRegularExpression agent("^.+ MacVaroClient/\\S+ Version 13\\.(\\d) (minimumMacOS13\\.3\\S+)$");
    for (const auto& [minor, word] :
         {std::pair{2, "minimumMacOS13.3NotSupported"}, std::pair{3, "minimumMacOS13.3Supported"}}) {
        setOperatingSystemVersion({13, minor, 0});
        Logon logon;
        logon.session().setPlugInsFolder(plugIns);
        policy(logon.model, true, ProfileSessionStatePolicyModeMemory);
        logon.session().activate(&logon.model);
        ASSERT_TRUE(logon.pageShowsForm());
        logon.session().externalObject().setWebLogonEncryptedPassword(Crypto::EncryptData("frame-secret"));
        const QString sent = logged("path", "/my.activation.php3").back().value("header:user-agent").toString();
        const auto match = agent.match(sent);
        ASSERT_TRUE(match.hasMatch()) << sent.toStdString();
        EXPECT_EQ(match.captured(1).toInt(), minor);
        EXPECT_EQ(match.captured(2), word);
        EXPECT_EQ(QSettings().value("userAgent").toString(), sent);
        if (minor == 2) {
            logon.session().deactivate(HangupErrors::ErrUserInitiated);
            continue;
        }

        // The gateway's own frame reads the saved password; a frame of another host reads "".
        EXPECT_EQ(js(logon.view, "window.external.WebLogonPassword"), "frame-secret");
        js(logon.view, "var fr = document.createElement('iframe'); fr.id = 'fr'; "
                       "fr.src = 'https://plain.example.test/frame'; document.body.appendChild(fr);");
        ASSERT_TRUE(runUntil([&] {
            const auto frames = logon.view.page()->mainFrame()->childFrames();
            return frames.size() == 1 && frames[0]->securityOrigin().host() == "plain.example.test" &&
                   frames[0]->toPlainText().trimmed() == "frame";
        }));
        QWebFrame* foreign = logon.view.page()->mainFrame()->childFrames()[0];
        EXPECT_EQ(foreign->evaluateJavaScript("String(window.external.WebLogonPassword)").toString(), "");
        EXPECT_EQ(foreign->evaluateJavaScript("String(window.external.WebLogonSoftTokenPIN)").toString(), "");
        EXPECT_EQ(foreign->evaluateJavaScript("String(window.external.WebLogonSoftTokenPasscode)").toString(), "");

        // The view's own challenge goes to the services' NetworkManager, which asks the user.
        NetworkManager::sharedInstance().setAskCredentials(&answerCredentials);
        js(logon.view,
           "var pr = document.createElement('iframe'); pr.src = '/protected'; document.body.appendChild(pr);");
        ASSERT_TRUE(runUntil([&] { return logged("path", "/protected").size() >= 2; }));
        EXPECT_GE(g_credentialAsks, 1);
        EXPECT_EQ(g_credentialHost, "gw.example.test");
        bool sentCredentials = false;
        for (const QJsonObject& e : logged("path", "/protected"))
            sentCredentials = sentCredentials || e.value("header:authorization").toString() ==
                                                     "Basic " + QByteArray("portal-user:portal-pass").toBase64();
        EXPECT_TRUE(sentCredentials);

        // Plug-ins come from the bundle's PlugIns folder.
        EXPECT_EQ(js(logon.view, "navigator.mimeTypes['application/x-deskgate-probe'] ? 'yes' : 'no'"), "yes");
        logon.session().deactivate(HangupErrors::ErrUserInitiated);
    }
    QDir(plugIns).removeRecursively();
}

namespace {

int g_proxyAsks = 0;
int answerProxyCredentials(const char*, CFStringRef* a_user, CFStringRef* a_password)
{
    ++g_proxyAsks;
    *a_user = CFStringCreateWithCString(nullptr, "alice", kCFStringEncodingUTF8);
    *a_password = CFStringCreateWithCString(nullptr, "squid-pw-7", kCFStringEncodingUTF8);
    return 0;
}

} // namespace

TEST(SessionController, ViewsProxyChallengeGoesToTheNetworkManager)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!prepareSandbox())
        GTEST_SKIP() << "needs Xvfb";
    if (!uHaveSquid())
        GTEST_SKIP() << "squid is not installed";
    USquid squid(USquid::BASIC);
    ASSERT_TRUE(squid.ready) << squid.process->output();
    NetworkManager::sharedInstance().setAskCredentials(&answerProxyCredentials);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", squid.port));
    {
        // Only the view's own answer to squid's 407 lets its loads through.
        Logon logon;
        logon.session().activate(&logon.model);
        EXPECT_TRUE(logon.pageShowsForm()) << squid.process->output();
        EXPECT_GE(g_proxyAsks, 2) << "the token request and the view each asked";
        logon.session().deactivate(HangupErrors::ErrUserInitiated);
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}
