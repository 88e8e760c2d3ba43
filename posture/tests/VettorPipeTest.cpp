// vettor over real pipes, run as an ordinary user (nobody, through setpriv), each case with a
// home folder of its own that holds its log. Cases run side by side; each checks the reply
// bytes, the exit status, the time to the exit and its log lines.
#include "VettorProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using posturetest::Child;
using posturetest::Field;
using posturetest::U32;
namespace fs = std::filesystem;

const char kVersion[] = "7245.2023.1006.1";
const char kUrl[] = "https://192.0.2.1";
const char kSid[] = "5e55c0de5e55c0de5e55c0de5e55c0de";

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A work folder: the program's copy and one home folder per case, all owned by nobody.
class Work {
public:
    Work()
    {
        char tmpl[] = "/tmp/vettorpipeXXXXXX";
        m_dir = ::mkdtemp(tmpl);
        ::chmod(m_dir.c_str(), 0755);
        m_prog = m_dir + "/vettor";
        fs::copy_file(VETTOR_PATH, m_prog);
        struct passwd* pw = ::getpwnam("nobody");
        m_uid = pw != nullptr ? pw->pw_uid : 65534;
        m_gid = pw != nullptr ? pw->pw_gid : 65534;
    }
    ~Work() { fs::remove_all(m_dir); }
    // A home folder with the log folder in it.
    std::string home(const std::string& a_name)
    {
        const std::string h = m_dir + "/" + a_name;
        fs::create_directories(h + "/Library/Logs/V7Adivirev");
        for (const auto& p : fs::recursive_directory_iterator(h))
            EXPECT_EQ(::chown(p.path().c_str(), m_uid, m_gid), 0);
        EXPECT_EQ(::chown(h.c_str(), m_uid, m_gid), 0);
        return h;
    }
    static std::string log(const std::string& a_home)
    {
        return ReadFile(a_home + "/Library/Logs/V7Adivirev/vettor.log");
    }
    std::vector<std::string> argv(const std::vector<std::string>& a_args) const
    {
        std::vector<std::string> v = {"/usr/bin/setpriv", "--reuid=" + std::to_string(m_uid),
                                      "--regid=" + std::to_string(m_gid), "--clear-groups", m_prog};
        v.insert(v.end(), a_args.begin(), a_args.end());
        return v;
    }
    static std::vector<std::string> env(const std::string& a_home) { return {"HOME=" + a_home, "PATH=/usr/bin:/bin"}; }
    const std::string& prog() const { return m_prog; }

private:
    std::string m_dir, m_prog;
    uid_t m_uid;
    gid_t m_gid;
};

#define NEEDS_ROOT()                                             \
    do {                                                         \
        if (::geteuid() != 0)                                    \
            GTEST_SKIP() << "needs root: runs vettor as nobody"; \
    } while (0)

TEST(VettorCommandLine, Table)
{
    NEEDS_ROOT();
    Work work;
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out; // standard output, exactly ("*" + text: begins with the text)
        const char* log; // a log line's end
    };
    const std::vector<Case> cases = {
        {{"version"}, 0, "\n" + work.prog() + " version = " + kVersion + "\n", "Started in non-privileged mode"},
        {{"version", "extra"}, 0, "\n" + work.prog() + " version = " + kVersion + "\n", nullptr},
        {{"help", "more", "args"},
         0,
         "*Help:\n" + work.prog() +
             "  <commands> [args]\n\ncommands (and arguments):\n\tversion   - prints the version of vettor - no arguments\n"
             "\toesisversion - prints the version of oesis inspector - no arguments\n",
         nullptr},
        {{"oesisversion"}, 1, "", "main, invalid arguments"},
        {{"installoesis"}, 1, "", "main, invalid arguments"},
        {{}, 1, "", "main, Arguments error"},
        {{std::string(2048, 'v')}, 1, "", "main, Arguments error"},
        {{std::string(2047, 'v')}, 1, "", "main, invalid arguments"},
        {{"run", kUrl}, 1, "", "main, Arguments error"},
        {{"run", std::string(2048, 'u'), kSid}, 1, "", "main, Arguments error"},
        {{"run", kUrl, std::string(2048, 's')}, 1, "", "main, Arguments error"},
        {{"run", kUrl, "5e55c0de;x=1"}, 1, "", "main, Arguments error"},
        {{"run", kUrl, "5e55c0de\r\nX: y"}, 1, "", "main, Arguments error"},
        {{"run", kUrl, "5e55 c0de"}, 1, "", "main, Arguments error"},
        {{"run", kUrl, "5e55c0d\xc3\xa9"}, 1, "", "main, Arguments error"},
        {{"run", "https://192.0.2.1:70000", kSid}, 1, "", "main, Arguments error"},
        // The continuous check's pings and logout would carry its nonce into this machine's own
        // services (the tunnel daemon's control port among them).
        {{"run", "http://127.0.0.1:44444", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "http://127.8.9.10", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "http://2130706433:44444", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "https://0.0.0.0", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "http://[::1]:44444", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "http://[::ffff:127.0.0.1]:44444", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "https://LocalHost.:44444", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "https://tund.localhost", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
        {{"run", "https://localhost/vhost", kSid}, 1, "", "main, Arguments error, the gateway is this machine"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string home = work.home("cmd" + std::to_string(n++));
        Child child(work.argv(c.args), Work::env(home));
        child.closeInput();
        const std::string out = child.readAll();
        EXPECT_EQ(child.wait(), c.exit) << c.args.size();
        if (!c.out.empty() && c.out[0] == '*')
            EXPECT_EQ(out.substr(0, c.out.size() - 1), c.out.substr(1));
        else
            EXPECT_EQ(out, c.out);
        const std::string log = Work::log(home);
        if (c.log != nullptr) {
            EXPECT_NE(log.find(std::string(c.log) + "\n"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("5e55c0de5e55c0de5e55c0de"), std::string::npos) << "the session id in the log";
    }
}

// Standard input that the event loop cannot wait on (a regular file holding a whole request,
// the null device) serves nothing: the run fails and says so rather than ending as if served.
TEST(VettorCommandLine, InputThatCannotBeWaitedOn)
{
    NEEDS_ROOT();
    Work work;
    const std::string home = work.home("input");
    const std::string request = home + "/request";
    std::ofstream(request) << U32(2);
    for (const std::string& input : {request, std::string("/dev/null")}) {
        const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << input;
        Child child(work.argv({"run", kUrl, kSid}), Work::env(home), fd, true);
        ::close(fd);
        child.closeInput();
        const std::string out = child.readAll();
        EXPECT_EQ(child.wait(), 1) << input;
        EXPECT_EQ(out, "vettor: wait for the command: Operation not supported\n") << input;
        EXPECT_NE(Work::log(home).find("main, FATAL ERROR, wait for the command: Operation not supported"),
                  std::string::npos)
            << input << "\n"
            << Work::log(home);
    }
}

// One pipe case: what the client writes (in pieces with pauses, or whole), whether it closes its
// end afterwards, and what must come back.
struct PipeCase {
    const char* name;
    std::vector<std::string> pieces;
    bool closeAfter;
    std::string reply;
    int exit;
    double minSeconds, maxSeconds;
    const char* log;
    std::function<void(const std::string& home)> prepare;
};

void RunPipeCases(Work& a_work, const std::vector<PipeCase>& a_cases)
{
    std::vector<std::thread> threads;
    for (const PipeCase& c : a_cases) {
        threads.emplace_back([&a_work, &c] {
            const std::string home = a_work.home(c.name);
            if (c.prepare)
                c.prepare(home);
            Child child(a_work.argv({"run", kUrl, kSid}), Work::env(home));
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                if (i != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                child.write(c.pieces[i]);
            }
            if (c.closeAfter)
                child.closeInput();
            const std::string reply = child.readAll();
            const int status = child.wait();
            EXPECT_EQ(posturetest::Hex(reply), posturetest::Hex(c.reply)) << c.name;
            EXPECT_EQ(status, c.exit) << c.name;
            EXPECT_GE(child.seconds(), c.minSeconds) << c.name;
            EXPECT_LE(child.seconds(), c.maxSeconds) << c.name;
            const std::string log = Work::log(home);
            if (c.log != nullptr) {
                EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
            }
        });
    }
    for (auto& t : threads)
        t.join();
}

std::string Result(bool a_bPassed)
{
    return U32(a_bPassed ? 1 : 0) + Field(a_bPassed ? "result=1" : "result=0");
}

TEST(VettorPipe, Commands)
{
    NEEDS_ROOT();
    Work work;
    const std::string version = U32(1) + U32(16) + kVersion;
    const std::vector<PipeCase> cases = {
        {"version", {U32(2)}, false, version, 0, 3.5, 8, nullptr, nullptr},
        {"twice", {U32(2) + U32(2)}, false, version, 0, 3.5, 8, nullptr, nullptr},
        {"oesis_none", {U32(3)}, false, U32(0) + Field("0.0.0.0"), 0, 3.5, 8, nullptr, nullptr},
        {"oesis_file",
         {U32(3)},
         false,
         U32(1) + Field("1.2.3.4"),
         0,
         3.5,
         8,
         nullptr,
         [](const std::string& a_home) {
             fs::create_directories(a_home + "/Library/V7Adivirev/Inspectors");
             std::ofstream(a_home + "/Library/V7Adivirev/Inspectors/OesisInspector.ver") << "1.2.3.4\nsecond line";
         }},
        {"stop", {U32(1)}, false, "", 0, 0, 0.9, nullptr, nullptr},
        {"unknown", {U32(7)}, false, "", 0, 0.8, 2.5, "VettorActions::OnDataAvailable, cmd = Unknown", nullptr},
        {"silence", {}, false, "", 0, 1.8, 4, nullptr, nullptr},
        {"closed", {}, true, "", 1, 0, 1.5, "main, FATAL ERROR, read: End of file", nullptr},
        {"data_10240",
         {U32(0) + U32(0) + U32(10240)},
         false,
         "",
         0,
         1.8,
         4,
         "VettorActions::DoCheck(), data size too large, quit check, 10240",
         nullptr},
        {"data_10239",
         {U32(0) + U32(0) + Field(std::string(10239, 'x'))},
         false,
         Result(false),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"nonce_10240",
         {U32(0) + U32(0x10000) + U32(10240)},
         false,
         "",
         0,
         1.8,
         4,
         "data size too large, quit check, 10240",
         nullptr},
        {"path_512", {U32(4) + U32(512)}, false, "", 0, 3.5, 8, "file path too large, quit install, 512", nullptr},
        {"path_511",
         {U32(4) + Field(std::string(511, 'p')) + Field("") + Field("")},
         false,
         U32(0),
         0,
         3.5,
         8,
         nullptr,
         nullptr},
        {"signature_10240",
         {U32(4) + Field("/p") + U32(10240)},
         false,
         "",
         0,
         3.5,
         8,
         "file signature too large, quit install, 10240",
         nullptr},
        {"type_5",
         {U32(0) + U32(5) + Field("abc")},
         false,
         "",
         1,
         0,
         1.5,
         "main, FATAL ERROR, Unknown checker type.",
         nullptr},
        {"continuous_type_5",
         {U32(0) + U32(0x10005) + Field("n0nce") + Field("abc")},
         false,
         "",
         1,
         0,
         1.5,
         "Unknown checker type.",
         nullptr},
        {"eof_mid_request",
         {U32(0) + U32(0) + U32(100) + "abc"},
         true,
         "",
         1,
         0,
         1.5,
         "FATAL ERROR, read: End of file",
         nullptr},
        {"process_found",
         {U32(0) + U32(0) + Field("%22vettor%22")},
         false,
         Result(true),
         0,
         1.8,
         4,
         "0,,,, Checking for processes...",
         nullptr},
        {"split",
         {U32(0), U32(0) + U32(18), "vettor AND NOT ", "Zzz"},
         false,
         Result(true),
         0,
         2.5,
         5,
         nullptr,
         nullptr},
        {"nonce_crlf",
         {U32(0) + U32(0x10000) + Field("ab\r\nHost: x") + Field("vettor")},
         false,
         "",
         0,
         1.8,
         4,
         "nonce refused, quit check",
         nullptr},
    };
    RunPipeCases(work, cases);
}

// The standard output of a tool (full path, no shell), which must succeed.
std::string Tool(const std::vector<std::string>& a_argv)
{
    Child c(a_argv, {"PATH=/usr/bin:/bin", "TZ=UTC"});
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << a_argv[0];
    return out.substr(0, out.find_first_of(" \n"));
}

std::string Encoded(const std::string& a_text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : a_text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// The report part of an existing file, from md5sum and stat; a_name as the request named it.
std::string Found(int a_i, const std::string& a_name, const std::string& a_path)
{
    const std::string i = std::to_string(a_i);
    return "name_" + i + "=" + Encoded(a_name) + "&exist_" + i + "=true&size_" + i + "=" +
           Tool({"/usr/bin/stat", "-L", "-c", "%s", a_path}) + "&modified_" + i + "=" +
           Tool({"/usr/bin/stat", "-L", "-c", "%Y", a_path}) + "&md5_" + i + "=" + Tool({"/usr/bin/md5sum", a_path});
}
std::string Missing(int a_i, const std::string& a_name)
{
    const std::string i = std::to_string(a_i);
    return "name_" + i + "=" + Encoded(a_name) + "&size_" + i + "=-1&exist_" + i + "=false";
}
std::string FileCheck(const std::string& a_fields)
{
    return U32(0) + U32(1) + Field("files&" + a_fields);
}
std::string Reply(bool a_bPassed, const std::string& a_output)
{
    return U32(a_bPassed ? 1 : 0) + Field(a_output);
}

TEST(VettorPipe, FileChecks)
{
    NEEDS_ROOT();
    Work work;
    const std::string dir = work.home("files");
    const std::string plain = dir + "/plain.txt";
    std::ofstream(plain) << "sixteen bytes..\n";
    const std::string spaced = dir + "/sub dir/a b+c.txt";
    fs::create_directories(dir + "/sub dir");
    std::ofstream(spaced) << "spaced\n";
    const std::string link = dir + "/link";
    fs::create_symlink(plain, link);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    Tool({"/usr/bin/touch", "-d", "2021-03-04 05:06:07 UTC", plain});
    const std::string md5 = Tool({"/usr/bin/md5sum", plain});
    std::string upper = md5;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string modified = Tool({"/usr/bin/stat", "-c", "%Y", plain});
    ASSERT_EQ(modified, "1614834367");
    const std::string missing = dir + "/missing";
    const std::string name = "name1=" + Encoded(plain);
    const std::string mismatch = "MatchFile, md5 (" + md5 + "),size (16) or modification date mistmach\n";
    // Spaces, slashes and every other byte but letters and digits as upper-case escapes.
    ASSERT_NE(Found(0, spaced, spaced).find("name_0=%2Ftmp%2F"), std::string::npos);
    ASSERT_NE(Found(0, spaced, spaced).find("%2Fsub%20dir%2Fa%20b%2Bc%2Etxt&exist_0=true"), std::string::npos);

    const std::vector<PipeCase> cases = {
        {"file_plain",
         {FileCheck("count=1&" + name)},
         false,
         Reply(true, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         "0,,,, Checking for files...",
         nullptr},
        {"file_dir",
         {FileCheck("count=1&name1=" + Encoded(dir))},
         false,
         Reply(false, Missing(0, dir) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_missing",
         {FileCheck("count=1&name1=" + Encoded(missing))},
         false,
         Reply(false, Missing(0, missing) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_link",
         {FileCheck("count=1&name1=" + Encoded(link))},
         false,
         Reply(true, Found(0, link, link) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_md5",
         {FileCheck("count=1&" + name + "&md51=" + md5 + "&size1=16&modified1=" + modified)},
         false,
         Reply(true, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         "File matches",
         nullptr},
        {"file_md5_upper",
         {FileCheck("count=1&" + name + "&md51=" + upper)},
         false,
         Reply(false, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         mismatch.c_str(),
         nullptr},
        {"file_size_hex",
         {FileCheck("count=1&" + name + "&size1=0x10")},
         false,
         Reply(true, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_size_octal",
         {FileCheck("count=1&" + name + "&size1=020&modified1=0")},
         false,
         Reply(true, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_size_wrong",
         {FileCheck("count=1&" + name + "&size1=0x11")},
         false,
         Reply(false, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_modified_wrong",
         {FileCheck("count=1&" + name + "&modified1=1614834368")},
         false,
         Reply(false, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_count_0", {FileCheck("count=0&" + name)}, false, Reply(true, "&count=0"), 0, 1.8, 4, nullptr, nullptr},
        {"file_count_abc",
         {FileCheck("count=abc&" + name)},
         false,
         Reply(true, "&count=0"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_count_negative",
         {FileCheck("count=-3&" + name)},
         false,
         Reply(true, "&count=0"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_Count",
         {FileCheck("Count=1&" + name)},
         false,
         "",
         1,
         0,
         1.5,
         "main, FATAL ERROR, FileChecker() - bad expression from server\n",
         nullptr},
        {"file_no_amp",
         {U32(0) + U32(1) + Field("count=1")},
         false,
         "",
         1,
         0,
         1.5,
         "bad expression from server",
         nullptr},
        {"file_count_huge",
         {FileCheck("count=2147483647&" + name)},
         false,
         "",
         1,
         0,
         1.5,
         "bad expression from server",
         nullptr},
        {"file_count_10241",
         {FileCheck("count=10241&" + name)},
         false,
         "",
         1,
         0,
         1.5,
         "bad expression from server",
         nullptr},
        {"file_trailing_amp",
         {FileCheck("count=1&" + name + "&md51=" + md5 + "&")},
         false,
         Reply(true, Found(0, plain, plain) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_spaced",
         {FileCheck("count=1&name1=" + Encoded(spaced))},
         false,
         Reply(true, Found(0, spaced, spaced) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_two_first_missing",
         {FileCheck("count=2&name1=" + Encoded(missing) + "&name2=" + Encoded(plain) + "&md52=" + md5)},
         false,
         Reply(false, Missing(0, missing) + "&" + Found(1, plain, plain) + "&count=2"),
         0,
         1.8,
         4,
         "File matches",
         nullptr},
        {"file_more_than_named",
         {FileCheck("count=2&" + name)},
         false,
         Reply(false, Found(0, plain, plain) + "&" + Missing(1, "") + "&count=2"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
        {"file_fifo",
         {FileCheck("count=1&name1=" + Encoded(fifo))},
         false,
         Reply(false, Missing(0, fifo) + "&count=1"),
         0,
         1.8,
         4,
         nullptr,
         nullptr},
    };
    RunPipeCases(work, cases);
}

// The stand-in inspector library of a variant, installed in the home's inspectors folder as the
// file of an inspector API.
std::function<void(const std::string&)> Inspector(const std::string& a_variant, int a_nApi)
{
    return [a_variant, a_nApi](const std::string& a_home) {
        const std::string folder = a_home + "/Library/V7Adivirev/Inspectors";
        fs::create_directories(folder);
        const std::string file = folder + (a_nApi == 4 ? "/OesisInspector4.dylib" : "/OesisInspector.dylib");
        fs::copy_file(
            std::string(FAKE_OESIS_DIR) + "/libfake_oesis_" + a_variant + "_" + std::to_string(a_nApi) + ".so", file);
        struct stat st {};
        ::stat(a_home.c_str(), &st);
        for (const std::string& p : {a_home + "/Library", a_home + "/Library/V7Adivirev", folder, file})
            EXPECT_EQ(::chown(p.c_str(), st.st_uid, st.st_gid), 0);
    };
}
std::function<void(const std::string&)> Both(const std::string& a_variant)
{
    return [a_variant](const std::string& a_home) {
        Inspector(a_variant, 3)(a_home);
        Inspector(a_variant, 4)(a_home);
    };
}
std::string OesisCheck(uint32_t a_nType, const std::string& a_request)
{
    return U32(0) + U32(a_nType) + Field(a_request);
}

TEST(VettorPipe, OesisChecks)
{
    NEEDS_ROOT();
    Work work;
    const std::string request = std::string("policy\0\x01\xff", 9);
    const std::string answer3 = "OESIS API 3 answer to " + request;
    const std::string answer4 = "OESIS API 4 answer to " + request;
    const std::vector<PipeCase> cases = {
        {"oesis_type2",
         {OesisCheck(2, request)},
         false,
         Reply(true, answer3),
         0,
         1.8,
         4,
         "0,,,, Checking for security software...",
         Both("ok")},
        {"oesis_type6", {OesisCheck(6, request)}, false, Reply(true, answer4), 0, 1.8, 4, nullptr, Both("ok")},
        {"oesis_twice",
         {OesisCheck(6, request)},
         false,
         Reply(true, answer4),
         0,
         1.8,
         4,
         nullptr,
         Inspector("twice", 4)},
        {"oesis_silent", {OesisCheck(2, request)}, false, Reply(true, ""), 0, 1.8, 4, nullptr, Inspector("silent", 3)},
        {"oesis_fail",
         {OesisCheck(2, request)},
         false,
         Reply(false, answer3),
         0,
         1.8,
         4,
         nullptr,
         Inspector("fail", 3)},
        {"oesis_missing",
         {OesisCheck(6, request)},
         false,
         "",
         1,
         0,
         1.5,
         "oesis_missing/Library/V7Adivirev/Inspectors/OesisInspector4.dylib, ",
         Inspector("ok", 3)},
        {"oesis_nocreate",
         {OesisCheck(2, request)},
         false,
         "",
         1,
         0,
         1.5,
         "Failed to get library symbol (symbol name, error description), CreateInspector, ",
         Inspector("nocreate", 3)},
        {"oesis_null",
         {OesisCheck(6, request)},
         false,
         "",
         1,
         0,
         1.5,
         "EXCEPTION - Failed to create Oesis inspector",
         Inspector("null", 4)},
    };
    RunPipeCases(work, cases);
    // The loader's own text names why the library could not be loaded.
    const std::string log = Work::log(work.home("oesis_missing"));
    EXPECT_NE(log.find("OesisInspector4.dylib, "), std::string::npos);
    EXPECT_NE(log.find("cannot open shared object file"), std::string::npos) << log;
}

#ifdef VPN_PACKAGE_TEST_PKI
// Signed packages: tar archives (hostile ones from Python's tarfile) signed with the build's
// throw-away package key, as the gateway signs them.
class Packages {
public:
    explicit Packages(Work& a_work) : m_dir(a_work.home("packages")) {}
    // A package of a_files (relative name → contents), made by tar.
    std::string tar(const std::string& a_name, const std::map<std::string, std::string>& a_files)
    {
        const std::string src = m_dir + "/" + a_name + ".src";
        std::vector<std::string> argv = {"/usr/bin/tar", "-C", src, "-cf", m_dir + "/" + a_name + ".tar"};
        for (const auto& [file, contents] : a_files) {
            fs::create_directories(fs::path(src + "/" + file).parent_path());
            std::ofstream(src + "/" + file) << contents;
            argv.push_back(file);
        }
        Tool(argv);
        return finish(a_name);
    }
    // A package written by Python's tarfile from a_script's members (added to the archive `t`).
    std::string python(const std::string& a_name, const std::string& a_members)
    {
        const std::string script = "import io, sys, tarfile\n"
                                   "t = tarfile.open(sys.argv[1], 'w')\n"
                                   "def add(name, data=b'x', **kw):\n"
                                   "    i = tarfile.TarInfo(name); i.size = len(data)\n"
                                   "    for k, v in kw.items(): setattr(i, k, v)\n"
                                   "    t.addfile(i, io.BytesIO(data) if i.isreg() else None)\n" +
                                   a_members + "\nt.close()\n";
        Tool({"/usr/bin/python3", "-c", script, m_dir + "/" + a_name + ".tar"});
        return finish(a_name);
    }
    std::string signature(const std::string& a_package)
    {
        Child c({"/usr/bin/openssl", "dgst", "-md5", "-sign", std::string(VPN_PACKAGE_TEST_PKI) + "/package.key",
                 a_package},
                {"PATH=/usr/bin:/bin"});
        c.closeInput();
        const std::string raw = c.readAll();
        EXPECT_EQ(c.wait(), 0);
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < raw.size(); i += 3) {
            const uint32_t n = (uint32_t(uint8_t(raw[i])) << 16) |
                               (i + 1 < raw.size() ? uint32_t(uint8_t(raw[i + 1])) << 8 : 0) |
                               (i + 2 < raw.size() ? uint32_t(uint8_t(raw[i + 2])) : 0);
            out += kAlphabet[(n >> 18) & 63];
            out += kAlphabet[(n >> 12) & 63];
            out += i + 1 < raw.size() ? kAlphabet[(n >> 6) & 63] : '=';
            out += i + 2 < raw.size() ? kAlphabet[n & 63] : '=';
        }
        return out;
    }

private:
    std::string finish(const std::string& a_name)
    {
        const std::string path = m_dir + "/" + a_name + ".tar";
        ::chmod(path.c_str(), 0644);
        return path;
    }
    std::string m_dir;
};

std::string Install(const std::string& a_package, const std::string& a_signature, const std::string& a_version)
{
    return U32(4) + Field(a_package) + Field(a_signature) + Field(a_version);
}

// Commands 4 then 3 in two runs of the program; → the two replies.
std::pair<std::string, std::string> InstallThenVersion(Work& a_work, const std::string& a_home,
                                                       const std::string& a_request)
{
    std::string replies[2];
    const std::string requests[2] = {a_request, U32(3)};
    for (int i = 0; i < 2; ++i) {
        Child child(a_work.argv({"run", kUrl, kSid}), Work::env(a_home));
        child.write(requests[i]);
        replies[i] = child.readAll(std::chrono::milliseconds(i == 0 ? 3000 : 2500));
        EXPECT_EQ(child.wait(), 0);
    }
    return {replies[0], replies[1]};
}

std::string VersionReply(const std::string& a_version)
{
    return a_version.empty() ? U32(0) + Field("0.0.0.0") : U32(1) + Field(a_version);
}

std::string Inspectors(const std::string& a_home)
{
    return a_home + "/Library/V7Adivirev/Inspectors";
}

// Every object below a_folder: owned by a_uid, mode a_mode for files and folders, no link out.
void ExpectInstalled(const std::string& a_folder, uid_t a_uid, unsigned a_mode)
{
    for (const auto& e : fs::recursive_directory_iterator(a_folder)) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, a_uid) << e.path();
        if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, a_mode) << e.path();
        }
        EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) << e.path();
    }
}

TEST(VettorInstall, SignedPackagesForTheUser)
{
    NEEDS_ROOT();
    Work work;
    Packages packages(work);
    const std::string libs = packages.tar(
        "libs", {{"OesisInspector.dylib", ReadFile(std::string(FAKE_OESIS_DIR) + "/libfake_oesis_ok_3.so")},
                 {"OesisInspector4.dylib", ReadFile(std::string(FAKE_OESIS_DIR) + "/libfake_oesis_ok_4.so")},
                 {"sub/data.txt", "data"}});
    const std::string withVer = packages.tar("withver", {{"OesisInspector.ver", "9.8.7.6"}, {"a.txt", "a"}});
    const std::string sig = packages.signature(libs);
    const uid_t nobody = ::getpwnam("nobody") != nullptr ? ::getpwnam("nobody")->pw_uid : 65534;
    struct Case {
        const char* name;
        std::string request;
        bool installed;
        std::string version; // what command 3 then says ("" for none)
        const char* log;
        bool oldVersion; // a version file from before the install
    };
    const std::vector<Case> cases = {
        {"install_ok", Install(libs, sig, "1.2.3.4"), true, "1.2.3.4", nullptr, false},
        {"install_over_old", Install(libs, sig, "1.2.3.5"), true, "1.2.3.5", nullptr, true},
        {"install_packaged_ver", Install(withVer, packages.signature(withVer), "1.2.3.4"), true, "9.8.7.6", nullptr,
         false},
        {"install_three", Install(libs, sig, "1.2.3"), true, "", nullptr, true},
        {"install_no_signature", Install(libs, "", "1.2.3.4"), false, "5.5.5.5", "Not a valid file or signature", true},
        {"install_no_file", Install(libs + ".missing", sig, "1.2.3.4"), false, "5.5.5.5",
         "Not a valid file or signature", true},
        {"install_bad_signature", Install(withVer, sig, "1.2.3.4"), false, "5.5.5.5", "Signature verification fails, ",
         true},
    };
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        threads.emplace_back([&work, &c, nobody] {
            const std::string home = work.home(c.name);
            if (c.oldVersion) {
                fs::create_directories(Inspectors(home));
                std::ofstream(Inspectors(home) + "/OesisInspector.ver") << "5.5.5.5";
                for (const std::string& p :
                     {home + "/Library/V7Adivirev", Inspectors(home), Inspectors(home) + "/OesisInspector.ver"})
                    EXPECT_EQ(::chown(p.c_str(), nobody, nobody), 0);
            }
            const auto [install, version] = InstallThenVersion(work, home, c.request);
            EXPECT_EQ(posturetest::Hex(install), posturetest::Hex(U32(c.installed ? 1 : 0))) << c.name;
            EXPECT_EQ(version, VersionReply(c.version)) << c.name;
            if (c.log != nullptr) {
                EXPECT_NE(Work::log(home).find(c.log), std::string::npos) << c.name << Work::log(home);
            }
            if (c.installed)
                ExpectInstalled(Inspectors(home), nobody, 0700);
            if (!c.installed) {
                EXPECT_FALSE(fs::exists(Inspectors(home) + "/a.txt")) << c.name;
            }
            for (const auto& e : fs::directory_iterator(home + "/Library/V7Adivirev"))
                EXPECT_EQ(e.path().filename().string().rfind(".vettor-install", 0), std::string::npos)
                    << "staging left behind";
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ReadFile(Inspectors(work.home("install_ok")) + "/sub/data.txt"), "data");
    // The installed libraries are the ones the OESIS checks then load.
    RunPipeCases(work, {{"install_ok",
                         {OesisCheck(2, "q")},
                         false,
                         Reply(true, "OESIS API 3 answer to q"),
                         0,
                         1.8,
                         4,
                         nullptr,
                         nullptr},
                        {"install_over_old",
                         {OesisCheck(6, "q")},
                         false,
                         Reply(true, "OESIS API 4 answer to q"),
                         0,
                         1.8,
                         4,
                         nullptr,
                         nullptr}});
}

// Packages that try to leave the inspectors folder, replace the package after it was opened, or
// reach tar's options: the answer is 0 or only the signed members land inside the folder.
TEST(VettorInstall, HostilePackagesAndCallers)
{
    NEEDS_ROOT();
    Work work;
    Packages packages(work);
    const std::string outside = work.home("outside") + "/out";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::string members; // Python tarfile lines
    };
    const std::vector<Case> cases = {
        {"absolute", "add('" + outside + "/abs.txt')"},
        {"dotdot", "add('../../../../outside/dotdot.txt')\nadd('ok.txt')"},
        {"through_link", "add('lnk', type=tarfile.SYMTYPE, linkname='" + outside + "')\nadd('lnk/through.txt')"},
        {"relative_link", "add('up', type=tarfile.SYMTYPE, linkname='../../../../outside')\nadd('up/rel.txt')"},
        {"setuid", "add('suid', mode=0o6755)"},
        {"device", "add('dev', type=tarfile.CHRTYPE, devmajor=1, devminor=3, mode=0o666)"},
        {"hardlink", "add('hard', type=tarfile.LNKTYPE, linkname='" + outside + "/victim')"},
    };
    std::ofstream(outside + "/victim") << "victim";
    const uid_t nobody = ::getpwnam("nobody") != nullptr ? ::getpwnam("nobody")->pw_uid : 65534;
    EXPECT_EQ(::chown((outside + "/victim").c_str(), nobody, nobody), 0);
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        const std::string package = packages.python(c.name, c.members);
        const std::string sig = packages.signature(package);
        threads.emplace_back([&work, c, package, sig, nobody] {
            const std::string home = work.home(std::string("hostile_") + c.name);
            const auto [install, version] = InstallThenVersion(work, home, Install(package, sig, "1.2.3.4"));
            EXPECT_TRUE(install == U32(0) || install == U32(1)) << c.name;
            if (fs::exists(Inspectors(home))) {
                ExpectInstalled(Inspectors(home), nobody, 0700);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(outside))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"victim"});
    EXPECT_EQ(ReadFile(outside + "/victim"), "victim");

    // A link as the package path, and tar's environment from the caller.
    const std::string good = packages.tar("good", {{"good.txt", "good"}});
    const std::string goodSig = packages.signature(good);
    const std::string link = good + ".lnk";
    fs::create_symlink(good, link);
    {
        const std::string home = work.home("link_path");
        EXPECT_EQ(InstallThenVersion(work, home, Install(link, goodSig, "1.2.3.4")).first, U32(0));
        EXPECT_FALSE(fs::exists(Inspectors(home) + "/good.txt"));
    }
    {
        const std::string home = work.home("tar_options");
        const std::string fakeBin = work.home("fakebin");
        std::ofstream(fakeBin + "/gzip") << "#!/bin/sh\ntouch " << outside << "/gzip-ran\n";
        ::chmod((fakeBin + "/gzip").c_str(), 0755);
        Child child(work.argv({"run", kUrl, kSid}), {"HOME=" + home, "PATH=" + fakeBin + ":/usr/bin:/bin",
                                                     "TAR_OPTIONS=--to-command=touch " + outside + "/opt-ran"});
        child.write(Install(good, goodSig, "1.2.3.4"));
        EXPECT_EQ(child.readAll(std::chrono::milliseconds(3000)), U32(1));
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(ReadFile(Inspectors(home) + "/good.txt"), "good");
        EXPECT_FALSE(fs::exists(outside + "/opt-ran"));
        EXPECT_FALSE(fs::exists(outside + "/gzip-ran"));
    }
}
#endif
} // namespace
