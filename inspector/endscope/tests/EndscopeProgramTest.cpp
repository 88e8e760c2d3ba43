// The Endscope program as the platform starts it: exit codes of the command line, the quit 10 s
// after a start without a URL, a URL forwarded by a second start to the running instance, and
// xdg-open of a "q7-iqo" URL through the desktop entry with private XDG folders. Qt runs
// offscreen; each test has its own home, runtime folder and launch socket.
#include "BrowserLock.h"
#include "VettorProcess.h"

#include <gtest/gtest.h>
#include <xvfb/Xvfb.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using posturetest::Child;

// A gateway that refuses at once, trusted permanently in the user's list (SetUp): a launch runs its
// session, whose profile download fails.
const char kValid[] = "q7-iqo:?server=127.0.0.1&port=1&protocol=https&sid=0123456789abcdef0123456789abcdef";
const char kSessionEnd[] = "Profile download failed";

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/endscopeXXXXXX";
        m_root = ::mkdtemp(tmpl);
        fs::create_directories(m_root + "/home/Library/Logs/V7Adivirev");
        fs::create_directories(m_root + "/run");
        fs::create_directories(m_root + "/home/Library/V7Adivirev");
        std::ofstream(m_root + "/home/Library/V7Adivirev/trusted_sites.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>1.0</version><sites><site>https://127.0.0.1:1</site></sites>";
        ::chmod((m_root + "/run").c_str(), 0700);
        // Under the sanitizers: what Qt's offscreen platform and font caches keep until exit.
        // On a screen, Qt's GLX integration starts Mesa, whose driver keeps a block from its one-time set-up
        // (only a full unwind sees the stack: the driver is unloaded by then).
        std::ofstream(m_root + "/lsan.supp") << "leak:libqoffscreen.so\nleak:libQt5Gui.so\nleak:libfontconfig.so\n"
                                                "leak:libdbus-1.so\nleak:libGLX_mesa.so\n";
        ::chmod(m_root.c_str(), 0755);
        ::chmod((m_root + "/lsan.supp").c_str(), 0644);
    }
    void TearDown() override { fs::remove_all(m_root); }
    std::vector<std::string> Env() const
    {
        return {"HOME=" + m_root + "/home", "XDG_RUNTIME_DIR=" + m_root + "/run", "QT_QPA_PLATFORM=offscreen",
                "PATH=/usr/bin:/bin", "XDG_DATA_HOME=" + m_root + "/data", "XDG_CONFIG_HOME=" + m_root + "/config",
                "XDG_DATA_DIRS=" + m_root + "/none", "XDG_CONFIG_DIRS=" + m_root + "/none",
                "LSAN_OPTIONS=suppressions=" + m_root + "/lsan.supp",
                // A session without a bus, not one libdbus would start: its autolaunch forks the
                // threaded program, and a forked child that allocates can hang on a lock.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_root + "/run/no-bus", "LANG=C.UTF-8"};
    }
    std::vector<std::string> Argv(std::vector<std::string> a_args) const
    {
        a_args.insert(a_args.begin(), ENDSCOPE_PATH);
        return a_args;
    }
    std::string Log() const { return ReadFile(m_root + "/home/Library/Logs/V7Adivirev/iqo.log"); }
    bool WaitForSocket() const
    {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(m_root + "/run/q7-launch/Endscope"))
                return true;
            ::usleep(10000);
        }
        return false;
    }
    std::string m_root;
};

TEST_F(Program, CommandLineExitCodes)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char* line;
    } cases[] = {
        {{"q7-iqo:?server=bad!host&port=443&protocol=https&sid=0123456789abcdef0123456789abcdef"},
         1,
         "EXCEPTION caught: Failed to parse URL"},
        {{"http://gw.example.test/"}, 1, "Unsupported external protocol handler request http://gw.example.test/"},
        {{kValid, "ignored"}, 0, kSessionEnd},
    };
    for (const auto& c : cases) {
        Child p(Argv(c.args), Env());
        p.closeInput();
        EXPECT_EQ(p.wait(), c.status) << c.args[0];
        EXPECT_LT(p.seconds(), 5.0) << "no loop for a refused command-line URL, none left once its session ended";
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    }
    EXPECT_NE(Log().find(",iqo, "), std::string::npos) << "the module name";
    struct stat st {};
    ASSERT_EQ(::stat((m_root + "/home/Library/Logs/V7Adivirev/iqo.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, ::getuid() == 0 ? 0644u : 0600u);
}

// The program's standard error and exit status for a command line.
std::pair<std::string, int> StandardError(const std::vector<std::string>& a_argv, const std::vector<std::string>& a_env)
{
    int err[2];
    if (::pipe(err) != 0)
        return {"", -1};
    std::vector<char*> argv, envp;
    for (const auto& a : a_argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : a_env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A refused command line says why on standard error, without the URL's session id.
TEST_F(Program, RefusalsSayWhy)
{
    const struct {
        std::string arg;
        const char* reason;
    } cases[] = {
        {"--help", "not a q7-iqo or q7-vpn URL"},
        {"q7-iqo:?server=gw/x&port=443&protocol=https&sid=0123456789abcdef0123456789abcdef",
         "server parameter is not valid"},
        {"q7-iqo:?server=gw&port=443&protocol=https&sid=0123456789abcdef0123456789abcdeX0",
         "sid parameter length is invalid"},
    };
    for (const auto& c : cases) {
        const auto [text, status] = StandardError(Argv({c.arg}), Env());
        EXPECT_EQ(status, 1) << c.arg;
        EXPECT_NE(text.find(std::string("Endscope: the launch URL was refused: ") + c.reason + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("usage: Endscope "), std::string::npos) << text;
        EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << "no session id on standard error\n" << text;
    }
}

// A fresh home (the desktop client never ran): the log folder is made, private, and a session
// that fails on an unreachable gateway leaves its lines there.
TEST_F(Program, FreshHomeGetsItsLogFolder)
{
    fs::remove_all(m_root + "/home/Library/Logs");
    Child p(Argv({kValid}), Env());
    p.closeInput();
    EXPECT_EQ(p.wait(), 0);
    struct stat st {};
    ASSERT_EQ(::stat((m_root + "/home/Library/Logs/V7Adivirev").c_str(), &st), 0) << "no log folder";
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(Log().find("Error occurred: Network error"), std::string::npos) << Log();
}

// Started without a URL (also with an empty open-URL event) the program ends with 0 after 10 s.
TEST_F(Program, NoUrlQuitsAfterTenSeconds)
{
    Child plain(Argv({}), Env());
    ASSERT_TRUE(WaitForSocket());
    // The empty event comes from a start of its own (no running instance in its runtime folder).
    std::vector<std::string> env = Env();
    fs::create_directories(m_root + "/run2");
    ::chmod((m_root + "/run2").c_str(), 0700);
    env[1] = "XDG_RUNTIME_DIR=" + m_root + "/run2";
    Child empty(Argv({"--standin-open-url", ""}), env);
    EXPECT_EQ(plain.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(empty.wait(std::chrono::seconds(20)), 0);
    EXPECT_GE(plain.seconds(), 9.5);
    EXPECT_GE(empty.seconds(), 9.5);
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find("Qutting application because no valid session exist"); at != std::string::npos;
         at = log.find("Qutting application", at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << log;
    EXPECT_FALSE(fs::exists(m_root + "/run/q7-launch/Endscope")) << "the socket goes with its program";
}

// A start through the desktop entry's marker hands its URL to the running instance and ends.
TEST_F(Program, SecondStartReachesTheRunningInstance)
{
    Child first(Argv({}), Env());
    ASSERT_TRUE(WaitForSocket());
    Child second(Argv({"--standin-open-url", kValid}), Env());
    EXPECT_EQ(second.wait(), 0);
    // The running instance launched it (and, with no session left, ended with 0 long before 10 s).
    EXPECT_EQ(first.wait(), 0);
    EXPECT_LT(first.seconds(), 9.0);
    const std::string log = Log();
    EXPECT_NE(log.find(kSessionEnd), std::string::npos) << log;
    EXPECT_NE(log.find("No live sessions, quitting application...."), std::string::npos) << log;
    EXPECT_EQ(log.find("Qutting application because"), std::string::npos) << log;
}

// xdg-open of a "q7-iqo" URL starts the program through the desktop entry (private XDG folders),
// and a second xdg-open reaches the program that runs. The test's copy of the entry starts the
// program through a wrapper that records each exit status.
TEST_F(Program, XdgOpenThroughTheDesktopEntry)
{
    if (::access("/usr/bin/xdg-open", X_OK) != 0 || ::access("/usr/bin/xdg-mime", X_OK) != 0 ||
        ::access("/usr/bin/gio", X_OK) != 0)
        GTEST_SKIP() << "needs xdg-utils and gio";
    fs::create_directories(m_root + "/data/applications");
    fs::create_directories(m_root + "/config");
    const std::string statuses = m_root + "/statuses";
    const std::string wrapper = m_root + "/endscope-recorded";
    std::ofstream(wrapper) << "#!/bin/sh\n\"" << ENDSCOPE_PATH << "\" \"$@\"\necho $? >> \"" << statuses << "\"\n";
    ::chmod(wrapper.c_str(), 0755);
    std::string entry = ReadFile(std::string(VPN_SOURCE_DIR) + "/standin/launch/endscope.desktop.in");
    entry.replace(entry.find("@ENDSCOPE_PROGRAM@"), 18, wrapper);
    std::ofstream(m_root + "/data/applications/endscope.desktop") << entry;
    const auto waitForStatuses = [&](size_t a_lines) {
        for (int i = 0; i < 1000; ++i) {
            const std::string text = ReadFile(statuses);
            if (size_t(std::count(text.begin(), text.end(), '\n')) >= a_lines)
                return text;
            ::usleep(10000);
        }
        return ReadFile(statuses);
    };
    for (const char* scheme : {"x-scheme-handler/q7-iqo", "x-scheme-handler/q7-vpn"}) {
        Child mime({"/usr/bin/xdg-mime", "default", "endscope.desktop", scheme}, Env());
        mime.closeInput();
        EXPECT_EQ(mime.wait(), 0);
    }
    Child query({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/q7-vpn"}, Env());
    query.closeInput();
    EXPECT_EQ(query.readAll(), "endscope.desktop\n");
    query.wait();
    // xdg-open's own generic opener takes a scheme with a digit for a file name: the desktop's
    // opener (GIO's, as on GNOME) reads the same private folders.
    std::vector<std::string> desktop = Env();
    desktop.push_back("XDG_CURRENT_DESKTOP=GNOME");
    desktop.push_back("DISPLAY=:0");
    // Cold start: the program gets the URL as its own open-URL event.
    {
        Child open({"/usr/bin/xdg-open", kValid}, desktop);
        open.closeInput();
        EXPECT_EQ(open.wait(std::chrono::seconds(30)), 0);
    }
    EXPECT_EQ(waitForStatuses(1), "0\n") << "the exit status of the program that xdg-open started\n" << Log();
    EXPECT_NE(Log().find(kSessionEnd), std::string::npos) << Log();
    // Warm: a running instance takes the second URL.
    Child running(Argv({}), Env());
    ASSERT_TRUE(WaitForSocket());
    const size_t before = Log().size();
    Child open({"/usr/bin/xdg-open", std::string(kValid) + "&applaunch=true"}, desktop);
    open.closeInput();
    EXPECT_EQ(open.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(waitForStatuses(2), "0\n0\n") << "the forwarding start's exit status";
    const std::string log = Log().substr(before);
    // A browser's URL never counts as the desktop client's launch.
    EXPECT_NE(log.find("applaunch is honoured only on the command line"), std::string::npos) << log;
    EXPECT_NE(log.find(kSessionEnd), std::string::npos) << log;
}

} // namespace

namespace {

const char kChromeState[] =
    R"({"browser":{"last_redirect_origin":""},"protocol_handler":{"excluded_schemes":{"mailto":true,"q7-iqo":false}}})";
const char kChromePrefs[] = R"({"profile":{"name":"P, {x}"},"protocol_handler":{"excluded_schemes":{"q7-iqo":false}}})";
const char kHandlers[] =
    R"({"defaultHandlersVersion":{},"mimeTypes":{},"schemes":{"q7-iqo":{"action":2,"handlers":[{"name":"Endscope, {1}","path":"/Applications/Endscope.app"}]},"mailto":{"action":4}}})";
const char kMimeTypes[] =
    "<?xml version=\"1.0\"?>\n<RDF:RDF xmlns:NC=\"http://home.netscape.com/NC-rdf#\"\n"
    "         xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <RDF:Seq RDF:about=\"urn:schemes:root\">\n    <RDF:li RDF:resource=\"urn:scheme:q7-iqo\"/>\n  </RDF:Seq>\n"
    "  <RDF:Description RDF:about=\"urn:scheme:handler:q7-iqo\" NC:alwaysAsk=\"false\"/>\n"
    "  <RDF:Description RDF:about=\"urn:scheme:q7-iqo\" NC:value=\"q7-iqo\">\n"
    "    <NC:handlerProp RDF:resource=\"urn:scheme:handler:q7-iqo\"/>\n  </RDF:Description>\n</RDF:RDF>\n";

void Put(const std::string& a_path, const std::string& a_text)
{
    fs::create_directories(fs::path(a_path).parent_path());
    std::ofstream(a_path, std::ios::binary) << a_text;
}

// A home as the browsers leave it: Chrome's two files, two Firefox profiles and crash reports.
void LayOut(const std::string& a_home)
{
    const std::string chrome = a_home + "/Library/Application Support/Google/Chrome/";
    Put(chrome + "Local State", kChromeState);
    Put(chrome + "Default/Preferences", kChromePrefs);
    const std::string profiles = a_home + "/Library/Application Support/Firefox/Profiles/";
    for (const char* p : {"ab12.default", "cd34.work"}) {
        Put(profiles + p + "/handlers.json", kHandlers);
        Put(profiles + p + "/mimeTypes.rdf", kMimeTypes);
    }
    Put(profiles + "Crash Reports/handlers.json", kHandlers);
    fs::create_directories(a_home + "/Library/Logs/V7Adivirev");
}

int Tool(const std::vector<std::string>& a_argv)
{
    Child c(a_argv, {"PATH=/usr/bin:/bin"});
    c.closeInput();
    c.readAll();
    return c.wait();
}

} // namespace

TEST_F(Program, CleanupEditsTheBrowsersFiles)
{
    const BrowserLock lock;
    const std::string home = m_root + "/home";
    LayOut(home);
    ::chmod((home + "/Library/Application Support/Google/Chrome/Local State").c_str(), 0640);
    Child p(Argv({"--CLEANUP"}), Env());
    p.closeInput();
    ASSERT_EQ(p.wait(), 0) << Log();
    const std::string chrome = home + "/Library/Application Support/Google/Chrome/";
    EXPECT_EQ(ReadFile(chrome + "Local State"),
              R"({"browser":{"last_redirect_origin":""},"protocol_handler":{"excluded_schemes":{"mailto":true}}})");
    EXPECT_EQ(ReadFile(chrome + "Default/Preferences"),
              R"({"profile":{"name":"P, {x}"},"protocol_handler":{"excluded_schemes":{}}})");
    struct stat st {};
    ASSERT_EQ(::stat((chrome + "Local State").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
    const std::string profiles = home + "/Library/Application Support/Firefox/Profiles/";
    for (const char* prof : {"ab12.default", "cd34.work"}) {
        const std::string dir = profiles + prof;
        EXPECT_EQ(ReadFile(dir + "/handlers.json"),
                  R"({"defaultHandlersVersion":{},"mimeTypes":{},"schemes":{"mailto":{"action":4}}})");
        EXPECT_EQ(ReadFile(dir + "/mimeTypes.rdf"),
                  "<?xml version=\"1.0\"?>\n<RDF:RDF xmlns:NC=\"http://home.netscape.com/NC-rdf#\"\n"
                  "         xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                  "  <RDF:Seq RDF:about=\"urn:schemes:root\">\n  </RDF:Seq>\n</RDF:RDF>\n");
        EXPECT_EQ(Tool({"/usr/bin/python3", "-m", "json.tool", dir + "/handlers.json"}), 0);
        EXPECT_EQ(Tool({"/usr/bin/xmllint", "--noout", dir + "/mimeTypes.rdf"}), 0);
    }
    EXPECT_EQ(Tool({"/usr/bin/python3", "-m", "json.tool", chrome + "Local State"}), 0);
    EXPECT_EQ(Tool({"/usr/bin/python3", "-m", "json.tool", chrome + "Default/Preferences"}), 0);
    EXPECT_EQ(ReadFile(profiles + "Crash Reports/handlers.json"), kHandlers) << "crash reports are no profile";
    const std::string log = Log();
    for (const char* line :
         {"0,,,, Performing Chrome preferences cleanup", "0,,,, Done!", "0,,,, Performing Firefox preferences cleanup"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // Nothing more to remove: no file is written again.
    const auto before = fs::last_write_time(chrome + "Local State");
    Child again(Argv({"--cleanup"}), Env());
    again.closeInput();
    EXPECT_EQ(again.wait(), 0);
    EXPECT_EQ(fs::last_write_time(chrome + "Local State"), before);
    for (const auto& e : fs::recursive_directory_iterator(home))
        EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos);
}

TEST_F(Program, CleanupEdgeCases)
{
    const BrowserLock lock;
    const std::string alice = m_root + "/Users/alice", bob = m_root + "/Users/bob";
    LayOut(bob);
    fs::create_directories(alice + "/Library/Logs/V7Adivirev");
    std::vector<std::string> env = Env();
    env[0] = "HOME=" + alice;
    // bob with HOME of alice cleans bob's files.
    {
        Child p(Argv({"--Cleanup", "bob"}), env);
        p.closeInput();
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(ReadFile(bob + "/Library/Application Support/Google/Chrome/Default/Preferences"),
                  R"({"profile":{"name":"P, {x}"},"protocol_handler":{"excluded_schemes":{}}})");
    }
    // No such user: both steps fail.
    {
        Child p(Argv({"--cleanup", "carol"}), env);
        p.closeInput();
        EXPECT_EQ(p.wait(), 1);
    }
    // No Chrome, no Firefox (alice has neither): success with nothing done.
    {
        Child p(Argv({"--cleanup"}), env);
        p.closeInput();
        EXPECT_EQ(p.wait(), 0);
    }
    // A profile without mimeTypes.rdf: the other file is cleaned, the step fails.
    LayOut(alice);
    fs::remove(alice + "/Library/Application Support/Firefox/Profiles/cd34.work/mimeTypes.rdf");
    {
        Child p(Argv({"--cleanup"}), env);
        p.closeInput();
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(ReadFile(alice + "/Library/Application Support/Firefox/Profiles/cd34.work/handlers.json"),
                  R"({"defaultHandlersVersion":{},"mimeTypes":{},"schemes":{"mailto":{"action":4}}})");
    }
}

// A file the user may not replace fails the clean-up and stays as it was (run as nobody).
TEST_F(Program, CleanupReadOnlyFileStaysIntact)
{
    const BrowserLock lock;
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run the program as nobody";
    const std::string home = m_root + "/home";
    LayOut(home);
    for (const auto& e : fs::recursive_directory_iterator(m_root))
        EXPECT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown(m_root.c_str(), 65534, 65534), 0);
    const std::string chromeDir = home + "/Library/Application Support/Google/Chrome";
    ::chmod(chromeDir.c_str(), 0555);
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups",   ENDSCOPE_PATH,    "--cleanup"};
    Child p(argv, Env());
    p.closeInput();
    EXPECT_EQ(p.wait(), 1) << Log();
    ::chmod(chromeDir.c_str(), 0755);
    EXPECT_EQ(ReadFile(chromeDir + "/Local State"), kChromeState);
    EXPECT_NE(Log().find("Failed to cleanup chrome profile"), std::string::npos) << Log();
}

// The system locale chooses the catalogues: none for English; otherwise the program's own
// ("de_CH" finds "de.qm") and Qt's from ":/". Italian has Qt's catalogues but none of the program's,
// so its self-test fails.
TEST_F(Program, LocalesLoadTheCatalogues)
{
    const struct {
        const char* lang;
        bool own;    // the program's catalogue found
        bool qt;     // Qt's older catalogue found
        bool qtbase; // Qt's base catalogue found
    } cases[] = {{"de_CH.UTF-8", true, true, true},    {"fr_FR.UTF-8", true, true, true},
                 {"es_ES.UTF-8", true, true, true},    {"ja_JP.UTF-8", true, true, true},
                 {"ko_KR.UTF-8", true, true, true},    {"ru_RU.UTF-8", true, true, true},
                 {"zh_CN.UTF-8", true, false, false},  {"it_IT.UTF-8", false, true, true},
                 {"en_GB.UTF-8", false, false, false}, {"EN_us.UTF-8", false, false, false}};
    for (const auto& c : cases) {
        fs::remove(m_root + "/home/Library/Logs/V7Adivirev/iqo.log");
        std::vector<std::string> env = Env();
        env.back() = std::string("LANG=") + c.lang;
        Child p(Argv({"http://refused/"}), env);
        p.closeInput();
        EXPECT_EQ(p.wait(), 1);
        const std::string log = Log();
        const std::string locale = std::string(c.lang).substr(0, 5);
        const bool english = locale.rfind("en_", 0) == 0 || locale.rfind("EN_", 0) == 0;
        const bool ownMissing = log.find("Translator error: locale:'" + locale + "', file ''") != std::string::npos;
        EXPECT_EQ(ownMissing, !c.own && !english) << c.lang << "\n" << log;
        if (!english) {
            EXPECT_EQ(log.find("Translator error: locale:'" + locale + "', file 'qt_'") == std::string::npos, c.qt)
                << c.lang;
            EXPECT_EQ(log.find("Translator error: locale:'" + locale + "', file 'qtbase_'") == std::string::npos,
                      c.qtbase)
                << c.lang << "\n"
                << log;
        } else {
            EXPECT_EQ(log.find("Translator error"), std::string::npos) << c.lang << "\n" << log;
        }
        EXPECT_EQ(log.find("Translation self-test failed: QObject::tr(Help)='Help', locale=" + locale) !=
                      std::string::npos,
                  !c.own && !english)
            << c.lang << "\n"
            << log;
    }
}

// Without HOME and without a password entry: no log file and no path below the root, the
// launch handled all the same.
TEST_F(Program, WithoutAHomeFolder)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run as a user without a password entry";
    // The user's own runtime folder: Qt would make "/tmp/runtime-" for it in place of root's.
    const std::string run = m_root + "/run-54321";
    fs::create_directories(run);
    ASSERT_EQ(::chown(run.c_str(), 54321, 54321), 0);
    ::chmod(run.c_str(), 0700);
    std::vector<std::string> env;
    for (const std::string& e : Env())
        if (e.rfind("HOME=", 0) != 0)
            env.push_back(e.rfind("XDG_RUNTIME_DIR=", 0) == 0 ? "XDG_RUNTIME_DIR=" + run : e);
    Child p({"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", ENDSCOPE_PATH,
             "q7-iqo:?server=gw.example.test&port=443&protocol=https&sid=short"},
            env);
    p.closeInput();
    EXPECT_EQ(p.wait(), 1);
    EXPECT_FALSE(fs::exists("/Library/Logs/V7Adivirev/iqo.log"));
    EXPECT_FALSE(fs::exists("/Library/V7Adivirev/trusted_sites.xml"));
    EXPECT_FALSE(fs::exists("/trusted_sites.xml"));
}

// A running browser: the clean-up asks on the screen (Xvfb, screenshot); Escape, as a person
// presses it, answers No: exit 1 and every file as it was.
TEST_F(Program, CleanupAsksWhileABrowserRuns)
{
    const BrowserLock lock;
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"})
        if (::access(tool, X_OK) != 0)
            GTEST_SKIP() << "needs " << tool;
    const xvfb::Server xvfb = xvfb::Start("1024x768x24");
    ASSERT_FALSE(xvfb.display.empty());
    const std::string display = "DISPLAY=" + xvfb.display;
    LayOut(m_root + "/home");
    fs::create_directories(m_root + "/bin");
    fs::copy_file("/bin/sleep", m_root + "/bin/firefox");
    Child browser({m_root + "/bin/firefox", "60"}, {"PATH=/usr/bin:/bin"});
    std::vector<std::string> env = Env();
    for (std::string& e : env)
        if (e == "QT_QPA_PLATFORM=offscreen")
            e = "QT_QPA_PLATFORM=xcb";
    env.push_back(display);
    env.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    Child cleanup(Argv({"--cleanup"}), env);
    cleanup.closeInput();
    // Found once mapped (a search without --onlyvisible also finds the window before it is, when
    // it can be neither shot nor focused); the keyboard focus is given to it and awaited, since
    // without a window manager the program's own request for it may come too early and fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string window;
    while (window.empty() && std::chrono::steady_clock::now() < deadline) {
        Child search({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Endscope$"}, {display});
        search.closeInput();
        window = search.readAll();
        search.wait();
        if (window.empty())
            ::usleep(20000);
    }
    ASSERT_FALSE(window.empty()) << "no question on the screen";
    window = window.substr(0, window.find('\n'));
    // A window not yet drawn shoots as one flat colour, a few hundred bytes of PNG.
    const std::string shot = std::string(TEST_OUTPUT_DIR) + "/cleanup_question.png";
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < deadline) {
        ::unlink(shot.c_str());
        Child import({"/usr/bin/import", "-window", window, shot}, {display, "PATH=/usr/bin:/bin"});
        import.closeInput();
        drawn = import.wait() == 0 && fs::exists(shot) && fs::file_size(shot) > 1000u;
        if (!drawn)
            ::usleep(100000);
    }
    EXPECT_TRUE(drawn) << "the question was never drawn";
    Child focus({"/usr/bin/xdotool", "windowfocus", "--sync", window}, {display});
    focus.closeInput();
    EXPECT_EQ(focus.wait(), 0);
    Child key({"/usr/bin/xdotool", "key", "Escape"}, {display});
    key.closeInput();
    EXPECT_EQ(key.wait(), 0);
    EXPECT_EQ(cleanup.wait(), 1);
    EXPECT_EQ(ReadFile(m_root + "/home/Library/Application Support/Google/Chrome/Local State"), kChromeState);
}
