// The tunnel pump and tie: relaying, open retries, refusals that are not retried, reconnection
// with its budget and wait bands, stopping, and the user lines.
#include <gtest/gtest.h>

#include <base/UErrorLog.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/Protocol.h>
#include <tunnel/USSLTunnelTie.h>
#include <tunnel/UTunnel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "URecordingEventHandler.h"
#include "URecordingLog.h"
#include "UTestChannel.h"
#include "UTestPki.h"

using namespace std::chrono_literals;

namespace {

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    int fd = -1;
    unsigned short port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 8);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() { stop(); }
    void stop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int accept(int a_ms = 10000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, a_ms) != 1)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

int connectTo(unsigned short a_port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(a_port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The local connection a tie serves: the client's end and the accepted end.
struct LocalConnection {
    int client = -1;
    int accepted = -1;
    LocalConnection()
    {
        Listener l;
        client = connectTo(l.port);
        accepted = l.accept();
    }
    ~LocalConnection()
    {
        if (client >= 0)
            close(client);
    }
};

// Reads until a_want bytes or end-of-stream or a_ms: what came.
std::string readFor(int a_fd, size_t a_want, int a_ms = 10000)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_ms);
    while (got.size() < a_want && std::chrono::steady_clock::now() < end) {
        pollfd p{a_fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        char buf[4096];
        const ssize_t n = recv(a_fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool sendAll(int a_fd, const std::string& a_bytes)
{
    return send(a_fd, a_bytes.data(), a_bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(a_bytes.size());
}

template <class F>
bool waitUntil(F a_fn, std::chrono::milliseconds a_limit = 15s)
{
    const auto end = std::chrono::steady_clock::now() + a_limit;
    while (!a_fn()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A tie that records what the pump tells it.
class URecordingTie : public USSLTunnelTie {
public:
    bool OnReconnecting(bool a_bStarts) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(a_bStarts ? "reconnecting" : "reconnected");
        return true;
    }
    bool OnConnectAborted() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back("aborted");
        return true;
    }
    std::vector<std::string> notes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_notes;
};

UPropertyList tieProperties(unsigned a_nFlags, unsigned short a_nPort, const char* a_pszHost = "127.0.0.1")
{
    UPropertyList props;
    props.setVarAsInt("ChannelConnectionFlags", static_cast<int>(a_nFlags));
    props.setVar("TunnelHost", a_pszHost);
    props.setVarAsInt("TunnelPort", a_nPort);
    return props;
}

} // namespace

TEST(TunnelTie, StatesBeforeAndAfterConfiguration)
{
    UTunnel never;
    EXPECT_EQ(never.Close(), 0);
    EXPECT_EQ(never.Restart(), 0); // the signal waits for a worker

    URecordingTie tie;
    EXPECT_FALSE(tie.getID().IsEmpty());
    EXPECT_EQ(tie.getChannel(true), nullptr);
    EXPECT_EQ(tie.getLastChannelError(true), static_cast<unsigned>(-1));
    EXPECT_FALSE(tie.isLocalPeerClosed());
    EXPECT_EQ(tie.setParams("anything"), 0);
    EXPECT_THROW(tie.setSocket(5), UException); // no socket object before setProperties
    EXPECT_EQ(tie.restart(), 0);                // not opened: nothing starts
    EXPECT_FALSE(tie.isOpened());

    UPropertyList props;
    props.setVar("TunnelHost", "127.0.0.1");
    props.setVarAsInt("TunnelPort", 1);
    props.setVar("SessionID", "x");
    EXPECT_EQ(tie.setProperties(props), 0); // flags 15: socket, proxy lookup, TLS, HTTP
    ASSERT_NE(tie.getChannel(true), nullptr);
    EXPECT_EQ(tie.getChannel(true)->getType(), static_cast<DWORD>(U_CHANNEL_HTTP));
    EXPECT_EQ(tie.chain().getChannelCount(), 3);
    EXPECT_EQ(tie.pump().getReconnectTimeout(), 0u);
    EXPECT_EQ(tie.pump().getReconnectDelay(), 0);

    // A failed build leaves no remote side.
    UPropertyList bad = tieProperties(0x4, 1);
    EXPECT_THROW(tie.setProperties(bad), UException);
    EXPECT_EQ(tie.getChannel(true), nullptr);

    EXPECT_EQ(tie.open(), 0);
    EXPECT_EQ(tie.open(), 0);
    EXPECT_TRUE(tie.isOpened());
    EXPECT_FALSE(tie.isRunning());
    EXPECT_EQ(tie.close(), 0);
    EXPECT_FALSE(tie.isOpened());
}

namespace {

struct Pki : UTestPki {
    Pki()
    {
        ca("Tie Test CA") && leaf("server", "localhost", "subjectAltName=DNS:localhost", 2);
        std::error_code ec;
        std::filesystem::create_directory(f("no-certs"), ec);
        setenv("SSL_CERT_FILE", f("ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", f("no-certs").c_str(), 1);
    }
};

// A deterministic byte stream (xorshift) and its digest.
struct Stream {
    uint64_t state;
    explicit Stream(uint64_t a_seed) : state(a_seed) {}
    void fill(unsigned char* a_p, size_t a_n)
    {
        for (size_t i = 0; i < a_n; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            a_p[i] = static_cast<unsigned char>(state);
        }
    }
};

struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    void add(const void* a_p, size_t a_n) { EVP_DigestUpdate(ctx, a_p, a_n); }
    std::string hex()
    {
        unsigned char md[32];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx, md, &n);
        std::string s;
        char b[3];
        for (unsigned i = 0; i < n; ++i) {
            snprintf(b, sizeof b, "%02x", md[i]);
            s += b;
        }
        return s;
    }
};

} // namespace

// 100 MiB each way: socat → tie → TLS → a TLS echo → back, byte-exact. socat sends a file and
// writes what comes back to another; its end of input reaches the echo as the end of the stream,
// whose end comes back the same way and ends socat.
TEST(TunnelTie, RelaysBothWaysThroughTLSEcho)
{
    if (access("/usr/bin/socat", X_OK) != 0)
        GTEST_SKIP() << "socat is not installed";
    Pki pki;
    ASSERT_TRUE(pki.error.empty()) << pki.error;
    // The echo ends TLS and sends every byte back.
    const unsigned short port = uFreeLoopbackPort();
    UChildProcess echo({"python3", VPN_TLS_ECHO, std::to_string(port), pki.f("server.pem"), pki.f("server.key")});
    ASSERT_TRUE(echo.waitFor("listening on")) << echo.output();

    constexpr size_t kTotal = 100u << 20;
    UTempDir dir;
    std::string sentDigest;
    {
        std::ofstream file(dir.file("sent"), std::ios::binary);
        Stream s(0x9e3779b97f4a7c15ULL);
        Digest d;
        std::vector<unsigned char> buf(1u << 20);
        for (size_t done = 0; done < kTotal; done += buf.size()) {
            s.fill(buf.data(), buf.size());
            d.add(buf.data(), buf.size());
            file.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
        sentDigest = d.hex();
    }

    URecordingLog log(LOGLEVEL_STANDARD);
    URecordingEventHandler handler(3);
    Listener listener;
    UChildProcess socat({"/usr/bin/socat", "-b", "65536", "-t", "30",
                         "OPEN:" + dir.file("sent") + ",rdonly!!CREATE:" + dir.file("received"),
                         "TCP:127.0.0.1:" + std::to_string(listener.port)});
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0) << socat.output();
    URecordingTie tie;
    UPropertyList props = tieProperties(0x5, port, "localhost");
    ASSERT_EQ(tie.setProperties(props), 0);
    tie.setEventHandler(&handler);
    ASSERT_EQ(tie.setSocket(accepted), 0);
    ASSERT_EQ(tie.open(), 0);
    ASSERT_EQ(tie.restart(), 0);

    // The socket options, once bytes come back and while the transfer goes on.
    auto receivedSize = [&] {
        std::error_code ec;
        const auto n = std::filesystem::file_size(dir.file("received"), ec);
        return ec ? 0 : static_cast<size_t>(n);
    };
    if (!waitUntil([&] { return receivedSize() > 0; })) {
        for (const std::string& l : log.lines())
            ADD_FAILURE() << l;
        FAIL() << "nothing came back: " << socat.output() << echo.output();
    }
    ASSERT_LT(receivedSize(), kTotal);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    getsockopt(tie.getChannel(false)->getWriteHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1);
    IUChannel* pBottom = tie.chain().getLowLevelChannel();
    nodelay = 0;
    getsockopt(pBottom->getWriteHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1);
    timeval tv{};
    len = sizeof tv;
    getsockopt(pBottom->getWriteHandle(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 5);

    EXPECT_EQ(socat.wait(std::chrono::seconds(60)), 0) << socat.output();
    EXPECT_EQ(receivedSize(), kTotal);
    {
        std::ifstream file(dir.file("received"), std::ios::binary);
        Digest d;
        std::vector<char> buf(1u << 20);
        while (file.read(buf.data(), static_cast<std::streamsize>(buf.size())) || file.gcount() > 0)
            d.add(buf.data(), static_cast<size_t>(file.gcount()));
        EXPECT_EQ(d.hex(), sentDigest);
    }
    if (receivedSize() != kTotal)
        for (const std::string& l : log.lines())
            ADD_FAILURE() << l;
    ASSERT_TRUE(waitUntil([&] { return !tie.isRunning(); }));
    unsigned long long upperIn = 0, upperOut = 0, wireIn = 0, wireOut = 0;
    tie.getTrafficCounters(upperIn, upperOut, wireIn, wireOut);
    EXPECT_EQ(upperOut, kTotal);
    EXPECT_EQ(upperIn, kTotal);
    EXPECT_GT(wireOut, kTotal); // TLS records add their overhead
    EXPECT_EQ(tie.close(), 0);
}

// Seven attempts 3 s apart against a refused port; the host says retry (a new series), then abort.
TEST(TunnelPump, RefusedPortIsTriedSevenTimesPerSeries)
{
    URecordingLog log(LOGLEVEL_EXTENDED);
    unsigned short port = 0;
    {
        Listener closed;
        port = closed.port;
    }
    std::atomic<int> nFailedEvents{0};
    URecordingEventHandler handler;
    handler.setAction([&](DWORD type, DWORD, const void*, const void*, const char*) {
        if (type != EVENT_TYPE_CONNECT_FAILED)
            return 3;
        return ++nFailedEvents == 1 ? 4 : 5;
    });
    LocalConnection local;
    URecordingTie tie;
    UPropertyList props = tieProperties(0x1, port);
    ASSERT_EQ(tie.setProperties(props), 0);
    tie.setEventHandler(&handler);
    tie.setSocket(local.accepted);
    std::mutex m;
    std::vector<unsigned> sleeps;
    tie.pump().setSleep([&](unsigned ms) {
        std::lock_guard<std::mutex> lock(m);
        sleeps.push_back(ms);
    });
    ASSERT_EQ(tie.open(), 0);
    ASSERT_EQ(tie.restart(), 0);
    ASSERT_TRUE(waitUntil([&] { return !tie.isRunning(); }));
    EXPECT_EQ(handler.count(EVENT_TYPE_CONNECT_FAILED), 2);
    EXPECT_EQ(log.count("Open failure. Code, Error"), 14);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(sleeps, std::vector<unsigned>(13, 3000u));
    }
    EXPECT_EQ(tie.notes(), std::vector<std::string>{"aborted"});
    EXPECT_EQ(log.count("far side OpenChannel() error. Number of attempts"), 1);
    // The local client sees the end of its connection once the cycle ended.
    EXPECT_EQ(readFor(local.client, 1, 5000), "");
    // The cycle forgot both channels: a start without new ones finds none and stays idle.
    EXPECT_EQ(tie.pump().Restart(), 0);
    ASSERT_TRUE(waitUntil([&] { return log.count("Invalid parameters") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !tie.isRunning(); }));
    EXPECT_TRUE(tie.isOpened());
    tie.close();
}

namespace {

// Answers every connection with one fixed HTTP reply.
struct FixedReplyServer {
    Listener listener;
    std::string reply;
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit FixedReplyServer(std::string a_reply) : reply(std::move(a_reply))
    {
        thread = std::thread([this] {
            while (!stop) {
                const int fd = listener.accept(100);
                if (fd < 0)
                    continue;
                ++connections;
                readFor(fd, 1, 2000);
                sendAll(fd, reply);
                shutdown(fd, SHUT_WR);
                readFor(fd, 1 << 20, 500);
                close(fd);
            }
        });
    }
    ~FixedReplyServer()
    {
        stop = true;
        thread.join();
    }
};

} // namespace

// A refusal by the gateway (an HTTP status, an invalid session) is not retried.
TEST(TunnelPump, GatewayRefusalsAreNotRetried)
{
    struct Case {
        const char* reply;
        DWORD error;
    } cases[] = {
        {"HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n", tunnel_protocol::kErrorSessionExpired},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403},
        {"HTTP/1.1 200 OK\r\nX-VPN-Session: invalid\r\nContent-Length: 0\r\n\r\n",
         tunnel_protocol::kErrorSessionExpired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FixedReplyServer server(c.reply);
        URecordingLog log(LOGLEVEL_EXTENDED);
        URecordingEventHandler handler(3);
        LocalConnection local;
        URecordingTie tie;
        UPropertyList props = tieProperties(0x9, server.listener.port);
        props.setVar("SessionID", "0123456789abcdef");
        ASSERT_EQ(tie.setProperties(props), 0);
        tie.setEventHandler(&handler);
        tie.setSocket(local.accepted);
        std::atomic<int> nSleeps{0};
        tie.pump().setSleep([&](unsigned) { ++nSleeps; });
        ASSERT_EQ(tie.open(), 0);
        ASSERT_EQ(tie.restart(), 0);
        ASSERT_TRUE(waitUntil([&] { return !tie.isRunning(); }));
        EXPECT_EQ(server.connections.load(), 1);
        EXPECT_EQ(nSleeps.load(), 0);
        EXPECT_EQ(handler.count(EVENT_TYPE_CONNECT_FAILED), 1);
        EXPECT_EQ(log.count("Open failure. Code, Error", std::to_string(c.error)), 1);
        tie.close();
    }
}

namespace {

// A tie whose tunnel side goes to a listener the test controls, with reconnection on.
struct ReconnectRig {
    Listener listener;
    URecordingEventHandler handler{3};
    LocalConnection local;
    URecordingTie tie;
    int remote = -1;
    explicit ReconnectRig(const char* a_pszTimeout)
    {
        UPropertyList props = tieProperties(0x1, listener.port);
        props.setVarAsInt("EnableReconnect", 1);
        if (a_pszTimeout != nullptr)
            props.setVar("ReconnectTimeout", a_pszTimeout);
        EXPECT_EQ(tie.setProperties(props), 0);
        tie.setEventHandler(&handler);
        tie.setSocket(local.accepted);
        EXPECT_EQ(tie.open(), 0);
        EXPECT_EQ(tie.restart(), 0);
        remote = listener.accept();
    }
    ~ReconnectRig()
    {
        tie.close();
        if (remote >= 0)
            close(remote);
    }
    // Bytes from the local client reach the far side and back.
    bool relays(int a_remote, const std::string& a_text)
    {
        if (!sendAll(local.client, a_text) || readFor(a_remote, a_text.size()) != a_text)
            return false;
        return sendAll(a_remote, a_text) && readFor(local.client, a_text.size()) == a_text;
    }
    void dropRemote()
    {
        close(remote);
        remote = -1;
    }
};

} // namespace

TEST(TunnelPump, ReconnectsAfterTheTunnelSideDrops)
{
    URecordingLog log(LOGLEVEL_EXTENDED);
    ReconnectRig rig("10000");
    ASSERT_GE(rig.remote, 0);
    ASSERT_TRUE(rig.relays(rig.remote, "first"));
    EXPECT_EQ(rig.tie.restart(), -1); // running: the channel setters refuse
    EXPECT_EQ(log.count("attempt to set server side channel while tunnel is open"), 1);
    EXPECT_EQ(log.count("attempt to set tunnel side channel while tunnel is open"), 1);
    rig.dropRemote();
    const int second = rig.listener.accept(15000);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(rig.relays(second, "second"));
    EXPECT_EQ(rig.handler.count(EVENT_NEED_TO_RECONNECT), 1);
    EXPECT_EQ(rig.tie.notes(), (std::vector<std::string>{"reconnecting", "reconnected"}));
    EXPECT_EQ(log.count("0,,,, Tunnel Channel Disconnected"), 1);
    EXPECT_EQ(log.count("0,,,, [Tunnel RECONNECT (Server: 127.0.0.1, Attempt #0)] - ENDS (SUCCESS)"), 1);
    close(second);
}

// Without "ReconnectTimeout" the budget is 0: one attempt, then the tie hears of the abort. The
// user lines are written although the configured level is 1.
TEST(TunnelPump, ZeroBudgetGivesUpAfterOneAttempt)
{
    URecordingLog log(LOGLEVEL_ERROR);
    ReconnectRig rig(nullptr);
    ASSERT_GE(rig.remote, 0);
    rig.listener.stop();
    rig.dropRemote();
    ASSERT_TRUE(waitUntil([&] { return !rig.tie.isRunning(); }));
    EXPECT_EQ(log.count("[Tunnel RECONNECT", "- BEGINS"), 1);
    EXPECT_EQ(log.count("0,,,, [Tunnel RECONNECT (Server: 127.0.0.1, Attempt #0)] - "
                        "Maximum Reconnection Timeout reached (0 ms) - Giving up retry..."),
              1);
    EXPECT_EQ(rig.tie.notes(), (std::vector<std::string>{"reconnecting", "aborted"}));
    // Not reconnected: the local connection ends too.
    EXPECT_EQ(readFor(rig.local.client, 1, 5000), "");
}

// The host keeps answering "retry" to the reconnect question: Close() still ends at once.
TEST(TunnelPump, CloseIsPromptWhileTheHostSaysWait)
{
    ReconnectRig rig("10000");
    ASSERT_GE(rig.remote, 0);
    rig.handler.setAnswer(4);
    rig.dropRemote();
    ASSERT_TRUE(waitUntil([&] { return rig.handler.count(EVENT_NEED_TO_RECONNECT) >= 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.tie.close(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(rig.tie.isOpened());
}

// The wait between reconnect attempts by elapsed time, on a clock the sleeps advance.
TEST(TunnelPump, ReconnectWaitBands)
{
    struct Band {
        unsigned from, to, wait;
    };
    struct Case {
        int delay;
        std::vector<Band> bands;
    } cases[] = {
        {500, {{0, 120000, 500}, {120001, 600000, 3000}, {600001, 700000, 10000}}},
        {5000, {{0, 600000, 5000}, {600001, 700000, 10000}}},
        {20000, {{0, 700000, 20000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        URecordingLog log(LOGLEVEL_ERROR);
        UTestChannel channel;
        channel.openResult(-1).ownError(60, "timed out");
        UTunnel pump;
        pump.m_bTryToReconnect = 1;
        pump.setReconnectTimeout(700000);
        pump.setReconnectDelay(c.delay);
        unsigned now = 0xFFFFFFFFu - 1000; // the 32-bit millisecond clock wraps during the run
        pump.setClock([&] { return now; });
        pump.setSleep([&](unsigned ms) { now += ms; });
        EXPECT_EQ(pump.OpenChannelTimeout(&channel, nullptr, 5), nullptr);
        const std::regex waitLine("Waiting for ([0-9]+) ms before next reconnect attempt");
        unsigned elapsed = 0;
        int checked = 0;
        for (const std::string& line : log.lines()) {
            std::smatch m;
            if (!std::regex_search(line, m, waitLine))
                continue;
            const unsigned wait = static_cast<unsigned>(std::stoul(m[1]));
            for (const Band& b : c.bands) {
                if (elapsed >= b.from && elapsed <= b.to) {
                    EXPECT_EQ(wait, b.wait) << "at " << elapsed;
                }
            }
            elapsed += wait;
            ++checked;
        }
        EXPECT_GE(elapsed, 700000u);
        EXPECT_GT(checked, 1);
        EXPECT_EQ(log.count("Maximum Reconnection Timeout reached (700000 ms)"), 1);
    }
}

// Errors that end a reconnect loop at once; the tie is told only when it gave up with -1.
TEST(TunnelPump, ReconnectStopsOnGatewayRefusal)
{
    URecordingLog log(LOGLEVEL_TRACE);
    UTestChannel channel;
    channel.openResult(-1).ownError(403, "HTTP status 403");
    URecordingTie tie;
    UTunnel pump;
    pump.setTie(&tie);
    pump.m_bTryToReconnect = 1;
    pump.setReconnectTimeout(700000);
    pump.setSleep([](unsigned) {});
    EXPECT_EQ(pump.OpenChannelTimeout(&channel, nullptr, 5), nullptr);
    EXPECT_EQ(channel.calls(UTestChannel::OP_OPEN), 1);
    EXPECT_EQ(log.count("Received HTTP 403 response - Session Invalid - Abort"), 1);
    EXPECT_EQ(tie.notes(), std::vector<std::string>{"aborted"});
    // This build's level-80 lines of the reconnect loop and of the setter.
    EXPECT_EQ(log.count("80, ", "OpenChannelTimeout, ENTER"), 1);
    EXPECT_EQ(log.count("80, ", "OpenChannelTimeout, exit"), 1);
    EXPECT_EQ(log.count("80, ", "Input, Value Set, 700000, 700000"), 1);
}

// The pump loop's trace lines (levels 80 and 112, written by this build): an idle wait, a
// direction held back while the far peer reads nothing, an answer, and the far peer's end.
TEST(TunnelPump, TraceLinesOfThePumpLoop)
{
    URecordingLog log(LOGLEVEL_TRACE2);
    URecordingEventHandler handler(3);
    Listener far;
    LocalConnection local;
    URecordingTie tie;
    UPropertyList props = tieProperties(0x1, far.port);
    ASSERT_EQ(tie.setProperties(props), 0);
    tie.setEventHandler(&handler);
    tie.setSocket(local.accepted);
    ASSERT_EQ(tie.open(), 0);
    ASSERT_EQ(tie.restart(), 0);
    const int remote = far.accept();
    ASSERT_GE(remote, 0);
    auto traced = [&](int a_nLevel, const std::string& a_text) {
        int n = 0;
        for (const std::string& line : log.lines())
            if (line.rfind(std::to_string(a_nLevel) + ", ", 0) == 0 && line.find(a_text) != std::string::npos)
                ++n;
        return n;
    };
    // Three seconds without traffic: the idle check asks the host about the Internet connection.
    ASSERT_TRUE(waitUntil([&] { return handler.count(EVENT_TYPE_IS_OPEN_CONNECTION) >= 1; }, 6s));
    EXPECT_GE(traced(112, "UTunnel::RunObjectProc() - select timeout\n"), 1);

    // The far peer reads nothing until the client's bytes are held back for want of room.
    const std::string blob(8u << 20, 'x');
    std::thread writer([&] { sendAll(local.client, blob); });
    const bool bHeldBack = waitUntil([&] { return traced(80, "send proxy buffer, pending data, 8192, ") >= 1; });
    EXPECT_TRUE(bHeldBack);
    // The pending count is the far socket's unsent bytes: the held-back direction has filled it.
    std::smatch m;
    std::string held;
    for (const std::string& line : log.lines())
        if (line.find("send proxy buffer, pending data, 8192, ") != std::string::npos)
            held = line;
    ASSERT_TRUE(std::regex_search(held, m, std::regex("8192, ([0-9]+)\n")));
    EXPECT_GT(std::stoi(m[1]), 8192);
    EXPECT_EQ(readFor(remote, blob.size(), 20000).size(), blob.size());
    writer.join();
    ASSERT_TRUE(sendAll(remote, "pong"));
    EXPECT_EQ(readFor(local.client, 4), "pong");
    close(remote);
    EXPECT_EQ(readFor(local.client, 1, 5000), ""); // the far peer's end reaches the client
    close(local.client);                           // both sides down: the cycle ends without another idle wait
    local.client = -1;
    ASSERT_TRUE(waitUntil([&] { return !tie.isRunning(); }));

    EXPECT_GE(traced(112, "before select"), 1);
    EXPECT_GE(traced(80, "after select (result  max_fd_read, max_fd_write), "), 1);
    EXPECT_GE(traced(80, "select returned, "), 1);
    EXPECT_GE(traced(80, "after select bServerChannelDataAvailable, bTunnelChannelDataAvailable, 1, 0"), 1);
    EXPECT_GE(traced(112, "let's read data from client"), 1);
    EXPECT_GE(traced(80, ">> ServerChannel->Read() returned, 8192"), 1);
    EXPECT_GE(traced(80, "bytes sent >>, 8192"), 1);
    EXPECT_EQ(traced(80, "let's read data from tunnel"), 2);
    EXPECT_EQ(traced(80, "bytes read <<, 4"), 1);
    EXPECT_EQ(traced(80, "<< bytes sent, 4"), 1);
    EXPECT_EQ(traced(80, "<< TunnelChannel->Read return, -2"), 1);
    EXPECT_GE(traced(80, "update data availability (bServerChannelDataAvailable, bTunnelChannelDataAvailable), "), 1);
    EXPECT_GE(traced(80, "tunnel pending data, 0"), 1);
    if (!bHeldBack)
        for (const std::string& l : log.lines())
            ADD_FAILURE() << l;
    tie.close();
}
