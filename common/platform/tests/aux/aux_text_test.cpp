// Text, process and file helpers of the auxiliary unit.
#include <platform/auxiliary.h>

#include "aux_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

std::string bytes(const CString& a_s)
{
    return a_s.toStdString();
}

TEST(HexToString, DecodesPairs)
{
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"414243", "ABC"},
        {"41a", std::string("A\x0a", 2)},
        {"", ""},
        {"00ff7F", std::string("\0\xff\x7f", 3)},
        {"4142zz43", "ABBC"},            // a bad pair repeats the byte before it
        {"zz41", std::string("\0A", 2)}, // ... and a bad first pair gives 0
        {"4g", "\x04"},                  // sscanf reads the leading digit alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(hexToString(c.text)), c.expected) << c.text;
}

TEST(Seconds2HeaderFormat, AgreesWithPythonFormatdate)
{
    const long stamps[] = {
        0,          1,          -1,          59,           86399,         951782400,     951868800,
        1700000000, 2147483647, 2147483648L, -2208988800L, -62135596800L, 253402300799L, 4102444800L};
    std::ostringstream script;
    script << "import email.utils\nfor t in [";
    for (long t : stamps)
        script << t << ",";
    script << "]:\n    print(email.utils.formatdate(t, usegmt=True))\n";
    std::istringstream python(runCapture({VPN_PYTHON, "-c", script.str()}));
    for (long t : stamps) {
        std::string expected;
        std::getline(python, expected);
        const char* text = Seconds2HeaderFormat(t);
        ASSERT_NE(text, nullptr) << t;
        EXPECT_EQ(text, expected) << t;
        EXPECT_EQ(std::strlen(text), 29u) << t;
    }
}

TEST(Seconds2HeaderFormat, YearsWithoutFourDigitsGiveNull)
{
    EXPECT_EQ(Seconds2HeaderFormat(253402300800L), nullptr); // 10000-01-01
    EXPECT_EQ(Seconds2HeaderFormat(-62167219201L), nullptr); // 31 Dec of year -1
    EXPECT_EQ(Seconds2HeaderFormat(LONG_MAX), nullptr);      // gmtime_r fails
    EXPECT_STREQ(Seconds2HeaderFormat(-62167219200L), "Sat, 01 Jan 0000 00:00:00 GMT");
}

TEST(SplitCommandLine, SplitsProgramAndParameters)
{
    struct Case {
        const char* line;
        const char* program;
        const char* parameters;
    } cases[] = {
        {"  \"/Applications/My App/run\"   -a  b  ", "/Applications/My App/run", "-a  b"},
        {"/usr/bin/tool -x 'y z'", "/usr/bin/tool", "-x 'y z'"},
        {"/usr/bin/tool", "/usr/bin/tool", "previous"}, // no blank: parameters kept
        {"\"/no/closing quote -a", "", "\"/no/closing quote -a"},
        {"'/quoted/path' x", "/quoted/path", "x"}, // quotes removed from the program
        {"\"\" rest", "", "rest"},
    };
    for (const Case& c : cases) {
        CString program("old");
        CString parameters("previous");
        SplitCommandLine(c.line, program, parameters);
        EXPECT_STREQ(program, c.program) << c.line;
        EXPECT_STREQ(parameters, c.parameters) << c.line;
    }
    CString program("keep");
    CString parameters("keep");
    SplitCommandLine(nullptr, program, parameters);
    EXPECT_STREQ(program, "keep");
    EXPECT_STREQ(parameters, "keep");
}

TEST(ParseParams, TokensAndQuotes)
{
    struct Case {
        const char* parameters;
        int count;
        std::vector<std::string> list;
    } cases[] = {
        {"-a \"b c\" 'd' e", 4, {"-a", "b c", "d", "e"}},
        {"\"\"", 0, {}},
        {"one", 1, {"one"}},
        {" lead", 2, {"", "lead"}},               // a leading blank gives an empty parameter
        {"x\"y z\" w", 2, {"y z", "w"}},          // text before the quote is dropped
        {"'it\"s' \"a'b\"", 2, {"it\"s", "a'b"}}, // the other quote is plain text inside
        {"a    b", 2, {"a", "b"}},                // blank runs count once
    };
    for (const Case& c : cases) {
        CArray<CString, CString> list;
        list.Add("first");
        EXPECT_EQ(ParseParams(c.parameters, list), c.count) << c.parameters;
        std::vector<std::string> got;
        for (int i = 1; i < list.GetSize(); ++i)
            got.push_back(list.GetAt(i).toStdString());
        EXPECT_EQ(got, c.list) << c.parameters;
        EXPECT_STREQ(list.GetAt(0), "first");
    }
}

TEST(ParseParams, UnclosedQuoteFails)
{
    struct Case {
        const char* parameters;
        const char* logged;
        int kept;
    } cases[] = {
        {"'abc", "Bad parameters, unclosed, '", 0},
        {"a b \"c d", "Bad parameters, unclosed, \"", 2}, // the list keeps what came before
    };
    for (const Case& c : cases) {
        CaptureLog log;
        CArray<CString, CString> list;
        EXPECT_EQ(ParseParams(c.parameters, list), -1) << c.parameters;
        EXPECT_EQ(list.GetSize(), c.kept) << c.parameters;
        EXPECT_TRUE(log.contains(c.logged)) << c.parameters;
        EXPECT_TRUE(log.contains("ParseParams")) << c.parameters;
    }
}

TEST(CharToPid, ReadsWithBaseZero)
{
    struct Case {
        const char* text;
        int pid;
    } cases[] = {{"0x10", 16}, {"010", 8}, {"4242", 4242}, {"", 0}, {"-7", -7}, {"12abc", 12}};
    for (const Case& c : cases)
        EXPECT_EQ(charToPid(c.text), c.pid) << c.text;
    EXPECT_STREQ(pidToChar(4242), "4242");
}

TEST(IsExecutable, ChecksTheCallersBits)
{
    struct Case {
        mode_t mode;
        bool owner; // file owned by the caller
        bool expected;
    };
    const bool root = geteuid() == 0;
    const std::vector<Case> cases = root ? std::vector<Case>{{S_IFREG | 0644, true, false},
                                                             {S_IFREG | 0001, false, true},
                                                             {S_IFREG | 0010, false, true},
                                                             {S_IFDIR | 0755, true, false}}
                                         : std::vector<Case>{{S_IFREG | 0700, true, true},
                                                             {S_IFREG | 0077, true, false},
                                                             {S_IFREG | 0001, false, true},
                                                             {S_IFREG | 0770, false, false},
                                                             {S_IFDIR | 0755, true, false}};
    for (const Case& c : cases) {
        struct stat st {};
        st.st_mode = c.mode;
        st.st_uid = c.owner ? geteuid() : geteuid() + 1;
        st.st_gid = getegid() + 1;
        EXPECT_EQ(isExecutable(&st), c.expected) << std::oct << c.mode << " owner " << c.owner;
    }
    EXPECT_FALSE(isExecutable(nullptr));
}

TEST(CheckAppStatus, ReapsOneFinishedChild)
{
    while (!checkAppStatus().IsEmpty()) {
    }
    EXPECT_STREQ(checkAppStatus(), ""); // no child: at once, empty

    const pid_t child = fork();
    if (child == 0)
        _exit(3);
    ASSERT_GT(child, 0);
    CString reaped;
    for (int i = 0; i < 500 && reaped.IsEmpty(); ++i) {
        reaped = checkAppStatus();
        if (reaped.IsEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(charToPid(reaped), child);
    EXPECT_STREQ(checkAppStatus(), "");
}

TEST(SystemNowait, RunsTheCommandLineWithoutWaiting)
{
    ScratchDir dir;
    const std::string out = dir.file("out");
    const std::string gate = dir.file("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // The shell waits on the pipe until the test opens it: the call must have come back before.
    const std::string command = "read go < '" + gate + "'; echo \"$((6 * 7))\" > '" + out + "'";
    const int pid = system_nowait(command.c_str());
    ASSERT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the command is still running";
    const int fd = open(gate.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(out), "42\n");
    EXPECT_EQ(system_nowait(nullptr), -1);
}

TEST(GetIPbyName, NumericAndLocalNames)
{
    EXPECT_STREQ(getIPbyName("192.0.2.7"), "192.0.2.7");
    EXPECT_STREQ(getIPbyName(nullptr), "");
    EXPECT_FALSE(getIPbyName("localhost").IsEmpty());
}

TEST(RunQXLaunchApp, RefusesBadCommandLinesAndMissingPrograms)
{
    ScratchDir dir;
    const std::string plain = dir.file("plain");
    writeFile(plain, "#!/bin/sh\nexit 0\n");
    chmod(plain.c_str(), 0644);
    struct Case {
        std::string line;
        const char* logged;
    } cases[] = {
        {"", "bad param"},
        {"\"/unclosed x", "bad param"},
        {"/bin/true 'open", "bad param"},
        {dir.file("missing"), "App not found:"},
        {plain + " arg", "App not found:"},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        EXPECT_EQ(RunQX_LaunchApp(c.line.c_str(), q7::system::GetLaunchingUser()), 0) << c.line;
        EXPECT_TRUE(log.contains(c.logged)) << c.line;
    }
}

TEST(FileHelpers, KindsModesAndCalls)
{
    ScratchDir dir;
    const std::string file = dir.file("file");
    const std::string sub = dir.file("sub");
    const std::string link = dir.file("link");
    const std::string fifo = dir.file("fifo");
    const std::string missing = dir.file("missing");
    writeFile(file, "x");
    ASSERT_EQ(createDirectory(sub.c_str(), 0750), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        bool symbolic, directory, regular;
    } cases[] = {
        {file, false, false, true},        {sub, false, true, true},
        {link, true, false, true},   // stat follows the link
        {fifo, false, false, false}, // a named pipe is no file
        {"/dev/null", false, false, true}, {missing, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSymbolicLink(c.path.c_str()), c.symbolic) << c.path;
        EXPECT_EQ(isDirectory(c.path.c_str()), c.directory) << c.path;
        EXPECT_EQ(isFile(c.path.c_str()), c.regular) << c.path;
    }

    EXPECT_EQ(filePermissions(sub.c_str()), S_IFDIR | 0750);
    EXPECT_EQ(filePermissions(missing.c_str()), 0xFFFF);
    EXPECT_EQ(fileModificationTime(missing.c_str()), 0);
    EXPECT_NEAR(static_cast<double>(fileModificationTime(file.c_str())), static_cast<double>(currentTime()), 5.0);
    EXPECT_TRUE(fileAccess(file.c_str(), F_OK));
    EXPECT_FALSE(fileAccess(missing.c_str(), F_OK));

    EXPECT_EQ(changeFileMode(file.c_str(), 0604), 0);
    EXPECT_EQ(filePermissions(file.c_str()), S_IFREG | 0604);
    EXPECT_EQ(renameFile(file.c_str(), missing.c_str()), 0);
    EXPECT_FALSE(isFile(file.c_str()));
    EXPECT_EQ(removeFile(missing.c_str()), 0);
    EXPECT_EQ(removeFile(missing.c_str()), -1);
    EXPECT_EQ(removeDirectory(sub.c_str()), 0);
    EXPECT_EQ(removeDirectory(sub.c_str()), -1);
    EXPECT_EQ(createDirectory(dir.file("a/b").c_str(), 0700), -1);
    EXPECT_EQ(changeFileMode(missing.c_str(), 0600), -1);
}

TEST(SystemRelease, IsUnamesRelease)
{
    EXPECT_EQ(system_release().toStdString(), runCapture({"/bin/uname", "-r"}).substr(0, system_release().GetLength()));
    EXPECT_FALSE(system_release().IsEmpty());
}

std::string numberedLines(int a_count)
{
    std::string text;
    for (int i = 0; i < a_count; ++i)
        text += "line " + std::to_string(i) + " of the log\n";
    return text;
}

std::string pageOf(const std::string& a_text)
{
    // What the page shows of a text: every line in its own paragraph.
    std::string body;
    size_t at = 0;
    while (at < a_text.size()) {
        size_t end = a_text.find('\n', at);
        end = end == std::string::npos ? a_text.size() : end + 1;
        body += "<p>" + a_text.substr(at, end - at) + "</p>";
        at = end;
    }
    return "<html><body>" + body + "</body></html>";
}

TEST(GetFileAsHTML, ShowsTheTailOfTheFile)
{
    ScratchDir dir;
    const std::string longText = numberedLines(2000); // well above 10240 bytes
    writeFile(dir.file("long"), longText);
    const std::string shortText = numberedLines(250); // about 5000 bytes
    ASSERT_LT(shortText.size(), 10240u);
    writeFile(dir.file("short"), shortText);
    writeFile(dir.file("markup"), "<script>alert('x')</script> & \"q\"\nplain\n");
    writeFile(dir.file("empty"), "");

    EXPECT_STREQ(GetFileAsHTML(dir.file("long").c_str()), pageOf(longText.substr(longText.size() - 10240)).c_str());
    EXPECT_STREQ(GetFileAsHTML(dir.file("short").c_str()), pageOf(shortText).c_str());
    EXPECT_STREQ(GetFileAsHTML(dir.file("markup").c_str()),
                 "<html><body><p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;\n</p>"
                 "<p>plain\n</p></body></html>");

    const char* errorPage = "<html><body><p>Log loading error</p>\n</body></html>";
    EXPECT_STREQ(GetFileAsHTML(dir.file("empty").c_str()), errorPage);
    CaptureLog log;
    EXPECT_STREQ(GetFileAsHTML(dir.file("missing").c_str()), errorPage);
    EXPECT_TRUE(log.contains("fopen() failed"));
}

TEST(GetFileAsHTML, LongLinesComeInPiecesOf1023Bytes)
{
    ScratchDir dir;
    const std::string line(3000, 'a');
    writeFile(dir.file("wide"), line + "\n");
    const std::string page = GetFileAsHTML(dir.file("wide").c_str()).toStdString();
    EXPECT_EQ(page, "<html><body><p>" + std::string(1023, 'a') + "</p><p>" + std::string(1023, 'a') + "</p><p>" +
                        std::string(954, 'a') + "\n</p></body></html>");
}

} // namespace
