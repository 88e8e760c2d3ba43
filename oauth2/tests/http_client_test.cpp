// The HTTPS client against real peers in a sandbox whose system trust store holds a test CA that
// the machine itself does not trust: a Python server, openssl s_server with foreign certificates.
#include <oauth2/http_client.h>
#include <oauth2/logger.h>

#include <netns/Sandbox.h>

#include "UProcess.h"
#include "log_capture.h"
#include "UTestPki.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using namespace oauth2;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHost = "idp.test";
constexpr int kPort = 8443;
constexpr int kPlainPort = 8080;

std::string PeerScript()
{
    return std::string(VPN_SOURCE_DIR) + "/oauth2/tests/https_peer.py";
}

// Inside the sandbox: a CA in the system's store, the test host in /etc/hosts, the peers running.
class Peers {
public:
    Peers()
    {
        if (!m_pki.ca("OAuth Test CA") || !m_pki.leaf("server", kHost, "subjectAltName=DNS:idp.test,IP:127.0.0.1") ||
            !m_pki.leaf("other", "other.test", "subjectAltName=DNS:other.test")) {
            m_error = m_pki.error;
            return;
        }
        std::ofstream(kStore, std::ios::app) << std::ifstream(m_pki.f("ca.pem")).rdbuf();
        std::ofstream("/etc/hosts", std::ios::app) << "127.0.0.1 idp.test\n127.0.0.1 other.test\n";
        m_https = std::make_unique<UChildProcess>(std::vector<std::string>{
            VPN_PYTHON, PeerScript(), std::to_string(kPort), m_pki.f("server.pem"), m_pki.f("server.key")});
        m_http = std::make_unique<UChildProcess>(
            std::vector<std::string>{VPN_PYTHON, PeerScript(), std::to_string(kPlainPort), "-", "-", "--plain"});
        if (!m_https->waitFor("READY") || !m_http->waitFor("READY"))
            m_error = "peer did not start: " + m_https->output() + m_http->output();
    }
    const std::string& error() const { return m_error; }
    const UTestPki& pki() const { return m_pki; }
    static std::string url(const std::string& a_path) { return "https://idp.test:8443" + a_path; }

private:
    static constexpr const char* kStore = "/etc/ssl/certs/ca-certificates.crt";
    UTestPki m_pki;
    std::unique_ptr<UChildProcess> m_https, m_http;
    std::string m_error;
};

bool hasHeader(const HttpHeaders& a_headers, const std::string& a_name, const std::string& a_value)
{
    for (const auto& [n, v] : a_headers)
        if (n == a_name && v == a_value)
            return true;
    return false;
}

} // namespace

TEST(HttpClient, AnyAnswerIsSuccessWithItsStatusBodyAndHeaders)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Peers peers;
    ASSERT_EQ(peers.error(), "");
    CHttp http;

    HttpResponse get;
    ASSERT_TRUE(http.MakeRequest(Peers::url("/get"), "", get));
    EXPECT_EQ(get.status_code, 200);
    EXPECT_EQ(get.body, "hello");
    EXPECT_TRUE(hasHeader(get.headers, "X-One", "1"));
    EXPECT_TRUE(hasHeader(get.headers, "X-Two", "2"));

    HttpResponse post;
    ASSERT_TRUE(http.MakeRequest(Peers::url("/echo"), "a=1&b=2", {{"X-Rep", "one"}, {"X-Rep", "two"}}, post));
    EXPECT_EQ(post.status_code, 200);
    EXPECT_EQ(post.body.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << post.body;
    const size_t one = post.body.find("X-Rep: one\n"), two = post.body.find("X-Rep: two\n");
    EXPECT_NE(one, std::string::npos) << post.body;
    EXPECT_NE(two, std::string::npos) << post.body;
    EXPECT_LT(one, two);
    EXPECT_NE(post.body.find("Content-Type: application/x-www-form-urlencoded\n"), std::string::npos);
    EXPECT_NE(post.body.find("Host: idp.test:8443\n"), std::string::npos);
    EXPECT_EQ(post.body.substr(post.body.size() - 12), "BODY:a=1&b=2");

    HttpResponse missing;
    ASSERT_TRUE(http.MakeRequest(Peers::url("/404"), "", missing));
    EXPECT_EQ(missing.status_code, 404);
    EXPECT_EQ(missing.body, "<html><body>not found</body></html>");

    HttpResponse chunked, latin1, byAddress;
    ASSERT_TRUE(http.MakeRequest(Peers::url("/chunked"), "", chunked));
    EXPECT_EQ(chunked.body, "chunk-one,chunk-two");
    ASSERT_TRUE(http.MakeRequest(Peers::url("/latin1"), "", latin1));
    EXPECT_EQ(latin1.status_code, 200);
    EXPECT_EQ(latin1.body, "");
    // An address is checked against the certificate's address names.
    ASSERT_TRUE(http.MakeRequest("https://127.0.0.1:8443/get", "", byAddress));
    EXPECT_EQ(byAddress.body, "hello");

    HttpResponse plain;
    ASSERT_TRUE(http.MakeRequest("http://idp.test:8080/get", "", plain));
    EXPECT_EQ(plain.body, "hello");
}

TEST(HttpClient, RedirectsAreFollowedButNeverFromHttpsToHttp)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Peers peers;
    ASSERT_EQ(peers.error(), "");
    LogCapture log;
    CHttp http;
    struct Row {
        const char* path;
        const char* method; // as the final request arrives
        bool bodyKept;
    };
    for (const Row& r : {Row{"/r302", "GET", false}, Row{"/r303", "GET", false}, Row{"/r307", "POST", true}}) {
        HttpResponse res;
        ASSERT_TRUE(http.MakeRequest(Peers::url(r.path), "x=1", res)) << r.path;
        EXPECT_EQ(res.status_code, 200) << r.path;
        EXPECT_EQ(res.body.rfind(std::string(r.method) + " /echo ", 0), 0u) << r.path << ": " << res.body;
        EXPECT_EQ(res.body.find("BODY:x=1") != std::string::npos, r.bodyKept) << r.path;
    }

    HttpResponse loop;
    EXPECT_FALSE(http.MakeRequest(Peers::url("/loop"), "", loop));
    EXPECT_EQ(loop.status_code, 0);
    EXPECT_EQ(log.last(), "Error: -1007, too many HTTP redirects");

    HttpResponse insecure;
    EXPECT_FALSE(http.MakeRequest(Peers::url("/to-http?port=8080"), "", insecure));
    EXPECT_EQ(insecure.status_code, 0);
    EXPECT_EQ(log.last().rfind("Error: -1022, ", 0), 0u) << log.last();
}

TEST(HttpClient, UntrustedPeersAndClosedPortsFail)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Peers peers;
    ASSERT_EQ(peers.error(), "");
    LogCapture log;

    // Another host's certificate from the trusted CA, then a certificate of a CA nobody trusts.
    UTestPki stranger;
    ASSERT_TRUE(stranger.ca("Stranger CA") && stranger.leaf("idp", kHost, "subjectAltName=DNS:idp.test"))
        << stranger.error;
    struct Row {
        std::string cert, key;
    };
    const Row rows[] = {{peers.pki().f("other.pem"), peers.pki().f("other.key")},
                        {stranger.f("idp.pem"), stranger.f("idp.key")}};
    for (const Row& r : rows) {
        const unsigned short port = uFreeLoopbackPort();
        UChildProcess server({"openssl", "s_server", "-accept", std::to_string(port), "-cert", r.cert, "-key", r.key,
                              "-www", "-naccept", "1"});
        ASSERT_TRUE(server.waitFor("ACCEPT")) << server.output();
        CHttp http;
        HttpResponse res;
        EXPECT_FALSE(http.MakeRequest("https://idp.test:" + std::to_string(port) + "/", "", res)) << r.cert;
        EXPECT_EQ(res.status_code, 0);
        EXPECT_EQ(log.last(), "Error: -1202, The certificate for this server is invalid.") << r.cert;
    }

    CHttp http;
    HttpResponse refused;
    EXPECT_FALSE(http.MakeRequest("https://idp.test:" + std::to_string(uFreeLoopbackPort()) + "/", "", refused));
    EXPECT_EQ(refused.status_code, 0);
    EXPECT_EQ(log.last(), "Error: -1004, Could not connect to the server.");

    HttpResponse unknownHost, badUrl, empty;
    EXPECT_FALSE(http.MakeRequest("https://nowhere.invalid/", "", unknownHost));
    EXPECT_EQ(log.last().rfind("Error: -1003, ", 0), 0u) << log.last();
    EXPECT_FALSE(http.MakeRequest("ftp://idp.test/", "", badUrl));
    EXPECT_EQ(log.last(), "Error: -1002, unsupported URL");
    const size_t before = log.count();
    EXPECT_FALSE(http.MakeRequest("", "", empty));
    EXPECT_EQ(log.count(), before); // an empty URL is refused without a word
}

TEST(HttpClient, CancelEndsAWaitingRequestAndOneRequestRunsAtATime)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Peers peers;
    ASSERT_EQ(peers.error(), "");
    LogCapture log;
    CHttp http;
    http.CancelRequest(); // idle: nothing to cancel

    HttpResponse waiting;
    auto pending = std::async(std::launch::async, [&] { return http.MakeRequest(Peers::url("/silent"), "", waiting); });
    // Once the request is under way a second one is refused at once.
    std::this_thread::sleep_for(500ms);
    HttpResponse second;
    EXPECT_FALSE(http.MakeRequest(Peers::url("/get"), "", second));
    EXPECT_EQ(second.status_code, 0);
    http.CancelRequest();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the cancel did not reach the request";
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(waiting.status_code, 0);
    EXPECT_EQ(log.last(), "Error: -999, cancelled");

    // The client serves the next request after a cancel.
    HttpResponse after;
    EXPECT_TRUE(http.MakeRequest(Peers::url("/get"), "", after));
    EXPECT_EQ(after.body, "hello");
}

TEST(HttpClient, ASilentPeerTimesOut)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Peers peers;
    ASSERT_EQ(peers.error(), "");
    LogCapture log;
    CHttp http(1s);
    HttpResponse res;
    EXPECT_FALSE(http.MakeRequest(Peers::url("/silent"), "", res));
    EXPECT_EQ(res.status_code, 0);
    EXPECT_EQ(log.last(), "Error: -1001, The request timed out.");
}
