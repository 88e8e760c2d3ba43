// Log records from real log lines, the log filter, and the parser following files the base
// library's log writes (growth, rotation, the line cases it must not stall on).
#include <services/LogParser.h>
#include <services/LogRecord.h>

#include <base/UErrorLog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string tempPath(const char* a_pszName)
{
    return testing::TempDir() + "log_test_" + std::to_string(::getpid()) + "_" + a_pszName;
}

// A line as the log writer makes it.
std::string writtenLine(const char* a_pszItem)
{
    const std::string path = tempPath("one.log");
    std::remove(path.c_str());
    {
        UErrorLog log;
        log.setParam("module_name", "Deskgate");
        EXPECT_EQ(log.Open(path.c_str(), "w"), 0);
        log.WriteLogItem(a_pszItem);
    }
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        last = line; // after the writer's own first line
    std::remove(path.c_str());
    return last;
}

TEST(LogRecord, FieldsOfAWrittenLine)
{
    std::string line = writtenLine("2, tunnel.cpp, 42, Connect, connected to gw, port 443, at last\n");
    CLogRecord r(line.c_str(), "48");
    EXPECT_TRUE(CLogRecord::IsValidRecord(r.GetDate()));
    EXPECT_STREQ(r.GetModule(), "Deskgate");
    EXPECT_STREQ(r.GetProcessId(), std::to_string(::getpid()).c_str());
    EXPECT_STREQ(r.GetLogLevel(), "2");
    EXPECT_STREQ(r.GetLogLevelReal(), "2");
    EXPECT_STREQ(r.GetSrcFilename(), "tunnel.cpp");
    EXPECT_STREQ(r.GetLineNumber(), "42");
    EXPECT_STREQ(r.GetFunctionName(), "Connect");
    EXPECT_STREQ(r.GetMessage(), "connected to gw, port 443, at last");
    time_t t = 0;
    ASSERT_TRUE(r.GetFileTime(t));
    EXPECT_LT(std::abs(static_cast<long>(t - ::time(nullptr))), 5);

    // A one-digit hour is space-padded by the writer and trimmed here; local time.
    CLogRecord morning("2026-03-05, 9:07:08:123, 10,11,vettor, 1, a.cpp, 1, f, m", "48");
    EXPECT_STREQ(morning.GetTime(), "9:07:08:123");
    struct tm tm {};
    ASSERT_TRUE(morning.GetSystemTime(tm));
    EXPECT_EQ(tm.tm_hour, 9);
    EXPECT_EQ(tm.tm_year, 126);
    EXPECT_EQ(tm.tm_mon, 2);
    struct tm expect {};
    expect.tm_year = 126, expect.tm_mon = 2, expect.tm_mday = 5, expect.tm_hour = 9, expect.tm_min = 7,
    expect.tm_sec = 8, expect.tm_isdst = -1;
    ASSERT_TRUE(morning.GetFileTime(t));
    EXPECT_EQ(t, ::mktime(&expect));
}

TEST(LogRecord, ContinuationsAndShortLines)
{
    struct Case {
        const char* line;
        bool record;
    } cases[] = {
        {"2026-3-05,10:00:00:000, 1,2,m, 2, f, 1, g, x", false},
        {"26-03-05,10:00:00:000, 1,2,m, 2, f, 1, g, x", false},
        {"2026/03/05,10:00:00:000, 1,2,m, 2, f, 1, g, x", false},
        {"  a further line, of a message", false},
        {"2026-03-05,10:00:00:000, 1,2,m, 2, f, 1, g, x", true},
    };
    for (const Case& c : cases) {
        CLogRecord r(c.line, "2");
        EXPECT_EQ(*r.GetDate() != 0, c.record) << c.line;
        if (!c.record) {
            EXPECT_STREQ(r.GetMessage(), c.line); // untrimmed
            EXPECT_STREQ(r.GetLogLevel(), "2");
            EXPECT_STREQ(r.GetLogLevelReal(), "");
            time_t t;
            EXPECT_FALSE(r.GetFileTime(t));
        }
    }
    CLogRecord five("2026-03-05,10:00:00:000, 1,2,mod, 2", "48");
    EXPECT_STREQ(five.GetModule(), "mod");
    EXPECT_STREQ(five.GetLogLevel(), "");
    EXPECT_STREQ(five.GetSrcFilename(), "");
    EXPECT_STREQ(five.GetMessage(), "");

    CString out("kept ");
    CLogRecord::Move2ItemReturnStr(3, "a,b", out);
    EXPECT_STREQ(out, "kept");
}

TEST(LogFilter, Table)
{
    CLogRecord l2("2026-03-05,10:00:00:000, 1,2,tund, 2, f, 1, g, x", "48");
    CLogRecord l48("2026-03-05,10:00:00:000, 1,2,Deskgate, 48, f, 1, g, x", "48");
    CLogRecord l112("2026-03-05,10:00:00:000, 1,2,tund, 112, f, 1, g, x", "48");
    CLogRecord cont("continued", "2");
    CLogRecord noMs("2026-03-05,10:00:00, 1,2,tund, 2, f, 1, g, x", "48");
    time_t t = 0;
    ASSERT_TRUE(l2.GetFileTime(t));

    CLogFilter f;
    EXPECT_TRUE(f.Test(l2));
    EXPECT_TRUE(f.Test(l48));
    EXPECT_FALSE(f.Test(l112));
    EXPECT_TRUE(f.Test(cont));
    EXPECT_TRUE(f.Test(noMs));
    EXPECT_EQ(f.IncludedLevels(), (std::vector<CString>{"0", "1", "2", "48", "80"}));

    f.ExcludeLogLevel(48);
    EXPECT_FALSE(f.Test(l48));
    f.IncludeLogLevel(48);
    EXPECT_EQ(f.IncludedLevels(), (std::vector<CString>{"0", "1", "2", "80", "48"}));
    EXPECT_TRUE(f.ExcludedLevels().empty());

    f.IncludeModule("Deskgate");
    EXPECT_FALSE(f.Test(l2));
    EXPECT_TRUE(f.Test(l48));
    f.IncludeModule("");
    f.ExcludeModule("tund");
    EXPECT_FALSE(f.Test(l2));
    f.IncludeModule("tund");
    EXPECT_TRUE(f.Test(l2));

    f.SetTimeRange(t, 0);
    EXPECT_TRUE(f.Test(l2));
    EXPECT_FALSE(f.Test(cont));
    EXPECT_FALSE(f.Test(noMs));
    f.SetTimeRange(t + 1, 0);
    EXPECT_FALSE(f.Test(l2));
    f.SetTimeRange(0, t);
    EXPECT_TRUE(f.Test(l2));
    f.SetTimeRange(0, t - 1);
    EXPECT_FALSE(f.Test(l2));

    CLogFilter copy(f);
    EXPECT_FALSE(copy.Test(l2));
    copy.Reset();
    EXPECT_TRUE(copy.Test(l2));
    EXPECT_FALSE(f.Test(l2));
}

// Records every event with the number of shown records at that moment.
class RecordingParser : public CLogParser {
public:
    using CLogParser::CLogParser;
    ~RecordingParser() override { StopWorker(); }

    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<int, int>> events;

    void LogParserEvent(int a_nEvent) override
    {
        int count = GetLogRecordCount();
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(a_nEvent, count);
        cond.notify_all();
    }
    // Waits until an event satisfies the condition; the events so far.
    template <class F>
    bool waitFor(F a_pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(10), [&] {
            for (auto& e : events)
                if (a_pred(e))
                    return true;
            return false;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
    std::vector<std::pair<int, int>> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

std::string recordLine(int a_i)
{
    return "2026-03-05,10:00:00:000, 1,2,mod" + std::to_string(a_i % 3) + ", 2, f.cpp, 1, g, line " +
           std::to_string(a_i) + "\n";
}

void append(const std::string& a_path, const std::string& a_text)
{
    std::ofstream(a_path, std::ios::app) << a_text;
}

TEST(LogParser, LongReadRaisesRefreshEvery801Lines)
{
    const std::string path = tempPath("2000.log");
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += recordLine(i);
    std::ofstream(path) << text;
    CLogFilter filter;
    RecordingParser parser(filter);
    ASSERT_TRUE(parser.Open(path.c_str()));
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e.first == LogParserRecordsAdded; }));
    EXPECT_EQ(parser.snapshot(), (std::vector<std::pair<int, int>>{{1, 801}, {1, 1602}, {1, 2000}, {0, 2000}}));
    std::vector<CString> modules;
    parser.GetModules(modules);
    EXPECT_EQ(modules, (std::vector<CString>{"mod0", "mod1", "mod2"}));
    CLogRecord* r = nullptr;
    ASSERT_TRUE(parser.GetLogRecord(1999, r));
    EXPECT_STREQ(r->GetMessage(), "line 1999");
    EXPECT_FALSE(parser.GetLogRecord(2000, r));
    EXPECT_EQ(r, nullptr);
    EXPECT_FALSE(parser.GetLogRecord(-1, r));
    EXPECT_FALSE(parser.Open(path.c_str())); // a second Open without Close
    parser.clear();
    EXPECT_TRUE(parser.Close());
    EXPECT_EQ(parser.snapshot(), (std::vector<std::pair<int, int>>{{1, 0}}));
    std::remove(path.c_str());
}

TEST(LogParser, FollowsGrowthFilterAndRotationOfTheWriter)
{
    const std::string path = tempPath("rotating.log");
    std::remove(path.c_str());
    std::remove((path + ".bak").c_str());
    UErrorLog writer;
    writer.setParam("module_name", "Deskgate");
    ASSERT_EQ(writer.Open(path.c_str(), "a"), 0);
    writer.WriteLogItem("2, a.cpp, 1, f, first\n");
    writer.WriteLogItem("48, a.cpp, 2, f, second\ncontinued\n");

    CLogFilter filter;
    RecordingParser parser(filter);
    parser.SetUpdateInterval(20000);
    EXPECT_FALSE(parser.Open((path + ".missing").c_str()));
    ASSERT_TRUE(parser.Open(path.c_str()));
    // The writer's own two first lines, then the two records and the continuation.
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e == std::pair<int, int>{0, 5}; }));
    CLogRecord* r = nullptr;
    ASSERT_TRUE(parser.GetLogRecord(4, r));
    EXPECT_STREQ(r->GetMessage(), "continued");
    EXPECT_STREQ(r->GetLogLevel(), "48"); // inherited
    time_t first, last;
    EXPECT_TRUE(parser.GetTimeRange(first, last));

    parser.clear();
    writer.WriteLogItem("1, a.cpp, 3, f, third\n");
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e == std::pair<int, int>{0, 6}; }));

    filter.ExcludeLogLevel(48);
    parser.ApplyFilter();
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e == std::pair<int, int>{1, 4}; }));
    filter.Reset();
    parser.ApplyFilter();
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e == std::pair<int, int>{1, 6}; }));

    // Rotation: past its size the writer moves the file aside and starts a new one.
    writer.setMaxFileSize(1);
    parser.clear();
    for (int i = 0; i < UErrorLog::ROTATION_CHECK_INTERVAL; ++i)
        writer.WriteLogItem("2, a.cpp, 4, f, old\n");
    writer.WriteLogItem("2, a.cpp, 5, f, after rotation\n");
    auto messages = [&] {
        std::vector<std::string> all;
        CLogRecord* p = nullptr;
        for (int i = 0; parser.GetLogRecord(i, p); ++i)
            all.emplace_back(p->GetMessage());
        return all;
    };
    ASSERT_TRUE(parser.waitFor([&](auto&) {
        auto all = messages();
        return !all.empty() && all.back() == "after rotation";
    }));
    for (const std::string& m : messages())
        EXPECT_NE(m, "first"); // the old content is gone
    parser.Close();
    writer.Close();
    std::remove(path.c_str());
    std::remove((path + ".bak").c_str());
}

TEST(LogParser, HalfWrittenAndOverlongLines)
{
    const std::string path = tempPath("partial.log");
    std::ofstream(path) << recordLine(1) << "2026-03-05,10:00:00:000, 1,2,mod, 2, f.cpp, 1, g, hal";
    CLogFilter filter;
    RecordingParser parser(filter);
    parser.SetUpdateInterval(20000);
    ASSERT_TRUE(parser.Open(path.c_str()));
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e.first == 0; }));
    EXPECT_EQ(parser.GetLogRecordCount(), 1);
    parser.clear();
    append(path, "ves\n" + std::string(12000, 'x') + "\n" + std::string(10239, 'y') + "\n" + recordLine(3));
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e.first == 0 && e.second == 3; }));
    CLogRecord* r = nullptr;
    ASSERT_TRUE(parser.GetLogRecord(1, r));
    EXPECT_STREQ(r->GetMessage(), "halves");
    ASSERT_TRUE(parser.GetLogRecord(2, r));
    EXPECT_STREQ(r->GetMessage(), "line 3");
    parser.Close();
    std::remove(path.c_str());
}

TEST(LogParser, TimeRangeOfContinuationsOnly)
{
    const std::string path = tempPath("cont.log");
    std::ofstream(path) << "just text\nmore text\n\n";
    CLogFilter filter;
    RecordingParser parser(filter);
    ASSERT_TRUE(parser.Open(path.c_str()));
    ASSERT_TRUE(parser.waitFor([](auto& e) { return e.first == 0; }));
    EXPECT_EQ(parser.GetLogRecordCount(), 2); // the empty line gives none
    time_t a, b;
    EXPECT_FALSE(parser.GetTimeRange(a, b));
    parser.Close();
    std::remove(path.c_str());
}

} // namespace
