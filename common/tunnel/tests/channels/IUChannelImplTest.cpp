// The default behaviour every channel inherits from IUChannelImpl, over the in-memory channel.
#include <gtest/gtest.h>

#include <base/UPropertyList.h>
#include <tunnel/IUChannelImpl.h>

#include <cstring>
#include <memory>
#include <string>

#include "URecordingEventHandler.h"
#include "URecordingLog.h"
#include "UTestChannel.h"

namespace {

// A channel that keeps every default.
class UDefaultChannel : public IUChannelImpl {
public:
    explicit UDefaultChannel(IUChannel* a_pTransport = nullptr) : IUChannelImpl(a_pTransport) {}
    DWORD getType() override { return 13; }
    void setOwnError(int a_nCode, const char* a_pszText) { setError(a_nCode, a_pszText); }
};

struct Stack {
    UTestChannel bottom;
    UDefaultChannel middle{&bottom};
    UDefaultChannel top{&middle};
};

TEST(ChannelBaseOpen, AlreadyOpenTransportCountsAsSuccessWithoutOpeningAgain)
{
    UTestChannel transport;
    ASSERT_EQ(transport.Open(), 0);
    UDefaultChannel channel(&transport);
    channel.setOwnError(7, "old");
    EXPECT_EQ(channel.Open(), 0);
    EXPECT_TRUE(channel.isOpened());
    EXPECT_EQ(transport.calls(UTestChannel::OP_OPEN), 1);
    EXPECT_EQ(channel.getErrorCode(), 0);
    EXPECT_TRUE(channel.getErrorText().IsEmpty());
}

TEST(ChannelBaseOpen, Results)
{
    struct Case {
        const char* name;
        bool hasTransport;
        int transportResult;
        bool bypass;
        int expected;
        bool opened;
        bool errorCleared;
    } cases[] = {
        {"transport fails", true, -7, false, -7, false, true},
        {"transport refuses for good", true, 3, false, 3, true, true},
        {"no transport", false, 0, false, -1, false, true},
        {"bypass leaves flag and error", true, 0, true, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UTestChannel transport;
        transport.openResult(c.transportResult);
        UDefaultChannel channel(c.hasTransport ? &transport : nullptr);
        channel.setOwnError(9, "stale");
        channel.setBypassMode(c.bypass);
        EXPECT_EQ(channel.Open(), c.expected);
        EXPECT_EQ(channel.isOpened(), c.opened);
        EXPECT_EQ(channel.getErrorCode() == 0, c.errorCleared);
    }
}

TEST(ChannelBaseClose, ClearsOpenedAndTracesUnlessBypass)
{
    URecordingLog log;
    Stack s;
    ASSERT_EQ(s.top.Open(), 0);
    EXPECT_EQ(s.top.Close(), 0);
    EXPECT_FALSE(s.top.isOpened());
    EXPECT_FALSE(s.bottom.isOpened());
#ifdef BASE_TRACE_LOG // the trace lines exist in the command-line client's build only
    EXPECT_GE(log.count("80, ", "IUChannelImpl::Close()", "exit, 0"), 1);
    const int nTraced = 1;
#else
    EXPECT_EQ(log.count("IUChannelImpl::Close()"), 0);
    const int nTraced = 0;
#endif

    UDefaultChannel lone;
    ASSERT_EQ(lone.Open(), -1);
    log.clear();
    lone.setBypassMode(true);
    EXPECT_EQ(lone.Close(), -1);
    EXPECT_EQ(log.count("IUChannelImpl::Close()", "enter"), nTraced);
    EXPECT_EQ(log.count("IUChannelImpl::Close()", "exit"), 0);
}

TEST(ChannelBaseReadWrite, CountsBytesAndAFailedWriteClosesTheChannel)
{
    URecordingLog log;
    UTestChannel transport;
    transport.input("hello").failAt(UTestChannel::OP_WRITE, 2, -5);
    UDefaultChannel channel(&transport);
    ASSERT_EQ(channel.Open(), 0);

    unsigned char buffer[16];
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), 5);
    unsigned char data[] = "0123456789";
    EXPECT_EQ(channel.Write(data, 2, 3), 3);
    EXPECT_EQ(transport.output(), "234"); // offset and count, not an end position
    ULONGLONG received = 0, sent = 0;
    EXPECT_EQ(channel.getTrafficCounters(received, sent), 0);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(sent, 3u);

    EXPECT_EQ(channel.Write(data, 0, 4), -5);
    EXPECT_FALSE(channel.isOpened());
    EXPECT_EQ(log.count("2, ", "-5"), 1);
    channel.getTrafficCounters(received, sent);
    EXPECT_EQ(sent, 3u);

    EXPECT_EQ(channel.resetStats(), 0);
    channel.getTrafficCounters(received, sent);
    EXPECT_EQ(received + sent, 0u);
}

TEST(ChannelBaseReadWrite, NullBufferAndMissingTransport)
{
    UTestChannel transport;
    transport.inputResult(4); // a transport that claims bytes for a null buffer
    UDefaultChannel channel(&transport);
    channel.Open();
    EXPECT_EQ(channel.Read(nullptr, 10), 4);
    ULONGLONG received = 1, sent = 1;
    channel.getTrafficCounters(received, sent);
    EXPECT_EQ(received, 0u);

    UDefaultChannel lone;
    unsigned char b[4] = {};
    EXPECT_EQ(lone.Read(b, 4), -1);
    lone.setBypassMode(true);
    EXPECT_EQ(lone.Write(b, 0, 4), -1);
    lone.setBypassMode(false);
    ASSERT_EQ(lone.Open(), -1);
}

TEST(ChannelBaseReadWrite, BypassWriteFailureKeepsTheOpenedFlag)
{
    UTestChannel transport;
    transport.failAt(UTestChannel::OP_WRITE, 1, -1);
    UDefaultChannel channel(&transport);
    ASSERT_EQ(channel.Open(), 0);
    channel.setBypassMode(true);
    unsigned char b[1] = {1};
    EXPECT_EQ(channel.Write(b, 0, 1), -1);
    EXPECT_TRUE(channel.isOpened());
}

TEST(ChannelBaseErrors, OwnErrorOrTheTransports)
{
    struct Case {
        int own;
        const char* ownText;
        int transport;
        const char* transportText;
        DWORD expected;
        const char* expectedText;
    } cases[] = {
        {0, "", 5, "five", 5, "five"},
        {-1, "ignored", 5, "five", 5, "five"},
        {7, "seven", 5, "five", 7, "seven"},
        {7, "", 5, "five", 7, nullptr}, // the base library's text for 7: number and reason
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        UTestChannel transport;
        transport.ownError(c.transport, c.transportText);
        UDefaultChannel channel(&transport);
        channel.setOwnError(c.own, c.ownText);
        EXPECT_EQ(channel.getLastChannelError(), c.expected);
        const CString text = channel.getLastChannelErrorString();
        if (c.expectedText != nullptr) {
            EXPECT_STREQ(text, c.expectedText);
        } else {
            EXPECT_EQ(std::string(text), std::string("0x7, ") + strerror(7));
        }
    }
    UDefaultChannel lone;
    lone.setOwnError(-1, "x");
    EXPECT_EQ(lone.getLastChannelError(), 0u);
    EXPECT_TRUE(lone.getLastChannelErrorString().IsEmpty());
}

TEST(ChannelBaseAvailability, ClosedChannel)
{
    URecordingLog log;
    UTestChannel transport;
    transport.input("x");
    UDefaultChannel channel(&transport);
    EXPECT_EQ(channel.isAvailable(0), -1);
    EXPECT_EQ(log.count("48, ", "IUChannelImpl::isAvailable()", "is not open"), 1);
    log.clear();
    EXPECT_EQ(channel.isWriteable(), -1);
    EXPECT_EQ(log.lines().size(), 0u);
    ASSERT_EQ(channel.Open(), 0);
    EXPECT_EQ(channel.isAvailable(0), 1);
    EXPECT_EQ(channel.isWriteable(), 1);
}

TEST(ChannelBaseDefaults, WithoutATransport)
{
    UDefaultChannel c;
    c.Open();
    UPropertyList list;
    U_TUNNEL_PROXY_PERF_DATA stats{};
    c.setProxyStatsObject(&stats);
    EXPECT_EQ(c.shutdown(1), 0);
    EXPECT_EQ(c.getReadHandle(), -1);
    EXPECT_EQ(c.getWriteHandle(), -1);
    EXPECT_EQ(c.getReadReadyEvent(), nullptr);
    EXPECT_EQ(c.getWriteReadyEvent(), nullptr);
    EXPECT_EQ(c.IOControl(UChannelIOControlMsg::SEND_ECHO_REQUEST, 0, 0, nullptr), 3);
    EXPECT_EQ(c.getBufferedDataEgressSize(), 0);
    EXPECT_EQ(c.OnPushEvent(), 0);
    EXPECT_EQ(c.setProperties(list), 0);
    EXPECT_EQ(c.getProperties(list), 0);
    EXPECT_EQ(c.setEventHandler(nullptr), 0);
    EXPECT_EQ(c.Close(), -1);
    EXPECT_EQ(c.CloseAll(), -1);
    EXPECT_EQ(c.getType(), 13u);
}

TEST(ChannelBaseStack, HandlerAlternativeAndPropertiesReachEveryChannel)
{
    Stack s;
    URecordingEventHandler handler;
    EXPECT_EQ(s.top.setEventHandler(&handler), 0);
    EXPECT_EQ(s.top.getEventHandler(), &handler);
    EXPECT_EQ(s.middle.getEventHandler(), &handler);
    EXPECT_EQ(s.bottom.getEventHandler(), &handler);

    UTestChannel other;
    UTestChannel first;
    s.top.setAlternativeChannel(&first);
    EXPECT_EQ(s.top.setAlternativeChannel(&other), &first); // the bottom's previous one
    EXPECT_EQ(s.top.getAlternativeChannel(), &other);
    EXPECT_EQ(s.middle.getAlternativeChannel(), &other);
    EXPECT_EQ(s.bottom.getAlternativeChannel(), &other);

    UPropertyList list;
    list.setVar("TunnelHost", "gw.example");
    EXPECT_EQ(s.top.setProperties(list, false), 0);
    EXPECT_EQ(s.bottom.setPropertiesCalls(), 0);
    EXPECT_EQ(s.top.setProperties(list, true), 0); // the defaults pass it down
    EXPECT_EQ(s.bottom.setPropertiesCalls(), 1);
    EXPECT_STREQ(s.bottom.receivedProperties().getVar("TunnelHost"), "gw.example");

    s.bottom.reportProperty("TunnelHost", "gw.example");
    UPropertyList out;
    EXPECT_EQ(s.top.getProperties(out), 0);
    EXPECT_STREQ(out.getVar("TunnelHost"), "gw.example");
}

TEST(ChannelBaseStack, ForwardingOperations)
{
    Stack s;
    ASSERT_EQ(s.top.Open(), 0);
    EXPECT_TRUE(s.bottom.isOpened());
    EXPECT_EQ(s.top.shutdown(1), 0);
    EXPECT_EQ(s.bottom.lastShutdownHow(), 1);
    EXPECT_EQ(s.top.getReadHandle(), -1); // the in-memory bottom has no descriptor
    EXPECT_EQ(s.top.CloseAll(), 0);
    EXPECT_FALSE(s.bottom.isOpened());
    EXPECT_EQ(s.bottom.calls(UTestChannel::OP_CLOSE), 1);
}

} // namespace
