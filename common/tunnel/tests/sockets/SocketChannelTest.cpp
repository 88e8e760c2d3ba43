// The TCP and UDP socket channels against peers on the loopback interface.
#include <gtest/gtest.h>

#include <base/UPropertyList.h>
#include <base/UException.h>
#include <base/USocket.h>
#include <tunnel/USocketChannel.h>
#include <tunnel/UUDPSocketChannel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    int fd = -1;
    unsigned short port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // Waits up to a_ms for a connection: the accepted descriptor, or -1.
    int accept(int a_ms = 5000)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{a_ms / 1000, (a_ms % 1000) * 1000};
        if (select(fd + 1, &set, nullptr, nullptr, &tv) != 1)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

std::string readAll(int a_fd, size_t a_n)
{
    std::string s;
    char b[4096];
    while (s.size() < a_n) {
        const ssize_t r = ::read(a_fd, b, sizeof b);
        if (r <= 0)
            break;
        s.append(b, r);
    }
    return s;
}

TEST(SocketChannel, DataBothWaysAndPeerCloseGivesMinus2)
{
    Listener server;
    USocketEx socket;
    USocketChannel channel(&socket);
    UPropertyList props;
    props.setVar("TunnelHost", "127.0.0.1");
    props.setVarAsInt("TunnelPort", server.port);
    EXPECT_EQ(channel.setProperties(props), 0);
    ASSERT_EQ(channel.Open(), 0);
    EXPECT_TRUE(channel.isOpened());
    const int peer = server.accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(channel.getReadHandle(), socket.getSocket());
    EXPECT_EQ(channel.getWriteHandle(), socket.getSocket());
    EXPECT_EQ(channel.getReadReadyEvent(), nullptr);

    unsigned char out[] = "xxhello";
    EXPECT_EQ(channel.Write(out, 2, 5), 5);
    EXPECT_EQ(readAll(peer, 5), "hello");

    EXPECT_EQ(channel.isAvailable(0), 0);
    ASSERT_EQ(::write(peer, "world", 5), 5);
    EXPECT_EQ(channel.isAvailable(2000), 1);
    unsigned char in[16];
    EXPECT_EQ(channel.Read(in, sizeof in), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 5), "world");
    ULONGLONG received = 0, sent = 0;
    channel.getTrafficCounters(received, sent);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(sent, 5u);

    UPropertyList reported;
    channel.getProperties(reported);
    EXPECT_STREQ(reported.getVar("TunnelHost"), "127.0.0.1");
    EXPECT_STREQ(reported.getVar("ProxyConnection"), "Disabled");

    EXPECT_EQ(channel.shutdown(SHUT_WR), 0);
    EXPECT_EQ(readAll(peer, 1), ""); // the peer sees our end of data
    close(peer);
    EXPECT_EQ(channel.isAvailable(2000), 1);
    EXPECT_EQ(channel.Read(in, sizeof in), -2);
    EXPECT_EQ(channel.Close(), 0);
    EXPECT_FALSE(channel.isOpened());
}

TEST(SocketChannel, ProxyEndpointWinsOnlyWhenHostAndPortAreSet)
{
    struct Case {
        const char* name;
        bool proxyHost;
        bool proxyPort;
        bool expectProxy;
    } cases[] = {
        {"host and port", true, true, true},
        {"host without port", true, false, false},
        {"port without host", false, true, false},
        {"neither", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener tunnel, proxy;
        USocketEx socket;
        USocketChannel channel(&socket);
        UPropertyList props;
        props.setVar("TunnelHost", "127.0.0.1");
        props.setVarAsInt("TunnelPort", tunnel.port);
        if (c.proxyHost)
            props.setVar("ProxyHost", "127.0.0.1");
        props.setVarAsInt("ProxyPort", c.proxyPort ? proxy.port : 0);
        channel.setProperties(props);
        ASSERT_EQ(channel.Open(), 0);
        Listener& expected = c.expectProxy ? proxy : tunnel;
        Listener& other = c.expectProxy ? tunnel : proxy;
        const int peer = expected.accept();
        EXPECT_GE(peer, 0);
        EXPECT_LT(other.accept(50), 0);
        UPropertyList reported;
        channel.getProperties(reported);
        EXPECT_EQ(reported.getVarAsInt("TunnelPort"), tunnel.port); // the tunnel's, even via a proxy
        EXPECT_STREQ(reported.getVar("ProxyConnection"), c.expectProxy ? "Enabled" : "Disabled");
        if (peer >= 0)
            close(peer);
        channel.Close();
    }
}

TEST(SocketChannel, FailuresAndMissingSocket)
{
    Listener closedPort;
    const unsigned short port = closedPort.port;
    close(closedPort.fd);
    closedPort.fd = -1;

    USocketEx socket;
    USocketChannel channel(&socket);
    UPropertyList props;
    props.setVar("TunnelHost", "127.0.0.1");
    props.setVarAsInt("TunnelPort", port);
    channel.setProperties(props);
    EXPECT_EQ(channel.Open(), -1);
    EXPECT_FALSE(channel.isOpened());
    EXPECT_EQ(channel.getLastChannelError(), static_cast<DWORD>(ECONNREFUSED));
    EXPECT_FALSE(channel.getLastChannelErrorString().IsEmpty());

    USocketChannel bare;
    unsigned char b[4] = {};
    EXPECT_EQ(bare.Open(), -1);
    EXPECT_EQ(bare.Read(b, 4), -1);
    EXPECT_EQ(bare.Write(b, 0, 4), -1);
    EXPECT_EQ(bare.shutdown(1), -1);
    EXPECT_EQ(bare.isAvailable(0), -1);
    EXPECT_EQ(bare.isWriteable(), -1);
    EXPECT_EQ(bare.getReadHandle(), 0);
    EXPECT_EQ(bare.getBufferedDataEgressSize(), 0);
    EXPECT_EQ(bare.getType(), 0u);
    EXPECT_THROW(bare.setTransport(&channel), UException);
}

TEST(SocketChannel, AdoptedConnectionAndSetSocket)
{
    Listener server;
    USocketEx client;
    client.setHost("127.0.0.1");
    client.setPort(server.port);
    ASSERT_EQ(client.connect(5), 0);
    const int accepted = server.accept();
    ASSERT_GE(accepted, 0);

    USocketBlocking local;
    ASSERT_EQ(local.setSocket(accepted, SOCKET_NOT_SHARED), 0);
    USocketChannel channel;
    EXPECT_EQ(channel.setSocket(&local), 0);
    ASSERT_EQ(channel.Open(), 0);              // already connected: no connect
    EXPECT_EQ(channel.setSocket(nullptr), -1); // not while open
    unsigned char msg[] = "abc";
    EXPECT_EQ(channel.Write(msg, 0, 3), 3);
    char in[8];
    EXPECT_EQ(client.receive(in, sizeof in), 3);
    channel.Close();
    EXPECT_EQ(channel.setSocket(nullptr), 0);
    EXPECT_EQ(channel.getSocket(), nullptr);
}

TEST(UDPSocketChannel, DatagramsBothWays)
{
    const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &n);

    UUDPSocketChannel channel;
    UPropertyList props;
    props.setVar("TunnelHost", "127.0.0.1");
    props.setVarAsInt("TunnelPort", ntohs(a.sin_port));
    channel.setProperties(props);
    ASSERT_EQ(channel.Open(), 0);
    EXPECT_EQ(channel.getType(), 12u);
    EXPECT_GE(channel.getReadHandle(), 0);

    unsigned char out[] = "..datagram";
    EXPECT_EQ(channel.Write(out, 2, 8), 8);
    char buf[64];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t got = recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    ASSERT_EQ(got, 8);
    EXPECT_EQ(std::string(buf, 8), "datagram");

    unsigned char in[64];
    EXPECT_EQ(channel.Read(in, sizeof in), 0); // nothing waiting
    sendto(server, "reply", 5, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    EXPECT_EQ(channel.isAvailable(2000), 1);
    EXPECT_EQ(channel.Read(in, sizeof in), 5);
    EXPECT_EQ(channel.shutdown(1), 0);
    EXPECT_EQ(channel.Close(), 0);
    close(server);
}

} // namespace
