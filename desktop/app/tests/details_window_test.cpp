// The details window on Xvfb with a real connection model and real diagnostic commands: the
// duration format, the state table, tunnel details and time-outs, statistics, proxy and
// server, the idle time and the session clock (only while open and up), reconnecting, the
// miscellaneous text, the command tabs, the runners' restarts and the log level switch as an
// ordinary user.
#include "window_test_support.h"

#include <deskgate/TunnelController.h>
#include <deskgate/shell/HumanReadableTraffic.h>
#include <deskgate/windows/varo_DetailsController.h>

#include <desktop/Profile.h>

#include <foundation/UBundle.h>

#include <base/UErrorLog.h>
#include <base/ULogSettings.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const QByteArray kDetails =
    "X-VPN-client-IP=10.10.0.7\nTunnelTransportProto=TCP\nTunnelPort=443\nTunnelTransportSecurityProto=TLSv1.3\n"
    "TunnelTransportSecurityExchAlgo=ECDHE\nTunnelTransportSecurityCipherAlgo=AES-256-GCM\n"
    "TunnelTransportSecurityHashAlgo=SHA384\nNegotiateGZIPCompression=Enabled\n";

std::shared_ptr<Profile> profile(const QByteArray& a_body)
{
    NSError error;
    std::shared_ptr<Profile> parsed =
        Profile::parseData("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE>" + a_body + "</PROFILE>", &error);
    EXPECT_TRUE(parsed) << error.localizedDescription().toStdString();
    return parsed;
}

void writeFile(const QString& a_path, const QByteArray& a_data)
{
    QDir().mkpath(QFileInfo(a_path).path());
    QFile file(a_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(a_data);
}

void writeBundle(const QString& a_folder, const QString& a_executable, const QString& a_version)
{
    writeFile(a_folder + "/Contents/Info.plist",
              ("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" +
               a_executable + "</string><key>CFBundleVersion</key><string>" + a_version + "</string></dict></plist>")
                  .toUtf8());
}

class DetailsWindow : public ::testing::Test {
public:
    void SetUp() override
    {
        if (windowtest::app("deskgate_details_window_test") == nullptr)
            GTEST_SKIP() << "needs Xvfb";
        QSettings().clear();
        ASSERT_TRUE(scratch.isValid());
        chmod(scratch.path().toLocal8Bit().constData(), 0777); // the ordinary user's child writes here
        ULogSettings::setSettingsPath(
            (scratch.path() + "/Library/V7Adivirev/v7adivirev.conf").toLocal8Bit().constData());
        model = std::make_unique<StandaloneModel>(services);
        delegate.m_model = model.get();
        drainEvents();
    }
    void TearDown() override
    {
        if (controller)
            controller->window()->close();
        controller.reset();
        model.reset();
        ULogSettings::setSettingsPath(nullptr);
        foundation::UBundle::setMainBundlePath(QString());
    }
    void make(const DiagnosticCommands& a_commands = systemDiagnosticCommands())
    {
        controller = std::make_unique<varo_DetailsController>(&delegate, a_commands);
        controller->setClock([this] { return now; });
    }
    void post(int a_state, const QVariantMap& a_entries = {})
    {
        model->postNotification(a_state, a_entries);
        drainEvents();
    }
    QString text(const char* a_outlet) const
    {
        const QLabel* label = controller->field(a_outlet);
        return label != nullptr ? label->text() : QStringLiteral("<no field>");
    }
    void open()
    {
        controller->showWindow();
        ASSERT_TRUE(windowtest::waitUntil([this] { return controller->window()->isVisible(); }));
        EXPECT_TRUE(controller->windowExists());
    }
    void configure(const QVariantMap& a_config) { model->setTunnelConfiguration(a_config); }
    // Waits until every runner that is running now has ended.
    bool runnersDone()
    {
        return windowtest::waitUntil([this] {
            return controller->dnsTask()->task() == nullptr && controller->routeTask()->task() == nullptr &&
                   controller->ipInfoTask()->task() == nullptr;
        });
    }
    QString sessionStart(qint64 a_secondsAgo) const
    {
        return now.addSecs(-a_secondsAgo).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    }

    QTemporaryDir scratch;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);
    FakeServices services;
    windowtest::RecordingDelegate delegate;
    std::unique_ptr<StandaloneModel> model;
    std::unique_ptr<varo_DetailsController> controller;
};

TEST(DetailsDuration, Format)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {3661, "01:01:01"},
        {86399, "23:59:59"},
        {86400, "1 day(s) 00:00:00"},
        {90061, "1 day(s) 01:01:01"},
        {2 * 86400 + 5, "2 day(s) 00:00:05"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(varo_DetailsController::durationString(seconds).toStdString(), expected) << seconds;
}

TEST(DetailsTraffic, DecimalUnits)
{
    const std::pair<long long, const char*> cases[] = {
        {-5, "-5 B"},
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {999949, "999.9 KB"},
        {1500000, "1.5 MB"},
        {2500000000LL, "2.50 GB"},
        {3210000000000LL, "3.21 TB"},
        {-5000000000LL, "-5000000000 B"}, // the whole 64-bit count
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(humanReadableTraffic(bytes).toStdString(), expected) << bytes;
}

TEST_F(DetailsWindow, StatusFollowsTheStateTable)
{
    make();
    const std::pair<int, const char*> cases[] = {
        {0, "VPN Off"},          {1, "Initializing..."},  {5, "LAN Detected"},
        {7, "Connecting"},       {10, "VPN Off"},         {8, "Connecting"},
        {11, "VPN Off"},         {9, "Connecting"},       {13, "VPN Off"},
        {14, "Connecting"},      {21, "VPN Off"},         {16, "Connecting"},
        {34, "VPN Off"},         {15, "VPN On"},          {17, "VPN Off, User Logged In"},
        {35, "No Connectivity"}, {29, "No Connectivity"}, // not in the table: nothing changes
    };
    for (const auto& [state, expected] : cases) {
        post(state);
        EXPECT_EQ(text("out_Con_Status").toStdString(), expected) << state;
    }
    ASSERT_TRUE(runnersDone());

    services.session->m_established = true;
    post(15);
    EXPECT_EQ(text("out_Session_id"), "SID42");
    post(10);
    EXPECT_EQ(text("out_Session_id"), "");
}

TEST_F(DetailsWindow, NotificationOfAnotherThreadIsHandledOnTheMainThread)
{
    make();
    post(0);
    std::thread poster([this] {
        foundation::UNotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1), static_cast<const StandaloneModel*>(model.get()),
            {{QString::fromLatin1(StandaloneModelStateKey), 35}});
    });
    poster.join();
    EXPECT_EQ(text("out_Con_Status"), "VPN Off"); // queued for the owner thread
    ASSERT_TRUE(windowtest::waitUntil([this] { return text("out_Con_Status") == "No Connectivity"; }));
}

TEST_F(DetailsWindow, TunnelDetailsAndSessionTimeout)
{
    make();
    configure({{"idle_session_timeout", "0"}});
    post(19, {{TunnelControllerDetailsKey, kDetails}});
    EXPECT_EQ(text("out_Tun_IP"), "10.10.0.7");
    EXPECT_EQ(controller->field("out_Tun_IP")->toolTip(), "10.10.0.7");
    EXPECT_EQ(text("out_Tun_ProtoPort"), "TCP/443");
    EXPECT_EQ(text("out_Tun_ProtoVer"), "TLSv1.3");
    EXPECT_EQ(text("out_Tun_KeyAlg"), "ECDHE");
    EXPECT_EQ(text("out_Tun_CipherAlg"), "AES-256-GCM");
    EXPECT_EQ(text("out_Tun_HashAlg"), "SHA384");
    EXPECT_EQ(text("out_Tun_Compress"), "GZIP");
    EXPECT_EQ(text("out_Tun_SessionTimeout"), "Unlimited");
    EXPECT_EQ(controller->tunnelDetails().getCount(), 8);

    // The idle field stays "None" once the tunnel is up without an idle time-out.
    open();
    post(15);
    EXPECT_EQ(text("out_Tun_Idle"), "None");
    EXPECT_FALSE(controller->timeoutTimer()->hasTimer());

    // Only "Enabled" is GZIP; missing values are "None"; a missing time-out is unknown.
    configure({{"session_start", sessionStart(5)}});
    post(19, {{TunnelControllerDetailsKey, QByteArray("TunnelPort=8443\nNegotiateGZIPCompression=enabled\n")}});
    EXPECT_EQ(text("out_Tun_Compress"), "None");
    EXPECT_EQ(text("out_Tun_IP"), "None");
    EXPECT_EQ(text("out_Tun_ProtoPort"), "None/8443");
    EXPECT_EQ(text("out_Tun_SessionTimeout"), "Unknown");
    controller->updateIdleTime(100);
    EXPECT_EQ(text("out_Tun_Idle"), "Unknown");

    configure({{"idle_session_timeout", "3700"}});
    post(19, {{TunnelControllerDetailsKey, kDetails}});
    EXPECT_EQ(text("out_Tun_SessionTimeout"), "01:01:40");

    // A reset shows "None" everywhere.
    post(17);
    for (const char* outlet : {"out_Tun_IP", "out_Tun_ProtoPort", "out_Tun_Compress", "out_Tun_SessionTimeout",
                               "out_Tun_Idle", "out_Tun_Duration", "out_Prx_Proxy"})
        EXPECT_EQ(text(outlet), outlet == std::string("out_Tun_ProtoPort") ? "None/None" : "None") << outlet;
    EXPECT_EQ(controller->tunnelDetails().getCount(), 0);
    EXPECT_FALSE(controller->tunnelConnected());
    ASSERT_TRUE(runnersDone());
}

TEST_F(DetailsWindow, StatisticsProxyAndServer)
{
    make();
    post(18, {{TunnelControllerStatInTotalKey, qint64(1500000)},
              {TunnelControllerStatOutTotalKey, qint64(999)},
              {TunnelControllerStatInCompKey, 40},
              {TunnelControllerStatOutCompKey, 12}});
    EXPECT_EQ(text("out_Trf_Recv"), "1.5 MB");
    EXPECT_EQ(text("out_Trf_Sent"), "999 B");
    EXPECT_EQ(text("out_Trf_RecvComp"), "Compression: 40%");
    EXPECT_EQ(text("out_Trf_SendComp"), "Compression: 12%");

    post(20, {{TunnelControllerProxyInfoKey, QStringLiteral("proxy.corp.example:3128")}});
    EXPECT_EQ(text("out_Prx_Proxy"), "proxy.corp.example:3128");
    post(20);
    EXPECT_EQ(text("out_Prx_Proxy"), "proxy.corp.example:3128");

    post(23);
    EXPECT_EQ(text("out_Con_Server"), "Not configured.");
    model->setCurrentServer(std::make_shared<ProfileServerItem>(QUrl("https://gw.example.com/portal"), "Main"));
    drainEvents();
    EXPECT_EQ(text("out_Con_Server"), "https://gw.example.com/portal");
    EXPECT_EQ(controller->field("out_Con_Server")->toolTip(), "https://gw.example.com/portal");
}

TEST_F(DetailsWindow, IdleTimeAndClockRunOnlyWhileOpenAndUp)
{
    make();
    configure({{"idle_session_timeout", "900"}, {"session_start", sessionStart(90061)}});
    post(19, {{TunnelControllerDetailsKey, kDetails}});
    post(15);
    EXPECT_TRUE(controller->tunnelConnected());
    EXPECT_FALSE(controller->durationTimerRunning());
    EXPECT_FALSE(controller->timeoutTimer()->hasTimer());

    open();
    EXPECT_TRUE(controller->durationTimerRunning());
    ASSERT_TRUE(controller->timeoutTimer()->hasTimer());
    EXPECT_EQ(controller->timeoutTimer()->currInterval(), 5.0);

    // A report of 300 s left of a 900 s time-out: idle for ten minutes, one second more per tick.
    controller->sessionTimeoutNotifierTimeToLiveSuccess(controller->timeoutTimer(), 300);
    EXPECT_EQ(text("out_Tun_Idle"), "00:10:00");
    controller->timerShow();
    EXPECT_EQ(text("out_Tun_Idle"), "00:10:01");
    EXPECT_EQ(text("out_Tun_Duration"), "1 day(s) 01:01:01");
    now = now.addSecs(1);
    controller->timerShow();
    EXPECT_EQ(text("out_Tun_Idle"), "00:10:02");
    EXPECT_EQ(text("out_Tun_Duration"), "1 day(s) 01:01:02");
    // The clock's own tick.
    ASSERT_TRUE(windowtest::waitUntil([this] { return text("out_Tun_Idle") == "00:10:03"; }, 3000));
    windowtest::screenshot(controller->window(), QStringLiteral("details_window_connected"));

    // Reconnecting clears idle time and duration and keeps the tunnel fields.
    post(16);
    EXPECT_EQ(text("out_Con_Status"), "Connecting");
    EXPECT_EQ(text("out_Tun_Idle"), "None");
    EXPECT_EQ(text("out_Tun_Duration"), "None");
    EXPECT_EQ(text("out_Tun_IP"), "10.10.0.7");
    EXPECT_EQ(text("out_Tun_CipherAlg"), "AES-256-GCM");
    EXPECT_EQ(text("out_Tun_SessionTimeout"), "00:15:00");
    EXPECT_FALSE(controller->durationTimerRunning());
    EXPECT_FALSE(controller->timeoutTimer()->hasTimer());

    // Up again with the window open, then closed: both stop; reopened: both run.
    post(15);
    EXPECT_TRUE(controller->durationTimerRunning());
    EXPECT_TRUE(controller->timeoutTimer()->hasTimer());
    controller->window()->close();
    EXPECT_FALSE(controller->windowExists());
    EXPECT_FALSE(controller->durationTimerRunning());
    EXPECT_FALSE(controller->timeoutTimer()->hasTimer());
    open();
    EXPECT_TRUE(controller->durationTimerRunning());
    EXPECT_TRUE(controller->timeoutTimer()->hasTimer());

    // Without a readable start date the clock does not start.
    post(16);
    configure({{"idle_session_timeout", "900"}, {"session_start", "yesterday"}});
    post(15);
    EXPECT_FALSE(controller->durationTimerRunning());
    EXPECT_EQ(text("out_Tun_Duration"), "None");
    ASSERT_TRUE(runnersDone());
}

TEST_F(DetailsWindow, MiscellaneousTextPadsLabelsAndListsTheProfile)
{
    const QString bundle = scratch.path() + "/Deskgate.app";
    const QString longName(40, QLatin1Char('X'));
    writeBundle(bundle, longName, "7.1.9.0");
    writeBundle(bundle + "/Contents/PlugIns/lumohost.plugin", "lumohost", "2.9.0.1");
    // The user's plug-in folder is no place the client loads it from: not listed.
    writeBundle(QString::fromLocal8Bit(qgetenv("HOME")) + "/Library/Internet Plug-Ins/lumohost.plugin", "stray",
                "1.0.0.0");
    QDir().mkpath(scratch.path() + "/Empty.plugin"); // a folder without Info.plist is left out
    foundation::UBundle::setMainBundlePath(bundle);
    make();

    const QString versions =
        "\nVersion Information\n\n\t" + longName + ": 7.1.9.0\n\tlumohost" + QString(24, '.') + ": 2.9.0.1\n";
    EXPECT_EQ(controller->getMiscDetails().toStdString(), versions.toStdString());

    model->set_userProfile(profile(
        "<SERVERS><SITEM><ADDRESS>https://gw.example.com/</ADDRESS><ALIAS>Main</ALIAS></SITEM></SERVERS>"
        "<LOCATIONS><CORPORATE><DNSSUFFIX>corp.example</DNSSUFFIX><DNSSUFFIX>lab.example</DNSSUFFIX></CORPORATE></LOCATIONS>"));
    const QString expected = versions + "\nServer List\n\n\tAddress" + QString(25, '.') +
                             ": https://gw.example.com/\n\tAlias" + QString(27, '.') + ": Main\n" +
                             "\nDNS Suffix List for Internal Network Identification\n\n\tcorp.example\n\tlab.example\n";
    EXPECT_EQ(controller->getMiscDetails().toStdString(), expected.toStdString());

    open();
    controller->out_ContentTabView()->setCurrentIndex(4);
    EXPECT_EQ(controller->out_MiscellaneousTextView()->toPlainText(), expected);
    EXPECT_EQ(controller->out_MiscellaneousTextView()->font().family(), "Monaco");
    windowtest::screenshot(controller->window(), QStringLiteral("details_window_misc"));
}

TEST_F(DetailsWindow, CommandTabRunsItsCommandEachTimeItIsChosen)
{
    const QString counter = scratch.path() + "/route-runs";
    const QString script = "echo run >> '" + counter + "'; cat '" + counter + "'";
    make({systemDiagnosticCommands().dns,
          {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script},
          systemDiagnosticCommands().ipInfo});
    open();
    QTabWidget* tabs = controller->out_ContentTabView();
    tabs->setCurrentIndex(2);
    ASSERT_TRUE(runnersDone());
    const QString echo = "/bin/sh -c " + script + " \n";
    EXPECT_EQ(controller->out_RouteTableTextView()->toPlainText(), echo + "run\n");
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(2);
    ASSERT_TRUE(runnersDone());
    // Run twice; only the latest output, after its echoed command line.
    EXPECT_EQ(controller->out_RouteTableTextView()->toPlainText(), echo + "run\nrun\n");
}

TEST_F(DetailsWindow, SystemCommandsShowTheirOutput)
{
    make();
    open();
    const auto expected = [](const QString& a_program, const QStringList& a_args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(a_program, a_args);
        process.waitForFinished(10000);
        return a_program + " " + a_args.join(' ') + " \n" + QString::fromUtf8(process.readAll());
    };
    QTabWidget* tabs = controller->out_ContentTabView();
    tabs->setCurrentIndex(1);
    ASSERT_TRUE(runnersDone());
    EXPECT_EQ(controller->out_DNSConfigTextView()->toPlainText(), expected("/bin/cat", {"/etc/resolv.conf"}));
    tabs->setCurrentIndex(2);
    ASSERT_TRUE(runnersDone());
    EXPECT_EQ(controller->out_RouteTableTextView()->toPlainText(), expected("/sbin/ip", {"route"}));
    windowtest::screenshot(controller->window(), QStringLiteral("details_window_routes"));
    tabs->setCurrentIndex(3);
    ASSERT_TRUE(runnersDone());
    EXPECT_TRUE(controller->out_IPConfigTextView()->toPlainText().startsWith("/sbin/ip addr \n"));
    EXPECT_TRUE(controller->out_IPConfigTextView()->toPlainText().contains("lo"));
}

TEST_F(DetailsWindow, RunnersRestartOnConnectionStates)
{
    const QString counter = scratch.path() + "/dns-runs";
    const QString script = "echo run >> '" + counter + "'";
    make({{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script},
          {QStringLiteral("/bin/true")},
          {QStringLiteral("/bin/true")}});
    const auto runs = [&counter] {
        QFile file(counter);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    int expected = 0;
    for (int state = 0; state <= 37; ++state) {
        post(state);
        ASSERT_TRUE(runnersDone());
        const bool restarts = state == 5 || state == 6 || state == 7 || state == 8 || state == 14 || state == 15 ||
                              state == 16 || state == 17 || state == 21;
        expected += restarts ? 1 : 0;
        EXPECT_EQ(runs(), expected) << state;
    }
    EXPECT_EQ(expected, 9);
}

TEST_F(DetailsWindow, LogLevelSwitchAsOrdinaryUserAndButtons)
{
    make();
    const QString path = QString::fromUtf8(ULogSettings::getSettingsPath().c_str());
    const auto levelInFile = [&path]() -> std::string {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return "no file";
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("default_log_level="))
                return line.mid(18).toStdString();
        return "no level";
    };
    // An ordinary user (nobody when the tests run as root) switches the level; the process log
    // takes it too.
    const auto asUser = [this](bool a_extended) -> int {
        const pid_t pid = fork();
        if (pid == 0) {
            if (geteuid() == 0 && (setegid(65534) != 0 || seteuid(65534) != 0))
                _exit(101);
            UErrorLog log;
            errorLog = &log;
            log.SetLogLevel(a_extended ? 31 : 63);
            if (a_extended)
                controller->act_setExtendedLoggingLevel(nullptr);
            else
                controller->act_setStandardLoggingLevel(nullptr);
            _exit(log.GetLogLevel());
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(asUser(false), 31);
    EXPECT_EQ(levelInFile(), "31");
    open();
    EXPECT_EQ(controller->out_Logging_Cell()->checkedId(), 0);
    controller->window()->close();
    EXPECT_EQ(asUser(true), 63);
    EXPECT_EQ(levelInFile(), "63");
    open();
    EXPECT_EQ(controller->out_Logging_Cell()->checkedId(), 1);

    if (geteuid() == 0) {
        // As root nothing is written.
        QFile::remove(path);
        controller->act_setStandardLoggingLevel(nullptr);
        EXPECT_EQ(levelInFile(), "no file");
    }

    auto* logs = controller->window()->findChild<QPushButton*>("viewLogsButton");
    ASSERT_NE(logs, nullptr);
    QTest::mouseClick(logs, Qt::LeftButton);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"act_ShowLogs"}));
    EXPECT_EQ(delegate.logsSender, logs);
    auto* utility = controller->window()->findChild<QPushButton*>("networkDiagButton");
    ASSERT_NE(utility, nullptr);
    EXPECT_FALSE(utility->isEnabled());
}

} // namespace
