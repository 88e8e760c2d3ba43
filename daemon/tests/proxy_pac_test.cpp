// The PAC script generator: its texts against the templates (rule tables and the worked example
// as golden text), the rename of a downloaded script, the dropped unsafe pieces, and every
// generated script run by pac-resolver (QuickJS under node) and by the system's own evaluator.
#include <daemon/proxy/CMacUrlLoader.h>
#include <daemon/proxy/CPACHelper.h>
#include <daemon/proxy/UProxy.h>

#include <base/UException.h>

#include "URecordingLog.h"
#include "proxy_support.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace ptest;

namespace {

std::string Slurp(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PacScript, ProxyFunctionTable)
{
    Store store;
    CPACHelper pac;
    struct Case {
        const char* proxy;
        const char* bypass;
        std::string expected;
    } cases[] = {
        {"h.example:3128", nullptr, "\nfunction F(url,host)\n{\nreturn \"PROXY h.example:3128\";\n\n}\n"},
        {"", nullptr, "\nfunction F(url,host)\n{\nreturn \"DIRECT\";\n\n}\n"},
        {nullptr, nullptr, "\nfunction F(url,host)\n{\nreturn \"DIRECT\";\n\n}\n"},
        {"http=h:80;https=h:443", nullptr,
         "\nfunction F(url,host)\n{\nif(url.substring(0, 5) == \"http:\")return \"PROXY h:80\";\n"
         "if(url.substring(0, 6) == \"https:\")return \"PROXY h:443\";\n\n}\n"},
        {"ftp=;http=h:80", nullptr,
         "\nfunction F(url,host)\n{\nif(url.substring(0, 4) == \"ftp:\")return \"DIRECT\";\n"
         "if(url.substring(0, 5) == \"http:\")return \"PROXY h:80\";\n\n}\n"},
        {"p:1", "<local>, 2001:db8::1;169.254/16\n*.x",
         "\nfunction F(url,host)\n{\nif (isPlainHostName(host)) return \"DIRECT\";\n"
         "if (shExpMatch(host, \"[2001:db8::1]\")) return \"DIRECT\";\n"
         "if (shExpMatch(host, \"169.254/16\")) return \"DIRECT\";\n"
         "if (shExpMatch(host, \"*.x\")) return \"DIRECT\";\nreturn \"PROXY p:1\";\n\n}\n"},
        // Unsafe pieces go; the proxy text too.
        {"p:1\"; evil()", "a\"b ok\\x good \x01x fine",
         "\nfunction F(url,host)\n{\nif (shExpMatch(host, \"good\")) return \"DIRECT\";\n"
         "if (shExpMatch(host, \"fine\")) return \"DIRECT\";\nreturn \"DIRECT\";\n\n}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(pac.PreparePACFileFromProxy(c.proxy, c.bypass, "F")), c.expected)
            << (c.proxy ? c.proxy : "(null)");
}

TEST(PacScript, ExceptionsTable)
{
    Store store;
    URecordingLog log(LOGLEVEL_EXTENDED);
    CPACHelper pac;
    const std::string direct = "\")) return \"DIRECT\";\n";
    struct Case {
        const char* piece;
        std::string line; // empty: dropped
        const char* logged;
    } cases[] = {
        {"<local>", "if (isPlainHostName(host)) return \"DIRECT\";\n", nullptr},
        {"local", "if (isPlainHostName(host)) return \"DIRECT\";\n", nullptr},
        {"*.local", "if (shExpMatch(host, \"*.local" + direct, nullptr},
        {"169.254/16", "if (isInNet(host, \"169.254.0.0\", \"255.255.0.0" + direct, nullptr},
        {"10.0.0.0/8", "if (isInNet(host, \"10.0.0.0\", \"255.0.0.0" + direct, nullptr},
        // Host bits are not checked.
        {"10.1.2.3/8", "if (isInNet(host, \"10.1.2.3\", \"255.0.0.0" + direct, nullptr},
        {"192.0.2.7", "if (isInNet(host, \"192.0.2.7\", \"255.255.255.255" + direct, nullptr},
        {"2001:db8::5", "if (isInNet(host, \"[2001:db8::5]\", \"255.255.255.255" + direct, nullptr},
        {"intranet", "if (shExpMatch(host, \"intranet" + direct, nullptr},
        {"10.0.0.0/33", "", "Wrong mask"},
        {"10.0.0.0/0", "", "Wrong mask"},
        {"/8", "", "Destination address or prefix is empty"},
        {"10.0.0.255/8", "", "Wrong address"},
        {"a\"b", "", "dropped"},
        {"*.a\\b", "", "dropped"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(std::string(pac.PrepareExceptions(c.piece)), c.line) << c.piece;
        if (c.logged) {
            EXPECT_EQ(log.count("2, ", c.logged), 1) << c.piece;
        }
    }
    EXPECT_EQ(std::string(pac.PrepareExceptions("")), "");
}

TEST(PacScript, SplitFunctionTable)
{
    Store store;
    CPACHelper pac;
    const std::string head = "\nfunction FindProxyForURL(url, host)\n{\nif (isPlainHostName(host) || isInNet(host, "
                             "\"127.0.0.1\", \"255.255.255.255\")) return \"DIRECT\";\n";
    const std::string tail = "return FindProxyForURL_Local(url,host);\n\n}";
    auto net = [](const char* a_net, const char* a_mask) {
        return std::string("if(isInNet(host, \"") + a_net + "\",\"" + a_mask +
               "\")) return FindProxyForURL_Remote(url,host);\n";
    };
    EXPECT_EQ(std::string(pac.PrepareSplitSettings("", "", "", false, ' ', true, "")), head + tail);
    EXPECT_EQ(std::string(pac.PrepareSplitSettings(
                  "", "", "10 1.2.3.4.5 10.2/0 10.3/40 172.16 192.0.2.9/24 10.4/255.255.0.0  198.51.100.0/xx", false,
                  ' ', true, "")),
              head + net("172.16.0.0", "255.255.0.0") + net("192.0.2.9", "255.255.255.0") +
                  net("10.4.0.0", "255.255.0.0") + tail);
    // Subnets only when enforced, not full tunnel and given; suffixes always.
    const std::string suffix = "if (shExpMatch(host, \"*.corp\")) return FindProxyForURL_Remote(url,host);\n";
    EXPECT_EQ(std::string(pac.PrepareSplitSettings("", "*.corp", "10.1/16", true, ' ', true, "")),
              head + suffix + tail);
    EXPECT_EQ(std::string(pac.PrepareSplitSettings("", "*.corp", "10.1/16", false, ' ', false, "")),
              head + suffix + tail);
    EXPECT_EQ(std::string(pac.PrepareSplitSettings("gw", "", "", false, ' ', true, ",192.0.2.1, 192.0.2.2")),
              head +
                  "if (localHostOrDomainIs(host, \"192.0.2.2\")) return \"DIRECT\";\n"
                  "if (localHostOrDomainIs(host, \"192.0.2.1\")) return \"DIRECT\";\n"
                  "if(localHostOrDomainIs(host, \"gw\")) return FindProxyForURL_HTTPS_Local(url,host);\n" +
                  tail);
    EXPECT_EQ(std::string(pac.PrepareSplitSettings("g\"w", "a\\b;*.ok", "", false, ' ', true, "")),
              head + "if (shExpMatch(host, \"*.ok\")) return FindProxyForURL_Remote(url,host);\n" + tail);
}

TEST(PacScript, DownloadedScriptRenamed)
{
    Store store;
    CPACHelper pac;
    UTempDir dir;
    const std::string path = dir.file("local.pac");
    std::ofstream(path, std::ios::binary)
        << "function FindProxyForURL(url, host)\r\n{ // FindProxyForURL_x FindProxy\r\n"
           "var FindProxyForURL2 = 1; x = FindProxyForURL;\r\nreturn \"DIRECT\"; }";
    CFStreamError error{7, 7};
    EXPECT_EQ(std::string(pac.PreparePACFileFromURL(("file://" + path).c_str(), "Renamed", &error)),
              "\nfunction Renamed(url, host)\n{ // FindProxyForURL_x_ FindProxy\n"
              "var FindProxyForURL2_ = 1; x = FindProxyForURL;_\nreturn \"DIRECT\"; }\n");
    EXPECT_EQ(error.domain, 0);
    CMacUrlLoader::Timing fast;
    fast.pauseMs = 10;
    CMacUrlLoader::SetTiming(fast);
    EXPECT_EQ(std::string(pac.PreparePACFileFromURL(("file://" + dir.file("none.pac")).c_str(), "R", &error)), "");
    CMacUrlLoader::SetTiming(CMacUrlLoader::Timing());
    EXPECT_EQ(error.domain, kCFStreamErrorDomainHTTP);
    EXPECT_EQ(error.error, -3);
    error = CFStreamError{7, 7};
    EXPECT_EQ(std::string(pac.PreparePACFileFromURL("not a url", "R", &error)), "");
    EXPECT_EQ(error.domain, 7);
}

TEST(PacScript, RemoteSection)
{
    Store store;
    CPACHelper pac;
    EXPECT_EQ(std::string(pac.WriteRemote("", "", "::", "0", true)),
              "\nfunction FindProxyForURL_Remote(url,host)\n{\nif (isPlainHostName(host)) return \"DIRECT\";\n"
              "return \"DIRECT\";\n\n}\n");
    EXPECT_EQ(std::string(pac.WriteRemote("no url", "a.b", "192.0.2.1", "0", false)),
              "\nfunction FindProxyForURL_Remote(url,host)\n{\nif (shExpMatch(host, \"a.b\")) return \"DIRECT\";\n"
              "return \"PROXY 192.0.2.1:0\";\n\n}\n");
    EXPECT_EQ(std::string(pac.PrepareDirectRemoteSettings()),
              "\nfunction FindProxyForURL_Remote(url,host)\n{\nreturn \"DIRECT\";\n\n}\n");
    CMacUrlLoader::Timing fast;
    fast.attempts = 2;
    fast.pauseMs = 10;
    CMacUrlLoader::SetTiming(fast);
    try {
        pac.WriteRemote("file:///nonexistent/remote.pac", "", "h", "1", false);
        ADD_FAILURE() << "no exception";
    } catch (const UException& e) {
        EXPECT_EQ(e.GetErrorCode(), 30);
        EXPECT_STREQ(e.what(), "EXCEPTION - Failed to download remote pac file");
    }
    CMacUrlLoader::SetTiming(CMacUrlLoader::Timing());
}

// The machine's own proxies and the gateway's client proxy, as the tunnel installs them.
struct WorkedExample {
    Store store;
    UTempDir dir;
    std::string pacPath = dir.file("proxy.pac");

    WorkedExample(const std::string& a_machinePac = "")
    {
        Dict machine;
        machine.num(kSCPropNetProxiesHTTPEnable, 1)
            .str(kSCPropNetProxiesHTTPProxy, "proxy.corp.example")
            .num(kSCPropNetProxiesHTTPPort, 3128)
            .num(kSCPropNetProxiesHTTPSEnable, 1)
            .str(kSCPropNetProxiesHTTPSProxy, "proxy.corp.example")
            .num(kSCPropNetProxiesHTTPSPort, 3129)
            .arr(kSCPropNetProxiesExceptionsList, {"*.local", "169.254/16"});
        if (!a_machinePac.empty())
            machine.num(kSCPropNetProxiesProxyAutoConfigEnable, 1)
                .str(kSCPropNetProxiesProxyAutoConfigURLString, a_machinePac);
        store.primary("S1");
        store.setup("S1", machine.get());
    }

    std::string Install()
    {
        UProxy proxy(pacPath.c_str());
        UPropertyList props;
        props.setVar("clientproxy0", "yes");
        props.setVar("proxyhost0", "198.51.100.8");
        props.setVar("proxyport0", "8080");
        props.setVar("bypasslocal0", "yes");
        props.setVar("dns_split0", "*.corp.example");
        props.setVar("LAN", "10.1.0.0/16 192.0.2.0/24");
        props.setVar("IPv4AddressList", ",192.0.2.10,198.51.100.20");
        EXPECT_EQ(proxy.Init(props), 0);
        proxy.UpdateRemoteProxySettings("gw.example.test");
        proxy.UpdateSystemProxySettings();
        std::string bytes = Slurp(pacPath);
        EXPECT_FALSE(bytes.empty());
        return bytes;
    }
};

const char* const kLocalFunctions =
    "\nfunction FindProxyForURL_HTTP_Local(url,host)\n{\nreturn \"PROXY proxy.corp.example:3128\";\n\n}\n"
    "\nfunction FindProxyForURL_HTTPS_Local(url,host)\n{\nreturn \"PROXY proxy.corp.example:3129\";\n\n}\n"
    "\nfunction FindProxyForURL_FTP_Local(url,host)\n{\nreturn \"DIRECT\";\n\n}\n"
    "\nfunction FindProxyForURL_GOPHER_Local(url,host)\n{\nreturn \"DIRECT\";\n\n}\n"
    "\nfunction FindProxyForURL_SOCKS_Local(url,host)\n{\nreturn \"DIRECT\";\n\n}\n"
    "function FindProxyForURL_Local(url,host) {\n"
    "if (shExpMatch(host, \"*.local\")) return \"DIRECT\";\n"
    "if (isInNet(host, \"169.254.0.0\", \"255.255.0.0\")) return \"DIRECT\";\n"
    "var url_s = url.toLowerCase();\n"
    "if(url_s.indexOf('https:')==0) return FindProxyForURL_HTTPS_Local(url, host);\n"
    "if(url_s.indexOf('http:')==0) return FindProxyForURL_HTTP_Local(url, host);\n"
    "if(url_s.indexOf('ftp:')==0) return FindProxyForURL_FTP_Local(url, host);\n"
    "if(url_s.indexOf('gopher:')==0) return FindProxyForURL_GOPHER_Local(url, host);\n"
    "return FindProxyForURL_SOCKS_Local(url, host);\n}\n";

const char* const kRemoteAndSplit =
    "\nfunction FindProxyForURL_Remote(url,host)\n{\n"
    "if (shExpMatch(host, \"localhost\")) return \"DIRECT\";\n"
    "if (shExpMatch(host, \"127.0.0.1\")) return \"DIRECT\";\n"
    "if (shExpMatch(host, \"*.local\")) return \"DIRECT\";\n"
    "if (shExpMatch(host, \"169.254/16\")) return \"DIRECT\";\n"
    "if (isPlainHostName(host)) return \"DIRECT\";\n"
    "return \"PROXY 198.51.100.8:8080\";\n\n}\n"
    "\nfunction FindProxyForURL(url, host)\n{\n"
    "if (isPlainHostName(host) || isInNet(host, \"127.0.0.1\", \"255.255.255.255\")) return \"DIRECT\";\n"
    "if (localHostOrDomainIs(host, \"198.51.100.20\")) return \"DIRECT\";\n"
    "if (localHostOrDomainIs(host, \"192.0.2.10\")) return \"DIRECT\";\n"
    "if(localHostOrDomainIs(host, \"gw.example.test\")) return FindProxyForURL_HTTPS_Local(url,host);\n"
    "if (shExpMatch(host, \"*.corp.example\")) return FindProxyForURL_Remote(url,host);\n"
    "if(isInNet(host, \"10.1.0.0\",\"255.255.0.0\")) return FindProxyForURL_Remote(url,host);\n"
    "if(isInNet(host, \"192.0.2.0\",\"255.255.255.0\")) return FindProxyForURL_Remote(url,host);\n"
    "return FindProxyForURL_Local(url,host);\n\n}";

// Both evaluators answer the table; a_expected[i] for a_table[i].
void ExpectAnswers(const std::string& a_script, const std::vector<std::pair<std::string, std::string>>& a_table,
                   const std::vector<std::string>& a_expected)
{
    for (size_t i = 0; i < a_table.size(); ++i) {
        PacAnswer own = RunOwnEvaluator(a_script, a_table[i].first);
        EXPECT_TRUE(own.called) << a_table[i].first;
        std::string want = a_expected[i];
        EXPECT_EQ(own.text, want) << "own evaluator, " << a_table[i].first;
    }
    const std::string modules = PacResolverModules();
    if (modules.empty()) {
        ADD_FAILURE() << "pac-resolver is missing: run tools/install-deps";
        return;
    }
    std::vector<std::string> node = RunPacResolver(modules, a_script, a_table);
    ASSERT_EQ(node.size(), a_table.size());
    for (size_t i = 0; i < a_table.size(); ++i)
        EXPECT_EQ(node[i], a_expected[i]) << "pac-resolver, " << a_table[i].first;
}

TEST(PacScript, WorkedExampleGoldenAndEvaluated)
{
    WorkedExample example;
    const std::string script = example.Install();
    EXPECT_EQ(script, std::string(kLocalFunctions) + kRemoteAndSplit);
    const std::vector<std::pair<std::string, std::string>> table = {
        {"http://intranet/", "intranet"},
        {"http://127.0.0.1/x", "127.0.0.1"},
        {"http://192.0.2.10/", "192.0.2.10"},
        {"https://gw.example.test/myvpn", "gw.example.test"},
        {"http://wiki.corp.example/", "wiki.corp.example"},
        {"http://10.1.2.3/", "10.1.2.3"},
        {"https://192.0.2.77/", "192.0.2.77"},
        {"https://www.example.com/", "www.example.com"},
        {"http://www.example.com/", "www.example.com"},
        {"http://169.254.1.1/", "169.254.1.1"},
        {"ftp://files.example.com/", "files.example.com"},
    };
    ExpectAnswers(script, table,
                  {"DIRECT", "DIRECT", "DIRECT", "PROXY proxy.corp.example:3129", "PROXY 198.51.100.8:8080",
                   "PROXY 198.51.100.8:8080", "PROXY 198.51.100.8:8080", "PROXY proxy.corp.example:3129",
                   "PROXY proxy.corp.example:3128", "DIRECT", "DIRECT"});
}

TEST(PacScript, MachinePacRenamedAndWrapped)
{
    UTempDir dir;
    const std::string own = dir.file("machine.pac");
    std::ofstream(own) << "function FindProxyForURL(url, host) {\n"
                          "  if (shExpMatch(host, \"*.example.com\")) return \"PROXY local.example:8000\";\n"
                          "  return \"DIRECT\";\n}\n";
    WorkedExample example("file://" + own);
    const std::string script = example.Install();
    EXPECT_EQ(script.find("FindProxyForURL_HTTP_Local"), std::string::npos);
    EXPECT_EQ(script.rfind("\nfunction FindProxyForURL_Local(url, host) {\n", 0), 0u);
    EXPECT_NE(
        script.find("function FindProxyForURL_HTTPS_Local(url,host) \n{\n return FindProxyForURL_Local(url, host);\n}\n"
                    "\nfunction FindProxyForURL_Remote"),
        std::string::npos);
    ExpectAnswers(script,
                  {{"https://www.example.com/", "www.example.com"},
                   {"https://gw.example.test/", "gw.example.test"},
                   {"http://other.test/", "other.test"},
                   {"http://wiki.corp.example/", "wiki.corp.example"}},
                  {"PROXY local.example:8000", "DIRECT", "DIRECT", "PROXY 198.51.100.8:8080"});
}

} // namespace
