// Run loops (modes, sources signalled from other threads, timers, stop), URLs and file streams.
#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFRuntime.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Counter {
    std::atomic<int> fired{0};
    static void Perform(void* a_info) { ++static_cast<Counter*>(a_info)->fired; }
    static void Timer(CFRunLoopTimerRef, void* a_info) { ++static_cast<Counter*>(a_info)->fired; }
};

CFRunLoopSourceRef MakeSource(Counter& a_counter)
{
    CFRunLoopSourceContext ctx{};
    ctx.info = &a_counter;
    ctx.perform = &Counter::Perform;
    return CFRunLoopSourceCreate(nullptr, 0, &ctx);
}

TEST(RunLoop, SourcesFireOnlyInTheirMode)
{
    CFRunLoopGetCurrent(); // the thread's loop lives as long as the thread
    const CFIndex live = _CFRuntimeGetLiveObjectCount();
    {
        Counter c;
        CFHolder<CFRunLoopSourceRef> src(MakeSource(c));
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        EXPECT_EQ(CFRunLoopRunInMode(CFSTR("private"), 0.01, false), kCFRunLoopRunFinished);
        CFRunLoopAddSource(rl, src.get(), CFSTR("private"));
        EXPECT_TRUE(CFRunLoopContainsSource(rl, src.get(), CFSTR("private")));
        EXPECT_FALSE(CFRunLoopContainsSource(rl, src.get(), kCFRunLoopDefaultMode));
        std::thread other([&] { _CFRunLoopSourceSignalAndWake(src.get()); });
        other.join();
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false), kCFRunLoopRunFinished);
        EXPECT_EQ(c.fired, 0);
        EXPECT_EQ(CFRunLoopRunInMode(CFSTR("private"), 5, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(c.fired, 1);
        EXPECT_EQ(CFRunLoopRunInMode(CFSTR("private"), 0.05, false), kCFRunLoopRunTimedOut);
        // An invalidated source leaves the loop and never fires.
        CFRunLoopSourceSignal(src.get());
        CFRunLoopSourceInvalidate(src.get());
        EXPECT_FALSE(CFRunLoopContainsSource(rl, src.get(), CFSTR("private")));
        EXPECT_EQ(CFRunLoopRunInMode(CFSTR("private"), 0.01, false), kCFRunLoopRunFinished);
        EXPECT_EQ(c.fired, 1);
    }
    EXPECT_EQ(_CFRuntimeGetLiveObjectCount(), live);
}

TEST(RunLoop, TimersAndStopFromAnotherThread)
{
    Counter c;
    CFRunLoopTimerContext ctx{0, &c, nullptr, nullptr, nullptr};
    CFHolder<CFRunLoopTimerRef> once(
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.05, 0, 0, 0, &Counter::Timer, &ctx));
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddTimer(rl, once.get(), CFSTR("t"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("t"), 5, true), kCFRunLoopRunHandledSource);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(c.fired, 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(once.get())); // a one-shot timer leaves after firing

    Counter keep;
    CFHolder<CFRunLoopSourceRef> src(MakeSource(keep));
    CFRunLoopAddSource(rl, src.get(), kCFRunLoopDefaultMode);
    CFRunLoopStop(rl); // not running: no effect
    std::thread stopper([rl] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CFRunLoopStop(rl);
    });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
    stopper.join();
    CFRunLoopRemoveSource(rl, src.get(), kCFRunLoopDefaultMode);
}

TEST(URL, PartsAndRefusals)
{
    CFHolder<CFURLRef> u(
        CFURLCreateWithString(nullptr, CFSTR("https://us%40r:p%3Aw@[2001:db8::1]:8443/a%20b/c?x=1#f"), nullptr));
    ASSERT_TRUE(u);
    CFHolder<CFStringRef> scheme(CFURLCopyScheme(u.get())), host(CFURLCopyHostName(u.get())),
        path(CFURLCopyPath(u.get())), query(CFURLCopyQueryString(u.get(), nullptr)), user(CFURLCopyUserName(u.get())),
        pw(CFURLCopyPassword(u.get())), fs(CFURLCopyFileSystemPath(u.get(), kCFURLPOSIXPathStyle));
    EXPECT_STREQ(CFStringGetCStringPtr(scheme.get(), kCFStringEncodingUTF8), "https");
    EXPECT_STREQ(CFStringGetCStringPtr(host.get(), kCFStringEncodingUTF8), "2001:db8::1");
    EXPECT_EQ(CFURLGetPortNumber(u.get()), 8443);
    EXPECT_STREQ(CFStringGetCStringPtr(path.get(), kCFStringEncodingUTF8), "/a%20b/c");
    EXPECT_STREQ(CFStringGetCStringPtr(fs.get(), kCFStringEncodingUTF8), "/a b/c");
    EXPECT_STREQ(CFStringGetCStringPtr(query.get(), kCFStringEncodingUTF8), "x=1");
    EXPECT_STREQ(CFStringGetCStringPtr(user.get(), kCFStringEncodingUTF8), "us@r");
    EXPECT_STREQ(CFStringGetCStringPtr(pw.get(), kCFStringEncodingUTF8), "p:w");
    for (const char* bad : {"", "http://a b/", "http://x/\"", "http://x/%zz", "http://x/%4", "http://h:99999/",
                            "http://[::1/", "http://x/\x01"}) {
        CFHolder<CFStringRef> s(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8));
        CFHolder<CFURLRef> none(CFURLCreateWithString(nullptr, s.get(), nullptr));
        EXPECT_FALSE(none) << bad;
    }
    CFHolder<CFURLRef> plain(CFURLCreateWithString(nullptr, CFSTR("/tmp/x.pac"), nullptr));
    CFHolder<CFStringRef> noScheme(CFURLCopyScheme(plain.get()));
    EXPECT_FALSE(noScheme);
}

struct Reader {
    std::string data;
    int ends = 0, errors = 0;
    static void CallBack(CFReadStreamRef a_stream, CFStreamEventType a_type, void* a_info)
    {
        auto* r = static_cast<Reader*>(a_info);
        if (a_type == kCFStreamEventHasBytesAvailable) {
            UInt8 buf[1000];
            CFIndex n = CFReadStreamRead(a_stream, buf, sizeof buf);
            if (n > 0)
                r->data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        } else if (a_type == kCFStreamEventEndEncountered) {
            ++r->ends;
        } else if (a_type == kCFStreamEventErrorOccurred) {
            ++r->errors;
        }
    }
};

TEST(ReadStream, FileThroughTheRunLoop)
{
    char tmpl[] = "/tmp/cfstream-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string content(200000, 'x');
    content += "end";
    std::ofstream(tmpl) << content;
    CFHolder<CFStringRef> path(CFStringCreateWithCString(nullptr, tmpl, kCFStringEncodingUTF8));
    CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, false));
    CFHolder<CFReadStreamRef> stream(CFReadStreamCreateWithFile(nullptr, url.get()));
    Reader r;
    CFStreamClientContext ctx{0, &r, nullptr, nullptr, nullptr};
    ASSERT_TRUE(CFReadStreamSetClient(stream.get(), kCFStreamEventHasBytesAvailable | kCFStreamEventEndEncountered,
                                      &Reader::CallBack, &ctx));
    CFReadStreamScheduleWithRunLoop(stream.get(), CFRunLoopGetCurrent(), CFSTR("s"));
    ASSERT_TRUE(CFReadStreamOpen(stream.get()));
    for (int i = 0; i < 100000 && CFReadStreamGetStatus(stream.get()) != kCFStreamStatusAtEnd; ++i)
        CFRunLoopRunInMode(CFSTR("s"), 1, true);
    CFRunLoopRunInMode(CFSTR("s"), 0.05, false);
    EXPECT_EQ(r.data, content);
    EXPECT_EQ(r.ends, 1);
    CFReadStreamClose(stream.get());
    CFReadStreamUnscheduleFromRunLoop(stream.get(), CFRunLoopGetCurrent(), CFSTR("s"));
    unlink(tmpl);

    CFHolder<CFURLRef> missing(CFURLCreateWithString(nullptr, CFSTR("file:///nonexistent/x"), nullptr));
    CFHolder<CFReadStreamRef> none(CFReadStreamCreateWithFile(nullptr, missing.get()));
    EXPECT_FALSE(CFReadStreamOpen(none.get()));
    EXPECT_EQ(CFReadStreamGetStatus(none.get()), kCFStreamStatusError);
    EXPECT_EQ(CFReadStreamGetError(none.get()).domain, kCFStreamErrorDomainPOSIX);
}

} // namespace
