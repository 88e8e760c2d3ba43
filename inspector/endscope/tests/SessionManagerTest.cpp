// The session manager's admission rules, removal and the end of the loop, with sessions that
// record what the manager does to them; and the application object's open-URL events. Qt runs on
// its offscreen platform: the one box (plain HTTP) is answered by a timer.
#include <endscope/CustomQApplication.h>
#include <endscope/InspectionSession.h>
#include <endscope/SessionManager.h>

#include <inspector/TrustDialogs.h>

#include "BrowserLock.h"

#include <base/HomeFolder.h>
#include <base/UErrorLog.h>

#include <gtest/gtest.h>

#include <QCommandLinkButton>
#include <QFileOpenEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using q7::qt::LaunchOrigin;
using q7::qt::Session;
using q7::qt::SessionManager;

class RecordingSession : public Session {
public:
    RecordingSession(const q7::qt::SessionInfo& a_info, SessionType::Enum a_type, int* a_pAlive)
        : Session(a_info, a_type), m_pAlive(a_pAlive)
    {
        ++*m_pAlive;
    }
    ~RecordingSession() override { --*m_pAlive; }
    void Start() override { ++started; }
    q7::qt::AttachResult AttachResource(const QString& a_strName, const QString& a_strType) override
    {
        attached.push_back(a_strName + "/" + a_strType);
        return {};
    }
    int started = 0;
    std::vector<QString> attached;

private:
    int* m_pAlive;
};

std::string g_logPath;
int g_argc = 1;
char g_arg0[] = "session_manager_test";
char* g_argv[] = {g_arg0, nullptr};
q7::qt::CustomQApplication* g_app = nullptr;
UErrorLog* g_log = nullptr;

std::string LogText()
{
    std::ifstream in(g_logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts log lines holding a_text written since a_from (the log's size before the step).
int LogCount(size_t a_from, const std::string& a_text)
{
    const std::string text = LogText().substr(a_from);
    int n = 0;
    for (size_t at = text.find(a_text); at != std::string::npos; at = text.find(a_text, at + 1))
        ++n;
    return n;
}

// The log's folder goes with the test process.
class LogFolder : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!g_logPath.empty())
            std::filesystem::remove_all(std::filesystem::path(g_logPath).parent_path());
    }
};
const auto* const g_logFolder = ::testing::AddGlobalTestEnvironment(new LogFolder);

class Sessions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (g_app != nullptr)
            return;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        char tmpl[] = "/tmp/sessionmanagerXXXXXX";
        g_logPath = std::string(::mkdtemp(tmpl)) + "/iqo.log";
        g_log = new UErrorLog;
        errorLog = g_log;
        g_log->Open(g_logPath.c_str(), "a");
        g_log->SetLogLevel(63);
        g_app = new q7::qt::CustomQApplication(g_argc, g_argv, "q7-iqo");
    }
    void SetUp() override
    {
        m_manager = std::make_unique<SessionManager>(
            [this](const q7::qt::SessionInfo& a_info, SessionType::Enum a_type) {
                auto s = std::make_shared<RecordingSession>(a_info, a_type, &m_alive);
                m_made.push_back(s);
                return std::shared_ptr<Session>(s);
            },
            [this](const char* a_file, const char* a_name) {
                m_flagAsked = std::string(a_file) + ":" + a_name;
                return m_httpAllowed;
            });
        m_manager->setNetworkAccessExchanges(
            [this](const QUrl&, const QString&) { return m_exchanged; },
            [this](const QUrl&, const QString&, const QString&) { return m_reportOk; });
        m_manager->setTrustCheck([this](const QUrl&, const QString&) {
            ++m_trustAsked;
            return m_trusted;
        });
    }
    void TearDown() override
    {
        m_made.clear();
        m_manager.reset();
        QCoreApplication::processEvents();
        EXPECT_EQ(m_alive, 0) << "every session is destroyed";
    }
    bool Launch(const std::string& a_url, LaunchOrigin a_origin = LaunchOrigin::CommandLine)
    {
        return m_manager->CreateAndLaunchSessionInternal(QUrl(QString::fromStdString(a_url), QUrl::TolerantMode),
                                                         a_origin);
    }
    // Answers the next message box with OK while the timer lives; a_text gets its text.
    static std::unique_ptr<QTimer> AnswerBox(QString* a_text)
    {
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), a_text] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    *a_text = box->text();
                    box->accept();
                    t->stop();
                    return;
                }
        });
        timer->start(10);
        return timer;
    }

    std::unique_ptr<SessionManager> m_manager;
    std::shared_ptr<RecordingSession> Made(size_t a_i) { return a_i < m_made.size() ? m_made[a_i].lock() : nullptr; }
    // Runs the application's loop until something ends it; 7 when nothing did within 3 s.
    static int RunLoop()
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(3000);
        return QCoreApplication::exec();
    }

    std::vector<std::weak_ptr<RecordingSession>> m_made;
    int m_alive = 0;
    bool m_httpAllowed = false;
    std::string m_flagAsked;
    QString m_exchanged;
    bool m_reportOk = true;
    bool m_trusted = true;
    int m_trustAsked = 0;
};

std::string Epc(const std::string& a_host, const std::string& a_sid, const std::string& a_more = "",
                const std::string& a_protocol = "https", int a_port = 443)
{
    return "q7-iqo:?server=" + a_host + "&port=" + std::to_string(a_port) + "&protocol=" + a_protocol +
           "&sid=" + a_sid + a_more;
}
std::string Sid(int a_n, char a_fill = 'a')
{
    std::string s(32, a_fill);
    const std::string n = std::to_string(a_n);
    s.replace(32 - n.size(), n.size(), n);
    return s;
}

TEST_F(Sessions, TwentyEndpointChecksAtMost)
{
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(Launch(Epc("gw" + std::to_string(i) + ".test", Sid(i)))) << i;
        EXPECT_EQ(Made(i)->started, 1);
    }
    EXPECT_EQ(m_manager->SessionCount(), 20);
    const size_t before = LogText().size();
    EXPECT_FALSE(Launch(Epc("gw99.test", Sid(99))));
    EXPECT_EQ(LogCount(before, "Max session limit reached; not creating new sessions. Max:, 20"), 1);
    EXPECT_EQ(m_made.size(), 20u);
    // A network-access session does not count against the limit.
    EXPECT_TRUE(Launch("q7-vpn:?server=na.test&port=443&protocol=https&sid=" + Sid(7, 'n') +
                       "&resourcename=/Common/na&resourcetype=network_access"));
    EXPECT_EQ(m_manager->SessionCount(), 21);
}

TEST_F(Sessions, OnePerSessionIdAndPerGateway)
{
    struct Case {
        std::string url;
        bool admitted;
        const char* line;
    };
    const Case cases[] = {
        {Epc("gw.test", Sid(1)), true, "----Session"},
        {Epc("other.test", Sid(1)), false, "IQO session already exists:, aaaaaaa1"},
        {Epc("GW.test", Sid(2)), false, "Only one session with same server is allowed:, GW.test"},
        {Epc("gw.test", Sid(3), "", "https", 8443), true, "----Session"},
        {Epc("third.test", Sid(1, 'A')), true, "----Session"}, // differs from sid 1 only in case
        {"Q7-IQO:?server=caps.test&port=443&protocol=https&sid=" + Sid(4), true, "----Session"},
        {"q7-other:?server=gw.test", false, "Unsupported external protocol handler request q7-other:"},
        {Epc("bad host!", Sid(5)), false, "EXCEPTION caught: Failed to parse URL"},
    };
    const size_t start = LogText().size();
    for (const Case& c : cases) {
        const size_t before = LogText().size();
        EXPECT_EQ(m_manager->CreateAndLaunchSession(QUrl(QString::fromStdString(c.url), QUrl::TolerantMode),
                                                    LaunchOrigin::CommandLine),
                  c.admitted)
            << c.url;
        EXPECT_EQ(LogCount(before, c.line), 1) << c.url << "\n" << LogText().substr(before);
    }
    EXPECT_EQ(m_manager->SessionCount(), 4);
    EXPECT_EQ(LogCount(start, "No live sessions"), 0) << "refusals while sessions live end nothing";
}

TEST_F(Sessions, PlainHttpNeedsTheFlagOrTheDesktopClient)
{
    struct Case {
        std::string more;
        const char* protocol;
        LaunchOrigin origin;
        bool flag;
        bool admitted;
        bool box;
    };
    const Case cases[] = {
        {"", "http", LaunchOrigin::CommandLine, false, false, true},
        {"", "HTTP", LaunchOrigin::OpenUrlEvent, false, false, true},
        {"", "http", LaunchOrigin::OpenUrlEvent, true, true, false},
        {"&applaunch=true", "http", LaunchOrigin::CommandLine, false, true, false},
        // Any page can add "applaunch=true": from a browser it lifts nothing.
        {"&applaunch=true", "http", LaunchOrigin::OpenUrlEvent, false, false, true},
        {"", "https", LaunchOrigin::OpenUrlEvent, false, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        m_httpAllowed = c.flag;
        m_flagAsked.clear();
        QString text;
        const auto answering = AnswerBox(&text);
        const bool admitted = Launch(Epc("h" + std::to_string(n) + ".test", Sid(n), c.more, c.protocol), c.origin);
        EXPECT_EQ(admitted, c.admitted) << n;
        EXPECT_EQ(!text.isEmpty(), c.box) << n;
        if (c.box) {
            EXPECT_EQ(text, "Communication over HTTP is not allowed, please use HTTPS");
        }
        if (admitted) {
            EXPECT_EQ(m_made.back().lock()->info().appLaunch,
                      c.more == "&applaunch=true" && c.origin == LaunchOrigin::CommandLine)
                << n;
        }
        if (c.box || c.flag) {
            EXPECT_EQ(m_flagAsked, "/etc/q7/q7_iqo.conf:ALLOW_HTTP_SERVERS") << n;
        }
        ++n;
    }
}

TEST_F(Sessions, RemovedInItsOwnSignalAndTheExitWaitsForTheLoop)
{
    ASSERT_TRUE(Launch(Epc("a.test", Sid(1))));
    ASSERT_TRUE(Launch(Epc("b.test", Sid(2))));
    ASSERT_TRUE(Launch("q7-vpn:?server=na.test&port=443&protocol=https&sid=" + Sid(3, 'n') +
                       "&resourcename=r&resourcetype=network_access"));
    std::weak_ptr<RecordingSession> first = m_made[0];
    size_t before = LogText().size();
    bool aliveInside = false;
    QObject::connect(Made(0).get(), &Session::Finished, [&] { aliveInside = !first.expired(); });
    emit Made(0)->Finished();
    EXPECT_TRUE(aliveInside);
    EXPECT_EQ(m_manager->SessionCount(), 2);
    EXPECT_EQ(LogCount(before, "----Session aaaaaaa1 ends----"), 1);
    EXPECT_EQ(m_alive, 3) << "not destroyed inside its own signal";
    QCoreApplication::processEvents();
    EXPECT_EQ(m_alive, 2);
    // The last endpoint check ends while the network-access session lives: nothing ends.
    before = LogText().size();
    emit Made(1)->Error("boom");
    EXPECT_EQ(LogCount(before, "----Session aaaaaaa2 ends----. Error occurred: boom"), 1);
    EXPECT_EQ(LogCount(before, "No live sessions"), 0);
    // The last one ends before any loop runs: the loop, once started, ends at once with 0.
    emit Made(2)->Finished();
    EXPECT_EQ(m_manager->SessionCount(), 0);
    EXPECT_EQ(RunLoop(), 0);
    // A new network-access launch after the last one ended starts a new session.
    ASSERT_TRUE(Launch("q7-vpn:?server=na.test&port=443&protocol=https&sid=" + Sid(4, 'n') +
                       "&resourcename=r&resourcetype=network_access"));
    EXPECT_EQ(Made(3)->type(), SessionType::NA);
    EXPECT_EQ(Made(3)->started, 1);
}

TEST_F(Sessions, NetworkAccessAttachExchangeAndReport)
{
    const std::string na = "q7-vpn:?server=na.test&port=443&protocol=https&resourcetype=network_access&sid=";
    struct Case {
        std::string url;
        QString exchanged;
        bool report;
        bool admitted;
        const char* line; // or nothing logged
    };
    const std::string sid = Sid(1, 'n');
    const Case cases[] = {
        {na + sid + "&resourcename=r1&otc=abc", "", true, false, "Failed to exchange one time code with session ID, 0"},
        // The exchanged id goes into cookies and vettor's command line: a session id or nothing.
        {na + sid + "&resourcename=r1&otc=abc", "x\";rm -rf ~", true, false, "The exchanged session id is not valid"},
        {na + sid + "&resourcename=r1", "", false, false, nullptr}, // the certificate policy spoke
        {na + sid + "&resourcename=r1&otc=abc", QString::fromStdString(Sid(2, 'x')), true, true,
         "exchanged session id is, xxxxxxx2"},
        {na + Sid(2, 'X') + "&resourcename=r2", "", true, true,
         "VPN session already exists: xxxxxxx2, Trying to attach resource r2 (network_access)..."},
        {na + Sid(3, 'n') + "&resourcename=r3", "", true, false,
         "Another VPN session xxxxxxx2 already attached, rejecting session nnnnnnn3"},
        {na + sid, "", true, false, "Failed to parse URL"}, // no resource name
    };
    for (const Case& c : cases) {
        m_exchanged = c.exchanged;
        m_reportOk = c.report;
        const size_t before = LogText().size();
        EXPECT_EQ(Launch(c.url), c.admitted) << c.url;
        if (c.line != nullptr) {
            EXPECT_GE(LogCount(before, c.line), 1) << c.url << "\n" << LogText().substr(before);
        } else {
            EXPECT_EQ(LogText().size(), before) << LogText().substr(before);
        }
    }
    ASSERT_EQ(m_made.size(), 1u);
    EXPECT_EQ(Made(0)->info().sid.toStdString(), Sid(2, 'x'));
    EXPECT_EQ(Made(0)->attached, std::vector<QString>{"r2/network_access"});
    EXPECT_EQ(Made(0)->started, 1);
}

// A browser's network-access launch asks for trust before its first request reaches the URL's
// server: the gateway's listener records every connection. No answer yet, and "Do not allow":
// nothing; "Allow only for this session": the one-time code's exchange goes out.
TEST_F(Sessions, NetworkAccessAsksTrustBeforeAnyRequest)
{
    QTcpServer gateway;
    ASSERT_TRUE(gateway.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&gateway, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* c = gateway.nextPendingConnection()) {
            ++connections;
            c->abort();
            c->deleteLater();
        }
    });
    q7::qt::setupGatewaySessions(*m_manager); // the program's exchanges, prompt and sessions
    const std::string url = "q7-vpn:?server=127.0.0.1&port=" + std::to_string(gateway.serverPort()) +
                            "&protocol=https&resourcename=r&resourcetype=network_access&otc=c0de&sid=" + Sid(1, 'n');
    const char* answer = "btnDoNotAllow";
    int prompts = 0;
    int connectionsWhilePrompted = -1;
    QString prompt;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<AddTrustedSiteDialog*>(w);
                dialog && dialog->isVisible() && !dialog->property("seen").toBool()) {
                dialog->setProperty("seen", true);
                ++prompts;
                // The prompt stays unanswered for a while: nothing may go out meanwhile.
                QTimer::singleShot(300, dialog, [&, dialog] {
                    connectionsWhilePrompted = connections;
                    prompt = dialog->findChild<QLabel*>("labelUrl")->text();
                    dialog->findChild<QCommandLinkButton*>(answer)->click();
                });
            }
    });
    timer.start(10);
    const size_t before = LogText().size();
    EXPECT_TRUE(Launch(url, LaunchOrigin::OpenUrlEvent)) << "declining is an answer, not a refused URL";
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(connectionsWhilePrompted, 0);
    EXPECT_EQ(prompt.toStdString(),
              "The site https://127.0.0.1:" + std::to_string(gateway.serverPort()) +
                  " is attempting to start a Virtual Private Network (VPN) connection from your system.");
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0) << LogText().substr(before);
    EXPECT_EQ(m_manager->SessionCount(), 0);
    answer = "btnAllowForSession";
    EXPECT_FALSE(Launch(url, LaunchOrigin::OpenUrlEvent)) << "the exchange fails: the listener hangs up";
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(connectionsWhilePrompted, 0);
    EXPECT_GE(connections, 1) << "after the answer the exchange reaches the server";
    EXPECT_EQ(m_manager->lastRefusal(), "Failed to exchange one time code with session ID");
}

// A session's failure is shown in the tray; the user's own "no" and a network-access session's
// end after its update are not.
TEST_F(Sessions, FailuresAreShown)
{
    ASSERT_TRUE(Launch(Epc("a.test", Sid(1))));
    ASSERT_TRUE(Launch(Epc("b.test", Sid(2))));
    ASSERT_TRUE(Launch("q7-vpn:?server=na.test&port=443&protocol=https&sid=" + Sid(3, 'n') +
                       "&resourcename=r&resourcetype=network_access"));
    const size_t before = LogText().size();
    emit Made(0)->Error("Network error");
    emit Made(1)->Error(q7::qt::kSiteNotTrusted);
    emit Made(2)->Error(q7::qt::kUnsupportedSessionType);
    const bool tray = QSystemTrayIcon::supportsMessages();
    EXPECT_EQ(LogCount(before, "Tray message shown, Network error"), tray ? 1 : 0) << LogText().substr(before);
    EXPECT_EQ(LogCount(before, "Tray message shown"), tray ? 1 : 0) << LogText().substr(before);
    QCoreApplication::processEvents();
}

// Open-URL events reach the application's own manager (which here makes no sessions).
TEST_F(Sessions, OpenUrlEvents)
{
    auto& app = *g_app;
    ASSERT_TRUE(app.noUrlYet());
    QFileOpenEvent empty{QUrl()};
    EXPECT_TRUE(QCoreApplication::sendEvent(&app, &empty));
    EXPECT_TRUE(app.noUrlYet()) << "an empty URL leaves the 10-second quit armed";
    // A second event while the first launch waits in its box is dropped and logged.
    size_t before = LogText().size();
    QString text;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                QFileOpenEvent second{QUrl(QString::fromStdString(Epc("second.test", Sid(2))))};
                EXPECT_TRUE(QCoreApplication::sendEvent(&app, &second));
                text = box->text();
                box->accept();
                timer.stop();
                return;
            }
    });
    timer.start(10);
    QFileOpenEvent first{QUrl(QString::fromStdString(Epc("first.test", Sid(1), "", "http")))};
    EXPECT_TRUE(QCoreApplication::sendEvent(&app, &first));
    EXPECT_FALSE(app.noUrlYet());
    EXPECT_EQ(text, "Communication over HTTP is not allowed, please use HTTPS") << LogText().substr(before);
    EXPECT_EQ(LogCount(before, "User have ran application second time really quick"), 1);
    EXPECT_EQ(LogCount(before, "second.test"), 0);
    // After the first launch returned, events launch again (and are refused here: no sessions).
    before = LogText().size();
    QFileOpenEvent third{QUrl(QString::fromStdString(Epc("third.test", Sid(3))))};
    EXPECT_TRUE(QCoreApplication::sendEvent(&app, &third));
    EXPECT_EQ(LogCount(before, "Unsupported session type"), 1);
    EXPECT_EQ(RunLoop(), 0) << "a refused launch with no session ends the loop";
}

// A running browser: the box names it (as text), No gives up, Retry once it ended goes on.
TEST_F(Sessions, RunningBrowserIsAskedAbout)
{
    const BrowserLock lock;
    char tmpl[] = "/tmp/browserXXXXXX";
    const std::string dir = std::string(::mkdtemp(tmpl)) + "/<b>x";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file("/bin/sleep", dir + "/firefox");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl((dir + "/firefox").c_str(), "firefox", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200 && g_app->getBrowserPorcesses().empty(); ++i)
        ::usleep(10000);
    ASSERT_FALSE(g_app->getBrowserPorcesses().empty());
    int asked = 0;
    QString text;
    QTimer timer;
    bool retry = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ++asked;
                text = box->text();
                if (retry) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
                box->button(retry ? QMessageBox::Retry : QMessageBox::No)->click();
                return;
            }
    });
    timer.start(10);
    EXPECT_FALSE(g_app->verifyNoBrowserProcesses());
    EXPECT_EQ(asked, 1);
    EXPECT_NE(text.indexOf("&lt;b&gt;x/firefox"), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf("<b>"), -1) << "a process name is no markup";
    EXPECT_TRUE(text.startsWith("Do you want to perform browser preferences cleanup?"));
    retry = true;
    EXPECT_TRUE(g_app->verifyNoBrowserProcesses());
    EXPECT_EQ(asked, 2) << "no further question once the browser ended";
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

// Without HOME and without a password entry there is no home folder (no log file, trusted sites in
// memory); with HOME, HOME; without HOME, the password entry's.
TEST(Startup, HomeFolder)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", "/some/home", 1);
        if (q7::system::HomeFolder() != "/some/home")
            ::_exit(1);
        ::unsetenv("HOME");
        if (::getuid() == 0 && q7::system::HomeFolder() != "/root")
            ::_exit(2);
        if (::getuid() == 0 && (::setgid(54321) != 0 || ::setuid(54321) != 0))
            ::_exit(3);
        if (::getuid() == 54321 && !q7::system::HomeFolder().empty())
            ::_exit(4);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Startup, QtVersionComparator)
{
    const struct {
        const char* current;
        bool parsed;
        bool lower;
    } cases[] = {{"5.5.0", true, true},  {"5.5.1", true, false}, {"5.10.0", true, false},    {"4.99.99", true, true},
                 {"6.0.0", true, false}, {"5.5", false, false},  {"5.15.8.1", false, false}, {"x", false, false}};
    for (const auto& c : cases) {
        bool parsed = true;
        EXPECT_EQ(q7::qt::isVersionLower(c.current, q7::qt::kExpectedQtVersion, &parsed), c.lower) << c.current;
        EXPECT_EQ(parsed, c.parsed) << c.current;
    }
}

} // namespace
