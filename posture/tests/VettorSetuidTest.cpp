// vettor installed root-owned 4755 inside the sandbox and started by ordinary users (setpriv):
// the caller check against signed and unsigned parents, and where the log goes and what it
// replaces. Signatures come from the configure-time test keys and the openssl tool.
#include "SignedCaller.h"
#include "VettorProcess.h"

#include <netns/Sandbox.h>

#include <Security/SecIdentityStore.h>
#include <posture/MachineCertChecker.h>
#include <base/CRFCBase64.h>
#include <base/URLCoding.h>

#include "TestPki.h"

#include <pwd.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using posturetest::Child;
using posturetest::U32;

const std::string kPki = VPN_CODESIGN_TEST_PKI;
const char kInstalled[] = "/Library/V7Adivirev/Helpers/vettor";
const char kClients[] = "/tmp/clients";
const char kRootLog[] = "/Library/Logs/V7Adivirev/vettor.log";
const char kFailed[] = "main() - EXCEPTION, Failed to verify parent signature";

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Must(const std::vector<std::string>& a_argv)
{
    std::string out;
    ASSERT_EQ(netns::Run(a_argv, &out), 0) << a_argv[0] << " " << (a_argv.size() > 1 ? a_argv[1] : "") << ": " << out;
}

void Sign(const std::string& a_file, const std::string& a_signer, const std::string& a_sig)
{
    Must({"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", a_file, "-signer",
          kPki + "/" + a_signer + ".pem", "-inkey", kPki + "/" + a_signer + ".key", "-out", a_sig});
}

void Install()
{
    fs::create_directories(fs::path(kInstalled).parent_path());
    fs::copy_file(VETTOR_PATH, kInstalled, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chown(kInstalled, 0, 0), 0);
    ASSERT_EQ(::chmod(kInstalled, 04755), 0);
    fs::create_directories(kClients);
    ::chmod(kClients, 0755);
}

// A copy of the test client, signed by a_signer (none when empty), installed set-gid to the
// callers' group unless a_bSetGid is false.
std::string Client(const std::string& a_name, const std::string& a_signer, bool a_bSetGid = true)
{
    const std::string path = std::string(kClients) + "/" + a_name;
    fs::copy_file(VETTOR_CLIENT_PATH, path, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(posturetest::MakeCaller(path, a_bSetGid)) << path;
    if (!a_signer.empty())
        Sign(path, a_signer, path + ".sig");
    return path;
}

std::vector<std::string> AsNobody(std::vector<std::string> a_argv)
{
    a_argv.insert(a_argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return a_argv;
}

std::vector<std::string> Env(std::vector<std::string> a_extra = {})
{
    a_extra.push_back("PATH=/usr/bin:/bin");
    a_extra.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return a_extra;
}

struct ClientRun {
    std::string reply;
    int exit = -1;
    std::string log;
};

// Runs a client that starts the installed vettor with a version request; its report and the
// root log of that run.
ClientRun RunClient(const std::vector<std::string>& a_argv, const std::vector<std::string>& a_env)
{
    fs::remove(kRootLog);
    Child c(a_argv, a_env);
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << out;
    ClientRun r;
    const size_t at = out.find("reply=");
    const size_t ex = out.find("exit=");
    if (at != std::string::npos)
        r.reply = posturetest::Unhex(out.substr(at + 6, out.find('\n', at) - at - 6));
    if (ex != std::string::npos)
        r.exit = std::stoi(out.substr(ex + 5));
    r.log = ReadFile(kRootLog);
    return r;
}

std::string B64(const std::string& a_text)
{
    return CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(a_text.data()), static_cast<int>(a_text.size()))
        .toStdString();
}

std::string HexVersionRequest()
{
    return posturetest::Hex(U32(2));
}

TEST(VettorSetuid, CallerCheck)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string version = U32(1) + U32(16) + "7245.2023.1006.1";

    struct Case {
        const char* name;
        const char* signer; // "" unsigned
        std::vector<std::string> env;
        bool passes;
        const char* log;
    };
    const Case cases[] = {
        {"signed", "signer", {}, true, "0,,,, Started in privileged mode"},
        {"unsigned", "", {}, false, "code object is not signed at all"},
        {"other_team", "other_team", {}, false, "certificate leaf[subject.OU] is not the team identifier"},
        {"foreign_anchor", "foreign_signer", {}, false, "anchor: unable to get local issuer certificate"},
        {"mail_signer", "mail_signer", {}, false, "not for code signing"},
        {"preload",
         "signer",
         {"LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6"},
         false,
         "Parent process started with, LD_PRELOAD"},
        {"library_path", "signer", {"LD_LIBRARY_PATH=/tmp"}, false, "Parent process started with, LD_LIBRARY_PATH"},
        {"audit", "signer", {"LD_AUDIT=/nonexistent/audit.so"}, false, "Parent process started with, LD_AUDIT"},
        {"home_tmpdir", "signer", {"HOME=/tmp/evilhome", "TMPDIR=/tmp/eviltmp"}, true, "Started in privileged mode"},
    };
    fs::create_directories("/tmp/evilhome/Library/Logs/V7Adivirev");
    for (const Case& c : cases) {
        const std::string client = Client(c.name, c.signer);
        const ClientRun r = RunClient(AsNobody({client, kInstalled, HexVersionRequest()}), Env(c.env));
        EXPECT_EQ(posturetest::Hex(r.reply), posturetest::Hex(c.passes ? version : "")) << c.name;
        EXPECT_EQ(r.exit, c.passes ? 0 : 1) << c.name;
        EXPECT_NE(r.log.find(c.log), std::string::npos) << c.name << "\n" << r.log;
        EXPECT_EQ(r.log.find(kFailed) != std::string::npos, !c.passes) << c.name << "\n" << r.log;
    }
    EXPECT_TRUE(fs::is_empty("/tmp/evilhome/Library/Logs/V7Adivirev")) << "the caller's HOME is not read as root";
    EXPECT_FALSE(fs::exists("/tmp/eviltmp"));
    // What the set-uid run made for root is root's, not its caller's group's.
    for (const char* made : {"/Library/Logs", "/Library/Logs/V7Adivirev", kRootLog}) {
        struct stat st;
        ASSERT_EQ(::stat(made, &st), 0) << made;
        EXPECT_EQ(st.st_uid, 0u) << made;
        EXPECT_EQ(st.st_gid, 0u) << made;
        EXPECT_EQ(st.st_mode & 022, 0u) << made;
    }

    // Another file's signature beside an unsigned client.
    const std::string other = Client("other_file", "");
    Sign("/bin/true", "signer", other + ".sig");
    ClientRun r = RunClient(AsNobody({other, kInstalled, HexVersionRequest()}), Env());
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.log.find("invalid signature (code or signature have been modified)"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(kFailed), std::string::npos);
}

// What the signed caller runs, not what its environment says: a library it loads (a set-gid
// caller is never preloaded, but a plug-in is code too), code changed in memory, and a caller its
// user could trace.
TEST(VettorSetuid, CallerCodeIsJudged)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string version = U32(1) + U32(16) + "7245.2023.1006.1";
    const std::string client = Client("judged", "signer");
    const std::string userLib = std::string(kClients) + "/user/libhide.so";
    const std::string rootLib = std::string(kClients) + "/libhide.so";
    fs::create_directories(fs::path(userLib).parent_path());
    fs::copy_file(HIDE_PRELOAD_PATH, userLib);
    fs::copy_file(HIDE_PRELOAD_PATH, rootLib);
    ASSERT_EQ(::chown(userLib.c_str(), 65534, 65534), 0);
    const char kForeign[] = "Parent process runs code not from a root-owned file, ";
    struct Case {
        const char* name;
        std::vector<std::string> options, env;
        std::function<void()> prepare;
        bool passes;
        std::string log;
    };
    const Case cases[] = {
        // As root's own file the library passes as the system's code.
        {"root's library",
         {"--load", rootLib},
         {},
         [&] { ::chmod(rootLib.c_str(), 0755); },
         true,
         "Started in privileged mode"},
        {"user's library", {"--load", userLib}, {}, nullptr, false, kForeign + userLib},
        {"group-writable library",
         {"--load", rootLib},
         {},
         [&] { ::chmod(rootLib.c_str(), 0775); },
         false,
         kForeign + rootLib},
        {"changed code", {"--changed-code"}, {}, nullptr, false, "Parent process runs changed code, " + client},
        // Generated code (a web view's script compiler) is the program's own.
        {"code of no file", {"--anonymous-code"}, {}, nullptr, true, "Started in privileged mode"},
        {"dumpable", {"--dumpable"}, {}, nullptr, false, "Parent process is dumpable"},
    };
    for (const Case& c : cases) {
        if (c.prepare)
            c.prepare();
        std::vector<std::string> argv = {client};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {kInstalled, HexVersionRequest()});
        const ClientRun r = RunClient(AsNobody(argv), Env(c.env));
        EXPECT_EQ(posturetest::Hex(r.reply), posturetest::Hex(c.passes ? version : "")) << c.name;
        EXPECT_EQ(r.exit, c.passes ? 0 : 1) << c.name;
        EXPECT_NE(r.log.find(c.log), std::string::npos) << c.name << "\n" << r.log;
        EXPECT_EQ(r.log.find(kFailed) != std::string::npos, !c.passes) << c.name << "\n" << r.log;
        EXPECT_EQ(r.log.find("Parent process started with"), std::string::npos) << c.name;
    }
}

// The channel is the caller's: standard input and output are pipes whose other ends the signed
// parent holds, and nobody else, at the check and again before the answer.
TEST(VettorSetuid, ChannelIsTheCallers)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string version = U32(1) + U32(16) + "7245.2023.1006.1";
    const std::string client = Client("channel", "signer");
    struct Case {
        const char* option;
        const char* log;
    };
    const Case cases[] = {
        {"--file-input", "Standard input is no pipe"},
        {"--socket-output", "Standard output is no pipe"},
    };
    for (const Case& c : cases) {
        const ClientRun r = RunClient(AsNobody({client, c.option, kInstalled, HexVersionRequest()}), Env());
        EXPECT_EQ(posturetest::Hex(r.reply), "") << c.option;
        EXPECT_EQ(r.exit, 1) << c.option;
        EXPECT_NE(r.log.find(c.log), std::string::npos) << c.option << "\n" << r.log;
        EXPECT_NE(r.log.find(kFailed), std::string::npos) << c.option << "\n" << r.log;
    }

    // A user's program forks, then exec's the signed client; its child exec's vettor under the
    // signed process with pipes that a third process holds. The signed client then asks for
    // itself and is served.
    const std::string user = Client("user_program", "", false);
    const std::string go = "/tmp/go-stolen";
    fs::remove(kRootLog);
    {
        Child c(AsNobody({user, "--exec-after-fork", kInstalled, HexVersionRequest(), go, client, "--wait-for", go,
                          kInstalled, HexVersionRequest()}),
                Env());
        c.closeInput();
        const std::string out = c.readAll();
        EXPECT_EQ(c.wait(), 0) << out;
        const std::string log = ReadFile(kRootLog);
        EXPECT_NE(out.find("stolen=\n"), std::string::npos) << out << log;
        EXPECT_NE(out.find("reply=" + posturetest::Hex(version) + "\nexit=0\n"), std::string::npos) << out << log;
        EXPECT_NE(log.find("Pipes held by another process"), std::string::npos) << log;
    }

    // The same with the other ends as the signed client's standard input and output, and the
    // third process's copies in flight on a socket while vettor runs.
    fs::remove(go);
    fs::remove(kRootLog);
    {
        Child c(AsNobody({user, "--hidden-holder", kInstalled, HexVersionRequest(), go, client, "--wait-for", go,
                          kInstalled, HexVersionRequest()}),
                Env());
        c.closeInput();
        const std::string out = c.readAll(std::chrono::seconds(40));
        EXPECT_EQ(c.wait(), 0) << out;
        const std::string log = ReadFile(kRootLog);
        EXPECT_NE(out.find("stolen=\n"), std::string::npos) << out << log;
        EXPECT_NE(log.find("Parent process holds the pipes as its standard descriptors"), std::string::npos) << log;
    }

    // A holder that appears once the check has passed: the answer is refused.
    const std::string late = "/tmp/go-late";
    fs::remove(kRootLog);
    {
        Child c(AsNobody({client, "--late-holder", late, kInstalled, HexVersionRequest()}), Env());
        c.closeInput();
        std::string log;
        for (int i = 0; i < 1000 && log.find("run, https://192.0.2.1") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log = ReadFile(kRootLog);
        }
        std::ofstream(late) << "";
        const std::string out = c.readAll();
        EXPECT_EQ(c.wait(), 0) << out;
        log = ReadFile(kRootLog);
        EXPECT_NE(out.find("reply=\nexit=1\n"), std::string::npos) << out << log;
        EXPECT_NE(log.find("Pipes held by another process"), std::string::npos) << log;
        EXPECT_NE(log.find("FATAL ERROR, answer refused"), std::string::npos) << log;
    }
}

// The callers' group, which only the kernel gives: a signed caller installed without it, and one
// started traced by its user (the tracer lets go at the exec, before the caller protects itself).
TEST(VettorSetuid, CallerGroupIsTheKernels)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string grouped = Client("grouped", "signer");
    const std::string plain = Client("plain", "signer", false);
    const std::string tracer = Client("tracer", "", false);
    const char kNoGroup[] = "Parent process does not run with the callers' group, " VETTOR_CALLER_GROUP;
    struct Case {
        const char* name;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"not set-gid", {plain, kInstalled, HexVersionRequest()}},
        {"traced at its exec", {tracer, "--trace-detach", grouped, kInstalled, HexVersionRequest()}},
    };
    for (const Case& c : cases) {
        const ClientRun r = RunClient(AsNobody(c.argv), Env());
        EXPECT_EQ(posturetest::Hex(r.reply), "") << c.name;
        EXPECT_EQ(r.exit, 1) << c.name;
        EXPECT_NE(r.log.find(kNoGroup), std::string::npos) << c.name << "\n" << r.log;
        EXPECT_NE(r.log.find(kFailed), std::string::npos) << c.name << "\n" << r.log;
    }
}

// A refused caller learns why on standard error: root starting the program by hand, and an
// unsigned client of the installed program.
TEST(VettorSetuid, RefusalIsToldOnStandardError)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    auto told = [](const std::string& a_signature) {
        return "vettor: caller refused: code object is not signed at all: " + a_signature +
               ": No such file or directory\nvettor: Failed to verify parent signature\n";
    };
    Child root({VETTOR_PATH, "version"}, Env(), -1, true);
    root.closeInput();
    EXPECT_EQ(root.readAll(), told(fs::canonical("/proc/self/exe").string() + ".sig"));
    EXPECT_EQ(root.wait(), 1);
    const std::string client = Client("told", "");
    Child user(AsNobody({client, kInstalled, HexVersionRequest()}), Env(), -1, true);
    user.closeInput();
    EXPECT_EQ(user.readAll(), told(client + ".sig") + "reply=\nexit=1\n");
    EXPECT_EQ(user.wait(), 0);
}

// An unsigned client running while a signed client (with its signature, also under the name
// the kernel gives a replaced image) is renamed over its path.
TEST(VettorSetuid, RenamedOverUnsignedParentIsRefused)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string path = Client("renamed", "");
    std::ofstream(path, std::ios::app) << "another image"; // not the bytes the signature covers
    const std::string signedCopy = Client("renamed_signed", "signer");
    const std::string go = "/tmp/go";
    fs::remove(kRootLog);
    Child c(AsNobody({path, "--wait-for", go, kInstalled, HexVersionRequest()}), Env());
    c.closeInput();
    // Once it runs from the unsigned image, the signed file takes its name.
    for (int i = 0; i < 500 && ReadFile("/proc/" + std::to_string(c.pid()) + "/comm").rfind("renamed", 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::rename(signedCopy, path);
    fs::copy_file(signedCopy + ".sig", path + ".sig");
    fs::copy_file(signedCopy + ".sig", path + " (deleted).sig");
    std::ofstream(go) << "";
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_NE(out.find("reply=\nexit=1"), std::string::npos) << out << ReadFile(kRootLog);
    const std::string log = ReadFile(kRootLog);
    EXPECT_NE(log.find("invalid signature"), std::string::npos) << log;
    EXPECT_NE(log.find(kFailed), std::string::npos) << log;
}

TEST(VettorSetuid, ParentGoneFirst)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string client = Client("orphan", "signer");
    fs::remove(kRootLog);
    Child c(AsNobody({client, "--orphan", kInstalled, "version"}), Env());
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    std::string log;
    for (int i = 0; i < 500 && log.find(kFailed) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = ReadFile(kRootLog);
    }
    EXPECT_NE(log.find("Launching via system process not allowed"), std::string::npos) << log;
    EXPECT_NE(log.find(kFailed), std::string::npos) << log;
}

// Runs vettor (not set-uid) with "version"; its exit status.
int RunVettor(const std::vector<std::string>& a_prefix, const std::vector<std::string>& a_env)
{
    std::vector<std::string> argv = a_prefix;
    argv.push_back(VETTOR_PATH);
    argv.push_back("version");
    Child c(argv, a_env);
    c.closeInput();
    c.readAll();
    return c.wait();
}

TEST(VettorSetuid, LogPlacementAndReplacedLinks)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    // As root (the test is no signed parent: the run ends at the caller check, after the log).
    fs::create_directories("/Library/Logs/V7Adivirev");
    EXPECT_EQ(::chown("/Library/Logs/V7Adivirev", 65534, 65534), 0);
    ::chmod("/Library/Logs/V7Adivirev", 0777);
    EXPECT_EQ(RunVettor({}, Env()), 1);
    struct stat st;
    ASSERT_EQ(::stat("/Library/Logs/V7Adivirev", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_NE(ReadFile(kRootLog).find("Started in privileged mode"), std::string::npos);

    // A planted link and a second hard link: replaced, their targets untouched.
    std::ofstream("/tmp/target") << "keep";
    fs::remove(kRootLog);
    fs::create_symlink("/tmp/target", kRootLog);
    EXPECT_EQ(RunVettor({}, Env()), 1);
    EXPECT_FALSE(fs::is_symlink(kRootLog));
    EXPECT_NE(ReadFile(kRootLog).find("Started in privileged mode"), std::string::npos);
    EXPECT_EQ(ReadFile("/tmp/target"), "keep");
    std::ofstream("/Library/target2") << "keep";
    fs::remove(kRootLog);
    fs::create_hard_link("/Library/target2", kRootLog);
    EXPECT_EQ(RunVettor({}, Env()), 1);
    EXPECT_EQ(fs::hard_link_count(kRootLog), 1u);
    EXPECT_EQ(fs::hard_link_count("/Library/target2"), 1u);
    EXPECT_EQ(ReadFile("/Library/target2"), "keep");

    // The obsolete file: removed, but never through a linked folder.
    const std::string res = "/Applications/Deskgate.app/Contents/Resources";
    fs::create_directories(res);
    std::ofstream(res + "/custom.css") << "x";
    EXPECT_EQ(RunVettor({}, Env()), 1);
    EXPECT_FALSE(fs::exists(res + "/custom.css"));
    fs::remove_all("/Applications/Deskgate.app");
    fs::create_directories("/Applications/Deskgate.app/Contents");
    fs::create_directories("/tmp/res");
    std::ofstream("/tmp/res/custom.css") << "x";
    fs::create_symlink("/tmp/res", res);
    EXPECT_EQ(RunVettor({}, Env()), 1);
    EXPECT_TRUE(fs::exists("/tmp/res/custom.css"));
    EXPECT_NE(ReadFile(kRootLog).find("obsolete file not removed"), std::string::npos);

    // As a user: below the home folder; without HOME and password entry: "/tmp/".
    fs::create_directories("/tmp/uhome/Library/Logs/V7Adivirev");
    for (const char* p :
         {"/tmp/uhome", "/tmp/uhome/Library", "/tmp/uhome/Library/Logs", "/tmp/uhome/Library/Logs/V7Adivirev"})
        EXPECT_EQ(::chown(p, 65534, 65534), 0);
    EXPECT_EQ(RunVettor({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"},
                        Env({"HOME=/tmp/uhome"})),
              0);
    EXPECT_NE(ReadFile("/tmp/uhome/Library/Logs/V7Adivirev/vettor.log").find("Started in non-privileged mode"),
              std::string::npos);
    EXPECT_FALSE(fs::exists("/tmp/vettor.log"));
    EXPECT_EQ(RunVettor({"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"}, Env()), 0);
    ASSERT_EQ(::stat("/tmp/vettor.log", &st), 0);
    EXPECT_EQ(st.st_uid, 54321u);
    EXPECT_NE(ReadFile("/tmp/vettor.log").find("Started in non-privileged mode"), std::string::npos);
}

// As root the inspector libraries come from "/Library/V7Adivirev/Inspectors", and only when
// nobody but root can have written them or any folder above them.
TEST(VettorSetuid, OesisLibrariesAsRoot)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string folder = "/Library/V7Adivirev/Inspectors";
    fs::create_directories(folder);
    const std::string lib3 = folder + "/OesisInspector.dylib";
    const std::string lib4 = folder + "/OesisInspector4.dylib";
    for (const auto& [file, api] : {std::pair{lib3, 3}, std::pair{lib4, 4}}) {
        fs::copy_file(std::string(FAKE_OESIS_DIR) + "/libfake_oesis_ok_" + std::to_string(api) + ".so", file);
        ::chmod(file.c_str(), 0755);
    }
    const std::string client = Client("oesis", "signer");
    auto check = [&](uint32_t a_nType) {
        return RunClient(
            AsNobody({client, kInstalled, posturetest::Hex(U32(0) + U32(a_nType) + posturetest::Field("req"))}), Env());
    };
    ClientRun r = check(2);
    EXPECT_EQ(r.reply, U32(1) + posturetest::Field("OESIS API 3 answer to req")) << r.log;
    EXPECT_EQ(r.exit, 0);
    r = check(6);
    EXPECT_EQ(r.reply, U32(1) + posturetest::Field("OESIS API 4 answer to req")) << r.log;

    const char kRefusedFile[] = "OesisInspector4.dylib, not a regular file owned and writable by root alone";
    const char kRefusedFolder[] = "OesisInspector4.dylib, in a folder not owned and writable by root alone";
    struct Case {
        const char* name;
        std::function<void()> change, undo;
        const char* log;
    };
    const Case cases[] = {
        {"group-writable library", [&] { ::chmod(lib4.c_str(), 0775); }, [&] { ::chmod(lib4.c_str(), 0755); },
         kRefusedFile},
        {"library of a user", [&] { EXPECT_EQ(::chown(lib4.c_str(), 65534, 65534), 0); },
         [&] { EXPECT_EQ(::chown(lib4.c_str(), 0, 0), 0); }, kRefusedFile},
        {"user-writable folder", [&] { ::chmod(folder.c_str(), 0777); }, [&] { ::chmod(folder.c_str(), 0755); },
         kRefusedFolder},
        {"folder of a user", [&] { EXPECT_EQ(::chown("/Library/V7Adivirev", 65534, 65534), 0); },
         [&] { EXPECT_EQ(::chown("/Library/V7Adivirev", 0, 0), 0); }, kRefusedFolder},
        {"link into a user-writable folder",
         [&] {
             fs::copy_file(lib4, "/tmp/planted.dylib");
             fs::rename(lib4, lib4 + ".away");
             fs::create_symlink("/tmp/planted.dylib", lib4);
         },
         [&] {
             fs::remove(lib4);
             fs::rename(lib4 + ".away", lib4);
         },
         kRefusedFolder},
    };
    for (const Case& c : cases) {
        c.change();
        r = check(6);
        EXPECT_EQ(r.reply, "") << c.name;
        EXPECT_EQ(r.exit, 1) << c.name;
        EXPECT_NE(
            r.log.find("Failed to load library (file, error description), " + lib4.substr(0, lib4.size() - 21) + c.log),
            std::string::npos)
            << c.name << "\n"
            << r.log;
        c.undo();
    }
    r = check(6);
    EXPECT_EQ(r.exit, 0) << "loaded again once undone\n" << r.log;
}

#ifdef VPN_PACKAGE_TEST_PKI
// A tar package of a_files in a_dir, owned by nobody, and its signature by the package key.
std::pair<std::string, std::string> Package(const std::string& a_name,
                                            const std::vector<std::pair<std::string, std::string>>& a_files)
{
    const std::string src = std::string(kClients) + "/" + a_name + ".src";
    const std::string tar = std::string(kClients) + "/" + a_name + ".tar";
    std::vector<std::string> argv = {"tar", "-C", src, "-cf", tar};
    for (const auto& [file, from] : a_files) {
        fs::create_directories(fs::path(src + "/" + file).parent_path());
        fs::copy_file(from, src + "/" + file, fs::copy_options::overwrite_existing);
        argv.push_back(file);
    }
    std::string out;
    EXPECT_EQ(netns::Run(argv, &out), 0) << out;
    EXPECT_EQ(::chown(tar.c_str(), 65534, 65534), 0);
    Child c({"/usr/bin/openssl", "dgst", "-md5", "-sign", std::string(VPN_PACKAGE_TEST_PKI) + "/package.key", tar},
            {"PATH=/usr/bin:/bin"});
    c.closeInput();
    const std::string raw = c.readAll();
    EXPECT_EQ(c.wait(), 0);
    return {tar, CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()))
                     .toStdString()};
}

std::string InstallRequest(const std::string& a_package, const std::string& a_sig, const std::string& a_version)
{
    return posturetest::Hex(U32(4) + posturetest::Field(a_package) + posturetest::Field(a_sig) +
                            posturetest::Field(a_version));
}

TEST(VettorSetuid, InstallAsRoot)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string folder = "/Library/V7Adivirev/Inspectors";
    const std::string client = Client("installer", "signer");
    auto run = [&](const std::string& a_hex) {
        return RunClient(AsNobody({client, kInstalled, a_hex}), Env({"TAR_OPTIONS=--same-owner"}));
    };
    const std::string dir = FAKE_OESIS_DIR;
    const auto [tar, sig] = Package("libs", {{"OesisInspector.dylib", dir + "/libfake_oesis_ok_3.so"},
                                             {"OesisInspector4.dylib", dir + "/libfake_oesis_ok_4.so"}});
    ClientRun r = run(InstallRequest(tar, sig, "1.2.3.4"));
    EXPECT_EQ(r.reply, U32(1)) << r.log;
    EXPECT_EQ(ReadFile(folder + "/OesisInspector.ver"), "1.2.3.4");
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << e.path();
        EXPECT_EQ(st.st_gid, 0u) << e.path() << ": not the caller's group";
        EXPECT_EQ(st.st_mode & 07777, 0755u) << e.path();
    }
    // The OESIS checks load what was installed.
    r = RunClient(AsNobody({client, kInstalled, posturetest::Hex(U32(0) + U32(6) + posturetest::Field("req"))}), Env());
    EXPECT_EQ(r.reply, U32(1) + posturetest::Field("OESIS API 4 answer to req")) << r.log;

    // The package replaced by another file as soon as vettor has opened it: only the signed bytes
    // arrive.
    const auto [tar2, sig2] = Package("second", {{"payload.txt", dir + "/libfake_oesis_ok_3.so"}});
    const std::string evil = std::string(kClients) + "/evil.tar";
    const auto [evilTar, evilSig] = Package("evil", {{"payload.txt", VETTOR_CLIENT_PATH}});
    (void)evilSig;
    fs::copy_file(evilTar, std::string(kClients) + "/evil.tar.copy");
    fs::rename(evilTar, evil);
    const int in = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, tar2.c_str(), IN_OPEN), 0);
    std::thread swapper([&, target = tar2] {
        char buf[4096];
        if (::read(in, buf, sizeof buf) > 0)
            fs::rename(evil, target);
    });
    r = run(InstallRequest(tar2, sig2, "1.2.3.5"));
    swapper.join();
    ::close(in);
    EXPECT_EQ(r.reply, U32(1)) << r.log;
    EXPECT_EQ(ReadFile(folder + "/payload.txt"), ReadFile(dir + "/libfake_oesis_ok_3.so"));
    EXPECT_EQ(ReadFile(tar2), ReadFile(std::string(kClients) + "/evil.tar.copy")) << "the package was swapped";

    // A bad signature installs nothing and keeps the version; none left behind in /tmp.
    r = run(InstallRequest(tar2, sig, "9.9.9.9"));
    EXPECT_EQ(r.reply, U32(0));
    EXPECT_EQ(ReadFile(folder + "/OesisInspector.ver"), "1.2.3.5");
    for (const auto& e : fs::directory_iterator("/tmp"))
        EXPECT_EQ(e.path().filename().string().rfind(".vettor-install", 0), std::string::npos) << e.path();
}
#endif

// As root, what the gateway or a caller names is opened only once it is known to be a regular
// file: a device acts on its opening (a watchdog starts, a tape rewinds), a FIFO waits for a
// writer. The kernel reports every opening of the nodes to the test.
TEST(VettorSetuid, OnlyRegularFilesAreOpened)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    const std::string client = Client("files", "signer");
    const std::string dir = std::string(kClients) + "/nodes";
    fs::create_directories(dir);
    const std::string fifo = dir + "/fifo", device = dir + "/device", link = dir + "/link";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0) << "a node of the null device";
    fs::create_symlink(device, link);
    const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(in, 0);
    for (const std::string& node : {fifo, device})
        ASSERT_GE(::inotify_add_watch(in, node.c_str(), IN_OPEN), 0);
    auto opened = [in] {
        char events[4096];
        return ::read(in, events, sizeof(events)) > 0;
    };
    auto missing = [](int a_i, const std::string& a_path) {
        const std::string i = std::to_string(a_i);
        return "name_" + i + "=" + URLEncode(CString(a_path)).toStdString() + "&size_" + i + "=-1&exist_" + i +
               "=false";
    };
    const std::string request = "files&count=3&name1=" + URLEncode(CString(fifo)).toStdString() +
                                "&name2=" + URLEncode(CString(device)).toStdString() +
                                "&name3=" + URLEncode(CString(link)).toStdString();
    ClientRun r = RunClient(
        AsNobody({client, kInstalled, posturetest::Hex(U32(0) + U32(1) + posturetest::Field(request))}), Env());
    EXPECT_EQ(r.reply, U32(0) + posturetest::Field(missing(0, fifo) + "&" + missing(1, device) + "&" +
                                                   missing(2, link) + "&count=3"))
        << r.log;
    EXPECT_FALSE(opened()) << "a node named by a file check was opened";
    // A package path naming the device.
    r = RunClient(AsNobody({client, kInstalled,
                            posturetest::Hex(U32(4) + posturetest::Field(device) + posturetest::Field(B64("sig")) +
                                             posturetest::Field("1.2.3.4"))}),
                  Env());
    EXPECT_EQ(r.reply, U32(0)) << r.log;
    EXPECT_FALSE(opened()) << "the device named as a package was opened";
    ::close(in);
}

// Check type 3 as root for nobody: the invoking user's keychain (from the password entry, never
// the caller's HOME), the system's, the host names from /etc/hosts, and the "admin" group.
TEST(VettorSetuid, MachineCertificates)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Install();
    std::ofstream("/etc/hosts", std::ios::app) << "127.0.1.1 sandbox.example.test sandbox\n";
    posturetest::Pki pki;
    pki.ca("ca", "/O=Test/CN=Machine CA");
    pki.issue("user", "/CN=sandbox", "ca", "11", "DNS:sandbox.example.test");
    pki.issue("other", "/CN=sandbox", "ca", "12", "DNS:sandbox.example.test");
    pki.issue("system", "/CN=sandbox.example.test", "ca", "13");
    struct passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    const std::string home = pw->pw_dir;
    auto keychainFile = [&](const std::string& a_path, const std::string& a_name, uid_t a_owner) {
        fs::create_directories(fs::path(a_path).parent_path());
        keychain::KeychainContents contents;
        contents.certificates.push_back({a_name, pki.der(a_name), pki.keyDer(a_name)});
        ASSERT_EQ(keychain::writeKeychainFile(a_path, contents), 0);
        ASSERT_EQ(::chown(a_path.c_str(), a_owner, a_owner), 0);
    };
    keychainFile(home + "/Library/Keychains/login.keychain", "user", pw->pw_uid);
    keychainFile("/tmp/elsewhere/Library/Keychains/login.keychain", "other", pw->pw_uid);
    keychainFile("/Library/Keychains/System.keychain", "system", 0);
    keychainFile("/Library/Keychains/machine.keychain", "other", 0);
    const std::string client = Client("certs", "signer");
    auto check = [&](const std::string& a_rules) {
        const std::string request =
            "nonce=" + B64("0123456789abcdef") + "&cert_info=" + URLEncode(CString(a_rules)).toStdString();
        ClientRun r =
            RunClient(AsNobody({client, kInstalled, posturetest::Hex(U32(0) + U32(3) + posturetest::Field(request))}),
                      Env({"HOME=/tmp/elsewhere"}));
        EXPECT_EQ(r.exit, 0) << r.log;
        return r;
    };
    auto certOf = [](const ClientRun& a_run) {
        if (a_run.reply.size() < 8)
            return std::string();
        CString extended;
        CRFCBase64::Decode(a_run.reply.substr(8 + 25).c_str(), extended);
        const std::string text = extended.toStdString();
        const size_t pem = text.find("-----BEGIN");
        return pem == std::string::npos ? text : text.substr(pem, text.size() - pem - 1);
    };
    ClientRun r = check("STORE_NAME:MY&MATCH_RULE:2&SAN:" + B64(".*DNS NAME=(.*)"));
    EXPECT_EQ(r.reply.substr(0, 4), U32(1)) << r.log;
    EXPECT_EQ(certOf(r), pki.pem("user")) << r.log;
    r = check("STORE_NAME:MY&STORE_LOCATION:LocalMachine&MATCH_RULE:1&ALLOW_ELEVATION:0");
    EXPECT_EQ(certOf(r), pki.pem("system")) << r.log;
    EXPECT_NE(r.log.find("restoring interaction flag"), std::string::npos) << r.log;
    std::ofstream("/etc/group", std::ios::app) << "admin:x:80:nobody\n";
    r = check("STORE_NAME:MY&STORE_LOCATION:LocalMachine&MATCH_RULE:1&ALLOW_ELEVATION:0");
    EXPECT_EQ(certOf(r), pki.pem("system")) << r.log;
    EXPECT_EQ(r.log.find("restoring interaction flag"), std::string::npos) << r.log;
    r = check("STORE_NAME:machine.keychain&STORE_LOCATION:LocalMachine&MATCH_RULE:3");
    EXPECT_EQ(certOf(r), pki.pem("other")) << r.log;
    r = check("STORE_NAME:login.keychain&MATCH_RULE:3");
    EXPECT_EQ(certOf(r), pki.pem("user")) << r.log;
    r = check("STORE_NAME:../../../tmp/elsewhere/Library/Keychains/login.keychain&MATCH_RULE:3");
    EXPECT_EQ(r.reply, U32(0) + posturetest::Field("result=0")) << r.log;
}

// The machine's names from its own UTS name and /etc/hosts: names only "localhost" or ".local"
// leave the host name itself.
TEST(VettorSetuid, HostNamesOfTheSandbox)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    std::ofstream("/etc/hosts", std::ios::app) << "127.0.1.1 box.example.test box\n";
    struct Case {
        const char* uts;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"box", {"box.example.test"}},
        {"localhost", {"localhost"}},
        {"mac.local", {"mac.local"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::sethostname(c.uts, std::strlen(c.uts)), 0);
        EXPECT_EQ(machinecert::getHostNames(), c.names) << c.uts;
    }
}
} // namespace
