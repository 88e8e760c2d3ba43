// What reaches Deskgate over D-Bus, each case on a private bus: system notifications shown by a
// real notification server (dunst under Xvfb), and logind's sleep, wake and power-off signals.
#include "model_fakes.h"
#include "private_bus.h"

#include <deskgate/NotificationController.h>
#include <deskgate/TunnelController.h>

#include <foundation/UWorkspace.h>
#include <xvfb/Xvfb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>

namespace {

bool waitFor(const std::function<bool()>& a_condition, int a_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!a_condition()) {
        if (timer.elapsed() > a_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Xvfb and dunst for the life of a case.
class NotificationServer {
public:
    bool start()
    {
        const xvfb::Server server = xvfb::Start("640x480x24");
        m_xvfb = server.pid;
        if (server.display.empty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(server.display));
        m_dunst.setProcessEnvironment(env);
        m_dunst.setProgram("dunst");
        m_dunst.start();
        return waitFor([] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered("org.freedesktop.Notifications")
                .value();
        });
    }
    ~NotificationServer()
    {
        m_dunst.terminate();
        if (!m_dunst.waitForFinished(5000))
            m_dunst.kill();
        m_dunst.waitForFinished(5000);
        if (m_xvfb > 0) {
            ::kill(m_xvfb, SIGTERM);
            ::waitpid(m_xvfb, nullptr, 0);
        }
    }

private:
    pid_t m_xvfb = -1;
    QProcess m_dunst;
};

int displayed()
{
    std::string out;
    if (netns::Run({"dunstctl", "count", "displayed"}, &out) != 0)
        return -1;
    return std::stoi(out);
}

std::string history()
{
    std::string out;
    netns::Run({"dunstctl", "history"}, &out);
    return out;
}

void postModelState(int a_state, QVariantMap a_info = {})
{
    a_info.insert(QString::fromLatin1(StandaloneModelStateKey), a_state);
    foundation::UNotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1), nullptr, a_info);
}

} // namespace

TEST(NotificationControllerDunst, OneNotificationOnScreen)
{
    PRIVATE_BUS_RUN_INSIDE();
    if (!QFile::exists("/usr/bin/dunst") || !QFile::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "needs dunst and Xvfb (tools/install-deps)";
    ensureApp("deskgate_notifications_test");
    NotificationServer server;
    ASSERT_TRUE(server.start());
    foundation::UUserNotificationCenter center;
    NotificationController controller(center);
    controller.activate(nullptr);

    // Tunnel failed (with the daemon's reason under the text), then connected: nothing stays.
    postModelState(kModelTunnelFailed, {{QString::fromLatin1(ControllerErrorKey),
                                         QVariant::fromValue(TunnelController::tunnelErrorForCode(-8))}});
    EXPECT_TRUE(waitFor([] { return displayed() == 1; }));
    postModelState(kModelTunnelConnected);
    EXPECT_TRUE(waitFor([] { return displayed() == 0; }));
    EXPECT_TRUE(waitFor([] {
        return history().find("Connection Failed\\nTunnel configuration is larger than the 65536 bytes the "
                              "Tunnel Server reads") != std::string::npos;
    })) << history();

    // Two states of the table: only the second stays.
    postModelState(kModelProfileDownloadFailed);
    EXPECT_TRUE(waitFor([] { return displayed() == 1; }));
    postModelState(kModelUpdateFailed);
    EXPECT_TRUE(waitFor([] { return history().find("Can't receive settings from server.") != std::string::npos; }))
        << "the first one was closed";
    EXPECT_TRUE(waitFor([] { return displayed() == 1; }));
    EXPECT_EQ(center.deliveredNotifications().size(), 1);
    EXPECT_EQ(history().find("Update failed."), std::string::npos) << "the second one is still on screen";

    // Logged on clears; untrusted server and no connectivity show nothing.
    postModelState(kModelLoggedOn);
    EXPECT_TRUE(waitFor([] { return displayed() == 0; }));
    postModelState(kModelUntrustedServer);
    postModelState(kModelNoConnectivity);
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());

    // A stop's repair of a dead daemon, in the words the command-line client's stop uses.
    for (const int result : {1, kTundRepairNotRun}) {
        const std::string text = QString::fromUtf8(TundRepairResultText(result)).trimmed().toStdString();
        postModelState(kModelTunnelRepaired,
                       {{QString::fromLatin1(TunnelControllerRepairMsgKey), QString::fromStdString(text)}});
        EXPECT_TRUE(waitFor([] { return displayed() == 1; }));
        postModelState(kModelTunnelConnected);
        EXPECT_TRUE(waitFor([] { return displayed() == 0; }));
        EXPECT_TRUE(waitFor([&] { return history().find(text) != std::string::npos; })) << history();
    }

    // Nothing after deactivate; a second deactivate changes nothing.
    controller.deactivate();
    controller.deactivate();
    postModelState(kModelProfileDownloadFailed);
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
    EXPECT_EQ(displayed(), 0);
}

TEST(WorkspacePowerEvents, LogindSignalsReachTheModel)
{
    PRIVATE_BUS_RUN_INSIDE();
    ensureApp("deskgate_power_test");
    QSettings().clear();

    // The bus's logind: a connection of ours that owns the name.
    QDBusConnection logind =
        QDBusConnection::connectToBus(QString::fromLatin1(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), "logind");
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    auto emitSignal = [&](const char* a_name, bool a_value) {
        QDBusMessage signal =
            QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", a_name);
        signal << a_value;
        ASSERT_TRUE(logind.send(signal));
    };

    FakeServices services;
    ModelObserver observer;
    auto model = std::make_unique<StandaloneModel>(services);
    model->setMode(StandaloneModelModeConnect);
    drainEvents();
    ASSERT_TRUE(foundation::UWorkspace::sharedWorkspace().startPowerEvents());
    services.journal.clear();
    observer.posts.clear();

    // A sender that does not own logind's name is not listened to.
    ASSERT_EQ(netns::Run({"gdbus", "emit", "--system", "--object-path", "/org/freedesktop/login1", "--signal",
                          "org.freedesktop.login1.Manager.PrepareForSleep", "true"}),
              0);
    emitSignal("PrepareForShutdown", true);
    EXPECT_TRUE(waitFor([&] { return model->powerOffEventReceived(); }));
    drainEvents();
    EXPECT_TRUE(observer.posts.empty()) << "the stranger's sleep signal was dropped";

    emitSignal("PrepareForSleep", true);
    EXPECT_TRUE(waitFor([&] {
        drainEvents();
        return observer.states() == std::vector<int>{kModelSystemSleeps};
    }));
    services.journal.clear();
    emitSignal("PrepareForSleep", false);
    EXPECT_TRUE(waitFor([&] { return !services.journal.calls.empty(); }));
    EXPECT_EQ(services.journal.calls, (std::vector<std::string>{"timer.configure:5", "timer.activate"}));

    foundation::UWorkspace::sharedWorkspace().stopPowerEvents();
    model.reset();
}
