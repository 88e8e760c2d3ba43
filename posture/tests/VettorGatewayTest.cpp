// The continuous check against the fake gateway (tests/gateway) in the sandbox's gateway
// namespace, with the command engine in this process on real pipes and short timers. The
// gateway's CA is put into the sandbox's system store: the portal client gets no CA from its
// event handler, as in vettor. What reached the gateway comes from its request log.
#include "VettorProcess.h"

#include <posture/VettorActions.h>
#include <posture/ZtgSession.h>

#include "UFakeGateway.h"

#include <base/UErrorLog.h>
#include <netns/Sandbox.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/UEventHandlerImplBase.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fakegw::Control;
using fakegw::Json;
using fakegw::kSid;
using posturetest::Field;
using posturetest::U32;

const char kWork[] = "/tmp/vettorgw";
const char kUrl[] = "https://192.0.2.1";
const char kCheckPath[] = "/rovir/q7_recurring_check.eui";

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& a_text, const std::string& a_what)
{
    size_t n = 0;
    for (size_t at = a_text.find(a_what); at != std::string::npos; at = a_text.find(a_what, at + 1))
        ++n;
    return n;
}

// The portal requests the gateway logged: kind ("portal", "portal_reset"), target, cookie.
struct Seen {
    std::string kind, target, cookie;
};
std::vector<Seen> PortalLog()
{
    std::vector<Seen> out;
    for (auto& e : Json(Control("GET", "/log"))) {
        const std::string kind = e.second.get<std::string>("kind", "");
        if (kind != "portal" && kind != "portal_reset")
            continue;
        Seen s{kind, e.second.get<std::string>("target", ""), ""};
        for (auto& h : e.second.get_child("headers")) {
            std::vector<std::string> pair;
            for (auto& v : h.second)
                pair.push_back(v.second.data());
            if (pair.size() == 2 && pair[0] == "Cookie")
                s.cookie = pair[1];
        }
        out.push_back(s);
    }
    return out;
}
size_t CountTargets(const std::string& a_prefix)
{
    size_t n = 0;
    for (const Seen& s : PortalLog())
        if (s.target.rfind(a_prefix, 0) == 0)
            ++n;
    return n;
}

// Inside the sandbox: the gateway ready, its CA trusted by the system store, the default event
// handler and a process log at the highest level.
class Gateway {
public:
    Gateway()
    {
        m_bReady = fakegw::WaitForReady(kWork);
        std::string hash;
        netns::Run({"openssl", "x509", "-hash", "-noout", "-in", std::string(kWork) + "/certs/ca.pem"}, &hash);
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
            hash.pop_back();
        fs::copy_file(std::string(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash + ".0",
                      fs::copy_options::overwrite_existing);
        m_log.Open(m_strLog.c_str(), "w");
        m_log.SetLogLevel(63);
        errorLog = &m_log;
        g_puEventHandler = &m_handler;
    }
    ~Gateway()
    {
        g_puEventHandler = nullptr;
        errorLog = nullptr;
        m_log.Close();
    }
    bool ready() const { return m_bReady; }
    std::string log() const { return ReadFile(m_strLog); }
    // Waits (20 s at most) until the process log holds a_text a_nTimes times.
    bool waitForLog(const std::string& a_text, size_t a_nTimes = 1) const
    {
        for (int i = 0; i < 2000; ++i) {
            if (Count(log(), a_text) >= a_nTimes)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    bool m_bReady = false;
    std::string m_strLog = std::string(kWork) + "/vettor.log";
    UErrorLog m_log;
    UEventHandlerImplBase m_handler;
};

// The command engine on a pair of pipes, run on its own thread.
class Engine {
public:
    explicit Engine(const char* a_pszSid, const char* a_pszUrl = kUrl, int a_nRecurringMs = 150)
    {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        m_write = in[1];
        m_read = out[0];
        VettorTimers timers;
        timers.afterCheck = std::chrono::milliseconds(300);
        timers.recurring = std::chrono::milliseconds(a_nRecurringMs);
        m_pipe = std::make_unique<VettorPosixPipe>(ZtgSession(a_pszSid, a_pszUrl, nullptr), in[0], out[1], timers);
        m_done = std::async(std::launch::async, [this] {
            try {
                m_pipe->Run();
                return std::string("stopped");
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
    }
    ~Engine()
    {
        ::close(m_write);
        ::close(m_read);
    }
    void send(const std::string& a_bytes)
    {
        ASSERT_EQ(::write(m_write, a_bytes.data(), a_bytes.size()), static_cast<ssize_t>(a_bytes.size()));
    }
    std::string reply(size_t a_nBytes)
    {
        std::string out(a_nBytes, '\0');
        size_t done = 0;
        while (done < a_nBytes) {
            const ssize_t n = ::read(m_read, out.data() + done, a_nBytes - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
        return out;
    }
    // Whether a reply byte waits.
    bool readable()
    {
        struct pollfd p = {m_read, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }
    // How the loop ended, once it has (30 s at most).
    std::string end()
    {
        if (m_done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return "still running";
        return m_done.get();
    }
    const ZtgSession& session() const { return m_pipe->session(); }
    const VettorPosixPipe& pipe() const { return *m_pipe; }

private:
    int m_write = -1, m_read = -1;
    std::unique_ptr<VettorPosixPipe> m_pipe;
    std::future<std::string> m_done;
};

std::string ContinuousProcessCheck(const std::string& a_nonce, const std::string& a_expr)
{
    return U32(0) + U32(0x10000) + Field(a_nonce) + Field(a_expr);
}
const std::string kPassed = U32(1) + Field("result=1");

// A copy of sleep under a name of its own, for the check to watch.
class Watched {
public:
    Watched()
    {
        fs::copy_file("/bin/sleep", m_path, fs::copy_options::overwrite_existing);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(m_path.c_str(), m_path.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && ReadFile("/proc/" + std::to_string(m_pid) + "/comm") != "vettorprobe_gw\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Watched() { kill(); }
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::string m_path = std::string(kWork) + "/vettorprobe_gw";
    pid_t m_pid = -1;
};

// A listener on this machine's loopback that takes and drops every connection, counting them:
// what root's requests must never reach.
class LoopbackSink {
public:
    LoopbackSink()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1)
                    continue;
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++m_connections;
                    ::close(fd);
                }
            }
        });
    }
    ~LoopbackSink()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    unsigned short port() const { return m_port; }
    int connections() const { return m_connections.load(); }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

netns::SandboxOptions Options()
{
    return fakegw::Options(kWork, {});
}

TEST(VettorGateway, UnknownSessionEndsWithoutLogout)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    const std::string sid = "0ddba11c0ffee0ddba11c0ffee000001";
    Engine e(sid.c_str());
    e.send(ContinuousProcessCheck("n0nce1", "%22posture_gat*%22"));
    EXPECT_EQ(posturetest::Hex(e.reply(kPassed.size())), posturetest::Hex(kPassed));
    EXPECT_EQ(e.end(), "stopped");
    EXPECT_NE(gw.log().find("VettorActions::OnReoccurringCheck, Session terminated. Stopping vettor"),
              std::string::npos);
    const std::vector<Seen> seen = PortalLog();
    ASSERT_EQ(seen.size(), 1u) << "one heartbeat, no logout";
    EXPECT_EQ(seen[0].target, std::string(kCheckPath) + "?nonce=n0nce1");
    EXPECT_NE(seen[0].cookie.find("ZOROzediru=" + sid), std::string::npos) << seen[0].cookie;
    EXPECT_EQ(gw.log().find(sid.substr(0, 24)), std::string::npos) << "the session id in the log";
}

TEST(VettorGateway, SixthFailedHeartbeatInARowEnds)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    Control("POST", "/scenario", std::string(R"({"portal_status": {")") + kCheckPath + R"(": 503}})");
    Engine e(kSid, kUrl, 300); // room for the scenario changes between cycles
    e.send(ContinuousProcessCheck("n0nce2", "posture_gat*"));
    EXPECT_EQ(posturetest::Hex(e.reply(kPassed.size())), posturetest::Hex(kPassed));
    // Three failures, then the gateway answers again: the count starts anew.
    ASSERT_TRUE(gw.waitForLog("retry (3)..."));
    const size_t before = CountTargets(kCheckPath);
    Control("POST", "/scenario", R"({"portal_status": null})");
    for (int i = 0; i < 500 && CountTargets(kCheckPath) < before + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Control("POST", "/scenario", std::string(R"({"portal_status": {")") + kCheckPath + R"(": 503}})");
    EXPECT_EQ(e.end(), "stopped");
    const std::string log = gw.log();
    EXPECT_EQ(Count(log, "Heartbeat to NEX-GW failed, retry (1)..."), 2u) << log;
    EXPECT_EQ(Count(log, "Heartbeat to NEX-GW failed, retry (5)..."), 1u) << log;
    EXPECT_EQ(Count(log, "retry (6)"), 0u);
    EXPECT_EQ(Count(log, "Session terminated. Stopping vettor"), 1u);
    // Every cycle but the last re-ran the check: the first run and one per cycle.
    const size_t cycles = CountTargets(kCheckPath);
    EXPECT_EQ(Count(log, "DoRun(), Passed"), cycles) << log;
    EXPECT_EQ(CountTargets("/rovir/hangup.php3"), 0u);
}

TEST(VettorGateway, UnreachableGatewayRetriesFiveTimes)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    Engine e(kSid, "https://192.0.2.1:4444"); // nothing listens there
    e.send(ContinuousProcessCheck("n0nce3", "posture_gat*"));
    EXPECT_EQ(posturetest::Hex(e.reply(kPassed.size())), posturetest::Hex(kPassed));
    EXPECT_EQ(e.end(), "stopped");
    const std::string log = gw.log();
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(Count(log, "Heartbeat to NEX-GW failed, retry (" + std::to_string(i) + ")..."), 1u) << i << "\n"
                                                                                                      << log;
    EXPECT_EQ(Count(log, "DoRun(), Passed"), 6u) << "the first run and cycles 1 to 5";
    EXPECT_EQ(Count(log, "Session terminated. Stopping vettor"), 1u);
}

TEST(VettorGateway, ClosedProcessLogsOutWithItsReason)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    Watched watched;
    Control("POST", "/scenario", R"({"portal_status": {"/rovir/hangup.php3": 500}})");
    Engine e(kSid);
    e.send(ContinuousProcessCheck("n0nce4", "%22vettorprobe_gw%22"));
    EXPECT_EQ(posturetest::Hex(e.reply(kPassed.size())), posturetest::Hex(kPassed));
    ASSERT_TRUE(gw.waitForLog("DoRun(), Passed", 3)) << "two cycles with the process running";
    watched.kill();
    EXPECT_EQ(e.end(), "stopped");
    std::vector<std::string> logouts;
    for (const Seen& s : PortalLog())
        if (s.target.rfind("/rovir/hangup.php3", 0) == 0)
            logouts.push_back(s.target);
    const std::vector<std::string> expected = {"/rovir/hangup.php3?hangup_error=24580", "/rovir/hangup.php3",
                                               "/rovir/hangup.php3", "/rovir/hangup.php3", "/rovir/hangup.php3"};
    EXPECT_EQ(logouts, expected);
    const std::string log = gw.log();
    EXPECT_NE(log.find("results changed. old and new, true, false"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "ZtgSession::Terminate(), failed, retrying, 500"), 4u) << log;
    EXPECT_EQ(Count(log, "ZtgSession::Terminate(), failed. quit retrying, 500"), 1u) << log;
}

TEST(VettorGateway, ResetLogoutIsRepeatedWithoutTheCode)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    Watched watched;
    Control("POST", "/scenario", R"({"reset": {"/rovir/hangup.php3?hangup_error=24580": 1}})");
    Engine e(kSid);
    e.send(ContinuousProcessCheck("n0nce5", "%22vettorprobe_gw%22"));
    EXPECT_EQ(posturetest::Hex(e.reply(kPassed.size())), posturetest::Hex(kPassed));
    watched.kill();
    EXPECT_EQ(e.end(), "stopped");
    std::vector<std::pair<std::string, std::string>> logouts;
    for (const Seen& s : PortalLog())
        if (s.target.rfind("/rovir/hangup.php3", 0) == 0)
            logouts.emplace_back(s.kind, s.target);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"portal_reset", "/rovir/hangup.php3?hangup_error=24580"}, {"portal", "/rovir/hangup.php3"}};
    EXPECT_EQ(logouts, expected);
    EXPECT_EQ(gw.log().find("failed, retrying"), std::string::npos) << "the repeat inside the logout succeeded";
}

TEST(VettorGateway, UnsafeNonceNeverReachesTheGateway)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    for (const std::string& nonce :
         {std::string("abc\r\nX-Injected: 1"), std::string("a b"), std::string("a;b=c"), std::string("caf\xc3\xa9")}) {
        Engine e(kSid);
        e.send(ContinuousProcessCheck(nonce, "posture_gat*"));
        EXPECT_EQ(e.end(), "stopped");
        EXPECT_FALSE(e.readable()) << "no reply";
        EXPECT_EQ(e.session().m_recurringCheckPath, "");
    }
    EXPECT_EQ(Count(gw.log(), "VettorActions::DoCheck(), nonce refused, quit check"), 4u);
    EXPECT_EQ(CountTargets("/"), 0u) << "nothing was sent";
}

// The logout targets the gateway saw.
std::vector<std::string> Logouts()
{
    std::vector<std::string> out;
    for (const Seen& s : PortalLog())
        if (s.target.rfind("/rovir/hangup.php3", 0) == 0)
            out.push_back(s.target);
    return out;
}

TEST(VettorGateway, ChangedFileLogsOutWithTheFileReason)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    const std::string file = std::string(kWork) + "/watched.txt";
    std::ofstream(file) << "before";
    std::string md5;
    netns::Run({"md5sum", file}, &md5);
    md5 = md5.substr(0, 32);
    Engine e(kSid);
    e.send(U32(0) + U32(0x10001) + Field("n0nce6") + Field("f&count=1&name1=" + file + "&md51=" + md5));
    const std::string reply = e.reply(8);
    ASSERT_EQ(reply.substr(0, 4), U32(1));
    uint32_t n = 0;
    std::memcpy(&n, reply.data() + 4, 4);
    const std::string first = e.reply(n);
    EXPECT_NE(first.find("&md5_0=" + md5 + "&count=1"), std::string::npos) << first;
    ASSERT_TRUE(gw.waitForLog("File matches", 2)) << "a cycle with the file unchanged";
    std::ofstream(file) << "after";
    EXPECT_EQ(e.end(), "stopped");
    ASSERT_FALSE(Logouts().empty());
    EXPECT_EQ(Logouts()[0], "/rovir/hangup.php3?hangup_error=24579");
    // The file was digested anew each cycle; the output stays the first run's report.
    ASSERT_EQ(e.pipe().keptCheckers().size(), 1u);
    const std::vector<char>& output = e.pipe().keptCheckers()[0]->m_output;
    EXPECT_EQ(std::string(output.begin(), output.end()), first);
    EXPECT_NE(gw.log().find("results changed. old and new, true, false"), std::string::npos);
}

TEST(VettorGateway, ChangedInspectorAnswerLogsOutWithTheOesisReason)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    // This process is root: the library must be root's alone, in the system's inspectors folder.
    const std::string folder = "/Library/V7Adivirev/Inspectors";
    fs::create_directories(folder);
    fs::copy_file(std::string(FAKE_OESIS_DIR) + "/libfake_oesis_flip_4.so", folder + "/OesisInspector4.dylib");
    ::chmod((folder + "/OesisInspector4.dylib").c_str(), 0755);
    Engine e(kSid);
    e.send(U32(0) + U32(0x10006) + Field("n0nce7") + Field("req"));
    const std::string expected = U32(1) + Field("OESIS API 4 answer to req");
    EXPECT_EQ(posturetest::Hex(e.reply(expected.size())), posturetest::Hex(expected));
    EXPECT_EQ(e.end(), "stopped");
    ASSERT_FALSE(Logouts().empty());
    EXPECT_EQ(Logouts()[0], "/rovir/hangup.php3?hangup_error=24581");
}

const char kRefused[] = "connect() refused, an address of this machine";

// A gateway name that resolves to this machine when the connection is made (as a rebinding
// name does after the first lookup): neither the heartbeats nor the logouts reach it.
TEST(VettorGateway, GatewayNameOfThisMachineIsNeverConnected)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    LoopbackSink sink;
    std::ofstream("/etc/hosts", std::ios::app) << "127.0.0.1 gw-rebound.example.test\n";
    const std::string url = "https://gw-rebound.example.test:" + std::to_string(sink.port());
    Engine e(kSid, url.c_str());
    e.send(ContinuousProcessCheck("n0nce8", "posture_gat*"));
    EXPECT_EQ(posturetest::Hex(e.reply(kPassed.size())), posturetest::Hex(kPassed));
    EXPECT_EQ(e.end(), "stopped");
    EXPECT_EQ(sink.connections(), 0);
    const std::string log = gw.log();
    EXPECT_EQ(Count(log, "Heartbeat to NEX-GW failed, retry (5)..."), 1u) << log;
    EXPECT_NE(log.find(std::string(kRefused) + ", gw-rebound.example.test, 127.0.0.1, " + std::to_string(sink.port())),
              std::string::npos)
        << log;
}

// The gateway redirects a heartbeat or a logout to this machine: the request fails there, no
// connection arrives, and the loop goes on to its end.
TEST(VettorGateway, RedirectToThisMachineIsNotFollowed)
{
    SANDBOX_RUN_INSIDE(Options());
    Gateway gw;
    ASSERT_TRUE(gw.ready());
    struct Case {
        const char* what;
        const char* path; // the request the gateway redirects
        const char* sid;
        const char* expr;
        bool closeProcess; // the check fails, so the session is logged out
    } cases[] = {
        {"heartbeat", kCheckPath, "0ddba11c0ffee0ddba11c0ffee000002", "%22posture_gat*%22", false},
        {"logout", "/rovir/hangup.php3", kSid, "%22vettorprobe_gw%22", true},
    };
    size_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackSink sink;
        const std::string to = "https://127.0.0.1:" + std::to_string(sink.port()) + "/";
        Control("POST", "/scenario", std::string(R"({"redirect": {")") + c.path + R"(": ")" + to + R"("}})");
        std::optional<Watched> watched;
        if (c.closeProcess)
            watched.emplace();
        Engine e(c.sid);
        e.send(ContinuousProcessCheck("n0nce9", c.expr));
        EXPECT_EQ(posturetest::Hex(e.reply(kPassed.size())), posturetest::Hex(kPassed));
        if (watched)
            watched->kill();
        EXPECT_EQ(e.end(), "stopped");
        EXPECT_EQ(sink.connections(), 0);
        const std::string log = gw.log();
        EXPECT_GT(Count(log, kRefused), refused) << log;
        EXPECT_NE(log.find(std::string(kRefused) + ", 127.0.0.1, 127.0.0.1, " + std::to_string(sink.port())),
                  std::string::npos);
        refused = Count(log, kRefused);
    }
}

} // namespace
