// The process log, its settings file, UException and the boundary helper.
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/ULogSettings.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

void LogAtTraceLevelsInTraceBuild(const std::function<int()>& a_count);

namespace {

struct QuietAsserts {
    QuietAsserts() { g_bAssertToSyslog = false; }
} g_quiet;

const char* const kPrefix = R"(\d{4}-\d{2}-\d{2},[ \d]\d:\d{2}:\d{2}:\d{3}, \d+,\d+,)";

std::vector<std::string> ReadLines(const fs::path& a_path)
{
    std::vector<std::string> lines;
    std::ifstream in(a_path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The items of the lines after the prefix, header lines ("0,,,, ====") left out.
std::vector<std::string> Items(const fs::path& a_path)
{
    std::vector<std::string> items;
    std::regex prefix(std::string("^") + kPrefix + "[^,]*, ");
    for (const std::string& line : ReadLines(a_path)) {
        std::smatch m;
        if (!std::regex_search(line, m, prefix)) {
            items.push_back("UNPARSED: " + line);
            continue;
        }
        std::string item = m.suffix();
        if (item.rfind("0,,,, ====", 0) == 0)
            continue;
        items.push_back(item);
    }
    return items;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/base-log-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_dir = tmpl;
        m_path = m_dir / "test.log";
        m_log.setParam("module_name", "tund");
        errorLog = &m_log;
    }
    void TearDown() override
    {
        errorLog = nullptr;
        m_log.Close();
        fs::remove_all(m_dir);
    }
    void OpenLog() { ASSERT_EQ(0, m_log.Open(m_path.c_str(), "a")); }
    // What a forked child does with the inherited log: close, reopen elsewhere, write one line.
    // Exit status: 1 close, 2 open, 4 write failed.
    [[noreturn]] void ReopenAndWriteInChild(const fs::path& a_path)
    {
        int rc = 0;
        if (m_log.Close() != 0)
            rc |= 1;
        if (m_log.Open(a_path.c_str(), "a") != 0)
            rc |= 2;
        if (m_log.WriteLogItem("child line\n") <= 0)
            rc |= 4;
        _exit(rc);
    }

    fs::path m_dir;
    fs::path m_path;
    UErrorLog m_log;
};

TEST_F(LogTest, LineFormat)
{
    OpenLog();
    ULOG(2, "%1, %2", "Connected", "gw.example");
    std::vector<std::string> lines = ReadLines(m_path);
    ASSERT_FALSE(lines.empty());
    std::regex line(std::string("^") + kPrefix + "tund, " +
                    R"(2, test_log\.cpp, \d+, TestBody, Connected, gw\.example$)");
    EXPECT_TRUE(std::regex_match(lines.back(), line)) << lines.back();
    // pid and thread id are this process's and this thread's
    std::string pid = ", " + std::to_string(getpid()) + ",";
    EXPECT_NE(std::string::npos, lines.back().find(pid + std::to_string(gettid()) + ",tund, ")) << lines.back();
    // the time is today's local time
    time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    char date[16];
    strftime(date, sizeof(date), "%Y-%m-%d", &tmNow);
    EXPECT_EQ(0u, lines.back().rfind(date, 0)) << lines.back();
    EXPECT_EQ(UErrorLog::FormatPrefix(0, 7, 12, 34, "m").Find(":007, 12,34,m, "), 19);
}

TEST_F(LogTest, HeadersFileModeAndReopen)
{
    OpenLog();
    struct stat st;
    ASSERT_EQ(0, stat(m_path.c_str(), &st));
    EXPECT_EQ(geteuid() == 0 ? 0644u : 0600u, st.st_mode & 0777u);
    std::vector<std::string> first = ReadLines(m_path);
    ASSERT_EQ(2u, first.size()) << "file header and start-up header";
    EXPECT_NE(std::string::npos, first[0].find("log file created"));
    EXPECT_NE(std::string::npos, first[1].find("tund started"));
    EXPECT_EQ(0, m_log.Open("/nonexistent/other.log", "a")) << "already open: kept";
    m_log.Close();
    OpenLog();
    std::vector<std::string> second = ReadLines(m_path);
    ASSERT_EQ(3u, second.size()) << "appending: only a new start-up header";
    EXPECT_NE(std::string::npos, second[2].find("tund started"));
    m_log.Close();
    EXPECT_NE(0, m_log.Open((m_dir / "missing" / "x.log").c_str(), "a"));
    EXPECT_EQ(-1, m_log.WriteLogItem("x\n")) << "no file open";
    fs::create_symlink(m_dir / "target", m_dir / "link.log");
    EXPECT_EQ(ELOOP, m_log.Open((m_dir / "link.log").c_str(), "a")) << "a link is not followed";
    EXPECT_FALSE(fs::exists(m_dir / "target"));
}

TEST_F(LogTest, ALogPathNamingNoPlainFileKeepsItsMode)
{
    // As /dev/null does when a program's log is pointed at it: the log's own mode is for files.
    ASSERT_EQ(0, mkfifo(m_path.c_str(), 0600));
    ASSERT_EQ(0, chmod(m_path.c_str(), 0666));
    const int reader = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, m_log.Open(m_path.c_str(), "a"));
    struct stat st;
    ASSERT_EQ(0, stat(m_path.c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 0777u);
    m_log.Close();
    close(reader);
}

TEST_F(LogTest, OnlyOnePlainFileIsOpened)
{
    // Judged on the opened descriptor: a second hard link, a named pipe (opened without blocking)
    // and a folder are refused, and nothing is written through them.
    m_log.setPlainFileOnly(true);
    std::ofstream(m_dir / "other").put('x');
    fs::create_hard_link(m_dir / "other", m_path);
    EXPECT_EQ(EMLINK, m_log.Open(m_path.c_str(), "a"));
    EXPECT_EQ(1u, fs::file_size(m_dir / "other"));
    fs::remove(m_path);
    ASSERT_EQ(0, mkfifo(m_path.c_str(), 0600));
    EXPECT_NE(0, m_log.Open(m_path.c_str(), "a"));
    fs::remove(m_path);
    EXPECT_NE(0, m_log.Open(m_dir.c_str(), "a"));
    OpenLog();
    EXPECT_GT(m_log.WriteLogItem("line\n"), 0);
}

TEST_F(LogTest, LevelTable)
{
    OpenLog();
    const int configured[] = {1, 2, 31, 48, 63, 80, 112, 113};
    const int messages[] = {1, 2, 48, 80, 112, 113};
    for (int c : configured) {
        m_log.SetLogLevel(c);
        for (int msg : messages) {
            int evaluated = 0;
            auto count = [&evaluated] { return ++evaluated; };
            ULOG(msg, "%1, %2, %3", "probe", c, msg);
            ULOG(msg, "%1", count());
            std::vector<std::string> items = Items(m_path);
            std::string want = std::to_string(msg) + ", test_log.cpp, ";
            bool written =
                !items.empty() && items.back().rfind(want, 0) == 0 &&
                items.back().find("probe, " + std::to_string(c) + ", " + std::to_string(msg)) == std::string::npos &&
                items.size() >= 2 &&
                items[items.size() - 2].find("probe, " + std::to_string(c) + ", " + std::to_string(msg)) !=
                    std::string::npos;
            // This file is built as every program but the command-line client is: no trace levels.
            const bool on = c >= msg && msg < LOGLEVEL_TRACE;
            EXPECT_EQ(on, written) << "configured " << c << ", message " << msg;
            EXPECT_EQ(on ? 1 : 0, evaluated) << "arguments are evaluated only when the level is on";
        }
    }
}

// The trace levels 80, 112 and 113 exist only in code built with BASE_TRACE_LOG (the
// command-line client's build); elsewhere even the highest configured level writes none and
// evaluates no argument of theirs.
TEST_F(LogTest, TraceLevelsOnlyInTheTraceBuild)
{
    m_log.SetLogLevel(LOGLEVEL_TRACE3);
    OpenLog();
    int evaluated = 0;
    auto count = [&evaluated] { return ++evaluated; };
    ULOG(LOGLEVEL_TRACE, "%1, %2", "plain build 80", count());
    ULOG_FN(LOGLEVEL_TRACE2, "Fn", "%1, %2", "plain build 112", count());
    ULOGF(LOGLEVEL_TRACE3, "plain build 113, %d", count());
    ERRORLOGLEVEL3("plain build 80 classic, %d", count());
    ERRORLOGLEVEL4("plain build 112 classic, %d", count());
    ULOG(LOGLEVEL_EXTENDED, "%1", "extended stays");
    EXPECT_EQ(0, evaluated);
    LogAtTraceLevelsInTraceBuild(count);
    EXPECT_EQ(5, evaluated);
    std::vector<std::string> items = Items(m_path);
    ASSERT_EQ(6u, items.size());
    EXPECT_NE(std::string::npos, items[0].find("extended stays"));
    const char* const traced[] = {"80, test_log_trace.cpp, ", "112, test_log_trace.cpp, ", "113, test_log_trace.cpp, ",
                                  "80, test_log_trace.cpp, ", "112, test_log_trace.cpp, "};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0u, items[i + 1].rfind(traced[i], 0)) << items[i + 1];
}

TEST_F(LogTest, RawLinesLevelChangesAndNullLog)
{
    OpenLog();
    m_log.SetLogLevel(1);
    ULOG_RAW("Starting %1", "Vettor");
    ERRORLOGLEVEL0("parser error %d", 7);
    ERRORLOGLEVEL2("extended %d", 1);
    ERRORLOGLEVEL4("trace %d", 1);
    m_log.SetLogLevel(0);
    EXPECT_EQ(1, m_log.GetLogLevel()) << "0 is stored as 1";
    m_log.SetLogLevel(48);
    ERRORLOGLEVEL2("extended %d", 2);
    EXPECT_EQ(static_cast<int>(strlen("ready line\n")), m_log.WriteLogItem("ready line\n"));
    std::vector<std::string> items = Items(m_path);
    std::vector<std::string> want = {
        "log level has been changed to 1",
        "0,,,, Starting Vettor",
        "1,,,, parser error 7",
        "log level has been changed to 48",
    };
    ASSERT_GE(items.size(), 6u);
    EXPECT_EQ("0,,,, log level has been changed to 1", items[0]);
    EXPECT_EQ("0,,,, Starting Vettor", items[1]);
    EXPECT_EQ("1,,,, parser error 7", items[2]);
    EXPECT_EQ("0,,,, log level has been changed to 48", items[3]);
    EXPECT_TRUE(std::regex_match(items[4], std::regex(R"(48, test_log\.cpp, \d+, TestBody, extended 2)"))) << items[4];
    EXPECT_EQ("ready line", items[5]);
    EXPECT_EQ(6u, items.size());

    errorLog = nullptr; // programs without a log: every call writes nothing
    ULOG(1, "%1", "lost");
    ULOG_RAW("lost");
    ERRORLOGLEVEL0("lost");
    UException e(-1, "EXCEPTION - %s", "lost");
    EXPECT_EQ(6u, Items(m_path).size());
}

TEST_F(LogTest, RotationOnThe50thWriteAfterTheSizeIsPassed)
{
    m_log.setMaxFileSize(2000);
    OpenLog();
    const std::string line(99, 'x');
    fs::path bak = m_path.string() + ".bak";
    for (int i = 1; i <= 49; ++i) {
        ASSERT_GT(m_log.WriteLogItem((std::to_string(i) + " " + line + "\n").c_str()), 0);
        ASSERT_FALSE(fs::exists(bak)) << "write " << i;
    }
    ASSERT_GT(fs::file_size(m_path), 2000u) << "the size was passed long before";
    m_log.WriteLogItem("50 last line of the old file\n");
    ASSERT_TRUE(fs::exists(bak));
    std::vector<std::string> old = Items(bak);
    ASSERT_EQ(50u, old.size());
    EXPECT_EQ("50 last line of the old file", old.back());
    EXPECT_TRUE(Items(m_path).empty()) << "a new file with only its header";
    // The next check comes 50 writes later and replaces the older backup.
    for (int i = 51; i <= 99; ++i)
        m_log.WriteLogItem((std::to_string(i) + " " + line + "\n").c_str());
    EXPECT_EQ(50u, Items(bak).size());
    EXPECT_EQ(49u, Items(m_path).size());
    m_log.WriteLogItem("100\n");
    std::vector<std::string> old2 = Items(bak);
    ASSERT_EQ(50u, old2.size());
    EXPECT_EQ("51 " + line, old2.front());
}

TEST_F(LogTest, NoRotationBelowTheSize)
{
    m_log.setParam("log_file_size", "1000000");
    EXPECT_EQ(1000000, m_log.getMaxFileSize());
    EXPECT_EQ(-1, m_log.setParam("log_file_size", "-4"));
    EXPECT_EQ(-1, m_log.setParam("no_such_param", "1"));
    OpenLog();
    for (int i = 0; i < 120; ++i)
        m_log.WriteLogItem("short\n");
    EXPECT_FALSE(fs::exists(m_path.string() + ".bak"));
}

TEST_F(LogTest, OpenTakesTheRotationSizeFromTheSettingsFile)
{
    const fs::path conf = m_dir / "v7adivirev.conf";
    std::ofstream(conf) << "default_log_level=63\nlog_file_size=2000\n";
    ULogSettings::setSettingsPath(conf.c_str());
    UErrorLog fromFile;
    EXPECT_EQ(0, fromFile.Open(m_path.c_str(), "a"));
    EXPECT_EQ(2000, fromFile.getMaxFileSize());
    const std::string line(99, 'x');
    for (int i = 0; i < 50; ++i)
        fromFile.WriteLogItem((line + "\n").c_str());
    EXPECT_TRUE(fs::exists(m_path.string() + ".bak")) << "rotated at the settings file's size";
    UErrorLog chosen;
    chosen.setParam("log_file_size", "7000");
    EXPECT_EQ(0, chosen.Open((m_dir / "other.log").c_str(), "a"));
    EXPECT_EQ(7000, chosen.getMaxFileSize()) << "the program's own choice stays";
    ULogSettings::setSettingsPath(nullptr);
}

// Two writers of one file (the desktop client and the plug-in): the second one's descriptor is
// still on the file the first has moved aside; it must change over, not move the new file over
// the backup.
TEST_F(LogTest, TwoWritersKeepOneWholeBackup)
{
    UErrorLog plugin;
    plugin.setParam("module_name", "plugin");
    m_log.setMaxFileSize(2000);
    plugin.setMaxFileSize(2000);
    OpenLog();
    ASSERT_EQ(0, plugin.Open(m_path.c_str(), "a"));
    const std::string line(99, 'x');
    const fs::path bak = m_path.string() + ".bak";
    for (int i = 0; i < 50; ++i)
        m_log.WriteLogItem(("client " + line + "\n").c_str());
    ASSERT_TRUE(fs::exists(bak));
    for (int i = 0; i < 50; ++i)
        plugin.WriteLogItem(("plugin " + line + "\n").c_str());
    std::vector<std::string> old = Items(bak);
    EXPECT_EQ(100u, old.size()) << "the backup holds the whole old file, and the lines written to it before the change";
    EXPECT_GT(fs::file_size(bak), 2000u);
    m_log.WriteLogItem("client after\n");
    plugin.WriteLogItem("plugin after\n");
    EXPECT_EQ((std::vector<std::string>{"client after", "plugin after"}), Items(m_path));
}

// Several command processes writing one log, each rotating by its own count: every backup left
// is a whole file (past the size), and no line is torn.
TEST_F(LogTest, ManyProcessesKeepOneWholeBackup)
{
    const long long kSize = 4000;
    std::vector<pid_t> pids;
    for (int p = 0; p < 6; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            UErrorLog log;
            log.setMaxFileSize(kSize);
            int rc = log.Open(m_path.c_str(), "a") == 0 ? 0 : 1;
            const std::string line = "p" + std::to_string(p) + " " + std::string(60, 'y') + "\n";
            for (int i = 0; i < 600 && rc == 0; ++i)
                if (log.WriteLogItem(line.c_str()) <= 0)
                    rc = 2;
            _exit(rc);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const fs::path bak = m_path.string() + ".bak";
    ASSERT_TRUE(fs::exists(bak));
    EXPECT_GT(static_cast<long long>(fs::file_size(bak)), kSize) << "the backup is a whole file";
    for (const fs::path& f : {bak, m_path})
        for (const std::string& item : Items(f))
            ASSERT_NE(0u, item.rfind("UNPARSED", 0)) << item;
}

TEST_F(LogTest, WholeLinesFromManyThreads)
{
    OpenLog();
    const int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            std::string payload(200 + t * 50, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                ULOG(2, "%1, %2, %3", t, i, payload);
        });
    for (auto& th : threads)
        th.join();
    std::regex line(std::string("^") + kPrefix +
                    R"(tund, 2, test_log\.cpp, \d+, operator\(\), (\d), (\d+), ([a-z]+)$)");
    std::map<int, int> perThread;
    int headers = 0;
    for (const std::string& l : ReadLines(m_path)) {
        std::smatch m;
        if (l.find("0,,,, ====") != std::string::npos) {
            ++headers;
            continue;
        }
        ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 120);
        int t = std::stoi(m[1]);
        EXPECT_EQ(std::string(200 + t * 50, static_cast<char>('a' + t)), m[3].str());
        ++perThread[t];
    }
    EXPECT_EQ(2, headers);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(kLines, perThread[t]) << "thread " << t;
}

TEST_F(LogTest, ACallerNeverWaitsForeverForTheLog)
{
    // A writer stuck in write() (a pipe nobody reads) holds the log; others give up in time.
    fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, m_log.Open(fifo.c_str(), "a"));
    m_log.setLockTimeout(200);
    std::atomic<bool> stuckDone{false};
    std::thread stuck([&] {
        std::string big(1 << 20, 'b');
        big += "\n";
        m_log.WriteLogItem(big.c_str());
        stuckDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(stuckDone.load()) << "the pipe holds less than the line";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, m_log.WriteLogItem("blocked caller\n"));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    // Drain the pipe so the stuck writer finishes.
    char buf[65536];
    while (!stuckDone.load()) {
        if (read(reader, buf, sizeof(buf)) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stuck.join();
    EXPECT_GT(m_log.WriteLogItem("after\n"), 0);
    close(reader);
}

TEST_F(LogTest, AForkedChildCanReopenWhileAnotherThreadHoldsTheLog)
{
    fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, m_log.Open(fifo.c_str(), "a"));
    m_log.setLockTimeout(200);
    std::atomic<bool> stuckDone{false};
    std::thread stuck([&] {
        std::string big(1 << 20, 'b');
        big += "\n";
        m_log.WriteLogItem(big.c_str());
        stuckDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::path childLog = m_dir / "child.log";
    pid_t pid = fork();
    if (pid == 0)
        ReopenAndWriteInChild(childLog);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    char buf[65536];
    while (!stuckDone.load())
        if (read(reader, buf, sizeof(buf)) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stuck.join();
    close(reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: close, 2: open, 4: write failed in the child";
    std::vector<std::string> items = Items(childLog);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ("child line", items.back());
}

// Threads that keep taking the log leave its inner mutex locked, or its condition waited on,
// at the moment of some fork; the child must not hang on them before fork() even returns.
TEST_F(LogTest, ForksWhileOtherThreadsKeepLogging)
{
    OpenLog();
    fs::path childLog = m_dir / "child.log";
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&] {
            while (!stop.load())
                m_log.WriteLogItem("busy\n");
        });
    int hung = 0, failed = 0;
    for (int i = 0; i < 60 && hung == 0; ++i) {
        pid_t pid = fork();
        if (pid == 0)
            ReopenAndWriteInChild(childLog);
        ASSERT_GT(pid, 0);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ++hung;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (hung == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            ++failed;
    }
    stop = true;
    for (auto& th : writers)
        th.join();
    EXPECT_EQ(0, hung) << "a child hung in the log's fork handler";
    EXPECT_EQ(0, failed);
}

TEST_F(LogTest, ExceptionsLogThemselves)
{
    OpenLog();
    m_log.SetLogLevel(1);
    UException full(22, "/src/dir/unit.cpp", "Unit::Run", 17, "EXCEPTION - %s, %s", "socket() failed", "refused");
    EXPECT_EQ(22, full.GetErrorCode());
    EXPECT_STREQ("EXCEPTION - socket() failed, refused", full.GetErrorMessage());
    UException shortForm(5, "EXCEPTION - %s", "short");
    UException noCode("EXCEPTION - %s", "plain");
    EXPECT_EQ(-1, noCode.GetErrorCode());
    UException def;
    UBreakException brk;
    EXPECT_EQ(-1, def.GetErrorCode());
    EXPECT_EQ(-1, brk.GetErrorCode());
    UException copy(full);
    EXPECT_EQ(22, copy.GetErrorCode());
    EXPECT_EQ(17, copy.GetLine());
    copy = "replaced";
    EXPECT_EQ(-1, copy.GetErrorCode());
    EXPECT_STREQ("replaced", copy.GetErrorMessage());
    std::string huge(10000, 'h');
    UException longOne(-1, "%s", huge.c_str());
    EXPECT_EQ(UException::MAX_MESSAGE, longOne.GetErrorMessage().GetLength());

    std::vector<std::string> items = Items(m_path);
    ASSERT_EQ(5u, items.size()) << "built with a message: logged; default, break and copies: not";
    EXPECT_EQ("1, unit.cpp, 17, Unit::Run, EXCEPTION - socket() failed, refused", items[1]);
    EXPECT_EQ("1, , 0, , EXCEPTION - short", items[2]);
    EXPECT_EQ("1, , 0, , EXCEPTION - plain", items[3]);

    try {
        UTHROW(-1, "EXCEPTION - %s", "thrown");
        FAIL();
    } catch (const UException& e) {
        EXPECT_STREQ("TestBody", e.GetFunction());
        EXPECT_NE(-1, e.GetFile().Find("test_log.cpp"));
        EXPECT_GT(e.GetLine(), 0);
    }
    int x = 0;
    EXPECT_EQ(&x, assert_null(&x));
    try {
        assert_null(static_cast<int*>(nullptr));
        FAIL();
    } catch (const UException& e) {
        EXPECT_EQ(-1, e.GetErrorCode());
        EXPECT_STREQ("pointer is NULL", e.GetErrorMessage());
    }
}

TEST_F(LogTest, BoundaryHelper)
{
    OpenLog();
    m_log.SetLogLevel(1);
    struct {
        const char* name;
        std::function<int()> body;
        int result;
        const char* caught; // the boundary's error line, or null
    } cases[] = {
        {"value", [] { return 7; }, 7, nullptr},
        {"break", []() -> int { throw UBreakException(); }, 0, nullptr},
        {"uexception", []() -> int { UTHROW(-1, "EXCEPTION - %s", "inner"); }, -1,
         "EXCEPTION caught: Op::Run() - EXCEPTION"},
        {"uexception with its code", []() -> int { UTHROW(5, "EXCEPTION - %s", "inner"); }, 5,
         "EXCEPTION caught: Op::Run() - EXCEPTION"},
        {"std", []() -> int { throw std::runtime_error("boom"); }, -1, "EXCEPTION caught: Op::Run() - EXCEPTION, boom"},
        {"other", []() -> int { throw 42; }, -1, "EXCEPTION caught: Op::Run() - EXCEPTION"},
    };
    for (const auto& c : cases) {
        size_t before = Items(m_path).size();
        EXPECT_EQ(c.result, uGuarded("Op::Run() - EXCEPTION", c.body)) << c.name;
        std::vector<std::string> items = Items(m_path);
        if (c.caught == nullptr) {
            EXPECT_EQ(before, items.size()) << c.name << ": nothing logged";
            continue;
        }
        ASSERT_FALSE(items.empty());
        EXPECT_TRUE(items.back().rfind("1, test_log.cpp, ", 0) == 0) << items.back();
        EXPECT_NE(std::string::npos, items.back().find(std::string(", ") + c.caught)) << items.back();
        EXPECT_NE(std::string::npos, items.back().find(", TestBody, ")) << "the caller's function: " << items.back();
    }
    bool ran = false;
    EXPECT_EQ(0, uGuarded("void", [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(LogTest, AssertionsReportAndContinue)
{
    OpenLog();
    int reached = 0;
    ASSERT(1 + 1 == 3);
    ++reached;
    ASSERT(reached == 1);
    EXPECT_EQ(1, reached);
    std::vector<std::string> items = Items(m_path);
    ASSERT_EQ(1u, items.size());
    EXPECT_TRUE(
        std::regex_match(items[0], std::regex(R"(1, test_log\.cpp, \d+, TestBody, Assertion failed, 1 \+ 1 == 3)")))
        << items[0];
}

// Runs a_fn with the effective ids of "nobody" when the tests run as root (in a child
// process, so this process keeps its ids); → a_fn's result, or -100 when the child failed.
int AsNonRoot(const std::function<int()>& a_fn)
{
    if (geteuid() != 0)
        return a_fn();
    pid_t pid = fork();
    if (pid == 0) {
        if (setegid(65534) != 0 || seteuid(65534) != 0)
            _exit(101);
        _exit(a_fn() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -100;
    int rc = WEXITSTATUS(status);
    return rc == 101 ? -100 : static_cast<signed char>(rc);
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/base-settings-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_dir = tmpl;
        chmod(tmpl, 0777); // the non-root child writes here
        m_path = m_dir / "Library" / "V7Adivirev" / ULogSettings::SETTINGS_FILE_NAME;
        ULogSettings::setSettingsPath(m_path.c_str());
    }
    void TearDown() override
    {
        ULogSettings::setSettingsPath(nullptr);
        fs::remove_all(m_dir);
    }
    void Write(const std::string& a_text)
    {
        fs::create_directories(m_path.parent_path());
        std::ofstream(m_path) << a_text;
    }
    std::string Read()
    {
        std::ifstream in(m_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path m_dir;
    fs::path m_path;
};

TEST_F(SettingsTest, LevelsFromTheFile)
{
    struct {
        const char* text;
        const char* module;
        int level;
    } cases[] = {
        {"", "tund", 63},
        {"default_log_level=31\n", "tund", 31},
        {"default_log_level=31\ntund_log_level=48\n", "tund", 48},
        {"default_log_level=31\ntund_log_level=48\n", "vexcli", 31},
        {"tund_log_level=2\n", "tund", 2},
        {"tund_log_level=2\n", "vettor", 63},
        {"default_log_level=abc\n", "tund", 63},
        {"tund_log_level=x\ndefault_log_level=31\n", "tund", 31},
        {" default_log_level=5\n", "tund", 63},
        {"xtund_log_level=5\n", "tund", 63},
        {"# comment\r\ndefault_log_level=48\r\nlog_file_size=100\r\n", "tund", 48},
        {"default_log_level=31", nullptr, 31},
    };
    for (const auto& c : cases) {
        Write(c.text);
        EXPECT_EQ(c.level, ULogSettings::getModuleLogLevel(c.module))
            << c.text << " / " << (c.module ? c.module : "(none)");
    }
    Write("default_log_level=48\ntund_log_level=2\n");
    EXPECT_EQ(48, ULogSettings::getLogLevel());
    EXPECT_EQ(5LL * 1024 * 1024, ULogSettings::getLogFileSize());
    Write("log_file_size=1048576\n");
    EXPECT_EQ(1048576, ULogSettings::getLogFileSize());
}

TEST_F(SettingsTest, MissingFileGivesDefaultAndIsCreated)
{
    if (geteuid() == 0) {
        EXPECT_EQ(63, ULogSettings::getModuleLogLevel("tund"));
        EXPECT_FALSE(fs::exists(m_path)) << "root writes no user settings";
    }
    EXPECT_EQ(63, AsNonRoot([] { return ULogSettings::getModuleLogLevel("tund"); }));
    ASSERT_TRUE(fs::exists(m_path));
    std::string text = Read();
    EXPECT_NE(std::string::npos, text.find("default_log_level=63\n"));
    EXPECT_EQ('#', text[0]) << "created from the commented template";
    EXPECT_EQ(63, ULogSettings::getModuleLogLevel("tund"));
}

// A file that exists but cannot be read is never replaced, and writing never follows a link:
// the user's own file stays as it is, and so does the file a link names.
TEST_F(SettingsTest, AFileThatCannotBeReadIsNeverReplaced)
{
    fs::create_directories(m_path.parent_path());
    fs::permissions(m_path.parent_path(), fs::perms::all);
    const fs::path target = m_dir / "elsewhere.conf";
    struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"link to a readable file",
         [&] {
             std::ofstream(target) << "default_log_level=31\n";
             fs::create_symlink(target, m_path);
         }},
        {"dangling link", [&] { fs::create_symlink(m_dir / "none.conf", m_path); }},
        {"file the user may not read",
         [&] {
             std::ofstream(m_path) << "default_log_level=31\n";
             fs::permissions(m_path, fs::perms::none);
         }},
    };
    for (const auto& c : cases) {
        fs::remove(m_path);
        fs::remove(target);
        c.make();
        const bool bLink = fs::is_symlink(m_path);
        EXPECT_EQ(63, AsNonRoot([] { return ULogSettings::getModuleLogLevel("tund"); })) << c.what;
        EXPECT_EQ(-1, AsNonRoot([] { return ULogSettings::setLogLevel(31); })) << c.what;
        EXPECT_EQ(bLink, fs::is_symlink(m_path)) << c.what << ": replaced";
        if (bLink && fs::exists(target)) {
            std::ifstream in(target);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ("default_log_level=31\n", text) << c.what << ": written through the link";
        }
        if (!bLink) {
            fs::permissions(m_path, fs::perms::owner_read);
            EXPECT_EQ("default_log_level=31\n", Read()) << c.what;
        }
    }
}

TEST_F(SettingsTest, SetLogLevelReplacesOrAppends)
{
    auto set = [](int a_nLevel, const char* a_pszModule) {
        return AsNonRoot([=] { return ULogSettings::setLogLevel(a_nLevel, a_pszModule); });
    };
    Write("# mine\ntund_log_level=2\ndefault_log_level=63\nlog_file_size=9\n");
    fs::permissions(m_path.parent_path(), fs::perms::all);
    if (geteuid() == 0) {
        EXPECT_EQ(0, ULogSettings::setLogLevel(31));
        EXPECT_EQ("# mine\ntund_log_level=2\ndefault_log_level=63\nlog_file_size=9\n", Read()) << "root: unchanged";
    }
    ASSERT_EQ(0, set(31, nullptr));
    EXPECT_EQ("# mine\ntund_log_level=2\ndefault_log_level=31\nlog_file_size=9\n", Read());
    Write("# mine\ntund_log_level=2");
    ASSERT_EQ(0, set(48, nullptr));
    EXPECT_EQ("# mine\ntund_log_level=2\ndefault_log_level=48\n", Read());
    ASSERT_EQ(0, set(31, "vexcli"));
    EXPECT_EQ(31, ULogSettings::getModuleLogLevel("vexcli"));
    EXPECT_EQ(2, ULogSettings::getModuleLogLevel("tund"));
    EXPECT_EQ(48, ULogSettings::getLogLevel());
    fs::create_directories(m_dir / "ro");
    fs::permissions(m_dir / "ro",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    ULogSettings::setSettingsPath((m_dir / "ro" / "x.conf").c_str());
    EXPECT_EQ(-1, set(31, nullptr)) << "a folder the user cannot write";
    fs::permissions(m_dir / "ro", fs::perms::owner_all);
}

} // namespace
