// Response heads: captured live from Python's http.server over a USocketEx, and a table of
// heads that are or are not response heads.
#include <base/UHTTPHeader.h>
#include <base/USocket.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string str(const CString& a_s)
{
    return std::string(static_cast<const char*>(a_s), size_t(a_s.GetLength()));
}

// The Python server as a child process; its first output line is its port.
class PythonServer {
public:
    PythonServer()
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string script = std::string(VPN_SOURCE_DIR) + "/common/base/tests/http_head_server.py";
        char* argv[] = {const_cast<char*>(VPN_PYTHON), const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawn(&m_pid, VPN_PYTHON, &fa, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        unsigned port = 0;
        if (f && fscanf(f, "%u", &port) == 1)
            m_port = static_cast<unsigned short>(port);
        if (f)
            fclose(f);
    }
    ~PythonServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    unsigned short port() const { return m_port; }

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

// Sends a GET and returns the head as read off the socket (lines up to the empty one).
std::string fetchHead(unsigned short a_port, const char* a_path)
{
    USocketEx s;
    s.setHost("127.0.0.1");
    s.setPort(a_port);
    if (s.connect(5) != 0)
        return "";
    std::string req = std::string("GET ") + a_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    s.write(req.c_str());
    std::string head;
    CString line;
    while (s.readln(line, 5000) == 1) {
        head += str(line) + "\r\n";
        if (line.IsEmpty())
            break;
    }
    return head;
}

} // namespace

TEST(UHTTPHeaderTest, HeadsFromPythonHttpServer)
{
    PythonServer server;
    ASSERT_NE(0, server.port()) << "the Python server did not start";

    std::string head = fetchHead(server.port(), "/cookies");
    CUbuffer buf(head.c_str());
    UHTTPHeader h;
    ASSERT_TRUE(h.Parse(buf)) << head;
    EXPECT_EQ(200, h.GetStatusCode());
    EXPECT_EQ("HTTP/1.1", str(h.GetVersion()));
    EXPECT_EQ("OK", str(h.GetReason()));
    CString v;
    EXPECT_TRUE(h.GetValue("content-length", v));
    EXPECT_EQ("2", str(v));
    EXPECT_TRUE(h.GetValue("SET-COOKIE", 0, v));
    EXPECT_EQ("ZOROzediru=abc123; path=/", str(v));
    EXPECT_TRUE(h.GetValue("Set-Cookie", 1, v));
    EXPECT_EQ("VHOST=standard; path=/", str(v));
    EXPECT_FALSE(h.GetValue("Set-Cookie", 2, v));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_TRUE(h.GetValue("Server", v));
    EXPECT_NE(std::string::npos, str(v).find("Python"));
    EXPECT_FALSE(h.GetValue("X-Absent", v));
    CString name;
    ASSERT_TRUE(h.GetField(0, name, v));
    EXPECT_EQ("Server", str(name)) << "fields keep their order";
    EXPECT_FALSE(h.GetField(h.GetCount(), name, v));

    UHTTPHeader missing;
    CUbuffer b404(fetchHead(server.port(), "/nothing-here").c_str());
    ASSERT_TRUE(missing.Parse(b404));
    EXPECT_EQ(404, missing.GetStatusCode());
    EXPECT_EQ("Not Found", str(missing.GetReason()));

    UHTTPHeader moved;
    CUbuffer b302(fetchHead(server.port(), "/moved").c_str());
    ASSERT_TRUE(moved.Parse(b302));
    EXPECT_EQ(302, moved.GetStatusCode());
    EXPECT_TRUE(moved.GetValue("location", v));
    EXPECT_EQ("/my.policy", str(v));
}

TEST(UHTTPHeaderTest, WhatIsAndIsNotAResponseHead)
{
    const struct {
        const char* text;
        bool ok;
        int status;
        int fields;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, 1},
        {"HTTP/1.0 504 Gateway Timeout\r\nA: 1\r\n\r", true, 504, 1}, // the head as the client cuts it
        {"HTTP/1.1 200 OK\nA: 1\nB:2\n\n", true, 200, 2},             // bare line feeds
        {"HTTP/1.1 204\r\n\r\n", true, 204, 0},                       // no reason phrase
        {"HTTP/1.1 200 OK\r\nA: one\r\n two\r\n\r\n", true, 200, 1},  // a folded value
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nBody: not a field\r\n", true, 200, 1},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, 0, 0},
        {"HTTP/1.1 20 OK\r\n\r\n", false, 0, 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, 0, 0},
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false, 0, 0},
        {"HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", false, 0, 0},
        {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", false, 0, 0},
        {"HTTP/1.1 200 OK\r\n continuation first\r\n\r\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        UHTTPHeader h;
        EXPECT_EQ(c.ok, h.Parse(c.text)) << c.text;
        EXPECT_EQ(c.status, h.GetStatusCode()) << c.text;
        EXPECT_EQ(c.fields, h.GetCount()) << c.text;
    }
    UHTTPHeader h;
    ASSERT_TRUE(h.Parse("HTTP/1.1 200 OK\r\nA: one\r\n two\r\nB:   spaced   \r\n\r\n"));
    CString v;
    h.GetValue("a", v);
    EXPECT_EQ("one two", str(v));
    h.GetValue("b", v);
    EXPECT_EQ("spaced", str(v));
    EXPECT_FALSE(h.Parse(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(h.GetValue("b", v)) << "a failed parse leaves the object empty";
}
