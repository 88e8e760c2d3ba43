// The endpoint checker in a bundle-shaped folder with the real vettor, run by a probe as nobody
// inside the sandbox (where the installation's client-data key is installed); the client data
// decoded and its signature compared with openssl's HMAC-MD5 under etc/client_data.key.
#include <inspector/EPChecker.h>

#include "VettorProcess.h"

#include <netns/Sandbox.h>

#include <base/CRFCBase64.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using posturetest::Child;

const char kSid[] = "5e55c0de5e55c0de5e55c0de5e55c0de";
const char kRoot[] = "/tmp/epbundle";

std::string Contents()
{
    return std::string(kRoot) + "/Endscope.app/Contents";
}

std::string Tool(const std::vector<std::string>& a_argv, const std::string& a_input = "")
{
    Child c(a_argv, {"PATH=/usr/bin:/bin"});
    c.write(a_input);
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << a_argv[0];
    return out;
}

std::string Decode(const std::string& a_b64)
{
    return Tool({"/usr/bin/openssl", "base64", "-d", "-A"}, a_b64);
}

std::map<std::string, std::string> Probe(const std::vector<std::string>& a_args)
{
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     Contents() + "/MacOS/Endscope"};
    argv.insert(argv.end(), a_args.begin(), a_args.end());
    Child c(argv,
            {"HOME=" + std::string(kRoot) + "/home", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=verify_asan_link_order=0"});
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << out;
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

TEST(EPChecker, ChecksAndSignedClientData)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    // The installation's key, readable by the user.
    const std::string keyDir = "/Library/Application Support/V7Adivirev";
    fs::create_directories(keyDir);
    fs::copy_file(std::string(VPN_SOURCE_DIR) + "/etc/client_data.key", keyDir + "/client_data.key",
                  fs::copy_options::overwrite_existing);
    ::chmod((keyDir + "/client_data.key").c_str(), 0644);
    fs::create_directories(Contents() + "/MacOS");
    fs::create_directories(Contents() + "/Helpers");
    fs::create_directories(std::string(kRoot) + "/home/Library/Logs/V7Adivirev");
    EXPECT_EQ(::chown((std::string(kRoot) + "/home").c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown((std::string(kRoot) + "/home/Library").c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown((std::string(kRoot) + "/home/Library/Logs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown((std::string(kRoot) + "/home/Library/Logs/V7Adivirev").c_str(), 65534, 65534), 0);
    fs::copy_file(VETTOR_PATH, Contents() + "/Helpers/Vettor", fs::copy_options::overwrite_existing);
    fs::copy_file(EPCHECKER_PROBE_PATH, Contents() + "/MacOS/Endscope", fs::copy_options::overwrite_existing);
    for (const auto& p : fs::recursive_directory_iterator(kRoot))
        ::chmod(p.path().c_str(), 0755);
    ::chmod(kRoot, 0755);
    const std::string sleeper = std::string(kRoot) + "/zzsleeper";
    fs::copy_file("/bin/sleep", sleeper, fs::copy_options::overwrite_existing);
    Child running({sleeper, "60"}, {"PATH=/usr/bin:/bin"});
    for (int i = 0; i < 400; ++i) {
        std::ifstream comm("/proc/" + std::to_string(running.pid()) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "zzsleeper")
            break;
        ::usleep(5000);
    }

    std::string key;
    {
        std::ifstream in(std::string(VPN_SOURCE_DIR) + "/etc/client_data.key");
        for (char ch; in.get(ch);)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                key += ch;
    }
    ASSERT_EQ(key.size(), 128u);
    struct Case {
        const char* id;
        const char* continuous;
        int check;
        std::string agent;
    };
    const Case cases[] = {
        {"process_checker_inspector", "0", 1, "result=1"},
        {"process_checker_inspector", "1", 1, "result=1"}, // continuous, with the nonce
        {"Process_checker_inspector", "0", 0, ""},         // ids are case-sensitive
    };
    for (const Case& c : cases) {
        auto out = Probe({"https://192.0.2.1", kSid, c.id, c.continuous, "n0nce", "%22zzsleeper%22", "T0k"});
        EXPECT_EQ(std::stoi(out["check"]), c.check) << c.id;
        EXPECT_EQ(posturetest::Unhex(out["agent"]), c.agent) << c.id;
        EXPECT_EQ(out["signed"], "1");
        for (const char* which : {"first", "client"}) {
            const std::string data = out[which];
            ASSERT_EQ(data.rfind("version=2.0&client_data=", 0), 0u) << data;
            const std::string text = Decode(data.substr(24));
            const size_t sig = text.find("&signature=");
            ASSERT_NE(sig, std::string::npos) << text;
            const std::string body = text.substr(0, sig);
            // The four pairs in order; agent_info built once and carried by both posts.
            const std::string expectedAgent =
                std::string(which) == "first" ? "" : CRFCBase64::Encode(c.agent.c_str()).toStdString();
            const size_t di = body.find("&device_info="), ar = body.find("&agent_result="), tk = body.find("&token=");
            EXPECT_EQ(body.substr(0, di), std::string("session=") + kSid);
            EXPECT_EQ(body.substr(ar, tk - ar),
                      "&agent_result=" + (c.agent.empty() || std::string(which) == "first" ? "" : expectedAgent));
            EXPECT_EQ(body.substr(tk), "&token=T0k");
            const std::string info = Decode(body.substr(di + 13, ar - di - 13));
            char host[256] = {};
            ::gethostname(host, sizeof(host));
            EXPECT_EQ(
                info,
                "<agent_info><version>2.0</version><platform>MacOS</platform><cpu>x64</cpu><javascript>yes</javascript>"
                "<activex>no</activex><plugin>yes</plugin><hostname>" +
                    CRFCBase64::Encode(host).toStdString() + "</hostname></agent_info>");
            const std::string mac =
                Tool({"/usr/bin/openssl", "dgst", "-md5", "-mac", "HMAC", "-macopt", "hexkey:" + key, "-binary"}, body);
            EXPECT_EQ(text.substr(sig + 11), CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(mac.data()),
                                                                static_cast<int>(mac.size()))
                                                 .toStdString());
        }
    }
}

TEST(EPCheckerOwn, UnknownIdsAndMissingPrograms)
{
    q7::qt::EPChecker checker("/nonexistent/Vettor");
    checker.inspectorId = "unknown";
    EXPECT_FALSE(checker.RunCheck());
    checker.inspectorId = "file_checker_inspector";
    EXPECT_FALSE(checker.RunCheck()) << "neither program exists: the file test throws";
    std::string version = "kept";
    EXPECT_FALSE(checker.GetOesisVersion(version));
    EXPECT_EQ(version, "kept");
    EXPECT_FALSE(checker.InstallOesisLibs("/p", "s", "1.0.0.0"));
    q7::qt::EPChecker dir("/tmp");
    EXPECT_FALSE(dir.GetOesisVersion(version)) << "a folder exists but cannot be started";
    EXPECT_EQ(version, "kept");
}

// The bundled vettor is known by file identity: another spelling, a hard or a symbolic link is
// it, a copy is not; with exactly one of the two paths present the answer is no, with neither
// the test throws (and the check fails).
TEST(EPCheckerOwn, BundledExecutableByFileIdentity)
{
    char tmpl[] = "/tmp/bundledXXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string contents = root + "/Endscope.app/Contents";
    fs::create_directories(contents + "/MacOS");
    fs::create_directories(contents + "/Helpers");
    fs::copy_file(EPCHECKER_PROBE_PATH, contents + "/MacOS/Endscope");
    const std::string vettor = contents + "/Helpers/Vettor";
    fs::copy_file("/bin/true", vettor);
    fs::create_hard_link(vettor, root + "/hardlink");
    fs::create_symlink(vettor, root + "/symlink");
    fs::copy_file(vettor, root + "/copy");
    const auto ask = [&](const std::vector<std::string>& a_paths) {
        std::vector<std::string> argv = {contents + "/MacOS/Endscope", "bundled"};
        argv.insert(argv.end(), a_paths.begin(), a_paths.end());
        return Tool(argv);
    };
    EXPECT_EQ(ask({vettor, contents + "/MacOS/../Helpers/Vettor", root + "/hardlink", root + "/symlink", root + "/copy",
                   root + "/missing"}),
              "1\n1\n1\n1\n0\n0\n");
    fs::remove(vettor);
    EXPECT_EQ(ask({root + "/copy", root + "/symlink", root + "/missing"}), "0\nthrows\nthrows\n");
    fs::remove_all(root);
}

} // namespace
