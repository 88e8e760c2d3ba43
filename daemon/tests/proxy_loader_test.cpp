// The PAC file loader against the Python servers: answers, redirects, encodings, the size
// limit, a silent server (short timings), HTTPS with the test CA, FTP, files and schemes.
#include <daemon/proxy/CMacUrlLoader.h>

#include <platform/GetCFString.h>

#include "URecordingLog.h"
#include "proxy_support.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace ptest;

namespace {

class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_servers.ok()) << "servers did not start";
        _CFNetworkSetTestCAFile(m_servers.caFile().c_str());
        CMacUrlLoader::Timing t;
        t.pauseMs = 20;
        CMacUrlLoader::SetTiming(t);
    }
    void TearDown() override
    {
        _CFNetworkSetTestCAFile(nullptr);
        CMacUrlLoader::SetTiming(CMacUrlLoader::Timing());
    }

    // The text loaded (or "<null>") and the error of the last attempt.
    std::string Load(const std::string& a_url, CFStreamError* a_error = nullptr)
    {
        CFHolder<CFStringRef> s(S(a_url));
        CFHolder<CFURLRef> url(CFURLCreateWithString(nullptr, s.get(), nullptr));
        if (!url)
            return "<no url>";
        CFStreamError err = a_error ? *a_error : CFStreamError{0, 0};
        CFHolder<CFStringRef> text(CMacUrlLoader::LoadUrl(nullptr, url.get(), &err));
        if (a_error)
            *a_error = err;
        return text ? GetCFString(text.get()) : "<null>";
    }

    Servers m_servers;
    URecordingLog m_log{LOGLEVEL_EXTENDED};
};

TEST_F(Loader, AnswersOfTheServer)
{
    m_servers.file("ok.pac", "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
    m_servers.file("bom.pac", "\xEF\xBB\xBFvar a = 1;");
    m_servers.file("latin1.pac", "// caf\xE9\n");
    m_servers.file("utf8.pac", "// caf\xC3\xA9\n");
    m_servers.file("empty.pac", "");
    EXPECT_EQ(Load(m_servers.url("/files/ok.pac")), "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
    EXPECT_EQ(Load(m_servers.url("/redirect/ok.pac")), "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
    EXPECT_EQ(Load(m_servers.url("/files/bom.pac")), "var a = 1;");
    EXPECT_EQ(Load(m_servers.url("/files/latin1.pac")), "// caf\xC3\xA9\n");
    EXPECT_EQ(Load(m_servers.url("/files/utf8.pac")), "// caf\xC3\xA9\n");
    EXPECT_EQ(Load(m_servers.url("/files/empty.pac")), "<null>");
    EXPECT_EQ(Load("HTTP://127.0.0.1:" + std::to_string(m_servers.http) + "/files/ok.pac").substr(0, 8), "function");
    EXPECT_EQ(Load(m_servers.url("/files/ok.pac", true)).substr(0, 8), "function");
    EXPECT_EQ(Load("ftp://127.0.0.1:" + std::to_string(m_servers.ftp) + "/ok.pac").substr(0, 8), "function");
    EXPECT_EQ(m_log.count("Failed to download data"), 0);
    EXPECT_EQ(Load(m_servers.url("/chunked/ok.pac")), "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
}

TEST_F(Loader, BodyCutShortIsAnError)
{
    CFStreamError err{};
    EXPECT_EQ(Load(m_servers.url("/truncated"), &err), "<null>");
    EXPECT_EQ(err.domain, kCFStreamErrorDomainHTTP);
    EXPECT_EQ(m_log.count("Failed to download data"), 5);
}

TEST_F(Loader, StatusAbove299GivesNothingAfterOneAttempt)
{
    CFStreamError err{};
    EXPECT_EQ(Load(m_servers.url("/missing"), &err), "<null>");
    EXPECT_EQ(err.domain, 0);
    EXPECT_EQ(m_log.count("Failed to download data"), 0);
}

TEST_F(Loader, BodyPastTheLimitTimesOut)
{
    CMacUrlLoader::Timing t;
    t.attempts = 2;
    t.attemptTimeout = 1.0;
    t.runSlice = 0.2;
    t.pauseMs = 10;
    CMacUrlLoader::SetTiming(t);
    m_servers.file("big.pac", std::string(1032192, 'a'));
    m_servers.file("fits.pac", std::string(1000000, 'b'));
    CFStreamError err{};
    EXPECT_EQ(Load(m_servers.url("/files/big.pac"), &err), "<null>");
    EXPECT_EQ(err.domain, -1);
    EXPECT_EQ(err.error, -1);
    EXPECT_EQ(m_log.count("Timeout"), 2);
    EXPECT_EQ(m_log.count("Failed to download data, -1, -1"), 2);
    EXPECT_EQ(Load(m_servers.url("/files/fits.pac")).size(), 1000000u);
}

TEST_F(Loader, SilentServerEndsEachAttemptWithATimeout)
{
    CMacUrlLoader::Timing t;
    t.attempts = 3;
    t.attemptTimeout = 0.5;
    t.runSlice = 0.1;
    t.pauseMs = 10;
    CMacUrlLoader::SetTiming(t);
    EXPECT_EQ(Load(m_servers.url("/silent")), "<null>");
    EXPECT_EQ(m_log.count("Failed to download data, -1, -1"), 3);
}

TEST_F(Loader, HttpsNeedsTheTrustedCA)
{
    m_servers.file("ok.pac", "x");
    _CFNetworkSetTestCAFile(nullptr);
    CFStreamError err{};
    EXPECT_EQ(Load(m_servers.url("/files/ok.pac", true), &err), "<null>");
    EXPECT_EQ(err.domain, kCFStreamErrorDomainSSL);
    EXPECT_EQ(m_log.count("Failed to download data"), 5);
}

TEST_F(Loader, FilesAndSchemes)
{
    UTempDir dir;
    const std::string path = dir.file("local.pac");
    std::ofstream(path) << "local";
    EXPECT_EQ(Load("file://" + path), "local");
    EXPECT_EQ(Load(path), "local");
    ASSERT_EQ(symlink(path.c_str(), dir.file("link.pac").c_str()), 0);
    EXPECT_EQ(Load(dir.file("link.pac")), "local");
    // A FIFO is never waited on: no text, after the usual attempts.
    ASSERT_EQ(mkfifo(dir.file("fifo.pac").c_str(), 0600), 0);
    CFStreamError fifo{};
    EXPECT_EQ(Load(dir.file("fifo.pac"), &fifo), "<null>");
    EXPECT_EQ(fifo.domain, kCFStreamErrorDomainPOSIX);
    m_log.clear();
    CFStreamError err{};
    EXPECT_EQ(Load("file://" + dir.file("missing.pac"), &err), "<null>");
    EXPECT_EQ(err.domain, kCFStreamErrorDomainPOSIX);
    EXPECT_EQ(m_log.count("CFReadStreamOpen fails"), 5);
    m_log.clear();
    err = CFStreamError{3, 3};
    EXPECT_EQ(Load("gopher://127.0.0.1/x", &err), "<null>");
    EXPECT_EQ(err.domain, 3); // no attempt at all
    EXPECT_EQ(m_log.count("Failed to download data"), 0);
}

} // namespace
