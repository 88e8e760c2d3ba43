// The handler against a stand-in daemon at the daemon's path inside tools/sandbox: launch and pid
// rules, stop, the poll thread's verbs, log levels and its end. VPN_TUND_PROGRAM names another
// program to install instead (the real daemon), for the launch and stop cases.
#include <services/TundHandler.h>

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kRecordDir = "/tmp/tund-standin";

std::string readFile(const fs::path& a_path)
{
    std::ifstream f(a_path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& a_path, const std::string& a_text)
{
    std::ofstream(a_path, std::ios::binary) << a_text;
}

void installDaemon()
{
    const char* other = std::getenv("VPN_TUND_PROGRAM");
    const fs::path program = other ? fs::path(other) : fs::path(VPN_SOURCE_DIR) / "tests/tund_standin/tund";
    fs::create_directories(fs::path(tund_paths::kExecutable).parent_path());
    fs::copy_file(program, tund_paths::kExecutable, fs::copy_options::overwrite_existing);
    fs::permissions(tund_paths::kExecutable, fs::perms(0755));
    fs::create_directories(kRecordDir);
}

void setQueue(const std::vector<std::string>& a_messages)
{
    std::string text;
    for (const auto& m : a_messages)
        text += m + "\n";
    writeFile(kRecordDir / "queue", text);
}

std::vector<std::string> requests()
{
    std::vector<std::string> out;
    const std::string all = readFile(kRecordDir / "requests");
    size_t start = 0, sep;
    while ((sep = all.find("----\n", start)) != std::string::npos) {
        out.push_back(all.substr(start, sep - start));
        start = sep + 5;
    }
    return out;
}

int pidFromFile()
{
    std::ifstream f(tund_paths::kPidFile);
    int pid = 0;
    f >> pid;
    return pid;
}

bool waitUntil(const std::function<bool()>& a_cond, std::chrono::milliseconds a_limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + a_limit;
    while (!a_cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool alive(int a_pid)
{
    // A zombie child of ours counts as gone.
    int status;
    waitpid(a_pid, &status, WNOHANG);
    return kill(a_pid, 0) == 0;
}

// Records every callback as a line.
class RecordingHandler : public TundHandler {
public:
    ~RecordingHandler() override { Shutdown(); }
    void tunnelConnecting() override { add("connecting"); }
    void tunnelConnected() override { add("connected"); }
    void tunnelReconnecting() override { add("reconnecting"); }
    void tunnelDisconnected(int a_nCode) override { add("disconnected " + std::to_string(a_nCode)); }
    void tunnelError(int a_nCode) override { add("error " + std::to_string(a_nCode)); }
    void tunnelStatistics(long long a, long long b, long long c, long long d) override
    {
        add("statistics " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
            std::to_string(d));
    }
    void tunnelDetails(CString& a_str) override { add("details " + std::string(a_str)); }
    void tunnelProxy(CString& a_str) override { add("proxy " + std::string(a_str)); }

    bool waitForEvents(size_t a_count, std::chrono::seconds a_limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, a_limit, [&] { return m_events.size() >= a_count; });
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void add(const std::string& a_event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(a_event);
        m_cond.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_events;
};

// A handler whose launch does nothing, to poll whatever listens on the control port.
class PollOnlyHandler : public RecordingHandler {
public:
    ~PollOnlyHandler() override { Shutdown(); }
    void LaunchTund(CString, int) override {}
};

std::vector<std::vector<std::string>> recordedConfig()
{
    // config.json is a list of [name, value] pairs; the names and values here hold no quotes.
    std::vector<std::vector<std::string>> out;
    const std::string text = readFile(kRecordDir / "config.json");
    size_t pos = 0;
    while ((pos = text.find("[\"", pos)) != std::string::npos) {
        const size_t nameEnd = text.find('"', pos + 2);
        const size_t valueStart = text.find('"', nameEnd + 1) + 1;
        const size_t valueEnd = text.find('"', valueStart);
        out.push_back({text.substr(pos + 2, nameEnd - pos - 2), text.substr(valueStart, valueEnd - valueStart)});
        pos = valueEnd;
    }
    return out;
}

} // namespace

TEST(TundHandlerLaunch, PidRulesStartAndStop)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    ResetTundPreviousSession();
    {
        RecordingHandler h;
        EXPECT_EQ(h.OpenTunnel(CString("q0=00&")), -3); // nothing installed yet
    }
    installDaemon();
    fs::create_directories(fs::path(tund_paths::kPidFile).parent_path());

    // A stale pid file is no obstacle; the call returns once the daemon's pid file is there.
    writeFile(tund_paths::kPidFile, "999999");
    RecordingHandler h;
    auto* list = new UPropertyList();
    list->setVar("tunnel_host0", "gw.example.test");
    list->setVar("SESSION_ID", "0123456789abcdef");
    list->setVar("CODEBASE", "left out");
    ASSERT_EQ(h.OpenTunnel(list), 0);
    const int first = pidFromFile();
    ASSERT_NE(first, 999999);
    EXPECT_TRUE(alive(first));
    EXPECT_TRUE(TundOwnsPid(first));
    EXPECT_FALSE(TundOwnsPid(getpid()));
    const std::vector<std::vector<std::string>> expected = {{"version", "2.9"},
                                                            {"browser_pid", std::to_string(getpid())},
                                                            {"session_id", "0123456789abcdef"},
                                                            {"tunnel_host0", "gw.example.test"}};
    if (!std::getenv("VPN_TUND_PROGRAM")) {
        EXPECT_EQ(recordedConfig(), expected);
    }

    // A live daemon is killed and replaced.
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    const int second = pidFromFile();
    EXPECT_NE(second, first);
    EXPECT_TRUE(waitUntil([&] { return !alive(first); }));
    EXPECT_TRUE(alive(second));

    // Stop: SIGTERM; the daemon removes its pid file itself. Without a pid file, still 0.
    EXPECT_EQ(h.CloseTunnel(), 0);
    EXPECT_TRUE(waitUntil([&] { return !alive(second) && !fs::exists(tund_paths::kPidFile); }));
    EXPECT_EQ(h.CloseTunnel(), 0);
    EXPECT_FALSE(h.isOpened());

    // A pid file naming another program does not stop the start, nor is that program touched.
    writeFile(tund_paths::kPidFile, std::to_string(getpid()));
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    EXPECT_NE(pidFromFile(), getpid());
    EXPECT_EQ(h.CloseTunnel(), 0);
    EXPECT_EQ(CloseResidueTundInstancesIfExists(), 1); // the one stopping, killed at once
}

TEST(TundHandlerLaunch, ADaemonTheUserCannotKillGivesMinus2)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    RecordingHandler root;
    ASSERT_EQ(root.OpenTunnel(CString("q0=00&")), 0);
    const int daemon = pidFromFile();

    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        RecordingHandler user;
        _exit(user.OpenTunnel(CString("q0=00&")) == -2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(alive(daemon));
    EXPECT_EQ(pidFromFile(), daemon);
}

TEST(TundHandlerPoll, VerbsInTheirOrderAndTheEndAfterConnected)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    setQueue({"&settraffic,10,20,30,40&sslsetsendrecv,v1,20,10", "&tunneldetails,5,abcdefgh", "&setproxy,2,proxy,8080",
              "&setproxy,2,broken", "&setloaded,1&sslcreate,v1,SSL%20VPN",
              "&settraffic,1,2,3,4&sslsetstatus,v1,disconnectedwitherror,16",
              "&sslsetinfo,v1,Connected%20via%20gw.example.test:443&sslsetstatus,v1,connected",
              "&sslreconnecting&sslsetinfo,v1,Reconnecting&sslsetstatus,v1,connecting",
              "&sslsetstatus,v1,disconnectedwitherror,16"});
    RecordingHandler h;
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    ASSERT_TRUE(h.waitForEvents(9)) << ::testing::PrintToString(h.events());
    const std::vector<std::string> expected = {
        "connecting",     "statistics 20,10,40,30", "details abcde", "proxy proxy:8080",
        "connecting",     "statistics 2,1,4,3",     "connected",     "reconnecting",
        "disconnected 16"};
    EXPECT_EQ(h.events(), expected);
    EXPECT_FALSE(h.isOpened());
}

TEST(TundHandlerPoll, EndsBeforeConnectedAreErrors)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    struct Row {
        const char* message;
        const char* end;
    };
    for (const Row& r :
         {Row{"&sslsetstatus,v1,disconnectedwitherror,16", "error 16"}, Row{"&session_expired", "error 27"}}) {
        setQueue({r.message});
        RecordingHandler h;
        ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
        ASSERT_TRUE(h.waitForEvents(2));
        EXPECT_EQ(h.events(), (std::vector<std::string>{"connecting", r.end}));
        h.CloseTunnel();
        waitUntil([] { return !fs::exists(tund_paths::kPidFile); });
    }

    // Nobody on the control port: connecting, then -102 as a disconnect.
    PollOnlyHandler nobody;
    ASSERT_EQ(nobody.OpenTunnel(CString("q0=00&")), 0);
    ASSERT_TRUE(nobody.waitForEvents(2));
    EXPECT_EQ(nobody.events(), (std::vector<std::string>{"connecting", "disconnected -102"}));
}

// Numbers that are no port or no code are refused: the proxy is not reported, and a disconnect
// without a code keeps the polling going until one with a code comes.
TEST(TundHandlerPoll, NumbersOutOfRangeAreRefused)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    setQueue({"&setproxy,2,big,99999999999", "&setproxy,2,negative,-1", "&setproxy,2,zero,0", "&setproxy,2,text,x80",
              "&sslsetstatus,v1,disconnectedwitherror,abc", "&sslsetstatus,v1,disconnectedwitherror,99999999999",
              "&setproxy,2,proxy,65535", "&sslsetstatus,v1,disconnectedwitherror,16"});
    RecordingHandler h;
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    ASSERT_TRUE(h.waitForEvents(3)) << ::testing::PrintToString(h.events());
    EXPECT_EQ(h.events(), (std::vector<std::string>{"connecting", "proxy proxy:65535", "error 16"}));
}

// A start that fails leaves the running tunnel watched: its end is still reported.
TEST(TundHandlerPoll, AFailedSecondStartKeepsTheFirstWatched)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    RecordingHandler h;
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    ASSERT_TRUE(h.waitForEvents(1));
    const fs::path aside = fs::path(tund_paths::kExecutable).concat(".aside");
    fs::rename(tund_paths::kExecutable, aside);
    EXPECT_EQ(h.OpenTunnel(CString("q0=00&")), -3);
    fs::rename(aside, tund_paths::kExecutable);
    EXPECT_TRUE(h.isOpened());
    setQueue({"&sslsetstatus,v1,disconnectedwitherror,16"});
    ASSERT_TRUE(h.waitForEvents(2, 15s)) << ::testing::PrintToString(h.events());
    EXPECT_EQ(h.events(), (std::vector<std::string>{"connecting", "error 16"}));
    EXPECT_FALSE(h.isOpened());
}

// A second start that succeeds replaces the first daemon: only the new one's thread reports.
TEST(TundHandlerPoll, ASecondStartReplacesTheWatchedDaemon)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    RecordingHandler h;
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    ASSERT_TRUE(h.waitForEvents(1));
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    setQueue({"&setproxy,2,second,8080", "&sslsetstatus,v1,disconnectedwitherror,16"});
    ASSERT_TRUE(h.waitForEvents(4)) << ::testing::PrintToString(h.events());
    EXPECT_EQ(h.events(), (std::vector<std::string>{"connecting", "connecting", "proxy second:8080", "error 16"}));
}

TEST(TundHandlerPoll, LogLevelsAHeldConnectionAndTheRequestAfterClose)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    writeFile(kRecordDir / "hold", ""); // the front end keeps every connection open 6 s more
    setQueue({"&setproxy,2,a,1", "&setproxy,2,b,2", "&setproxy,2,c,3"});
    RecordingHandler h;
    h.SetLogLevel(63);
    ASSERT_EQ(h.OpenTunnel(CString("q0=00&")), 0);
    ASSERT_TRUE(h.waitForEvents(2, 20s));
    h.SetLogLevel(31);
    ASSERT_TRUE(h.waitForEvents(3, 20s));
    h.SetLogLevel(0);
    ASSERT_TRUE(h.waitForEvents(4, 20s));
    EXPECT_EQ(h.events(), (std::vector<std::string>{"connecting", "proxy a:1", "proxy b:2", "proxy c:3"}));
    fs::remove(kRecordDir / "hold");
    const size_t served = requests().size(); // let the held connection end first
    ASSERT_TRUE(waitUntil([&] { return requests().size() >= served + 2; }, 20s));

    EXPECT_EQ(h.CloseTunnel(), 0);
    const size_t eventsAtClose = h.events().size();
    const auto reqs = requests();
    const std::string plain = "GET /vpn.php?INFO&JS HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n";
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_EQ(reqs[0], "GET /vpn.php?INFO&JS&LOGGING_ENABLE HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n");
    int disables = 0;
    for (size_t i = 1; i < reqs.size(); ++i) {
        if (reqs[i].find("&LOGGING_DISABLE") != std::string::npos)
            ++disables;
        else
            EXPECT_EQ(reqs[i], plain) << i;
    }
    EXPECT_EQ(disables, 1);
    EXPECT_EQ(reqs.back(), plain); // the request after the close
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(h.events().size(), eventsAtClose);
}

TEST(TundHandlerPoll, DestroyingAPollingHandlerIsClean)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    installDaemon();
    for (auto delay : {0ms, 500ms, 2500ms, 3200ms}) {
        auto h = std::make_unique<RecordingHandler>();
        ASSERT_EQ(h->OpenTunnel(CString("q0=00&")), 0);
        std::this_thread::sleep_for(delay);
        h.reset();
        CloseResidueTundInstancesIfExists(); // closed within its first 2 s, the daemon stays
        waitUntil([] { return !fs::exists(tund_paths::kPidFile) || !TundOwnsPid(pidFromFile()); });
    }
}
