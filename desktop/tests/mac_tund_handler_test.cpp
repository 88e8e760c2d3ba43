// The desktop handler: dictionary to property list, and the delegate getting 64-bit codes.
#include <desktop/MacTundHandler.h>

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

struct RecordingDelegate : MacTundHandlerDelegate {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> events;
    int64_t lastCode = 0;
    void add(const std::string& a_event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(a_event);
        cond.notify_all();
    }
    void tunnelConnecting() override { add("connecting"); }
    void tunnelReconnecting() override { add("reconnecting"); }
    void tunnelConnected() override { add("connected"); }
    void tunnelDisconnected(int64_t a_nCode) override
    {
        lastCode = a_nCode;
        add("disconnected");
    }
    void tunnelError(int64_t a_nCode) override
    {
        lastCode = a_nCode;
        add("error");
    }
    void tunnelStatistics(int64_t, int64_t, int64_t, int64_t) override { add("statistics"); }
    void tunnelDetails(CString*) override { add("details"); }
    void tunnelProxy(CString*) override { add("proxy"); }
};

class PollOnlyMacHandler : public MacTundHandler {
public:
    ~PollOnlyMacHandler() override { Shutdown(); }
    void LaunchTund(CString, int) override {}
};

} // namespace

TEST(MacTundHandler, DictionaryToPropertyList)
{
    std::unique_ptr<UPropertyList> empty(MacTundHandler::PropertyListFromDictionary({}));
    EXPECT_EQ(empty->getCount(), 0);

    // Keys differing only in case give one property, the one converted last (the map lists keys
    // in their sorted order: "SESSION_ID" before "Session_ID").
    QVariantMap config{
        {"SESSION_ID", "first"}, {"Session_ID", "second"}, {"tunnel_port0", "443"}, {"number", 5}, {"caf\u00e9", "x"}};
    std::unique_ptr<UPropertyList> list(MacTundHandler::PropertyListFromDictionary(config));
    EXPECT_EQ(list->getVar("session_id"), CString("second"));
    EXPECT_EQ(list->getVar("tunnel_port0"), CString("443"));
    EXPECT_FALSE(list->isVarSet("number")); // not a string: left out
    EXPECT_EQ(list->getCount(), 3);
}

TEST(MacTundHandler, TheDelegateGetsSixtyFourBitCodes)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    RecordingDelegate delegate;
    PollOnlyMacHandler handler;
    handler.setDelegate(&delegate);
    ASSERT_EQ(handler.OpenTunnel(QVariantMap{}), 0);
    std::unique_lock<std::mutex> lock(delegate.mutex);
    ASSERT_TRUE(delegate.cond.wait_for(lock, std::chrono::seconds(20), [&] { return delegate.events.size() >= 2; }));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"connecting", "disconnected"}));
    EXPECT_EQ(delegate.lastCode, int64_t{-102});
}
