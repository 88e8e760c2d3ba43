// TCP and UDP socket objects against loopback peers made by the test.
#include <base/UException.h>
#include <base/USocket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point a_t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - a_t).count();
}

std::string str(const CString& a_s)
{
    return std::string(static_cast<const char*>(a_s), size_t(a_s.GetLength()));
}

// A listening loopback socket and the peer side of one accepted connection.
class Listener {
public:
    explicit Listener(int a_family = AF_INET, int a_rcvbuf = 0)
    {
        m_fd = ::socket(a_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (a_rcvbuf)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &a_rcvbuf, sizeof(a_rcvbuf)); // inherited by accept
        sockaddr_storage ss{};
        socklen_t len;
        if (a_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&ss);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(*in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            len = sizeof(*in6);
        }
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(m_fd, 4) != 0)
            ADD_FAILURE() << "listener: " << strerror(errno);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &len);
        m_port = ntohs(a_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    ~Listener()
    {
        closePeer();
        ::close(m_fd);
    }
    unsigned short port() const { return m_port; }
    int accept()
    {
        m_peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_peer;
    }
    int peer() const { return m_peer; }
    // Whether a connection waits to be accepted.
    bool pending() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    void sendAll(const std::string& a_s)
    {
        ASSERT_EQ(ssize_t(a_s.size()), ::send(m_peer, a_s.data(), a_s.size(), MSG_NOSIGNAL));
    }
    std::string readExactly(size_t a_n)
    {
        std::string s;
        char buf[4096];
        while (s.size() < a_n) {
            ssize_t n = ::recv(m_peer, buf, std::min(sizeof(buf), a_n - s.size()), 0);
            if (n <= 0)
                break;
            s.append(buf, size_t(n));
        }
        return s;
    }
    void closePeer()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
    }

private:
    int m_fd = -1;
    int m_peer = -1;
    unsigned short m_port = 0;
};

// A loopback port with nobody listening: bound, never listened on.
struct UnusedPort {
    int fd;
    unsigned short port;
    UnusedPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof(in));
        socklen_t len = sizeof(in);
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
        port = ntohs(in.sin_port);
    }
    ~UnusedPort() { ::close(fd); }
};

} // namespace

TEST(USocketTest, ConnectExchangeLinesAndStatistics)
{
    Listener l;
    USocketEx s;
    s.setHost("127.0.0.1");
    s.setPort(l.port());
    ASSERT_EQ(0, s.connect(5));
    ASSERT_GE(l.accept(), 0);
    EXPECT_EQ("127.0.0.1", str(s.getPeerIP()));
    bsd_sockaddr_storage peer;
    ASSERT_EQ(0, s.getPeerAddress(&peer));
    EXPECT_EQ(BSD_AF_INET, peer.ss_family);
    EXPECT_EQ(16, peer.ss_len);
    EXPECT_EQ(1, s.isWriteable());

    EXPECT_EQ(13, s.write("hello\r\nworld\n"));
    EXPECT_EQ("hello\r\nworld\n", l.readExactly(13));

    auto t0 = Clock::now();
    EXPECT_EQ(0, s.isAvailable(60)) << "nothing sent yet";
    EXPECT_GE(msSince(t0), 60);

    l.sendAll("line one\r\nline two\nabcdefgh\npartial");
    EXPECT_EQ(1, s.isAvailable(5000));
    CString line;
    EXPECT_EQ(1, s.readln(line));
    EXPECT_EQ("line one", str(line));
    EXPECT_EQ(1, s.readln(line, 1000));
    EXPECT_EQ("line two", str(line));
    EXPECT_EQ(0, s.readln(line, -1, 4)) << "the length limit comes first";
    EXPECT_EQ("abcd", str(line));
    EXPECT_EQ(1, s.readln(line, 1000, 100));
    EXPECT_EQ("efgh", str(line));
    t0 = Clock::now();
    EXPECT_EQ(0, s.readln(line, 100)) << "no line feed within the time";
    EXPECT_GE(msSince(t0), 100);
    EXPECT_EQ("partial", str(line));

    l.sendAll("tail");
    l.closePeer();
    char buf[16];
    EXPECT_EQ(4, s.receive(buf, sizeof(buf)));
    EXPECT_EQ(0, s.receive(buf, 0));
    EXPECT_EQ(-2, s.receive(buf, sizeof(buf))) << "the peer closed the connection";
    EXPECT_EQ(-2, s.readln(line, 1000));

    const USOCKET_STATS& st = s.getStats();
    EXPECT_EQ(13u, st.qwBytesSent);
    EXPECT_EQ(1u, st.qwSendCalls);
    EXPECT_EQ(std::string("line one\r\nline two\nabcdefgh\npartial").size() + 4, st.qwBytesReceived);

    EXPECT_EQ(0, s.close());
    EXPECT_EQ(-1, s.getSocket());
    EXPECT_EQ(-1, s.isAvailable(0));
    EXPECT_EQ(-1, s.receive(buf, sizeof(buf)));
}

TEST(USocketTest, ConnectsAgainAfterCloseAndOverIPv6)
{
    Listener l6(AF_INET6);
    USocketEx s;
    s.setHost("::1");
    s.setPort(l6.port());
    ASSERT_EQ(0, s.connect(5));
    ASSERT_GE(l6.accept(), 0);
    EXPECT_EQ("::1", str(s.getPeerIP()));
    s.close();
    l6.closePeer();
    ASSERT_EQ(0, s.connect(5)) << "close() cancels, but a new connect starts afresh";
    EXPECT_GE(l6.accept(), 0);

    Listener l4;
    USocketBlocking b;
    b.setHost("localhost");
    b.setPort(l4.port());
    EXPECT_EQ(0, b.connect()) << "names resolve; the first address that answers wins";
}

// Every form of an address of this machine reaches the listener, unless the socket refuses
// them: then nothing arrives and the error says why.
TEST(USocketTest, RefusingLoopbackSkipsEveryAddressOfThisMachine)
{
    Listener l4;
    Listener l6(AF_INET6);
    const struct {
        const char* host;
        Listener& listener;
    } cases[] = {
        {"127.0.0.1", l4}, {"localhost", l4}, {"0.0.0.0", l4}, {"::ffff:127.0.0.1", l4}, {"::1", l6}, {"::", l6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        USocketEx refusing;
        refusing.setRefuseLoopback(true);
        refusing.setHost(c.host);
        refusing.setPort(c.listener.port());
        EXPECT_EQ(-1, refusing.connect(5));
        EXPECT_EQ(EACCES, refusing.getErrorCode());
        EXPECT_EQ(-1, refusing.getSocket());
        EXPECT_FALSE(c.listener.pending());

        USocketEx plain;
        plain.setHost(c.host);
        plain.setPort(c.listener.port());
        EXPECT_EQ(0, plain.connect(5)) << "the address does reach the listener";
        EXPECT_GE(c.listener.accept(), 0);
        c.listener.closePeer();
    }
}

TEST(USocketTest, RefusedAndUnresolvable)
{
    UnusedPort unused;
    USocketEx s;
    s.setHost("127.0.0.1");
    s.setPort(unused.port);
    auto t0 = Clock::now();
    EXPECT_EQ(-1, s.connect(5));
    EXPECT_LT(msSince(t0), 4000) << "a refusal is immediate, not a time-out";
    EXPECT_EQ(ECONNREFUSED, s.getErrorCode());
    EXPECT_FALSE(s.getErrorText().IsEmpty());
    EXPECT_EQ(-1, s.getSocket());

    USocketEx bad;
    bad.setHost("no such host.invalid");
    bad.setPort(80);
    EXPECT_EQ(-1, bad.connect(1));
}

TEST(USocketTest, PendingSendCountGrowsWhileThePeerDoesNotRead)
{
    Listener l(AF_INET, 4096); // a small receive window on the peer's side
    USocketEx s;
    s.setHost("127.0.0.1");
    s.setPort(l.port());
    ASSERT_EQ(0, s.connect(5));
    ASSERT_GE(l.accept(), 0);
    int big = 1 << 20;
    setsockopt(s.getSocket(), SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    EXPECT_EQ(0, s.getPendingDataSend());

    std::vector<char> chunk(4096, 'x');
    int last = 0, grew = 0;
    size_t sent = 0;
    for (int i = 0; i < 64; ++i) {
        ssize_t n = ::send(s.getSocket(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            break; // the send buffer itself is full
        sent += size_t(n);
        int pending = s.getPendingDataSend();
        EXPECT_GE(pending, last) << "nothing leaves while the peer does not read";
        if (pending > last)
            ++grew;
        last = pending;
    }
    EXPECT_GT(grew, 4);
    EXPECT_GT(last, 64 * 1024);

    EXPECT_EQ(sent, l.readExactly(sent).size());
    auto t0 = Clock::now();
    while (s.getPendingDataSend() != 0 && msSince(t0) < 5000)
        usleep(1000);
    EXPECT_EQ(0, s.getPendingDataSend()) << "drained once the peer has read everything";
}

// A blocking socket's send time-out ends a send to a peer that takes nothing; an adopted
// non-blocking descriptor still waits until the peer takes the rest.
TEST(USocketTest, SendTimeOutEndsASendThePeerDoesNotTake)
{
    for (const bool bNonBlocking : {false, true}) {
        SCOPED_TRACE(bNonBlocking ? "non-blocking" : "blocking with a send time-out");
        Listener l(AF_INET, 4096);
        USocketEx s;
        s.setHost("127.0.0.1");
        s.setPort(l.port());
        ASSERT_EQ(0, s.connect(5));
        ASSERT_GE(l.accept(), 0);
        const timeval limit{0, 300000};
        ASSERT_EQ(0, setsockopt(s.getSocket(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)));
        if (bNonBlocking)
            ::fcntl(s.getSocket(), F_SETFL, ::fcntl(s.getSocket(), F_GETFL) | O_NONBLOCK);
        const std::vector<char> data(8 << 20, 'x'); // far more than both buffers hold
        std::promise<int> result;
        std::thread sender([&] { result.set_value(s.send(data.data(), int(data.size()))); });
        std::future<int> sent = result.get_future();
        // Well past the time-out: the non-blocking send must still be waiting then.
        const bool bReturned = sent.wait_for(std::chrono::seconds(bNonBlocking ? 2 : 20)) == std::future_status::ready;
        if (bNonBlocking) {
            EXPECT_FALSE(bReturned) << "an adopted non-blocking descriptor waits for the peer";
            EXPECT_EQ(data.size(), l.readExactly(data.size()).size());
            EXPECT_EQ(int(data.size()), sent.get());
        } else {
            EXPECT_TRUE(bReturned) << "the send time-out did not end the send";
            if (!bReturned)
                l.closePeer(); // lets the send end so that the test can
            const int n = sent.get();
            EXPECT_LT(n, int(data.size()));
            EXPECT_EQ(ETIMEDOUT, s.getErrorCode());
        }
        sender.join();
    }
}

TEST(USocketTest, AdoptedDescriptors)
{
    Listener l;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(l.port());
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof(in)));
    ASSERT_GE(l.accept(), 0);
    {
        USocketBlocking shared;
        EXPECT_EQ(0, shared.setSocket(fd, SOCKET_SHARED));
        EXPECT_EQ(-1, shared.setSocket(fd, SOCKET_NOT_SHARED)) << "already holds one";
        EXPECT_EQ(3, shared.write("abc"));
        EXPECT_EQ("abc", l.readExactly(3));
        EXPECT_EQ(0, shared.close());
    }
    EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "a shared descriptor stays open";
    {
        USocketBlocking owner;
        EXPECT_EQ(0, owner.setSocket(fd, SOCKET_NOT_SHARED));
    }
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "an adopted descriptor is closed with its object";
}

TEST(UUDPSocketTest, DatagramsOverLoopback)
{
    UUDPSocket receiver;
    receiver.bind("127.0.0.1", 0);
    sockaddr_in own{};
    socklen_t len = sizeof(own);
    getsockname(receiver.getHandle(), reinterpret_cast<sockaddr*>(&own), &len);

    UUDPSocket sender;
    sender.setDstHost("127.0.0.1");
    sender.setDstPort(ntohs(own.sin_port));
    EXPECT_EQ(0, sender.connect());
    EXPECT_EQ(1, sender.isWriteable());
    EXPECT_EQ(0, receiver.isAvailable(30));
    EXPECT_EQ(4, sender.send("ping", 4));
    EXPECT_EQ(1, receiver.isAvailable(5000));
    char buf[16];
    EXPECT_EQ(4, receiver.receive(buf, sizeof(buf)));
    EXPECT_EQ("ping", std::string(buf, 4));
    EXPECT_EQ(0, receiver.receive(buf, sizeof(buf))) << "nothing waiting";

    EXPECT_EQ(0, sender.close());
    EXPECT_EQ(0, sender.close()) << "nothing left to close";
    EXPECT_GE(sender.getHandle(), 0) << "a new descriptor on next use";
}

TEST(UUDPSocketTest, FamilyFollowsTheDestinationAndBindFailuresThrow)
{
    UUDPSocket s6;
    s6.setDstHost("::1");
    s6.setDstPort(9);
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    ASSERT_GE(s6.getHandle(), 0);
    getsockname(s6.getHandle(), reinterpret_cast<sockaddr*>(&ss), &len);
    EXPECT_EQ(AF_INET6, ss.ss_family);

    UUDPSocket s4;
    EXPECT_THROW(s4.bind("192.0.2.1", 0), UException) << "not an address of this machine";
    EXPECT_THROW(s4.bind("no such host.invalid", 0), UException);
}
