// The sandbox keeps every change inside: the hosts file, the system's folders, routes,
// interfaces, processes; and gives the gateway namespace, the veth pair and TUN devices.
#include <netns/Sandbox.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& a_path)
{
    struct stat st;
    return lstat(a_path.c_str(), &st) == 0;
}

std::string Routes()
{
    std::string out4, out6;
    EXPECT_EQ(netns::Run({"ip", "-4", "route", "show", "table", "all"}, &out4), 0);
    EXPECT_EQ(netns::Run({"ip", "-6", "route", "show", "table", "all"}, &out6), 0);
    return out4 + out6;
}

bool ProcessWithArgRunning(const std::string& a_arg)
{
    DIR* d = opendir("/proc");
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        const std::string cmdline = ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmdline.find(a_arg) != std::string::npos)
            found = true;
    }
    closedir(d);
    return found;
}

#define REQUIRE_ROOT()    \
    if (!netns::IsRoot()) \
    GTEST_SKIP() << "needs root: runs in private network and mount namespaces"

TEST(Sandbox, SkipsWithoutRoot)
{
    if (!netns::IsRoot()) {
        EXPECT_EQ(netns::Run({netns::SandboxPath(), "--", "true"}), netns::kSkipStatus);
        return;
    }
    // As nobody, from a copy that nobody can reach wherever the source tree lies.
    char tmpl[] = "/tmp/sandbox-copy.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string copy = dir + "/sandbox";
    ASSERT_EQ(netns::Run({"cp", netns::SandboxPath(), copy}), 0);
    chmod(dir.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    EXPECT_EQ(netns::Run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy, "--", "true"}),
              netns::kSkipStatus);
    unlink(copy.c_str());
    rmdir(dir.c_str());
}

// Writes, appends, the atomic replace through "/etc/.hosts.tmp", and new folders under
// "/Library": visible inside, nothing of it outside.
TEST(Sandbox, FilesStayInside)
{
    REQUIRE_ROOT();
    const std::string hostsBefore = ReadFile("/etc/hosts");
    const std::string resolvBefore = ReadFile("/etc/resolv.conf");
    const char* script = "set -e\n"
                         "echo '192.0.2.9 sandbox-probe' >> /etc/hosts\n"
                         "grep -q sandbox-probe /etc/hosts\n"
                         "printf '198.51.100.9 replaced\\n' > /etc/.hosts.tmp && mv /etc/.hosts.tmp /etc/hosts\n"
                         "[ \"$(cat /etc/hosts)\" = '198.51.100.9 replaced' ]\n"
                         "echo 'nameserver 192.0.2.53' > /etc/resolv.conf\n"
                         "mkdir -p '/Library/Application Support/V7Adivirev/tund/var/run' /Library/Logs/V7Adivirev\n"
                         "echo 42 > '/Library/Application Support/V7Adivirev/tund/var/run/tund.pid'\n"
                         "mkdir -p /var/run/sandbox-probe /tmp/sandbox-probe /root/sandbox-probe\n"
                         "touch /usr/sandbox-probe\n"
                         "[ \"$(hostname)\" = sandbox ]\n";
    ASSERT_EQ(netns::RunInSandbox({}, {"/bin/sh", "-c", script}), 0);
    EXPECT_EQ(ReadFile("/etc/hosts"), hostsBefore);
    EXPECT_EQ(ReadFile("/etc/resolv.conf"), resolvBefore);
    for (const char* p : {"/etc/.hosts.tmp", "/Library", "/var/run/sandbox-probe", "/tmp/sandbox-probe",
                          "/root/sandbox-probe", "/usr/sandbox-probe"})
        EXPECT_FALSE(Exists(p)) << p;
}

// A folder handed in with --share is the machine's own, under a private "/tmp" too.
TEST(Sandbox, SharedFolderIsTheMachines)
{
    REQUIRE_ROOT();
    char tmpl[] = "/tmp/sandbox-share.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    netns::SandboxOptions opts;
    opts.shares = {dir};
    EXPECT_EQ(netns::RunInSandbox(opts, {"/bin/sh", "-c", "echo inside > \"$0/out\"", dir}), 0);
    EXPECT_EQ(ReadFile(dir + "/out"), "inside\n");
    unlink((dir + "/out").c_str());
    rmdir(dir.c_str());
}

// A build tree outside the source tree ("cmake -B /tmp/build") is shared as the source tree
// is: a program it holds runs inside and writes into it, and a working folder in it stays the
// working folder inside.
TEST(Sandbox, BuildTreeOutsideTheSourceTreeIsShared)
{
    REQUIRE_ROOT();
    char tmpl[] = "/tmp/sandbox-build.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string tree = tmpl;
    ASSERT_EQ(mkdir((tree + "/tests").c_str(), 0755), 0);
    std::ofstream(tree + "/CMakeCache.txt") << "# a build tree\n";
    const std::string prog = tree + "/tests/probe";
    std::ofstream(prog) << "#!/bin/sh\necho inside > \"$(dirname \"$0\")/out\"\n";
    chmod(prog.c_str(), 0755);
    EXPECT_EQ(netns::RunInSandbox({}, {prog}), 0);
    EXPECT_EQ(ReadFile(tree + "/tests/out"), "inside\n");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((tree + "/tests").c_str()), 0);
    EXPECT_EQ(netns::RunInSandbox({}, {"/bin/sh", "-c", "pwd > cwd"}), 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(ReadFile(tree + "/tests/cwd"), tree + "/tests\n");
    netns::Run({"rm", "-rf", tree});
}

// The README's example of the fake gateway in a namespace runs as it stands (CMD: wait for the
// gateway's ready file).
TEST(Sandbox, GatewayReadmeExampleRuns)
{
    REQUIRE_ROOT();
    const std::string src = VPN_SOURCE_DIR;
    std::istringstream readme(ReadFile(src + "/tests/gateway/README.md"));
    std::string line, example;
    bool in = false;
    while (std::getline(readme, line)) {
        if (line.rfind("    tools/sandbox --gateway-tun", 0) == 0)
            in = true;
        if (!in)
            continue;
        const bool more = !line.empty() && line.back() == '\\';
        example += (more ? line.substr(0, line.size() - 1) : line) + " ";
        if (!more)
            break;
    }
    ASSERT_FALSE(example.empty()) << "no example in tests/gateway/README.md";
    std::vector<std::string> argv;
    std::istringstream words(example);
    for (std::string w; words >> w;) {
        if (w == "tools/sandbox")
            w = netns::SandboxPath();
        else if (w.rfind("tests/", 0) == 0)
            w = src + "/" + w;
        if (w == "CMD...") {
            argv.insert(argv.end(), {VPN_PYTHON, "-c",
                                     "import os, sys, time\n"
                                     "for _ in range(300):\n"
                                     "    if os.path.exists('/tmp/gw/ready'): sys.exit(0)\n"
                                     "    time.sleep(0.1)\n"
                                     "sys.exit(1)\n"});
            continue;
        }
        argv.push_back(w);
    }
    EXPECT_EQ(netns::Run(argv), 0) << example;
}

TEST(Sandbox, RoutesAndInterfacesStayInside)
{
    REQUIRE_ROOT();
    const std::string routesBefore = Routes();
    const char* script = "set -e\n"
                         "ip route add 198.51.100.77/32 via 192.0.2.1\n"
                         "ip -6 route add 2001:db8:77::/48 via 2001:db8::1\n"
                         "ip route show | grep -q '198.51.100.77 via 192.0.2.1 dev veth0'\n"
                         "ip -6 route show | grep -q '2001:db8:77::/48 via 2001:db8::1 dev veth0'\n"
                         "[ -d /sys/class/net/utun7 ]\n";
    netns::SandboxOptions opts;
    opts.veth = true;
    opts.tuns = {"utun7"};
    ASSERT_EQ(netns::RunInSandbox(opts, {"/bin/sh", "-c", script}), 0);
    EXPECT_EQ(Routes(), routesBefore);
    EXPECT_EQ(if_nametoindex("utun7"), 0u);
    EXPECT_EQ(if_nametoindex("veth0"), 0u);
}

// A process the sandbox started (here the gateway command) ends with it.
TEST(Sandbox, ProcessesEndWithIt)
{
    REQUIRE_ROOT();
    // Arguments of this run alone, so that another run of this test elsewhere on the machine
    // cannot be mistaken for a leftover.
    const std::string gw = "986." + std::to_string(getpid()), inner = "987." + std::to_string(getpid());
    netns::SandboxOptions opts;
    opts.gateway = {"sleep", gw};
    ASSERT_EQ(netns::RunInSandbox(opts, {"/bin/sh", "-c", "sleep " + inner + " & exit 5"}), 5);
    EXPECT_FALSE(ProcessWithArgRunning(gw));
    EXPECT_FALSE(ProcessWithArgRunning(inner));
}

// The gateway command serves on the gateway's addresses; the sandbox reaches it over the veth
// pair (IPv4 and IPv6, and the inner address through the default route).
TEST(Sandbox, GatewayReachableOverVeth)
{
    netns::SandboxOptions opts;
    opts.gateway = {"socat", "TCP6-LISTEN:7000,ipv6only=0,fork,reuseaddr", "EXEC:/bin/cat"};
    SANDBOX_RUN_INSIDE(opts);

    for (const char* addr : {"192.0.2.1", "2001:db8::1", "198.51.100.1"}) {
        SCOPED_TRACE(addr);
        sockaddr_storage ss{};
        socklen_t len;
        if (strchr(addr, ':')) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
            s6->sin6_family = AF_INET6;
            s6->sin6_port = htons(7000);
            ASSERT_EQ(inet_pton(AF_INET6, addr, &s6->sin6_addr), 1);
            len = sizeof *s6;
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
            s4->sin_family = AF_INET;
            s4->sin_port = htons(7000);
            ASSERT_EQ(inet_pton(AF_INET, addr, &s4->sin_addr), 1);
            len = sizeof *s4;
        }
        int fd = -1;
        for (int attempt = 0; attempt < 100; ++attempt) { // until the gateway listens
            fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0)
                break;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GE(fd, 0) << "gateway not reachable";
        ASSERT_EQ(write(fd, "ping", 4), 4);
        char buf[4] = {};
        size_t got = 0;
        while (got < 4) {
            const ssize_t n = read(fd, buf + got, 4 - got);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        close(fd);
        EXPECT_EQ(std::string(buf, 4), "ping");
    }
}

} // namespace
