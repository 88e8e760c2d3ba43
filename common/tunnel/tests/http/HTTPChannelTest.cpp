// The tunnel request over the in-memory channel (the fake gateway's runs are in tests/gateway).
#include <tunnel/UHTTPChannel.h>

#include <base/UCryptedString.h>
#include <base/UPropertyList.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "URecordingLog.h"
#include "USecretForms.h"
#include "UTestChannel.h"

namespace {

const char kSid[] = "0123456789abcdef0123456789abcdef";

UPropertyList TunnelProperties(int a_nPort)
{
    UPropertyList p;
    CString sid;
    UCryptedString::EncryptString(kSid, sid);
    p.setVar("SessionID", sid);
    p.setVar("Location", "/myvpn");
    p.setVar("WorkstationHostname", "mac book.local");
    p.setVarAsInt("TunnelTypeInt", 2);
    p.setVar("TunnelHost", "gw.example.test");
    p.setVarAsInt("TunnelPort", a_nPort);
    p.setVar("UserAgent", "Deskgate/7.2 (Macintosh; Intel Mac OS X)");
    p.setVarAsInt("FastPPPMode", 1);
    return p;
}

std::string Str(const unsigned char* a_p, int a_n)
{
    return std::string(reinterpret_cast<const char*>(a_p), a_n);
}

} // namespace

TEST(UHTTPChannel, RequestMatchesTheNoteByteForByte)
{
    struct Row {
        DWORD transportType;
        int port;
        int vsPort;
        const char* extra; // property set, "name=value"
        std::string expected;
    } rows[] = {
        {U_CHANNEL_SSL, 443, 0, "",
         "GET /myvpn?sess=0123456789abcdef0123456789abcdef&hostname=mac%20book.local&hdlc_framing=no&ipv4=yes&ipv6=no "
         "HTTP/1.0\r\nHost: gw.example.test\r\nUser-Agent: Deskgate/7.2 (Macintosh; Intel Mac OS X)\r\n"
         "Cookie: ZOROzediru=0123456789abcdef0123456789abcdef\r\n\r\n"},
        {U_CHANNEL_SSL, 8443, 0, "NegotiateGZIPCompression=Negotiate",
         "GET /myvpn?sess=0123456789abcdef0123456789abcdef&hostname=mac%20book.local&hdlc_framing=no&ipv4=yes&ipv6=no"
         "&gzip=yes HTTP/1.0\r\nHost: gw.example.test:8443\r\nUser-Agent: Deskgate/7.2 (Macintosh; Intel Mac OS X)\r\n"
         "Cookie: ZOROzediru=0123456789abcdef0123456789abcdef\r\n\r\n"},
        {U_CHANNEL_SOCKET, 80, 0, "NegotiateIPCPv6=1",
         "GET /myvpn?sess=0123456789abcdef0123456789abcdef&hostname=mac%20book.local&hdlc_framing=no&ipv4=yes&ipv6=yes "
         "HTTP/1.0\r\nHost: gw.example.test\r\nUser-Agent: Deskgate/7.2 (Macintosh; Intel Mac OS X)\r\n"
         "Cookie: ZOROzediru=0123456789abcdef0123456789abcdef\r\n\r\n"},
        {U_CHANNEL_SOCKET, 443, 0, "Params=Z=/Common/na_res",
         "GET /myvpn?sess=0123456789abcdef0123456789abcdef&hostname=mac%20book.local&hdlc_framing=no&ipv4=yes&ipv6=no"
         "&Z=/Common/na_res HTTP/1.0\r\nHost: gw.example.test:443\r\nUser-Agent: Deskgate/7.2 (Macintosh; Intel Mac OS "
         "X)\r\nCookie: ZOROzediru=0123456789abcdef0123456789abcdef\r\n\r\n"},
        {U_CHANNEL_DTLS, 4433, 443, "FastPPPMode=0",
         "GET /myvpn?sess=0123456789abcdef0123456789abcdef&hostname=mac%20book.local&hdlc_framing=yes&ipv4=yes&ipv6=no "
         "HTTP/1.0\r\nHost: gw.example.test\r\nUser-Agent: Deskgate/7.2 (Macintosh; Intel Mac OS X)\r\n"
         "Cookie: ZOROzediru=0123456789abcdef0123456789abcdef\r\n\r\n"},
    };
    for (const Row& row : rows) {
        UTestChannel transport(row.transportType);
        transport.input("HTTP/1.0 200 OK\r\n\r\n");
        UHTTPChannel http(&transport);
        UPropertyList p = TunnelProperties(row.port);
        if (row.vsPort != 0)
            p.setVarAsInt("VsPort", row.vsPort);
        std::string extra = row.extra;
        if (!extra.empty()) {
            size_t eq = extra.find('=');
            p.setVar(extra.substr(0, eq).c_str(), extra.substr(eq + 1).c_str());
        }
        http.setProperties(p);
        ASSERT_EQ(http.Open(), 0) << row.expected;
        EXPECT_EQ(transport.output(), row.expected);
        EXPECT_EQ(transport.calls(UTestChannel::OP_WRITE), 1); // one write: one record on DTLS
    }
    // The address to ask for again arrives with the owner's later list (local false).
    UTestChannel transport(U_CHANNEL_SSL);
    transport.input("HTTP/1.0 200 OK\r\n\r\n");
    UHTTPChannel http(&transport);
    UPropertyList p = TunnelProperties(443);
    http.setProperties(p);
    UPropertyList again;
    again.setVar("X-VPN-client-IP", "198.51.100.10");
    http.setProperties(again, false);
    ASSERT_EQ(http.Open(), 0);
    EXPECT_NE(transport.output().find("&ipv6=no&last_ip=198.51.100.10 HTTP/1.0\r\n"), std::string::npos);
    EXPECT_EQ(transport.receivedProperties().getCount(), p.getCount()); // the first list went down
}

TEST(UHTTPChannel, RepliesGiveTheirLastErrorAndProperties)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    struct Row {
        std::string reply;
        int open;
        DWORD error;
        const char* clientIP;
        const char* gzip;
    } rows[] = {
        {"HTTP/1.0 200 OK\r\nX-VPN-client-IP: 198.51.100.10\r\nX-VPN-server-IP:  198.51.100.9 \r\n"
         "X-VPN-client-IPv6: 2001:db8:2::10\r\nX-VPN-server-IPv6: 2001:db8:2::1\r\ngzip: YES\r\n\r\n",
         0, 0, "198.51.100.10", "Enabled"},
        {"HTTP/1.1 200 OK\r\nx-vpn-client-ip: 198.51.100.11\r\n\r\n", 0, 0, "198.51.100.11", "Disabled"},
        {"HTTP/1.0 504 Gateway Timeout\r\n\r\n", -1, 0xC0000520, "", "Disabled"},
        {"HTTP/1.0 401 Unauthorized\r\nX-VPN-Session: Invalid\r\n\r\n", -1, 0xC0000520, "", "Disabled"},
        {"HTTP/1.0 200 OK\r\nX-VPN-Session: invalid\r\n\r\n", -1, 0xC0000520, "", "Disabled"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", -1, 403, "", "Disabled"},
        {"HTTP/1.0 400 Bad Request\r\n\r\n", -1, 400, "", "Disabled"},
        {"SSH-2.0-OpenSSH\r\n\r\n", -1, EPROTO, "", "Disabled"},
    };
    for (const Row& row : rows) {
        UTestChannel transport(U_CHANNEL_SSL);
        transport.input(row.reply);
        UHTTPChannel http(&transport);
        UPropertyList p = TunnelProperties(443);
        p.setVar("NegotiateGZIPCompression", "Negotiate");
        http.setProperties(p);
        EXPECT_EQ(http.Open(), row.open) << row.reply;
        EXPECT_EQ(http.isOpened(), row.open == 0);
        EXPECT_EQ(http.getLastChannelError(), row.error) << row.reply;
        UPropertyList out;
        http.getProperties(out);
        EXPECT_EQ(std::string(out.getVar("X-VPN-client-IP", "")), row.clientIP) << row.reply;
        EXPECT_EQ(std::string(out.getVar("NegotiateGZIPCompression", "")), row.gzip) << row.reply;
    }
    // The session id never reaches the log, in no encoding.
    for (const std::string& line : uLinesShowingSecret(log.lines(), kSid))
        ADD_FAILURE() << line;
}

TEST(UHTTPChannel, TunnelBytesThatCameWithTheHeadAreReadFirstAndInOrder)
{
    const std::string head =
        "HTTP/1.0 200 OK\r\nX-VPN-client-IP: 198.51.100.10\r\nX-VPN-server-IP: 198.51.100.9\r\n\r\n";
    // Tunnel bytes ahead of the response text come first of all.
    for (const std::string early : {"", "EARLY"})
        for (int cap : {0, 1, 5}) {
            UTestChannel transport(U_CHANNEL_SSL);
            transport.input(early + head + "FIRST").input("SECOND").readCap(cap);
            UHTTPChannel http(&transport);
            UPropertyList p = TunnelProperties(443);
            http.setProperties(p);
            ASSERT_EQ(http.Open(), 0) << cap;
            std::string got;
            unsigned char buf[64];
            for (int i = 0; i < 50 && got.size() < early.size() + 11; ++i) {
                int n = http.Read(buf, sizeof(buf));
                ASSERT_GE(n, 0);
                got += Str(buf, n);
            }
            EXPECT_EQ(got, early + "FIRSTSECOND") << cap;
            UPropertyList out;
            http.getProperties(out);
            EXPECT_EQ(std::string(out.getVar("X-VPN-client-IP", "")), "198.51.100.10") << early;
            EXPECT_EQ(http.getType(), 3u);
        }
}

TEST(UHTTPChannel, NoReplyOrAnOversizeHeadFailsTheOpen)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    UTestChannel closed(U_CHANNEL_SSL);
    closed.input("HTTP/1.0 200 OK\r\n").endResult(-2);
    UHTTPChannel h1(&closed);
    UPropertyList p = TunnelProperties(443);
    h1.setProperties(p);
    EXPECT_EQ(h1.Open(), -1);
    EXPECT_FALSE(h1.isOpened());

    UTestChannel big(U_CHANNEL_SSL);
    big.input("HTTP/1.0 200 OK\r\nX-Filler: " + std::string(17000, 'x') + "\r\n\r\n");
    UHTTPChannel h2(&big);
    h2.setProperties(p);
    EXPECT_EQ(h2.Open(), -1);
    EXPECT_EQ(log.count("tunnel reply head too large"), 1);

    UTestChannel refused(U_CHANNEL_SSL);
    refused.openResult(-1);
    UHTTPChannel h3(&refused);
    h3.setProperties(p);
    EXPECT_EQ(h3.Open(), -1);
    EXPECT_EQ(refused.output(), "");
    // A request that does not go out whole fails.
    UTestChannel shortWrite(U_CHANNEL_SSL);
    shortWrite.writeCap(10);
    UHTTPChannel h4(&shortWrite);
    h4.setProperties(p);
    EXPECT_EQ(h4.Open(), -1);
}

// What the gateway gave ("Params") or the caller set goes on the wire only when it cannot
// change the request: the same check as the portal client's.
TEST(UHTTPChannel, UnsafeRequestTextIsNeverSent)
{
    struct Row {
        const char* name;
        const char* value;
        const char* part;
    } rows[] = {
        {"Params", "Z=/Common/na_res\r\nX-Injected: 1", "params"},   {"Params", "Z=a b", "params"},
        {"SessionID", "0123456789abcdef; evil=1", "session cookie"}, {"SessionID", "0123\r\n", "session cookie"},
        {"TunnelHost", "gw.example.test\r\nX: 1", "host"},           {"TunnelHost", "gw example", "host"},
        {"UserAgent", "Agent\nX-Injected: 1", "user agent"},         {"Location", "/myvpn HTTP/1.1\r\n", "location"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.part);
        UTestChannel transport(U_CHANNEL_SSL);
        transport.input("HTTP/1.0 200 OK\r\n\r\n");
        UHTTPChannel http(&transport);
        UPropertyList p = TunnelProperties(443);
        p.setVar(row.name, row.value);
        http.setProperties(p);
        EXPECT_EQ(http.Open(), -1);
        EXPECT_EQ(transport.output(), "") << "nothing is sent";
        EXPECT_EQ(http.getLastChannelError(), static_cast<DWORD>(EINVAL));
        EXPECT_EQ(std::string(http.getLastChannelErrorString()),
                  std::string("unsafe tunnel request text: ") + row.part);
    }
}

// A reply that is no HTTP head, that ends before its head does, or that floods it fails the open
// with a code and a text of its own; a socket error below comes through instead.
TEST(UHTTPChannel, AGarbledTruncatedOrFloodingReplyGivesACodeAndAText)
{
    struct Row {
        const char* name;
        std::string reply;
        int end;        // the transport's result after the reply
        DWORD ownError; // the transport's own error
        DWORD error;
        const char* text;
    } rows[] = {
        {"garbage", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 0, 0, EPROTO, "tunnel reply is no HTTP response"},
        {"binary", std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14), 0, 0, EPROTO,
         "tunnel reply is no HTTP response"},
        {"truncated", "HTTP/1.0 200 OK\r\nX-VPN-cli", -2, 0, ECONNRESET,
         "the tunnel connection ended before the reply head"},
        {"broken", "HTTP/1.0 200 OK\r\n", -1, 0, ECONNRESET, "the tunnel connection ended before the reply head"},
        {"reset below", "HTTP/1.0 200 OK\r\n", -1, ECONNREFUSED, ECONNREFUSED, nullptr},
        {"flood", std::string(20000, 'A'), 0, 0, EMSGSIZE, "tunnel reply head too large"},
        {"status 000", "HTTP/1.0 000 Oops\r\n\r\n", 0, 0, EPROTO, "tunnel reply without a valid status"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UTestChannel transport(U_CHANNEL_SSL);
        transport.input(row.reply).endResult(row.end);
        if (row.ownError != 0)
            transport.ownError(static_cast<int>(row.ownError), "refused");
        UHTTPChannel http(&transport);
        UPropertyList p = TunnelProperties(443);
        http.setProperties(p);
        EXPECT_EQ(http.Open(), -1);
        EXPECT_EQ(http.getLastChannelError(), row.error);
        if (row.text != nullptr) {
            EXPECT_STREQ(http.getLastChannelErrorString(), row.text);
        }
    }
}
