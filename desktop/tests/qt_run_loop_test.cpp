// The CoreFoundation run loop driven from Qt's event loop: timers and sources (one signalled
// from another thread) performed on the Qt thread beside Qt's own timers, nothing after the
// bridge's end, and the desktop services that live on the run loop (name resolution, the stream
// request against a Python HTTP server) answered while only a QEventLoop runs.
#include <desktop/CFRequest.h>
#include <desktop/DoDNSResolution.h>
#include <foundation/UCFRunLoopQtBridge.h>

#include "UProcess.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

QCoreApplication& app()
{
    return TestApplication("qt_run_loop_test");
}

// Runs a QEventLoop (never the run loop itself) until a_done or a_limit seconds.
bool RunQtUntil(const std::function<bool()>& a_done, int a_limitMs = 5000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (a_done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(a_limitMs, &loop, &QEventLoop::quit);
    if (!a_done())
        loop.exec();
    return a_done();
}

struct Counter {
    int fired = 0;
    bool onQtThread = true;
    void hit()
    {
        ++fired;
        onQtThread = onQtThread && QThread::currentThread() == app().thread();
    }
};

void TimerHit(CFRunLoopTimerRef, void* a_info)
{
    static_cast<Counter*>(a_info)->hit();
}
void SourceHit(void* a_info)
{
    static_cast<Counter*>(a_info)->hit();
}

CFRunLoopTimerRef MakeTimer(Counter* a_counter, double a_in, double a_every)
{
    CFRunLoopTimerContext ctx{0, a_counter, nullptr, nullptr, nullptr};
    return CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + a_in, a_every, 0, 0, &TimerHit, &ctx);
}

CFRunLoopSourceRef MakeSource(Counter* a_counter)
{
    CFRunLoopSourceContext ctx{};
    ctx.info = a_counter;
    ctx.perform = &SourceHit;
    return CFRunLoopSourceCreate(nullptr, 0, &ctx);
}

TEST(QtRunLoopBridge, TimersAndSourcesRunFromQtsLoop)
{
    app();
    UCFRunLoopQtBridge bridge;
    ASSERT_EQ(bridge.runLoop(), CFRunLoopGetCurrent());
    Counter once, repeating, source;
    int qtTicks = 0;
    QTimer qtTimer;
    QObject::connect(&qtTimer, &QTimer::timeout, [&] { ++qtTicks; });
    qtTimer.start(10);

    CFRunLoopTimerRef single = MakeTimer(&once, 0.05, 0);
    CFRunLoopTimerRef every = MakeTimer(&repeating, 0.01, 0.02);
    CFRunLoopSourceRef src = MakeSource(&source);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), single, kCFRunLoopCommonModes);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), every, kCFRunLoopCommonModes);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopCommonModes);
    // Signalled from another thread while only Qt's loop runs here.
    std::thread other([src] {
        QThread::msleep(30);
        _CFRunLoopSourceSignalAndWake(src);
    });
    EXPECT_TRUE(
        RunQtUntil([&] { return once.fired == 1 && source.fired == 1 && repeating.fired >= 5 && qtTicks >= 5; }));
    other.join();
    EXPECT_TRUE(once.onQtThread && repeating.onQtThread && source.onQtThread);
    EXPECT_FALSE(CFRunLoopTimerIsValid(single)); // a one-shot timer fires once
    EXPECT_EQ(once.fired, 1);

    CFRunLoopTimerInvalidate(every);
    const int seen = repeating.fired;
    RunQtUntil([] { return false; }, 100);
    EXPECT_EQ(repeating.fired, seen);
    CFRunLoopSourceInvalidate(src);
    CFRelease(single);
    CFRelease(every);
    CFRelease(src);
}

TEST(QtRunLoopBridge, NothingRunsAfterTheBridgeEnds)
{
    app();
    Counter source, timer;
    CFRunLoopSourceRef src = MakeSource(&source);
    CFRunLoopTimerRef t = MakeTimer(&timer, 0.01, 0);
    {
        UCFRunLoopQtBridge bridge;
        CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopCommonModes);
        _CFRunLoopSourceSignalAndWake(src);
        ASSERT_TRUE(RunQtUntil([&] { return source.fired == 1; }));
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopCommonModes);
        _CFRunLoopSourceSignalAndWake(src); // the service event is queued, not yet delivered
    }
    RunQtUntil([] { return false; }, 100);
    EXPECT_EQ(source.fired, 1);
    EXPECT_EQ(timer.fired, 0);
    // The run loop itself still holds and performs them.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
    EXPECT_EQ(source.fired, 2);
    EXPECT_EQ(timer.fired, 1);
    CFRunLoopSourceInvalidate(src);
    CFRelease(src);
    CFRelease(t);
}

struct Resolved : DoDNSResolutionProtocol {
    QStringList addresses;
    int calls = 0;
    void DoDNSResolutionSuccess(const QStringList& a_addresses) override
    {
        addresses = a_addresses;
        ++calls;
    }
    void DoDNSResolutionFailed(const NSError&) override { ++calls; }
};

struct Fetched : ICFRequestProtocol {
    int calls = 0;
    CFIndex bytes = -1;
    CFIndex code = 0;
    void CFRequestSuccessful(CFRequest*, CFDataRef a_data) override
    {
        ++calls;
        bytes = CFDataGetLength(a_data);
    }
    void CFRequestFailed(CFRequest*, CFErrorRef a_error) override
    {
        ++calls;
        code = CFErrorGetCode(a_error);
    }
};

TEST(QtRunLoopBridge, DesktopServicesAnswerInQtsLoop)
{
    app();
    UCFRunLoopQtBridge bridge;

    Resolved resolved;
    DoDNSResolution resolution;
    resolution.setDelegate(&resolved);
    ASSERT_TRUE(resolution.startResolution(QStringLiteral("127.0.0.1"), 0));
    EXPECT_TRUE(RunQtUntil([&] { return resolved.calls > 0; }));
    EXPECT_EQ(resolved.addresses, QStringList{QStringLiteral("127.0.0.1")});

    const unsigned short port = uFreeLoopbackPort();
    UChildProcess server({"python3", VPN_HTTP_PEER, std::to_string(port)});
    ASSERT_TRUE(server.waitFor("ready"));
    struct Case {
        const char* path;
        CFIndex bytes;
        CFIndex code;
    } cases[] = {{"/size/70000", 70000, 0}, {"/status/404", -1, -3}};
    for (const Case& c : cases) {
        Fetched out;
        CFRequest request;
        request.setDelegate(&out);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + c.path;
        CFStringRef text = CFStringCreateWithCString(nullptr, url.c_str(), kCFStringEncodingUTF8);
        CFURLRef cfurl = CFURLCreateWithString(nullptr, text, nullptr);
        CFHTTPMessageRef msg = CFHTTPMessageCreateRequest(nullptr, CFSTR("GET"), cfurl, kCFHTTPVersion1_0);
        request.sendRequest(msg);
        CFRelease(msg);
        CFRelease(cfurl);
        CFRelease(text);
        EXPECT_TRUE(RunQtUntil([&] { return out.calls > 0; })) << c.path;
        EXPECT_EQ(out.calls, 1) << c.path;
        EXPECT_EQ(out.bytes, c.bytes) << c.path;
        EXPECT_EQ(out.code, c.code) << c.path;
    }
}

} // namespace
