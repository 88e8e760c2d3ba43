// The plug-in in a real QWebView (QtWebKit) in a bundle-shaped host under Xvfb, on the fake
// gateway's page over TLS, with the real vettor at the host's "Contents/Helpers/Vettor", all as
// nobody inside the sandbox: the rounds the gateway asks for, the signed client data (HMAC
// checked by openssl), packages (signed by openssl, installed by vettor), the error page for
// each refusal, and leaving the page in the middle of a check.
#include "SignedCaller.h"
#include "TestPki.h"
#include "VettorProcess.h"
#include "UFakeGateway.h"

#include <netns/Sandbox.h>
#include <xvfb/Xvfb.h>

#include <Security/SecIdentityStore.h>
#include <base/CRFCBase64.h>
#include <base/URLCoding.h>

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using posturetest::Child;

const char kWork[] = "/tmp/lumogw";
const char kRoot[] = "/tmp/lumohost";
const char kPage[] = "https://gw.example.test/rovir/inspect.php3";
const char kSid[] = "5e55c0de5e55c0de5e55c0de5e55c0de";

std::string Contents()
{
    return std::string(kRoot) + "/Host.app/Contents";
}
std::string Home()
{
    return std::string(kRoot) + "/home";
}

std::string Tool(const std::vector<std::string>& a_argv, const std::string& a_input = "")
{
    Child c(a_argv, {"PATH=/usr/bin:/bin"});
    c.write(a_input);
    c.closeInput();
    const std::string out = c.readAll(std::chrono::seconds(60));
    EXPECT_EQ(c.wait(), 0) << a_argv[0];
    return out;
}

std::string Decode(const std::string& a_b64)
{
    return Tool({"/usr/bin/openssl", "base64", "-d", "-A"}, a_b64);
}

std::string JsonString(const std::string& a_text)
{
    std::string out = "\"";
    for (char c : a_text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void Scenario(const std::string& a_json)
{
    fakegw::Control("POST", "/scenario", a_json);
}

void Replies(const std::vector<std::string>& a_replies)
{
    std::string json = "{\"agent_replies\": [";
    for (size_t i = 0; i < a_replies.size(); ++i)
        json += (i ? "," : "") + (a_replies[i].rfind("{", 0) == 0 ? a_replies[i] : JsonString(a_replies[i]));
    Scenario(json + "]}");
}

void Chown(const std::string& a_path)
{
    ASSERT_EQ(::chown(a_path.c_str(), 65534, 65534), 0) << a_path;
}

// Inside the sandbox: names, the gateway's CA in the system store, the client-data key, the
// bundle, nobody's home, an X server.
class Page : public ::testing::Test {
protected:
    static netns::SandboxOptions Options()
    {
        return fakegw::Options(kWork,
                               {"--cert-name", "gw.example.test", "--download-dir", std::string(kWork) + "/packages"});
    }

    void Prepare()
    {
        ASSERT_TRUE(fakegw::WaitForReady(kWork));
        std::ofstream("/etc/hosts", std::ios::app) << "192.0.2.1 gw.example.test\n";
        const std::string hash =
            Tool({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", std::string(kWork) + "/certs/ca.pem"});
        fs::copy_file(std::string(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash.substr(0, hash.find('\n')) + ".0",
                      fs::copy_options::overwrite_existing);
        const std::string keyDir = "/Library/Application Support/V7Adivirev";
        fs::create_directories(keyDir);
        fs::copy_file(std::string(VPN_SOURCE_DIR) + "/etc/client_data.key", keyDir + "/client_data.key",
                      fs::copy_options::overwrite_existing);
        ::chmod((keyDir + "/client_data.key").c_str(), 0644);
        fs::create_directories(std::string(kWork) + "/packages");
        fs::create_directories(Contents() + "/MacOS");
        fs::create_directories(Contents() + "/Helpers");
        fs::create_directories(Contents() + "/PlugIns");
        fs::copy(LUMO_BUNDLE, Contents() + "/PlugIns/lumohost.plugin",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::copy_file(VETTOR_PATH, Contents() + "/Helpers/Vettor", fs::copy_options::overwrite_existing);
        fs::copy_file(LUMO_HOST_PATH, Contents() + "/MacOS/Host", fs::copy_options::overwrite_existing);
        for (const auto& p : fs::recursive_directory_iterator(kRoot))
            ::chmod(p.path().c_str(), 0755);
        ::chmod(kRoot, 0755);
        for (const char* sub : {"", "/Library", "/Library/Logs", "/Library/Logs/V7Adivirev", "/run"}) {
            fs::create_directories(Home() + sub);
            Chown(Home() + sub);
        }
        ::chmod((Home() + "/run").c_str(), 0700);
        StartX();
    }

    // An X server for nobody's host; a server that fails to come up (a display number taken
    // meanwhile) is started again.
    void StartX()
    {
        for (int attempt = 0; attempt < 5 && m_display.empty(); ++attempt) {
            const xvfb::Server server = xvfb::Start("1024x768x24", {"-ac"});
            ASSERT_GT(server.pid, 0);
            m_xvfb = server.pid;
            const std::string number = server.display.empty() ? std::string() : server.display.substr(1);
            bool up = false;
            for (int i = 0; i < 100 && !number.empty() && !up; ++i) {
                up = ::waitpid(m_xvfb, nullptr, WNOHANG) == 0 && xvfb::Listening(server.display);
                if (!up)
                    ::usleep(20000);
            }
            if (up) {
                m_display = ":" + number;
            } else {
                ::kill(m_xvfb, SIGTERM);
                ::waitpid(m_xvfb, nullptr, 0);
                m_xvfb = -1;
            }
        }
        ASSERT_FALSE(m_display.empty()) << "Xvfb did not start";
    }

    void TearDown() override
    {
        if (m_xvfb > 0) {
            ::kill(m_xvfb, SIGTERM);
            ::waitpid(m_xvfb, nullptr, 0);
        }
    }

    // The host as nobody on the page; its output lines.
    std::string Host(const std::vector<std::string>& a_args)
    {
        std::vector<std::string> argv = {"/usr/bin/setpriv",
                                         "--reuid=nobody",
                                         "--regid=nogroup",
                                         "--clear-groups",
                                         Contents() + "/MacOS/Host",
                                         kPage,
                                         "--timeout",
                                         "60000"};
        argv.insert(argv.end(), a_args.begin(), a_args.end());
        Child c(argv, {"HOME=" + Home(), "PATH=/usr/bin:/bin", "DISPLAY=" + m_display, "QT_QPA_PLATFORM=xcb",
                       "XDG_RUNTIME_DIR=" + Home() + "/run", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                       "TSAN_OPTIONS=report_signal_unsafe=0", "QT_NO_GLIB=1"});
        c.closeInput();
        const std::string out = c.readAll(std::chrono::seconds(90));
        EXPECT_EQ(c.wait(), 0) << out;
        return out;
    }

    // The gateway's records of one kind, from a_from on.
    std::vector<pt::ptree> Records(const std::string& a_kind)
    {
        std::vector<pt::ptree> out;
        std::ifstream log(std::string(kWork) + "/requests.jsonl");
        size_t i = 0;
        for (std::string line; std::getline(log, line); ++i) {
            if (i < m_logStart)
                continue;
            pt::ptree e = fakegw::Json(line);
            if (e.get<std::string>("kind", "") == a_kind)
                out.push_back(e);
        }
        return out;
    }
    void MarkLog()
    {
        std::ifstream log(std::string(kWork) + "/requests.jsonl");
        m_logStart = 0;
        for (std::string line; std::getline(log, line);)
            ++m_logStart;
    }

    // The client data of an agent post, decoded: its fields, with the HMAC checked by openssl.
    std::map<std::string, std::string> ClientData(const std::string& a_b64)
    {
        const std::string text = Decode(a_b64);
        const size_t sig = text.find("&signature=");
        EXPECT_NE(sig, std::string::npos) << text;
        if (sig == std::string::npos)
            return {};
        const std::string body = text.substr(0, sig);
        std::string key;
        std::ifstream in(std::string(VPN_SOURCE_DIR) + "/etc/client_data.key");
        for (char ch; in.get(ch);)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                key += ch;
        const std::string mac =
            Tool({"/usr/bin/openssl", "dgst", "-md5", "-mac", "HMAC", "-macopt", "hexkey:" + key, "-binary"}, body);
        EXPECT_EQ(text.substr(sig + 11),
                  CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(mac.data()), static_cast<int>(mac.size()))
                      .toStdString());
        std::map<std::string, std::string> fields;
        std::istringstream parts(body);
        for (std::string kv; std::getline(parts, kv, '&');) {
            const size_t eq = kv.find('=');
            fields[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
        }
        return fields;
    }

    // A tar package with one file, its signature by a_key of the throw-away package PKI.
    std::string MakePackage(const std::string& a_name, const std::string& a_key)
    {
        const std::string dir = std::string(kWork) + "/src";
        fs::create_directories(dir);
        std::ofstream(dir + "/inspector.txt") << "inspector " << a_name << "\n";
        const std::string package = std::string(kWork) + "/packages/" + a_name;
        Tool({"/usr/bin/tar", "-cf", package, "-C", dir, "inspector.txt"});
        ::chmod(package.c_str(), 0644);
        const std::string raw = Tool(
            {"/usr/bin/openssl", "dgst", "-md5", "-sign", std::string(VPN_PACKAGE_TEST_PKI) + "/" + a_key, package});
        return CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()))
            .toStdString();
    }

    static std::vector<std::string> TmpPackages()
    {
        std::vector<std::string> out;
        for (const auto& p : fs::directory_iterator("/tmp"))
            if (p.path().filename().string().rfind("q7pkg", 0) == 0)
                out.push_back(p.path());
        return out;
    }

    static std::string VettorLog()
    {
        std::string all;
        for (const auto& p : fs::directory_iterator(Home() + "/Library/Logs/V7Adivirev")) {
            std::ifstream log(p.path());
            std::stringstream text;
            text << log.rdbuf();
            all += p.path().string() + ":\n" + text.str();
        }
        return all;
    }

    static std::string PlugInLog()
    {
        std::ifstream log(Home() + "/Library/Logs/V7Adivirev/varo.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    void Rounds(bool a_setuid);

    pid_t m_xvfb = -1;
    std::string m_display;
    size_t m_logStart = 0;
};

std::string Round(const std::string& a_id, const std::string& a_name, const std::string& a_data,
                  const std::string& a_extra = "")
{
    return "<session>" + std::string(kSid) +
           "</session><device_info>D3v</device_info><security_token>T0k</security_token>"
           "<inspector_id>" +
           a_id + "</inspector_id><inspector_name>" + a_name +
           "</inspector_name>"
           "<inspector_inspection_method>policy_server</inspector_inspection_method><inspector_data>" +
           a_data + "</inspector_data>" + a_extra;
}

// The rounds of one exchange; a_setuid: vettor installed root-owned 4755, the host signed for
// the build's team and set-gid to the callers' group (vettor refuses other callers as root).
void Page::Rounds(bool a_setuid)
{
    Prepare();
    if (HasFatalFailure())
        return;
    const std::string inspectors =
        a_setuid ? "/Library/V7Adivirev/Inspectors" : Home() + "/Library/V7Adivirev/Inspectors";
    if (a_setuid) {
        ASSERT_EQ(::chown((Contents() + "/Helpers/Vettor").c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod((Contents() + "/Helpers/Vettor").c_str(), 04755), 0);
        const std::string pki = VPN_CODESIGN_TEST_PKI;
        Tool({"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", Contents() + "/MacOS/Host",
              "-signer", pki + "/signer.pem", "-inkey", pki + "/signer.key", "-out", Contents() + "/MacOS/Host.sig"});
        ::chmod((Contents() + "/MacOS/Host.sig").c_str(), 0644);
        ASSERT_TRUE(posturetest::MakeCaller(Contents() + "/MacOS/Host"));
        // Set-gid, the host takes its user's home from the account, not from HOME.
        std::ifstream in("/etc/passwd");
        std::string passwd, line;
        while (std::getline(in, line)) {
            if (line.rfind("nobody:", 0) == 0) {
                std::vector<std::string> fields;
                std::stringstream split(line);
                for (std::string f; std::getline(split, f, ':');)
                    fields.push_back(f);
                ASSERT_GE(fields.size(), 6u) << line;
                fields[5] = Home();
                line.clear();
                for (size_t i = 0; i < fields.size(); ++i)
                    line += (i == 0 ? "" : ":") + fields[i];
            }
            passwd += line + "\n";
        }
        in.close();
        std::ofstream("/etc/passwd", std::ios::trunc) << passwd;
    }
    const std::string signature = MakePackage("inspector.tar", "package.key");
    const std::string sleeper = std::string(kRoot) + "/zzsleeper";
    fs::copy_file("/bin/sleep", sleeper, fs::copy_options::overwrite_existing);
    Child running({sleeper, "120"}, {"PATH=/usr/bin:/bin"});
    const std::string checked = std::string(kRoot) + "/checked.txt";
    std::ofstream(checked) << "checked\n";
    ::chmod(checked.c_str(), 0644);
    std::string encodedPath;
    for (char c : checked)
        encodedPath += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "%" + [&] {
            char b[3];
            std::snprintf(b, 3, "%02X", static_cast<unsigned char>(c));
            return std::string(b);
        }();

    // A machine identity in nobody's login keychain, for the in-process certificate round.
    posturetest::Pki pki;
    pki.ca("ca", "/CN=Machine CA");
    pki.issue("machine", "/CN=machine", "ca", "0A");
    {
        keychain::KeychainContents contents;
        keychain::CertificateItem item;
        item.certificate = pki.der("machine");
        item.privateKey = pki.keyDer("machine");
        contents.certificates = {item};
        fs::create_directories(Home() + "/Library/Keychains");
        Chown(Home() + "/Library/Keychains");
        const std::string file = Home() + "/Library/Keychains/login.keychain";
        ASSERT_EQ(keychain::writeKeychainFile(file, contents), 0);
        Chown(file);
        ::chmod(file.c_str(), 0600);
    }
    const std::string nonce = "0123456789abcdef";
    const std::string certRequest = "nonce=" + CRFCBase64::Encode(nonce.c_str()).toStdString() + "&cert_info=" +
                                    URLEncode(CString("STORE_NAME:MY&MATCH_RULE:3&ALLOW_ELEVATION:0")).toStdString();

    Scenario(
        R"({"inspection_page": {"clientdata": "ignored&client_data=Rmlyc3Q=", "session": "5e55c0de5e55c0de5e55c0de5e55c0de"}})");
    Replies({
        // An inspector newer than the installed (none): the package first, then the check.
        Round("process_checker_inspector", "Proc+It%27s", "%22zzsleeper%22",
              "<inspector_version>1.0.0.1</inspector_version><inspector_package_url>/public/download/inspector.tar"
              "</inspector_package_url><inspector_package_signature>" +
                  signature + "</inspector_package_signature>"),
        // Installed 1.0.0.1 (as command 3 reports) is older: the package again, then the check.
        Round(
            "file_checker_inspector", "Files", "files&count=1&name1=" + encodedPath,
            "<inspector_version>1.0.0.2</inspector_version><inspector_continuous_check>1</inspector_continuous_check>"
            "<inspector_package_url>/public/download/inspector.tar</inspector_package_url><inspector_package_signature>" +
                signature +
                "</inspector_package_signature>"
                "<inspector_nonce>n0nce</inspector_nonce>"),
        Round("machine_info_checker_inspector", "Machine", "x", "<inspector_version>1.0.0.0</inspector_version>"),
        Round("machine_cert_checker_inspector", "Certificate", certRequest,
              "<inspector_version>1.0.0.0</inspector_version>"),
        Round("Process_checker_inspector", "Unknown", "x"),
        "<session>" + std::string(kSid) +
            "</session><last_agent>\n 1 \n</last_agent><URL>https://gw.example.test/my.policy</URL>",
    });
    MarkLog();
    const std::string shot = Home() + "/settext.png";
    const std::string out = Host({"--done", "/my.policy", "--screenshot", shot, "--own-child"});
    EXPECT_NE(out.find("plugins: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("title: settext:Proc It's\n"), std::string::npos) << out;
    EXPECT_NE(out.find("own child: reaped\n"), std::string::npos) << out;
    EXPECT_NE(out.find("zombies: 0\n"), std::string::npos) << out;

    const auto posts = Records("agent");
    ASSERT_EQ(posts.size(), 6u) << out << PlugInLog();
    auto clientData = [](const pt::ptree& a_post) {
        const std::string body = a_post.get<std::string>("body");
        EXPECT_EQ(body.rfind("version=2.0&client_data=", 0), 0u) << body;
        return body.substr(std::min(body.size(), std::string("version=2.0&client_data=").size()));
    };
    EXPECT_EQ(clientData(posts[0]), "Rmlyc3Q=") << "the text after the first client_data=";
    const std::string agent = posts[0].get<std::string>("user_agent");
    EXPECT_EQ(agent.rfind("Mozilla/", 0), 0u) << agent;
    EXPECT_EQ(agent.substr(agent.size() - 18), " Safari/VaroClient") << agent;

    const auto process = ClientData(clientData(posts[1]));
    EXPECT_EQ(process.at("session"), kSid);
    EXPECT_EQ(process.at("device_info"), "D3v");
    EXPECT_EQ(process.at("token"), "T0k");
    EXPECT_EQ(Decode(process.at("agent_result")), "result=1");
    const auto file = ClientData(clientData(posts[2]));
    EXPECT_NE(Decode(file.at("agent_result")).find("exist_0=true"), std::string::npos)
        << Decode(file.at("agent_result")) << VettorLog();
    const auto info = ClientData(clientData(posts[3]));
    EXPECT_NE(Decode(info.at("agent_result")).find("veth"), std::string::npos) << Decode(info.at("agent_result"));
    // The certificate round: the nonce signed with the identity's key, verified by openssl.
    const std::string cert = Decode(ClientData(clientData(posts[4])).at("agent_result"));
    ASSERT_EQ(cert.rfind("result=1&extended_result=", 0), 0u) << cert;
    const std::string extended = Decode(cert.substr(25));
    ASSERT_EQ(extended.rfind("&SignedNonce:", 0), 0u) << extended;
    const size_t end = extended.find('&', 13);
    std::ofstream(pki.path("nonce"), std::ios::binary) << nonce;
    std::ofstream(pki.path("sig"), std::ios::binary) << Decode(extended.substr(13, end - 13));
    EXPECT_NE(Tool({"/usr/bin/openssl", "pkeyutl", "-verify", "-certin", "-inkey", pki.path("machine.pem"), "-pkeyopt",
                    "digest:md5", "-in", pki.path("nonce"), "-sigfile", pki.path("sig")})
                  .find("Signature Verified Successfully"),
              std::string::npos);
    const auto unknown = ClientData(clientData(posts[5]));
    EXPECT_EQ(Decode(unknown.at("agent_result")), "result=0") << "ids are case-sensitive";

    // The page's own post at the last agent: the signed client data of the final state.
    const auto policy = Records("policy");
    ASSERT_EQ(policy.size(), 1u);
    const auto last = ClientData(policy[0].get<std::string>("form.client_data"));
    EXPECT_EQ(last.at("session"), kSid);
    EXPECT_EQ(last.at("agent_result"), "");

    std::ifstream ver(inspectors + "/OesisInspector.ver");
    std::string installed;
    std::getline(ver, installed);
    EXPECT_EQ(installed, "1.0.0.2");
    EXPECT_TRUE(fs::exists(inspectors + "/inspector.txt"));
    size_t downloads = 0;
    for (const auto& r : Records("portal"))
        downloads += r.get<std::string>("path", "") == "/public/download/inspector.tar";
    EXPECT_EQ(downloads, 2u) << "none installed, then an older one";
    EXPECT_TRUE(TmpPackages().empty());
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 2000u);
    const std::string identify = Tool({"/usr/bin/identify", "-format", "%w %h", shot});
    EXPECT_EQ(identify, "800 500");
    std::ifstream log(Home() + "/Library/Logs/V7Adivirev/varo.log");
    std::stringstream logText;
    logText << log.rdbuf();
    EXPECT_NE(logText.str().find("varo"), std::string::npos);
    EXPECT_NE(logText.str().find("InspectionHost, Plugin initialized"), std::string::npos);
    EXPECT_EQ(logText.str().find(kSid), std::string::npos) << "no session id in the log";
}

TEST_F(Page, InspectionRoundsWithVettor)
{
    SANDBOX_RUN_INSIDE(Options());
    Rounds(false);
}

TEST_F(Page, InspectionRoundsWithSetUidVettorAndASignedHost)
{
    SANDBOX_RUN_INSIDE(Options());
    Rounds(true);
}

} // namespace

namespace {

// The refusals and ends of the exchange: each run ends on the error page (its number and the
// Base64 of the inspector id that was current) or at the policy post.
TEST_F(Page, EndsAndRefusals)
{
    SANDBOX_RUN_INSIDE(Options());
    Prepare();
    if (HasFatalFailure())
        return;
    const std::string signature = MakePackage("inspector.tar", "package.key");
    // An id no inspector serves, once its package is in place: "result=0".
    const std::string unknown =
        Round("zz_inspector", "Z", "x",
              "<inspector_version>1.0.0.0</inspector_version><inspector_package_url>/public/download/"
              "inspector.tar</inspector_package_url><inspector_package_signature>" +
                  signature + "</inspector_package_signature>");
    struct Case {
        const char* name;
        std::string page; // inspection_page attributes
        std::vector<std::string> replies;
        std::string portalBody;  // scenario portal_body
        const char* errorNumber; // null: ends at the policy post
        std::string lastAgent;
        size_t posts;
    };
    const std::string done = "<last_agent>0</last_agent><URL>https://gw.example.test/my.policy</URL>";
    const Case cases[] = {
        {"webtop redirect in capitals",
         "{}",
         {R"({"redirect": "https://gw.example.test/ROVIR/WEBTOP.EUI?x=1"})"},
         R"({"/ROVIR/WEBTOP.EUI": ")" + Round("zz_inspector", "Z", "x") + done + R"("})",
         nullptr,
         "",
         1},
        {"logout redirect",
         "{}",
         {unknown, R"({"redirect": "https://gw.example.test/rovir/hangup.php3"})"},
         "{}",
         "-10012",
         CRFCBase64::Encode("zz_inspector").toStdString(),
         2},
        {"agent host in other case",
         R"({"agenturl": "https://GW.example.test/my.policy_host"})",
         {},
         "{}",
         "-10011",
         "",
         0},
        {"http agent from an https page",
         R"({"agenturl": "http://gw.example.test/my.policy_host"})",
         {},
         "{}",
         "-10011",
         "",
         0},
        {"agent on another host", R"({"agenturl": "https://192.0.2.1/my.policy_host"})", {}, "{}", "-10011", "", 0},
        {"no agent URL", R"({"agenturl": null})", {}, "{}", "-10011", "", 0},
        {"gateway error status", "{}", {R"({"status": 500})"}, "{}", "-10012", "", 1},
        {"skipped reply, then the last",
         "{}",
         {"<session>s2</session>", "<last_agent>1</last_agent><URL>https://gw.example.test/my.policy</URL>"},
         "{}",
         nullptr,
         "",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario(R"({"inspection_page": null, "portal_body": null})");
        Scenario(R"({"inspection_page": )" + c.page + R"(, "portal_body": )" + c.portalBody + "}");
        Replies(c.replies);
        MarkLog();
        const std::string out = Host({"--done", c.errorNumber ? "/policy/show_error.php3" : "/my.policy"});
        EXPECT_EQ(Records("agent").size(), c.posts) << out << PlugInLog();
        if (c.errorNumber) {
            const auto errors = Records("error_page");
            ASSERT_EQ(errors.size(), 1u) << out;
            EXPECT_EQ(errors[0].get<std::string>("error_number"), c.errorNumber);
            EXPECT_EQ(errors[0].get<std::string>("last_agent", ""), c.lastAgent);
            EXPECT_TRUE(Records("policy").empty());
        } else {
            ASSERT_EQ(Records("policy").size(), 1u) << out << PlugInLog();
            EXPECT_TRUE(Records("error_page").empty());
        }
    }
}

// Packages: refused signatures and failed downloads reach the error page, nothing is installed
// and no temporary file is left; leaving the page in the middle of a check is clean.
TEST_F(Page, PackagesAndLeavingThePage)
{
    SANDBOX_RUN_INSIDE(Options());
    Prepare();
    if (HasFatalFailure())
        return;
    const std::string good = MakePackage("good.tar", "package.key");
    const std::string foreign = MakePackage("foreign.tar", "other.key");
    auto withPackage = [](const std::string& a_url, const std::string& a_signature) {
        return Round("process_checker_inspector", "P", "%22nothing%22",
                     "<inspector_version>3.0.0.0</inspector_version><inspector_package_url>" + a_url +
                         "</inspector_package_url>" + a_signature);
    };
    struct Case {
        const char* name;
        std::string reply;
        const char* errorNumber;
    } cases[] = {
        {"foreign signer",
         withPackage("/public/download/foreign.tar",
                     "<inspector_package_signature>" + foreign + "</inspector_package_signature>"),
         "-10007"},
        {"signature of another package",
         withPackage("/public/download/foreign.tar",
                     "<inspector_package_signature>" + good + "</inspector_package_signature>"),
         "-10007"},
        {"no signature", withPackage("/public/download/good.tar", ""), "-10007"},
        {"404",
         withPackage("/public/download/missing.tar",
                     "<inspector_package_signature>" + good + "</inspector_package_signature>"),
         "-10004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replies({c.reply});
        MarkLog();
        const std::string out = Host({"--done", "/policy/show_error.php3"});
        const auto errors = Records("error_page");
        ASSERT_EQ(errors.size(), 1u) << out << PlugInLog();
        EXPECT_EQ(errors[0].get<std::string>("error_number"), c.errorNumber);
        EXPECT_EQ(errors[0].get<std::string>("last_agent", ""),
                  CRFCBase64::Encode("process_checker_inspector").toStdString());
        EXPECT_FALSE(fs::exists(Home() + "/Library/V7Adivirev/Inspectors")) << "nothing installed";
        EXPECT_TRUE(TmpPackages().empty());
    }

    // Installed, then the page is left while the next check runs (a copy of sleep named as vettor
    // would be is not needed: the real vettor's check is under way when the page goes).
    Replies({withPackage("/public/download/good.tar",
                         "<inspector_package_signature>" + good + "</inspector_package_signature>")});
    MarkLog();
    const std::string out = Host({"--leave-on-settext", "--own-child"});
    EXPECT_NE(out.find("own child: reaped\n"), std::string::npos) << out;
    EXPECT_NE(out.find("zombies: 0\n"), std::string::npos) << out;
    const std::string log = PlugInLog();
    EXPECT_NE(log.find("Plugin deinitialized"), std::string::npos) << log;
}

} // namespace

namespace {

// Older inspector libraries in nobody's inspectors folder, run in the plug-in's process: each
// result a library reports is one agent post; a library that reports nothing, or cannot make its
// instance, ends on the error page.
TEST_F(Page, LegacyInspectorLibraries)
{
    SANDBOX_RUN_INSIDE(Options());
    Prepare();
    if (HasFatalFailure())
        return;
    const std::string folder = Home() + "/Library/V7Adivirev/Inspectors";
    for (const char* sub : {"/Library/V7Adivirev", "/Library/V7Adivirev/Inspectors"}) {
        fs::create_directories(Home() + sub);
        Chown(Home() + sub);
    }
    const std::string legacy =
        "<inspector_id>process_checker_inspector</inspector_id><inspector_name>Old</inspector_name>"
        "<inspector_version>2.0.0.0</inspector_version><inspector_data>d4ta</inspector_data>";
    const std::string last = "<last_agent>1</last_agent><URL>https://gw.example.test/my.policy</URL>";
    struct Case {
        const char* kind;
        std::vector<std::string> results; // agent results posted after the first request
        const char* errorNumber;
    } cases[] = {
        {"twocallbacks", {"result=1&request=d4ta&inits=1", "result=2"}, nullptr},
        {"nocallback", {}, "-10010"},
        {"createfail", {}, "-10009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string library = folder + "/libProcessChecker.dylib";
        fs::copy_file(std::string(FAKE_LEGACY_DIR) + "/fake_legacy_" + c.kind + ".so", library,
                      fs::copy_options::overwrite_existing);
        ::chmod(library.c_str(), 0755);
        // The two results are answered once both arrived: the first answer ends the page.
        const std::string held = "{\"after\": 3, \"reply\": " + JsonString(last) + "}";
        Replies({legacy, held, held});
        MarkLog();
        const std::string out = Host({"--done", c.errorNumber ? "/policy/show_error.php3" : "/my.policy"});
        const auto posts = Records("agent");
        std::vector<std::string> results;
        for (size_t i = 1; i < posts.size(); ++i) {
            const std::string body = posts[i].get<std::string>("body");
            results.push_back(Decode(ClientData(body.substr(24)).at("agent_result")));
        }
        // Two results are two requests at once: they reach the gateway in either order.
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, c.results) << out << PlugInLog();
        const auto errors = Records("error_page");
        if (c.errorNumber) {
            ASSERT_EQ(errors.size(), 1u) << out;
            EXPECT_EQ(errors[0].get<std::string>("error_number"), c.errorNumber);
        } else {
            EXPECT_TRUE(errors.empty());
            EXPECT_GE(Records("policy").size(), 1u);
        }
    }
}

} // namespace

namespace {

// A bundle of the plug-in anywhere but the host's own PlugIns folder (here the user's plug-in
// folder of the platform) is never loaded. (QtWebKit's own NPAPI search of ~/.mozilla/plugins
// and the like is QtWebKit's: a library there is opened by it, though never used for our type.)
TEST_F(Page, OnlyTheHostsPlugInsCopyLoads)
{
    SANDBOX_RUN_INSIDE(Options());
    Prepare();
    if (HasFatalFailure())
        return;
    const std::string elsewhere = Home() + "/Library/Internet Plug-Ins/lumohost.plugin";
    fs::create_directories(elsewhere);
    fs::copy(Contents() + "/PlugIns/lumohost.plugin", elsewhere,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(Contents() + "/PlugIns/lumohost.plugin");
    Replies({"<last_agent>1</last_agent>"});
    MarkLog();
    const std::string out = Host({"--done", "/rovir/inspect.php3"});
    EXPECT_NE(out.find("plugins: 0\n"), std::string::npos) << out;
    EXPECT_TRUE(Records("agent").empty()) << out << PlugInLog();
}

} // namespace
