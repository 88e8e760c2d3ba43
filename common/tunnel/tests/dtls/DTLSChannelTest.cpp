// The DTLS channel over loopback against real peers: openssl s_server in DTLS 1.2 and DTLS 1.0
// (security level 0), gnutls-serv --udp, and openssl s_client against the channel's server role.
// The gateway's name resolves through the test's event handler, as the daemon's handler does it.
#include <tunnel/UDTLSChannel.h>

#include <base/UPropertyList.h>
#include <tunnel/IUEventHandler.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dtls/dtls_gather.h"

#include <openssl/bio.h>

#include "UProcess.h"
#include "UTestPki.h"
#include "URecordingEventHandler.h"
#include "URecordingLog.h"

namespace {

const char* const kHost = "gw.example.test";

struct Pki : UTestPki {
    Pki()
    {
        std::string bigSan = std::string("subjectAltName=DNS:") + kHost;
        for (int i = 0; i < 60; ++i)
            bigSan += ",DNS:alias" + std::to_string(i) + ".gateway.example.test";
        ca("DTLS Test CA") && leaf("server", kHost, std::string("subjectAltName=DNS:") + kHost) &&
            leaf("wronghost", "other.example.test", "subjectAltName=DNS:other.example.test") &&
            leaf("address", "127.0.0.1", "subjectAltName=IP:127.0.0.1") &&
            leaf("big", kHost, bigSan, 2, {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}) &&
            selfSigned("self", "server", kHost, std::string("subjectAltName=DNS:") + kHost) &&
            // A chain every security level above 0 refuses: a 512-bit RSA key, signed with SHA-1.
            key("weak", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512"}) &&
            run({"openssl", "req", "-new", "-key", f("weak.key"), "-subj", std::string("/CN=") + kHost, "-addext",
                 std::string("subjectAltName=DNS:") + kHost, "-out", f("weak.csr")}) &&
            run({"openssl", "x509", "-req", "-in", f("weak.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-sha1",
                 "-set_serial", "900", "-days", "2", "-copy_extensions", "copyall", "-out", f("weak.pem")});
        std::error_code ec2;
        std::filesystem::create_directory(f("no-certs"), ec2);
        setenv("SSL_CERT_FILE", f("no-certs/none.pem").c_str(), 1); // the machine's store is not read
        setenv("SSL_CERT_DIR", f("no-certs").c_str(), 1);
    }
};

Pki& pki()
{
    static Pki p;
    return p;
}

// The daemon's side of the events: addresses for the gateway's name, the CA file, and a verdict
// for a certificate that failed.
class GatewayHandler : public URecordingEventHandler {
public:
    explicit GatewayHandler(std::vector<std::string> a_addresses = {"127.0.0.1"}) : addresses(std::move(a_addresses))
    {
        setAction([this](DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                         const char* a_pszText) {
            switch (a_nType) {
            case EVENT_RESOLVE_HOST_NAME: {
                if (a_nParam >= addresses.size())
                    return 2;
                *static_cast<CString*>(const_cast<void*>(a_pContext1)) = addresses[a_nParam].c_str();
                return 0;
            }
            case EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME:
                preferred = std::string(a_pszText) + "=" + static_cast<const char*>(a_pContext1);
                return 0;
            case EVENT_TYPE_GET_CA_CERT:
                if (a_nParam != U_CA_CERT_FILE)
                    return 3;
                *static_cast<CString*>(const_cast<void*>(a_pContext2)) = pki().f("ca.pem").c_str();
                return 0;
            case EVENT_TYPE_VERIFY_SSL_CERT:
                askingChannel = static_cast<const void*>(static_cast<const CERT_CONTEXT*>(a_pContext2)->m_pChannel);
                if (!trust)
                    return 3;
                static_cast<CERT_CONTEXT*>(const_cast<void*>(a_pContext2))->m_dwResult = 1;
                return 0;
            default:
                return 3;
            }
        });
        g_puEventHandler = this;
    }
    ~GatewayHandler() override { g_puEventHandler = nullptr; }
    std::vector<std::string> addresses;
    std::string preferred;
    bool trust = false;
    const void* askingChannel = nullptr; // the channel of event 1's certificate context
};

UPropertyList Props(unsigned short a_nPort, const char* a_pszV12 = "1")
{
    UPropertyList p;
    p.setVar("TunnelHost", kHost);
    p.setVarAsInt("TunnelPort", a_nPort);
    p.setVar("dtls_v1_2_supported", a_pszV12);
    return p;
}

std::unique_ptr<UChildProcess> SServer(unsigned short a_nPort, const std::string& a_version, const std::string& a_cert,
                                       std::vector<std::string> a_extra = {})
{
    std::vector<std::string> argv = {"openssl",
                                     "s_server",
                                     "-" + a_version,
                                     "-accept",
                                     "127.0.0.1:" + std::to_string(a_nPort),
                                     "-cert",
                                     pki().f(a_cert + ".pem"),
                                     "-key",
                                     pki().f(a_cert + ".key"),
                                     "-no_ign_eof"};
    argv.insert(argv.end(), a_extra.begin(), a_extra.end());
    auto server = std::make_unique<UChildProcess>(argv);
    EXPECT_TRUE(server->waitFor("ACCEPT")) << server->output();
    return server;
}

int WriteText(IUChannel& a_channel, const std::string& a_text)
{
    std::string buffer = "--" + a_text;
    return a_channel.Write(reinterpret_cast<unsigned char*>(buffer.data()), 2, static_cast<int>(a_text.size()));
}

std::string ReadRecord(IUChannel& a_channel, int a_nMs = 5000)
{
    unsigned char buffer[4096];
    for (int waited = 0; waited < a_nMs; waited += 100) {
        if (a_channel.isAvailable(100) <= 0)
            continue;
        const int n = a_channel.Read(buffer, sizeof buffer);
        if (n > 0)
            return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        if (n < 0)
            return "<error>";
    }
    return "<nothing>";
}

class DTLSChannelPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pki().error.empty())
            FAIL() << pki().error;
    }
};

} // namespace

// Both protocol versions against s_server: handshake, SNI, verified certificate, properties,
// records both ways, the preferred address.
TEST_F(DTLSChannelPeers, OpensAgainstSServerInDTLS12AndDTLS10)
{
    struct Row {
        const char* version;  // s_server's option
        const char* v12;      // "dtls_v1_2_supported"
        const char* protocol; // what the channel reports
        std::vector<std::string> extra;
    } rows[] = {
        {"dtls1_2", "1", "DTLSv1.2", {}},
        {"dtls1", "0", "DTLSv1", {"-cipher", "DEFAULT:@SECLEVEL=0"}},
        {"dtls1", "yes", "DTLSv1", {"-cipher", "DEFAULT:@SECLEVEL=0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
        std::vector<std::string> extra = row.extra;
        extra.insert(extra.end(),
                     {"-servername", kHost, "-cert2", pki().f("server.pem"), "-key2", pki().f("server.key")});
        auto server = SServer(port, row.version, "server", extra);
        GatewayHandler handler;
        UDTLSChannel channel;
        UPropertyList p = Props(port, row.v12);
        channel.setProperties(p);
        ASSERT_EQ(channel.Open(), 0) << server->output();
        EXPECT_TRUE(channel.isOpened());
        EXPECT_EQ(channel.getType(), 6u);
        EXPECT_EQ(channel.getImpl()->getType(), 7u);
        EXPECT_EQ(handler.count(EVENT_TYPE_VERIFY_SSL_CERT), 0) << "the chain and the name verified";
        EXPECT_TRUE(server->waitFor(std::string("Hostname in TLS extension: \"") + kHost + "\"")) << server->output();
        EXPECT_EQ(handler.preferred, std::string(kHost) + "=127.0.0.1");
        EXPECT_GE(channel.getReadHandle(), 0);
        // Room for the peer's datagrams while the relay writes a burst: the system's default
        // (about 200 KiB) dropped almost a quarter of them under load.
        int nReceiveBuffer = 0;
        socklen_t nLength = sizeof(nReceiveBuffer);
        ASSERT_EQ(getsockopt(channel.getReadHandle(), SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, &nLength), 0);
        if (geteuid() == 0) {
            EXPECT_GE(nReceiveBuffer, 4 << 20);
        }

        UPropertyList got;
        channel.getProperties(got);
        EXPECT_STREQ(got.getVar("TunnelTransportSecurityProto"), row.protocol);
        EXPECT_STREQ(got.getVar("TunnelTransportProto"), "UDP");
        EXPECT_STREQ(got.getVar("ServerName"), kHost);
        EXPECT_EQ(got.getVarAsInt("TunnelPort"), port);
        EXPECT_GT(got.getVarAsInt("TunnelTransportSecurityCipherStrengthInt"), 0);
        EXPECT_FALSE(got.getVar("TunnelTransportSecurityExchAlgo").IsEmpty());
        EXPECT_FALSE(got.getVar("TunnelTransportSecurityCipherAlgo").IsEmpty());
        EXPECT_FALSE(got.getVar("TunnelTransportSecurityHashAlgo").IsEmpty());

        EXPECT_EQ(WriteText(channel, "hello gateway\n"), 14);
        EXPECT_TRUE(server->waitFor("hello gateway")) << server->output();
        ASSERT_TRUE(server->writeInput("hello client\n"));
        EXPECT_EQ(ReadRecord(channel), "hello client\n");
        unsigned char none[1];
        if (row.v12 == std::string("1")) {
            // No record within the receive time-out (3 s, once): nothing read, the library's answer logged.
            URecordingLog log(LOGLEVEL_ERROR);
            unsigned char idle[64];
            EXPECT_EQ(channel.Read(idle, sizeof idle), 0);
            EXPECT_EQ(
                log.count("UDTLSChannelImpl::Read", "SSL_read() error (ssl error, wsa error) , SSL_ERROR_WANT_READ"),
                1);
            EXPECT_EQ(log.count("buf size to read, 64"), 1);
        }
        EXPECT_EQ(channel.Read(none, 0), 0);
        EXPECT_EQ(channel.Write(none, 0, 0), 0);
        ULONGLONG received = 0, sent = 0;
        channel.getTrafficCounters(received, sent);
        EXPECT_EQ(received, 13u);
        EXPECT_EQ(sent, 14u);
        EXPECT_EQ(channel.Open(), 0) << "already open";
        EXPECT_EQ(channel.shutdown(1), 0);
        EXPECT_EQ(channel.Close(), 0);
        EXPECT_FALSE(channel.isOpened());
        EXPECT_EQ(channel.Read(none, 1), -1);
        EXPECT_EQ(channel.Write(none, 0, 1), -1);
        EXPECT_EQ(channel.isAvailable(0), -1);
        EXPECT_EQ(channel.shutdown(1), 0);
    }
}

// An address literal as the server name is checked against the certificate's addresses and is
// not sent as SNI (RFC 6066).
TEST_F(DTLSChannelPeers, AnAddressAsServerNameIsVerifiedButNotSentAsSNI)
{
    const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
    auto server =
        SServer(port, "dtls1_2", "address",
                {"-servername", "127.0.0.1", "-cert2", pki().f("address.pem"), "-key2", pki().f("address.key")});
    GatewayHandler handler;
    UDTLSChannel channel;
    UPropertyList p = Props(port);
    p.setVar("ServerName", "127.0.0.1");
    channel.setProperties(p);
    ASSERT_EQ(channel.Open(), 0) << server->output();
    EXPECT_EQ(handler.count(EVENT_TYPE_VERIFY_SSL_CERT), 0);
    EXPECT_EQ(WriteText(channel, "after the handshake\n"), 20);
    EXPECT_TRUE(server->waitFor("after the handshake")) << server->output();
    EXPECT_EQ(server->output().find("Hostname in TLS extension"), std::string::npos) << server->output();
}

TEST_F(DTLSChannelPeers, GnuTLSServerEchoesOverUDP)
{
    const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
    UChildProcess server({"gnutls-serv", "--udp", "--echo", "-p", std::to_string(port), "--x509certfile",
                          pki().f("server.pem"), "--x509keyfile", pki().f("server.key")});
    ASSERT_TRUE(server.waitFor("istening")) << server.output();
    GatewayHandler handler;
    UDTLSChannel channel;
    UPropertyList p = Props(port);
    channel.setProperties(p);
    int opened = -1;
    for (int attempt = 0; attempt < 20 && opened != 0; ++attempt) { // until it listens on IPv4
        opened = channel.Open();
        if (opened != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(opened, 0) << server.output();
    for (const std::string& m : {std::string("first record"), std::string(1000, 'x'), std::string("last")}) {
        EXPECT_EQ(WriteText(channel, m), static_cast<int>(m.size()));
        std::string echoed; // the server may echo in pieces
        while (echoed.size() < m.size()) {
            const std::string piece = ReadRecord(channel);
            if (piece[0] == '<')
                break;
            echoed += piece;
        }
        EXPECT_EQ(echoed, m);
    }
    // Gathered records leave together on the uncork, each its own datagram, and come back in order.
    ASSERT_EQ(channel.IOControl(UChannelIOControlMsg::CORK_OUTPUT, 0, 0, nullptr), 0);
    std::string expected;
    for (const std::string& m : {std::string("g0"), std::string(1000, 'g'), std::string("g2"), std::string("g3")}) {
        EXPECT_EQ(WriteText(channel, m), static_cast<int>(m.size()));
        expected += m;
    }
    ASSERT_EQ(channel.IOControl(UChannelIOControlMsg::UNCORK_OUTPUT, 0, 0, nullptr), 0);
    std::string echoed;
    while (echoed.size() < expected.size()) {
        const std::string piece = ReadRecord(channel);
        if (piece[0] == '<')
            break;
        echoed += piece;
    }
    EXPECT_EQ(echoed, expected);
}

TEST_F(DTLSChannelPeers, TheCertificateIsVerifiedLikeTheTLSChannels)
{
    struct Row {
        const char* cert;
        bool trust;       // the handler's verdict for a failed certificate
        int check;        // "CheckServerSSLCertificate"
        int opens;        // Open's result
        int verifyEvents; // event 1 raised
        DWORD error;
    } rows[] = {
        {"self", false, 1, -1, 1, 39},
        {"self", true, 1, 0, 1, 0},
        {"wronghost", false, 1, -1, 1, 40},
        {"self", false, 0, -1, 1, 39}, // switching the check off does not skip it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cert) + (row.trust ? " trusted" : "") + " check " + std::to_string(row.check));
        const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
        auto server = SServer(port, "dtls1_2", row.cert == std::string("self") ? "server" : row.cert,
                              row.cert == std::string("self") ? std::vector<std::string>{"-cert", pki().f("self.pem")}
                                                              : std::vector<std::string>{});
        GatewayHandler handler;
        handler.trust = row.trust;
        UDTLSChannel channel;
        UPropertyList p = Props(port);
        p.setVarAsInt("CheckServerSSLCertificate", row.check);
        channel.setProperties(p);
        EXPECT_EQ(channel.Open(), row.opens);
        EXPECT_EQ(handler.count(EVENT_TYPE_VERIFY_SSL_CERT), row.verifyEvents);
        EXPECT_EQ(handler.askingChannel, static_cast<const void*>(static_cast<IUChannel*>(channel.getImpl())))
            << "event 1 names the asking channel";
        if (row.opens != 0) {
            EXPECT_EQ(channel.getLastChannelError(), row.error);
            EXPECT_TRUE(handler.preferred.empty());
        }
        if (row.check == 0) {
            UPropertyList got;
            channel.getProperties(got);
            EXPECT_EQ(got.getVarAsInt("CheckServerSSLCertificate", 1), 0);
        }
    }
}

// DTLS 1.0 needs security level 0 for the connection; the certificate chain is still verified
// at the TLS channel's level, in either version.
TEST_F(DTLSChannelPeers, AWeakCertificateIsRefusedInEitherVersion)
{
    struct Row {
        const char* version;
        const char* v12;
    } rows[] = {{"dtls1_2", "1"}, {"dtls1", "0"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
        auto server = SServer(port, row.version, "weak", {"-cipher", "DEFAULT:@SECLEVEL=0"});
        GatewayHandler handler;
        UDTLSChannel channel;
        UPropertyList p = Props(port, row.v12);
        channel.setProperties(p);
        EXPECT_EQ(channel.Open(), -1) << server->output();
        EXPECT_EQ(handler.count(EVENT_TYPE_VERIFY_SSL_CERT), 1);
        EXPECT_EQ(channel.getLastChannelError(), 39u);
    }
}

// The first address's gateway shows a certificate the handler refuses, the second a good one:
// the open succeeds and leaves no error behind.
TEST_F(DTLSChannelPeers, ARetryAfterARefusedCertificateLeavesNoError)
{
    const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
    std::vector<std::string> argv = {"openssl",
                                     "s_server",
                                     "-dtls1_2",
                                     "-accept",
                                     "127.0.0.2:" + std::to_string(port),
                                     "-cert",
                                     pki().f("self.pem"),
                                     "-key",
                                     pki().f("server.key"),
                                     "-no_ign_eof"};
    UChildProcess refused(argv);
    ASSERT_TRUE(refused.waitFor("ACCEPT")) << refused.output();
    auto good = SServer(port, "dtls1_2", "server");
    GatewayHandler handler({"127.0.0.2", "127.0.0.1"});
    UDTLSChannel channel;
    UPropertyList p = Props(port);
    channel.setProperties(p);
    ASSERT_EQ(channel.Open(), 0) << refused.output() << good->output();
    EXPECT_EQ(handler.count(EVENT_TYPE_VERIFY_SSL_CERT), 1);
    EXPECT_EQ(channel.getLastChannelError(), 0u);
    EXPECT_EQ(handler.preferred, std::string(kHost) + "=127.0.0.1");
}

TEST_F(DTLSChannelPeers, AFailedAddressIsRetriedWithTheNextOne)
{
    const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
    auto server = SServer(port, "dtls1_2", "server");
    URecordingLog log(LOGLEVEL_EXTENDED);
    {
        // Nothing listens on 127.0.0.2: the first handshake fails at once, the second address works.
        GatewayHandler handler({"127.0.0.2", "127.0.0.1"});
        UDTLSChannel channel;
        UPropertyList p = Props(port);
        channel.setProperties(p);
        EXPECT_EQ(channel.Open(), 0);
        EXPECT_EQ(log.count("Retry with next IP address"), 1);
        EXPECT_EQ(handler.preferred, std::string(kHost) + "=127.0.0.1");
        channel.shutdown(2); // s_server serves one session at a time
    }
    log.clear();
    {
        // Every address fails: the index after the last one ends it.
        GatewayHandler handler({"127.0.0.2", "127.0.0.3"});
        UDTLSChannel channel;
        UPropertyList p = Props(port);
        channel.setProperties(p);
        EXPECT_EQ(channel.Open(), -1);
        EXPECT_EQ(log.count("Retry with next IP address"), 2);
        EXPECT_EQ(log.count("Name resolution failed"), 1);
        EXPECT_TRUE(handler.preferred.empty());
    }
    log.clear();
    {
        // No handler: the host text is the destination, and a failure is not retried.
        UDTLSChannel channel;
        UPropertyList p = Props(port);
        p.setVar("TunnelHost", "127.0.0.2");
        channel.setProperties(p);
        EXPECT_EQ(channel.Open(), -1);
        EXPECT_EQ(log.count("Retry with next IP address"), 0);
    }
    {
        // The real address replaces the resolved one.
        GatewayHandler handler({"127.0.0.2"});
        UDTLSChannel channel;
        UPropertyList p = Props(port);
        p.setVar("TunnelRealIPDTLS", "127.0.0.1");
        channel.setProperties(p);
        EXPECT_EQ(channel.Open(), 0);
    }
}

// A one-way relay of datagrams that notes the largest one from the server's side.
class Relay {
public:
    Relay(unsigned short a_nServerPort)
    {
        m_front = socket(AF_INET, SOCK_DGRAM, 0);
        m_back = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_front, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_front, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        a.sin_port = htons(a_nServerPort);
        connect(m_back, reinterpret_cast<sockaddr*>(&a), sizeof a);
        m_thread = std::thread([this] { run(); });
    }
    ~Relay()
    {
        m_stop = true;
        m_thread.join();
        close(m_front);
        close(m_back);
    }
    unsigned short port = 0;
    std::atomic<int> largestFromServer{0};
    std::atomic<int> datagramsFromServer{0};

private:
    void run()
    {
        sockaddr_in client{};
        socklen_t clientLength = 0;
        char buffer[65536];
        while (!m_stop) {
            pollfd fds[2] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                clientLength = sizeof client;
                const ssize_t n =
                    recvfrom(m_front, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &clientLength);
                if (n > 0)
                    send(m_back, buffer, static_cast<size_t>(n), 0);
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = recv(m_back, buffer, sizeof buffer, 0);
                if (n > 0 && clientLength != 0) {
                    largestFromServer = std::max(largestFromServer.load(), static_cast<int>(n));
                    ++datagramsFromServer;
                    sendto(m_front, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                           clientLength);
                }
            }
        }
    }
    int m_front = -1, m_back = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The channel's own records stay within the link MTU of 1280 (IPv4 and UDP headers included),
// also in the server role, whose certificate flight is larger than one datagram.
TEST_F(DTLSChannelPeers, RecordsStayWithinTheLinkMTU)
{
    // server.pem in the working directory: the big certificate and its key.
    const std::string pem = pki().f("server-role/server.pem");
    std::filesystem::create_directory(pki().f("server-role"));
    {
        std::string cert, key;
        uRunProgram({"cat", pki().f("big.pem"), pki().f("big.key")}, &cert);
        FILE* out = fopen(pem.c_str(), "w");
        ASSERT_NE(out, nullptr);
        fwrite(cert.data(), 1, cert.size(), out);
        fclose(out);
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(pki().f("server-role"));
    const unsigned short port = uFreeLoopbackPort(SOCK_DGRAM);
    UDTLSChannel server;
    server.setServerMode(true);
    UPropertyList p;
    p.setVar("LocalHost", "127.0.0.1");
    p.setVarAsInt("LocalPort", port);
    server.setProperties(p);
    Relay relay(port);
    int opened = -2;
    std::thread accept([&] { opened = server.Open(); });
    UChildProcess client({"openssl", "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(relay.port),
                          "-servername", kHost});
    accept.join();
    std::filesystem::current_path(previous);
    ASSERT_EQ(opened, 0) << client.output();
    EXPECT_TRUE(client.waitFor("CONNECTED")) << client.output();
    const std::string big(1200, 'm');
    EXPECT_EQ(WriteText(server, big), 1200);
    EXPECT_TRUE(client.waitFor(big)) << client.output();
    EXPECT_GT(relay.datagramsFromServer.load(), 2);
    EXPECT_LE(relay.largestFromServer.load() + 28, 1280); // 20 bytes IPv4, 8 bytes UDP
    EXPECT_GT(relay.largestFromServer.load(), 1000) << "the certificate flight is cut at the MTU, not smaller";

    // Without server.pem the server role fails at once, without a retry.
    URecordingLog log(LOGLEVEL_EXTENDED);
    UDTLSChannel bare;
    bare.setServerMode(true);
    bare.setProperties(p);
    EXPECT_EQ(bare.Open(), -1);
    EXPECT_EQ(log.count("SSL_CTX_use_certificate_chain_file() failed"), 1);
    EXPECT_EQ(log.count("Retry with next IP address"), 0);
}

TEST(DTLSChannel, PropertiesOfAChannelThatNeverOpened)
{
    UDTLSChannel channel;
    UPropertyList p;
    p.setVar("TunnelHost", kHost);
    p.setVarAsInt("CheckServerSSLCertificate", 0);
    channel.setProperties(p);
    UPropertyList got;
    EXPECT_EQ(channel.getProperties(got), 0);
    EXPECT_STREQ(got.toString(",", "="), "TunnelHost=gw.example.test,TunnelPort=0,LocalHost=,LocalPort=0,"
                                         "ServerName=gw.example.test,TunnelTransportProto=UDP,ProxyConnection=Disabled,"
                                         "CheckServerSSLCertificate=0");
    EXPECT_EQ(channel.getReadHandle(), -1);
    EXPECT_EQ(channel.isWriteable(), 0);
}

// A burst of datagrams reaches OpenSSL one datagram per read, in order, with one recvmmsg for each
// 32 of them; a datagram too long for a slot is dropped; with none waiting the read goes down to the
// datagram BIO, which reports a retry after its receive time-out.
TEST(DTLSReceive, ABurstIsTakenWithOneSystemCallAndHandedOnOneDatagramAtATime)
{
    int fd[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fd), 0);
    BIO* pDgram = BIO_new_dgram(fd[0], BIO_NOCLOSE);
    ASSERT_NE(pDgram, nullptr);
    timeval shortWait = {0, 50 * 1000};
    BIO_ctrl(pDgram, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &shortWait);
    UDtlsReceive receive;
    BIO* pBio = receive.makeBio(pDgram, fd[0]);
    ASSERT_NE(pBio, nullptr);
    BIO_free(pDgram); // the filter's chain holds it now

    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        std::string d(static_cast<size_t>(1 + (i * 37) % 1400), static_cast<char>('a' + i % 26));
        if (i == 5)
            d.assign(UDtlsReceive::kMaxDatagram + 1, 'L'); // cut in its slot
        ASSERT_EQ(send(fd[1], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
        if (i != 5)
            sent.push_back(d);
    }
    std::vector<char> buffer(16384);
    for (size_t i = 0; i < sent.size(); ++i) {
        const int n = BIO_read(pBio, buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_EQ(n, static_cast<int>(sent[i].size())) << i;
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), sent[i]) << i;
        if (i == 0) {
            EXPECT_TRUE(receive.pending()); // the rest of the burst is here already
        }
    }
    EXPECT_EQ(receive.batches(), 2u); // 32 and 8
    EXPECT_FALSE(receive.pending());
    EXPECT_EQ(BIO_ctrl_pending(pBio), 0u);
    EXPECT_LE(BIO_read(pBio, buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_TRUE(BIO_should_retry(pBio));
    EXPECT_EQ(receive.batches(), 2u);
    BIO_free_all(pBio);
    close(fd[0]);
    close(fd[1]);
}

// Gathered records leave each as its own datagram, in order: over UDP a run of equal ones (the last
// of a run may be shorter, a run has at most 64) goes down as one segmented buffer, over a socket
// that cannot segment each alone.
TEST(DTLSGather, EveryRecordIsItsOwnDatagramInOrder)
{
    std::vector<std::string> records;
    auto add = [&records](int a_nCount, size_t a_nLength) {
        for (int i = 0; i < a_nCount; ++i)
            records.push_back(std::string(a_nLength, static_cast<char>('a' + records.size() % 26)));
    };
    add(10, 1200); // a run
    add(1, 300);   // its shorter last
    add(3, 50);
    add(1, 1200);
    add(1, 1300); // longer: a run of its own
    add(48, 100); // with the 16 before it from the next flush: more than one run's worth
    for (const bool bUdp : {true, false}) {
        SCOPED_TRACE(bUdp ? "UDP" : "local datagram socket");
        int fd[2] = {-1, -1};
        if (bUdp) {
            for (int& f : fd)
                f = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof(a);
            ASSERT_EQ(bind(fd[1], reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
            ASSERT_EQ(getsockname(fd[1], reinterpret_cast<sockaddr*>(&a), &n), 0);
            ASSERT_EQ(connect(fd[0], reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
            const int nBuffer = 4 << 20;
            setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fd), 0);
        }
        BIO* pDgram = BIO_new_dgram(fd[0], BIO_NOCLOSE);
        UDtlsGather gather;
        BIO* pBio = gather.makeBio(pDgram, fd[0]);
        ASSERT_NE(pBio, nullptr);
        BIO_free(pDgram); // the filter's chain holds it now
        ASSERT_EQ(gather.setGathering(true), 0);
        for (size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(BIO_write(pBio, records[i].data(), static_cast<int>(records[i].size())),
                      static_cast<int>(records[i].size()));
            if (i == records.size() - 17) {
                ASSERT_EQ(gather.flush(), 0);
            }
        }
        ASSERT_EQ(gather.setGathering(false), 0);
        std::vector<char> buffer(65536);
        for (size_t i = 0; i < records.size(); ++i) {
            pollfd p = {fd[1], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10000), 1) << i;
            const ssize_t n = recv(fd[1], buffer.data(), buffer.size(), 0);
            ASSERT_EQ(n, static_cast<ssize_t>(records[i].size())) << i;
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), records[i]) << i;
        }
        EXPECT_EQ(recv(fd[1], buffer.data(), buffer.size(), MSG_DONTWAIT), -1);
        BIO_free_all(pBio);
        close(fd[0]);
        close(fd[1]);
    }
}
