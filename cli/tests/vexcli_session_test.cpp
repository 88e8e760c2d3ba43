// vexcli's session for real: the background process logs on to the fake gateway (tests/gateway,
// in the sandbox's "gw" namespace), reads the favourites, starts the stand-in tunnel daemon
// (tests/tund_standin) at the daemon's path for the chosen one, reports what the daemon's poll
// brings, and stops it and logs out. Each case runs in a sandbox of its own.
#include "VexcliHarness.h"

#include "UFakeGateway.h"
#include "UProcess.h"

#include <cli/CFavorite.h>

#include <base/CRFCBase64.h>
#include <services/TundHandler.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <csignal>
#include <cstdlib>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexcli_test;
namespace fs = std::filesystem;

namespace {

const char kWork[] = "/tmp/vexgw";
const char kUser[] = "tester";
const char kPassword[] = "Pa55-w0rd-x";
const fs::path kRecordDir = "/tmp/tund-standin";

std::string ReadFile(const fs::path& a_path)
{
    std::ifstream f(a_path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

netns::SandboxOptions Gateway(std::vector<std::string> a_extra = {})
{
    std::vector<std::string> args = {"--user", kUser, "--password", kPassword};
    args.insert(args.end(), a_extra.begin(), a_extra.end());
    return fakegw::Options(kWork, args);
}

std::string CA()
{
    return std::string(kWork) + "/certs/ca.pem";
}

// The stand-in at the daemon's path (or the given program), with its queue of poll replies.
void InstallDaemon(const std::vector<std::string>& a_queue, const fs::path& a_program = {})
{
    const fs::path program = a_program.empty() ? fs::path(VPN_SOURCE_DIR) / "tests/tund_standin/tund" : a_program;
    fs::create_directories(fs::path(tund_paths::kExecutable).parent_path());
    fs::copy_file(program, tund_paths::kExecutable, fs::copy_options::overwrite_existing);
    fs::permissions(tund_paths::kExecutable, fs::perms(0755));
    fs::create_directories(kRecordDir);
    fs::permissions(kRecordDir, fs::perms::all);
    std::string text;
    for (const auto& m : a_queue)
        text += m + "\n";
    std::ofstream(kRecordDir / "queue") << text;
}

void InstallScript(const std::string& a_body)
{
    const fs::path script = fs::path(kWork) / "fake-tund";
    std::ofstream(script) << "#!/bin/sh\n" << a_body << "\n";
    InstallDaemon({}, script);
}

std::vector<std::string> Start(std::vector<std::string> a_extra = {})
{
    std::vector<std::string> args = {
        "--start", "-t", std::string("https://") + fakegw::kGateway, "-u", kUser, "-p", kPassword, "--cacert", CA()};
    args.insert(args.end(), a_extra.begin(), a_extra.end());
    return args;
}

// Waits until --info ends with a_rc (the state) and its output holds a_text.
bool InfoReaches(int a_rc, const std::string& a_text = "", std::vector<std::string> a_args = {"--info"},
                 double a_seconds = 20)
{
    RunResult last;
    const bool ok = WaitFor(
        [&] {
            last = Vexcli(a_args);
            return last.rc == a_rc && last.out.find(a_text) != std::string::npos;
        },
        a_seconds);
    if (!ok)
        ADD_FAILURE() << "last --info: " << last.rc << "\n" << last.out;
    return ok;
}

// The favourite id of the list line that names a_name.
std::string FavoriteId(const std::string& a_info, const std::string& a_name)
{
    std::smatch m;
    const std::regex line("(?:^|\\n)(\\d+) +vpn +[a-z ]+ " + a_name + "(?:\\n|$)");
    return std::regex_search(a_info, m, line) ? m[1].str() : "";
}

std::string Logs()
{
    const std::string dir = TestHome() + "/Library/Logs/V7Adivirev/";
    return ReadFile(dir + "standalone.log") + ReadFile(dir + "vexcli.log");
}

bool NoBackground()
{
    return Pgrep("q7std").empty() && QueueCount() == 0 && access(LockPath().c_str(), F_OK) != 0;
}

std::vector<std::string> PortalTargets()
{
    std::vector<std::string> out;
    for (auto& e : fakegw::Json(fakegw::Control("GET", "/log")))
        if (e.second.get<std::string>("kind", "") == "portal")
            out.push_back(e.second.get<std::string>("target", ""));
    return out;
}

bool Contains(const std::vector<std::string>& a_list, const std::string& a_prefix)
{
    for (const auto& s : a_list)
        if (s.rfind(a_prefix, 0) == 0)
            return true;
    return false;
}

const char kDetails[] =
    "&tunneldetails,0,ssl\\nTunnelPort=443\\nTunnelTransportProto=TCP\\nTunnelTransportSecurityProto=TLSv1.3\\n"
    "X-VPN-client-IP=198.51.100.10\\nX-VPN-server-IP=198.51.100.9\\nNegotiateGZIPCompression=1";

} // namespace

TEST(VexcliSession, LogonFavoriteDaemonReportsAndStop)
{
    SANDBOX_RUN_INSIDE(Gateway({"--favorite", "Corp=resourcename=/Common/corp"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({"&setloaded,1", "&sslsetstatus,v1,connected", kDetails, "&settraffic,10,20,30,40"});
    const RunResult start = Vexcli(Start());
    EXPECT_EQ(351 % 256, start.rc) << start.out;
    ASSERT_TRUE(InfoReaches(5, "Tunnel Bytes In:                40\n"));
    const RunResult info = Vexcli({"--info"});
    EXPECT_EQ(0u, info.out.find("Connection Status: session established\nFavorites Information:\n")) << info.out;
    const std::string id = FavoriteId(info.out, "Corp");
    ASSERT_FALSE(id.empty()) << info.out;
    char line[64];
    snprintf(line, sizeof line, "%-8s %-10s %-15s %s\n", id.c_str(), "vpn", "established", "Corp");
    EXPECT_NE(std::string::npos, info.out.find(line)) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("\n\nFavorites Extended Info:\n________________________\nFav-Id: " + id +
                                               "  Fav-Name: Corp\nTunnel Port:                    443\n"
                                               "Tunnel Protocol:                TCP\n"
                                               "Tunnel Security Protocol:       TLSv1.3\n"
                                               "Tunnel Cipher Strength:         Tunnel Hash Algorithm:\t        "))
        << info.out;
    EXPECT_NE(std::string::npos, info.out.find("Tunnel Client IPv4 Address:     198.51.100.10\n")) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("Tunnel Bytes In:                40\n"
                                               "Tunnel Bytes In (Low):          20\n"
                                               "Tunnel Bytes Out:               30\n"
                                               "Tunnel Bytes Out (Low):         10\n"))
        << info.out;
    // The daemon got the program path alone and the portal's parameters with the session's.
    EXPECT_EQ("[\"" + std::string(tund_paths::kExecutable) + "\"]", ReadFile(kRecordDir / "argv.json"));
    const std::string config = ReadFile(kRecordDir / "config.json");
    EXPECT_NE(std::string::npos, config.find("[\"tunnel_host0\", \"192.0.2.1\"]")) << config;
    EXPECT_NE(std::string::npos, config.find("[\"tunnel_server_launcher\", \"TUND_LINUX_CLI\"]")) << config;
    EXPECT_NE(std::string::npos, config.find("[\"ca_crt_file\", \"" + CA() + "\"]")) << config;
    EXPECT_NE(std::string::npos, config.find("\"session_id\"")) << config;
    // One favourite by its id, once open, answers 350.
    const RunResult again = Vexcli(Start({"--fid", id}));
    EXPECT_EQ(350 % 256, again.rc) << again.out;
    EXPECT_EQ("Favorite is already open\n\n\n", again.out);

    // Closed by id: the daemon goes, the favourite can be opened again by name.
    const int daemon = std::stoi(ReadFile(tund_paths::kPidFile));
    const RunResult close = Vexcli({"--stop", "--fid", id});
    EXPECT_EQ(0, close.rc) << close.out;
    EXPECT_TRUE(WaitFor([&] { return kill(daemon, 0) != 0; }, 5));
    InstallDaemon({"&sslsetstatus,v1,connected", kDetails});
    const RunResult reopen = Vexcli(Start({"--fname", "Corp"}));
    EXPECT_EQ(0, reopen.rc) << reopen.out;
    ASSERT_TRUE(InfoReaches(5, "Fav-Name: Corp\nTunnel Port:"));

    const RunResult stop = Vexcli({"--stop"});
    EXPECT_EQ(0, stop.rc) << stop.out;
    EXPECT_EQ("Disconnected successfully\n\n\n", stop.out);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
    EXPECT_TRUE(WaitFor([] { return access(tund_paths::kPidFile, F_OK) != 0; }, 5));
    EXPECT_TRUE(Contains(PortalTargets(), "/rovir/hangup.php3?hangup_error=1"));
    // No secret in the client's logs: password (plain and Base64) or the portal session.
    const std::string logs = Logs();
    EXPECT_EQ(std::string::npos, logs.find(kPassword));
    EXPECT_EQ(std::string::npos, logs.find(CRFCBase64::Encode(kPassword).toStdString()));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(config, m, std::regex("\"session_id\", \"([^\"]+)\"")));
    EXPECT_EQ(std::string::npos, logs.find(m[1].str())) << "the session id is in the logs";
    EXPECT_EQ(std::string::npos, logs.find(CRFCBase64::Encode(m[1].str().c_str()).toStdString()));
}

TEST(VexcliSession, LogonFailuresUnknownNameAndAFailingList)
{
    SANDBOX_RUN_INSIDE(Gateway({"--favorite", "A=resourcename=/Common/a", "--favorite", "B=resourcename=/Common/b",
                                "--favorite", "C=resourcename=/Common/c"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({});
    // A wrong password: logon failed.
    Vexcli({"--start", "-t", std::string("https://") + fakegw::kGateway, "-u", kUser, "-p", "wrong", "--cacert", CA()});
    ASSERT_TRUE(InfoReaches(7, "Connection Status: logon failed\n"));
    // The next start replaces the failed session; the list fails a while: retried every second.
    fakegw::Control("POST", "/scenario", R"({"portal_status": {"/rovir/vpn/index.php3": 500}})");
    Vexcli(Start({"--fname", "nope"}));
    ASSERT_TRUE(WaitFor(
        [] {
            const RunResult r = Vexcli({"--info"});
            return (r.rc == 3 && r.out.find("Connection Status: logged in\n") == 0) ||
                   (r.rc == 4 && r.out.find("Connection Status: retrieving favorites list\n") == 0);
        },
        15));
    const size_t nLists = [] {
        size_t n = 0;
        for (const auto& t : PortalTargets())
            n += t.rfind("/rovir/vpn/index.php3", 0) == 0;
        return n;
    }();
    EXPECT_TRUE(WaitFor(
        [&] {
            size_t n = 0;
            for (const auto& t : PortalTargets())
                n += t.rfind("/rovir/vpn/index.php3", 0) == 0;
            return n >= nLists + 2;
        },
        10));
    fakegw::Control("POST", "/scenario", R"({"portal_status": null})");
    // An unknown name logs the session out once a favourite is there: state 8, code 345.
    ASSERT_TRUE(InfoReaches(8, "Connection Status: logged out\n"));
    EXPECT_TRUE(Contains(PortalTargets(), "/rovir/hangup.php3"));
    EXPECT_TRUE(Vexcli({"--start", "-t", "x"}).rc != 0); // replaces the logged-out session
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
}

TEST(VexcliSession, ThreeFavoritesTheThirdUpAndDaemonFaults)
{
    SANDBOX_RUN_INSIDE(Gateway({"--favorite", "A=resourcename=/Common/a", "--favorite", "B=resourcename=/Common/b",
                                "--favorite", "C=resourcename=/Common/c"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({"&sslsetstatus,v1,connected", kDetails});
    Vexcli(Start({"--fname", "C"}));
    // The command loop reads the favourites while the session thread builds them.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(0, Vexcli({"--info", "--fid", std::to_string(i + 1)}).rc);
    ASSERT_TRUE(InfoReaches(5, "established     C\n"));
    RunResult info = Vexcli({"--info"});
    EXPECT_EQ(std::string::npos, info.out.find("Extended Info")) << info.out; // the first is not up
    const std::string idC = FavoriteId(info.out, "C"), idA = FavoriteId(info.out, "A");
    ASSERT_FALSE(idC.empty());
    EXPECT_TRUE(InfoReaches(5, "established     C", {"--info", "--fid", idC}));
    // The daemon ends with an error: the favourite is disconnected.
    EXPECT_EQ(0, Vexcli({"--stop", "--fid", idC}).rc);
    ASSERT_TRUE(WaitFor([] { return access(tund_paths::kPidFile, F_OK) != 0; }, 5));
    InstallDaemon({"&sslsetstatus,v1,connected", "&sslsetstatus,v1,disconnectedwitherror,16"});
    EXPECT_EQ(0, Vexcli(Start({"--fid", idA})).rc);
    EXPECT_TRUE(InfoReaches(7, "disconnected    A", {"--info", "--fid", idA}));
    // A daemon program that says it is not installed (2), or dies by a signal: 339.
    Vexcli({"--stop", "--fid", idA});
    WaitFor([] { return access(tund_paths::kPidFile, F_OK) != 0; }, 5);
    InstallScript("exit 2");
    EXPECT_EQ(339 % 256, Vexcli(Start({"--fid", idA})).rc);
    InstallScript("kill -KILL $$");
    EXPECT_EQ(339 % 256, Vexcli(Start({"--fid", idA})).rc);
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
}

TEST(VexcliSession, ServerCertificateTrust)
{
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({});
    const std::vector<std::string> base = {"--start", "-t",     std::string("https://") + fakegw::kGateway, "-u", kUser,
                                           "-p",      kPassword};
    // An unknown CA: refused with 39.
    Vexcli(base);
    ASSERT_TRUE(InfoReaches(7, "Connection Status: logon failed\nServer certificate verification failed."));
    // --nocheck, the user's explicit trust, passes.
    std::vector<std::string> args = base;
    args.push_back("--nocheck");
    Vexcli(args);
    EXPECT_TRUE(InfoReaches(5, "Connection Status: session established"));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    ASSERT_TRUE(WaitFor(NoBackground, 10));
    // A rehashed CA folder.
    const std::string dir = std::string(kWork) + "/cadir";
    fs::create_directories(dir);
    fs::copy_file(CA(), dir + "/gw-ca.pem", fs::copy_options::overwrite_existing);
    ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "rehash", dir}));
    args = base;
    args.insert(args.end(), {"--cacertdir", dir});
    Vexcli(args);
    EXPECT_TRUE(InfoReaches(5, "Connection Status: session established"));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
}

// The gateway's certificate changed (another CA) before the session ends: the tunnels close, the
// logout fails, and the text says so with the failure's status.
TEST(VexcliSession, AStopWhoseLogoutFailsSaysSo)
{
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({"&sslsetstatus,v1,connected"});
    Vexcli(Start());
    ASSERT_TRUE(InfoReaches(5, "Connection Status: session established"));
    fakegw::Control("POST", "/certificate", "{}");
    const RunResult stop = Vexcli({"--stop"});
    EXPECT_EQ(255, stop.rc);
    EXPECT_EQ("Disconnected, but the logout at the server failed: Server certificate verification failed.\n\n\n",
              stop.out);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
    EXPECT_FALSE(Contains(PortalTargets(), "/rovir/hangup.php3"));
}

// The terminal's launch on its own: what the daemon's first process gets, and how it ends.
TEST(FavoriteLaunch, ArgumentsInputAndEndings)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    fs::create_directories(kWork);
    CFavorite fav(1, "A", "", nullptr);
    InstallScript("printf '%s|' \"$0\" \"$@\" > /tmp/vexgw/args; cat > /tmp/vexgw/input");
    EXPECT_NO_THROW(fav.LaunchTund(CString("q0=41&"), 0));
    EXPECT_EQ(std::string(tund_paths::kExecutable) + "|", ReadFile("/tmp/vexgw/args"));
    EXPECT_EQ("q0=41&", ReadFile("/tmp/vexgw/input"));
    EXPECT_NO_THROW(fav.LaunchTund(CString(), 0)); // an empty configuration: an empty input
    EXPECT_EQ("", ReadFile("/tmp/vexgw/input"));
    InstallScript("exit 2");
    try {
        fav.LaunchTund(CString("x"), 0);
        ADD_FAILURE() << "no error for status 2";
    } catch (const UException& e) {
        EXPECT_EQ(-3, e.GetErrorCode());
    }
    InstallScript("kill -TERM $$");
    try {
        fav.LaunchTund(CString("x"), 0);
        ADD_FAILURE() << "no error for a signal";
    } catch (const UException& e) {
        EXPECT_EQ(-6, e.GetErrorCode());
    }
    InstallScript("exit 0");
    fs::permissions(tund_paths::kExecutable, fs::perms(0644)); // exec fails: status 255, no error
    EXPECT_NO_THROW(fav.LaunchTund(CString("x"), 0));
    fs::remove(tund_paths::kExecutable);
    try {
        fav.LaunchTund(CString("x"), 0);
        ADD_FAILURE() << "no error for a missing program";
    } catch (const UException& e) {
        EXPECT_EQ(-3, e.GetErrorCode());
    }
    EXPECT_NO_THROW(fav.LaunchTund(CString(), 1)); // no pid file: only logged
}

TEST(VexcliSession, ClientCertificates)
{
    SANDBOX_RUN_INSIDE(Gateway({"--require-client-cert"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({});
    const std::string certs = std::string(kWork) + "/certs/";
    const std::string cert = certs + "client.pem", key = certs + "client.key";
    std::ofstream(certs + "both.pem") << ReadFile(cert) << ReadFile(key);
    ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out",
                             certs + "client.p12", "-passout", "pass:p12-pass"}));
    struct Case {
        std::vector<std::string> args;
        int state;
        std::string text;
    };
    const Case cases[] = {
        {{}, 7, "Server requires client SSL certificate."},
        {{"--cert", cert}, 7, "Could NOT find client's private key"},
        {{"--cert", cert, "--key", key}, 5, "session established"},
        {{"--cert", certs + "both.pem"}, 5, "session established"},
        {{"--cert", certs + "client.p12", "-y", "p12-pass"}, 5, "session established"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + ::testing::PrintToString(c.args));
        Vexcli(Start(c.args));
        EXPECT_TRUE(
            InfoReaches(c.state, "Connection Status: " + std::string(c.state == 5 ? "" : "logon failed\n") + c.text));
        EXPECT_EQ(0, Vexcli({"--stop"}).rc);
        ASSERT_TRUE(WaitFor(NoBackground, 10));
    }
    EXPECT_EQ(std::string::npos, Logs().find("p12-pass"));
    // The daemon, which logs its start configuration, never gets the key password.
    const std::string config = ReadFile(kRecordDir / "config.json");
    EXPECT_NE(std::string::npos, config.find("client_crt_path")) << config;
    EXPECT_EQ(std::string::npos, config.find("key_password")) << config;
}

TEST(VexcliSession, DaemonDeafToTerminationStillLogsOut)
{
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({"&sslsetstatus,v1,connected"});
    std::ofstream(kRecordDir / "deaf") << "";
    Vexcli(Start());
    ASSERT_TRUE(InfoReaches(5, "established     /Common/na_res"));
    const int daemon = std::stoi(ReadFile(tund_paths::kPidFile));
    const RunResult stop = Vexcli({"--stop"});
    EXPECT_EQ(0, stop.rc) << stop.out;
    EXPECT_TRUE(WaitFor(NoBackground, 10));
    EXPECT_TRUE(Contains(PortalTargets(), "/rovir/hangup.php3?hangup_error=1"));
    EXPECT_EQ(0, kill(daemon, 0)); // still there: only SIGTERM is ever sent
    kill(daemon, SIGKILL);
}

TEST(VexcliSession, RootDaemonWhileTheUserIsNobody)
{
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({});
    RunOptions root;
    ASSERT_EQ(0, vexcli_test::Run({tund_paths::kExecutable}, root).rc); // a daemon of root's, running
    const int daemon = std::stoi(ReadFile(tund_paths::kPidFile));
    const std::string home = std::string(kWork) + "/nobody";
    fs::create_directories(home);
    ASSERT_EQ(0, chown(home.c_str(), 65534, 65534));
    RunOptions nobody;
    nobody.uid = 65534;
    nobody.env = {"HOME=" + home};
    std::vector<std::string> args = Start({"--nocheck"});
    args.insert(args.begin(), VexcliPath());
    vexcli_test::Run(args, nobody);
    RunResult info;
    EXPECT_TRUE(WaitFor(
        [&] {
            info = vexcli_test::Run({VexcliPath(), "--info"}, nobody);
            return info.rc == 8;
        },
        20))
        << info.rc << " " << info.out;
    EXPECT_EQ("Connection Status: logged out\nNetwork access client is already running\n\n", info.out);
    EXPECT_EQ(0, kill(daemon, 0));
    EXPECT_EQ(0, vexcli_test::Run({VexcliPath(), "--stop"}, nobody).rc);
    kill(daemon, SIGKILL);
}

TEST(VexcliSession, DefaultCAFolderAndAnotherHostsCertificate)
{
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({});
    // This namespace's own /etc/ssl/certs trusts the gateway's CA alone.
    const std::string certs = std::string(kWork) + "/sslcerts";
    fs::create_directories(certs);
    fs::copy_file(CA(), certs + "/gw-ca.pem");
    ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "rehash", certs}));
    ASSERT_EQ(0, netns::Run({"/usr/bin/mount", "--bind", certs, "/etc/ssl/certs"}));
    std::ofstream(std::string(kWork) + "/hosts") << "127.0.0.1 localhost\n192.0.2.1 other.example.test\n";
    ASSERT_EQ(0, netns::Run({"/usr/bin/mount", "--bind", std::string(kWork) + "/hosts", "/etc/hosts"}));
    Vexcli({"--start", "-t", std::string("https://") + fakegw::kGateway, "-u", kUser, "-p", kPassword});
    EXPECT_TRUE(InfoReaches(5, "Connection Status: session established"));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    ASSERT_TRUE(WaitFor(NoBackground, 10));
    Vexcli({"--start", "-t", "https://other.example.test", "-u", kUser, "-p", kPassword});
    EXPECT_TRUE(InfoReaches(7, "Connection Status: logon failed\nMismatch between server's SSL certificate hostname "
                               "and user provided hostname"));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
}

TEST(VexcliSession, AsAPersonAtATerminal)
{
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallDaemon({"&sslsetstatus,v1,connected"});
    const std::string config = std::string(kWork) + "/one.q7c";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<PROFILE><SERVERS><SITEM><ADDRESS>https://" << fakegw::kGateway
                          << "</ADDRESS><ALIAS>Demo</ALIAS></SITEM></SERVERS></PROFILE>\n";
    {
        Terminal term({"--start", "--config", config, "--cacert", CA()});
        ASSERT_TRUE(term.waitForText("Enter your choice:")) << term.screen();
        term.type("1");
        ASSERT_TRUE(term.waitForText("Enter username:")) << term.screen();
        term.type(kUser);
        ASSERT_TRUE(term.waitForText("Enter password:")) << term.screen();
        term.type(kPassword);
        EXPECT_EQ(351 % 256, term.waitExit());
        EXPECT_EQ(std::string::npos, term.screen().find(kPassword)) << term.screen();
    }
    ASSERT_TRUE(InfoReaches(5, "established"));
    const std::pair<std::vector<std::string>, int> runs[] = {
        {{"--info"}, 5}, {{"--help"}, 86}, {{"--version"}, 0}, {{"--stop"}, 0}};
    for (const auto& run : runs) {
        Terminal term(run.first);
        EXPECT_EQ(run.second, term.waitExit()) << run.first[0] << "\n" << term.screen();
    }
    EXPECT_TRUE(WaitFor(NoBackground, 10));
}

// With the real daemon (VPN_TUND_PROGRAM names it; skipped without): installed set-uid root at
// its path, trusting the gateway's CA through this namespace's own /etc/ssl/certs.
namespace {

// The real daemon, set-uid root at its path, trusting the gateway's CA as the system's.
void InstallRealDaemon(const char* a_pszProgram)
{
    InstallDaemon({}, a_pszProgram);
    fs::permissions(tund_paths::kExecutable, fs::perms(04755));
    const std::string certs = std::string(kWork) + "/sslcerts";
    fs::create_directories(certs);
    fs::copy_file(CA(), certs + "/gw-ca.pem");
    fs::copy_file(CA(), certs + "/ca-certificates.crt");
    ASSERT_EQ(0, netns::Run({"/usr/bin/openssl", "rehash", certs}));
    ASSERT_EQ(0, netns::Run({"/usr/bin/mount", "--bind", certs, "/etc/ssl/certs"}));
    for (const char* dir : {"/Library/Logs", "/Library/Application Support/V7Adivirev/tund/var/run",
                            "/Library/Application Support/V7Adivirev/tund/var/log"})
        fs::create_directories(dir);
}

} // namespace

TEST(VexcliRealDaemon, GatewayTimeoutOfTheTunnelEndsTheSession)
{
    const char* program = std::getenv("VPN_TUND_PROGRAM");
    if (program == nullptr)
        GTEST_SKIP() << "VPN_TUND_PROGRAM names no daemon";
    SANDBOX_RUN_INSIDE(Gateway({"--scenario", "tunnel_status=504"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallRealDaemon(program);
    Vexcli(Start());
    EXPECT_TRUE(InfoReaches(9, "Connection Status: Session timed out\n", {"--info"}, 40));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
    EXPECT_TRUE(Contains(PortalTargets(), "/rovir/hangup.php3?hangup_error=1"));
    // No secret in any log: the client's or the daemon's.
    std::string logs = Logs();
    for (const auto& entry : fs::directory_iterator("/Library/Logs/V7Adivirev"))
        logs += ReadFile(entry.path());
    EXPECT_EQ(std::string::npos, logs.find(kPassword));
    EXPECT_EQ(std::string::npos, logs.find(CRFCBase64::Encode(kPassword).toStdString()));
}

// The gateway drops an established tunnel: --info tells why with the daemon's final status, and
// still ends with the state (the session's 5, the favourite's 7).
TEST(VexcliRealDaemon, ATunnelThatEndedShowsTheDaemonsReason)
{
    const char* program = std::getenv("VPN_TUND_PROGRAM");
    if (program == nullptr)
        GTEST_SKIP() << "VPN_TUND_PROGRAM names no daemon";
    SANDBOX_RUN_INSIDE(Gateway({"--scenario", R"(connection_params={"usedefaultgateway0": "ON"})"}));
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallRealDaemon(program);
    Vexcli(Start());
    ASSERT_TRUE(InfoReaches(5, "vpn        established", {"--info"}, 40));
    const std::string id = FavoriteId(Vexcli({"--info"}).out, "/Common/na_res");
    ASSERT_FALSE(id.empty());
    fakegw::Control("POST", "/tunnel", R"({"tunnel": "all", "command": "drop"})");
    const std::string reason = "fav-Id " + id + " disconnected: Read from remote server failed (tunnel error 18)";
    EXPECT_TRUE(InfoReaches(5, "vpn        disconnected    /Common/na_res\n\n" + reason + "\n", {"--info"}, 30));
    EXPECT_TRUE(InfoReaches(7, "disconnected    /Common/na_res\n" + reason + "\n", {"--info", "--fid", id}));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
}

// A split tunnel of 2500 routes makes a start configuration longer than the daemon reads: the
// daemon is not started, and --info says why.
TEST(VexcliRealDaemon, AStartConfigurationTooLongForTheDaemonSaysSo)
{
    const char* program = std::getenv("VPN_TUND_PROGRAM");
    if (program == nullptr)
        GTEST_SKIP() << "VPN_TUND_PROGRAM names no daemon";
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    InstallRealDaemon(program);
    std::string routes;
    for (int i = 0; i < 2500; ++i)
        routes += (i ? " 10." : "10.") + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24";
    fakegw::Control("POST", "/scenario",
                    R"({"connection_params": {"usedefaultgateway0": "OFF", "splittunneling0": "1", "lan0": ")" +
                        routes + "\"}}");
    Vexcli(Start());
    EXPECT_TRUE(InfoReaches(8, "Connection Status: logged out\nTunnel configuration is larger than the 65536 bytes "
                               "the Tunnel Server reads (too many routes or settings for one tunnel)\n"));
    EXPECT_TRUE(Pgrep("tund").empty());
    EXPECT_NE(std::string::npos, Logs().find("Size of configuration is huge")) << Logs();
    EXPECT_TRUE(Contains(PortalTargets(), "/rovir/hangup.php3?hangup_error=1"));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 10));
}

// No daemon at its path, then one that says it is not installed (exit 2): --info says why.
TEST(VexcliSession, AChosenFavoriteWhoseDaemonCannotStartLogsOut)
{
    SANDBOX_RUN_INSIDE(Gateway());
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    const std::string reason =
        std::string("Connection Status: logged out\nTunnelServer is not installed in location ") +
        tund_paths::kExecutable + "\n";
    for (const bool bInstalled : {false, true}) {
        SCOPED_TRACE(bInstalled ? "exit 2" : "no daemon");
        if (bInstalled)
            InstallScript("exit 2");
        Vexcli(Start());
        EXPECT_TRUE(InfoReaches(8, reason));
        EXPECT_TRUE(Contains(PortalTargets(), "/rovir/hangup.php3?hangup_error=1"));
        EXPECT_EQ(0, Vexcli({"--stop"}).rc);
        EXPECT_TRUE(WaitFor(NoBackground, 10));
    }
}

// ---- against openssl s_server and a gateway that never answers ----

namespace {

std::string Openssl(std::vector<std::string> a_args)
{
    a_args.insert(a_args.begin(), "/usr/bin/openssl");
    std::string out;
    EXPECT_EQ(0, uRunProgram(a_args, &out)) << out;
    return out;
}

// A CA of the test's own and a server certificate it signed for CN=127.0.0.1 with the given
// subject alternative names (none when empty); a_bSelfSigned makes the server's own instead.
struct Certificates {
    UTempDir dir;
    std::string ca = dir.file("ca.pem"), cert = dir.file("server.pem"), key = dir.file("server.key");
    Certificates(const std::string& a_san, bool a_bSelfSigned)
    {
        if (a_bSelfSigned) {
            Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
                     "/CN=127.0.0.1", "-days", "2"});
            return;
        }
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("ca.key"), "-out", ca, "-subj",
                 "/CN=Test CA", "-days", "2"});
        Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", dir.file("server.csr"), "-subj",
                 "/CN=127.0.0.1"});
        std::ofstream(dir.file("ext.cnf")) << (a_san.empty() ? "" : "subjectAltName=" + a_san + "\n");
        Openssl({"x509", "-req", "-in", dir.file("server.csr"), "-CA", ca, "-CAkey", dir.file("ca.key"),
                 "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", dir.file("ext.cnf")});
    }
};

// openssl s_server on a free loopback port: it prints what a client sends it (or, with -www,
// answers every request with its status page).
struct TlsServer {
    std::unique_ptr<UChildProcess> process;
    std::string port;
    TlsServer(const Certificates& a_certs, bool a_bWww)
    {
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept",  "127.0.0.1:0", "-cert",
                                         a_certs.cert,       "-key",     a_certs.key};
        if (a_bWww)
            argv.push_back("-www");
        process = std::make_unique<UChildProcess>(argv);
        EXPECT_TRUE(process->waitFor("ACCEPT 127.0.0.1:")) << process->output();
        std::smatch m;
        const std::string out = process->output();
        if (std::regex_search(out, m, std::regex("ACCEPT 127\\.0\\.0\\.1:(\\d+)")))
            port = m[1].str();
    }
};

} // namespace

// A value of a profile item or an option that holds a line feed would have been a property line
// of its own in the request ("IGNORE_CERT_CHECK=1" switching the check off): refused before
// anything starts, so the password never reaches the server with the self-signed certificate.
TEST(VexcliTls, ALineFeedInAValueAddsNoPropertyToTheRequest)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const Certificates certs("", true);
    const TlsServer server(certs, false);
    ASSERT_FALSE(server.port.empty());
    const std::string url = "https://127.0.0.1:" + server.port;
    const std::string injected = "&#10;IGNORE_CERT_CHECK=1";
    const std::string config = TestHome() + "/inject.q7c";
    auto profile = [&](const std::string& a_address, const std::string& a_user) {
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<PROFILE><SERVERS><SITEM><ADDRESS>" << a_address
                              << "</ADDRESS><USERNAME>" << a_user << "</USERNAME></SITEM></SERVERS></PROFILE>\n";
    };
    struct Case {
        std::string address, user;
        std::vector<std::string> args;
        std::string key;
    };
    const Case cases[] = {
        {url, "bob" + injected, {}, "USER"},
        {url + "/" + injected, "bob", {}, "HOST"},
        {url, "", {"-u", "bob\nIGNORE_CERT_CHECK=1"}, "USER"},
        {url, "", {"-U", "626f620a49474e4f52455f434552545f434845434b3d31"}, "USER"},
        {url, "bob", {"--fname", "x\nIGNORE_CERT_CHECK=1"}, "FAVORITE_NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.address);
        profile(c.address, c.user);
        std::vector<std::string> args = {"--start", "--config", config, "-p", kPassword};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions opts;
        opts.input = "1\n";
        const RunResult r = Vexcli(args, opts);
        EXPECT_EQ(342 % 256, r.rc) << r.out;
        EXPECT_NE(std::string::npos,
                  r.out.find("Invalid value of " + c.key + ": control characters are not allowed.\n"))
            << r.out;
        EXPECT_TRUE(NoBackground());
    }
    // The same server without the line feed: the certificate check refuses it.
    profile(url, "bob");
    RunOptions opts;
    opts.input = "1\n";
    EXPECT_EQ(351 % 256, Vexcli({"--start", "--config", config, "-p", kPassword}, opts).rc);
    EXPECT_TRUE(InfoReaches(7, "Connection Status: logon failed\nServer certificate verification failed."));
    EXPECT_EQ(0, Vexcli({"--stop"}).rc);
    EXPECT_TRUE(WaitFor(NoBackground, 5));
    const std::string seen = server.process->output();
    EXPECT_EQ(std::string::npos, seen.find("GET ")) << seen;
    EXPECT_EQ(std::string::npos, seen.find(kPassword)) << seen;
}

// A CA-signed certificate whose subject alternative names name another host does not name
// 127.0.0.1, whatever its common name says; one that lists the address does.
TEST(VexcliTls, SubjectAltNamesOfAnotherHostOutweighTheCommonName)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    struct Case {
        std::string san;
        std::string text;
    } cases[] = {
        {"DNS:other.example", "Mismatch between server's SSL certificate hostname and user provided hostname"},
        {"DNS:other.example,IP:127.0.0.1", "Logon denied by the server."}, // past TLS: the page has no form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.san);
        const Certificates certs(c.san, false);
        const TlsServer server(certs, true);
        ASSERT_FALSE(server.port.empty());
        Vexcli(
            {"--start", "-t", "https://127.0.0.1:" + server.port, "-u", kUser, "-p", kPassword, "--cacert", certs.ca});
        EXPECT_TRUE(InfoReaches(7, "Connection Status: logon failed\n" + c.text));
        EXPECT_EQ(0, Vexcli({"--stop"}).rc);
        EXPECT_TRUE(WaitFor(NoBackground, 5));
    }
}

// A gateway that takes the connection and never answers: a stop during that logon wakes the
// session thread (its socket shut down) and answers; a start right after the answer works.
TEST(VexcliSession, StopDuringALogonThatNeverAnswersThenStartAgain)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(fd, 8)); // the kernel takes the connections; nobody ever reads them
    socklen_t len = sizeof addr;
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len));
    const std::vector<std::string> start = {
        "--start", "-t",       "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "-u", kUser, "-p",
        kPassword, "--nocheck"};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(351 % 256, Vexcli(start).rc);
        ASSERT_TRUE(InfoReaches(2, "Connection Status: logon in progress\n"));
        const RunResult stop = Vexcli({"--stop"});
        EXPECT_EQ(0, stop.rc) << stop.out;
        EXPECT_EQ("No session was established. Client stopped.\n\n\n", stop.out);
        EXPECT_EQ(0, QueueCount()) << "the queue outlived the stop's answer";
        EXPECT_NE(0, access(LockPath().c_str(), F_OK)) << "the lock outlived the stop's answer";
        EXPECT_TRUE(WaitFor(NoBackground, 5));
    }
    const std::string logs = Logs();
    EXPECT_EQ(std::string::npos, logs.find("pthread_cancel")) << logs;
    close(fd);
}
