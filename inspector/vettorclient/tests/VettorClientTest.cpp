// The posture-check client against a scripted server (what vettor never does: early exits,
// huge lengths, signals mid-transfer) and a socket listener run by the test.
#include <vettorclient/VettorControl.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using q7::Bytes;

const std::string kScripted = SCRIPTED_VETTOR_PATH;
const std::string kUrl = "https://gw.example.test/rovir";
const std::string kSid = "0123456789abcdef0123456789abcdef";

std::string U32(uint32_t a_n)
{
    return std::string(reinterpret_cast<const char*>(&a_n), 4);
}
std::string Field(const std::string& a_s)
{
    return U32(static_cast<uint32_t>(a_s.size())) + a_s;
}
std::string Str(const Bytes& a_b)
{
    return std::string(a_b.begin(), a_b.end());
}
Bytes B(const std::string& a_s)
{
    return Bytes(a_s.begin(), a_s.end());
}

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The scripted server's record file and mode for one case.
class Script {
public:
    explicit Script(const std::string& a_mode)
    {
        char tmpl[] = "/tmp/vettorclientXXXXXX";
        m_dir = ::mkdtemp(tmpl);
        ::setenv("SCRIPT_MODE", a_mode.c_str(), 1);
        ::setenv("SCRIPT_RECORD", (m_dir + "/record").c_str(), 1);
    }
    ~Script()
    {
        ::unsetenv("SCRIPT_MODE");
        ::unsetenv("SCRIPT_RECORD");
        fs::remove_all(m_dir);
    }
    // Once the server has written its record (it does so before it replies).
    std::string record() const { return ReadFile(m_dir + "/record"); }

private:
    std::string m_dir;
};

std::string Header(const std::string& a_url, const std::string& a_sid)
{
    return kScripted + '\0' + "run" + '\0' + a_url + '\0' + a_sid + '\0' + "\nstderr=closed\n";
}

std::atomic<int> g_nSignals{0};
void OnUsr1(int)
{
    ++g_nSignals;
}

// SIGUSR1 counted without SA_RESTART, so a blocked read or write returns EINTR.
class Usr1Handler {
public:
    Usr1Handler()
    {
        struct sigaction sa = {};
        sa.sa_handler = OnUsr1;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGUSR1, &sa, &m_old);
        g_nSignals = 0;
    }
    ~Usr1Handler() { ::sigaction(SIGUSR1, &m_old, nullptr); }

private:
    struct sigaction m_old = {};
};

bool Gone(pid_t a_pid)
{
    for (int i = 0; i < 1000; ++i) {
        if (::kill(a_pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(VettorClient, RecordedArgumentsAndBytes)
{
    struct Case {
        const char* name;
        uint32_t code;
        std::string nonce, request, url, bytes;
    };
    const Case cases[] = {
        {"empty_request", 0, "n1", "", kUrl, U32(0) + U32(0) + U32(0)},
        {"no_nonce_without_bit16", 1, "n0nce", "files&count=0", kUrl, U32(0) + U32(1) + Field("files&count=0")},
        {"continuous_empty_nonce", 0x10000, "", "abc", kUrl, U32(0) + U32(0x10000) + U32(0) + Field("abc")},
        {"oesis4_continuous", 0x10006, "n0nce", "req", kUrl, U32(0) + U32(65542) + Field("n0nce") + Field("req")},
        {"empty_url", 0, "", "x", "", U32(0) + U32(0) + Field("x")},
    };
    for (const Case& c : cases) {
        Script script("record");
        Bytes result = B("stale");
        q7::VettorControlPosix client(kScripted, c.url, kSid, c.nonce);
        EXPECT_TRUE(client.PerformCheckPosix(c.code, B(c.request), result)) << c.name;
        EXPECT_EQ(Str(result), "out:" + c.request) << c.name;
        EXPECT_EQ(script.record(), Header(c.url, kSid) + c.bytes) << c.name;
    }
    {
        Script script("record");
        Bytes reply;
        q7::VettorControlPosix client(kScripted, kUrl, kSid, "");
        EXPECT_TRUE(client.PerformVersion(reply, q7::kVettorCmdOesisVersion));
        EXPECT_EQ(Str(reply), "1.2.3.4");
        EXPECT_EQ(script.record(), Header(kUrl, kSid) + U32(3));
    }
    {
        Script script("record");
        Bytes reply = B("untouched");
        q7::VettorControlPosix client(kScripted, kUrl, kSid, "");
        EXPECT_TRUE(client.PerformInstall("/tmp/p.pkg", "c2ln", "1.0.0.1", reply, q7::kVettorCmdInstall));
        EXPECT_EQ(Str(reply), "untouched");
        EXPECT_EQ(script.record(),
                  Header(kUrl, kSid) + U32(4) + Field("/tmp/p.pkg") + Field("c2ln") + Field("1.0.0.1"));
    }
}

TEST(VettorClient, ArgumentVector)
{
    const std::string p = "/a/Vettor";
    const std::vector<std::string> args = {"run", "", "S"}; // the entries point into these
    const std::vector<char*> argv = q7::createArgs(p, args);
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_STREQ(argv[0], "/a/Vettor");
    EXPECT_STREQ(argv[1], "run");
    EXPECT_STREQ(argv[2], "");
    EXPECT_EQ(argv[4], nullptr);
}

TEST(VettorClient, StartFailures)
{
    try {
        q7::VettorControlPosix client("/nonexistent/Vettor", kUrl, kSid, "");
        FAIL() << "started";
    } catch (const q7::SystemError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "Failed to launch process /nonexistent/Vettor: " + std::string(std::strerror(ENOENT)));
    }
    // No PATH search: a bare name is not found even when PATH has it.
    EXPECT_THROW(q7::StartProcess("true", {}), q7::SystemError);
}

TEST(VettorClient, EarlyExitAndHugeLength)
{
    // The host's SIGPIPE disposition stays the default: the client must not let it fire.
    struct sigaction before = {};
    ::sigaction(SIGPIPE, nullptr, &before);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    {
        Script script("exit");
        Bytes result = B("stale");
        q7::VettorControlPosix client(kScripted, kUrl, kSid, "n");
        ASSERT_TRUE(Gone(client.pid()));
        EXPECT_FALSE(client.PerformCheckPosix(0x10000, B(std::string(200000, 'r')), result));
        EXPECT_TRUE(result.empty());
        Bytes version = B("stale");
        q7::VettorControlPosix again(kScripted, kUrl, kSid, "");
        ASSERT_TRUE(Gone(again.pid()));
        EXPECT_FALSE(again.PerformVersion(version, q7::kVettorCmdVersion));
        EXPECT_TRUE(version.empty());
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
    {
        Script script("huge");
        Bytes result = B("stale");
        q7::VettorControlPosix client(kScripted, kUrl, kSid, "");
        EXPECT_FALSE(client.PerformCheckPosix(0, B("x"), result));
        EXPECT_TRUE(result.empty());
    }
}

TEST(VettorClient, SignalsMidTransfer)
{
    Usr1Handler handler;
    {
        // The reply is cut by a signal after its first half.
        Script script("signal_read");
        std::string request(100000, '\0');
        for (size_t i = 0; i < request.size(); ++i)
            request[i] = static_cast<char>(i * 7 + i / 251);
        Bytes result;
        q7::VettorControlPosix client(kScripted, kUrl, kSid, "");
        EXPECT_TRUE(client.PerformCheckPosix(0, B(request), result));
        EXPECT_EQ(Str(result), "out:" + request);
        EXPECT_GE(g_nSignals.load(), 1);
    }
    g_nSignals = 0;
    {
        // The request (beyond the pipe's buffer) is cut by a signal while the client writes it.
        Script script("signal_write");
        std::string request(400000, '\0');
        for (size_t i = 0; i < request.size(); ++i)
            request[i] = static_cast<char>(i * 13 + i / 509);
        Bytes result;
        q7::VettorControlPosix client(kScripted, kUrl, kSid, "");
        EXPECT_TRUE(client.PerformCheckPosix(0, B(request), result));
        EXPECT_EQ(script.record(), Header(kUrl, kSid) + U32(0) + U32(0) + Field(request));
        EXPECT_EQ(Str(result), "out:" + request);
        EXPECT_GE(g_nSignals.load(), 1);
    }
}

TEST(VettorClient, ReapsOnlyItsOwnChild)
{
    const pid_t foreign = ::fork();
    if (foreign == 0)
        ::_exit(7);
    ASSERT_GT(foreign, 0);
    pid_t server = -1;
    {
        Script script("record");
        Bytes reply;
        q7::VettorControlPosix client(kScripted, kUrl, kSid, "");
        EXPECT_TRUE(client.PerformVersion(reply, q7::kVettorCmdVersion));
        server = client.pid();
    }
    // Ended and reaped: the pid no longer exists, not even as a zombie.
    EXPECT_TRUE(Gone(server));
    int status = 0;
    EXPECT_EQ(::waitpid(foreign, &status, 0), foreign) << "the foreign child is still ours to reap";
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A listener at the session's socket path that serves one check: status 1, "ok".
class Listener {
public:
    explicit Listener(const std::string& a_strPath) : m_path(a_strPath)
    {
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, m_path.c_str(), sizeof(sa.sun_path) - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        EXPECT_EQ(::listen(m_fd, 4), 0);
    }
    ~Listener()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    void serve()
    {
        m_thread = std::thread([this] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[64];
            size_t got = 0;
            // code 0: word 0, word 0, block "req" = 15 bytes
            while (got < 15) {
                const ssize_t n = ::read(c, buf + got, sizeof(buf) - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            m_request.assign(buf, got);
            const std::string reply = U32(1) + Field("ok");
            (void)!::write(c, reply.data(), reply.size());
            ::close(c);
        });
    }
    std::string request()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }
    // One connection's bytes until the client hangs up.
    std::string acceptAll()
    {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return {};
        std::string bytes;
        char buf[64];
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<size_t>(n));
        ::close(c);
        return bytes;
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::thread m_thread;
    std::string m_request;
};

TEST(VettorSocket, Path)
{
    EXPECT_EQ(q7::VettorSocketPath(std::string(24, 'a')), "/tmp/q7Eps");
    EXPECT_EQ(q7::VettorSocketPath(kSid), "/tmp/q7Eps89abcdef");
    EXPECT_THROW(q7::VettorSocketPath("short"), std::out_of_range);
}

TEST(VettorSocket, ListenerAlreadyThere)
{
    const std::string sid = "sockettest00000000000000" + std::to_string(::getpid());
    Listener listener(q7::VettorSocketPath(sid));
    listener.serve();
    Bytes result;
    int pauses = 0;
    EXPECT_TRUE(q7::PerformCheck("/nonexistent", kUrl, sid, "n", 0, B("req"), result, [&](int) { ++pauses; }));
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(Str(result), "ok");
    EXPECT_EQ(listener.request(), U32(0) + U32(0) + Field("req"));
}

TEST(VettorSocket, ConnectsAtTheTwentiethTry)
{
    const std::string sid = "sockettest10000000000000" + std::to_string(::getpid());
    std::unique_ptr<Listener> listener;
    Bytes result;
    int pauses = 0;
    // The started program does nothing; the listener appears just before the last try.
    EXPECT_TRUE(q7::PerformCheck("/bin/true", kUrl, sid, "", 0, B("req"), result, [&](int a_nTry) {
        ++pauses;
        if (a_nTry == 20) {
            listener = std::make_unique<Listener>(q7::VettorSocketPath(sid));
            listener->serve();
        }
    }));
    EXPECT_EQ(pauses, 20);
    EXPECT_EQ(Str(result), "ok");
}

// The forced stop: word 1 to the session's listener after the settling pause, nothing read; no
// listener at all fails as a check does.
TEST(VettorSocket, ForceStop)
{
    const std::string sid = "sockettest40000000000000" + std::to_string(::getpid());
    {
        Listener listener(q7::VettorSocketPath(sid));
        std::string received;
        std::thread peer([&] { received = listener.acceptAll(); });
        int settled = 0;
        EXPECT_TRUE(q7::PerformForceStop("/nonexistent", sid, {}, [&] { ++settled; }));
        peer.join();
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(received, U32(1));
    }
    ::unlink(q7::VettorSocketPath(sid).c_str());
    int pauses = 0;
    EXPECT_THROW(q7::PerformForceStop(
                     "/bin/true", sid, [&](int) { ++pauses; }, [] {}),
                 std::runtime_error);
    EXPECT_EQ(pauses, 20);
}

TEST(VettorSocket, NoListenerFailsAfterTwentyPauses)
{
    const std::string sid = "sockettest20000000000000" + std::to_string(::getpid());
    ::unlink(q7::VettorSocketPath(sid).c_str());
    Bytes result;
    const auto start = std::chrono::steady_clock::now();
    try {
        q7::PerformCheck("/bin/true", kUrl, sid, "", 0, B("req"), result);
        FAIL() << "connected";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to connect to Vettor");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(VettorSocket, ForeignListenerRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the listener runs as nobody";
    const std::string sid = "sockettest30000000000000" + std::to_string(::getpid());
    const std::string path = q7::VettorSocketPath(sid);
    ::unlink(path.c_str());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        struct passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, 1) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        const int c = ::accept(fd, nullptr, nullptr);
        char b;
        // Whatever arrives before the client hangs up is reported in the exit status.
        const ssize_t n = c >= 0 ? ::read(c, &b, 1) : -1;
        ::unlink(path.c_str());
        ::_exit(n == 0 ? 0 : 4);
    }
    ::close(ready[1]);
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    Bytes result;
    try {
        q7::PerformCheck("/nonexistent", kUrl, sid, "", 0, B("req"), result);
        ADD_FAILURE() << "spoke to another user's listener";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to connect to Vettor");
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no byte reached the foreign listener";
    EXPECT_TRUE(result.empty());
}

} // namespace
