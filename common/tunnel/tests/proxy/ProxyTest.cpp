// The proxy channel: the CONNECT request, the answer head's limits, redirections, the choice of
// scheme, and Basic and NTLM against squid; no log line shows a password or authorization value.
#include <gtest/gtest.h>

#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UHTTPHeader.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/UChannelChain.h>
#include <tunnel/UProxyAuthenticationPlugin.h>
#include <tunnel/UProxyChannel.h>
#include <tunnel/USocketChannel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "URecordingEventHandler.h"
#include "URecordingLog.h"
#include "USecretForms.h"
#include "USquid.h"
#include "UTestPki.h"

using namespace std::chrono_literals;

namespace {

struct Listener {
    int fd = -1;
    unsigned short port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 8);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    int accept(int a_ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, a_ms) != 1)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// A proxy that answers each request head with the next scripted reply; a reply ending in
// "\r\n\r\n" keeps the connection, one marked close ends it after the reply.
struct ScriptedProxy {
    struct Reply {
        std::string text;
        bool close = true;
    };
    Listener listener;
    std::vector<Reply> replies;
    std::mutex mutex;
    std::vector<std::string> requests;
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit ScriptedProxy(std::vector<Reply> a_replies) : replies(std::move(a_replies))
    {
        thread = std::thread([this] { run(); });
    }
    ~ScriptedProxy()
    {
        stop = true;
        thread.join();
    }
    std::vector<std::string> got()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    void run()
    {
        size_t next = 0;
        while (!stop) {
            const int fd = listener.accept(50);
            if (fd < 0)
                continue;
            ++connections;
            for (;;) {
                std::string head;
                while (head.find("\r\n\r\n") == std::string::npos && !stop) {
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 50) != 1)
                        continue;
                    char c[512];
                    const ssize_t n = recv(fd, c, sizeof c, 0);
                    if (n <= 0)
                        break;
                    head.append(c, static_cast<size_t>(n));
                }
                if (head.find("\r\n\r\n") == std::string::npos)
                    break;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    requests.push_back(head);
                }
                if (next >= replies.size()) {
                    // Silence: hold the connection until the test ends.
                    while (!stop)
                        std::this_thread::sleep_for(10ms);
                    break;
                }
                const Reply& r = replies[next++];
                send(fd, r.text.data(), r.text.size(), MSG_NOSIGNAL);
                if (r.close)
                    break;
            }
            close(fd);
        }
    }
};

// socket → proxy channel to 127.0.0.1:port for the target.
struct ProxyStack {
    USocketEx socket;
    USocketChannel socketChannel{&socket};
    UProxyChannel proxy{&socketChannel};
    ProxyStack(unsigned short a_nProxyPort, const char* a_pszHost, unsigned a_nPort, IUEventHandler* a_pHandler)
    {
        UPropertyList p;
        p.setVar("TunnelHost", a_pszHost);
        p.setVarAsUInt("TunnelPort", a_nPort);
        p.setVar("ProxyHost", "127.0.0.1");
        p.setVarAsUInt("ProxyPort", a_nProxyPort);
        p.setVar("TargetURL", "https://target.example.test");
        proxy.setProperties(p);
        proxy.setEventHandler(a_pHandler);
    }
};

const char k200[] = "HTTP/1.0 200 Connection established\r\n\r\n";

// A handler that names a user and password for every credentials request.
} // namespace

TEST(ProxyChannel, ConnectRequestForAnIPv6TargetKeepsTrailingBytes)
{
    ScriptedProxy server({{std::string(k200) + "XYZ", false}});
    URecordingEventHandler handler(3);
    ProxyStack stack(server.listener.port, "fe80::1", 443, &handler);
    ASSERT_EQ(stack.proxy.Open(), 0);
    const auto requests = server.got();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("CONNECT [fe80::1]:443 HTTP/1.0\r\nUser-Agent: ", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nHost: [fe80::1]\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\n"
                               "Pragma: no-cache\r\n\r\n"),
              std::string::npos);
    unsigned char buf[8] = {};
    ASSERT_EQ(stack.proxy.isAvailable(2000), 1);
    EXPECT_EQ(stack.proxy.Read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "XYZ");
    UPropertyList props;
    stack.proxy.getProperties(props);
    EXPECT_STREQ(props.getVar("ProxyConnection"), "Enabled");
    EXPECT_EQ(stack.proxy.getType(), static_cast<DWORD>(U_CHANNEL_PROXY));
}

// Answers that fail: the status stays in the last error code.
TEST(ProxyChannel, FailingAnswers)
{
    Listener direct; // the http Location of a 302
    struct Case {
        const char* what;
        std::vector<ScriptedProxy::Reply> replies;
        DWORD error;
        int requests;
    } cases[] = {
        {"head past 2000 bytes", {{"HTTP/1.0 200 OK\r\nX: " + std::string(1990, 'a') + "\r\n\r\n"}}, 0, 1},
        {"502", {{"HTTP/1.0 502 Bad Gateway\r\n\r\n"}}, 502, 1},
        {"302 to https", {{"HTTP/1.0 302 Found\r\nLocation: https://elsewhere.example.test/\r\n\r\n"}}, 302, 1},
        {"302 to http",
         {{"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(direct.port) + "/\r\n\r\n"}},
         302,
         1},
        {"no supported scheme", {{"HTTP/1.0 407 Auth\r\nProxy-Authenticate: Digest realm=x\r\n\r\n"}}, 407, 1},
        {"no handler answer", {{"HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\n\r\n"}}, 407, 1},
    };
    URecordingLog log(LOGLEVEL_STANDARD);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedProxy server(c.replies);
        URecordingEventHandler handler(3);
        ProxyStack stack(server.listener.port, "target.example.test", 443, &handler);
        EXPECT_EQ(stack.proxy.Open(), -1);
        if (c.error != 0) {
            EXPECT_EQ(stack.proxy.getLastChannelError(), c.error);
        }
        EXPECT_EQ(static_cast<int>(server.got().size()), c.requests);
        EXPECT_FALSE(stack.proxy.isOpened());
    }
    // The 302 to http pointed the transport at the new location without proxy: a direct
    // connection, which this build never makes to this machine.
    EXPECT_EQ(log.count("connect() refused, an address of this machine, 127.0.0.1, 127.0.0.1, " +
                        std::to_string(direct.port)),
              1);
    const int fd = direct.accept(200);
    EXPECT_EQ(fd, -1);
    if (fd >= 0)
        close(fd);
}

TEST(ProxyChannel, SilentProxyTimesOutOnTheInjectedClock)
{
    ScriptedProxy server({});
    URecordingLog log(LOGLEVEL_ERROR);
    URecordingEventHandler handler(3);
    ProxyStack stack(server.listener.port, "target.example.test", 443, &handler);
    ULONGLONG now = 0;
    stack.proxy.setClock([&] { return now += 50000; });
    EXPECT_EQ(stack.proxy.Open(), -1);
    EXPECT_EQ(log.count("response wait timeout"), 1);
}

// Five 305s are followed (to the same fixture), the sixth fails with 305.
TEST(ProxyChannel, ProxyRedirectionsAreLimited)
{
    ScriptedProxy server(std::vector<ScriptedProxy::Reply>{});
    ScriptedProxy* pServer = &server;
    const std::string redirect =
        "HTTP/1.0 305 Use Proxy\r\nLocation: http://127.0.0.1:" + std::to_string(server.listener.port) + "/\r\n\r\n";
    {
        std::lock_guard<std::mutex> lock(pServer->mutex);
        pServer->replies.assign(6, {redirect, true});
    }
    URecordingEventHandler handler(3);
    ProxyStack stack(server.listener.port, "target.example.test", 443, &handler);
    EXPECT_EQ(stack.proxy.Open(), -1);
    EXPECT_EQ(stack.proxy.getLastChannelError(), 305u);
    EXPECT_EQ(server.got().size(), 6u);
    EXPECT_EQ(handler.count(EVENT_TYPE_FIND_PROXY_FOR_URL), 5); // each new proxy reported
}

// The Basic credentials of one proxy never reach the proxy a 305 names.
TEST(ProxyChannel, ProxyRedirectionDropsTheAuthorization)
{
    ScriptedProxy second({{k200, false}});
    ScriptedProxy first({{"HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n"},
                         {"HTTP/1.0 305 Use Proxy\r\nLocation: http://127.0.0.1:" +
                          std::to_string(second.listener.port) + "/\r\n\r\n"}});
    URecordingLog log(LOGLEVEL_TRACE3);
    URecordingEventHandler handler;
    std::string realm;
    handler.setAction([&](DWORD type, DWORD, const void* ctx, const void*, const char*) {
        if (type != EVENT_TYPE_REQUEST_PROXY_CREDENTIALS)
            return 3;
        realm = static_cast<const UProxyCredentialsRecord*>(ctx)->m_pszText2;
        return uGiveProxyCredentials(ctx, "alice", "first-proxy-secret");
    });
    ProxyStack stack(first.listener.port, "target.example.test", 443, &handler);
    ASSERT_EQ(stack.proxy.Open(), 0);
    EXPECT_EQ(realm, "corp");
    const auto firstRequests = first.got();
    ASSERT_EQ(firstRequests.size(), 2u);
    EXPECT_NE(firstRequests[1].find("Proxy-Authorization: Basic "), std::string::npos);
    const auto secondRequests = second.got();
    ASSERT_EQ(secondRequests.size(), 1u);
    EXPECT_EQ(secondRequests[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_TRUE(uLinesShowingSecret(log.lines(), "first-proxy-secret").empty());
    EXPECT_TRUE(uLinesShowingSecret(log.lines(), "alice:first-proxy-secret").empty());
}

TEST(ProxyChannel, TargetWithBlankOrControlCharacterIsRefused)
{
    for (const char* host : {"a b.example.test", "a\r\nX: y", "tab\there"}) {
        ScriptedProxy server({{k200, false}});
        URecordingEventHandler handler(3);
        ProxyStack stack(server.listener.port, host, 443, &handler);
        EXPECT_EQ(stack.proxy.Open(), -1);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(server.connections.load(), 0) << host;
    }
}

TEST(ProxyChannel, AuthenticationSchemeAndRealm)
{
    struct Case {
        std::vector<std::string> offers;
        const char* scheme;
        const char* realm;
    } cases[] = {
        {{"Basic realm=\"corp\"", "NTLM"}, "NTLM", ""},
        {{"Basic realm=\"corp\""}, "BASIC", "corp"},
        {{"Basic realm = \"corp\""}, "BASIC", " \"corp"},
        {{"Negotiate", "Basic realm=\"a\"", "Basic realm=\"b\""}, "BASIC", "b"},
        {{"Digest realm=\"x\""}, "", ""},
    };
    UProxyChannel channel(nullptr);
    for (const Case& c : cases) {
        std::string text = "HTTP/1.0 407 Auth\r\n";
        for (const auto& o : c.offers)
            text += "Proxy-Authenticate: " + o + "\r\n";
        UHTTPHeader head;
        ASSERT_TRUE(head.Parse(text.c_str()));
        CString scheme, realm;
        channel.GetAuthenticationScheme(&head, scheme, realm);
        EXPECT_STREQ(scheme, c.scheme) << text;
        EXPECT_STREQ(realm, c.realm) << text;
    }
}

TEST(ProxyPlugins, BasicServesOneRequestAndFactoryIsExact)
{
    std::unique_ptr<UIProxyAuthenticationPlugin> basic(CreateProxyAuthenticationPlugin("BASIC"));
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(CreateProxyAuthenticationPlugin("Basic"), nullptr);
    std::unique_ptr<UIProxyAuthenticationPlugin> ntlm(CreateProxyAuthenticationPlugin("NTLM"));
    ASSERT_NE(ntlm, nullptr);
    EXPECT_STREQ(ntlm->getAuthType(), "NTLM");
    basic->setCredentials("alice", "", "");
    CString value = basic->getProxyAuthorization(nullptr, nullptr, nullptr);
    UCryptedString::DecryptString(value);
    EXPECT_STREQ(value, "Basic YWxpY2U6"); // "alice:"
    value = basic->getProxyAuthorization(nullptr, nullptr, nullptr);
    UCryptedString::DecryptString(value);
    EXPECT_STREQ(value, "Basic Og=="); // ":"

    // The NTLM challenge step: a header without a blank or with bad Base64 gives nothing.
    auto* pNtlm = static_cast<UNTLMProxyAuthenticationPlugin*>(ntlm.get());
    ntlm->setCredentials("User", "Domain", UEncryptedString("Password"));
    CString negotiate = ntlm->getProxyAuthorization(nullptr, nullptr, nullptr);
    UCryptedString::DecryptString(negotiate);
    EXPECT_EQ(std::string(negotiate).rfind("NTLM TlRMTVNTUAAB", 0), 0u);
    EXPECT_TRUE(pNtlm->IsInProgress());
    for (const char* offer : {"NTLM", "NTLM not*base64"}) {
        UHTTPHeader head;
        ASSERT_TRUE(head.Parse((std::string("HTTP/1.0 407 A\r\nProxy-Authenticate: ") + offer + "\r\n\r\n").c_str()));
        pNtlm->InitPackage();
        EXPECT_TRUE(pNtlm->DoAuthentication(nullptr, nullptr, &head).IsEmpty()) << offer;
        EXPECT_FALSE(pNtlm->IsInProgress());
        pNtlm->getProxyAuthorization(nullptr, nullptr, nullptr); // in progress again
    }
}

// The NTLMv2 answer checked by an independent implementation of MS-NLMP's formulas (Python,
// MD4 from pycryptodome) for a known password; a wrong password costs three credential requests.
TEST(ProxyChannel, NtlmV2VerifiedForAKnownPassword)
{
    UChildProcess fixture({VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/common/tunnel/tests/proxy/ntlm_proxy.py",
                           "alice", "CORP", "ntlm-known-pw"});
    ASSERT_TRUE(fixture.waitFor("READY ")) << fixture.output();
    std::smatch m;
    const std::string out = fixture.output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("READY ([0-9]+)")));
    const auto port = static_cast<unsigned short>(std::stoi(m[1]));
    for (const char* password : {"ntlm-known-pw", "ntlm-wrong-pw"}) {
        SCOPED_TRACE(password);
        URecordingLog log(LOGLEVEL_TRACE3);
        URecordingEventHandler handler;
        handler.setAction([&](DWORD type, DWORD, const void* ctx, const void*, const char*) {
            if (type != EVENT_TYPE_REQUEST_PROXY_CREDENTIALS)
                return 3;
            const auto* rec = static_cast<const UProxyCredentialsRecord*>(ctx);
            *rec->m_pDomain = "CORP";
            return uGiveProxyCredentials(ctx, "alice", password);
        });
        ProxyStack stack(port, "target.example.test", 443, &handler);
        const bool known = std::string(password) == "ntlm-known-pw";
        EXPECT_EQ(stack.proxy.Open(), known ? 0 : -1);
        EXPECT_EQ(handler.count(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS), known ? 1 : 3);
        if (known) {
            EXPECT_TRUE(fixture.waitFor("VERIFIED alice"));
        } else {
            EXPECT_EQ(stack.proxy.getLastChannelError(), 407u);
        }
        EXPECT_TRUE(uLinesShowingSecret(log.lines(), password).empty());
    }
}

// ---- squid and tinyproxy ------------------------------------------------------------------

namespace {

bool haveProgram(const char* a_pszPath)
{
    return access(a_pszPath, X_OK) == 0;
}

struct Pki : UTestPki {
    Pki()
    {
        ca("Proxy Test CA") && leaf("server", "localhost", "subjectAltName=DNS:localhost", 2);
        std::error_code ec;
        std::filesystem::create_directory(f("no-certs"), ec);
        setenv("SSL_CERT_FILE", f("ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", f("no-certs").c_str(), 1);
    }
};

// Destroyed at exit, which takes its folder (keys included) with it.
Pki& pki()
{
    static Pki p;
    return p;
}

// The posture build's stack 0x7 (socket, proxy, TLS) to s_server through the proxy that the
// handler names (event 5), with the handler's credentials (event 6).
struct ThroughProxy {
    URecordingEventHandler handler;
    std::mutex mutex;
    std::vector<std::string> schemes, realms;
    unsigned short serverPort = uFreeLoopbackPort();
    std::unique_ptr<UChildProcess> server;
    std::unique_ptr<UChannelChain> chain;
    ThroughProxy(unsigned short a_nProxyPort, std::string a_user, std::string a_password)
    {
        server = std::make_unique<UChildProcess>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(serverPort),
                                     "-cert", pki().f("server.pem"), "-key", pki().f("server.key"), "-rev"});
        server->waitFor("ACCEPT");
        handler.setAction(
            [this, a_nProxyPort, a_user, a_password](DWORD type, DWORD, const void* ctx, const void*, const char*) {
                if (type == EVENT_TYPE_FIND_PROXY_FOR_URL) {
                    auto* info = static_cast<UProxyInfo*>(const_cast<void*>(ctx));
                    info->m_bUseHTTPProxy = true;
                    info->m_strProxyHost = "127.0.0.1";
                    info->m_nProxyPort = a_nProxyPort;
                    return 0;
                }
                if (type == EVENT_TYPE_REQUEST_PROXY_CREDENTIALS) {
                    const auto* rec = static_cast<const UProxyCredentialsRecord*>(ctx);
                    schemes.emplace_back(rec->m_pszText4);
                    realms.emplace_back(rec->m_pszText2);
                    return uGiveProxyCredentials(ctx, a_user.c_str(), a_password.c_str());
                }
                return 3;
            });
        IUEventHandler* previous = g_puEventHandler;
        g_puEventHandler = &handler; // the chain and its channels take it when they are made
        chain = std::make_unique<UChannelChain>();
        UPropertyList p;
        p.setVar("TunnelHost", "localhost");
        p.setVarAsUInt("TunnelPort", serverPort);
        chain->BuildChannels(0x7, p);
        g_puEventHandler = previous;
    }
    IUChannel* top() { return chain->asIUChannel(); }
    IUChannel* proxy() { return chain->getChannel(1); }
    bool echoes()
    {
        unsigned char text[] = "hello\n";
        if (top()->Write(text, 0, 6) != 6)
            return false;
        unsigned char buf[64] = {};
        std::string got;
        for (int i = 0; i < 50 && got.find('\n') == std::string::npos; ++i) {
            if (top()->isAvailable(100) <= 0)
                continue;
            const int n = top()->Read(buf, sizeof buf);
            if (n > 0)
                got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        }
        return got == "olleh\n";
    }
    std::string authType()
    {
        UPropertyList p;
        proxy()->getProperties(p);
        return std::string(p.getVar("ProxyAuthentication"));
    }
};

} // namespace

class SquidProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!uHaveSquid())
            GTEST_SKIP() << "squid or htpasswd is not installed";
        ASSERT_TRUE(pki().error.empty()) << pki().error;
    }
};

TEST_F(SquidProxy, BasicPassesAndWrongCredentialsEndIn407)
{
    URecordingLog log(LOGLEVEL_TRACE3);
    USquid squid(USquid::BASIC);
    ASSERT_TRUE(squid.ready) << squid.process->output();
    {
        ThroughProxy t(squid.port, "alice", "squid-pw-7");
        ASSERT_EQ(t.top()->Open(), 0) << t.top()->getLastChannelErrorString().GetString();
        EXPECT_TRUE(t.echoes());
        EXPECT_EQ(t.handler.count(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS), 1);
        EXPECT_EQ(t.realms, std::vector<std::string>{"corp"});
        EXPECT_EQ(t.authType(), "BASIC");
    }
    {
        ThroughProxy t(squid.port, "alice", "wrong-pw-3");
        EXPECT_EQ(t.top()->Open(), -1);
        EXPECT_EQ(t.proxy()->getLastChannelError(), 407u);
        EXPECT_EQ(t.handler.count(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS), 3);
    }
    for (const char* secret : {"squid-pw-7", "wrong-pw-3", "alice:squid-pw-7"})
        EXPECT_TRUE(uLinesShowingSecret(log.lines(), secret).empty()) << secret;
}

// NTLM through ntlm_fake_auth: one credential request, with and without squid's extra
// "Proxy-Connection: keep-alive" (its own answer says keep-alive only in "Connection").
TEST_F(SquidProxy, NtlmCompletesWithOneCredentialRequest)
{
    for (unsigned extra : {static_cast<unsigned>(USquid::KEEP_ALIVE_HEADER), 0u}) {
        SCOPED_TRACE(extra);
        URecordingLog log(LOGLEVEL_TRACE3);
        USquid squid(USquid::NTLM | extra);
        ASSERT_TRUE(squid.ready) << squid.process->output();
        ThroughProxy t(squid.port, "alice", "ntlm-pw-5");
        const int nOpen = t.top()->Open();
        EXPECT_EQ(nOpen, 0) << t.top()->getLastChannelErrorString().GetString();
        if (nOpen != 0)
            for (const std::string& l : log.lines())
                ADD_FAILURE() << l;
        ASSERT_EQ(nOpen, 0);
        EXPECT_TRUE(t.echoes());
        EXPECT_EQ(t.handler.count(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS), 1);
        EXPECT_EQ(t.authType(), "NTLM");
        EXPECT_TRUE(uLinesShowingSecret(log.lines(), "ntlm-pw-5").empty());
        EXPECT_EQ(log.count("Proxy-Authorization"), 0);
    }
}

TEST_F(SquidProxy, NtlmBesideBasicIsChosen)
{
    USquid squid(USquid::BASIC | USquid::NTLM);
    ASSERT_TRUE(squid.ready) << squid.process->output();
    ThroughProxy t(squid.port, "alice", "squid-pw-7");
    ASSERT_EQ(t.top()->Open(), 0);
    EXPECT_EQ(t.schemes, std::vector<std::string>{"NTLM"});
    EXPECT_EQ(t.realms, std::vector<std::string>{""});
    EXPECT_EQ(t.authType(), "NTLM");
}

// tinyproxy's Basic: its own answer to missing credentials (401 in older releases, 407 in
// 1.11) ends the Open with that status; the right credentials pass.
TEST(TinyProxy, BasicAuthentication)
{
    if (!haveProgram("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(pki().error.empty());
    UTempDir dir;
    const unsigned short port = uFreeLoopbackPort();
    {
        std::ofstream conf(dir.file("tinyproxy.conf"));
        conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\nBasicAuth alice tiny-pw-1\n"
             << "LogLevel Critical\n";
    }
    UChildProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", dir.file("tinyproxy.conf")});
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100; ++i) {
            USocketEx probe;
            probe.setHost("127.0.0.1");
            probe.setPort(port);
            if (probe.connect(1) == 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }()) << proxy.output();
    {
        ThroughProxy t(port, "alice", "tiny-pw-1");
        ASSERT_EQ(t.top()->Open(), 0);
        EXPECT_TRUE(t.echoes());
    }
    ThroughProxy t(port, "alice", "wrong");
    EXPECT_EQ(t.top()->Open(), -1);
    const DWORD status = t.proxy()->getLastChannelError();
    EXPECT_TRUE(status == 401u || status == 407u) << status;
}
