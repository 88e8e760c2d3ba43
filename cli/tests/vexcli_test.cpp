// vexcli as a terminal user meets it, driven for real inside the sandbox (private /tmp, IPC,
// PID namespaces; HOME the test's folder): options and help, exit codes, the command queue
// against a scripted responder, the forked background process, profile files, and terminal
// prompts in tmux.
#include "VexcliHarness.h"

#include <cli/IPCMessageQueue.h>
#include <cli/StandaloneClient.h>

#include <base/CRFCBase64.h>

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <iterator>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexcli_test;

namespace {

const char kHelp[] =
    "Usage: vexcli <command> [arguments]\n"
    "\nValid commands are:\n"
    "-s, --start [arguments]                   :Starts connection with SSL VPN server\n"
    "-o, --stop  [arguments]                   :Disconnects from SSL VPN server and close favorite sessions\n"
    "-i, --info                                :Get Information about connection\n"
    "-h, --help                                :display this help or command specific help\n"
    "-v, --version                             :display version number of the utility\n\n"
    "\n'--start' command arguments:\n"
    "-b, --nonblock                            :In non-blocking CLI returns immediately, --info gives status, optional\n"
    "-t, --host        [https://]<host>[:port][/uri] :host name, no defaults, required\n"
    "-u, --user        <username>              :user name, optional\n"
    "-p, --password    <password>              :password, optional\n"
    "-U, --userhex     <hexUsername>           :hex encoded user name, optional\n"
    "-P, --passwordhex <hexPassword>           :hex encoded password, optional\n"
    "-r, --cert        <certificate>           :client certificate, optional\n"
    "-k, --key         <key>                   :client certificate's key, optional\n"
    "-y, --keypass     <keyPassword>           :password for SSL certificates, optional\n"
    "-a, --cacert      <CAcertificate>         :Trusted CA certificate, optional, see NOTES\n"
    "-d, --cacertdir   <CAcertificateDir>      :Directory where trusted CA certificate resides, optional, see NOTES\n"
    "-x, --nocheck                             :Server certificate will not be verified for trust, optional, see NOTES\n"
    "-n, --fname       <fname>                 :favorite name (fav-Name) returned by --info command, optional\n"
    "-f, --fid         <fid>                   :favorite ID returned by --info command, optional\n"
    "-S, --sessionid   <SessionID>             :ID of a pre-established session, read SessionID from stdin if '-' is specified. NOT IMPLEMENTED\n"
    "-q, --quiet                               :Don't show UI. NOT IMPLEMENTED\n"
    "-l, --loglevel    <Level>                 :log level, values are 0 - 128 (DEBUG). NOT IMPLEMENTED\n"
    "-R, --proxy       <XML>                   :XML formatted string (use -F to specify file instead). NOT IMPLEMENTED\n"
    "-F, --proxyFile   <file>                  :proxy settings file. NOT IMPLEMENTED\n"
    "\n\n"
    "NOTES:\n"
    "  If -a or -d is specified then server cert will be validated for trust against these.\n"
    "  If -a and -d are not specified then default location ( /etc/ssl/certs ) is checked for trust.\n"
    "  And -x switch can be used if server certificate check is not desired (Not recommended)\n\n"
    "  To import server's certificate from an untrusted CA:\n"
    "    1. Put it in any directory (e.g. /any/dir/) and use c_rehash utility (from openssl)\n"
    "    2. Goto that directory (\"cd /any/dir/\") and run utility (\"c_rehash ./\")\n"
    "  Also you can simply use --cacert option to avoid certificate import.\n"
    "\n'--stop' command arguments:\n"
    "-f, --fid         <fname>                 :ID of favorite to terminate, optional\n"
    "-n, --fname       <fid>                   :favorite name (fav-Name) returned by --info command, optional\n"
    "\n'--info' command arguments:\n"
    "No arguments required in this command.\nIt displays connection status and favorites status. \n\n";

const char kNotConnected[] =
    "Client not connected. Please login to the server\nGeneric error. Unable to open message queue.\n";
const char kStatus[] = "Connection Status: session not active\nFavorites Information:\n______________________\n"
                       "fav-Id   fav-Type  fav-Status       fav-Name\n";

std::string WriteFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream(a_path) << a_text;
    return a_path;
}

std::string Profile(const std::vector<std::vector<std::string>>& a_items)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<PROFILE>\n<SERVERS>\n";
    for (const auto& item : a_items) {
        xml += "<SITEM>";
        if (!item[0].empty())
            xml += "<ADDRESS>" + item[0] + "</ADDRESS>";
        if (!item[1].empty())
            xml += "<ALIAS>" + item[1] + "</ALIAS>";
        if (!item[2].empty())
            xml += "<USERNAME>" + item[2] + "</USERNAME>";
        xml += "</SITEM>\n";
    }
    return xml + "</SERVERS>\n</PROFILE>\n";
}

std::string Base64(const char* a_psz)
{
    return CRFCBase64::Encode(a_psz).toStdString();
}

bool NoBackground()
{
    return Pgrep("q7std").empty() && QueueCount() == 0 && access(LockPath().c_str(), F_OK) != 0;
}

std::string Field(const Request& a_req, const char* a_pszName)
{
    const auto it = a_req.fields.find(a_pszName);
    return it == a_req.fields.end() ? std::string() : it->second;
}

Responder::Answer Ok(const Request&)
{
    return {true, 0, 0, "done"};
}

// ---- options, help and exit codes (nothing may start) ----

TEST(VexcliOptions, ExitCodesAndOutputTable)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::string help = kHelp;
    const std::string cafile = WriteFile(TestHome() + "/plain.txt", "x");
    const std::string noProfiles = "profile not found or no servers in profile.\n";
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string out;
    } cases[] = {
        {{}, 86, help},
        {{"--help"}, 86, help},
        {{"-h", "--info"}, 0, help},
        {{"--start", "--help"}, 0, help},
        {{"-l"}, 86, "Uknown parameter -l\n" + help},
        {{"-Z", "--start"}, 86, "Uknown parameter -Z\n" + help},
        {{"--bogus", "--start"}, 86, "Uknown parameter --bogus\n" + help},
        {{"--start", "-t"}, 86, "missing argument to option -t\n" + help},
        {{"--start", "--quiet", "x"}, 86, help},
        {{"--start", "--sessionid", "x"}, 86, help},
        {{"--proxy", "x", "--proxyFile", "y", "-s"}, 86, help},
        {{"--info", "left-over"}, 86, "Uknown parameter\n" + help},
        {{"-u", "bob"}, 86, "please specify a command, along with the options you specified\n" + help},
        {{"--host", "ftp://x", "--bogus", "-t", "also:bad:"}, 86, "Unable to parse URL: 'ftp://x'.\n"},
        {{"--start", "--host", "gopher://x"}, 86, "Unable to parse URL: 'gopher://x'.\n"},
        {{"--loglevel", "x"}, 91, noProfiles},
        {{"--profile"}, 91, noProfiles},
        {{"--info"}, 85, kNotConnected},
        {{"--stop", "--fid", "3"}, 85, kNotConnected},
        {{"--stop", "--fname", "a\rb"}, 86, "Invalid value of FAVORITE_NAME: control characters are not allowed.\n"},
        {{"--start", "-t", "h", "-u", "u", "-p", "p", "-k", "/nonexistent/key"},
         86,
         "File /nonexistent/key not found\n"},
        {{"--start", "-t", "h", "-u", "u", "-p", "p", "-a", "/nonexistent/ca"}, 86, "File /nonexistent/ca not found\n"},
        {{"--start", "-t", "h", "-u", "u", "-p", "p", "-r", "/nonexistent/crt"},
         86,
         "File /nonexistent/crt cant be opened\n"},
        {{"--start", "-t", "h", "-u", "u", "-p", "p", "-d", "/nonexistent/dir"},
         86,
         "File '/nonexistent/dir' not found\n"},
        {{"--start", "-t", "h", "-u", "u", "-p", "p", "-d", cafile}, 86, "'" + cafile + "' is not a directory\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        const RunResult r = Vexcli(c.args);
        EXPECT_EQ(c.rc, r.rc) << joined;
        EXPECT_EQ(c.out, r.out) << joined;
        EXPECT_EQ("", r.err) << joined;
    }
    const RunResult version = Vexcli({"--version", "--bogus"});
    EXPECT_EQ(0, version.rc);
    EXPECT_EQ(0u, version.out.find("SSL VPN command-line client version "));
    ASSERT_GE(version.out.size(), 3u);
    EXPECT_EQ(" \n\n", version.out.substr(version.out.size() - 3));
    EXPECT_EQ(3, std::count(version.out.begin(), version.out.end(), '\n'));
    EXPECT_TRUE(NoBackground()) << "an option run started something";
}

// Help, the version and argument errors run no command: they leave no log file (nor its folders).
TEST(VexcliOptions, HelpAndArgumentErrorsWriteNoLog)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::vector<std::vector<std::string>> runs = {
        {},     {"--help"},        {"--start", "--help"}, {"--version"},
        {"-l"}, {"--start", "-t"}, {"--host", "ftp://x"}, {"-u", "bob"}};
    for (const auto& args : runs) {
        Vexcli(args);
        EXPECT_NE(0, access((TestHome() + "/Library").c_str(), F_OK)) << (args.empty() ? "" : args[0]);
    }
    Vexcli({"--info"}); // a command that runs writes its log
    EXPECT_EQ(0, access((TestHome() + "/Library/Logs/V7Adivirev/vexcli.log").c_str(), F_OK));
}

TEST(VexcliOptions, NoHomeAnywhere)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    RunOptions opts;
    opts.env = {"-HOME"};
    opts.uid = 54321; // no entry in the user database
    const RunResult r = vexcli_test::Run({VexcliPath(), "--info"}, opts);
    EXPECT_EQ(352 % 256, r.rc);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("HOME environment variable is not set\n", r.err);
}

// ---- the request as the background receives it ----

TEST(VexcliRequest, HostPortUserAndPasswordFields)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Responder responder(Ok);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string host, port, user, password;
    } cases[] = {
        {{"-t", "gw.example", "-u", "bob", "-p", "pw"}, "", "gw.example/", "443", "bob", "pw"},
        {{"-t", "gw.example:8443/sub", "-u", "bob", "-p", "pw"}, "", "gw.example/sub", "8443", "bob", "pw"},
        {{"-t", "http://gw.example", "-u", "bob", "-p", "pw"}, "", "gw.example/", "80", "bob", "pw"},
        {{"-t", "gw.example", "--userhex", "41%42", "--passwordhex", "7077"}, "", "gw.example/", "443", "AB", "pw"},
        {{"-t", "gw.example", "-U", std::string(511, '4'), "-p", "pw"}, "typed\n", "gw.example/", "443", "typed", "pw"},
        {{"-t", "gw.example", "-U", "4g", "-p", "pw"}, "typed\n", "gw.example/", "443", "typed", "pw"},
        // An empty password answer still sends PASSWORD.
        {{"-t", "gw.example", "-u", "bob"}, "\n", "gw.example/", "443", "bob", ""},
        // The host prompt; an answer longer than the prompt's size loses its rest, not the next answer.
        {{},
         "prompted.example\n" + std::string(80, 'u') + "\nsecret\n",
         "prompted.example/",
         "443",
         std::string(49, 'u'),
         "secret"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args{"--start"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions opts;
        opts.input = c.input;
        const RunResult r = Vexcli(args, opts);
        EXPECT_EQ(0, r.rc) << c.host << " " << r.out;
        ASSERT_TRUE(responder.waitForRequests(++n));
        const Request req = responder.requests().back();
        EXPECT_EQ(IPCMessage::TYPE_REQUEST, req.type);
        EXPECT_GT(req.id, 1);
        EXPECT_EQ(2, req.command);
        EXPECT_FALSE(req.nonBlock);
        EXPECT_EQ(c.host, Field(req, "HOST"));
        EXPECT_EQ(c.port, Field(req, "PORT"));
        EXPECT_EQ(c.user, Field(req, "USER"));
        ASSERT_EQ(1u, req.fields.count("PASSWORD"));
        EXPECT_EQ(Base64(c.password.c_str()), Field(req, "PASSWORD"));
        EXPECT_EQ("TUND_LINUX_CLI", Field(req, "TUNNEL_SERVER_LAUNCHER"));
        EXPECT_NE(std::string::npos,
                  r.out.find("done\n\nPlease check back the status with " + VexcliPath() + " --info\n\n"))
            << r.out;
    }
    // A request text that does not fit into one message is refused, not sent cut.
    const RunResult tooLong = Vexcli({"--start", "-t", "gw.example", "-u", std::string(5000, 'u'), "-p", "pw"});
    EXPECT_EQ(85, tooLong.rc);
    EXPECT_EQ("Generic error. Failed to communicate.\n", tooLong.out);
    EXPECT_EQ(n, responder.requests().size());
    EXPECT_TRUE(Pgrep("q7std").empty()) << "the lock was held: no background of its own";
}

// ---- the command queue ----

TEST(VexcliQueue, LateSilentEmptyAndNonBlockingReplies)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Responder responder([](const Request& a_req) -> Responder::Answer {
        if (a_req.command == 2 && a_req.nonBlock)
            return {true, 0, 0, "never asked for"};
        if (a_req.fields.count("FAVORITE_NAME") == 0)
            return {true, 0, 6, ""};
        if (Field(a_req, "FAVORITE_NAME") == "late")
            return {true, 9300, 7, "late reply"};
        return {false, 0, 0, ""}; // silent
    });
    RunResult late, silent;
    std::thread tLate([&] { late = Vexcli({"--info", "-n", "late"}); });
    std::thread tSilent([&] { silent = Vexcli({"--info", "-n", "silent"}); });
    const RunResult empty = Vexcli({"--info", "--nonblock"}); // --info ignores the flag
    EXPECT_EQ(6, empty.rc);
    EXPECT_EQ("\n\n", empty.out);
    tLate.join();
    tSilent.join();
    EXPECT_EQ(7, late.rc);
    EXPECT_EQ("late reply\n\n", late.out);
    EXPECT_GT(late.seconds, 9.0);
    EXPECT_EQ(85, silent.rc);
    EXPECT_EQ("Generic error. Unable to open message queue.\n", silent.out);
    EXPECT_GT(silent.seconds, 10.0);

    const RunResult nonBlock = Vexcli({"--start", "-t", "gw.example", "-u", "u", "-p", "p", "-b"});
    EXPECT_EQ(0, nonBlock.rc);
    EXPECT_EQ("", nonBlock.out);
    EXPECT_LT(nonBlock.seconds, 8.0); // well short of the ten seconds a blocking start waits
    ASSERT_TRUE(responder.waitForRequests(4));
    const auto requests = responder.requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_TRUE(requests.back().nonBlock);
    // What the responder still posted for the non-blocking start is the only message left.
    EXPECT_TRUE(WaitFor([&] { return responder.queue().GetCount() == 1; }, 5));
}

TEST(VexcliQueue, ConcurrentFrontEndsEachGetTheirOwnReplyAndHideTheirPasswords)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    std::atomic<int> arrived{0};
    Responder responder([&](const Request& a_req) -> Responder::Answer {
        const int nth = ++arrived;
        // Held until every front end waits; then answered last first.
        return {true, 1500 + 300 * (4 - nth), 0, "reply for " + Field(a_req, "HOST")};
    });
    std::vector<RunResult> results(4);
    std::vector<std::string> cmdlines(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            RunOptions opts;
            opts.whileRunning = [&, i](int a_pid) {
                // Once its request is posted, the front end's arguments no longer show the secrets.
                WaitFor([&] { return arrived.load() > i; }, 10);
                std::ifstream in("/proc/" + std::to_string(a_pid) + "/cmdline");
                std::getline(in, cmdlines[i], '\x01');
            };
            results[i] = Vexcli({"--start", "-t", "host" + std::to_string(i), "-u", "u", "-p",
                                 "secretpw" + std::to_string(i), "-P", "736563726574", "-y", "keysecret"},
                                opts);
        });
        ASSERT_TRUE(responder.waitForRequests(static_cast<size_t>(i + 1)));
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, results[i].rc);
        EXPECT_EQ(0u, results[i].out.find("reply for host" + std::to_string(i) + "/\n\n")) << results[i].out;
        EXPECT_FALSE(cmdlines[i].empty());
        EXPECT_EQ(std::string::npos, cmdlines[i].find("secretpw")) << i;
        EXPECT_EQ(std::string::npos, cmdlines[i].find("736563726574")) << i;
        EXPECT_EQ(std::string::npos, cmdlines[i].find("keysecret")) << i;
        EXPECT_NE(std::string::npos, cmdlines[i].find("host" + std::to_string(i))) << i;
    }
}

// Another user takes what the names once were (the old lock path, locked, and a queue under the
// old key): the owner's client starts and serves all the same, beside that user's own client.
TEST(VexcliQueue, AnotherUserCannotKeepTheClientFromStarting)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::string otherHome = TestHome() + "/other";
    ASSERT_EQ(0, mkdir(otherHome.c_str(), 0700));
    ASSERT_EQ(0, chown(otherHome.c_str(), 65534, 65534));
    const key_t oldKey = ftok(VexcliPath().c_str(), 'S');
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        const int fd = open("/tmp/q7Standalone.lock", O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || lockf(fd, F_TLOCK, 0) != 0)
            _exit(2);
        if (msgget(oldKey, IPC_CREAT | IPC_EXCL | 0666) < 0)
            _exit(4);
        pause(); // holds the old lock for as long as it lives
        _exit(0);
    }
    ASSERT_TRUE(WaitFor([&] { return QueueCount() == 1; }, 5));
    RunOptions other;
    other.uid = 65534;
    other.env = {"HOME=" + otherHome};
    const std::vector<std::string> start = {"--start", "-t", "gw.example", "-u", "u", "-p", "secret"};
    EXPECT_EQ(351 % 256, Vexcli(start).rc);
    std::vector<std::string> otherStart = start;
    otherStart.insert(otherStart.begin(), VexcliPath());
    EXPECT_EQ(351 % 256, vexcli_test::Run(otherStart, other).rc);
    EXPECT_EQ(2u, Pgrep("q7std").size());
    EXPECT_TRUE(WaitFor([] { return Vexcli({"--info"}).rc == 7; }, 10));
    EXPECT_TRUE(WaitFor([&] { return vexcli_test::Run({VexcliPath(), "--info"}, other).rc == 7; }, 10));
    struct stat st {};
    ASSERT_EQ(0, lstat(LockPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(oldKey, QueueKey());
    // Both ends refuse a queue that is not the user's own, under whichever key.
    IPCMessageQueue foreign;
    EXPECT_FALSE(foreign.Open(oldKey));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_EQ(0, vexcli_test::Run({VexcliPath(), "--stop"}, other).rc);
    EXPECT_TRUE(WaitFor([] { return Pgrep("q7std").empty(); }, 5));
    EXPECT_EQ(1, QueueCount()); // the other user's old-key queue alone
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    msgctl(msgget(oldKey, 0), IPC_RMID, nullptr);
    unlink("/tmp/q7Standalone.lock");
}

// ---- the real background process ----

TEST(VexcliBackground, OneProcessServesStartsInfoAndStop)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    RunResult first, second;
    std::thread a([&] { first = Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret"}); });
    std::thread b([&] { second = Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret"}); });
    a.join();
    b.join();
    const std::string inProgress =
        "Operation in progress\n\n\nPlease check back the status with " + VexcliPath() + " --info\n\n";
    const std::string exists =
        "Connection already exists. Please specify favorite name/ID to open.\n\n" + std::string(kStatus) + "\n\n";
    // The name does not resolve: the first session's logon fails at once, and a second start
    // that finds it failed replaces it; one that comes before finds it existing.
    const std::set<std::pair<int, std::string>> answers{{351 % 256, inProgress}, {348 % 256, exists}};
    EXPECT_TRUE(answers.count({first.rc, first.out})) << first.rc << " " << first.out;
    EXPECT_TRUE(answers.count({second.rc, second.out})) << second.rc << " " << second.out;
    EXPECT_TRUE(first.rc == 351 % 256 || second.rc == 351 % 256);
    // The output pipe ends with the front end, though the background runs on ("vexcli --start | cat").
    EXPECT_LT(std::max(first.seconds, second.seconds), 5.0);

    const auto pids = Pgrep("q7std");
    ASSERT_EQ(1u, pids.size());
    std::string args;
    netns::Run({"/usr/bin/ps", "-o", "args=", "-p", std::to_string(pids[0])}, &args);
    EXPECT_EQ(0u, args.find("q7std")) << args;
    EXPECT_EQ(std::string::npos, args.find("secret"));
    EXPECT_EQ(std::string::npos, args.find("gw.example"));
    const std::string ipcs = IpcsLine();
    EXPECT_NE(std::string::npos, ipcs.find(" 600 ")) << ipcs;
    struct stat st {};
    ASSERT_EQ(0, lstat(LockPath().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    EXPECT_TRUE(WaitFor([] { return Vexcli({"--info"}).rc == 7; }, 5));
    const RunResult info = Vexcli({"--info"});
    EXPECT_EQ(7, info.rc);
    // The reason the logon met, not only that it failed.
    EXPECT_EQ(0u, info.out.find("Connection Status: logon failed\nCannot connect to the server (error ")) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("resolution")) << info.out;
    const RunResult fid0 = Vexcli({"--info", "--fid", "0"});
    EXPECT_EQ(345 % 256, fid0.rc);
    EXPECT_EQ("Favorite ID not found. Uknown favorite ID\n\n\n", fid0.out);
    const RunResult fav = Vexcli({"--info", "--fname", "Corp"});
    EXPECT_EQ(345 % 256, fav.rc);
    EXPECT_EQ("Favorite name not found. Uknown favorite ID\n\n\n", fav.out);

    // The logon never succeeded: nothing was disconnected. The answer comes once the queue and
    // the lock are gone, so that a start right after it works.
    const RunResult stop = Vexcli({"--stop"});
    EXPECT_EQ(0, stop.rc);
    EXPECT_EQ("No session was established. Client stopped.\n\n\n", stop.out);
    EXPECT_EQ(0, QueueCount());
    EXPECT_NE(0, access(LockPath().c_str(), F_OK));
    EXPECT_TRUE(WaitFor(NoBackground, 5)) << "queue, lock file or process left after the stop";
    const RunResult after = Vexcli({"--stop"});
    EXPECT_EQ(85, after.rc);
    EXPECT_EQ(kNotConnected, after.out);
    // A lock folder that others may write is no place for the lock: nothing starts.
    const std::string folder = TestHome() + "/Library/V7Adivirev";
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    const std::string refused =
        "Generic error. The folder '" + folder + "' must be this user's own, writable by nobody else.\n";
    const RunResult open = Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret"});
    EXPECT_EQ(85, open.rc);
    EXPECT_EQ(refused, open.out);
    EXPECT_EQ(refused, Vexcli({"--info"}).out);
    EXPECT_TRUE(WaitFor(NoBackground, 5));
    ASSERT_EQ(0, chmod(folder.c_str(), 0700));
}

TEST(VexcliBackground, NonBlockingStartLeavesNoReply)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    // The settings file (of the user database's home) asks the background for the trace levels.
    const std::string settings = std::string(getpwuid(getuid())->pw_dir) + "/Library/V7Adivirev";
    ASSERT_EQ(0, netns::Run({"/usr/bin/mkdir", "-p", settings}));
    WriteFile(settings + "/v7adivirev.conf", "standalone_log_level=113\n");
    const RunResult start = Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret", "--nonblock"});
    EXPECT_EQ(0, start.rc);
    EXPECT_EQ("", start.out);
    const RunResult info = Vexcli({"--info", "--nonblock"}); // answered: the session exists
    EXPECT_EQ(7, info.rc);                                   // the name does not resolve
    EXPECT_EQ(0u, info.out.find("Connection Status: logon failed\nCannot connect to the server")) << info.out;
    IPCMessageQueue queue;
    ASSERT_TRUE(queue.Open(QueueKey()));
    EXPECT_EQ(0, queue.GetCount());
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 5));
    // This build writes the trace levels: the session thread's join is logged at level 80.
    std::ifstream log(TestHome() + "/Library/Logs/V7Adivirev/standalone.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find(", 80, CSession.cpp,")) << text;
    EXPECT_NE(std::string::npos, text.find("pthread_join(): Session handler thread terminated")) << text;
    EXPECT_EQ(std::string::npos, text.find("secret")) << "the log holds the password or the request";
    EXPECT_EQ(std::string::npos, text.find(Base64("secret"))) << "the log holds the encoded password";
}

TEST(VexcliBackground, LockHeldElsewhereAnswersAlreadyRunning)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    // A lock holder of another program: Python's fcntl.
    int toHolder[2], fromHolder[2];
    ASSERT_EQ(0, pipe(toHolder));
    ASSERT_EQ(0, pipe(fromHolder));
    const std::string lock = StandaloneLockPath(TestHome().c_str()).toStdString();
    const pid_t holder = fork();
    if (holder == 0) {
        dup2(toHolder[0], 0);
        dup2(fromHolder[1], 1);
        close(toHolder[1]);
        close(fromHolder[0]);
        const std::string script = "import fcntl, sys\n"
                                   "f = open('" +
                                   lock +
                                   "', 'w')\n"
                                   "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                   "print('locked', flush=True)\n"
                                   "sys.stdin.read()\n";
        execl(VPN_PYTHON, VPN_PYTHON, "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toHolder[0]);
    close(fromHolder[1]);
    std::string said;
    char ch;
    while (said.find('\n') == std::string::npos && read(fromHolder[0], &ch, 1) == 1)
        said += ch;
    ASSERT_EQ("locked\n", said);

    const RunResult start = Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret"});
    EXPECT_EQ(85, start.rc);
    EXPECT_EQ("Generic error. Unable to open message queue.\n", start.out);
    EXPECT_TRUE(Pgrep("q7std").empty());
    EXPECT_LT(QueueId(), 0);
    close(toHolder[1]);
    waitpid(holder, nullptr, 0);
    close(fromHolder[0]);
}

TEST(VexcliBackground, AfterAKillTheQueueIsReusedStaleRepliesDroppedTheRequestKept)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    ASSERT_EQ(351 % 256, Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret"}).rc);
    const int id = QueueId();
    ASSERT_GE(id, 0);
    IPCMessage stale(777777);
    stale.SetText("stale", 5);
    ASSERT_EQ(0, msgsnd(id, stale.GetBuffer(), static_cast<size_t>(stale.GetSize()), IPC_NOWAIT));
    const auto pids = Pgrep("q7std");
    ASSERT_EQ(1u, pids.size());
    kill(pids[0], SIGKILL);
    ASSERT_TRUE(WaitFor([] { return Pgrep("q7std").empty(); }, 5));

    const RunResult again = Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret"});
    EXPECT_EQ(351 % 256, again.rc); // a new session: the request was served, not dropped
    EXPECT_EQ(0u, again.out.find("Operation in progress\n")) << again.out;
    EXPECT_EQ(id, QueueId());
    msqid_ds ds{};
    ASSERT_EQ(0, msgctl(id, IPC_STAT, &ds));
    EXPECT_EQ(0u, ds.msg_qnum) << "the stale reply is still there";
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 5));
}

TEST(VexcliBackground, TerminationSignalRemovesQueueAndLock)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    ASSERT_EQ(351 % 256, Vexcli({"--start", "-t", "gw.example", "-u", "bob", "-p", "secret"}).rc);
    const auto pids = Pgrep("q7std");
    ASSERT_EQ(1u, pids.size());
    kill(pids[0], SIGTERM);
    EXPECT_TRUE(WaitFor(NoBackground, 5));
}

// ---- servers from profile files ----

TEST(VexcliProfiles, ServersOfBothFilesOfferedOnceWithTheFirstFilesUser)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    ASSERT_EQ(0, netns::Run({"/usr/bin/mkdir", "-p", "/Applications/Deskgate.app/Contents/Resources",
                             TestHome() + "/Library/V7Adivirev"}));
    WriteFile("/Applications/Deskgate.app/Contents/Resources/config.q7c",
              Profile({{"one.example", "One", "ann"}, {"two.example", "", ""}}));
    WriteFile(
        TestHome() + "/Library/V7Adivirev/client.q7c",
        Profile({{"one.example", "One", "bob"}, {"three.example", "Three", "carl"}, {"two.example", "", "dora"}}));
    const std::string list = "one.example\n\t - One\n\n\n"
                             "two.example\n\n\n"
                             "three.example\n\t - Three\n\n\n";
    const RunResult listed = Vexcli({"--profile"});
    EXPECT_EQ(0, listed.rc);
    EXPECT_EQ(list, listed.out);

    Responder responder(Ok);
    RunOptions opts;
    opts.input = "1\npw\n";
    const RunResult chosen = Vexcli({"--start"}, opts);
    EXPECT_EQ(0, chosen.rc);
    EXPECT_EQ(
        0u, chosen.out.find("1) \none.example\n\t - One\n\n\n2) \ntwo.example\n\n\n3) \nthree.example\n\t - Three\n\n\n"
                            "\n0) Enter new server\nEnter your choice: Enter password: done\n"))
        << chosen.out;
    ASSERT_TRUE(responder.waitForRequests(1));
    EXPECT_EQ("one.example/", Field(responder.requests()[0], "HOST"));
    EXPECT_EQ("ann", Field(responder.requests()[0], "USER"));

    // At the end of piped input the menu stops asking and the host prompt follows.
    const RunResult ended = Vexcli({"--start"});
    EXPECT_EQ(86, ended.rc);
    EXPECT_NE(
        std::string::npos,
        ended.out.find("\n0) Enter new server\nEnter your choice: Enter server hostname: Unable to parse URL: ''.\n"))
        << ended.out;

    // --config names a file that does not exist, one that is no profile, one without servers:
    // the user reads the one line, the log says which it is, and the defaults are not read.
    const std::string garbage = WriteFile(TestHome() + "/garbage.q7c", "<PROFILE><SERVERS>\x01 not xml");
    const std::string empty = WriteFile(TestHome() + "/empty.q7c", Profile({}));
    const std::pair<std::string, std::string> files[] = {
        {TestHome() + "/none.q7c", "profile '" + TestHome() + "/none.q7c' not found."},
        {garbage, "profile '" + garbage + "' is not a valid profile file: "},
        {empty, "profile '" + empty + "' lists no servers."},
    };
    const std::string log = TestHome() + "/Library/Logs/V7Adivirev/vexcli.log";
    for (const auto& [path, text] : files) {
        unlink(log.c_str());
        const RunResult r = Vexcli({"--profile", "--config", path});
        EXPECT_EQ(347 % 256, r.rc) << path;
        EXPECT_EQ("profile not found or no servers in profile.\n", r.out);
        std::ifstream f(log);
        const std::string logged((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, logged.find(text)) << logged;
        EXPECT_EQ(std::string::npos, logged.find("Deskgate.app")) << logged;
    }
}

TEST(VexcliProfiles, AnItemWithoutAddressLeadsToTheHostPrompt)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::string config = WriteFile(TestHome() + "/noaddress.q7c", Profile({{"", "Nameless", "eve"}}));
    Responder responder(Ok);
    RunOptions opts;
    opts.input = "1\nhost.example\npw\n";
    const RunResult r = Vexcli({"--start", "--config", config}, opts);
    EXPECT_EQ(0, r.rc);
    EXPECT_NE(std::string::npos,
              r.out.find("Enter your choice: Unable to parse ADDRESS value('') in configuratoin file('" + config +
                         "').\nEnter server hostname: Enter password: done"))
        << r.out;
    ASSERT_TRUE(responder.waitForRequests(1));
    EXPECT_EQ("host.example/", Field(responder.requests()[0], "HOST"));
    EXPECT_EQ("eve", Field(responder.requests()[0], "USER"));
}

// ---- terminal prompts ----

TEST(VexcliTerminal, MenuAsksAgainAndPasswordsAreNotShown)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::string config = WriteFile(
        TestHome() + "/three.q7c", Profile({{"a.example", "", ""}, {"b.example", "", ""}, {"c.example", "", ""}}));
    Responder responder(Ok);
    Terminal term({"--start", "--config", config});
    int asked = 1;
    for (const char* answer : {"-1", "4", "x"}) {
        ASSERT_TRUE(term.waitForText("Enter your choice:", asked)) << term.screen();
        term.type(answer);
        ++asked;
    }
    ASSERT_TRUE(term.waitForText("Enter your choice:", 4)) << term.screen();
    term.type("0");
    ASSERT_TRUE(term.waitForText("Enter server hostname:")) << term.screen();
    term.type("typed.example");
    ASSERT_TRUE(term.waitForText("Enter username:")) << term.screen();
    term.type("tina");
    ASSERT_TRUE(term.waitForText("Enter password:")) << term.screen();
    term.type("hiddenpw");
    EXPECT_EQ(0, term.waitExit());
    const std::string screen = term.screen();
    EXPECT_EQ(std::string::npos, screen.find("hiddenpw")) << screen;
    // Echo of the line feed stays on: the reply starts on a line of its own (the pane's
    // capture drops trailing blanks).
    EXPECT_NE(std::string::npos, screen.find("Enter password:\ndone")) << screen;
    ASSERT_TRUE(responder.waitForRequests(1));
    EXPECT_EQ(Base64("hiddenpw"), Field(responder.requests()[0], "PASSWORD"));
    EXPECT_EQ("typed.example/", Field(responder.requests()[0], "HOST"));
}

TEST(VexcliTerminal, Pkcs12PasswordPromptAndOption)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const std::string dir = TestHome();
    ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                             dir + "/k.pem", "-out", dir + "/c.pem", "-subj", "/CN=client", "-days", "2"}));
    ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "pkcs12", "-export", "-in", dir + "/c.pem", "-inkey", dir + "/k.pem",
                             "-out", dir + "/new.p12", "-passout", "pass:rightpw"}));
    ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "pkcs12", "-export", "-legacy", "-in", dir + "/c.pem", "-inkey",
                             dir + "/k.pem", "-out", dir + "/old.p12", "-passout", "pass:rightpw"}));
    Responder responder(Ok);
    const std::vector<std::string> base{"--start", "-t", "gw.example", "-u", "u", "-p", "p", "-r"};
    {
        std::vector<std::string> args = base;
        args.push_back(dir + "/new.p12");
        Terminal term(args);
        ASSERT_TRUE(term.waitForText("Please provide password for certificate:")) << term.screen();
        term.type("wrongpw");
        EXPECT_EQ(86, term.waitExit());
        const std::string screen = term.screen();
        EXPECT_NE(std::string::npos, screen.find("Please provide password for certificate:\nIncorrect password"))
            << screen;
        EXPECT_EQ(std::string::npos, screen.find("wrongpw")) << screen;
    }
    {
        std::vector<std::string> args = base;
        args.push_back(dir + "/old.p12");
        Terminal term(args);
        ASSERT_TRUE(term.waitForText("Please provide password for certificate:")) << term.screen();
        term.type("rightpw");
        EXPECT_EQ(0, term.waitExit());
        EXPECT_EQ(std::string::npos, term.screen().find("rightpw"));
        ASSERT_TRUE(responder.waitForRequests(1));
        EXPECT_EQ(Base64("rightpw"), Field(responder.requests()[0], "KEY_PASSWORD"));
    }
    // Given with -y: checked, no prompt; a PEM file is left to the background.
    std::vector<std::string> args = base;
    args.insert(args.end(), {dir + "/new.p12", "-y", "wrongpw"});
    const RunResult wrong = Vexcli(args);
    EXPECT_EQ(86, wrong.rc);
    EXPECT_EQ("password provided (with -y|--keepass option) for certificate is NOT correct\n", wrong.out);
    args.back() = "rightpw";
    EXPECT_EQ(0, Vexcli(args).rc);
    args = base;
    args.push_back(dir + "/c.pem");
    EXPECT_EQ(0, Vexcli(args).rc);
    // Piped input is read as it is: no terminal settings to change.
    args = base;
    args.push_back(dir + "/old.p12");
    RunOptions piped;
    piped.input = "rightpw\n";
    const RunResult fromPipe = Vexcli(args, piped);
    EXPECT_EQ(0, fromPipe.rc);
    EXPECT_EQ(0u, fromPipe.out.find("Please provide password for certificate:done\n")) << fromPipe.out;
    EXPECT_EQ("", fromPipe.err);
}

} // namespace
