// The tunnel event handler: event 5 over system settings and PAC files served by Python (the
// sandboxed evaluator, tinyproxy as the proxy a PAC names), the channel chain's question, and
// event 6 from the keychain files, the cache and the credentials window, event 40 with the
// user's CA certificates.
#include <daemon/proxy/TunnelEventHandler.h>
#include <daemon/proxy/UserCACertificates.h>

#include <Security/SecKeychainFile.h>
#include <base/UCryptedString.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/UChannelChain.h>

#include "URecordingLog.h"
#include "proxy_support.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

using namespace ptest;

namespace {

// Reaches the members one request sets up, for the list walk on its own.
class Handler : public CTunnelEventHandler {
public:
    int Walk(CFArrayRef a_list, const char* a_url, UProxyInfo* a_info)
    {
        CFHolder<CFStringRef> s(S(a_url));
        m_cfTargetURL = CFURLCreateWithString(nullptr, s.get(), nullptr);
        m_pProxyInfo = a_info;
        int r = ParseProxiesArray(a_list, false);
        m_pProxyInfo = nullptr;
        CFRelease(m_cfTargetURL);
        m_cfTargetURL = nullptr;
        return r;
    }
};

struct Event5 : ::testing::Test {
    Store store;
    Servers servers;
    URecordingLog log{LOGLEVEL_EXTENDED};
    Handler handler;

    void SetUp() override { ASSERT_TRUE(servers.ok()); }
    void TearDown() override { CTunnelEventHandler::SetPacTimeout(20.0); }
    void Effective(const Dict& a_settings) { store.setUnmerged("State:/Network/Global/Proxies", a_settings.get()); }
    void Pac(const std::string& a_url)
    {
        Dict d;
        d.num(kSCPropNetProxiesProxyAutoConfigEnable, 1).str(kSCPropNetProxiesProxyAutoConfigURLString, a_url);
        Effective(d);
    }
    int Ask(const char* a_url, UProxyInfo& a_info)
    {
        return handler.HandleEvent(EVENT_TYPE_FIND_PROXY_FOR_URL, 0, &a_info, a_url, nullptr);
    }
};

TEST_F(Event5, SystemSettings)
{
    UProxyInfo info;
    EXPECT_EQ(Ask("https://gw.example.test/myvpn", info), 0); // no settings at all
    EXPECT_FALSE(info.m_bFlag1);
    EXPECT_FALSE(info.m_bUseHTTPProxy);
    EXPECT_EQ(log.count("No proxy for URL"), 1);

    Dict https;
    https.num(kSCPropNetProxiesHTTPSEnable, 1)
        .str(kSCPropNetProxiesHTTPSProxy, "proxy.example")
        .num(kSCPropNetProxiesHTTPSPort, 3129);
    Effective(https);
    UProxyInfo info2;
    EXPECT_EQ(Ask("https://gw.example.test/myvpn", info2), 0);
    EXPECT_TRUE(info2.m_bUseHTTPProxy);
    EXPECT_EQ(std::string(info2.m_strProxyHost), "proxy.example");
    EXPECT_EQ(info2.m_nProxyPort, 3129u);

    Dict http;
    http.num(kSCPropNetProxiesHTTPEnable, 1)
        .str(kSCPropNetProxiesHTTPProxy, "proxy.example")
        .num(kSCPropNetProxiesHTTPPort, 3128);
    Effective(http);
    UProxyInfo info3;
    EXPECT_EQ(Ask("http://gw.example.test/", info3), 3);
    EXPECT_FALSE(info3.m_bUseHTTPProxy);
    EXPECT_EQ(log.count("Skip unsupported proxy", "kCFProxyTypeHTTP"), 1);
    EXPECT_EQ(Ask("not a url", info3), 3);
}

TEST_F(Event5, PacDirectAndPacProxyThroughTinyproxy)
{
    servers.file("direct.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }");
    Pac(servers.url("/files/direct.pac"));
    UProxyInfo info;
    info.m_bUseHTTPProxy = true;
    EXPECT_EQ(Ask("https://gw.example.test/myvpn", info), 0);
    EXPECT_FALSE(info.m_bUseHTTPProxy);
    EXPECT_FALSE(info.m_bFlag1);

    // A PAC that answers only with a SOCKS proxy: answered, no proxy named.
    servers.file("socks.pac", "function FindProxyForURL(url, host) { return \"SOCKS 127.0.0.1:1080\"; }");
    Pac(servers.url("/files/socks.pac"));
    UProxyInfo socks;
    EXPECT_EQ(Ask("https://gw.example.test/myvpn", socks), 0);
    EXPECT_FALSE(socks.m_bUseHTTPProxy);

    UTempDir dir;
    const int port = uFreeLoopbackPort();
    std::ofstream(dir.file("tinyproxy.conf")) << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                                              << "ConnectPort " << servers.https << "\nLogLevel Info\n"
                                              << (geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "");
    UChildProcess proxy({"tinyproxy", "-d", "-c", dir.file("tinyproxy.conf")});
    ASSERT_TRUE(proxy.started());
    servers.file("proxy.pac", "function FindProxyForURL(url, host) {\n"
                              "  if (url.substring(0, 6) == \"https:\") return \"PROXY 127.0.0.1:" +
                                  std::to_string(port) +
                                  "\";\n"
                                  "  return \"DIRECT\";\n}\n");
    servers.file("ok.pac", "through the proxy");
    Pac(servers.url("/files/proxy.pac"));
    UProxyInfo info2;
    const std::string target = servers.url("/files/ok.pac", true);
    ASSERT_EQ(Ask(target.c_str(), info2), 0);
    ASSERT_TRUE(info2.m_bUseHTTPProxy);
    EXPECT_EQ(std::string(info2.m_strProxyHost), "127.0.0.1");
    EXPECT_EQ(info2.m_nProxyPort, static_cast<DWORD>(port));
    std::string out;
    int rc = -1;
    for (int i = 0; i < 50 && rc != 0; ++i) { // tinyproxy may still be starting
        rc = uRunProgram({"curl", "-sS", "--max-time", "10", "-x",
                          "http://" + std::string(info2.m_strProxyHost) + ":" + std::to_string(info2.m_nProxyPort),
                          "--cacert", servers.caFile(), target},
                         &out);
        if (rc != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "through the proxy");
}

TEST_F(Event5, SilentServerThenNextEntry)
{
    CTunnelEventHandler::SetPacTimeout(2.0);
    CFHolder<CFStringRef> pacText(S(servers.url("/silent")));
    CFHolder<CFURLRef> pacURL(CFURLCreateWithString(nullptr, pacText.get(), nullptr));
    Dict pac;
    pac.any(kCFProxyTypeKey, kCFProxyTypeAutoConfigurationURL).any(kCFProxyAutoConfigurationURLKey, pacURL.get());
    Dict https;
    https.any(kCFProxyTypeKey, kCFProxyTypeHTTPS)
        .str(kCFProxyHostNameKey, "next.example")
        .num(kCFProxyPortNumberKey, 8443);
    const void* entries[] = {pac.get(), https.get()};
    CFHolder<CFArrayRef> list(CFArrayCreate(nullptr, entries, 2, &kCFTypeArrayCallBacks));
    UProxyInfo info;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handler.Walk(list.get(), "https://gw.example.test/myvpn", &info), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(log.count("Failed to download pac file"), 1);
    EXPECT_EQ(std::string(info.m_strProxyHost), "next.example");
}

TEST_F(Event5, LateAnswerReachesNoRequest)
{
    CTunnelEventHandler::SetPacTimeout(1.0);
    // Answers after about 2 s of work, after the lookup has given up.
    servers.file("slow.pac", "function FindProxyForURL(url, host) {\n"
                             "  var end = new Date().getTime() + 2000; while (new Date().getTime() < end) {}\n"
                             "  return \"PROXY late.example:1\";\n}\n");
    Pac(servers.url("/files/slow.pac"));
    {
        auto info = std::make_unique<UProxyInfo>();
        EXPECT_EQ(Ask("https://gw.example.test/myvpn", *info), 3);
    } // the description is gone: a late write would be a use after free
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    CFRunLoopRunInMode(CFSTR("com.q7.proxyInfo"), 0.5, false);
    EXPECT_EQ(log.count("Callback"), 0);
    UProxyInfo next;
    servers.file("direct.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }");
    Pac(servers.url("/files/direct.pac"));
    EXPECT_EQ(Ask("https://gw.example.test/myvpn", next), 0);
    EXPECT_FALSE(next.m_bUseHTTPProxy);
}

TEST_F(Event5, EndlessScriptIsStopped)
{
    servers.file("loop.pac", "function FindProxyForURL(url, host) { while (true) {} }");
    Pac(servers.url("/files/loop.pac"));
    UProxyInfo info;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("https://gw.example.test/myvpn", info), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(log.count("Failed to get pac file", "308"), 1);
}

TEST_F(Event5, ChainAsksForTheTunnelURL)
{
    Dict https;
    https.num(kSCPropNetProxiesHTTPSEnable, 1)
        .str(kSCPropNetProxiesHTTPSProxy, "proxy.example")
        .num(kSCPropNetProxiesHTTPSPort, 3129);
    Effective(https);
    IUEventHandler* previous = g_puEventHandler;
    g_puEventHandler = GetTunnelEventHandler();
    {
        UChannelChain chain;
        UPropertyList props;
        props.setVar("TunnelHost", "gw.example.test");
        props.setVar("TunnelPort", "443");
        props.setVar("Location", "/myvpn");
        chain.BuildChannels(0x1 | 0x2 | 0x4, props);
    }
    g_puEventHandler = previous;
    EXPECT_EQ(log.count("Found proxies for url", "https://gw.example.test/myvpn"), 1);
    EXPECT_EQ(log.count("Use proxy:port", "proxy.example", "3129"), 1);
}

// The window's stand-in: answers with the texts given, or cancels.
struct Window {
    static inline int calls = 0;
    static inline std::string user, password;
    static inline bool cancel = false;
    static int Ask(const char*, CFStringRef* a_user, CFStringRef* a_password)
    {
        ++calls;
        if (cancel)
            return -1;
        *a_user = S(user);
        *a_password = S(password);
        return 0;
    }
};

struct Request {
    UProxyCredentialsHandle handle;
    CString user, domain, password;
    int Ask(CTunnelEventHandler& a_handler, const char* a_host = "proxy.example")
    {
        UProxyCredentialsRecord rec{"1", "2", a_host, "4", &handle, &user, &domain, &password};
        return a_handler.HandleEvent(EVENT_TYPE_REQUEST_PROXY_CREDENTIALS, 0, &rec, nullptr, nullptr);
    }
};

CString Protected(const char* a_clear)
{
    CString out;
    UCryptedString::EncryptString(a_clear, out);
    return out;
}

TEST(Event6, KeychainCacheWindowAndCancel)
{
    UTempDir dir;
    const std::string path = dir.file("login.keychain");
    keychain::InternetPassword item;
    item.server = "proxy.example";
    item.account = "kc-user";
    item.password = "kc-pass";
    item.protocol = keychain::fourCC("htsx");
    ASSERT_EQ(keychain::writeKeychainFile(path, {item}), 0);
    keychain::setTestSearchList({{path, geteuid()}});
    Window::calls = 0;
    Window::cancel = false;
    Window::user = "CORP\\alice\\x";
    Window::password = "typed";
    CTunnelEventHandler handler;
    handler.setAskCredentials(&Window::Ask);

    Request first;
    EXPECT_EQ(first.Ask(handler), 0);
    EXPECT_EQ(std::string(first.user), "kc-user");
    EXPECT_EQ(std::string(first.domain), "");
    EXPECT_EQ(std::string(first.password), std::string(Protected("kc-pass")));
    EXPECT_EQ(Window::calls, 0);

    Request other; // another caller, same request texts: the cache answers
    EXPECT_EQ(other.Ask(handler), 0);
    EXPECT_EQ(std::string(other.user), "kc-user");
    EXPECT_EQ(Window::calls, 0);

    // The same caller again with its handle: rejected, the window asks (not the keychain).
    EXPECT_EQ(first.Ask(handler), 0);
    EXPECT_EQ(Window::calls, 1);
    EXPECT_EQ(std::string(first.domain), "CORP");
    EXPECT_EQ(std::string(first.user), "alice\\x");
    EXPECT_EQ(std::string(first.password), std::string(Protected("typed")));

    Window::cancel = true;
    Request cancelled;
    EXPECT_NE(cancelled.Ask(handler, "other.example"), 0);
    EXPECT_TRUE(cancelled.user.IsEmpty());
    EXPECT_TRUE(cancelled.password.IsEmpty());
    keychain::setTestSearchList({});
}

TEST(Event6, UnsafeKeychainFileIsNotRead)
{
    UTempDir dir;
    const std::string path = dir.file("login.keychain");
    keychain::InternetPassword item;
    item.server = "proxy.example";
    item.account = "kc-user";
    item.password = "kc-pass";
    ASSERT_EQ(keychain::writeKeychainFile(path, {item}), 0);
    std::vector<keychain::InternetPassword> items;
    EXPECT_EQ(keychain::readKeychainFile(path, geteuid(), items), 0);
    EXPECT_EQ(keychain::readKeychainFile(path, geteuid() + 1, items), -2);
    chmod(path.c_str(), 0640);
    EXPECT_EQ(keychain::readKeychainFile(path, geteuid(), items), -2);
    chmod(path.c_str(), 0600);
    std::filesystem::create_symlink(path, dir.file("link.keychain"));
    EXPECT_EQ(keychain::readKeychainFile(dir.file("link.keychain"), geteuid(), items), -2);
    std::ofstream(dir.file("junk.keychain")) << "junk";
    chmod(dir.file("junk.keychain").c_str(), 0600);
    EXPECT_EQ(keychain::readKeychainFile(dir.file("junk.keychain"), geteuid(), items), -3);
    EXPECT_EQ(keychain::readKeychainFile(dir.file("none.keychain"), geteuid(), items), -1);

    chmod(path.c_str(), 0644);
    keychain::setTestSearchList({{path, geteuid()}});
    Window::calls = 0;
    Window::cancel = false;
    Window::user = "bob";
    Window::password = "pw";
    CTunnelEventHandler handler;
    handler.setAskCredentials(&Window::Ask);
    Request r;
    EXPECT_EQ(r.Ask(handler), 0);
    EXPECT_EQ(Window::calls, 1);
    EXPECT_EQ(std::string(r.user), "bob");
    keychain::setTestSearchList({});
}

// What a user names for the gateway's check reaches the library as text only: a FIFO never
// blocks the start, the size is bounded, a folder gives only its hashed entries, and one bad
// entry costs only itself.
TEST(Event40, UserCACertificatesAsTextNeverAPath)
{
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        std::function<void(const std::string&)> setup;
        const char* file;
        const char* dir;
        int err;
        const char* where; // the tail of the part not read
        std::vector<std::string> in, out;
    };
    auto write = [](const std::string& a_path, const std::string& a_text) { std::ofstream(a_path) << a_text; };
    const std::vector<Row> rows = {
        {"nothing named", [](const std::string&) {}, "", "", 0, "", {}, {}},
        {"a file",
         [&](const std::string& d) { write(d + "/ca.pem", "FILE-CA"); },
         "ca.pem",
         "",
         0,
         "",
         {"FILE-CA"},
         {}},
        {"a FIFO",
         [](const std::string& d) { ::mkfifo((d + "/fifo").c_str(), 0600); },
         "fifo",
         "",
         EINVAL,
         "fifo",
         {},
         {}},
        {"too large",
         [&](const std::string& d) { write(d + "/big.pem", std::string(kMaxUserCABytes + 1, 'x')); },
         "big.pem",
         "",
         EFBIG,
         "big.pem",
         {},
         {"x"}},
        {"the bound is for the file and the folder together",
         [&](const std::string& d) {
             write(d + "/full.pem", std::string(kMaxUserCABytes, 'y'));
             fs::create_directory(d + "/certs");
             write(d + "/certs/0123abcd.0", "OVER-THE-BOUND");
         },
         "full.pem",
         "certs",
         EFBIG,
         "0123abcd.0",
         {"yyyy"},
         {"OVER-THE-BOUND"}},
        {"a rehashed folder",
         [&](const std::string& d) {
             fs::create_directory(d + "/certs");
             write(d + "/certs/ca.pem", "UNHASHED");
             write(d + "/certs/0123abcd.r0", "REVOCATION-LIST");
             write(d + "/certs/0123ABCD.0", "UPPER-CASE");
             write(d + "/certs/0123abcd.0", "HASHED-CA");
             fs::create_symlink("ca.pem", d + "/certs/89abcdef.0");
         },
         "",
         "certs",
         0,
         "",
         {"HASHED-CA", "UNHASHED"},
         {"REVOCATION-LIST", "UPPER-CASE"}},
        {"a bad entry and a missing file",
         [&](const std::string& d) {
             fs::create_directory(d + "/certs");
             fs::create_symlink("gone.pem", d + "/certs/0123abcd.0");
             write(d + "/certs/0123abcd.1", "SECOND-CA");
         },
         "missing.pem",
         "certs",
         ENOENT,
         "missing.pem",
         {"SECOND-CA"},
         {}},
        {"a folder that is a file",
         [&](const std::string& d) { write(d + "/plain", "PLAIN"); },
         "",
         "plain",
         ENOTDIR,
         "plain",
         {},
         {"PLAIN"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UTempDir dir;
        row.setup(dir.path());
        auto named = [&](const char* a_name) { return *a_name ? CString(dir.file(a_name).c_str()) : CString(); };
        std::string text = "stale";
        CString where;
        EXPECT_EQ(ReadUserCACertificates(named(row.file), named(row.dir), text, where), row.err);
        if (*row.where) {
            EXPECT_TRUE(where.toStdString().ends_with(row.where)) << where.toStdString();
        }
        for (const std::string& t : row.in)
            EXPECT_NE(text.find(t), std::string::npos) << t;
        for (const std::string& t : row.out)
            EXPECT_EQ(text.find(t), std::string::npos) << t;
        if (row.in.empty()) {
            EXPECT_EQ(text, "");
        }
    }

    // The handler hands over the text and never a path.
    CTunnelEventHandler handler;
    handler.SetUserCACertificates("-----BEGIN CERTIFICATE-----\nUSER\n");
    CString answer = "/etc/shadow";
    EXPECT_EQ(uEventHandlerGetCACert(&handler, U_CA_CERT_FILE, answer), 0);
    EXPECT_EQ(answer.toStdString(), "");
    EXPECT_EQ(uEventHandlerGetCACert(&handler, U_CA_CERT_DIR, answer), 0);
    EXPECT_EQ(answer.toStdString(), "");
    EXPECT_EQ(uEventHandlerGetCACert(&handler, U_CA_CERT_PEM, answer), 0);
    EXPECT_EQ(answer.toStdString(), "-----BEGIN CERTIFICATE-----\nUSER\n");
}

} // namespace
