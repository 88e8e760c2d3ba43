// The posture-check client against the real vettor at "Helpers/Vettor" of a bundle-shaped folder:
// run by the probe as nobody (integration), and set-uid root in the sandbox with a signed and an
// unsigned probe (netns).
#include "VettorProcess.h"
#ifdef VETTOR_CALLER_GROUP
#include "SignedCaller.h"
#endif

#ifdef VPN_CODESIGN_TEST_PKI
#include <netns/Sandbox.h>
#endif

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using posturetest::Child;
using posturetest::Hex;
using posturetest::U32;

const char kUrl[] = "https://192.0.2.1";
const char kSid[] = "5e55c0de5e55c0de5e55c0de5e55c0de";
const char kVersion[] = "7245.2023.1006.1";

struct Probe {
    int status = -1;
    std::string reply;
    int pid = -1;
    std::string error;
};

// Endscope.app/Contents/{MacOS,Helpers} in a folder all may read, the probe and vettor in it.
class Bundle {
public:
    explicit Bundle(const std::string& a_root = "")
    {
        if (a_root.empty()) {
            char tmpl[] = "/tmp/endscopeXXXXXX";
            m_root = ::mkdtemp(tmpl);
        } else {
            m_root = a_root;
            fs::create_directories(m_root);
        }
        ::chmod(m_root.c_str(), 0755);
        fs::create_directories(contents() + "/MacOS");
        fs::create_directories(contents() + "/Helpers");
        fs::create_directories(m_root + "/home/Library/Logs/V7Adivirev");
        for (const auto& p : fs::recursive_directory_iterator(m_root))
            ::chmod(p.path().c_str(), 0755);
        struct passwd* pw = ::getpwnam("nobody");
        m_uid = pw != nullptr ? pw->pw_uid : 65534;
        m_gid = pw != nullptr ? pw->pw_gid : 65534;
        for (const auto& p : fs::recursive_directory_iterator(m_root + "/home"))
            EXPECT_EQ(::chown(p.path().c_str(), m_uid, m_gid), 0);
        EXPECT_EQ(::chown((m_root + "/home").c_str(), m_uid, m_gid), 0);
        fs::copy_file(VETTOR_PATH, vettor(), fs::copy_options::overwrite_existing);
        fs::copy_file(VETTOR_PROBE_PATH, probe(), fs::copy_options::overwrite_existing);
        ::chmod(vettor().c_str(), 0755);
        ::chmod(probe().c_str(), 0755);
    }
    ~Bundle() { fs::remove_all(m_root); }
    std::string contents() const { return m_root + "/Endscope.app/Contents"; }
    std::string vettor() const { return contents() + "/Helpers/Vettor"; }
    std::string probe() const { return contents() + "/MacOS/Endscope"; }
    std::string home() const { return m_root + "/home"; }
    const std::string& root() const { return m_root; }

    Probe run(const std::vector<std::string>& a_args, const std::string& a_probe = "") const
    {
        std::vector<std::string> argv = {"/usr/bin/setpriv",
                                         "--reuid=" + std::to_string(m_uid),
                                         "--regid=" + std::to_string(m_gid),
                                         "--clear-groups",
                                         a_probe.empty() ? probe() : a_probe,
                                         vettor(),
                                         kUrl,
                                         kSid,
                                         "n0nce"};
        argv.insert(argv.end(), a_args.begin(), a_args.end());
        Child c(argv, {"HOME=" + home(), "PATH=/usr/bin:/bin", "ASAN_OPTIONS=verify_asan_link_order=0"});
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
        Probe p;
        if (fields.count("status"))
            p.status = std::stoi(fields["status"]);
        if (fields.count("pid"))
            p.pid = std::stoi(fields["pid"]);
        p.reply = posturetest::Unhex(fields["reply"]);
        p.error = fields["error"];
        return p;
    }

private:
    std::string m_root;
    uid_t m_uid;
    gid_t m_gid;
};

[[maybe_unused]] std::string Encoded(const std::string& a_text)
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

[[maybe_unused]] std::string Tool(const std::vector<std::string>& a_argv)
{
    Child c(a_argv, {"PATH=/usr/bin:/bin", "TZ=UTC"});
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << a_argv[0];
    return out.substr(0, out.find_first_of(" \n"));
}

#define NEEDS_ROOT()                                                \
    do {                                                            \
        if (::geteuid() != 0)                                       \
            GTEST_SKIP() << "needs root: runs the probe as nobody"; \
    } while (0)

#ifndef VPN_CODESIGN_TEST_PKI
TEST(RealVettor, VersionCommands)
{
    NEEDS_ROOT();
    Bundle bundle;
    const Probe v = bundle.run({"version2"});
    EXPECT_EQ(v.error, "");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(Hex(v.reply), Hex(kVersion));
    const Probe o = bundle.run({"version3"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(Hex(o.reply), Hex("0.0.0.0"));
}

TEST(RealVettor, ProcessAndFileChecks)
{
    NEEDS_ROOT();
    Bundle bundle;
    const std::string sleeper = bundle.root() + "/zzsleeper";
    fs::copy_file("/bin/sleep", sleeper);
    Child running({sleeper, "60"}, {"PATH=/usr/bin:/bin"});
    // Until the copy runs under its own name.
    for (int i = 0; i < 400; ++i) {
        std::ifstream comm("/proc/" + std::to_string(running.pid()) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "zzsleeper")
            break;
        ::usleep(5000);
    }
    const Probe found = bundle.run({"check", "0", Hex(Encoded("\"zzsleeper\""))});
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.reply, "result=1");
    const Probe missing = bundle.run({"check", "0", Hex(Encoded("\"zznotrunning\""))});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.reply, "result=0");

    // Continuous, with a nonce: the first run's answer, and vettor stays after the client.
    const Probe continuous = bundle.run({"check", "0x10000", Hex(Encoded("\"zzsleeper\""))});
    EXPECT_EQ(continuous.status, 1);
    EXPECT_EQ(continuous.reply, "result=1");
    ASSERT_GT(continuous.pid, 0);
    EXPECT_EQ(::kill(continuous.pid, 0), 0) << "the continuous check's server lives on";
    ::kill(continuous.pid, SIGKILL);

    const std::string file = bundle.root() + "/plain.txt";
    std::ofstream(file) << "sixteen bytes..\n";
    ::chmod(file.c_str(), 0644);
    const Probe f = bundle.run({"check", "1", Hex("files&count=1&name1=" + Encoded(file))});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.reply, "name_0=" + Encoded(file) +
                           "&exist_0=true&size_0=16&modified_0=" + Tool({"/usr/bin/stat", "-c", "%Y", file}) +
                           "&md5_0=" + Tool({"/usr/bin/md5sum", file}) + "&count=1");
}

#else
void Sign(const std::string& a_file, const std::string& a_sig)
{
    const std::string pki = VPN_CODESIGN_TEST_PKI;
    std::string out;
    ASSERT_EQ(netns::Run({"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", a_file, "-signer",
                          pki + "/signer.pem", "-inkey", pki + "/signer.key", "-out", a_sig},
                         &out),
              0)
        << out;
}

TEST(RealVettorSetuid, SignedProbeOnlyGetsAnswers)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    Bundle bundle("/tmp/setuidbundle");
    ASSERT_EQ(::chown(bundle.vettor().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(bundle.vettor().c_str(), 04755), 0);
    Sign(bundle.probe(), bundle.probe() + ".sig");
    ASSERT_TRUE(posturetest::MakeCaller(bundle.probe()));
    const Probe signedRun = bundle.run({"version2"});
    EXPECT_EQ(signedRun.status, 1);
    EXPECT_EQ(Hex(signedRun.reply), Hex(kVersion));

    const std::string unsignedCopy = bundle.contents() + "/MacOS/Unsigned";
    fs::copy_file(bundle.probe(), unsignedCopy);
    ::chmod(unsignedCopy.c_str(), 0755);
    const Probe refused = bundle.run({"version2"}, unsignedCopy);
    EXPECT_EQ(refused.error, "");
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.reply, "");
}
#endif

} // namespace
