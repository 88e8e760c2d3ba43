// The logon page bridge: its values and policies on their own (a fake model and delegate, a clock
// of the test's own, the biometric state set), and from page scripts in a real QWebView on the
// fake gateway's pages in the sandbox, with an iframe of another origin (port 8443).
#include <desktop/Crypto.h>
#include <desktop/URLLoading.h>
#include <desktop/LogonPageBridge.h>
#include <desktop/WindowExternalObject.h>

#include <services/RSASoftToken.h>

#include <LocalAuthentication/LocalAuthentication.h>
#include <netns/Sandbox.h>

#include "UFakeGateway.h"
#include "URecordingLog.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <gtest/gtest.h>

#include <functional>

// The web engine is built without frame pointers: only the slow unwinder sees its frames in the
// stacks of its caches, which the Qt leak suppressions name (asan build; unused otherwise).
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

const char kWork[] = "/tmp/logonbridge";

QApplication& app()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return TestApplication<QApplication>("desktop_logon_bridge_test");
}

struct FakeModel : WindowExternalModelProtocol {
    bool alwaysConnected = false;
    std::shared_ptr<ProfileServerItem> current =
        std::make_shared<ProfileServerItem>(QUrl("https://gw.example.test/"), "gw");
    std::shared_ptr<Profile> user = std::make_shared<Profile>();
    std::shared_ptr<Profile> server = std::make_shared<Profile>();
    bool alwaysConnectedModeEnabled() const override { return alwaysConnected; }
    std::shared_ptr<ProfileServerItem> currentServer() const override { return current; }
    std::shared_ptr<Profile> _userProfile() const override { return user; }
    std::shared_ptr<Profile> _serverProfile() const override { return server; }

    // The server profile's session, limited so that it decides.
    void policy(bool a_save, int a_mode, qint64 a_timeoutMinutes = 240)
    {
        auto session = std::make_shared<ProfileSessionItem>();
        session->limited = true;
        session->savePassword = a_save;
        session->passwordPolicyMode = a_mode;
        session->passwordPolicyTimeOut = a_timeoutMinutes;
        server->profileSession = session;
    }
};

struct FakeDelegate : WindowExternalProtocol {
    int notify = 0, reset = 0, clear = 0, authFailure = 0, localAuthRequired = 0;
    int localAuthState = -1;
    std::vector<std::string> order;
    void WebLogonNotifyUser() override { ++notify; }
    void WebLogonResetSession() override
    {
        ++reset;
        order.push_back("reset");
    }
    void WebLogonClearSession() override
    {
        ++clear;
        order.push_back("clear");
    }
    void WebLogonAuthFailure() override { ++authFailure; }
    void WebLogonLocalAuthRequired() override { ++localAuthRequired; }
    int getLocalAuthCurrentState() override { return localAuthState; }
};

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        Crypto::Init();
        LASetBiometryStateForTesting(LABiometryState::NotAvailable);
        object.setModel(&model);
        object.setDelegate(&delegate);
        object.setClock([this] { return now; });
        model.current->setUsername("alice");
    }
    void TearDown() override { LASetBiometryStateForTesting(LABiometryState::NotAvailable); }

    QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    FakeModel model;
    FakeDelegate delegate;
    WindowExternalObject object;
};

} // namespace

TEST_F(Bridge, NoSavingAllowed)
{
    model.policy(false, ProfileSessionStatePolicyModeDisk);
    object.setCurrentHost("gw.example.test");
    object.setWebLogonPassword("s3cret", true);
    EXPECT_EQ(object.webLogonPassword(true), "");
    EXPECT_EQ(object.webLogonEncryptedPassword(), "");
    EXPECT_EQ(object.webLogonSavePasswordAvailable(), 0);
    EXPECT_EQ(object.webLogonUserName(), "alice");
    EXPECT_EQ(object.webLogonSavePasswordChecked(), 1);
    EXPECT_EQ(object.expiryTimer().interval(), 5000);
    EXPECT_TRUE(object.expiryTimer().isActive());
}

TEST_F(Bridge, MemoryModeExpiresAfterItsTimeout)
{
    model.policy(true, ProfileSessionStatePolicyModeMemory, 1);
    object.setCurrentHost("gw.example.test");
    EXPECT_EQ(object.webLogonSavePasswordAvailable(), 0);
    EXPECT_EQ(object.objectForKey(kPasswordTimeOut).toLongLong(), 60);
    object.setWebLogonPassword("s3cret", true);
    const QString stored = object.webLogonEncryptedPassword();
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("s3cret"));
    EXPECT_EQ(object.webLogonPassword(true), "s3cret");

    // The same password again keeps its date; the pass 59 s on leaves it.
    now = now.addSecs(30);
    object.setWebLogonPassword("s3cret", true);
    now = now.addSecs(29);
    object.cleanExpiredPasswords();
    EXPECT_EQ(object.webLogonPassword(true), "s3cret");
    now = now.addSecs(1);
    object.cleanExpiredPasswords();
    EXPECT_EQ(object.webLogonPassword(true), "");
    EXPECT_FALSE(object.objectForKey(kPasswordCreationDate).isValid());

    // A new password restarts the clock.
    object.setWebLogonPassword("first", true);
    now = now.addSecs(50);
    object.setWebLogonPassword("second", true);
    now = now.addSecs(50);
    object.cleanExpiredPasswords();
    EXPECT_EQ(object.webLogonPassword(true), "second");

    // Too long: the stored password is cleared.
    object.setWebLogonPassword(QString(1024, 'p'), true);
    EXPECT_EQ(object.webLogonPassword(true), "");
    object.setWebLogonPassword(QString(1023, 'p'), true);
    EXPECT_EQ(object.webLogonPassword(true).size(), 1023);

    // A date without a timeout is cleaned at once.
    URecordingLog log(2);
    object.setObject(now, kPasswordCreationDate);
    model.policy(false, ProfileSessionStatePolicyModeDisk);
    object.setCurrentHost("other.example.test");
    object.setObject(now, kPasswordCreationDate);
    object.cleanExpiredPasswords();
    EXPECT_EQ(log.count("Cleaning pasword, Password expiration time is missed in dictionary"), 1);

    // A disk-mode gateway after a memory-mode one: no date, no expiry.
    model.policy(true, ProfileSessionStatePolicyModeDisk);
    object.setCurrentHost("disk.example.test");
    EXPECT_FALSE(object.allowSavePasswordToMemory());
    object.setWebLogonPassword("kept", true);
    EXPECT_FALSE(object.objectForKey(kPasswordCreationDate).isValid());
    now = now.addSecs(100000);
    object.cleanExpiredPasswords();
    EXPECT_EQ(object.webLogonPassword(true), "kept");
}

TEST_F(Bridge, DiskModeWaitsForTouchID)
{
    model.policy(true, ProfileSessionStatePolicyModeDisk);
    object.setCurrentHost("gw.example.test");
    EXPECT_EQ(object.webLogonSavePasswordAvailable(), 1);
    object.setWebLogonPassword("s3cret", true);
    object.setWebLogonAutoLogon(1);

    // No Touch ID on this machine: the password as stored.
    EXPECT_EQ(object.webLogonPassword(true), "s3cret");
    EXPECT_EQ(delegate.localAuthRequired, 0);

    LASetBiometryStateForTesting(LABiometryState::Available);
    EXPECT_EQ(object.webLogonPassword(true), "");
    EXPECT_EQ(delegate.localAuthRequired, 1);
    delegate.localAuthState = 0;
    EXPECT_EQ(object.webLogonAutoLogon(), 0);
    EXPECT_EQ(object.webLogonPassword(true), "");
    EXPECT_EQ(delegate.localAuthRequired, 1) << "asked once, while the confirmation runs";
    delegate.localAuthState = 1;
    EXPECT_EQ(object.webLogonPassword(true), "s3cret");
    EXPECT_EQ(object.webLogonAutoLogon(), 1);
    delegate.localAuthState = 2;
    const int notified = delegate.notify;
    EXPECT_EQ(object.webLogonAutoLogon(), 0);
    EXPECT_EQ(delegate.notify, notified + 1);

    // A lockout still counts as Touch ID.
    LASetBiometryStateForTesting(LABiometryState::Lockout);
    EXPECT_TRUE(object.isBiometricLocalAuthSupported());
    LASetBiometryStateForTesting(LABiometryState::NotEnrolled);
    EXPECT_FALSE(object.isBiometricLocalAuthSupported());

    // An authentication failure drops the password.
    object.webLogonOnAuthFailure();
    EXPECT_EQ(delegate.authFailure, 1);
    EXPECT_EQ(object.webLogonEncryptedPassword(), "");
}

TEST_F(Bridge, SoftTokenAndUserName)
{
    model.policy(true, ProfileSessionStatePolicyModeDisk);
    object.setCurrentHost("gw.example.test");
    std::vector<std::pair<std::string, std::string>> asked;
    object.setSoftTokenCode([&](const std::string& a_state, const std::string& a_pin) -> std::string {
        asked.emplace_back(a_state, a_pin);
        if (a_pin == "bad")
            throw RSASoftToken::RSASoftTokenException("PIN rejected");
        return "123456";
    });
    object.setWebLogonSoftTokenState("next");
    object.setWebLogonSoftTokenPIN("9876", true);
    EXPECT_EQ(object.webLogonSoftTokenPIN(true), "9876");
    EXPECT_EQ(object.webLogonSoftTokenPasscode(true), "123456");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("next"), std::string("9876")));
    EXPECT_EQ(object.webLogonSoftTokenPIN(true), "") << "a PIN serves one code";
    EXPECT_EQ(object.webLogonSoftTokenPasscode(true), "123456");
    EXPECT_EQ(asked.back().second, "");

    object.setWebLogonSoftTokenPIN("", true); // ignored
    object.setWebLogonSoftTokenPIN("bad", true);
    object.setWebLogonSoftTokenPIN("", true);
    EXPECT_EQ(object.webLogonSoftTokenPasscode(true), "");
    EXPECT_EQ(object.webLogonSoftTokenError(), "PIN rejected");
    EXPECT_EQ(object.webLogonSoftTokenError(), "") << "the error is read once";

    object.setWebLogonUserName(QString(1024, 'u'));
    EXPECT_EQ(object.webLogonUserName(), "alice");
    object.setWebLogonUserName(QString(1023, 'u'));
    EXPECT_EQ(object.webLogonUserName().size(), 1023);

    // Always connected: the user profile's item for the same server names the user.
    model.alwaysConnected = true;
    auto mine = std::make_shared<ProfileServerItem>(QUrl("https://gw.example.test/"), "gw");
    mine->setUsername("bob");
    model.user->addServer(mine);
    EXPECT_EQ(object.getUsernameForCurrentServer(), "bob");

    object.webLogonResetSession();
    EXPECT_EQ(delegate.order, (std::vector<std::string>{"clear", "reset"}));
    object.webLogonLogonDenied("no entry");
    EXPECT_EQ(delegate.notify, 1);
}

namespace {

netns::SandboxOptions GatewayOptions()
{
    return fakegw::Options(kWork, {"--extra-port", "8443", "--cert-name", "gw.example.test"});
}

void prepareSandbox()
{
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    TrustFakeGateway(kWork, "gw.example.test");
}

QString js(QWebFrame* a_frame, const QString& a_script)
{
    return a_frame->evaluateJavaScript(a_script).toString();
}

} // namespace

TEST_F(Bridge, FromPageScriptsWithAnIframeOfAnotherOrigin)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    prepareSandbox();
    const char* page = "<html><body><script>var seen = typeof window.external.WebLogonPassword;"
                       "window.external.WebLogonUserName = 'carol';</script>"
                       "<iframe src=\"https://gw.example.test:8443/frame.html\"></iframe></body></html>";
    const char* frame = "<html><body><script>window.external.WebLogonPassword = 'stolen';</script>frame</body></html>";
    fakegw::Control(
        "POST", "/scenario",
        QJsonDocument(QJsonObject{{"portal_page", QJsonObject{{"/logon.html", page}, {"/frame.html", frame}}},
                                  {"set_cookie", QJsonObject{{"/logon.html", "VHOST=v1; path=/"}}}})
            .toJson()
            .toStdString());

    model.policy(true, ProfileSessionStatePolicyModeMemory, 1);
    object.setCurrentHost("gw.example.test");
    object.setSoftTokenCode([](const std::string&, const std::string&) { return std::string("654321"); });
    QWebView view;
    HTTPCookieStorage::attachTo(*view.page()->networkAccessManager());
    LogonPageBridge bridge(view.page(), &object);
    bridge.setGatewayURL(QUrl("https://gw.example.test"));
    bool loaded = false, ok = false;
    QObject::connect(&view, &QWebView::loadFinished, [&](bool a_ok) {
        loaded = true;
        ok = a_ok;
    });
    view.load(QUrl("https://gw.example.test/logon.html"));
    ASSERT_TRUE(RunEventsUntil([&] { return loaded; }));
    ASSERT_TRUE(ok);
    QWebFrame* main = view.page()->mainFrame();
    ASSERT_EQ(main->childFrames().size(), 1);
    QWebFrame* child = main->childFrames().at(0);
    ASSERT_TRUE(RunEventsUntil([&] { return js(child, "document.readyState + location.port") == "complete8443"; }));

    // The view keeps its cookies in the shared store.
    bool shared = false;
    for (const QNetworkCookie& c :
         HTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(QUrl("https://gw.example.test/")))
        shared = shared || (c.name() == "VHOST" && c.value() == "v1");
    EXPECT_TRUE(shared);

    // The page's own script saw the bridge; exactly the fifteen names, no prototype, no QObject.
    EXPECT_EQ(js(main, "seen"), "string");
    EXPECT_EQ(object.webLogonUserName(), "carol");
    EXPECT_EQ(js(main, "Object.getOwnPropertyNames(window.external).sort().join(',')"),
              "WebLogonAutoLogon,WebLogonClearSession,WebLogonLogonDenied,WebLogonNotifyUser,WebLogonOnAuthFailure,"
              "WebLogonPassword,WebLogonResetSession,WebLogonSavePasswordAvailable,WebLogonSavePasswordChecked,"
              "WebLogonSoftTokenError,WebLogonSoftTokenPIN,WebLogonSoftTokenPasscode,WebLogonSoftTokenState,"
              "WebLogonSoftTokenSupport,WebLogonUserName");
    EXPECT_EQ(js(main, "String(Object.getPrototypeOf(window.external))"), "null");
    EXPECT_EQ(
        js(main,
           "typeof window.external.deleteLater + typeof window.external.objectName + typeof window.external.destroyed"),
        "undefinedundefinedundefined");
    EXPECT_EQ(
        js(main,
           "Object.getOwnPropertyNames(window).filter(function (n) { return n.indexOf('__webLogon') == 0; }).length"),
        "0");
    EXPECT_EQ(js(main, "window.external = null; window.external.Extra = 1; typeof window.external.Extra"), "undefined");

    // Properties and methods from the page.
    EXPECT_EQ(js(main, "window.external.WebLogonSoftTokenSupport"), "YES");
    EXPECT_EQ(js(main, "window.external.WebLogonPassword = 'pw1'; window.external.WebLogonPassword"), "pw1");
    EXPECT_EQ(js(main, "window.external.WebLogonSavePasswordAvailable"), "0");
    EXPECT_EQ(js(main, "window.external.WebLogonSavePasswordChecked = 0; window.external.WebLogonSavePasswordChecked"),
              "0");
    EXPECT_EQ(js(main, "window.external.WebLogonAutoLogon = 1; window.external.WebLogonAutoLogon"), "1");
    EXPECT_EQ(js(main, "window.external.WebLogonSoftTokenState = 'next'; window.external.WebLogonSoftTokenState"),
              "next");
    EXPECT_EQ(js(main, "window.external.WebLogonSoftTokenPIN = '1111'; window.external.WebLogonSoftTokenPIN"), "1111");
    EXPECT_EQ(js(main, "window.external.WebLogonSoftTokenPasscode"), "654321");
    EXPECT_EQ(js(main,
                 "window.external.WebLogonSoftTokenError = 'oops'; window.external.WebLogonSoftTokenError + '|' + "
                 "window.external.WebLogonSoftTokenError"),
              "oops|");
    js(main, "window.external.WebLogonNotifyUser(); window.external.WebLogonLogonDenied('why'); "
             "window.external.WebLogonClearSession(); window.external.WebLogonResetSession();");
    EXPECT_EQ(delegate.notify, 2);
    EXPECT_EQ(delegate.clear, 2);
    EXPECT_EQ(delegate.reset, 1);

    // The other origin: no secrets either way, the rest as usual.
    EXPECT_EQ(object.webLogonPassword(true), "pw1") << "the iframe's write was refused";
    EXPECT_EQ(js(child, "window.external.WebLogonPassword"), "");
    EXPECT_EQ(js(child, "window.external.WebLogonSoftTokenPIN = '2222'; window.external.WebLogonSoftTokenPIN"), "");
    EXPECT_EQ(js(child, "window.external.WebLogonSoftTokenPasscode"), "");
    EXPECT_EQ(js(child, "window.external.WebLogonUserName"), "carol");
    EXPECT_EQ(js(main, "window.external.WebLogonPassword"), "pw1");

    js(main, "window.external.WebLogonOnAuthFailure()");
    EXPECT_EQ(delegate.authFailure, 1);
    EXPECT_EQ(js(main, "window.external.WebLogonPassword"), "");

    // A new page gets a new bridge before its scripts run.
    bool reloaded = false;
    QObject::connect(&view, &QWebView::loadFinished, [&](bool) { reloaded = true; });
    view.load(QUrl("https://gw.example.test/logon.html"));
    ASSERT_TRUE(RunEventsUntil([&] { return reloaded; }));
    EXPECT_EQ(js(view.page()->mainFrame(), "seen"), "string");
}
