// Unit tests of tund's pieces that need no namespace: the packet pipe functions and data
// sequences, the start configuration reader on real pipes, and the control interface's Host check.
#include <daemon/tund/HttpHeaderParsers.h>
#include <daemon/tund/IPCProtocol.h>
#include <daemon/tund/SSLVpn.h>
#include <daemon/tund/TundStartup.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (fd[0] >= 0)
            close(fd[0]);
        fd[0] = -1;
    }
    void CloseWrite()
    {
        if (fd[1] >= 0)
            close(fd[1]);
        fd[1] = -1;
    }
};

int CodeOf(void (*a_fn)(int, IPCPacket*), int a_fd)
{
    IPCPacket p = {};
    try {
        a_fn(a_fd, &p);
    } catch (const UException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

} // namespace

TEST(TundPackets, DataSequencesChunkAt64)
{
    for (int n : {0, 1, 64, 65, 130}) {
        SCOPED_TRACE(n);
        Pipe pipe;
        std::string text(static_cast<size_t>(n), 'x');
        for (int i = 0; i < n; ++i)
            text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
        IPCPacket out = {};
        IPCWriteData(pipe.fd[1], &out, text.data(), n);
        pipe.CloseWrite();
        std::vector<uint32_t> chunks;
        std::vector<int> more;
        IPCPacket in = {};
        while (read(pipe.fd[0], &in, sizeof(in)) == sizeof(in)) {
            EXPECT_EQ(in.type, 1);
            EXPECT_EQ(in.data.totalLength, n);
            chunks.push_back(in.data.chunkLength);
            more.push_back(in.data.more);
        }
        size_t expected = static_cast<size_t>((n + 63) / 64);
        ASSERT_EQ(chunks.size(), expected);
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(chunks[i], i + 1 < expected ? 64u : static_cast<uint32_t>(n - 64 * static_cast<int>(i)));
            EXPECT_EQ(more[i], i + 1 < expected ? 1 : 0);
        }
    }
}

TEST(TundPackets, ReadDataNeverTakesMoreThanTotalLengthOrChunkSize)
{
    // A lying sender: chunks claim 200 bytes each and add up past totalLength.
    Pipe pipe;
    IPCPacket p = {};
    p.type = 1;
    p.data.totalLength = 100;
    p.data.chunkLength = 200;
    p.data.more = 1;
    std::memset(p.data.chunk, 'A', sizeof(p.data.chunk));
    IPCWritePacket(pipe.fd[1], &p);
    std::memset(p.data.chunk, 'B', sizeof(p.data.chunk));
    p.data.more = 0;
    IPCWritePacket(pipe.fd[1], &p);
    IPCPacket first = {};
    IPCReadPacket(pipe.fd[0], &first);
    CString text = IPCReadData(pipe.fd[0], &first);
    EXPECT_EQ(std::string(text.GetString(), static_cast<size_t>(text.GetLength())),
              std::string(64, 'A') + std::string(36, 'B'));

    first.data.totalLength = -5;
    first.data.more = 0;
    EXPECT_EQ(IPCReadData(pipe.fd[0], &first).GetLength(), 0);
}

TEST(TundPackets, PipeFailuresCarryTheirCodes)
{
    signal(SIGPIPE, SIG_IGN);
    Pipe closedPeer;
    closedPeer.CloseWrite();
    EXPECT_EQ(CodeOf(IPCReadPacket, closedPeer.fd[0]), IPC_ERROR_READ);
    Pipe gone;
    gone.CloseRead();
    EXPECT_EQ(CodeOf(IPCWritePacket, gone.fd[1]), IPC_ERROR_WRITE);
    Pipe silent;
    try {
        IPCWaitData(silent.fd[0], 50);
        ADD_FAILURE() << "no time-out";
    } catch (const UException& e) {
        EXPECT_EQ(e.GetErrorCode(), IPC_ERROR_TIMEOUT);
    }
    Pipe shortPacket;
    ASSERT_EQ(write(shortPacket.fd[1], "abc", 3), 3);
    EXPECT_EQ(CodeOf(IPCReadPacket, shortPacket.fd[0]), IPC_ERROR_READ);
    IPCPacket p = {};
    IPCSetText(&p, std::string(100, 'h').c_str());
    EXPECT_EQ(std::strlen(p.cmd.text), 63u);
}

class StartConfiguration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One file per test process: ctest runs the cases side by side.
        m_path = ::testing::TempDir() + "tund_readprops." + std::to_string(getpid()) + ".log";
        std::remove(m_path.c_str());
        ASSERT_EQ(m_log.Open(m_path.c_str(), "a"), 0);
        errorLog = &m_log;
    }
    void TearDown() override
    {
        errorLog = nullptr;
        m_log.Close();
        std::remove(m_path.c_str());
    }
    // Writes the text from another thread (a writer that blocks on a full pipe, as a launcher
    // does), keeping the pipe open until the reader is done unless a_bClose.
    int Read(const std::string& a_text, UPropertyList& a_result, bool a_bClose = false)
    {
        signal(SIGPIPE, SIG_IGN);
        Pipe pipe;
        std::thread writer([&] {
            size_t done = 0;
            while (done < a_text.size()) {
                ssize_t n = write(pipe.fd[1], a_text.data() + done, a_text.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            if (a_bClose)
                pipe.CloseWrite();
        });
        if (a_text.empty() && a_bClose)
            writer.join();
        int rc = ReadProperties(a_result, pipe.fd[0]);
        pipe.CloseRead(); // a writer still blocked on what was refused gets EPIPE
        if (writer.joinable())
            writer.join();
        return rc;
    }
    std::string LogText()
    {
        std::ifstream f(m_path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    UErrorLog m_log;
    std::string m_path;
};

TEST_F(StartConfiguration, SizeLimitIsExactAndNeverCut)
{
    std::string exact = "a=" + std::string(65536 - 2, 'b');
    UPropertyList props;
    EXPECT_EQ(Read(exact, props), 0);
    EXPECT_EQ(props.getVar("a").GetLength(), 65534);
    // One byte more waits behind a full pipe; the reader must see it and refuse.
    EXPECT_EQ(Read(exact + "c", props), -1);
    EXPECT_NE(LogText().find("Size of configuration is huge"), std::string::npos);
    EXPECT_EQ(Read(std::string(200000, 'd'), props), -1);
}

TEST_F(StartConfiguration, EncodedAndPlainPairs)
{
    UPropertyList props;
    EXPECT_EQ(Read("", props, true), 0);
    EXPECT_EQ(props.getCount(), 0);

    EXPECT_EQ(Read("q0=74756e6e656c5f706f7274303d343433", props), 0);
    EXPECT_EQ(props.getCount(), 1);
    EXPECT_EQ(props.getVar("tunnel_port0"), "443");
    EXPECT_FALSE(props.isVarSet("q0"));
    EXPECT_NE(LogText().find("q0, 74756e6e656c5f706f7274303d343433"), std::string::npos);

    const std::string sid = "SESSIONsecretVALUE0123456789";
    std::string hex;
    for (char c : "Session_ID=" + sid) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02X", static_cast<unsigned char>(c));
        hex += two;
    }
    EXPECT_EQ(Read("q1=" + hex + "&splittunneling0=2&quiet=6c616e303d31&7=41424344&session_id=" + sid + "x", props), 0);
    EXPECT_EQ(props.getVar("session_id"), sid); // the encoded pair, visited after the plain one
    bool bLowerCase = false;
    for (int i = 0; i < props.getCount(); ++i)
        bLowerCase |= props.getNameByIndex(i) == "session_id";
    EXPECT_TRUE(bLowerCase);
    EXPECT_EQ(props.getVar("splittunneling0"), "2");
    EXPECT_EQ(props.getVar("lan0"), "1"); // "quiet" begins with q: an encoded pair
    EXPECT_FALSE(props.isVarSet("quiet"));
    EXPECT_TRUE(props.isVarSet("abcd")); // a decoded text without "=" is a name alone
    std::string log = LogText();
    EXPECT_NE(log.find("Invalid property, splittunneling0, 2"), std::string::npos);
    EXPECT_EQ(log.find(sid), std::string::npos);
    EXPECT_EQ(log.find(hex), std::string::npos);
}

TEST_F(StartConfiguration, NothingWithinTwoSecondsTimesOut)
{
    UPropertyList props;
    Pipe pipe;
    EXPECT_EQ(ReadProperties(props, pipe.fd[0]), -1);
    EXPECT_NE(LogText().find("reading of initial configuration timed out"), std::string::npos);
}

TEST(TundHostCheck, OnlyOneLocalHost)
{
    const struct {
        const char* headers;
        bool accepted;
    } cases[] = {
        {"Host: localhost\r\n", true},
        {"HOST: LOCALHOST:44444\r\n", true},
        {"host:127.0.0.1\r\n", true},
        {"Host:   127.0.0.1:80   \r\n", true},
        {"Host: [::1]:44444\r\n", false},
        {"Host: localhost, 127.0.0.1\r\n", false},
        {"Host: localhost\r\nHost: localhost\r\n", false},
        {"Host: \r\n", false},
        {"", false},
        {"Host: localhost.evil\r\n", false},
        {"Host: evil:localhost\r\n", false},
    };
    for (const auto& c : cases) {
        CString request = CString("GET /proxy.pac HTTP/1.1\r\n") + c.headers + "Accept: */*\r\n\r\n";
        EXPECT_EQ(q7::isRequestFromLocalHost(request), c.accepted) << c.headers;
    }
}

TEST(TundSecrets, OnlyTheTailOfASecretShows)
{
    EXPECT_TRUE(IsSecretProperty("Session_ID"));
    EXPECT_TRUE(IsSecretProperty("UR_SIDHASH"));
    EXPECT_FALSE(IsSecretProperty("session_id0"));
    EXPECT_EQ(SecretTail(CString(std::string(32, 'a').c_str()) + "12345678"), "12345678");
    EXPECT_EQ(SecretTail("abc"), "abc");
}

namespace {

// A connected stream pair whose first end is non-blocking.
struct StreamPair {
    int fd[2] = {-1, -1};
    StreamPair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
        fcntl(fd[0], F_SETFL, O_NONBLOCK);
    }
    ~StreamPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    // Writes until the kernel takes no more: the end is what a full tunnel socket is.
    size_t Fill()
    {
        static const char chunk[4096] = {};
        size_t n = 0;
        for (ssize_t r; (r = write(fd[0], chunk, sizeof chunk)) > 0;)
            n += static_cast<size_t>(r);
        return n;
    }
};

} // namespace

// A side that cannot take data keeps the other side unread; the pass wakes when it drains, not at
// its time-out, and reads nothing from the side whose data would have nowhere to go.
TEST(TundMainLoop, APassWakesWhenTheBlockedSideCanWriteAgain)
{
    for (bool bTunnelBlocked : {true, false}) {
        SCOPED_TRACE(bTunnelBlocked ? "tunnel socket full" : "device full");
        StreamPair blocked, other;
        const size_t nQueued = blocked.Fill();
        ASSERT_GT(nQueued, 0u);
        ASSERT_EQ(write(other.fd[1], "packet", 6), 6); // data waits on the side that may not be read
        Pipe signals, frontEnd;
        PassHandles h;
        h.hSignal = signals.fd[0];
        h.hFrontEnd = frontEnd.fd[0];
        const int hBlocked = blocked.fd[0], hOther = other.fd[0];
        h.hTunnelRead = h.hTunnelWrite = bTunnelBlocked ? hBlocked : hOther;
        h.hDeviceRead = h.hDeviceWrite = bTunnelBlocked ? hOther : hBlocked;
        h.bTunnelWriteable = !bTunnelBlocked;
        h.bDeviceWriteable = bTunnelBlocked;
        // The far end takes everything queued.
        std::thread peer([&] {
            std::vector<char> buffer(65536);
            for (size_t n = 0; n < nQueued;) {
                const ssize_t r = read(blocked.fd[1], buffer.data(), buffer.size());
                if (r <= 0)
                    break;
                n += static_cast<size_t>(r);
            }
        });
        fd_set readSet, writeSet;
        struct timeval tv = {60, 0}; // a bound only: the pass must end well before it
        const int r = SelectPass(h, &readSet, &writeSet, &tv);
        peer.join();
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(FD_ISSET(hBlocked, &writeSet));
        EXPECT_FALSE(FD_ISSET(hOther, &readSet));
        EXPECT_FALSE(FD_ISSET(hBlocked, &readSet));
    }
    // Without both channels open only the pipes are waited on.
    Pipe signals, frontEnd;
    StreamPair device;
    ASSERT_EQ(write(device.fd[1], "x", 1), 1);
    ASSERT_EQ(write(signals.fd[1], "s", 1), 1);
    PassHandles h;
    h.hSignal = signals.fd[0];
    h.hFrontEnd = frontEnd.fd[0];
    h.hDeviceRead = h.hDeviceWrite = device.fd[0];
    fd_set readSet, writeSet;
    struct timeval tv = {60, 0};
    EXPECT_EQ(SelectPass(h, &readSet, &writeSet, &tv), 1);
    EXPECT_TRUE(FD_ISSET(signals.fd[0], &readSet));
    EXPECT_FALSE(FD_ISSET(device.fd[0], &readSet));
}
