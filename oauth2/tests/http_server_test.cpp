// The loopback redirect listener against curl and raw TCP clients.
#include <oauth2/http_server.h>
#include <oauth2/logger.h>

#include "UProcess.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace oauth2;
using namespace std::chrono_literals;

namespace {

// A listening socket held by the test, as another program would hold the port.
int holdPort(int a_family, uint16_t a_port)
{
    const int fd = socket(a_family, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (a_family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(a_port);
        a.sin6_addr = in6addr_loopback;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(a_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connection to 127.0.0.1:a_port that sends nothing; -1 when it cannot connect.
int idleConnection(uint16_t a_port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(a_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Sends the bytes on a new connection to 127.0.0.1 and reads until the server closes (or stays
// silent for a_wait).
std::string talk(uint16_t a_port, const std::string& a_request, std::chrono::seconds a_wait = 30s)
{
    const int fd = idleConnection(a_port);
    if (fd < 0)
        return "connect failed";
    const timeval tv{static_cast<time_t>(a_wait.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!a_request.empty() && send(fd, a_request.data(), a_request.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return "send failed";
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::string curl(const std::vector<std::string>& a_args)
{
    std::vector<std::string> argv = {"curl", "-s", "-S", "-i", "--max-time", "10"};
    argv.insert(argv.end(), a_args.begin(), a_args.end());
    std::string out;
    uRunProgram(argv, &out);
    return out;
}

// Records the requests and answers as a table of targets says.
struct Recorder {
    std::mutex mutex;
    std::vector<http_server::reqest> seen;
    static bool callback(void* a_ctx, const http_server::reqest& a_req, http_server::response& a_res)
    {
        auto* self = static_cast<Recorder*>(a_ctx);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->seen.push_back(a_req);
        }
        if (a_req.target.rfind("/done", 0) == 0) {
            a_res.status = 302;
            a_res.location = "http://127.0.0.1/finished?x=1";
            a_res.content_type.clear();
            return false;
        }
        if (a_req.target == "/status1000") {
            a_res.status = 1000;
            return true;
        }
        a_res.body = "got " + a_req.method + " " + a_req.target;
        return true;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

} // namespace

TEST(HttpServer, AListBindsCompletelyOrNotAtAll)
{
    LogCapture log;
    const uint16_t port = uFreeLoopbackPort();
    const int held = holdPort(AF_INET6, port);
    ASSERT_GE(held, 0) << "::1 not available";
    {
        http_server server;
        EXPECT_FALSE(server.bind({{"127.0.0.1", port}, {"::1", port}}));
        EXPECT_TRUE(log.has("Binding to \"::1:" + std::to_string(port) + "\" failed with boost exception: "));
        // The IPv4 side was released again.
        const int v4 = holdPort(AF_INET, port);
        EXPECT_GE(v4, 0);
        if (v4 >= 0)
            close(v4);
        EXPECT_FALSE(server.run()); // nothing bound
    }
    close(held);

    http_server server;
    const uint16_t free = uFreeLoopbackPort();
    EXPECT_TRUE(server.bind({{"127.0.0.1", free}, {"::1", free}}));
    EXPECT_LT(holdPort(AF_INET, free), 0);
    EXPECT_LT(holdPort(AF_INET6, free), 0);

    http_server named;
    EXPECT_FALSE(named.bind("localhost", uFreeLoopbackPort()));
    EXPECT_TRUE(log.has("Binding to \"localhost:"));
    http_server empty;
    EXPECT_TRUE(empty.bind(std::vector<http_server::address_port>{}));
    EXPECT_FALSE(empty.run());
}

TEST(HttpServer, ServesUntilTheCallbackSaysDone)
{
    const uint16_t port = uFreeLoopbackPort();
    Recorder rec;
    http_server server;
    ASSERT_TRUE(server.bind({{"127.0.0.1", port}, {"::1", port}}, &rec, &Recorder::callback));
    auto running = std::async(std::launch::async, [&] { return server.run(); });
    const std::string p = std::to_string(port);

    const std::string v4 = curl({"-4", "http://127.0.0.1:" + p + "/cb?code=a%2Fb&state=s"});
    EXPECT_NE(v4.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << v4;
    EXPECT_NE(v4.find("Content-Type: text/html\r\n"), std::string::npos) << v4;
    EXPECT_NE(v4.find("Server: Beast\r\n"), std::string::npos) << v4;
    EXPECT_NE(v4.find("got GET /cb?code=a%2Fb&state=s"), std::string::npos) << v4;
    const std::string v6 = curl({"-6", "-d", "k=v", "http://[::1]:" + p + "/post"});
    EXPECT_NE(v6.find("got POST /post"), std::string::npos) << v6;

    // Other methods: 400 in plain text, no callback, still listening.
    const size_t before = rec.count();
    const std::string put = curl({"-X", "PUT", "http://127.0.0.1:" + p + "/x"});
    EXPECT_NE(put.find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << put;
    EXPECT_NE(put.find("Content-Type: text/plain\r\n"), std::string::npos) << put;
    EXPECT_NE(put.find("Invalid request-method 'PUT'"), std::string::npos) << put;
    const std::string head = curl({"-I", "http://127.0.0.1:" + p + "/x"});
    EXPECT_NE(head.find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << head;
    EXPECT_EQ(rec.count(), before);

    // The last answer, byte for byte; then nothing more is accepted.
    const std::string done = talk(port, "GET /done?code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(done, "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: http://127.0.0.1/finished?x=1\r\n"
                    "Server: Beast\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    EXPECT_EQ(talk(port, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
    ASSERT_EQ(rec.seen.back().target, "/done?code=c");
}

TEST(HttpServer, SilentAndOversizedRequestsAreClosedAtTheDeadlineUnanswered)
{
    LogCapture log;
    const uint16_t port = uFreeLoopbackPort();
    Recorder rec;
    http_server server;
    ASSERT_TRUE(server.bind("127.0.0.1", port, &rec, &Recorder::callback));
    auto running = std::async(std::launch::async, [&] { return server.run(); });
    std::this_thread::sleep_for(200ms);

    const auto start = std::chrono::steady_clock::now();
    auto silent = std::async(std::launch::async, [&] { return talk(port, ""); });
    auto oversized = std::async(std::launch::async, [&] {
        return talk(port, "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n");
    });
    EXPECT_EQ(silent.get(), "");
    EXPECT_EQ(oversized.get(), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 14s);
    server.cancel();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    EXPECT_EQ(rec.count(), 0u);
    EXPECT_TRUE(log.has("Async read failed with error: "));
    EXPECT_TRUE(log.has("Async accept failed with error: "));
}

namespace {

// Waits until the peer closes the connection (recv gives 0 or an error) or a_wait passes.
bool closedByPeer(int a_fd, std::chrono::seconds a_wait)
{
    const timeval tv{static_cast<time_t>(a_wait.count()), 0};
    setsockopt(a_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    const ssize_t n = recv(a_fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

// Idle clients hold neither another client's answer nor the end of the run: once listening
// stops (the callback's "done", or a cancel), the connections still waiting are closed. The
// deadline that would close them is 15 s; both ends come well before.
TEST(HttpServer, IdleConnectionsHoldNeitherTheAnswerNorTheEnd)
{
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "done");
        const uint16_t port = uFreeLoopbackPort();
        Recorder rec;
        http_server server;
        ASSERT_TRUE(server.bind("127.0.0.1", port, &rec, &Recorder::callback));
        auto running = std::async(std::launch::async, [&] { return server.run(); });
        const int idle = idleConnection(port);
        const int other = idleConnection(port);
        ASSERT_GE(idle, 0);
        ASSERT_GE(other, 0);
        if (byCancel) {
            EXPECT_NE(talk(port, "GET /x HTTP/1.1\r\n\r\n", 10s).find("got GET /x"), std::string::npos);
            server.cancel();
        } else {
            EXPECT_NE(talk(port, "GET /done HTTP/1.1\r\n\r\n", 10s).find("302 Found"), std::string::npos);
        }
        EXPECT_EQ(running.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(closedByPeer(idle, 10s));
        EXPECT_TRUE(closedByPeer(other, 10s));
        running.wait();
        close(idle);
        close(other);
    }
}

// A failed accept (the process out of descriptors) is tried again: the connection that waited in
// the backlog is served once descriptors are free.
TEST(HttpServer, AcceptingGoesOnAfterAFailedAccept)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime checks memory through a pipe of its own: without free descriptors
    // its type checks misreport.
    GTEST_SKIP() << "needs a process without descriptors to spare";
#endif
    LogCapture log;
    const uint16_t port = uFreeLoopbackPort();
    Recorder rec;
    http_server server;
    ASSERT_TRUE(server.bind("127.0.0.1", port, &rec, &Recorder::callback));
    auto running = std::async(std::launch::async, [&] { return server.run(); });
    // Whatever happens below, the run ends and the process gets its descriptors back.
    struct Cleanup {
        http_server& server;
        rlimit saved{};
        std::vector<int> filler;
        void release()
        {
            for (int fd : filler)
                close(fd);
            filler.clear();
            setrlimit(RLIMIT_NOFILE, &saved);
        }
        ~Cleanup()
        {
            release();
            server.cancel();
        }
    } cleanup{server, {}, {}};
    // One answer first: the loop runs and has all it needs before descriptors run out.
    ASSERT_NE(talk(port, "GET /warm HTTP/1.1\r\n\r\n", 10s).find("got GET /warm"), std::string::npos);

    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &cleanup.saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = cleanup.saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 8);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
        cleanup.filler.push_back(fd);
    ASSERT_FALSE(cleanup.filler.empty());
    close(cleanup.filler.back()); // room for the client's socket only
    cleanup.filler.pop_back();
    const int client = idleConnection(port);
    ASSERT_GE(client, 0) << strerror(errno);
    const std::string request = "GET /after HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    const auto failed = [&] { return log.has("Async accept failed with error: "); };
    for (int i = 0; i < 500 && !failed(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(failed()) << "the accept never ran out of descriptors";
    cleanup.release();

    const timeval tv{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(client, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    close(client);
    EXPECT_NE(answer.find("got GET /after"), std::string::npos) << answer;
    server.cancel();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
}

TEST(HttpServer, CancelFromAnotherThreadEndsRun)
{
    http_server server;
    ASSERT_TRUE(server.bind("::1", uFreeLoopbackPort()));
    auto running = std::async(std::launch::async, [&] { return server.run(); });
    std::this_thread::sleep_for(100ms);
    server.cancel();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    // The loop is not restarted.
    EXPECT_TRUE(server.run());
}

TEST(HttpServer, AStatusAbove999EndsRunWithAnError)
{
    const uint16_t port = uFreeLoopbackPort();
    Recorder rec;
    http_server server;
    ASSERT_TRUE(server.bind("127.0.0.1", port, &rec, &Recorder::callback));
    auto running = std::async(std::launch::async, [&] { return server.run(); });
    std::this_thread::sleep_for(100ms);
    // The loop ends with the error before any answer is written.
    EXPECT_EQ(talk(port, "GET /status1000 HTTP/1.1\r\n\r\n", 2s), "");
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(running.get(), std::invalid_argument);
}

TEST(HttpServer, WithoutACallbackOneAnswerStopsListeningAndTheDefaultRequestKeepsIt)
{
    const uint16_t port = uFreeLoopbackPort();
    http_server bare;
    ASSERT_TRUE(bare.bind("127.0.0.1", port, nullptr, nullptr));
    auto running = std::async(std::launch::async, [&] { return bare.run(); });
    std::this_thread::sleep_for(100ms);
    const std::string answer = talk(port, "GET /x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nServer: Beast\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(running.get());

    // The virtual request answers true: the server goes on until cancelled.
    const uint16_t port2 = uFreeLoopbackPort();
    http_server server("127.0.0.1", port2);
    auto running2 = std::async(std::launch::async, [&] { return server.run(); });
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(talk(port2, "GET / HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
    EXPECT_NE(talk(port2, "GET / HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
    server.cancel();
    ASSERT_EQ(running2.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(
        http_server::http_server_static_callback(nullptr, {"GET", "/"}, *std::make_unique<http_server::response>()));
}
