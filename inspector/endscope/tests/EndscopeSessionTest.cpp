// Endscope's sessions end to end inside the sandbox: the program installed as
// "/Applications/Endscope.app", started by xdg-open through its desktop entry as nobody on Xvfb,
// the trust prompt answered with xdotool (screenshot), the fake gateway over TLS (its CA in the
// trust settings) with the profile, the update texts and scripted policy-host rounds, the checks
// run by the real vettor. The gateway's log is checked by check_gateway_log.py (HMAC by openssl,
// machine digest by hashlib).
#include "TestPki.h"
#include "VettorProcess.h"

#include <base/CRFCBase64.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using posturetest::Child;

const char kWork[] = "/tmp/esess";
const char kSid[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
const char kApp[] = "/Applications/Endscope.app/Contents";
const char kExchangedSid[] = "e0e1e2e3e4e5e6e7e8e9eaebecedeeef";
// The update-failure box's buttons, in the window (Xvfb, Qt's Fusion style).
const int kButtonY = 68, kRetryX = 276, kNoX = 363, kYesX = 449;
// The OK button of the plain-http refusal.
const int kOkX = 413, kOkY = 62;

std::string Home()
{
    return std::string(kWork) + "/home";
}
std::string LogPath()
{
    return Home() + "/Library/Logs/V7Adivirev/iqo.log";
}

std::string Url(const std::string& a_sid, const std::string& a_extra = "")
{
    return "q7-iqo:?server=192.0.2.1&port=443&protocol=https&sid=" + a_sid + a_extra;
}

// The policy-host replies, in the order the posts take them.
std::string Replies()
{
    const std::string process =
        "<name>processes</name><security_token>T0k</security_token><last_agent>0</last_agent>"
        "<inspector_id>process_checker_inspector</inspector_id><inspector_continuous_check>0</inspector_continuous_check>"
        "<inspector_nonce>n0nce</inspector_nonce><inspector_data>%22zzsleeper%22</inspector_data>";
    const std::string file =
        "<name>files</name><security_token>T0k</security_token><inspector_id>file_checker_inspector</inspector_id>"
        "<inspector_data>files&count=1&name1=%2Ftmp%2Fesess%2Fmarker.txt</inspector_data>";
    std::string json =
        "[\"" + process + "\",\"" + file + "\",\"<last_agent>1</last_agent><inspector_id>x</inspector_id>\"";
    // Then one reply for each failing run: empty, an unclosed element, an unknown check.
    json += ",{\"status\":200,\"body\":\"\"},\"<name>never closed\",\"<inspector_id>nope</inspector_id>\"]";
    return json;
}

netns::SandboxOptions Options(const std::string& a_extraScenario = "")
{
    const std::string w = kWork;
    netns::SandboxOptions o;
    o.gateway = {
        VPN_PYTHON,       std::string(VPN_SOURCE_DIR) + "/tests/gateway/fakegw.py",
        "--listen",       "0.0.0.0",
        "--port",         "443",
        "--cert-dir",     w + "/certs",
        "--cert-name",    "192.0.2.1",
        "--log",          w + "/requests.jsonl",
        "--ready",        w + "/ready",
        "--profile",      w + "/profile.xml",
        "--download-dir", w + "/dl",
        "--scenario",     "agent_replies=" + Replies(),
        "--scenario",     std::string("otc_sessions={\"c0de1\":\"") + kExchangedSid + "\",\"c0de2\":\"bad/../id\"}"};
    if (!a_extraScenario.empty())
        o.gateway.insert(o.gateway.end(), {"--scenario", a_extraScenario});
    return o;
}

void Write(const std::string& a_path, const std::string& a_text, mode_t a_mode = 0644)
{
    fs::create_directories(fs::path(a_path).parent_path());
    std::ofstream(a_path, std::ios::binary | std::ios::trunc) << a_text;
    ::chmod(a_path.c_str(), a_mode);
}

std::string Sign(const std::string& a_file)
{
    const std::string raw = posturetest::Run(
        {"/usr/bin/openssl", "dgst", "-md5", "-sign", std::string(VPN_PACKAGE_TEST_PKI) + "/package.key", a_file});
    return CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size())).toStdString();
}

class Desktop {
public:
    // Never reset (see xvfb::Start): the tools connect one at a time.
    Desktop()
        : m_xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                 {"PATH=/usr/bin:/bin"})
    {
        std::string number;
        for (int i = 0; i < 100 && number.find('\n') == std::string::npos; ++i)
            number += m_xvfb.readAll(std::chrono::milliseconds(100));
        if (number.find('\n') != std::string::npos)
            display = "DISPLAY=:" + number.substr(0, number.find('\n'));
    }
    // The environment of nobody's desktop session.
    std::vector<std::string> Env() const
    {
        const std::string h = Home();
        return {"HOME=" + h, "XDG_RUNTIME_DIR=" + h + "/run", "XDG_DATA_HOME=" + h + "/data",
                "XDG_CONFIG_HOME=" + h + "/config", "XDG_DATA_DIRS=" + h + "/none", "XDG_CONFIG_DIRS=" + h + "/none",
                "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "XDG_CURRENT_DESKTOP=GNOME", "QT_QPA_PLATFORM=xcb",
                "ASAN_OPTIONS=detect_leaks=0", display,
                // A session without a bus, not one libdbus would start: its autolaunch forks the
                // threaded program, and a forked child that allocates can hang on a lock.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + h + "/run/no-bus"};
    }
    static std::vector<std::string> AsNobody(std::vector<std::string> a_argv)
    {
        a_argv.insert(a_argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        return a_argv;
    }
    int Run(const std::vector<std::string>& a_argv) const
    {
        Child c(AsNobody(a_argv), Env());
        c.closeInput();
        // No read to the end: a program that xdg-open starts keeps the output open.
        return c.wait(std::chrono::seconds(60));
    }
    // The first window whose name matches, "" after the given seconds.
    std::string Window(const std::string& a_name, int a_seconds = 10) const
    {
        for (int i = 0; i < a_seconds * 50; ++i) {
            Child search({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", a_name}, {display});
            search.closeInput();
            const std::string found = search.readAll();
            search.wait();
            if (!found.empty())
                return found.substr(0, found.find('\n'));
            ::usleep(20000);
        }
        return {};
    }
    int Tool(const std::vector<std::string>& a_argv) const
    {
        Child c(a_argv, {display, "PATH=/usr/bin:/bin"});
        c.closeInput();
        c.readAll();
        return c.wait();
    }
    // A screenshot of the window into the build folder.
    void Shot(const std::string& a_window, const std::string& a_name) const
    {
        ::usleep(300000); // drawn
        const std::string shot = std::string(TEST_OUTPUT_DIR) + "/" + a_name;
        fs::remove(shot);
        EXPECT_EQ(Tool({"/usr/bin/import", "-window", a_window, shot}), 0);
        EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u) << a_name;
    }
    int Click(const std::string& a_window, int a_x, int a_y) const
    {
        return Tool({"/usr/bin/xdotool", "mousemove", "--window", a_window, std::to_string(a_x), std::to_string(a_y),
                     "click", "1"});
    }
    std::string display;

private:
    Child m_xvfb;
};

std::string Log()
{
    return posturetest::ReadAll(LogPath());
}

bool WaitFor(const std::function<bool()>& a_done, int a_seconds = 60)
{
    for (int i = 0; i < a_seconds * 50; ++i) {
        if (a_done())
            return true;
        ::usleep(20000);
    }
    return false;
}

size_t Count(const std::string& a_text, const std::string& a_what)
{
    size_t n = 0;
    for (size_t at = a_text.find(a_what); at != std::string::npos; at = a_text.find(a_what, at + 1))
        ++n;
    return n;
}

// The sandbox's installation, gateway files and nobody's home.
void Install()
{
    const std::string w = kWork;
    for (int i = 0; i < 300 && !fs::exists(w + "/ready"); ++i)
        ::usleep(50000);
    ASSERT_TRUE(fs::exists(w + "/ready")) << "the gateway did not start";
    ::chmod(kWork, 0755);
    ::chmod("/tmp", 01777);
    // The gateway's CA in the trust settings; the installation's client-data key; a machine id.
    const std::string caDer =
        posturetest::Run({"/usr/bin/openssl", "x509", "-in", w + "/certs/ca.pem", "-outform", "DER"});
    Write(
        "/Library/Trust Settings/Admin.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Certificates</key><array><dict>"
        "<key>Certificate</key><data>" +
            CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(caDer.data()), int(caDer.size())).toStdString() +
            "</data><key>TrustSettings</key><array/></dict></array></dict></plist>\n");
    const std::string key = "/Library/Application Support/V7Adivirev/client_data.key";
    fs::create_directories(fs::path(key).parent_path());
    fs::copy_file(std::string(VPN_SOURCE_DIR) + "/etc/client_data.key", key, fs::copy_options::overwrite_existing);
    ::chmod(key.c_str(), 0644);
    Write("/etc/machine-id", "00112233445566778899aabbccddeeff\n");
    // The installed program with its vettor.
    fs::create_directories(std::string(kApp) + "/MacOS");
    fs::create_directories(std::string(kApp) + "/Helpers");
    fs::copy_file(ENDSCOPE_PATH, std::string(kApp) + "/MacOS/Endscope", fs::copy_options::overwrite_existing);
    fs::copy_file(VETTOR_PATH, std::string(kApp) + "/Helpers/Vettor", fs::copy_options::overwrite_existing);
    for (const auto& p : fs::recursive_directory_iterator("/Applications"))
        ::chmod(p.path().c_str(), 0755);
    // Up to date: the inspector component installed at the offered version, the application's own.
    fs::create_directories(w + "/dl");
    fs::create_directories(w + "/src");
    Write(w + "/src/OesisInspector.txt", "inspector files\n");
    posturetest::Run({"/usr/bin/tar", "-C", w + "/src", "-cf", w + "/dl/oesis.tar", "OesisInspector.txt"});
    Write(w + "/dl/mac_oesisInspector.tar.ver", "1.2.3.4\n");
    Write(w + "/dl/mac_oesisInspector.tar.md5", Sign(w + "/dl/oesis.tar"));
    Write(
        w + "/profile.xml",
        "<?xml version=\"1.0\"?><PROFILE><SERVERS><SITEM><ADDRESS>192.0.2.1</ADDRESS></SITEM></SERVERS><SESSION>"
        "<SAVEONEXIT>NO</SAVEONEXIT></SESSION><LOCATIONS><CORPORATE></CORPORATE></LOCATIONS><AUTOUPDATE></AUTOUPDATE>"
        "<AUTOUPDATE_MAC><PACKAGE><ITEM><ID>OesisInspector</ID><VERSION>1.2.3.4</VERSION><SIGNATURE></SIGNATURE>"
        "<SOURCE>/public/download/oesis.tar</SOURCE></ITEM><ITEM><ID>EndpointCheckApp</ID><VERSION>7245.2023.1006.1</VERSION>"
        "<SIGNATURE></SIGNATURE><SOURCE>/public/download/app.bin</SOURCE></ITEM></PACKAGE></AUTOUPDATE_MAC></PROFILE>");
    // nobody's home: the installed component, the log folder, the desktop entry.
    Write(Home() + "/Library/V7Adivirev/Inspectors/OesisInspector.ver", "1.2.3.4");
    fs::create_directories(Home() + "/Library/Logs/V7Adivirev");
    fs::create_directories(Home() + "/run");
    std::string entry = posturetest::ReadAll(std::string(VPN_SOURCE_DIR) + "/standin/launch/endscope.desktop.in");
    entry.replace(entry.find("@ENDSCOPE_PROGRAM@"), 18, std::string(kApp) + "/MacOS/Endscope");
    Write(Home() + "/data/applications/endscope.desktop", entry);
    fs::create_directories(Home() + "/config");
    for (const auto& p : fs::recursive_directory_iterator(Home()))
        EXPECT_EQ(::chown(p.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown(Home().c_str(), 65534, 65534), 0);
    ::chmod((Home() + "/run").c_str(), 0700);
}

#define SESSION_TEST_PRELUDE(...)                                                                       \
    if (std::string(VPN_PACKAGE_TEST_PKI).empty())                                                      \
        GTEST_SKIP() << "needs the test package key";                                                   \
    SANDBOX_RUN_INSIDE(Options(__VA_ARGS__));                                                           \
    for (const char* tool :                                                                             \
         {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/xdg-open", "/usr/bin/gio"}) \
        if (::access(tool, X_OK) != 0)                                                                  \
            GTEST_SKIP() << "needs " << tool;                                                           \
    Install();                                                                                          \
    if (HasFatalFailure())                                                                              \
    return

TEST(EndscopeSession, XdgOpenRunsTheInspectionWithTheRealVettor)
{
    SESSION_TEST_PRELUDE();
    const std::string w = kWork;
    const std::string key = "/Library/Application Support/V7Adivirev/client_data.key";
    // What the checks look for: a running copy of sleep, a file.
    Write(w + "/marker.txt", "sixteen bytes..\n");
    fs::copy_file("/bin/sleep", w + "/zzsleeper", fs::copy_options::overwrite_existing);
    Child sleeper({w + "/zzsleeper", "120"}, {"PATH=/usr/bin:/bin"});

    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty()) << "Xvfb did not start";
    for (const char* scheme : {"x-scheme-handler/q7-iqo", "x-scheme-handler/q7-vpn"})
        EXPECT_EQ(desktop.Run({"/usr/bin/xdg-mime", "default", "endscope.desktop", scheme}), 0);

    // A browser's launch: the trust prompt; a second xdg-open meanwhile reaches the running
    // program and is dropped; "Allow inspection only for this session" clicked.
    EXPECT_EQ(desktop.Run({"/usr/bin/xdg-open", Url(kSid)}), 0);
    const std::string prompt = desktop.Window("^Endscope - Security Warning$");
    ASSERT_FALSE(prompt.empty()) << Log();
    EXPECT_EQ(desktop.Run({"/usr/bin/xdg-open", Url("ffffffffffffffffffffffffffffffff")}), 0);
    EXPECT_TRUE(WaitFor([] {
        return Log().find("User have ran application second time really quick") != std::string::npos;
    })) << Log();
    ::usleep(300000); // drawn
    const std::string shot = std::string(TEST_OUTPUT_DIR) + "/session_trust_prompt.png";
    fs::remove(shot);
    EXPECT_EQ(desktop.Tool({"/usr/bin/import", "-window", prompt, shot}), 0);
    EXPECT_GT(fs::file_size(shot), 1000u);
    EXPECT_EQ(desktop.Tool({"/usr/bin/xdotool", "mousemove", "--window", prompt, "340", "141", "click", "1"}), 0);
    // The program ends with its session: its launch socket goes.
    ASSERT_TRUE(WaitFor([] { return Log().find("No live sessions, quitting application") != std::string::npos; }))
        << Log();
    EXPECT_TRUE(WaitFor([] { return !fs::exists(Home() + "/run/q7-launch/Endscope"); }));
    std::string log = Log();
    EXPECT_NE(log.find("OesisInspector is up-to-date"), std::string::npos) << log;
    EXPECT_NE(log.find("Stopping access policy processing, last agent"), std::string::npos) << log;
    EXPECT_NE(log.find("----Session c6d7e8f9 ends----"), std::string::npos);
    // Three posts: an empty agent result, the process check's, the file check's.
    {
        Child check({VPN_PYTHON, CHECK_LOG_SCRIPT, w + "/requests.jsonl", kSid, key, "", "result=1", "*exist_0=true"},
                    {"PATH=/usr/bin:/bin"});
        check.closeInput();
        const std::string out = check.readAll();
        EXPECT_EQ(check.wait(), 0) << out;
        EXPECT_NE(out.find("sequence: GET /pre/config.php"), std::string::npos) << out;
    }

    // The desktop client's launch: no prompt; each ends with Error and exit 0.
    const struct {
        const char* sid;
        const char* line;
    } failing[] = {
        {"11111111111111111111111111111111", "Error occurred: No EPC data available to process"},
        {"22222222222222222222222222222222", "Error occurred: Failed to parse server response"},
        {"33333333333333333333333333333333", "Error occurred: Stopping EP session, unknown endpoint check requested"}};
    for (const auto& f : failing) {
        const size_t before = Log().size();
        EXPECT_EQ(desktop.Run({std::string(kApp) + "/MacOS/Endscope", Url(f.sid, "&applaunch=true")}), 0) << f.sid;
        log = Log().substr(before);
        EXPECT_NE(log.find(f.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Security Warning"), std::string::npos);
    }
    EXPECT_NE(Log().find("Parse Error = , Failed to find closing tag for name"), std::string::npos) << Log();

    // "applaunch=true" from a browser's URL counts for nothing: the prompt comes all the same.
    {
        const size_t before = Log().size();
        EXPECT_EQ(desktop.Run({"/usr/bin/xdg-open", Url("55555555555555555555555555555555", "&applaunch=true")}), 0);
        const std::string again = desktop.Window("^Endscope - Security Warning$");
        ASSERT_FALSE(again.empty()) << Log().substr(before);
        ::usleep(300000);
        EXPECT_EQ(desktop.Tool({"/usr/bin/xdotool", "mousemove", "--window", again, "340", "179", "click", "1"}), 0);
        EXPECT_TRUE(WaitFor([&] { return Log().find("No live sessions", before) != std::string::npos; }));
        EXPECT_NE(Log().find("applaunch is honoured only on the command line", before), std::string::npos);
    }
    // Declined trust on the command line: one "/my.policy" post, exit 0.
    {
        Child declined(
            Desktop::AsNobody({std::string(kApp) + "/MacOS/Endscope", Url("44444444444444444444444444444444")}),
            desktop.Env());
        declined.closeInput();
        const std::string again = desktop.Window("^Endscope - Security Warning$");
        ASSERT_FALSE(again.empty());
        ::usleep(300000);
        // "Do not allow inspection".
        EXPECT_EQ(desktop.Tool({"/usr/bin/xdotool", "mousemove", "--window", again, "340", "179", "click", "1"}), 0)
            << Log();
        EXPECT_EQ(declined.wait(std::chrono::seconds(60)), 0);
    }
    const std::string requests = posturetest::ReadAll(w + "/requests.jsonl");
    EXPECT_EQ(Count(requests, "\"path\": \"/my.policy\","), 2u) << "one for each declined launch";
    EXPECT_EQ(Count(requests, "\"body\": \"no-inspection-host=1\""), 2u);
    EXPECT_NE(Log().find("Error occurred: Site not trusted"), std::string::npos);
}

// A component update that fails (its signature does not verify) asks with the update-failure box:
// Retry downloads the profile again and asks no trust again, Yes goes on to the inspection, No
// ends the session with the failure. The home is fresh: the trusted-site list makes its folder.
TEST(EndscopeSession, UpdateFailureBoxAnswers)
{
    SESSION_TEST_PRELUDE(std::string("agent_replies=[\"<last_agent>1</last_agent><inspector_id>x</inspector_id>\"]"));
    const std::string w = kWork;
    fs::remove_all(Home() + "/Library/V7Adivirev");
    Write(w + "/dl/mac_oesisInspector.tar.md5", "bm90IHRoZSBwYWNrYWdlJ3Mgc2lnbmF0dXJl");
    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty()) << "Xvfb did not start";
    const std::string program = std::string(kApp) + "/MacOS/Endscope";
    const auto profiles = [&] {
        return Count(posturetest::ReadAll(w + "/requests.jsonl"), "\"path\": \"/pre/config.php\"");
    };

    // Trust asked once ("Allow inspection only for this session"), the box twice: Retry, then Yes.
    {
        Child run(Desktop::AsNobody({program, Url("66666666666666666666666666666666")}), desktop.Env());
        run.closeInput();
        const std::string prompt = desktop.Window("^Endscope - Security Warning$");
        ASSERT_FALSE(prompt.empty()) << Log();
        ::usleep(300000);
        EXPECT_EQ(desktop.Click(prompt, 340, 141), 0);
        std::string box = desktop.Window("^Endscope$");
        ASSERT_FALSE(box.empty()) << Log();
        desktop.Shot(box, "session_update_failed.png");
        EXPECT_EQ(profiles(), 1u);
        EXPECT_EQ(desktop.Click(box, kRetryX, kButtonY), 0);
        EXPECT_TRUE(WaitFor([&] { return profiles() == 2; }, 20)) << "Retry downloads the profile again";
        EXPECT_TRUE(WaitFor([&] { return Count(Log(), "Auto update of application failed") == 2; }, 20)) << Log();
        EXPECT_TRUE(desktop.Window("^Endscope - Security Warning$", 1).empty()) << "no second trust prompt";
        box = desktop.Window("^Endscope$");
        ASSERT_FALSE(box.empty());
        ::usleep(300000);
        EXPECT_EQ(desktop.Click(box, kYesX, kButtonY), 0);
        EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
        const std::string log = Log();
        EXPECT_NE(log.find("Integrity check failed for OesisInspector"), std::string::npos) << log;
        EXPECT_NE(log.find("Stopping access policy processing, last agent"), std::string::npos) << log;
    }
    // The answer is kept in a folder made for it, private to nobody.
    struct stat st {};
    ASSERT_EQ(::stat((Home() + "/Library/V7Adivirev").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_NE(posturetest::ReadAll(Home() + "/Library/V7Adivirev/trusted_sites.xml").find("<site>https://192.0.2.1"),
              std::string::npos);

    // The desktop client's launch: No ends the session with the failure, exit 0.
    {
        const size_t before = Log().size();
        Child run(Desktop::AsNobody({program, Url("77777777777777777777777777777777", "&applaunch=true")}),
                  desktop.Env());
        run.closeInput();
        const std::string box = desktop.Window("^Endscope$");
        ASSERT_FALSE(box.empty()) << Log().substr(before);
        ::usleep(300000);
        EXPECT_EQ(desktop.Click(box, kNoX, kButtonY), 0);
        EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
        const std::string log = Log().substr(before);
        EXPECT_NE(log.find("Error occurred: Integrity check failed for OesisInspector"), std::string::npos) << log;
        EXPECT_EQ(log.find("Stopping access policy processing"), std::string::npos) << log;
        EXPECT_EQ(profiles(), 3u);
    }
}

// Plain http: a browser's launch (its "applaunch=true" ignored) gets the refusal box and reaches no
// gateway; the desktop client's command line runs over http without box or prompt, and the
// policy host's 302 is followed with a GET, the next post going to the redirect's target.
TEST(EndscopeSession, PlainHttpAndPolicyHostRedirect)
{
    const std::string file =
        "<name>files</name><security_token>T0k</security_token><inspector_id>file_checker_inspector</inspector_id>"
        "<inspector_data>files&count=1&name1=%2Ftmp%2Fesess%2Fmarker.txt</inspector_data>";
    SESSION_TEST_PRELUDE("agent_replies=[{\"redirect\": \"/my.policy_host?hop=2\"},\"" + file +
                         "\",\"<last_agent>1</last_agent><inspector_id>x</inspector_id>\"]");
    const std::string w = kWork;
    Write(w + "/marker.txt", "sixteen bytes..\n");
    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty()) << "Xvfb did not start";
    for (const char* scheme : {"x-scheme-handler/q7-iqo", "x-scheme-handler/q7-vpn"})
        EXPECT_EQ(desktop.Run({"/usr/bin/xdg-mime", "default", "endscope.desktop", scheme}), 0);
    const auto http = [](const std::string& a_sid, const std::string& a_extra) {
        return "q7-iqo:?server=192.0.2.1&port=443&protocol=http&sid=" + a_sid + a_extra;
    };
    {
        EXPECT_EQ(desktop.Run({"/usr/bin/xdg-open", http("88888888888888888888888888888888", "&applaunch=true")}), 0);
        const std::string box = desktop.Window("^Endscope$");
        ASSERT_FALSE(box.empty()) << Log();
        desktop.Shot(box, "session_http_refused.png");
        EXPECT_TRUE(desktop.Window("^Endscope - Security Warning$", 1).empty());
        EXPECT_EQ(desktop.Click(box, kOkX, kOkY), 0);
        EXPECT_TRUE(WaitFor([&] { return desktop.Window("^Endscope$", 1).empty(); }, 20)) << "OK closes the box";
        EXPECT_TRUE(WaitFor([] { return !fs::exists(Home() + "/run/q7-launch/Endscope"); }, 20)) << "the program ends";
        EXPECT_NE(Log().find("applaunch is honoured only on the command line"), std::string::npos) << Log();
        EXPECT_EQ(posturetest::ReadAll(w + "/requests.jsonl").find("88888888"), std::string::npos);
    }
    const std::string sid = "99999999999999999999999999999999";
    EXPECT_EQ(desktop.Run({std::string(kApp) + "/MacOS/Endscope", http(sid, "&applaunch=true")}), 0) << Log();
    EXPECT_TRUE(desktop.Window("^Endscope", 1).empty()) << "neither box nor prompt";
    const std::string log = Log();
    EXPECT_NE(log.find("Stopping access policy processing, last agent"), std::string::npos) << log;
    // The gateway's log: the policy host's requests in plain text; the post, the redirect's GET,
    // then the post to the redirect's target, which carries the session cookie, not secure over http.
    std::vector<std::string> sequence;
    std::istringstream lines(posturetest::ReadAll(w + "/requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"kind\": \"portal\"") == std::string::npos ||
            line.find("\"path\": \"/my.policy_host\"") == std::string::npos)
            continue;
        EXPECT_NE(line.find("\"transport\": \"plain\""), std::string::npos) << line;
        EXPECT_NE(line.find("ZOROzediru=" + sid), std::string::npos) << line;
        const auto field = [&](const std::string& a_name) {
            const size_t at = line.find("\"" + a_name + "\": \"");
            if (at == std::string::npos)
                return std::string();
            const size_t from = at + a_name.size() + 5;
            return line.substr(from, line.find('"', from) - from);
        };
        sequence.push_back(field("method") + " " + field("target"));
        if (field("method") == "POST") {
            EXPECT_EQ(field("body").rfind("version=2.0&client_data=", 0), 0u) << line;
        }
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"POST /my.policy_host", "GET /my.policy_host?hop=2",
                                                  "POST /my.policy_host?hop=2"}));
}

// Network-access launches by the desktop client: the one-time code exchanged, the run reported
// with both cookies, the session ending after its update; a code without id and an id that is
// no session id refused (exit 1) with the relaunch message. A browser's launch asks first.
TEST(EndscopeSession, NetworkAccessLaunches)
{
    SESSION_TEST_PRELUDE();
    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty()) << "Xvfb did not start";
    const std::string base = "q7-vpn:?server=192.0.2.1&port=443&protocol=https&resourcename=/Common/na"
                             "&resourcetype=network_access&applaunch=true&sid=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
    const struct {
        std::string extra;
        int status;
        const char* line;
        const char* report; // the report's cookies, or null for none
    } cases[] = {
        {"&otc=c0de1&token=T0k3n", 0, "Error occurred: Unsupported session type", "T0k3n"},
        {"", 0, "Error occurred: Unsupported session type", ""},
        {"&otc=unknown", 1, "Failed to exchange session Id with one time code", nullptr},
        {"&otc=c0de2", 1, "The exchanged session id is not valid", nullptr},
    };
    for (const auto& c : cases) {
        const size_t before = Log().size();
        const size_t logged = posturetest::ReadAll(std::string(kWork) + "/requests.jsonl").size();
        EXPECT_EQ(desktop.Run({std::string(kApp) + "/MacOS/Endscope", base + c.extra}), c.status) << c.extra;
        const std::string log = Log().substr(before);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.extra << "\n" << log;
        const std::string requests = posturetest::ReadAll(std::string(kWork) + "/requests.jsonl").substr(logged);
        if (c.report == nullptr) {
            EXPECT_NE(log.find("Failed to exchange one time code with session ID"), std::string::npos) << log;
            EXPECT_EQ(requests.find("\"report_na\""), std::string::npos) << requests;
            continue;
        }
        const std::string sid =
            c.extra.find("otc=") != std::string::npos ? kExchangedSid : "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
        EXPECT_NE(requests.find("\"kind\": \"report_na\", \"natoken\": \"" + std::string(c.report) + "\", \"sid\": \"" +
                                sid + "\""),
                  std::string::npos)
            << requests;
    }
    // A browser's launch (no "applaunch"): nothing reaches the gateway while the trust prompt waits,
    // nor after "Do not allow connection"; the program ends with 0.
    {
        const size_t logged = posturetest::ReadAll(std::string(kWork) + "/requests.jsonl").size();
        const std::string browser = "q7-vpn:?server=192.0.2.1&port=443&protocol=https&resourcename=/Common/na"
                                    "&resourcetype=network_access&otc=c0de1&sid=d0d1d2d3d4d5d6d7d8d9dadbdcdddedf";
        Child run(Desktop::AsNobody({std::string(kApp) + "/MacOS/Endscope", browser}), desktop.Env());
        run.closeInput();
        const std::string prompt = desktop.Window("^Endscope - Security Warning$");
        ASSERT_FALSE(prompt.empty()) << Log();
        desktop.Shot(prompt, "session_vpn_trust_prompt.png");
        EXPECT_EQ(posturetest::ReadAll(std::string(kWork) + "/requests.jsonl").size(), logged)
            << "a request before the answer";
        EXPECT_EQ(desktop.Click(prompt, 340, 179), 0);
        EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << Log();
        EXPECT_EQ(posturetest::ReadAll(std::string(kWork) + "/requests.jsonl").substr(logged), "");
        EXPECT_NE(Log().find("is not in trusted site list. Skipping network access"), std::string::npos) << Log();
    }
}

// While a network-access session runs (its profile held back by the gateway), a launch for
// another gateway session is rejected with a tray message (shown once within 5 s, trayer as the
// tray) and one for the same session in other letter case is attached.
TEST(EndscopeSession, NetworkAccessRejectionShownOnce)
{
    SESSION_TEST_PRELUDE("portal_delay={\"/pre/config.php\": 6}");
    if (::access("/usr/bin/trayer", X_OK) != 0)
        GTEST_SKIP() << "needs trayer";
    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty()) << "Xvfb did not start";
    Child tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120"},
               {desktop.display, "PATH=/usr/bin:/bin"});
    ASSERT_FALSE(desktop.Window("^panel$").empty()) << "trayer did not start";
    // The browser's launches reach the gateway only once the site is trusted: here it is, always.
    const std::string sites = Home() + "/Library/V7Adivirev/trusted_sites.xml";
    Write(
        sites,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>1.0</version><sites><site>https://192.0.2.1</site></sites>");
    EXPECT_EQ(::chown(sites.c_str(), 65534, 65534), 0);
    const std::string base = "q7-vpn:?server=192.0.2.1&port=443&protocol=https&resourcename=/Common/na"
                             "&resourcetype=network_access&sid=";
    const std::string sid = "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
    Child running(Desktop::AsNobody({std::string(kApp) + "/MacOS/Endscope", base + sid + "&applaunch=true"}),
                  desktop.Env());
    running.closeInput();
    ASSERT_TRUE(WaitFor([] { return Log().find("Profile download starting") != std::string::npos; }, 20)) << Log();
    const auto forward = [&](const std::string& a_url, const std::string& a_line, size_t a_count) {
        EXPECT_EQ(desktop.Run({std::string(kApp) + "/MacOS/Endscope", "--standin-open-url", a_url}), 0);
        EXPECT_TRUE(WaitFor([&] { return Count(Log(), a_line) == a_count; }, 10)) << Log();
    };
    const std::string other = base + "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf";
    forward(other, "already attached, rejecting session cccdcecf", 1);
    forward(other, "already attached, rejecting session cccdcecf", 2);
    forward(base + "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF", "Attached resource successfully to an existing session", 1);
    EXPECT_EQ(running.wait(std::chrono::seconds(30)), 0);
    const std::string log = Log();
    EXPECT_EQ(
        Count(log,
              "Tray message shown, Endscope application already connected under another session to https://192.0.2.1"),
        1u)
        << log;
    EXPECT_EQ(Count(log, "Tray message repeated within 5 s, not shown again"), 1u) << log;
    EXPECT_NE(log.find("Error occurred: Unsupported session type"), std::string::npos) << log;
}

} // namespace
