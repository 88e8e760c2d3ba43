// The blocking HTTP client against a Python peer (http_client_peer.py) over the socket channel
// and once over the TLS channel, and over the in-memory channel for the failures before any
// byte arrives. Silence is measured with a stepping clock instead of real waits.
#include <gtest/gtest.h>

#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <tunnel/UHTTP.h>
#include <tunnel/UTarn.h>
#include <tunnel/USSLChannel.h>
#include <tunnel/USocketChannel.h>

#include "UProcess.h"
#include "URecordingEventHandler.h"
#include "URecordingLog.h"
#include "UTestChannel.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kHeadCaught[] = "EXCEPTION caught: UHTTP::makeRequest() - EXCEPTION";
const char kBodyCaught[] = "EXCEPTION caught: UHTTP::makeRequest() - EXCEPTION 2";

std::string Pattern(size_t a_n)
{
    std::string s(a_n, 'a');
    for (size_t i = 0; i < a_n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

std::string Request(const std::string& a_path)
{
    return "GET " + a_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ZOROzediru=feedfacefeedface\r\n\r\n";
}

// Each call is 20001 ms later than the one before: two silent polls pass the body's 30 s,
// three the head's 50 s.
UHTTP::Clock SteppingClock()
{
    return [t = ULONGLONG{1000}]() mutable { return t += 20001; };
}

// The Python peer; its first output line is its port.
class Peer {
public:
    explicit Peer(std::vector<std::string> a_extra = {})
    {
        std::vector<std::string> argv = {VPN_PYTHON,
                                         std::string(VPN_SOURCE_DIR) + "/common/tunnel/tests/http/http_client_peer.py"};
        argv.insert(argv.end(), a_extra.begin(), a_extra.end());
        m_process = std::make_unique<UChildProcess>(argv);
        if (m_process->waitFor("\n"))
            m_nPort = static_cast<unsigned short>(std::stoi(m_process->output()));
    }
    unsigned short port() const { return m_nPort; }

private:
    std::unique_ptr<UChildProcess> m_process;
    unsigned short m_nPort = 0;
};

struct PlainStack {
    USocketEx socket;
    USocketChannel channel{&socket};
    explicit PlainStack(unsigned short a_nPort)
    {
        UPropertyList props;
        props.setVar("TunnelHost", "127.0.0.1");
        props.setVarAsInt("TunnelPort", a_nPort);
        channel.setProperties(props);
    }
};

struct Outcome {
    int result = 0;
    UHTTPHeader header;
    AutoMemory body;
    bool openAfter = false;
};

class HTTPClientPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pPeer = new Peer(); }
    static void TearDownTestSuite()
    {
        delete s_pPeer;
        s_pPeer = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_pPeer->port(), 0) << "the Python peer did not start"; }

    static Outcome Fetch(const std::string& a_path, UHTTP::Clock a_clock = {}, int a_nBodySize = 1000)
    {
        PlainStack stack(s_pPeer->port());
        UHTTP http(&stack.channel);
        http.setClock(std::move(a_clock));
        Outcome o;
        o.body = AutoMemory(a_nBodySize);
        o.result = http.makeRequest(Request(a_path).c_str(), o.body, o.header);
        o.openAfter = stack.channel.isOpened();
        return o;
    }

    static Peer* s_pPeer;
};
Peer* HTTPClientPeer::s_pPeer = nullptr;

// Heads that never finish, or fail to be heads: -1, the exact text, no body phase, and the
// channel left open for its owner.
TEST_F(HTTPClientPeer, HeadFailuresKeepTheChannelOpen)
{
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"/lf", "EXCEPTION - response wait timeout"}, // bare LF ends no head
        {"/lf-flood", "EXCEPTION - header length exceeded maximum allowed value. Abort."},
        {"/head-over", "EXCEPTION - header length exceeded maximum allowed value. Abort."},
        {"/silent-head", "EXCEPTION - response wait timeout"},
        {"/close-head", "EXCEPTION - m_iTransport->Read() error"},
        {"/garbage", "EXCEPTION - Could not parse HTTP header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        URecordingLog log(LOGLEVEL_TRACE);
        Outcome o = Fetch(c.path, SteppingClock());
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(log.count(c.text), 1);
        EXPECT_EQ(log.count(kHeadCaught), 1);
        EXPECT_EQ(log.count("bytes to read"), 0) << "no body phase";
        EXPECT_EQ(log.count(kBodyCaught), 0);
        EXPECT_TRUE(o.openAfter);
    }
}

// Complete answers: the body as sent, NUL-terminated, and the channel closed.
TEST_F(HTTPClientPeer, BodiesByLengthAndUntilClose)
{
    const std::string req = Request("/echo");
    struct Case {
        const char* path;
        int status;
        std::string body;
        bool stepping; // a wait past the body would fail at once instead of after 30 s
    } cases[] = {
        {"/head-exact", 200, "0123456789", false}, // a head of exactly 32768 bytes
        {"/len0", 200, "", true},                  // kept open: no read at all
        {"/len10", 200, "0123456789", true},       // kept open: back after the 10 bytes
        {"/close/5000", 200, Pattern(5000), false},
        {"/close/511999", 200, Pattern(511999), false}, // the largest body taken
        {"/len-same", 200, "xyz", true},                // lines and items that agree
        {"/echo", 201, req, false},                     // the request went out whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        URecordingLog log(LOGLEVEL_TRACE);
        Outcome o = Fetch(c.path, c.stepping ? SteppingClock() : UHTTP::Clock());
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.header.GetStatusCode(), c.status);
        ASSERT_GT(o.body.size(), static_cast<int>(c.body.size()));
        EXPECT_EQ(o.body.get()[c.body.size()], '\0');
        EXPECT_EQ(std::string(o.body.get(), c.body.size()), c.body);
        EXPECT_FALSE(o.openAfter);
        EXPECT_EQ(log.count("EXCEPTION"), 0);
    }
}

TEST_F(HTTPClientPeer, HeadTraceAndCountsAtTheirLevels)
{
    URecordingLog log(LOGLEVEL_TRACE);
    Outcome o = Fetch("/head-exact");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(log.count("header, pos, HTTP/1.1 200 OK", ", 32768"), 1);
    EXPECT_EQ(log.count("server HTTP code, 200"), 1);
    EXPECT_EQ(log.count("bytes to read, 10"), 1);
    CString pad;
    EXPECT_TRUE(o.header.GetValue("X-Pad", pad));
    EXPECT_GT(pad.GetLength(), 32000);

    log.clear();
    o = Fetch("/close/10");
    EXPECT_EQ(log.count("bytes to read, 4294967295"), 1) << "no length: until the end";
}

// More than 511999 bytes: -1 from the body phase, the bytes before the excess kept and the
// channel closed.
TEST_F(HTTPClientPeer, BodyPastTheLimitKeepsTheFirstBytes)
{
    URecordingLog log(LOGLEVEL_ERROR);
    Outcome o = Fetch("/close/512000", {}, 0);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(log.count("EXCEPTION - response length exceeded maximum allowed value. Abort."), 1);
    EXPECT_EQ(log.count(kBodyCaught), 1);
    const size_t n = std::strlen(o.body.get());
    EXPECT_LE(n, 511999u);
    EXPECT_GT(n, 511999u - 1000u);
    EXPECT_EQ(std::string(o.body.get(), n), Pattern(n));
    EXPECT_FALSE(o.openAfter);
}

// RFC 9112 section 6.3: a length that is no single decimal number is an error, and a close
// before the announced length an incomplete reply; neither is a success.
TEST_F(HTTPClientPeer, BrokenLengthsAndEarlyClosesFail)
{
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"/badlen", "EXCEPTION - invalid Content-Length"},   {"/len-negative", "EXCEPTION - invalid Content-Length"},
        {"/len-huge", "EXCEPTION - invalid Content-Length"}, {"/len-disagree", "EXCEPTION - invalid Content-Length"},
        {"/short", "EXCEPTION - response body incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        URecordingLog log(LOGLEVEL_ERROR);
        Outcome o = Fetch(c.path);
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(log.count(c.text), 1);
        EXPECT_EQ(log.count(kBodyCaught), 1);
        EXPECT_EQ(o.header.GetStatusCode(), 200);
        EXPECT_FALSE(o.openAfter);
    }
}

// A body that never pauses long enough for the per-piece limit still ends: the whole reply has
// a limit of its own.
TEST_F(HTTPClientPeer, ADrippingBodyEndsAtTheWholeReplysLimit)
{
    URecordingLog log(LOGLEVEL_ERROR);
    Outcome o = Fetch("/drip", SteppingClock());
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(log.count("EXCEPTION - response took too long in all"), 1);
    EXPECT_EQ(log.count(kBodyCaught), 1);
}

// The portal client reads nothing from a reply whose body failed, though what came parses.
TEST_F(HTTPClientPeer, ThePortalClientReadsNoFailedBody)
{
    for (const char* session : {"0123456789abcdef-short", "0123456789abcdef-limit"}) {
        SCOPED_TRACE(session);
        UPropertyList out;
        EXPECT_NE(
            GetTarnFavList("127.0.0.1", s_pPeer->port(), session, out, 0, UTarn::FLAG_NO_TLS | UTarn::FLAG_NO_PROXY),
            0);
        EXPECT_FALSE(out.isVarSet("favCount"));
    }
}

TEST_F(HTTPClientPeer, SilentBodyEndsWithWhatCame)
{
    URecordingLog log(LOGLEVEL_ERROR);
    Outcome o = Fetch("/silent-body", SteppingClock());
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(log.count("EXCEPTION - response body wait timeout"), 1);
    EXPECT_EQ(log.count(kBodyCaught), 1);
    EXPECT_STREQ(o.body.get(), Pattern(10).c_str());
    EXPECT_FALSE(o.openAfter);
}

// The head's trace shows cookie values by their last 8 characters; the header keeps them whole.
TEST_F(HTTPClientPeer, TraceMasksCookieValues)
{
    URecordingLog log(LOGLEVEL_TRACE);
    Outcome o = Fetch("/cookies");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.header.GetStatusCode(), 302);
    CString v;
    EXPECT_TRUE(o.header.GetValue("Set-Cookie", v));
    EXPECT_STREQ(v, "ZOROzediru=0123456789abcdef0123456789abcdef; path=/");
    EXPECT_EQ(log.count("header, pos", "Set-Cookie: ZOROzediru=89abcdef; path=/", "Set-Cookie: VHOST=vhost-42; path=/",
                        "Location: /portal"),
              1);
    EXPECT_EQ(log.count("0123456789abcdef0123456789abcdef"), 0);
    EXPECT_EQ(log.count("standard-vhost-42"), 0);
}

TEST(HTTPClientMask, CookieValuesInRequestsAndHeads)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"GET / HTTP/1.1\r\nCookie: ZOROzediru=0123456789abcdef; VHOST=vh\r\n\r\n",
         "GET / HTTP/1.1\r\nCookie: ZOROzediru=89abcdef; VHOST=(short)\r\n\r\n"},
        {"HTTP/1.1 200 OK\nset-cookie: a=123456789; Path=/x; HttpOnly\nX: y\n",
         "HTTP/1.1 200 OK\nset-cookie: a=23456789; Path=/x; HttpOnly\nX: y\n"},
        {"X-Cookie: keep=0123456789abcdef\r\nCookie:flag", "X-Cookie: keep=0123456789abcdef\r\nCookie:flag"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(UHTTP::MaskCookies(c.in), c.out) << c.in;
}

// Failures before the head arrives, over the in-memory channel.
TEST(HTTPClientMemory, NoChannelOpenAndSendFailures)
{
    URecordingLog log(LOGLEVEL_ERROR);
    UHTTPHeader header;
    AutoMemory body;
    UHTTP none(nullptr);
    EXPECT_EQ(none.makeRequest("GET / HTTP/1.0\r\n\r\n", body, header), -1);
    EXPECT_EQ(log.count("EXCEPTION - m_iTransport is NULL"), 1);
    EXPECT_EQ(log.count(kHeadCaught), 1);

    UTestChannel refusing;
    refusing.openResult(1);
    UHTTP overRefusing(&refusing);
    EXPECT_EQ(overRefusing.makeRequest("GET / HTTP/1.0\r\n\r\n", body, header), -1);
    EXPECT_EQ(log.count("EXCEPTION - error m_iTransport->Open()"), 1);
    EXPECT_EQ(refusing.calls(UTestChannel::OP_WRITE), 0);
    EXPECT_EQ(refusing.calls(UTestChannel::OP_CLOSE), 0);

    UTestChannel shortWrites;
    shortWrites.writeCap(5).input("HTTP/1.0 200 OK\r\n\r\n");
    UHTTP overShort(&shortWrites);
    EXPECT_EQ(overShort.makeRequest("GET / HTTP/1.0\r\n\r\n", body, header), -1);
    EXPECT_EQ(log.count("EXCEPTION - send request error"), 1);
    EXPECT_EQ(shortWrites.calls(UTestChannel::OP_READ), 0);
    EXPECT_EQ(shortWrites.calls(UTestChannel::OP_CLOSE), 0);
    EXPECT_EQ(body.size(), 0) << "no body phase";
}

// One answer through the TLS channel; the peer's certificate is checked against itself as the
// CA file the handler names.
TEST(HTTPClientTLS, LengthTenOverTLS)
{
    UTempDir dir;
    ASSERT_EQ(uRunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                           "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem"), "-subj", "/CN=peer.test",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1"}),
              0);
    Peer peer({"--tls", dir.file("cert.pem"), dir.file("key.pem")});
    ASSERT_NE(peer.port(), 0);
    PlainStack plain(peer.port());
    USSLChannel tls(&plain.channel);
    UPropertyList props;
    props.setVar("TunnelHost", "127.0.0.1");
    props.setVarAsInt("TunnelPort", peer.port());
    tls.setProperties(props);
    const std::string caFile = dir.file("cert.pem");
    URecordingEventHandler handler(3);
    handler.setAction([&](DWORD a_nType, DWORD a_nParam, const void*, const void* a_pContext2, const char*) {
        if (a_nType != EVENT_TYPE_GET_CA_CERT || a_nParam != U_CA_CERT_FILE)
            return 3;
        *const_cast<CString*>(static_cast<const CString*>(a_pContext2)) = caFile.c_str();
        return 0;
    });
    tls.setEventHandler(&handler);

    UHTTP http(&tls);
    http.setClock(SteppingClock());
    UHTTPHeader header;
    AutoMemory body(1000);
    EXPECT_EQ(http.makeRequest(Request("/len10").c_str(), body, header), 0);
    EXPECT_EQ(header.GetStatusCode(), 200);
    EXPECT_STREQ(body.get(), "0123456789");
    EXPECT_FALSE(tls.isOpened());
}

} // namespace
