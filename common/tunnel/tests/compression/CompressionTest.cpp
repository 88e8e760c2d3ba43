// The compression channel and its deflate stage, with Python's zlib (tests/compression/
// zlib_peer.py) as the far side of both streams: what the channel sends must inflate completely
// after every Write, and what the peer deflates must come back whole through Read.
#include <tunnel/UCompressionChannel.h>
#include <tunnel/UGZIPCompressionChannel.h>
#include <tunnel/USSLChannel.h>

#include <base/UCryptedString.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "UProcess.h"
#include "URecordingLog.h"
#include "USecretForms.h"
#include "UTestChannel.h"

namespace {

std::string Hex(const std::string& a_bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : a_bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& a_hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < a_hex.size(); i += 2)
        out += static_cast<char>(std::stoi(a_hex.substr(i, 2), nullptr, 16));
    return out;
}

// Python's zlib behind a pipe.
class ZlibPeer {
public:
    ZlibPeer() : m_process({VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/common/tunnel/tests/compression/zlib_peer.py"})
    {
    }
    std::string inflate(const std::string& a_bytes) { return ask("I", a_bytes); }
    std::string deflate(const std::string& a_bytes) { return ask("D", a_bytes); }

private:
    std::string ask(const char* a_pszCommand, const std::string& a_bytes)
    {
        ++m_n;
        m_process.writeInput(std::string(a_pszCommand) + " " + Hex(a_bytes) + "\n");
        const std::string begin = "R" + std::to_string(m_n) + " ", end = " E" + std::to_string(m_n) + "\n";
        EXPECT_TRUE(m_process.waitFor(end)) << m_process.output();
        const std::string all = m_process.output();
        const size_t b = all.find(begin), e = all.find(end);
        if (b == std::string::npos || e == std::string::npos)
            return "<no answer>";
        return Unhex(all.substr(b + begin.size(), e - b - begin.size()));
    }
    UChildProcess m_process;
    int m_n = 0;
};

std::string Random(size_t a_n, unsigned a_seed)
{
    std::mt19937 gen(a_seed);
    std::string out(a_n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

int WriteAll(IUChannel& a_channel, std::string a_bytes, int a_nOffset = 0)
{
    std::string framed = std::string(static_cast<size_t>(a_nOffset), 'x') + a_bytes;
    return a_channel.Write(reinterpret_cast<unsigned char*>(framed.data()), a_nOffset,
                           static_cast<int>(a_bytes.size()));
}

// A base transport that agreed to compression, and the compression channel over it, opened.
struct Compressed {
    explicit Compressed(const char* a_pszAnswer = "Enabled") : channel(&base)
    {
        if (a_pszAnswer != nullptr)
            base.reportProperty("NegotiateGZIPCompression", a_pszAnswer);
    }
    UTestChannel base;
    UCompressionChannel channel;
};

} // namespace

TEST(Compression, EveryWriteInflatesCompletelyOnArrival)
{
    ZlibPeer peer;
    Compressed c;
    ASSERT_EQ(c.channel.Open(), 0);
    ASSERT_NE(c.channel.getDeflateStage(), nullptr);
    EXPECT_EQ(c.channel.getTransport(), c.channel.getDeflateStage());
    EXPECT_EQ(c.channel.getType(), 4u);
    EXPECT_EQ(c.channel.getDeflateStage()->getType(), 11u);

    // An empty write sends nothing, not even a flush.
    EXPECT_EQ(WriteAll(c.channel, ""), 0);
    EXPECT_EQ(c.base.calls(UTestChannel::OP_WRITE), 0);

    const std::string messages[] = {"0123456789",     std::string(1, 'z'), std::string(100000, 'a'),
                                    Random(70000, 1), "0123456789",        Random(1500, 2)};
    ULONGLONG nSentTotal = 0;
    int nWrites = 0;
    for (const std::string& m : messages) {
        c.base.clearOutput();
        ASSERT_EQ(WriteAll(c.channel, m, 3), static_cast<int>(m.size()));
        ++nWrites;
        const std::string& wire = c.base.output();
        EXPECT_EQ(c.base.calls(UTestChannel::OP_WRITE), nWrites) << "one transport write per Write";
        ASSERT_GE(wire.size(), 4u);
        EXPECT_EQ(wire.substr(wire.size() - 4), std::string("\x00\x00\xff\xff", 4)) << "sync flush";
        EXPECT_EQ(peer.inflate(wire), m) << m.size();
        nSentTotal += wire.size();
    }
    // The deflate stage's sent counter counts the compressed bytes.
    ULONGLONG nReceived = 0, nSent = 0;
    c.channel.getDeflateStage()->getTrafficCounters(nReceived, nSent);
    EXPECT_EQ(nSent, nSentTotal);
}

// Incompressible input costs deflate about 5 bytes per stored block: for 4 MiB more than the
// 256 bytes the output buffer reserves, so the first pass fills it exactly and deflate still
// holds output; it must follow in the same Write.
TEST(Compression, OutputLeftInDeflateByAFullBufferFollowsInTheSameWrite)
{
    ZlibPeer peer;
    Compressed c;
    ASSERT_EQ(c.channel.Open(), 0);
    const std::string m = Random(4 * 1024 * 1024, 5);
    ASSERT_EQ(WriteAll(c.channel, m), static_cast<int>(m.size()));
    EXPECT_GE(c.base.calls(UTestChannel::OP_WRITE), 2) << "the reserve did not run out";
    EXPECT_EQ(c.base.output().substr(c.base.output().size() - 4), std::string("\x00\x00\xff\xff", 4));
    EXPECT_TRUE(peer.inflate(c.base.output()) == m);
    c.base.clearOutput();
    ASSERT_EQ(WriteAll(c.channel, "next"), 4);
    EXPECT_EQ(peer.inflate(c.base.output()), "next");
}

TEST(Compression, ReadsInflateThePeersStreamAndServeHeldInputFirst)
{
    ZlibPeer peer;
    Compressed c;
    ASSERT_EQ(c.channel.Open(), 0);
    // Three incompressible blocks deflated by the peer, arriving in one transport read.
    std::string plain, wire;
    for (unsigned i = 0; i < 3; ++i) {
        std::string m = Random(2000, 10 + i);
        plain += m;
        wire += peer.deflate(m);
    }
    c.base.input(wire);
    std::string got;
    unsigned char buffer[700];
    for (int i = 0; i < 40 && got.size() < plain.size(); ++i) {
        const int n = c.channel.Read(buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, plain);
    // All of it came from the one transport read: held input is never left behind a new read.
    EXPECT_EQ(c.base.calls(UTestChannel::OP_READ), 1);

    // A highly compressible message: inflate holds output after the input is used up.
    const std::string many(50000, 'q');
    c.base.input(peer.deflate(many));
    got.clear();
    for (int i = 0; i < 200 && got.size() < many.size(); ++i) {
        const int n = c.channel.Read(buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, many);
    EXPECT_EQ(c.base.calls(UTestChannel::OP_READ), 2);
    ULONGLONG nReceived = 0, nSent = 0;
    c.channel.getDeflateStage()->getTrafficCounters(nReceived, nSent);
    EXPECT_EQ(nReceived, plain.size() + many.size());
}

TEST(Compression, APeerShutdownIsReportedOnlyOnceTheHeldBytesAreUsed)
{
    ZlibPeer peer;
    Compressed c;
    ASSERT_EQ(c.channel.Open(), 0);
    UGZIPCompressionChannel* pStage = c.channel.getDeflateStage();
    const std::string m = Random(3000, 7);
    c.base.input(peer.deflate(m)).inputResult(-2);
    unsigned char buffer[100];
    int n = c.channel.Read(buffer, sizeof buffer);
    ASSERT_EQ(n, 100);
    EXPECT_GT(pStage->getHeldBytes(), 0u);
    EXPECT_EQ(c.channel.isAvailable(0), static_cast<int>(pStage->getHeldBytes()));
    std::string got(reinterpret_cast<char*>(buffer), 100);
    while (got.size() < m.size()) {
        n = c.channel.Read(buffer, sizeof buffer);
        ASSERT_GT(n, 0) << got.size(); // -2 waits while bytes are held
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, m);
    const int nReads = c.base.calls(UTestChannel::OP_READ);
    EXPECT_EQ(c.channel.Read(buffer, sizeof buffer), -2);
    EXPECT_EQ(c.channel.Read(buffer, sizeof buffer), -2);
    EXPECT_EQ(c.base.calls(UTestChannel::OP_READ), nReads) << "the deferred -2 needs no transport read";

    // Another read error passes through at once.
    Compressed d;
    ASSERT_EQ(d.channel.Open(), 0);
    d.base.inputResult(-1);
    EXPECT_EQ(d.channel.Read(buffer, sizeof buffer), -1);
    // A stream the peer did not deflate fails the read.
    d.base.input("this is not zlib");
    EXPECT_EQ(d.channel.Read(buffer, sizeof buffer), -1);
}

TEST(Compression, AFailedOrShortTransportWriteFailsTheChannel)
{
    struct Row {
        int call; // 0: a write cap instead
        int result;
        const char* logged; // the error line's message
    } rows[] = {{0, 0, "deflate failed, 5\n"},
                {1, -1, "deflate failed, -1\n"},
                {1, -3, "deflate failed, -3\n"},
                {1, 0, "deflate failed, 0\n"}};
    for (const Row& row : rows) {
        Compressed c;
        ASSERT_EQ(c.channel.Open(), 0);
        if (row.call == 0)
            c.base.writeCap(5);
        else
            c.base.failAt(UTestChannel::OP_WRITE, row.call, row.result);
        URecordingLog log(LOGLEVEL_ERROR);
        EXPECT_EQ(WriteAll(c.channel, Random(4000, 3)), -1) << row.result;
        EXPECT_FALSE(c.channel.getDeflateStage()->isOpened()) << row.result;
        EXPECT_EQ(log.count("UGZIPCompressionChannel::Write(), ", row.logged), 1) << row.result;
    }
}

TEST(Compression, OnlyTheExactAnswerEnabledSwitchesItOn)
{
    const char* answers[] = {"Enabled", "enabled", "Enabled ", "Negotiate", "Disabled", nullptr};
    for (const char* answer : answers) {
        Compressed c(answer);
        ASSERT_EQ(c.channel.Open(), 0);
        const bool bOn = answer != nullptr && std::string(answer) == "Enabled";
        EXPECT_EQ(c.channel.getDeflateStage() != nullptr, bOn) << (answer ? answer : "(none)");
        EXPECT_EQ(WriteAll(c.channel, "plain text"), 10);
        EXPECT_EQ(c.base.output() == "plain text", !bOn) << (answer ? answer : "(none)");
    }

    // Open, Open, Close, Open: one stage per opening, the base transport after Close.
    Compressed c;
    ASSERT_EQ(c.channel.Open(), 0);
    UGZIPCompressionChannel* pFirst = c.channel.getDeflateStage();
    EXPECT_EQ(c.channel.Open(), 0);
    EXPECT_EQ(c.channel.getDeflateStage(), pFirst);
    EXPECT_EQ(c.channel.Close(), 0);
    EXPECT_EQ(c.channel.getTransport(), &c.base);
    EXPECT_FALSE(c.base.isOpened());
    ASSERT_EQ(c.channel.Open(), 0);
    EXPECT_NE(c.channel.getDeflateStage(), pFirst);
    EXPECT_EQ(c.channel.getTransport(), c.channel.getDeflateStage());
    // A fresh stream: the peer's new inflater understands it from its start.
    ZlibPeer peer;
    c.base.clearOutput();
    EXPECT_EQ(WriteAll(c.channel, "again"), 5);
    EXPECT_EQ(peer.inflate(c.base.output()), "again");

    // The transport's Open result; a failing transport Close still closes.
    Compressed refused;
    refused.base.openResult(1);
    EXPECT_EQ(refused.channel.Open(), 1);
    EXPECT_FALSE(refused.channel.isOpened());
    Compressed closing;
    ASSERT_EQ(closing.channel.Open(), 0);
    closing.base.failAt(UTestChannel::OP_CLOSE, 1, -1);
    EXPECT_EQ(closing.channel.Close(), 0);

    URecordingLog log(LOGLEVEL_ERROR);
    UCompressionChannel orphan(nullptr);
    EXPECT_EQ(orphan.Open(), -1);
    EXPECT_EQ(log.count("EXCEPTION caught: ", "UCompressionChannel::Open() - EXCEPTION"), 1);
}

namespace {

// A transport whose Open or Close throws a UException with its own code.
class ThrowingChannel : public UTestChannel {
public:
    int openCode = 0, closeCode = 0;
    int Open() override
    {
        if (openCode != 0)
            UTHROW(openCode, "EXCEPTION - %s", "transport open");
        return UTestChannel::Open();
    }
    int Close() override
    {
        if (closeCode != 0)
            UTHROW(closeCode, "EXCEPTION - %s", "transport close");
        return UTestChannel::Close();
    }
};

} // namespace

// The guarded Open and Close of the compression stage, its deflate stage and the TLS channel give
// the code of a UException that ends them.
TEST(Compression, AnExceptionEndsOpenOrCloseWithItsOwnCode)
{
    struct Row {
        const char* name;
        bool open; // the transport's Open throws, else its Close
        std::function<int(IUChannel*)> run;
        const char* caught;
    } rows[] = {
        {"compression Open", true, [](IUChannel* t) { return UCompressionChannel(t).Open(); },
         "EXCEPTION caught: UCompressionChannel::Open() - EXCEPTION"},
        {"compression Close", false, [](IUChannel* t) { return UCompressionChannel(t).Close(); },
         "EXCEPTION caught: UCompressionChannel::Close() - EXCEPTION"},
        {"gzip Close", false, [](IUChannel* t) { return UGZIPCompressionChannel(t).Close(); },
         "EXCEPTION caught: UGZIPCompressionChannel::Close() - EXCEPTION"},
        {"TLS Open", true, [](IUChannel* t) { return USSLChannel(t).Open(); },
         "EXCEPTION caught: USSLChannel::Open() - EXCEPTION"},
    };
    for (const Row& row : rows) {
        ThrowingChannel transport;
        (row.open ? transport.openCode : transport.closeCode) = 5;
        URecordingLog log(LOGLEVEL_ERROR);
        EXPECT_EQ(row.run(&transport), 5) << row.name;
        EXPECT_EQ(log.count(row.caught), 1) << row.name;
    }
}

// The stage traces the transport's properties at level 112; the session id among them shows
// only by its last 8 characters, in no encoding at all.
TEST(Compression, ThePropertyTraceShowsNoSessionId)
{
    const std::string sid = "5e55c0de0123456789abcdef0badf00d";
    CString protectedSid;
    ASSERT_EQ(UCryptedString::EncryptString(sid.c_str(), protectedSid), 0);
    Compressed c;
    c.base.reportProperty("SessionID", protectedSid);
    URecordingLog log(LOGLEVEL_TRACE2);
    ASSERT_EQ(c.channel.Open(), 0);
    EXPECT_EQ(log.count("GetProps() result", "SessionID=0badf00d"), 1);
    for (const std::string& line : uLinesShowingSecret(log.lines(), sid))
        ADD_FAILURE() << line;
}
