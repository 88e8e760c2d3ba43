// The posture server's pure parts: dotted versions, the expression parser over a fake process
// list, the process checker on the real process table, the logout reasons, session tokens.
#include "TestLog.h"

#include <posture/CheckerBase.h>
#include <posture/DynamicLib.h>
#include <posture/OesisChecker.h>
#include <posture/ProcessChecker.h>
#include <posture/UVersion.h>
#include <posture/VettorActions.h>
#include <posture/ZtgSession.h>

#include <base/UErrorLog.h>
#include <fcntl.h>
#include <base/UException.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using posturetest::TestLog;

TEST(Version, Table)
{
    struct Case {
        const char* text;
        unsigned count;
        const char* value;  // toString('.') when valid
        const char* reason; // when not
    };
    const Case cases[] = {
        {"1.2.3.4", 4, "1.2.3.4", nullptr},
        {"1.2.3.4", 3, nullptr, "wrong number of elements"},
        {"1,2,3,4", 4, "1.2.3.4", nullptr},
        {"1..2.3.4", 4, "1.2.3.4", nullptr},
        {".1.2.3.4", 4, "1.2.3.4", nullptr},
        {"1.2.3.4.", 4, "1.2.3.4", nullptr},
        {"65535.0.0.0", 4, "65535.0.0.0", nullptr},
        {"65536.0.0.0", 4, nullptr, "element #0 is invalid"},
        {"1.2.99999.4", 4, nullptr, "element #2 is invalid"},
        {"11111.22222.33333.4444", 4, "11111.22222.33333.4444", nullptr},    // 22 characters
        {"11111.22222.33333.44444", 4, "11111.22222.33333.44444", nullptr},  // 23
        {"11111.22222.33333.444444", 4, nullptr, "input value is too long"}, // 24
        {"1.2.3.a", 4, nullptr, "invalid characters"},
        {"1.2. 3.4", 4, nullptr, "invalid characters"},
        {"", 4, nullptr, "invalid characters"},
        {"1.2.3.4", 0, nullptr, "0 length strings are not allowed"},
        {"01.002.3.4", 4, "1.2.3.4", nullptr},
        {"...", 1, nullptr, "wrong number of elements"},
    };
    TestLog log;
    for (const Case& c : cases) {
        q7::Version v;
        CString reason;
        const bool ok = q7::Version::parseInternal(c.text, v, reason, c.count);
        EXPECT_EQ(ok, c.value != nullptr) << c.text;
        EXPECT_EQ(q7::Version::isValid(c.text, c.count), ok) << c.text;
        if (ok) {
            EXPECT_STREQ(v.toString('.'), c.value) << c.text;
            EXPECT_STREQ(q7::Version::parse(c.text, c.count).toString('.'), c.value);
        } else {
            EXPECT_STREQ(reason, c.reason) << c.text;
            try {
                q7::Version::parse(c.text, c.count);
                ADD_FAILURE() << c.text << " parsed";
            } catch (const UException& e) {
                EXPECT_EQ(e.GetErrorCode(), -1);
                EXPECT_NE(std::string(e.GetErrorMessage())
                              .find(std::string("input data is not valid, ") + c.text + ", " + c.reason),
                          std::string::npos)
                    << e.GetErrorMessage();
            }
        }
    }
    EXPECT_STREQ(q7::Version().toString('.'), "");
    EXPECT_STREQ(q7::Version::parse("7245.2023.1006.1", 4).toString('-'), "7245-2023-1006-1");
}

TEST(Version, Comparison)
{
    auto v = [](const char* a_text) { return q7::Version::parse(a_text, 4); };
    EXPECT_TRUE(v("1.2.3.4") == v("1,2,3,4"));
    EXPECT_TRUE(v("1.2.3.4") < v("1.2.3.5"));
    EXPECT_TRUE(v("1.10.0.0") > v("1.9.65535.65535")) << "numbers, not texts";
    EXPECT_TRUE(v("2.0.0.0") > v("1.99.99.99"));
    EXPECT_TRUE(q7::Version::parse("1.2.3", 3) < v("1.2.3.0")) << "a prefix comes first";
    EXPECT_FALSE(v("7245.2023.1006.1") < v("7245.2023.1006.1"));
}

// The parser on a fixed name list.
class FakeInspector : public ProcessCheckerInspector {
public:
    FakeInspector()
    {
        for (const char* n : {"launchd", "Finder", "Safari", "kernel_task", "Dock", "sshd", "aliceprocess"})
            m_processNames.Add(n);
    }
};

TEST(ExpressionParser, Table)
{
    struct Case {
        const char* expr;
        int result;
        const char* log; // a text the log must hold
    };
    const Case cases[] = {
        {"\"Finder\"", 1, " process found!"},
        {"Finder", 1, nullptr},
        {"NOT \"Finder\"", 0, nullptr},
        {"not Finder", 0, nullptr},
        {"\"Finder\" AND NOT \"Nothing\"", 1, nullptr},
        {"\"Nothing\" AND NOT \"Finder\"", 0, nullptr},
        {"Finder and not Zzz", 1, nullptr},
        {"Finder and not Nothing", -100, "Operator NOT without AND/OR"}, // "Nothing" reads as NOT "ing"
        {"Finder ANDNOT Zzz", 1, nullptr},                               // keywords are prefixes
        {"\"Finder\" OR \"x\" AND (\"Safari\"", 1, nullptr},             // ends at the true OR pair
        {"\"Nothing\" AND \"Finder\" OR \"Safari\"", 0, nullptr},        // no precedence
        {"\"Nothing\" OR \"Finder\"", 1, nullptr},
        {"\"Nothing\" OR NOT \"Finder\"", 0, nullptr},
        {"\"Nothing\" OR NOT \"Nobody\"", 1, nullptr},
        {"(\"Nothing\" OR \"Dock\") AND \"sshd\"", 1, nullptr},
        {"\"sshd\" AND (\"Nothing\" OR \"Dock\")", 1, nullptr},
        {"\"sshd\" AND (\"Nothing\" OR \"Nobody\")", 0, nullptr},
        {"\"Finder\" \"Safari\"", -100, "Operator is midded"},
        {"\"Finder\" NOT \"Safari\"", -100, "Operator NOT without AND/OR"},
        {"(\"Finder\"", -100, "brackets have been not found"},
        {"\"Finder", -100, "double quotes have been not found"},
        {"\"F*\"", 1, nullptr},
        {"\"*task\"", 1, nullptr},
        {"\"S?fari\"", 1, nullptr},
        {"\"[DF]ock\"", 1, nullptr},
        {"\"finder\"", 0, " process NOT found!"}, // case-sensitive
        {"\"F\\inder\"", 0, nullptr},             // backslash is an ordinary character
        {"", -1, nullptr},
        {"   ", -1, nullptr},
        {"\"Finder\" AND", 1, nullptr}, // a trailing operator is ignored
        {"notxd", 1, nullptr},          // NOT, the "x" skipped, item "d"
        {"notxF*", 0, nullptr},
        {"notxQ", 1, nullptr},
        {"\"alice\\\"process\"", 0, nullptr}, // an escaped quote stays in the item
    };
    for (const Case& c : cases) {
        TestLog log;
        FakeInspector inspector;
        EXPECT_EQ(inspector.Parse(c.expr), c.result) << c.expr;
        if (c.log != nullptr) {
            EXPECT_NE(log.text().find(c.log), std::string::npos) << c.expr << "\n" << log.text();
        }
    }
}

TEST(ExpressionParser, ItemsBehindAnEarlyExitAreNeverMatched)
{
    class Counting : public FakeInspector {
    public:
        int CheckItem(CString a_item) override
        {
            ++m_nCalls;
            return FakeInspector::CheckItem(a_item);
        }
        int m_nCalls = 0;
    };
    Counting c;
    EXPECT_EQ(c.Parse("\"Nothing\" AND \"Finder\" AND \"Safari\" AND \"Dock\""), 0);
    EXPECT_EQ(c.m_nCalls, 2);
    Counting d;
    EXPECT_EQ(d.Parse("\"Finder\" OR \"Safari\" OR \"Dock\""), 1);
    EXPECT_EQ(d.m_nCalls, 2);
}

TEST(ExpressionParser, MatcherErrorIsNeitherTrueNorFalse)
{
    class Broken : public FakeInspector {
    public:
        int CheckItem(CString a_item) override
        {
            return a_item == "bad" ? EXP_PARSER_ERROR : FakeInspector::CheckItem(a_item);
        }
    };
    Broken b;
    EXPECT_EQ(b.Parse("bad"), EXP_PARSER_ERROR);
    EXPECT_EQ(b.Parse("bad AND Finder"), 0);
    EXPECT_EQ(b.Parse("bad OR Finder"), 1);
    EXPECT_EQ(b.Parse("Finder AND NOT bad"), 0);
    EXPECT_EQ(b.Parse("Zzz OR NOT bad"), 0);
    EXPECT_EQ(b.Parse("Finder OR NOT bad"), 1);
}

// A copy of sleep under a long name, found by the short name the process table keeps.
TEST(ProcessChecker, CopiedSleepFoundByItsShortName)
{
    char tmpl[] = "/tmp/procckXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/vettorprobe_sleeper";
    std::filesystem::copy_file("/bin/sleep", path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto run = [](const std::string& a_request, std::string& a_output) {
        ProcessChecker checker(std::vector<char>(a_request.begin(), a_request.end()));
        std::vector<char> out;
        const bool verdict = checker.DoRun(checker.m_request, out);
        a_output.assign(out.begin(), out.end());
        return verdict;
    };
    std::string out;
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        found = run("%22vettorprobe_sle%22", out);
        if (!found)
            ::usleep(10000);
    }
    TestLog log;
    EXPECT_TRUE(found) << "the 15-character short name, percent-encoded quotes";
    EXPECT_EQ(out, "result=1");
    EXPECT_FALSE(run("\"vettorprobe_sleeper\"", out)) << "the full name is not in the table";
    EXPECT_EQ(out, "result=0");
    EXPECT_TRUE(run("  vettorprobe_s*  AND NOT \"nosuchprocess\" ", out));
    EXPECT_FALSE(run("", out));
    EXPECT_EQ(out, "result=0");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(run("\"vettorprobe_sle\"", out)) << "gone with its process";
    const std::string text = log.text();
    EXPECT_NE(text.find("0,,,, Checking for processes..."), std::string::npos);
    EXPECT_NE(text.find("DoRun(), Passed"), std::string::npos) << text;
    EXPECT_NE(text.find("1, ProcessChecker.cpp"), std::string::npos) << "Failed at level 1";
    std::filesystem::remove_all(tmpl);
}

TEST(CheckDispatch, ReasonsAndCheckers)
{
    const std::pair<uint32_t, uint32_t> reasons[] = {{0, 0x6004}, {1, 0x6003}, {2, 0x6005}, {3, 0x6006}, {4, 0x6007},
                                                     {5, 6},      {6, 0x6005}, {7, 6},      {65535, 6}};
    for (const auto& [type, reason] : reasons)
        EXPECT_EQ(LogoutReasonForCheckType(type), reason) << type;
    TestLog log;
    EXPECT_EQ(MakeChecker(0, {})->CheckType(), 0u);
    const std::string files = "x&count=0";
    EXPECT_EQ(MakeChecker(1, std::vector<char>(files.begin(), files.end()))->CheckType(), 1u);
    EXPECT_EQ(MakeChecker(3, {})->CheckType(), 3u);
    EXPECT_EQ(MakeChecker(4, {})->CheckType(), 4u);
    // The entry count is bounded by what a request can name.
    const std::string most = "x&count=10240&name1=%2F";
    std::shared_ptr<CheckerBase> files10240 = MakeChecker(1, std::vector<char>(most.begin(), most.end()));
    EXPECT_FALSE(files10240->DoRun(files10240->m_request, files10240->m_output));
    const std::string report(files10240->m_output.begin(), files10240->m_output.end());
    EXPECT_EQ(report.substr(0, 40), "name_0=%2F&size_0=-1&exist_0=false&name_");
    EXPECT_EQ(report.substr(report.size() - 55), "name_10239=&size_10239=-1&exist_10239=false&count=10240");
    for (const char* text : {"x&count=10241", "x&count=2147483647", "x&Count=1", "count=1"}) {
        const std::string request = text;
        try {
            MakeChecker(1, std::vector<char>(request.begin(), request.end()));
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "FileChecker() - bad expression from server\n") << text;
        }
    }
    for (uint32_t type : {5u, 7u, 0xFFFFu}) {
        try {
            MakeChecker(type, {});
            ADD_FAILURE() << type;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown checker type.");
        }
    }
}

TEST(ZtgSession, UrlSplitAndTokens)
{
    ZtgSession s("sid", "https://gw.example.test:8443/portal", nullptr);
    EXPECT_EQ(s.m_scheme, 2u);
    EXPECT_STREQ(s.m_host, "gw.example.test");
    EXPECT_EQ(s.m_port, 8443u);
    EXPECT_STREQ(s.m_path, "/portal");
    EXPECT_EQ(s.m_recurringCheckPath, "");
    ZtgSession plain(nullptr, "http://192.0.2.1", "abc");
    EXPECT_EQ(plain.m_port, 80u);
    EXPECT_EQ(plain.m_recurringCheckPath, "/rovir/q7_recurring_check.eui?nonce=abc");
    ZtgSession bad("sid", "https://gw.example.test:70000/", nullptr);
    EXPECT_EQ(bad.m_scheme, 0u) << "a port above 65535 is no port";
    EXPECT_EQ(bad.m_port, 0u);
    ZtgSession copy(plain);
    EXPECT_EQ(copy.m_nonce, "abc");

    for (const char* good : {"5e55c0de", "a-b_c.d~e=f+g/h%2F", "!#$&'()*,:<>?@[]^`{|}"})
        EXPECT_TRUE(IsSafeSessionToken(good)) << good;
    for (const char* bad_ : {"", "a b", "a;b", "a\r\nb", "a\tb", "\x7f", "caf\xc3\xa9"})
        EXPECT_FALSE(IsSafeSessionToken(bad_)) << bad_;
    EXPECT_EQ(LastEight("0123456789abcdef"), "89abcdef");
    EXPECT_EQ(LastEight("abc"), "abc");
}

// The nonce is the session's before the data count is read: a refused data count keeps it.
TEST(CheckDispatch, NonceStoredBeforeTheDataCount)
{
    auto u32 = [](uint32_t a_n) { return std::string(reinterpret_cast<const char*>(&a_n), 4); };
    struct Case {
        std::string request;
        std::string path; // the recurring-check path afterwards
    };
    const Case cases[] = {
        {u32(0) + u32(0x10000) + u32(5) + "n0nce" + u32(10240), "/rovir/q7_recurring_check.eui?nonce=n0nce"},
        {u32(0) + u32(0x10000) + u32(0) + u32(10240), ""},
        {u32(0) + u32(0) + u32(10240), ""},
    };
    TestLog log;
    for (const Case& c : cases) {
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::write(in[1], c.request.data(), c.request.size()), static_cast<ssize_t>(c.request.size()));
        VettorTimers timers;
        timers.afterCheck = std::chrono::milliseconds(0);
        VettorPosixPipe pipe(ZtgSession("5e55c0de", "https://192.0.2.1", nullptr), in[0], out[1], timers);
        pipe.Run();
        EXPECT_EQ(pipe.session().m_recurringCheckPath, c.path);
        EXPECT_TRUE(pipe.keptCheckers().empty());
        ::close(in[1]);
        ::close(out[0]);
    }
}

std::string FakeOesis(const std::string& a_variant, int a_nApi)
{
    return std::string(FAKE_OESIS_DIR) + "/libfake_oesis_" + a_variant + "_" + std::to_string(a_nApi) + ".so";
}

std::string Thrown(const std::function<void()>& a_f)
{
    try {
        a_f();
    } catch (const UException& e) {
        return e.GetErrorMessage().toStdString();
    }
    return "nothing thrown";
}

TEST(DynamicLib, LoaderErrors)
{
    TestLog log;
    const std::string missing = Thrown([] { DynamicLib lib("/nonexistent/OesisInspector.dylib"); });
    EXPECT_EQ(
        missing.rfind(
            "EXCEPTION - Failed to load library (file, error description), /nonexistent/OesisInspector.dylib, ", 0),
        0u)
        << missing;
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << "the loader's text: " << missing;
    DynamicLib lib(FakeOesis("nocreate", 3).c_str());
    EXPECT_NE(lib.Get("DeleteInspector"), nullptr);
    EXPECT_EQ(Thrown([&] { lib.Get(nullptr); }), "EXCEPTION - Invalid argument value a_szName");
    const std::string symbol = Thrown([&] { lib.Get("CreateInspector"); });
    EXPECT_EQ(
        symbol.rfind("EXCEPTION - Failed to get library symbol (symbol name, error description), CreateInspector, ", 0),
        0u)
        << symbol;
    EXPECT_NE(symbol.find("undefined symbol"), std::string::npos) << symbol;
    EXPECT_NE(log.text().find(symbol), std::string::npos) << "built exceptions are logged";
}

// For a privileged process: a library that anyone but root could have written is refused.
TEST(DynamicLib, RootOnlyRefusesWhatOthersCanWrite)
{
    TestLog log;
    char tmpl[] = "/tmp/oesisrootXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string file = dir + "/OesisInspector.dylib";
    std::filesystem::copy_file(FakeOesis("ok", 3), file);
    ::chmod(file.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    // /tmp is writable by everyone, so nothing below it passes; the file's own mode is tested first.
    ::chmod(file.c_str(), 0775);
    EXPECT_NE(Thrown([&] {
                  DynamicLib lib(file.c_str(), true);
              }).find(", " + file + ", not a regular file owned and writable by root alone"),
              std::string::npos);
    ::chmod(file.c_str(), 0755);
    const std::string reason = ::geteuid() == 0 ? "in a folder not owned and writable by root alone"
                                                : "not a regular file owned and writable by root alone";
    EXPECT_NE(Thrown([&] { DynamicLib lib(file.c_str(), true); }).find(reason), std::string::npos);
    EXPECT_NE(Thrown([&] { DynamicLib lib((dir + "/missing.dylib").c_str(), true); }).find("no such file"),
              std::string::npos);
    EXPECT_EQ(Thrown([&] { DynamicLib lib(file.c_str(), false); }), "nothing thrown");
    std::filesystem::remove_all(dir);
}

TEST(OesisChecker, InspectorObjectsAndAnswers)
{
    TestLog log;
    struct Case {
        const char* variant;
        int api;
        bool verdict;
        std::string output;
    };
    const std::string request = "policy\0bytes";
    const Case cases[] = {
        {"ok", 3, true, "OESIS API 3 answer to " + request},    {"ok", 4, true, "OESIS API 4 answer to " + request},
        {"twice", 4, true, "OESIS API 4 answer to " + request}, {"silent", 3, true, ""},
        {"fail", 3, false, "OESIS API 3 answer to " + request},
    };
    for (const Case& c : cases) {
        auto lib = std::make_shared<DynamicLib>(FakeOesis(c.variant, c.api).c_str());
        OesisChecker checker(std::vector<char>(request.begin(), request.end()), lib, c.api);
        EXPECT_EQ(checker.CheckType(), c.api == 4 ? 6u : 2u);
        for (int run = 0; run < 2; ++run) {
            std::vector<char> output = {'o', 'l', 'd'};
            if (c.output.empty())
                output.clear();
            EXPECT_EQ(checker.DoRun(checker.m_request, output), c.verdict) << c.variant;
            EXPECT_EQ(std::string(output.begin(), output.end()), c.output) << c.variant;
        }
    }
    // A continuous check re-runs the same object: its answers may change.
    auto flip = std::make_shared<DynamicLib>(FakeOesis("flip", 4).c_str());
    OesisChecker checker({'r'}, flip, 4);
    EXPECT_TRUE(checker.DoRun(checker.m_request, checker.m_output));
    EXPECT_FALSE(checker.DoRun(checker.m_request, checker.m_output));

    auto null = std::make_shared<DynamicLib>(FakeOesis("null", 3).c_str());
    EXPECT_EQ(Thrown([&] { OesisChecker c({}, null, 3); }), "EXCEPTION - Failed to create Oesis inspector");
    auto nocreate = std::make_shared<DynamicLib>(FakeOesis("nocreate", 4).c_str());
    EXPECT_NE(Thrown([&] { OesisChecker c({}, nocreate, 4); }).find("CreateInspector"), std::string::npos);
    EXPECT_NE(log.text().find("0,,,, Checking for security software...\n"), std::string::npos);
}

} // namespace
