// The stream request against a Python HTTP server and openssl s_server: body limit, statuses,
// the watchdog over a steady trickle, a certificate the stream refuses, cancel.
#include <desktop/CFRequest.h>

#include "URecordingLog.h"
#include "UProcess.h"
#include "UTestPki.h"
#include "run_loop_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

struct Outcome : ICFRequestProtocol {
    int calls = 0;
    bool ok = false;
    CFIndex code = 0;
    std::string description;
    CFIndex bytes = -1;
    void CFRequestSuccessful(CFRequest*, CFDataRef a_data) override
    {
        ++calls;
        ok = true;
        bytes = CFDataGetLength(a_data);
    }
    void CFRequestFailed(CFRequest*, CFErrorRef a_error) override
    {
        ++calls;
        code = CFErrorGetCode(a_error);
        CFStringRef d = CFErrorCopyDescription(a_error);
        char text[512] = "";
        CFStringGetCString(d, text, sizeof(text), kCFStringEncodingUTF8);
        CFRelease(d);
        description = text;
        CFStringRef domain = CFErrorGetDomain(a_error);
        char dom[64] = "";
        CFStringGetCString(domain, dom, sizeof(dom), kCFStringEncodingUTF8);
        EXPECT_STREQ(dom, "CFRequestDomain");
    }
};

bool Accepts(unsigned short a_port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(a_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

CFHTTPMessageRef Get(const std::string& a_url)
{
    CFStringRef text = CFStringCreateWithCString(nullptr, a_url.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithString(nullptr, text, nullptr);
    CFHTTPMessageRef msg = CFHTTPMessageCreateRequest(nullptr, CFSTR("GET"), url, kCFHTTPVersion1_0);
    CFRelease(url);
    CFRelease(text);
    return msg;
}

class StreamRequest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_port = uFreeLoopbackPort();
        s_server =
            std::make_unique<UChildProcess>(std::vector<std::string>{"python3", VPN_HTTP_PEER, std::to_string(s_port)});
        ASSERT_TRUE(s_server->waitFor("ready"));
    }
    static void TearDownTestSuite() { s_server.reset(); }

    // Sends one request and runs the loop until its outcome (or a_limit seconds).
    Outcome fetch(const std::string& a_path, double a_limit = 5.0)
    {
        Outcome out;
        CFRequest request;
        request.setDelegate(&out);
        CFHTTPMessageRef msg = Get("http://127.0.0.1:" + std::to_string(s_port) + a_path);
        request.sendRequest(msg);
        CFRelease(msg);
        EXPECT_TRUE(RunUntil([&] { return out.calls > 0; }, a_limit)) << a_path;
        RunFor(0.2);
        EXPECT_EQ(out.calls, 1) << a_path;
        return out;
    }

    static inline unsigned short s_port = 0;
    static inline std::unique_ptr<UChildProcess> s_server;
};

TEST_F(StreamRequest, OutcomesByBodyAndStatus)
{
    // logged: the internal failure, thrown and caught at the stream callback's boundary.
    struct Case {
        const char* path;
        bool ok;
        CFIndex code;
        const char* description;
        CFIndex bytes;
        const char* logged;
    } cases[] = {
        {"/size/1048576", true, 0, "", 1048576, nullptr},
        {"/size/1048577", false, -2, "Response too big", -1, "EXCEPTION - Response too big"},
        {"/empty", true, 0, "", 0, nullptr},
        {"/redirect", true, 0, "", 5, nullptr}, // followed by the stream itself
        {"/status/302", false, -4, "302 Redirect Received", -1, nullptr},
        {"/status/307", false, -4, "302 Redirect Received", -1, nullptr},
        {"/status/404", false, -3, "Unexpected response from server. Bad Status Code: 404.", -1,
         "EXCEPTION - Unhandled Status Code: 404"},
    };
    for (const Case& c : cases) {
        URecordingLog log;
        const Outcome out = fetch(c.path);
        EXPECT_EQ(out.ok, c.ok) << c.path;
        EXPECT_EQ(out.code, c.code) << c.path;
        EXPECT_EQ(out.description, c.description) << c.path;
        EXPECT_EQ(out.bytes, c.bytes) << c.path;
        const int caught =
            log.count("CFRequest::streamCallback()", "EXCEPTION caught: CFRequest::streamCallback() - EXCEPTION");
        EXPECT_EQ(caught, c.logged ? 1 : 0) << c.path;
        if (c.logged) {
            EXPECT_EQ(log.count("CFRequest::streamCallback()", c.logged), 1) << c.path;
        }
        EXPECT_EQ(log.count("Unexpected Error"), c.ok ? 0 : 1) << c.path;
    }
    EXPECT_TRUE(s_server->waitFor("/empty HOST=127.0.0.1:" + std::to_string(s_port) + " UA=None CONN=close"));
}

TEST_F(StreamRequest, UserAgentGoesOut)
{
    Outcome out;
    CFRequest request;
    request.setDelegate(&out);
    request.setUserAgent(CFSTR("CaptiveNetworkSupport-173 wispr"));
    CFHTTPMessageRef msg = Get("http://127.0.0.1:" + std::to_string(s_port) + "/size/3");
    request.sendRequest(msg);
    CFRelease(msg);
    ASSERT_TRUE(RunUntil([&] { return out.calls > 0; }));
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(s_server->waitFor(" UA=CaptiveNetworkSupport-173 wispr CONN=close"));
}

TEST_F(StreamRequest, WatchdogBoundsTheWholeExchange)
{
    // The server sends a byte every 0.25 s for 14 s: data keeps arriving, the watchdog still fires.
    const CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    const Outcome out = fetch("/trickle", 13);
    EXPECT_EQ(out.code, -6);
    EXPECT_EQ(out.description, "Request Timed Out");
    EXPECT_GE(CFAbsoluteTimeGetCurrent() - start, kCFRequestTimeout - 0.5);
}

TEST_F(StreamRequest, NoMessageAndNoServer)
{
    URecordingLog log;
    Outcome out;
    CFRequest request;
    request.setDelegate(&out);
    request.sendRequest(nullptr);
    EXPECT_EQ(out.calls, 1); // before sendRequest returned
    EXPECT_EQ(out.code, -1);
    EXPECT_EQ(out.description, "Internal Error");
    EXPECT_EQ(log.count("CFRequest::sendRequest", "EXCEPTION - Invalid HTTP Message"), 1);
    EXPECT_EQ(log.count("EXCEPTION caught: CFRequest::sendRequest - EXCEPTION"), 1);

    const unsigned short closed = uFreeLoopbackPort();
    Outcome refused;
    request.setDelegate(&refused);
    CFHTTPMessageRef msg = Get("http://127.0.0.1:" + std::to_string(closed) + "/");
    request.sendRequest(msg);
    CFRelease(msg);
    ASSERT_TRUE(RunUntil([&] { return refused.calls > 0; }));
    EXPECT_EQ(refused.code, -1);
    EXPECT_EQ(refused.description, "Stream Error");
    EXPECT_EQ(log.count("EXCEPTION - Unrecoverable stream error. Domain, Code, URL, kCFStreamErrorDomainPOSIX, 111"),
              1);
    EXPECT_EQ(log.count("EXCEPTION caught: CFRequest::streamCallback() - EXCEPTION"), 1);
    // The object stays usable after any failure.
    Outcome again;
    request.setDelegate(&again);
    msg = Get("http://127.0.0.1:" + std::to_string(s_port) + "/size/5");
    request.sendRequest(msg);
    CFRelease(msg);
    ASSERT_TRUE(RunUntil([&] { return again.calls > 0; }));
    EXPECT_TRUE(again.ok);
}

TEST_F(StreamRequest, CancelReportsNothing)
{
    Outcome out;
    {
        CFRequest request;
        request.setDelegate(&out);
        CFHTTPMessageRef msg = Get("http://127.0.0.1:" + std::to_string(s_port) + "/trickle");
        request.sendRequest(msg);
        CFRelease(msg);
        RunFor(0.5);
        request.cancelRequest();
        RunFor(0.5);
    }
    EXPECT_EQ(out.calls, 0);
}

TEST(StreamRequestTls, UntrustedCertificateIsSslError)
{
    UTestPki pki;
    ASSERT_TRUE(pki.key("self") && pki.selfSigned("self", "self", "localhost", "subjectAltName=DNS:localhost"))
        << pki.error;
    const unsigned short port = uFreeLoopbackPort();
    UChildProcess server({"openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(port), "-cert",
                          pki.f("self.pem"), "-key", pki.f("self.key")});
    // s_server prints nothing with -quiet: wait until it accepts.
    ASSERT_TRUE(RunUntil([&] { return Accepts(port); }));
    Outcome out;
    CFRequest request;
    request.setDelegate(&out);
    CFHTTPMessageRef msg = Get("https://localhost:" + std::to_string(port) + "/");
    request.sendRequest(msg);
    CFRelease(msg);
    ASSERT_TRUE(RunUntil([&] { return out.calls > 0; }));
    EXPECT_EQ(out.code, -5);
    EXPECT_EQ(out.description, "kCFStreamErrorDomainSSL");
}

} // namespace
