// The challenge handler over the URL-loading layer, against a Python HTTPS server with
// certificates made here (their CA added to the process's trusted anchors): a
// CA-signed server is silent, a self-signed one posts the model's untrusted-server state and is
// accepted silently after Continue until its certificate changes, a fatal failure never
// prompts, server Basic asks the window once and reuses the credential, Cancel cancels, a
// redirect from https to http fails.
#include <desktop/NetworkManager.h>
#include <desktop/StandaloneModelInterface.h>

#include "URecordingLog.h"
#include "UProcess.h"
#include "UTestPki.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QTimer>

#include <thread>
#include <vector>

namespace {

QCoreApplication& app()
{
    return TestApplication("network_manager_test");
}

struct FakeModel : StandaloneModelInterface {
    std::vector<std::pair<int, QVariantMap>> posts;
    void postNotification(int a_state, const QVariantMap& a_entries) override
    {
        posts.emplace_back(a_state, a_entries);
    }
    URLAuthenticationChallengeRef challenge(size_t i) const
    {
        return posts.at(i).second.value(StandaloneModelAuthChallengeKey).value<URLAuthenticationChallengeRef>();
    }
    NSError error(size_t i) const { return posts.at(i).second.value(StandaloneModelErrorKey).value<NSError>(); }
};

// A connection delegate as the downloaders have it: every challenge to the shared handler.
struct Loader : URLConnectionDelegate {
    bool finished = false;
    std::optional<NSError> failed;
    int status = 0;
    QStringList methods;
    QByteArray body;
    void willSendRequestForAuthenticationChallenge(URLConnection* a_conn,
                                                   const URLAuthenticationChallengeRef& a_ch) override
    {
        methods.append(a_ch->protectionSpace.authenticationMethod);
        if (!NetworkManager::sharedInstance().resolveAuthenticationChallenge(a_ch))
            a_conn->performDefaultHandlingForAuthenticationChallenge(a_ch);
    }
    void didReceiveResponse(URLConnection*, int a_status) override { status = a_status; }
    void didReceiveData(URLConnection*, const QByteArray& a_data) override { body += a_data; }
    void connectionDidFinishLoading(URLConnection*) override { finished = true; }
    void didFailWithError(URLConnection*, const NSError& a_error) override { failed = a_error; }
    bool done() const { return finished || failed; }
};

int g_asked = 0;
int g_answer = 0;
int AskCredentials(const char*, CFStringRef* a_user, CFStringRef* a_password)
{
    ++g_asked;
    if (g_answer != 0)
        return g_answer;
    *a_user = CFStringCreateWithCString(nullptr, "user", kCFStringEncodingUTF8);
    *a_password = CFStringCreateWithCString(nullptr, "pass", kCFStringEncodingUTF8);
    return 0;
}

class Challenges : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        app();
        s_pki = std::make_unique<UTestPki>();
        const std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
        ASSERT_TRUE(s_pki->ca("Test CA") && s_pki->leaf("server", "localhost", san) &&
                    s_pki->leaf("client", "localhost", "extendedKeyUsage=clientAuth") && s_pki->key("self") &&
                    s_pki->selfSigned("self", "self", "localhost", san) && s_pki->key("other") &&
                    s_pki->selfSigned("other", "other", "localhost", san))
            << s_pki->error;
        QFile ca(QString::fromStdString(s_pki->f("ca.pem")));
        ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates(conf.caCertificates() + QSslCertificate::fromData(ca.readAll()));
        QSslConfiguration::setDefaultConfiguration(conf);
        NetworkManager::sharedInstance().setAskCredentials(&AskCredentials);
    }
    static void TearDownTestSuite() { s_pki.reset(); }
    void SetUp() override { registerStandaloneModel(&m_model); }
    void TearDown() override { registerStandaloneModel(nullptr); }

    // The Python HTTPS peer with a_cert on a_port.
    std::unique_ptr<UChildProcess> serve(const std::string& a_cert, unsigned short a_port)
    {
        auto server = std::make_unique<UChildProcess>(
            std::vector<std::string>{"python3", VPN_HTTP_PEER, std::to_string(a_port), "--tls",
                                     s_pki->f(a_cert + ".pem"), s_pki->f(a_cert + ".key")});
        EXPECT_TRUE(server->waitFor("ready"));
        return server;
    }
    void load(Loader& a_loader, URLConnection& a_conn)
    {
        a_conn.start();
        EXPECT_TRUE(RunEventsUntil([&] { return a_loader.done(); }));
    }

    static inline std::unique_ptr<UTestPki> s_pki;
    FakeModel m_model;
};

TEST_F(Challenges, ServerTrust)
{
    const unsigned short port = uFreeLoopbackPort();
    const QUrl url(QStringLiteral("https://localhost:%1/size/2").arg(port));
    {
        auto server = serve("server", port); // CA-signed: no prompt
        Loader l;
        URLConnection c(URLRequest(url), &l);
        load(l, c);
        EXPECT_TRUE(l.finished);
        EXPECT_EQ(l.status, 200);
        EXPECT_TRUE(m_model.posts.empty());
    }
    {
        auto server = serve("self", port); // self-signed: state 4 naming the host, the load waits
        Loader l;
        URLConnection c(URLRequest(url), &l);
        c.start();
        ASSERT_TRUE(RunEventsUntil([&] { return !m_model.posts.empty(); }));
        EXPECT_EQ(m_model.posts[0].first, 4);
        EXPECT_EQ(m_model.error(0).domain, "NetworkManager");
        EXPECT_EQ(m_model.error(0).code, -1202);
        EXPECT_TRUE(m_model.error(0).localizedDescription().contains("\"localhost\""));
        EXPECT_FALSE(l.done());
        EXPECT_TRUE(NetworkManager::sharedInstance().didCertTrustFailedForURL(url));
        NetworkManager::sharedInstance().trustServer(m_model.challenge(0)); // Continue
        ASSERT_TRUE(RunEventsUntil([&] { return l.done(); }));
        EXPECT_TRUE(l.finished);

        Loader again; // accepted silently from now on
        URLConnection c2(URLRequest(url), &again);
        load(again, c2);
        EXPECT_TRUE(again.finished);
        EXPECT_EQ(m_model.posts.size(), 1u);
    }
    {
        auto server = serve("other", port); // a new certificate: the prompt comes back; Cancel fails
        Loader l;
        URLConnection c(URLRequest(url), &l);
        c.start();
        ASSERT_TRUE(RunEventsUntil([&] { return m_model.posts.size() == 2; }));
        NetworkManager::sharedInstance().cancelAuthenticationChallenge(m_model.challenge(1));
        ASSERT_TRUE(RunEventsUntil([&] { return l.done(); }));
        ASSERT_TRUE(l.failed);
        EXPECT_EQ(l.failed->code, NSURLErrorUserCancelledAuthentication);
    }
    {
        auto server = serve("client", port); // a leaf for clients only: fatal, no prompt
        Loader l;
        URLConnection c(URLRequest(url), &l);
        load(l, c);
        ASSERT_TRUE(l.failed);
        EXPECT_EQ(l.failed->code, NSURLErrorServerCertificateUntrusted);
        EXPECT_EQ(m_model.posts.size(), 2u);
    }
}

TEST_F(Challenges, ServerBasicAndRedirectToPlainHttp)
{
    URecordingLog log(LOGLEVEL_EXTENDED);
    const unsigned short port = uFreeLoopbackPort();
    UChildProcess server(
        {"python3", VPN_HTTP_PEER, std::to_string(port), "--tls", s_pki->f("server.pem"), s_pki->f("server.key")});
    ASSERT_TRUE(server.waitFor("ready"));
    const QString base = QStringLiteral("https://localhost:%1").arg(port);
    g_asked = 0;
    g_answer = 0;
    {
        Loader l;
        URLConnection c(URLRequest(QUrl(base + "/basic")), &l);
        load(l, c);
        EXPECT_TRUE(l.finished);
        EXPECT_EQ(l.body, "welcome");
        EXPECT_EQ(g_asked, 1);
        EXPECT_EQ(log.count("Applying credentials typed by user"), 1);
    }
    {
        // The credential of this process is proposed with no failure: reused, no window.
        Loader l;
        URLConnection c(URLRequest(QUrl(base + "/basic")), &l);
        load(l, c);
        EXPECT_TRUE(l.finished);
        EXPECT_EQ(g_asked, 1);
        EXPECT_EQ(log.count("Reusing credentials"), 1);
    }
    {
        // Digest (another realm, so another protection space): the window once more, then the
        // server lets the typed credential in. Qt names no scheme: the challenge reads as Basic.
        Loader l;
        URLConnection c(URLRequest(QUrl(base + "/digest")), &l);
        load(l, c);
        EXPECT_TRUE(l.finished);
        EXPECT_EQ(l.body, "digest welcome");
        EXPECT_EQ(l.methods, QStringList{NSURLAuthenticationMethodHTTPBasic});
        EXPECT_EQ(g_asked, 2);
    }
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("pass"), std::string::npos) << line;

    {
        // The request's method, body and header fields go out.
        URLRequest post(QUrl(base + "/echo"));
        post.setHttpMethod("POST");
        post.setHttpBody("a=1");
        post.setValueForHTTPHeaderField("yes", "X-Test");
        Loader l;
        URLConnection c(post, &l);
        load(l, c);
        EXPECT_EQ(l.body, "echo:a=1");
        EXPECT_TRUE(server.waitFor("POST /echo yes"));
    }
    {
        // A redirect from https to http fails the load before anything is sent to the plain address.
        Loader l;
        URLConnection c(URLRequest(QUrl(base + "/tohttp")), &l);
        load(l, c);
        ASSERT_TRUE(l.failed);
        EXPECT_EQ(l.failed->code, NSURLErrorAppTransportSecurityRequiresSecureConnection);
    }
}

TEST_F(Challenges, CancelledWindowCancels)
{
    const unsigned short port = uFreeLoopbackPort();
    UChildProcess server(
        {"python3", VPN_HTTP_PEER, std::to_string(port), "--tls", s_pki->f("server.pem"), s_pki->f("server.key")});
    ASSERT_TRUE(server.waitFor("ready"));
    g_asked = 0;
    g_answer = -1;
    Loader l;
    // 127.0.0.1: a protection space without a credential of this process.
    URLConnection c(URLRequest(QUrl(QStringLiteral("https://127.0.0.1:%1/basic").arg(port))), &l);
    load(l, c);
    ASSERT_TRUE(l.failed);
    EXPECT_EQ(l.failed->code, NSURLErrorUserCancelledAuthentication);
    EXPECT_EQ(g_asked, 1);
    g_answer = 0;
}

// NTLM against a peer that checks the NTLMv2 proof (squid's ntlm_fake_auth sends a challenge
// whose target name lies outside the message, which Qt rightly refuses): the typed credential
// carries the three-message handshake on one connection and is reused without a window; the
// same through a proxy.
TEST_F(Challenges, ServerAndProxyNtlm)
{
    URecordingLog log(LOGLEVEL_EXTENDED);
    const unsigned short port = uFreeLoopbackPort();
    UChildProcess server({"python3", VPN_NTLM_PEER, std::to_string(port), "user", "CORP", "pass"});
    ASSERT_TRUE(server.waitFor("ready"));
    g_asked = 0;
    g_answer = 0;
    for (const char* path : {"/first", "/second"}) {
        Loader l;
        URLConnection c(URLRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))), &l);
        load(l, c);
        EXPECT_TRUE(l.finished) << path << (l.failed ? l.failed->localizedDescription().toStdString() : "");
        EXPECT_EQ(l.status, 200) << path;
        EXPECT_EQ(l.body, "ntlm welcome") << path;
        // One question per load (Qt names no scheme before its reply is read: it reads as Basic).
        EXPECT_EQ(l.methods.size(), 1) << path;
        EXPECT_TRUE(server.waitFor("NTLM OK user=user domain=CORP")) << path;
    }
    EXPECT_EQ(g_asked, 1);
    EXPECT_EQ(log.count("Reusing credentials"), 1);
    EXPECT_EQ(server.output().find("NTLM BAD"), std::string::npos);

    // The same peer as an HTTP proxy (a name that is not loopback, so Qt uses the proxy).
    const unsigned short proxyPort = uFreeLoopbackPort();
    UChildProcess proxy({"python3", VPN_NTLM_PEER, std::to_string(proxyPort), "user", "CORP", "pass", "--proxy"});
    ASSERT_TRUE(proxy.waitFor("ready"));
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxyPort));
    {
        Loader l;
        URLConnection c(URLRequest(QUrl("http://ntlm.example.test/via-proxy")), &l);
        load(l, c);
        EXPECT_TRUE(l.finished) << (l.failed ? l.failed->localizedDescription().toStdString() : "");
        EXPECT_EQ(l.body, "ntlm welcome");
        EXPECT_TRUE(proxy.waitFor("NTLM OK user=user domain=CORP url=http://ntlm.example.test/via-proxy"));
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_EQ(g_asked, 2); // the proxy is a protection space of its own
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("pass"), std::string::npos) << line;
}

// The URL layer delivers challenges on connections' delegate queues: the handler's tables take
// answers from several threads at once.
TEST_F(Challenges, TablesFromSeveralThreadsAtOnce)
{
    const QList<QSslCertificate> leaf = QSslCertificate::fromPath(QString::fromStdString(s_pki->f("self.pem")));
    ASSERT_EQ(leaf.size(), 1);
    NetworkManager& nm = NetworkManager::sharedInstance();
    constexpr int kThreads = 4;
    constexpr int kHosts = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kHosts; ++i) {
                auto challenge = std::make_shared<URLAuthenticationChallenge>();
                challenge->protectionSpace.authenticationMethod = NSURLAuthenticationMethodServerTrust;
                challenge->protectionSpace.host = QStringLiteral("h%1-%2.example").arg(t).arg(i);
                challenge->protectionSpace.port = 443;
                challenge->protectionSpace.serverTrust = std::make_shared<SecTrust>(SecTrust{leaf, {}});
                nm.certTrustFailedForProtectionSpace(challenge->protectionSpace);
                nm.trustServer(challenge);
                nm.didCertTrustFailedForURL(
                    QUrl(QStringLiteral("https://h%1-%2.example/").arg(kThreads - 1 - t).arg(i)));
            }
        });
    for (std::thread& t : threads)
        t.join();
    int found = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kHosts; ++i)
            found += nm.didCertTrustFailedForURL(QUrl(QStringLiteral("https://h%1-%2.example/").arg(t).arg(i)));
    EXPECT_EQ(found, kThreads * kHosts);
}

TEST(NetworkManager, MethodsAndFailedTrustTable)
{
    NetworkManager& nm = NetworkManager::sharedInstance();
    URLProtectionSpace space;
    for (const char* m : {NSURLAuthenticationMethodServerTrust, NSURLAuthenticationMethodNTLM,
                          NSURLAuthenticationMethodHTTPDigest, NSURLAuthenticationMethodHTTPBasic}) {
        space.authenticationMethod = m;
        EXPECT_TRUE(nm.canAuthenticateAgainstProtectionSpace(space)) << m;
    }
    space.authenticationMethod = NSURLAuthenticationMethodClientCertificate;
    EXPECT_FALSE(nm.canAuthenticateAgainstProtectionSpace(space));
    auto challenge = std::make_shared<URLAuthenticationChallenge>();
    challenge->protectionSpace = space;
    EXPECT_FALSE(nm.resolveAuthenticationChallenge(challenge));

    // A proposed credential with no failure: no window.
    g_asked = 0;
    challenge->protectionSpace.authenticationMethod = NSURLAuthenticationMethodNTLM;
    challenge->proposedCredential = URLCredential::credentialWithUser("u", "p", URLCredential::PersistenceForSession);
    EXPECT_TRUE(nm.resolveAuthenticationChallenge(challenge));
    EXPECT_EQ(g_asked, 0);

    URLProtectionSpace failed;
    failed.host = "gw.example";
    failed.port = 443;
    nm.certTrustFailedForProtectionSpace(failed);
    EXPECT_TRUE(nm.didCertTrustFailedForURL(QUrl("https://gw.example/")));
    EXPECT_FALSE(nm.didCertTrustFailedForURL(QUrl("http://gw.example/")));
    EXPECT_FALSE(nm.didCertTrustFailedForURL(QUrl("https://gw.example:8443/")));
    EXPECT_FALSE(nm.didCertTrustFailedForURL(QUrl()));
}

} // namespace
