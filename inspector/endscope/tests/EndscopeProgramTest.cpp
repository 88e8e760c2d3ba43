// The Endscope program as the platform starts it: exit codes of the command line, the quit 10 s
// after a start without a URL, a URL forwarded by a second start to the running instance, and
// xdg-open of a "q7-iqo" URL through the desktop entry with private XDG folders. Qt runs
// offscreen; each test has its own home, runtime folder and launch socket.
#include "VettorProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using posturetest::Child;

const char kValid[] = "q7-iqo:?server=gw.example.test&port=443&protocol=https&sid=0123456789abcdef0123456789abcdef";

std::string ReadFile(const std::string& a_path) {
  std::ifstream in(a_path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/endscopeXXXXXX";
    m_root = ::mkdtemp(tmpl);
    fs::create_directories(m_root + "/home/Library/Logs/V7Adivirev");
    fs::create_directories(m_root + "/run");
    ::chmod((m_root + "/run").c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(m_root); }
  std::vector<std::string> Env() const {
    return {"HOME=" + m_root + "/home", "XDG_RUNTIME_DIR=" + m_root + "/run", "QT_QPA_PLATFORM=offscreen",
            "PATH=/usr/bin:/bin", "XDG_DATA_HOME=" + m_root + "/data", "XDG_CONFIG_HOME=" + m_root + "/config",
            "XDG_DATA_DIRS=" + m_root + "/none", "XDG_CONFIG_DIRS=" + m_root + "/none", "LANG=C.UTF-8"};
  }
  std::vector<std::string> Argv(std::vector<std::string> a_args) const {
    a_args.insert(a_args.begin(), ENDSCOPE_PATH);
    return a_args;
  }
  std::string Log() const { return ReadFile(m_root + "/home/Library/Logs/V7Adivirev/iqo.log"); }
  bool WaitForSocket() const {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(m_root + "/run/q7-launch/Endscope")) return true;
      ::usleep(10000);
    }
    return false;
  }
  std::string m_root;
};

TEST_F(Program, CommandLineExitCodes) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* line;
  } cases[] = {
      {{"q7-iqo:?server=bad!host&port=443&protocol=https&sid=0123456789abcdef0123456789abcdef"}, 1,
       "EXCEPTION caught: Failed to parse URL"},
      {{"http://gw.example.test/"}, 1, "Unsupported external protocol handler request http://gw.example.test/"},
      {{kValid, "ignored"}, 1, "Unsupported session type"},
  };
  for (const auto& c : cases) {
    Child p(Argv(c.args), Env());
    p.closeInput();
    EXPECT_EQ(p.wait(), c.status) << c.args[0];
    EXPECT_LT(p.seconds(), 5.0) << "no loop for a refused command-line URL";
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
  }
  EXPECT_NE(Log().find(",iqo, "), std::string::npos) << "the module name";
  struct stat st {};
  ASSERT_EQ(::stat((m_root + "/home/Library/Logs/V7Adivirev/iqo.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, ::getuid() == 0 ? 0644u : 0600u);
}

// Started without a URL (also with an empty open-URL event) the program ends with 0 after 10 s.
TEST_F(Program, NoUrlQuitsAfterTenSeconds) {
  Child plain(Argv({}), Env());
  ASSERT_TRUE(WaitForSocket());
  // The empty event comes from a start of its own (no running instance in its runtime folder).
  std::vector<std::string> env = Env();
  fs::create_directories(m_root + "/run2");
  ::chmod((m_root + "/run2").c_str(), 0700);
  env[1] = "XDG_RUNTIME_DIR=" + m_root + "/run2";
  Child empty(Argv({"--standin-open-url", ""}), env);
  EXPECT_EQ(plain.wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(empty.wait(std::chrono::seconds(20)), 0);
  EXPECT_GE(plain.seconds(), 9.5);
  EXPECT_GE(empty.seconds(), 9.5);
  const std::string log = Log();
  size_t n = 0;
  for (size_t at = log.find("Qutting application because no valid session exist"); at != std::string::npos;
       at = log.find("Qutting application", at + 1))
    ++n;
  EXPECT_EQ(n, 2u) << log;
  EXPECT_FALSE(fs::exists(m_root + "/run/q7-launch/Endscope")) << "the socket goes with its program";
}

// A start through the desktop entry's marker hands its URL to the running instance and ends.
TEST_F(Program, SecondStartReachesTheRunningInstance) {
  Child first(Argv({}), Env());
  ASSERT_TRUE(WaitForSocket());
  Child second(Argv({"--standin-open-url", kValid}), Env());
  EXPECT_EQ(second.wait(), 0);
  // The running instance launched it (and, with no session left, ended with 0 long before 10 s).
  EXPECT_EQ(first.wait(), 0);
  EXPECT_LT(first.seconds(), 9.0);
  const std::string log = Log();
  EXPECT_NE(log.find("Unsupported session type"), std::string::npos) << log;
  EXPECT_NE(log.find("No live sessions, quitting application...."), std::string::npos) << log;
  EXPECT_EQ(log.find("Qutting application because"), std::string::npos) << log;
}

// xdg-open of a "q7-iqo" URL starts the program through the desktop entry (private XDG folders),
// and a second xdg-open reaches the program that runs.
TEST_F(Program, XdgOpenThroughTheDesktopEntry) {
  if (::access("/usr/bin/xdg-open", X_OK) != 0 || ::access("/usr/bin/xdg-mime", X_OK) != 0 ||
      ::access("/usr/bin/gio", X_OK) != 0)
    GTEST_SKIP() << "needs xdg-utils and gio";
  fs::create_directories(m_root + "/data/applications");
  fs::create_directories(m_root + "/config");
  std::string entry = ReadFile(std::string(VPN_SOURCE_DIR) + "/standin/launch/endscope.desktop.in");
  entry.replace(entry.find("@ENDSCOPE_PROGRAM@"), 18, ENDSCOPE_PATH);
  std::ofstream(m_root + "/data/applications/endscope.desktop") << entry;
  for (const char* scheme : {"x-scheme-handler/q7-iqo", "x-scheme-handler/q7-vpn"}) {
    Child mime({"/usr/bin/xdg-mime", "default", "endscope.desktop", scheme}, Env());
    mime.closeInput();
    EXPECT_EQ(mime.wait(), 0);
  }
  Child query({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/q7-vpn"}, Env());
  query.closeInput();
  EXPECT_EQ(query.readAll(), "endscope.desktop\n");
  query.wait();
  // xdg-open's own generic opener takes a scheme with a digit for a file name: the desktop's
  // opener (GIO's, as on GNOME) reads the same private folders.
  std::vector<std::string> desktop = Env();
  desktop.push_back("XDG_CURRENT_DESKTOP=GNOME");
  desktop.push_back("DISPLAY=:0");
  // Cold start: the program gets the URL as its own open-URL event.
  {
    Child open({"/usr/bin/xdg-open", kValid}, desktop);
    open.closeInput();
    EXPECT_EQ(open.wait(std::chrono::seconds(30)), 0);
  }
  for (int i = 0; i < 500 && Log().find("No live sessions") == std::string::npos; ++i) ::usleep(10000);
  EXPECT_NE(Log().find("Unsupported session type"), std::string::npos) << Log();
  // Warm: a running instance takes the second URL.
  Child running(Argv({}), Env());
  ASSERT_TRUE(WaitForSocket());
  const size_t before = Log().size();
  Child open({"/usr/bin/xdg-open", std::string(kValid) + "&applaunch=true"}, desktop);
  open.closeInput();
  EXPECT_EQ(open.wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(running.wait(), 0);
  const std::string log = Log().substr(before);
  // A browser's URL never counts as the desktop client's launch.
  EXPECT_NE(log.find("applaunch is honoured only on the command line"), std::string::npos) << log;
  EXPECT_NE(log.find("Unsupported session type"), std::string::npos) << log;
}

}  // namespace
