// The passive FTP channel: the PASV and EPSV rewrites, their refusals, and the one-line exchange
// with the port-forwarding tunnel server.
#include <gtest/gtest.h>

#include <base/UPropertyList.h>
#include <tunnel/UPassiveFTPChannel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tunnel/USSLTunnelTie.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "UProcess.h"
#include "URecordingLog.h"
#include "UTestChannel.h"

namespace {

// A tunnel server that answers every request line with one fixed reply line and records the
// requests.
struct TunnelServer {
    int fd = -1;
    unsigned short port = 0;
    std::string reply;
    std::mutex mutex;
    std::vector<std::string> requests;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit TunnelServer(std::string a_reply) : reply(std::move(a_reply))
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
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) != 1)
                    continue;
                const int c = accept(fd, nullptr, nullptr);
                std::string line;
                char ch;
                while (line.find('\n') == std::string::npos && recv(c, &ch, 1, 0) == 1)
                    line += ch;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    requests.push_back(line);
                }
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    ~TunnelServer()
    {
        stop = true;
        thread.join();
        close(fd);
    }
    std::vector<std::string> got()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
};

struct Rig {
    UTestChannel transport;
    UPassiveFTPChannel channel{&transport};
    explicit Rig(unsigned short a_nServerPort)
    {
        UPropertyList p;
        p.setVar("TunnelServerHost", "127.0.0.1");
        p.setVarAsInt("TunnelServerPort", a_nServerPort);
        p.setVar("RemoteHost", "ftp.example.test");
        p.setVar("LocalHost", "127.0.0.1");
        p.setVar("Params", "a=1&b=2");
        channel.setProperties(p);
        transport.Open();
        channel.Open();
    }
    std::string exchange(const char* a_pszCommand, const std::string& a_reply, int a_nSize = 1024)
    {
        std::string cmd = a_pszCommand;
        channel.Write(reinterpret_cast<unsigned char*>(cmd.data()), 0, static_cast<int>(cmd.size()));
        transport.input(a_reply);
        std::vector<unsigned char> buf(static_cast<size_t>(a_nSize));
        const int n = channel.Read(buf.data(), a_nSize);
        return n > 0 ? std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n)) : std::string();
    }
};

} // namespace

TEST(PassiveFTP, PassiveReplies)
{
    struct Case {
        const char* what;
        const char* reply;
        int size;
        const char* expected;
        const char* requestHostPort; // null: no request
    } cases[] = {
        {"rewritten", "227 Entering Passive Mode (10,1,2,3,19,137).\r\n", 1024,
         "227 Entering Passive Mode (127,0,0,1,23,113).\r\n",
         "host=10.1.2.3&port=5001&local_host=127.0.0.1&local_port=5001&"},
        {"buffer of 63", "227 Entering Passive Mode (10,1,2,3,19,137).\r\n", 63,
         "227 Entering Passive Mode (10,1,2,3,19,137).\r\n", nullptr},
        {"sentinel", "227 Entering Passive Mode (127,555,555,555,19,137).\r\n", 1024,
         "227 Entering Passive Mode (127,0,0,1,23,113).\r\n", "host=ftp.example.test&port=5001&"},
        {"not 227", "200 Entering Passive Mode (10,1,2,3,19,137).\r\n", 1024,
         "200 Entering Passive Mode (10,1,2,3,19,137).\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelServer server("result=0&local_host=127.0.0.1&local_port=6001\r\n");
        Rig rig(server.port);
        EXPECT_EQ(rig.exchange("PASV\r\n", c.reply, c.size), c.expected);
        EXPECT_EQ(rig.channel.passiveRequest(), 0);
        const auto got = server.got();
        if (c.requestHostPort == nullptr) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rfind("cmd=open&type=3&", 0), 0u) << got[0];
        EXPECT_NE(got[0].find(c.requestHostPort), std::string::npos) << got[0];
        EXPECT_NE(got[0].find("port_auto_increment=1&params=a=1|b=2&compression=&ntfy_wnd=&iSessionResourceID=\r\n"),
                  std::string::npos)
            << got[0];
    }
}

// The 32 bytes held back take the longest dotted local end; a local host that is no IPv4
// address (which could need more room than that) leaves the reply as it came. Nothing is ever
// written past the caller's buffer.
TEST(PassiveFTP, RewriteRoomAndLocalHostsThatAreNoAddress)
{
    const std::string reply = "227 Passive (1,1,1,1,19,137)\r\n"; // 30 bytes of the 32 asked for
    {
        TunnelServer server("result=0&local_host=111.111.111.111&local_port=65535\r\n");
        Rig rig(server.port);
        std::vector<unsigned char> buf(64 + 16, 0xEE);
        std::string cmd = "PASV\r\n";
        rig.channel.Write(reinterpret_cast<unsigned char*>(cmd.data()), 0, 6);
        rig.transport.input(reply);
        const int n = rig.channel.Read(buf.data(), 64);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n > 0 ? n : 0)),
                  "227 Passive (111,111,111,111,255,255)\r\n");
        for (size_t i = 64; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], 0xEE);
    }
    for (const char* local : {"2001:db8::1", "host.example.test", "1.2.3.4,5,6)\r\n227 x"}) {
        SCOPED_TRACE(local);
        TunnelServer server(std::string("result=0&local_host=") + local + "&local_port=6001\r\n");
        Rig rig(server.port);
        EXPECT_EQ(rig.exchange("PASV\r\n", reply), reply);
    }
}

TEST(PassiveFTP, ExtendedPassiveReplies)
{
    struct Case {
        const char* what;
        const char* reply;
        const char* localPort;
        const char* expected;
        const char* log; // null: none of the refusal lines
    } cases[] = {
        {"rewritten", "229 Entering Extended Passive Mode (|||5001|)\r\n", "6001",
         "229 Entering Extended Passive Mode (|||6001|)\r\n", nullptr},
        {"same port", "229 Entering Extended Passive Mode (|||5001|)\r\n", "5001",
         "229 Entering Extended Passive Mode (|||5001|)\r\n", nullptr},
        {"one digit", "229 Entering Extended Passive Mode (|||1|)\r\n", "6001",
         "229 Entering Extended Passive Mode (|||1|)\r\n", "cannot parse port information (buffer)"},
        {"seven digits", "229 Entering Extended Passive Mode (|||1234567|)\r\n", "6001",
         "229 Entering Extended Passive Mode (|||1234567|)\r\n", "cannot parse port information (buffer)"},
        {"above 65535", "229 Entering Extended Passive Mode (|||70000|)\r\n", "6001",
         "229 Entering Extended Passive Mode (|||70000|)\r\n", "cannot parse port information (buffer)"},
        {"500", "500 EPSV not understood\r\n", "6001", "500 EPSV not understood\r\n", "status code rejected (code)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        URecordingLog log(LOGLEVEL_EXTENDED);
        TunnelServer server(std::string("result=0&local_host=127.0.0.1&local_port=") + c.localPort + "\r\n");
        Rig rig(server.port);
        EXPECT_EQ(rig.exchange("EPSV\r\n", c.reply), c.expected);
        if (c.log != nullptr) {
            EXPECT_EQ(log.count(c.log), 1);
            EXPECT_TRUE(server.got().empty());
        } else {
            ASSERT_EQ(server.got().size(), 1u);
            EXPECT_NE(server.got()[0].find("host=ftp.example.test&port=5001&"), std::string::npos);
        }
    }
}

TEST(PassiveFTP, UnreachableServerAndCommandsThatAreNoPassiveRequest)
{
    unsigned short closedPort = 0;
    {
        TunnelServer gone("");
        closedPort = gone.port;
    }
    URecordingLog log(LOGLEVEL_ERROR);
    Rig rig(closedPort);
    const std::string reply = "227 Entering Passive Mode (10,1,2,3,19,137).\r\n";
    EXPECT_EQ(rig.exchange("PASV\r\n", reply), reply);
    EXPECT_EQ(log.count("skt.connect error()"), 1);
    for (const char* cmd : {"pasv\r\n", "PASV\n", "EPSV ALL\r\n"}) {
        std::string c = cmd;
        rig.channel.Write(reinterpret_cast<unsigned char*>(c.data()), 0, static_cast<int>(c.size()));
        EXPECT_EQ(rig.channel.passiveRequest(), 0) << cmd;
    }
    EXPECT_STREQ(rig.channel.requestParameters().getVar("params"), "a=1|b=2");
    UPassiveFTPChannel bare(nullptr);
    UPropertyList p;
    EXPECT_EQ(bare.setProperties(p), -1);
}

// curl → tie (flags 0x21: socket and passive FTP) → vsftpd, with the Python port forwarder as
// the tunnel server: downloads in PASV and EPSV mode are byte-exact.
TEST(PassiveFTP, CurlDownloadsFromVsftpdThroughATie)
{
    if (access("/usr/sbin/vsftpd", X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "vsftpd or curl is not installed";
    if (geteuid() != 0)
        GTEST_SKIP() << "vsftpd runs as root";
    UTempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string root = dir.file("root"), empty = dir.file("empty");
    mkdir(root.c_str(), 0755);
    mkdir(empty.c_str(), 0755);
    std::string content;
    for (int i = 0; content.size() < 3u << 20; ++i)
        content += "line " + std::to_string(i * 7919) + "\n";
    {
        std::ofstream f(root + "/file.bin", std::ios::binary);
        f << content;
    }
    chmod((root + "/file.bin").c_str(), 0644);
    const unsigned short ftpPort = uFreeLoopbackPort();
    {
        std::ofstream conf(dir.file("vsftpd.conf"));
        conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << ftpPort
             << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root=" << root
             << "\nsecure_chroot_dir=" << empty
             << "\nftp_username=ftp\nnopriv_user=nobody\npasv_enable=YES\npasv_min_port=40100\npasv_max_port=40200\n"
             << "seccomp_sandbox=NO\nwrite_enable=NO\nxferlog_enable=NO\n";
    }
    UChildProcess ftpd({"/usr/sbin/vsftpd", dir.file("vsftpd.conf")});
    UChildProcess forwarder({VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/common/tunnel/tests/ftp/port_forwarder.py"});
    ASSERT_TRUE(forwarder.waitFor("READY ")) << forwarder.output();
    std::smatch m;
    const std::string out = forwarder.output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("READY ([0-9]+)")));
    const int forwarderPort = std::stoi(m[1]);

    int nRound = 0;
    for (bool epsv : {false, true}) {
        SCOPED_TRACE(epsv ? "EPSV" : "PASV");
        ++nRound;
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        const std::string url = "ftp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/file.bin";
        std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "30", "-o", dir.file("got.bin"), url};
        if (!epsv)
            argv.insert(argv.begin() + 1, "--disable-epsv");
        UChildProcess curl(argv);
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        USSLTunnelTie tie;
        UPropertyList props;
        props.setVarAsInt("ChannelConnectionFlags", 0x21);
        props.setVar("TunnelHost", "127.0.0.1");
        props.setVarAsInt("TunnelPort", ftpPort);
        props.setVar("TunnelServerHost", "127.0.0.1");
        props.setVarAsInt("TunnelServerPort", forwarderPort);
        props.setVar("RemoteHost", "127.0.0.1");
        props.setVar("LocalHost", "127.0.0.1");
        ASSERT_EQ(tie.setProperties(props), 0);
        ASSERT_EQ(tie.setSocket(accepted), 0);
        ASSERT_EQ(tie.open(), 0);
        ASSERT_EQ(tie.restart(), 0);
        EXPECT_EQ(curl.wait(std::chrono::seconds(40)), 0) << curl.output() << ftpd.output();
        std::ifstream got(dir.file("got.bin"), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
        EXPECT_EQ(data.size(), content.size());
        EXPECT_TRUE(data == content);
        // The data connection went through the forwarder, not straight to vsftpd.
        const std::string log = forwarder.output();
        int nForwarded = 0;
        for (size_t at = 0; (at = log.find("FORWARDED 127.0.0.1 ", at)) != std::string::npos; ++at)
            ++nForwarded;
        EXPECT_EQ(nForwarded, nRound);
        tie.close();
    }
}
