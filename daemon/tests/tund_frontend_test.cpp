// The front end (UPluginTundProxy) in a forked child, fed packets from the daemon's side of its
// pipes and polled over its control port, inside a private network namespace (the port is
// fixed). A ping '9' from the "daemon" is answered ':' only after every earlier packet was
// handled, which orders packets before polls without sleeping.
#include <daemon/tund/IPCProtocol.h>
#include <daemon/tund/UPluginTundProxy.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <netns/Sandbox.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class FrontEnd {
public:
    // a_nOwnerUid: the user who launched the set-uid daemon, also the front end's real user;
    // -1 keeps root's.
    explicit FrontEnd(unsigned a_nLauncherPid = 0, int a_nOwnerUid = -1)
    {
        signal(SIGPIPE, SIG_IGN);
        int toFrontEnd[2], fromFrontEnd[2];
        if (pipe2(toFrontEnd, O_CLOEXEC) != 0 || pipe2(fromFrontEnd, O_CLOEXEC) != 0)
            abort();
        m_pid = fork();
        if (m_pid == 0) {
            close(toFrontEnd[1]);
            close(fromFrontEnd[0]);
            int handles[2] = {toFrontEnd[0], fromFrontEnd[1]};
            UErrorLog log; // extended logging, as the daemon's default
            log.Open("/tmp/tund_proxy.log", "a");
            errorLog = &log;
            if (a_nOwnerUid >= 0 && setresuid(static_cast<uid_t>(a_nOwnerUid), 0, 0) != 0)
                _exit(1);
            try {
                UPluginTundProxy proxy(handles, a_nLauncherPid, static_cast<uid_t>(a_nOwnerUid >= 0 ? a_nOwnerUid : 0));
                proxy.Open();
            } catch (...) {
            }
            errorLog = nullptr;
            _exit(0);
        }
        close(toFrontEnd[0]);
        close(fromFrontEnd[1]);
        m_hTo = toFrontEnd[1];
        m_hFrom = fromFrontEnd[0];
        for (int i = 0; i < 500 && !Connectable(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FrontEnd()
    {
        close(m_hTo);
        close(m_hFrom);
        if (m_pid > 0 && !Ended()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    static bool Connectable()
    {
        int s = Connect();
        if (s < 0)
            return false;
        close(s);
        return true;
    }
    // A dual-stack client: an IPv6 socket to the IPv4 loopback address mapped into IPv6.
    static int ConnectMapped()
    {
        int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 addr = {};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(44444);
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &addr.sin6_addr);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    static int Connect()
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(44444);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(s);
            return -1;
        }
        return s;
    }

    void Send(int a_nCommand, long long a_v1 = 0, long long a_v2 = 0, long long a_v3 = 0, long long a_v4 = 0,
              const char* a_pszText = "")
    {
        IPCPacket p = {};
        p.type = 0;
        p.cmd.command = a_nCommand;
        p.cmd.value1 = a_v1;
        p.cmd.value2 = a_v2;
        p.cmd.value3 = a_v3;
        p.cmd.value4 = a_v4;
        IPCSetText(&p, a_pszText);
        IPCWritePacket(m_hTo, &p);
    }
    void SendData(const std::string& a_text)
    {
        IPCPacket p = {};
        IPCWriteData(m_hTo, &p, a_text.data(), static_cast<int>(a_text.size()));
    }
    // Waits until the front end has handled everything sent so far.
    void Sync()
    {
        Send('9');
        IPCPacket p = {};
        ASSERT_TRUE(Next(&p));
        EXPECT_EQ(p.cmd.command, ':');
    }
    // The next packet the front end sends the daemon, within 5 s; false at its end of file.
    bool Next(IPCPacket* a_pPacket)
    {
        try {
            IPCWaitData(m_hFrom, 5000);
            IPCReadPacket(m_hFrom, a_pPacket);
            return true;
        } catch (const UException&) {
            return false;
        }
    }
    // Waits until the front end's log holds the text: how a packet that ends its pipe watch is seen.
    static bool Logged(const char* a_pszText)
    {
        for (int i = 0; i < 500; ++i) {
            std::string text;
            if (FILE* f = fopen("/tmp/tund_proxy.log", "r")) {
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                    text.append(buf, n);
                fclose(f);
            }
            if (text.find(a_pszText) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool Ended(int a_nTimeoutMs = 5000)
    {
        for (int i = 0; i < a_nTimeoutMs / 10; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // One connection: the request, then everything until the front end closes.
    static std::string Exchange(const std::string& a_request, bool a_bMapped = false)
    {
        int s = a_bMapped ? ConnectMapped() : Connect();
        if (s < 0)
            return "<no connection>";
        if (!a_request.empty())
            send(s, a_request.data(), a_request.size(), MSG_NOSIGNAL);
        std::string reply;
        char buf[4096];
        ssize_t n;
        while ((n = read(s, buf, sizeof(buf))) > 0)
            reply.append(buf, static_cast<size_t>(n));
        close(s);
        return reply;
    }
    // The same from a process of another user (its socket is that user's).
    static std::string ExchangeAs(uid_t a_nUid, const std::string& a_request, bool a_bMapped = false)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return "<no pipe>";
        pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            if (a_nUid != 0 && (setgroups(0, nullptr) != 0 || setresgid(a_nUid, a_nUid, a_nUid) != 0 ||
                                setresuid(a_nUid, a_nUid, a_nUid) != 0))
                _exit(1);
            std::string reply = Exchange(a_request, a_bMapped);
            ssize_t n = write(out[1], reply.data(), reply.size());
            _exit(n == static_cast<ssize_t>(reply.size()) ? 0 : 1);
        }
        close(out[1]);
        std::string reply;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof(buf))) > 0)
            reply.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? reply : "<client failed>";
    }
    static std::string Body(const std::string& a_reply)
    {
        size_t at = a_reply.find("\r\n\r\n");
        return at == std::string::npos ? "<no reply>" : a_reply.substr(at + 4);
    }
    // A client poll, as the clients send it; its body.
    std::string Poll(const std::string& a_suffix = "")
    {
        std::string body = Body(
            Exchange("GET /vpn.php?INFO&JS" + a_suffix + " HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n"));
        IPCPacket p = {};
        if (!m_bDropStatistics)
            return body;
        // Every poll asks the daemon for statistics once the reply is out.
        EXPECT_TRUE(Next(&p));
        EXPECT_EQ(p.cmd.command, '6');
        return body;
    }
    void KeepStatistics() { m_bDropStatistics = false; }
    // Holds the front end still (SIGSTOP) or lets it go on.
    void Hold(bool a_bHold) { kill(m_pid, a_bHold ? SIGSTOP : SIGCONT); }

private:
    pid_t m_pid = -1;
    int m_hTo = -1;
    int m_hFrom = -1;
    bool m_bDropStatistics = true;
};

const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
                         "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
const char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
                          "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
const char kBadRequest[] = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
                           "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
const char kConnected[] = "&sslsetinfo,v1,Connected%20via%20gw.example:443&sslsetstatus,v1,connected";
const char kReconnecting[] = "&sslreconnecting&sslsetinfo,v1,Reconnecting&sslsetstatus,v1,connecting";

} // namespace

TEST(TundFrontEnd, PollsAndTheQueueRules)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    FrontEnd fe;
    EXPECT_EQ(fe.Poll(), "&setactivity");

    // Statistics: only the newest waits at the tail, its counters reordered for the clients.
    fe.Send('6', 1, 2, 3, 4);
    fe.Send('6', 5, 6, 7, 8);
    fe.Send('6', 10, 20, 30, 40);
    fe.Send('3');
    fe.Send('3');
    fe.Sync();
    EXPECT_EQ(fe.Poll(), "&settraffic,20,10,40,30&sslsetsendrecv,v1,20,10");
    EXPECT_EQ(fe.Poll(), kReconnecting);
    EXPECT_EQ(fe.Poll(), "&setactivity");

    // Connected before loaded: both in one message; a later loaded message still comes.
    fe.Send('4', 0, 443, 0, 0, "gw.example");
    fe.Send('2');
    fe.Send('5', 8080, 0, 0, 0, "proxy.example");
    fe.Send('>');
    fe.Sync();
    EXPECT_EQ(fe.Poll(), std::string("&setloaded,1&sslcreate,v1,SSL%20VPN") + kConnected);
    EXPECT_EQ(fe.Poll(), "&setloaded,1&sslcreate,v1,SSL%20VPN");
    EXPECT_EQ(fe.Poll(), "&setproxy,2,proxy.example,8080");
    EXPECT_EQ(fe.Poll(), "&tund_will_launch_apps");

    // Tunnel details in chunks of 64, 64 and 2 bytes; they also feed the session verb.
    std::string details =
        "TunnelPort=443\nTunnelTransportProto=TCP\nX-VPN-client-IP=198.51.100.7\nX-VPN-client-IPv6=\n";
    details += std::string(130 - details.size() - 4, 'a') + "=aaa";
    ASSERT_EQ(details.size(), 130u);
    fe.SendData(details);
    fe.Sync();
    const std::string session = "&session_info,443,TCP,,,,,,198.51.100.7,";
    EXPECT_EQ(fe.Poll("&SESSION_INFO"), session + "&tunneldetails,130," + details);
    EXPECT_EQ(fe.Poll("&SESSION_INFO"), session + "&setactivity");

    // The 51st message is dropped; the 50 queued stay.
    for (int i = 0; i < 51; ++i)
        fe.Send('5', 1000 + i, 0, 0, 0, "p");
    fe.Sync();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(fe.Poll(), "&setproxy,2,p," + std::to_string(1000 + i));
    EXPECT_EQ(fe.Poll(), "&setactivity");
}

TEST(TundFrontEnd, CommandsRelayedAfterTheReplyInTableOrder)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    FrontEnd fe;
    fe.KeepStatistics();
    EXPECT_EQ(fe.Poll("&LOGGING_DISABLE&LOGGING_ENABLE&ALLOW_LAUNCH_APPS&LOGFILE_INFO"), "&setactivity");
    const int expected[][2] = {{'=', -1}, {';', 3}, {';', 0}, {'?', 0}, {'6', -1}};
    for (const auto& e : expected) {
        IPCPacket p = {};
        ASSERT_TRUE(fe.Next(&p));
        EXPECT_EQ(p.type, 0);
        EXPECT_EQ(p.cmd.command, e[0]);
        if (e[1] >= 0) {
            EXPECT_EQ(p.cmd.value1, e[1]);
        }
    }
    // CONNECT asks the daemon, whose answer queues the loaded message; another path takes none.
    EXPECT_EQ(FrontEnd::Body(FrontEnd::Exchange("GET /vpn.php?CONNECT&JS HTTP/1.1\r\nHost: localhost\r\n\r\n")),
              "&setactivity");
    IPCPacket p = {};
    ASSERT_TRUE(fe.Next(&p));
    EXPECT_EQ(p.cmd.command, '1');
    fe.Send('2');
    fe.Sync();
    EXPECT_EQ(FrontEnd::Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(FrontEnd::Body(FrontEnd::Exchange("GET /vpn.php?CONNECT HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "&setloaded,1&sslcreate,v1,SSL%20VPN");
}

TEST(TundFrontEnd, FinalStatusReachesOneClientThenTheFrontEndEnds)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    FrontEnd fe;
    fe.Send('6', 1, 2, 3, 4);
    fe.Sync();
    fe.Send('7', 5);
    ASSERT_TRUE(FrontEnd::Logged("'tundDisconnect' command received from Tunnel Server"));
    fe.KeepStatistics();
    EXPECT_EQ(fe.Poll("&LOGGING_ENABLE"), "&sslsetstatus,v1,disconnectedwitherror,5");
    IPCPacket p = {};
    EXPECT_FALSE(fe.Next(&p)); // nothing relayed after the final status
    EXPECT_TRUE(fe.Ended());
}

TEST(TundFrontEnd, EndsOnItsOwn)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    { // the daemon's disconnect without an error code
        FrontEnd fe;
        fe.Send('7', 0);
        EXPECT_TRUE(fe.Ended());
    }
    { // an unknown command from the daemon
        FrontEnd fe;
        fe.Send('8');
        EXPECT_TRUE(fe.Ended());
    }
    { // the session expired: the last message goes out, then the front end ends
        FrontEnd fe;
        fe.Send('<');
        ASSERT_TRUE(FrontEnd::Logged("'tundSessionExpired' command received from Tunnel Server"));
        fe.KeepStatistics();
        EXPECT_EQ(fe.Poll(), "&session_expired");
        EXPECT_TRUE(fe.Ended());
    }
    { // the launcher gone: the daemon is told to disconnect
        pid_t launcher = fork();
        if (launcher == 0) {
            pause();
            _exit(0);
        }
        FrontEnd fe(static_cast<unsigned>(launcher));
        fe.Sync();
        kill(launcher, SIGKILL);
        waitpid(launcher, nullptr, 0);
        IPCPacket p = {};
        ASSERT_TRUE(fe.Next(&p));
        EXPECT_EQ(p.cmd.command, '7');
        EXPECT_TRUE(fe.Ended());
    }
    { // the launcher gone and its pid taken by another process before the front end looks
        pid_t launcher = fork();
        if (launcher == 0) {
            pause();
            _exit(0);
        }
        FrontEnd fe(static_cast<unsigned>(launcher));
        fe.Sync();
        fe.Hold(true);
        kill(launcher, SIGKILL);
        waitpid(launcher, nullptr, 0);
        // The sandbox's own pid namespace hands out the launcher's pid next.
        FILE* last = fopen("/proc/sys/kernel/ns_last_pid", "w");
        ASSERT_NE(last, nullptr);
        fprintf(last, "%d", static_cast<int>(launcher) - 1);
        fclose(last);
        pid_t other = fork();
        if (other == 0) {
            pause();
            _exit(0);
        }
        ASSERT_EQ(other, launcher);
        fe.Hold(false);
        IPCPacket p = {};
        EXPECT_TRUE(fe.Next(&p));
        EXPECT_EQ(p.cmd.command, '7');
        EXPECT_TRUE(fe.Ended());
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
    }
}

TEST(TundFrontEnd, SilentClientIsDroppedAndTheLoopGoesOn)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    FrontEnd fe;
    EXPECT_EQ(FrontEnd::Exchange(""), ""); // closed after 5 s without a reply
    EXPECT_EQ(fe.Poll(), "&setactivity");
    // A request longer than one read is not seen whole: refused, whatever lies past the cut.
    std::string longRequest =
        "GET /vpn.php?INFO&JS&LOGGING_ENABLE HTTP/1.1\r\nHost: localhost\r\nX: " + std::string(2000, 'a') +
        "\r\nOrigin: https://pages.example\r\n\r\n";
    EXPECT_EQ(FrontEnd::Exchange(longRequest), kBadRequest);
    fe.Sync(); // nothing relayed before the ping's answer
}

// Only the launching user is served (root too only when root launched), and only with a
// loopback Host on any path: a refused request takes no message from the queue and relays no
// command.
TEST(TundFrontEnd, ServesOnlyItsUsersAndLoopbackHosts)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const uid_t kOwner = 4242;
    FrontEnd fe(0, static_cast<int>(kOwner));
    fe.Send('5', 1, 0, 0, 0, "p");
    fe.Sync();
    auto poll = [](const char* a_pszHost) {
        return std::string("GET /vpn.php?INFO&JS&LOGGING_ENABLE HTTP/1.1\r\n") + a_pszHost + "Accept: */*\r\n\r\n";
    };
    const struct {
        uid_t uid;
        std::string request;
        std::string reply;
    } refused[] = {
        {kOwner, poll("Host: rebound.example:44444\r\n"), kNotFound},
        {kOwner, poll("Host: 127.0.0.1.example\r\n"), kNotFound},
        {kOwner, poll(""), kNotFound},
        {kOwner, "POST / HTTP/1.1\r\nHost: rebound.example\r\n\r\n&ALLOW_LAUNCH_APPS", kNotFound},
        {kOwner, poll("Host: rebound.example\r\n"), kNotFound},
        {kOwner + 1, poll("Host: 127.0.0.1:44444\r\n"), ""},
        {65534, "GET /proxy.pac HTTP/1.1\r\nHost: localhost\r\n\r\n", ""},
        {0, poll("Host: localhost\r\n"), ""},                                 // root, whom the user can point here
        {0, "GET /proxy.pac HTTP/1.1\r\nHost: localhost\r\n\r\n", kNotFound}, // root's PAC fetcher: no file here
    };
    for (const auto& c : refused)
        EXPECT_EQ(FrontEnd::ExchangeAs(c.uid, c.request), c.reply) << c.uid << " " << c.request;
    fe.Sync(); // nothing was relayed before the ping's answer
    EXPECT_EQ(FrontEnd::Body(FrontEnd::ExchangeAs(kOwner, poll("HOST: 127.0.0.1:44444\r\n"))), "&setproxy,2,p,1");
    EXPECT_EQ(FrontEnd::Body(FrontEnd::ExchangeAs(kOwner, poll("Host: localhost\r\n"), true)), "&setactivity");
    IPCPacket p = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(fe.Next(&p));
        EXPECT_EQ(p.cmd.command, ';');
        ASSERT_TRUE(fe.Next(&p));
        EXPECT_EQ(p.cmd.command, '6');
    }
}

// However often a command stands in one request, the daemon gets it once.
TEST(TundFrontEnd, ACommandIsRelayedOncePerRequest)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    FrontEnd fe;
    fe.KeepStatistics();
    std::string suffix;
    for (int i = 0; i < 60; ++i)
        suffix += "&LOGFILE_INFO";
    suffix += "&LOGGING_ENABLE&LOGGING_ENABLE&ALLOW_LAUNCH_APPS";
    EXPECT_EQ(fe.Poll(suffix + "&vpn.php?INFO"), "&setactivity");
    for (int command : {'=', ';', '?', '6'}) {
        IPCPacket p = {};
        ASSERT_TRUE(fe.Next(&p));
        EXPECT_EQ(p.cmd.command, command);
    }
    fe.Sync();
}

// Connections that send nothing wait beside the others: a poll is answered while they are
// still open.
TEST(TundFrontEnd, SilentConnectionsHoldBackNoPoll)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    FrontEnd fe;
    std::vector<int> idle;
    for (int i = 0; i < 6; ++i)
        idle.push_back(FrontEnd::Connect());
    EXPECT_EQ(fe.Poll(), "&setactivity");
    for (int s : idle) {
        char c;
        EXPECT_EQ(recv(s, &c, 1, MSG_DONTWAIT), -1) << "closed before the poll was answered";
        EXPECT_EQ(errno, EAGAIN);
        close(s);
    }
}

// What a page in the user's browser can make it send, and requests that carry commands
// anywhere but in a poll's query: none takes the queued message, none relays a command.
TEST(TundFrontEnd, PageRequestsAndStrayCommandsReachNothing)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    FrontEnd fe;
    fe.Send('5', 1, 0, 0, 0, "p");
    fe.Sync();
    const std::string commands = "&LOGFILE_INFO&LOGGING_ENABLE&ALLOW_LAUNCH_APPS";
    const std::string poll = "GET /vpn.php?INFO&JS" + commands + " HTTP/1.1\r\nHost: localhost:44444\r\n";
    const std::string form = "x=" + commands;
    const struct {
        std::string request;
        std::string reply;
    } refused[] = {
        {poll + "Referer: https://pages.example/\r\nSec-Fetch-Dest: image\r\nSec-Fetch-Site: cross-site\r\n\r\n",
         kForbidden},
        {poll + "Origin: null\r\n\r\n", kForbidden},
        {poll + "oRiGiN: https://pages.example\r\n\r\n", kForbidden},
        {poll + "sec-fetch-mode: no-cors\r\n\r\n", kForbidden},
        {poll + "Accept: */*\r\nReferer: https://a.example/\r\nReferer: https://b.example/\r\n\r\n", kForbidden},
        {"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(form.size()) + "\r\n\r\n" + form,
         kNotFound},
        {"POST /vpn.php?INFO" + commands + " HTTP/1.1\r\nHost: localhost\r\n\r\n", kNotFound},
        {"GET /ping?nonce=x" + commands + " HTTP/1.1\r\nHost: 127.0.0.1:44444\r\n\r\n", kNotFound},
        {"GET /vpn.phpx?INFO" + commands + " HTTP/1.1\r\nHost: localhost\r\n\r\n", kNotFound},
        {"GETX /vpn.php?INFO" + commands + " HTTP/1.1\r\nHost: localhost\r\n\r\n", kNotFound},
        // a Host only in the body
        {"GET /vpn.php?INFO" + commands + " HTTP/1.1\r\nAccept: */*\r\n\r\nHost: localhost\r\n", kNotFound},
        // Headers that could hide a page's: folded, a blank before the colon, a NUL, a bare CR,
        // no end of the header section, no version.
        {poll + "Accept: */*\r\n Origin: https://pages.example\r\n\r\n", kBadRequest},
        {poll + "Origin : https://pages.example\r\n\r\n", kBadRequest},
        {poll + std::string("X: a\0b\r\n\r\n", 9), kBadRequest},
        {poll + "X: a\rOrigin: https://pages.example\r\n\r\n", kBadRequest},
        {poll + "Accept: */*\r\n", kBadRequest},
        {"GET /vpn.php?INFO" + commands + "\r\nHost: localhost\r\n\r\n", kNotFound},
    };
    for (const auto& c : refused)
        EXPECT_EQ(FrontEnd::Exchange(c.request), c.reply) << c.request;
    fe.Sync(); // nothing relayed before the ping's answer
    EXPECT_EQ(fe.Poll(), "&setproxy,2,p,1");

    // Served, but the commands stand outside the query or are not its tokens: only the poll's '6'.
    const std::string served[] = {
        "GET /vpn.php?INFO&JS HTTP/1.1\r\nHost: localhost\r\nX-Nonce: x" + commands + "\r\n\r\n",
        "GET /vpn.php?INFO&JS HTTP/1.1\r\nHost: localhost\r\nContent-Length: 46\r\n\r\n" + commands,
        "GET /vpn.php?INFO&JS&LOGFILE_INFOX&xLOGGING_ENABLE&ALLOW_LAUNCH_APPS=1 HTTP/1.1\nHost: localhost\n\n",
    };
    for (const std::string& request : served) {
        EXPECT_EQ(FrontEnd::Body(FrontEnd::Exchange(request)), "&setactivity") << request;
        IPCPacket p = {};
        ASSERT_TRUE(fe.Next(&p));
        EXPECT_EQ(p.cmd.command, '6') << request;
    }
    fe.Sync();
}
