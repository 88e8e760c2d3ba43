// Buffer chains, the memory-buffer channel and the buffer-chain channel operations.
#include <tunnel/UMemoryBufferChannel.h>
#include <tunnel/UXBuf.h>

#include <base/UException.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "URecordingLog.h"
#include "UTestChannel.h"

namespace {

std::string Bytes(int n, char first = 'a')
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(first + i % 26);
    return s;
}

std::string ThrownMessage(const std::function<void()>& a_fn)
{
    try {
        a_fn();
    } catch (const UException& e) {
        EXPECT_EQ(e.GetErrorCode(), -1);
        return std::string(e.GetErrorMessage());
    }
    return "(nothing thrown)";
}

// A holder-counted probe: how often it was deleted.
struct Probe : IAutoRef<Probe> {
    explicit Probe(int* a_pDeleted) : m_pDeleted(a_pDeleted) {}
    ~Probe() override { ++*m_pDeleted; }
    int* m_pDeleted;
};

} // namespace

TEST(UXBuf, AppendsPackIntoTheTailChunkAndNewChunksHoldAtLeast1024)
{
    struct Row {
        std::vector<int> appends;
        std::vector<int> capacities; // per chunk, head first
        std::vector<int> ends;
    };
    const Row rows[] = {
        {{100}, {1024}, {100}},   {{100, 900}, {1024}, {1000}},         {{100, 900, 30}, {1024, 1024}, {1000, 30}},
        {{5000}, {5000}, {5000}}, {{1024, 1}, {1024, 1024}, {1024, 1}}, {{0, 10}, {1024}, {10}},
    };
    for (const Row& row : rows) {
        UAutoRefPtr<UXBuf> buf(new UXBuf());
        std::string all;
        for (int n : row.appends) {
            std::string b = Bytes(n, static_cast<char>('a' + all.size() % 7));
            buf->copyBufToTail(b.data(), n);
            all += b;
        }
        ASSERT_EQ(buf->getChunkCount(), static_cast<int>(row.capacities.size())) << row.appends.size();
        for (size_t i = 0; i < row.capacities.size(); ++i) {
            EXPECT_EQ(buf->getChunk(static_cast<int>(i))->getCapacity(), row.capacities[i]);
            EXPECT_EQ(buf->getChunk(static_cast<int>(i))->getEnd(), row.ends[i]);
        }
        EXPECT_EQ(buf->size(), static_cast<int>(all.size()));
        std::string out(all.size() + 10, '\0');
        EXPECT_EQ(buf->extractToBuf(out.data(), static_cast<int>(out.size())), static_cast<int>(all.size()));
        out.resize(all.size());
        EXPECT_EQ(out, all);
        EXPECT_EQ(buf->size(), 0);
        EXPECT_EQ(buf->getChunkCount(), 0);
    }
}

TEST(UXBuf, ExtractReleasesEmptiedChunksAndMovesTheOffsetOfTheNext)
{
    UAutoRefPtr<UXBuf> buf(new UXBuf());
    std::string a = Bytes(100, 'a'), b = Bytes(100, 'A');
    buf->copyBufToTail(a.data(), 100);
    // Fill the first chunk so the second append starts a new one.
    std::string fill = Bytes(924, 'k');
    buf->copyBufToTail(fill.data(), 924);
    buf->copyBufToTail(b.data(), 100);
    ASSERT_EQ(buf->getChunkCount(), 2);
    std::string out(1074, '\0');
    EXPECT_EQ(buf->extractToBuf(out.data(), 1074), 1074);
    EXPECT_EQ(out, a + fill + b.substr(0, 50));
    ASSERT_EQ(buf->getChunkCount(), 1);
    EXPECT_EQ(buf->getChunk(0)->getOffset(), 50);
    EXPECT_EQ(buf->size(), 50);
    // Appending after a partial extract goes behind the unread bytes.
    buf->copyBufToTail("xyz", 3);
    std::string rest(60, '\0');
    EXPECT_EQ(buf->extractToBuf(rest.data(), 60), 53);
    EXPECT_EQ(rest.substr(0, 53), b.substr(50) + "xyz");
}

TEST(UXBuf, FailuresThrowTheirTexts)
{
    URecordingLog log;
    UAutoRefPtr<UXBuf> buf(new UXBuf());
    char target[4];
    struct Row {
        const char* name;
        std::function<void()> fn;
        std::string expected;
    };
    const Row rows[] = {
        {"chunk null source", [] { UXBufChunk c(nullptr, 5, 10); }, "EXCEPTION - buffer is NULL"},
        {"chunk zero length", [] { UXBufChunk c("abc", 0, 10); }, "EXCEPTION - invalid buffer size, 0"},
        {"chunk negative length", [] { UXBufChunk c("abc", -3, 10); }, "EXCEPTION - invalid buffer size, -3"},
        {"negative append", [&] { buf->copyBufToTail("abc", -1); }, "EXCEPTION - invalid size, -1"},
        {"null append", [&] { buf->copyBufToTail(nullptr, 5); },
         "EXCEPTION - invalid parameters, " + std::string(createString(static_cast<const void*>(nullptr))) + ", 5"},
        {"null extract target", [&] { buf->extractToBuf(nullptr, 4); },
         "EXCEPTION - invalid input parameter, " + std::string(createString(static_cast<const void*>(nullptr))) +
             ", 4"},
        {"negative extract", [&] { buf->extractToBuf(target, -1); },
         "EXCEPTION - invalid input parameter, " + std::string(createString(static_cast<const void*>(target))) +
             ", -1"},
        {"null pointer access",
         [] {
             UAutoRefPtr<UXBuf> p;
             p->size();
         },
         "EXCEPTION - pointer is NULL"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ThrownMessage(row.fn), row.expected) << row.name;
    // Length 0 changes nothing, with or without a source; an empty buffer extracts 0.
    buf->copyBufToTail(nullptr, 0);
    buf->copyBufToTail("abc", 0);
    EXPECT_EQ(buf->size(), 0);
    EXPECT_EQ(buf->getChunkCount(), 0);
    EXPECT_EQ(buf->extractToBuf(target, 4), 0);
    EXPECT_EQ(log.count("0 != _Ptr"), 1);
}

TEST(UXBufChunk, TrimToAndSetOffsetKeepTheirBounds)
{
    UXBufChunk c("0123456789", 10, 16);
    EXPECT_EQ(c.getCapacity(), 16);
    EXPECT_EQ(ThrownMessage([&] { c.setOffset(11); }), "EXCEPTION - invalid parameter, 11, 10");
    EXPECT_EQ(ThrownMessage([&] { c.setOffset(-1); }), "EXCEPTION - invalid parameter, -1, 10");
    c.setOffset(10); // the end itself: nothing left unread
    EXPECT_EQ(c.getUnread(), 0);
    c.setOffset(4);
    EXPECT_EQ(ThrownMessage([&] { c.trimTo(13); }), "EXCEPTION - invalid parameter, 13, 10");
    EXPECT_EQ(ThrownMessage([&] { c.trimTo(-1); }), "EXCEPTION - invalid parameter, -1, 10");
    c.trimTo(12);
    EXPECT_EQ(c.getEnd(), 16);
    EXPECT_EQ(c.getUnread(), 12);
    c.trimTo(0);
    EXPECT_EQ(c.getUnread(), 0);
}

TEST(UAutoRefPtr, CountsHoldersAndDeletesWithTheLast)
{
    URecordingLog log;
    int nDeleted = 0;
    Probe* p = new Probe(&nDeleted);
    {
        UAutoRefPtr<Probe> a(p);
        EXPECT_EQ(p->getRefCount(), 1);
        UAutoRefPtr<Probe> b(a);
        UAutoRefPtr<Probe> c;
        c = p;
        EXPECT_EQ(p->getRefCount(), 3);
        c = p; // the pointer it already holds: no change
        EXPECT_EQ(p->getRefCount(), 3);
        EXPECT_TRUE(a == p);
        EXPECT_FALSE(a != p);
        b.reset();
        EXPECT_EQ(p->getRefCount(), 2);
    }
    EXPECT_EQ(nDeleted, 1);

    // release() on a count of 0 refuses and logs; the object stays.
    Probe* q = new Probe(&nDeleted);
    EXPECT_EQ(q->release(), -1);
    EXPECT_EQ(log.count("counter is not > 0"), 1);
    EXPECT_EQ(nDeleted, 1);
    q->addRef();
    EXPECT_EQ(q->release(), 0);
    EXPECT_EQ(nDeleted, 2);

    // A counted object destroyed while held logs its count.
    {
        Probe r(&nDeleted);
        r.addRef();
        r.addRef();
        // The destructor logs; the two counts are a holder's bug on purpose here.
    }
    EXPECT_EQ(log.count("counter is not 0", "2"), 1);
}

TEST(UMemoryBufferChannel, QueuedBytesComeFirstWithoutTouchingTheTransport)
{
    UTestChannel transport;
    transport.input("TRANSPORT");
    UMemoryBufferChannel ch(&transport, false);
    ASSERT_EQ(ch.Open(), 0);
    ch.getBuffer()->copyBufToTail("0123456789", 10);
    EXPECT_EQ(ch.isAvailable(0), 1);
    unsigned char b[100];
    EXPECT_EQ(ch.Read(b, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "0123");
    EXPECT_EQ(ch.Read(b, 100), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 6), "456789");
    EXPECT_EQ(transport.calls(UTestChannel::OP_READ), 0);
    ULONGLONG rx = 0, tx = 0;
    ch.getTrafficCounters(rx, tx);
    EXPECT_EQ(rx, 0u); // queued bytes are not counted
    EXPECT_EQ(ch.Read(b, 100), 9);
    EXPECT_EQ(transport.calls(UTestChannel::OP_READ), 1);
    ch.getTrafficCounters(rx, tx);
    EXPECT_EQ(rx, 9u);
    EXPECT_EQ(ch.getType(), 9u);
}

TEST(UMemoryBufferChannel, OpenKeepsTheQueueOfAnOpenedChannelAndCloseEmptiesIt)
{
    UTestChannel transport;
    UMemoryBufferChannel ch(&transport, false);
    EXPECT_EQ(ch.isAvailable(0), -1); // not opened
    ch.getBuffer()->copyBufToTail("old", 3);
    ASSERT_EQ(ch.Open(), 0);
    EXPECT_EQ(ch.getBuffer()->size(), 0); // a closed channel's Open empties the queue
    ch.getBuffer()->copyBufToTail("abc", 3);
    EXPECT_EQ(ch.Open(), 0);
    EXPECT_EQ(ch.getBuffer()->size(), 3);
    EXPECT_EQ(ch.isAvailable(0), 1);
    ch.Close();
    EXPECT_EQ(ch.getBuffer()->size(), 0);
    // A failing transport still gives 0 from Open.
    UTestChannel failing;
    failing.openResult(-1);
    UMemoryBufferChannel ch2(&failing, false);
    EXPECT_EQ(ch2.Open(), 0);
    EXPECT_FALSE(ch2.isOpened());
}

TEST(UMemoryBufferChannel, BufferedReadsRefillTheQueueFromTheTransport)
{
    UTestChannel transport;
    transport.input("abcdefgh");
    UMemoryBufferChannel ch(&transport, true);
    ASSERT_EQ(ch.Open(), 0);
    unsigned char b[3];
    EXPECT_EQ(ch.Read(b, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), "abc");
    EXPECT_EQ(ch.Read(b, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), "def");
    EXPECT_EQ(ch.Read(b, 3), 2);
    EXPECT_EQ(ch.Read(b, 3), 0);
}

// The buffer-chain operations of every channel.
TEST(ChannelBufferOperations, ReadAppendsAndWriteDrainsTheQueue)
{
    UTestChannel transport;
    transport.input("hello");
    UMemoryBufferChannel ch(&transport, false);
    ASSERT_EQ(ch.Open(), 0);
    UAutoRefPtr<UXBuf> buf;
    EXPECT_EQ(ch.Read(buf, 0), 5);
    ASSERT_TRUE(buf.get() != nullptr);
    EXPECT_EQ(buf->size(), 5);
    EXPECT_EQ(transport.lastReadSize(), 10240);
    // A failed or empty read leaves the caller's buffer as it was.
    transport.inputResult(-1);
    UAutoRefPtr<UXBuf> none;
    EXPECT_EQ(ch.Read(none, 100), -1);
    EXPECT_TRUE(none.get() == nullptr);
    EXPECT_EQ(ch.Read(buf, 100), 0);
    EXPECT_EQ(buf->size(), 5);

    // Write: three chunks of 1500 bytes in total go out in one byte write.
    UAutoRefPtr<UXBuf> out(new UXBuf());
    std::string all = Bytes(1000, 'a') + Bytes(400, 'A') + Bytes(100, '0');
    out->copyBufToTail(all.data(), 1000);
    out->copyBufToTail(all.data() + 1000, 400);
    out->copyBufToTail(all.data() + 1400, 100);
    ASSERT_EQ(out->getChunkCount(), 2);
    transport.clearOutput();
    EXPECT_EQ(ch.Write(out), 1500);
    EXPECT_TRUE(out.get() == nullptr);
    EXPECT_EQ(transport.output(), all);
    EXPECT_EQ(transport.calls(UTestChannel::OP_WRITE), 1);
    // An empty queue: a write of 0 bytes; the pointer becomes null.
    UAutoRefPtr<UXBuf> empty(new UXBuf());
    EXPECT_EQ(ch.Write(empty), 0);
    EXPECT_TRUE(empty.get() == nullptr);
    EXPECT_EQ(transport.calls(UTestChannel::OP_WRITE), 2);
    // A null pointer outside bypass mode throws the checked access.
    URecordingLog log;
    UAutoRefPtr<UXBuf> null;
    EXPECT_EQ(ThrownMessage([&] { ch.Write(null); }), "EXCEPTION - pointer is NULL");
}

TEST(ChannelBufferOperations, BypassModeGoesToTheTransportAndCountsWhatItReports)
{
    UTestChannel transport;
    transport.input("12345");
    UMemoryBufferChannel ch(&transport, false);
    ASSERT_EQ(ch.Open(), 0);
    ch.setBypassMode(true);
    UAutoRefPtr<UXBuf> buf;
    EXPECT_EQ(ch.Read(buf, 0), 5);
    ULONGLONG rx = 0, tx = 0;
    ch.getTrafficCounters(rx, tx);
    EXPECT_EQ(rx, 5u);
    EXPECT_EQ(ch.Write(buf), 5);
    ch.getTrafficCounters(rx, tx);
    EXPECT_EQ(tx, 5u);
    UMemoryBufferChannel orphan(nullptr, false);
    orphan.setBypassMode(true);
    UAutoRefPtr<UXBuf> untouched;
    EXPECT_EQ(orphan.Read(untouched, 10), -1);
    EXPECT_TRUE(untouched.get() == nullptr);
}
