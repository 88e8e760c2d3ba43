// The application delegate and the status item on a real display (Xvfb, with trayer as the tray
// host), driven by a real connection model (recording controllers) whose states are posted as
// the model posts them: the model-state table, the status line, the mode item, servers,
// always-connected mode, the prompts, the time-to-live rule, the window position, the reopen,
// the tray icon sets, the custom browser, and the menu opened with a right click.
#include "model_fakes.h"

#include <deskgate/SessionController.h>
#include <deskgate/shell/DockIconManager.h>
#include <deskgate/shell/ReopenChannel.h>
#include <deskgate/shell/StatusItemView.h>
#include <deskgate/shell/VaroClientAppDelegate.h>
#include <deskgate/windows/ChangeServerPermissionController.h>
#include <deskgate/windows/MessageView.h>
#include <deskgate/windows/StartupScreenController.h>
#include <deskgate/windows/GatewaysManagementWindowController.h>
#include <deskgate/windows/varo_DetailsController.h>
#include <deskgate/windows/varo_LogWindowController.h>
#include <deskgate/windows/varo_PreferencesController.h>

#include <desktop/UserPreference.h>
#include <foundation/UApplication.h>
#include <foundation/UBundle.h>

#include <netns/Sandbox.h>
#include <xvfb/Xvfb.h>
#include <URecordingLog.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWebView>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Calls = std::vector<std::string>;

pid_t spawnChild(const std::vector<std::string>& a_argv, int a_stdoutFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (a_stdoutFd >= 0)
            dup2(a_stdoutFd, 1);
        std::vector<char*> argv;
        for (const auto& a : a_argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Xvfb and the tray host for the whole process.
struct Display {
    bool ok = false;
    pid_t xvfb = -1;
    pid_t trayer = -1;
};

Display& display()
{
    static Display d;
    static bool started = false;
    if (started)
        return d;
    started = true;
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return d;
    const xvfb::Server server = xvfb::Start("1024x768x24");
    d.xvfb = server.pid;
    if (server.display.empty())
        return d;
    setenv("DISPLAY", server.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No desktop session's tray service: Qt embeds its icon into trayer's X tray.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_CURRENT_DESKTOP");
    d.trayer = spawnChild({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                           "--SetDockType", "true", "--transparent", "false"});
    d.ok = true;
    return d;
}

void writeFile(const QString& a_path, const QByteArray& a_data)
{
    QDir().mkpath(QFileInfo(a_path).path());
    QFile file(a_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << a_path.toStdString();
    file.write(a_data);
}

// The client's bundle: its information list and the built images.
QString bundlePath()
{
    static QTemporaryDir root;
    static bool made = false;
    const QString bundle = root.path() + "/Deskgate.app";
    if (!made) {
        made = true;
        writeFile(bundle + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleDisplayName</key><string>Deskgate</string>"
                  "<key>CFBundleVersion</key><string>7.2.0.14</string>"
                  "<key>NSHumanReadableCopyright</key><string>Copyright 2026 The Deskgate authors.</string>"
                  "<key>VAROAboutLink</key><string>https://about.example.test/deskgate</string>"
                  "</dict></plist>\n");
        QDir().mkpath(bundle + "/Contents/Resources");
        for (const QString& name : QDir(DESKGATE_RESOURCES_DIR).entryList({"*.icns"}, QDir::Files))
            QFile::copy(QString(DESKGATE_RESOURCES_DIR) + "/" + name, bundle + "/Contents/Resources/" + name);
    }
    return bundle;
}

bool waitFor(const std::function<bool()>& a_condition, int a_ms = 5000)
{
    return QTest::qWaitFor(a_condition, a_ms);
}

std::shared_ptr<ProfileServerItem> server(const char* a_url, const QString& a_alias)
{
    return std::make_shared<ProfileServerItem>(QUrl(QLatin1String(a_url)), a_alias);
}

std::shared_ptr<Profile> profileWith(Profile::ServerList a_servers)
{
    auto profile = std::make_shared<Profile>();
    profile->setServers(std::move(a_servers));
    return profile;
}

// An OAuth 2.0 flow whose authorization waits until the test lets it end.
class HeldFlow final : public OAuth2Flow {
public:
    struct Impl final : IOAuth2FlowImpl {
        explicit Impl(HeldFlow& a_owner) : owner(a_owner) {}
        std::string getAccessToken() override
        {
            std::unique_lock<std::mutex> lock(owner.m_lock);
            owner.m_cv.wait(lock, [this] { return owner.m_release; });
            return {};
        }
        void cancel() override { owner.release(); }
        void setOpenUrlCallback(OpenUrlCallback) override {}
        void setClientSecret(const std::string&) override {}
        HeldFlow& owner;
    };
    struct Factory final : AbstractOAuth2FlowImplFactory {
        explicit Factory(HeldFlow& a_owner) : owner(a_owner) {}
        std::shared_ptr<IOAuth2FlowImpl> createShared(const OAuth2ImplConfig&) override
        {
            return std::make_shared<Impl>(owner);
        }
        std::shared_ptr<AnOAuth2FlowImpl<AuthorizationCodeFlow>> createSharedOfType(const OAuth2ImplConfig&) override
        {
            return {};
        }
        HeldFlow& owner;
    };

    void begin()
    {
        auto config = std::make_shared<OAuth2Config>();
        config->setOauth2Configured(true);
        config->setClientId("client");
        config->setAuthorizationEndpoint("https://idp.example.test/authorize");
        config->setTokenEndpoint("https://idp.example.test/token");
        config->setDoneUri("https://gw.example.com/done");
        setConfig(config);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_release = false;
        }
        m_done = false;
        requestAccessTokenCompletion([this](const QString&, bool) { m_done = true; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_release = true;
        m_cv.notify_all();
    }
    void end()
    {
        release();
        waitFor([this] { return !inProgress(); });
    }
    std::atomic<bool> m_done{false};

protected:
    std::shared_ptr<AbstractOAuth2FlowImplFactory> createOAuth2FlowImplFactory() override
    {
        return std::make_shared<Factory>(*this);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_release = true;
};

class DelegateServices final : public FakeServices {
public:
    std::shared_ptr<OAuth2Flow> createOAuth2Flow() override
    {
        flow = std::make_shared<HeldFlow>();
        return flow;
    }
    std::shared_ptr<HeldFlow> flow;
};

class AppDelegateTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!display().ok)
            GTEST_SKIP() << "needs Xvfb";
        static QTemporaryDir home;
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
        foundation::UBundle::setMainBundlePath(bundlePath());
        ASSERT_NE(foundation::UApplication::sharedApplication(), nullptr);
        QCoreApplication::setOrganizationName("deskgate-test");
        QCoreApplication::setApplicationName("deskgate_app_delegate_test");
        QApplication::setQuitOnLastWindowClosed(false);
        QSettings().clear();
        UserPreference::setPreferenceForKey(kPrefDoNotShowWelcomeScreenOnStart, "1");
        UserPreference::setPreferenceForKey(kPrefDoNotShowSplashScreenOnStart, "1");
        model = std::make_unique<StandaloneModel>(services);
        delegate = std::make_unique<VaroClientAppDelegate>();
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        servers = {server("https://gw.example.com/", "Main"), server("https://backup.example.com/", "Backup")};
    }
    void TearDown() override
    {
        if (services.flow)
            services.flow->end();
        // What the model posted is delivered while it and its observers still live.
        drainEvents();
        delegate.reset();
        drainEvents();
        model.reset();
        drainEvents();
    }

    // The model announces itself and its profiles, as at start.
    void announce(std::shared_ptr<Profile> a_user = nullptr, std::shared_ptr<Profile> a_client = nullptr)
    {
        model->set_userProfile(a_user ? a_user : profileWith(servers));
        model->set_clientProfile(a_client ? a_client : std::make_shared<Profile>());
        post(kModelCreated);
        post(kModelStartupFinished);
        services.journal.clear();
    }
    void post(int a_state, const QVariantMap& a_extra = {})
    {
        model->postNotification(a_state, a_extra);
        drainEvents();
    }
    QMenu* menu() const { return delegate->applicationContextMenu(); }
    QAction* item(int a_tag) const { return menuItemWithTag(menu(), a_tag); }
    QString statusText() const { return item(kTagStatusLine)->text(); }
    QAction* modeItem() const { return item(kTagModeConnect) ? item(kTagModeConnect) : item(kTagModeDisconnect); }
    QStringList serverTitles() const
    {
        QStringList out;
        for (QAction* a : menu()->actions())
            if (menuItemTag(a) == kTagServer)
                out << a->text();
        return out;
    }
    QString shot(const char* a_name) const { return QDir::currentPath() + "/" + a_name + ".png"; }
    void makeAlwaysConnected(int a_mode = 1)
    {
        auto client = profileWith({server("https://ac.example.com/", "AC")});
        client->alwaysConnectedEnabled = true;
        client->alwaysConnectedMode = a_mode;
        announce(nullptr, client);
    }
    int journalCount(const std::string& a_prefix) const
    {
        int n = 0;
        for (const auto& c : services.journal.calls)
            n += c.rfind(a_prefix, 0) == 0;
        return n;
    }

    DelegateServices services;
    std::unique_ptr<StandaloneModel> model;
    std::unique_ptr<VaroClientAppDelegate> delegate;
    Profile::ServerList servers;
};

} // namespace

TEST_F(AppDelegateTest, StartUpBuildsTheMenuAndConnectsTheLastServer)
{
    auto user = profileWith(servers);
    user->lastserver = server("https://backup.example.com/", "Backup");
    announce(user);
    ASSERT_NE(delegate->model(), nullptr);
    EXPECT_EQ(model->webViewObject(), delegate->out_SessionView());
    EXPECT_EQ(model->oauth2FlowDelegate(), static_cast<OAuth2FlowDelegate*>(delegate.get()));
    EXPECT_EQ(model->sessionDelegate(), static_cast<StandaloneModelSessionDelegate*>(delegate.get()));
    ASSERT_NE(delegate->statusBarItem(), nullptr) << "the icon shows once the model started";
    // Status line, mode item, separator, servers, separator, manage, separator, preferences,
    // details, about, separator, quit.
    QList<int> tags;
    for (QAction* a : menu()->actions())
        tags << (a->isSeparator() ? 0 : menuItemTag(a));
    EXPECT_EQ(tags, (QList<int>{10, 2, 0, 9999, 9999, 0, 8888, 0, -1, -1, 99, 0, 100}));
    EXPECT_EQ(serverTitles(), (QStringList{"Main", "Backup"}));
    EXPECT_EQ(model->currentServer()->alias(), "Backup") << "the user profile's last server";
    EXPECT_EQ(model->mode(), StandaloneModelModeConnect) << "no auto-connect: Connect at once";
    EXPECT_EQ(modeItem()->text(), "Turn VPN Off");
    EXPECT_EQ(item(kTagAbout)->text(), "About Deskgate...");
    EXPECT_EQ(item(kTagQuit)->text(), "Quit Deskgate");
    EXPECT_EQ(menuItemTag(menu()->actions()[4]), kTagServer);
    EXPECT_TRUE(menu()->actions()[4]->isChecked());
    EXPECT_FALSE(menu()->actions()[3]->isChecked());
    EXPECT_EQ(menu()->actions()[3]->toolTip(), "https://gw.example.com/");
    EXPECT_EQ(delegate->out_ServerNameField()->text(), "Backup");
}

TEST_F(AppDelegateTest, ModelStateTable)
{
    announce();
    struct Case {
        int state;
        int uiState; // -1: unchanged
        const char* line;
    };
    const Case cases[] = {
        {3, 0, "VPN: Off"},
        {13, 0, "VPN: Off"},
        {21, 0, "VPN: Off"},
        {9, 9, "VPN: Your attention is required"},
        {14, 2, "VPN: Connecting"},
        {15, 1, "VPN: On"},
        {16, 3, "VPN: Reconnecting"},
        {8, 4, "VPN: Off, User Logged In"},
        {17, 4, "VPN: Off, User Logged In"},
        {10, 0, "VPN: Off"},
        {5, 5, "In Enterprise Network"},
        {11, 5, "In Enterprise Network"},
        {34, 8, "VPN: Limited Connectivity"},
        {35, 7, "VPN: No Connectivity"},
        {26, 6, "Upgrading..."},
        {18, 6, "Upgrading..."},
        {29, 0, "VPN: Off"},
        {30, 0, "VPN: Off"},
        {31, 0, "VPN: Off"},
        {7, 2, "VPN: Connecting"},
    };
    for (const Case& c : cases) {
        const int before = delegate->state();
        post(c.state);
        EXPECT_EQ(delegate->state(), c.uiState < 0 ? before : c.uiState) << "state " << c.state;
        EXPECT_EQ(statusText(), c.line) << "state " << c.state;
    }
}

TEST_F(AppDelegateTest, StateEffectsOnWindowClockAndModeItem)
{
    announce();
    // 5: the main window closes and the mode item offers Connect.
    delegate->showView(delegate->out_SessionView(), nullptr);
    ASSERT_TRUE(delegate->mainWindow()->isVisible());
    post(kModelInsideEnterprise);
    EXPECT_FALSE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(modeItem()->text(), "Turn VPN On");
    EXPECT_EQ(menuItemTag(modeItem()), kTagModeConnect);

    // 7 in Login leaves the item; in other modes it first shows "Turn VPN Off".
    model->setMode(StandaloneModelModeLogin);
    drainEvents();
    delegate->updateUIForMode(StandaloneModelModeLogout);
    ASSERT_EQ(modeItem()->text(), "Turn VPN On");
    post(kModelLogonInProgress);
    EXPECT_EQ(modeItem()->text(), "Turn VPN On") << "mode 3: unchanged";
    model->setMode(StandaloneModelModeConnect);
    drainEvents();
    delegate->updateUIForMode(StandaloneModelModeLogout);
    post(kModelLogonInProgress);
    EXPECT_EQ(modeItem()->text(), "Turn VPN Off");

    // 8 starts the session clock for a maximum lifetime of 1 to 604800 s; 10 and 11 stop it.
    for (const auto& [maximum, runs] :
         std::vector<std::pair<qint64, bool>>{{0, false}, {604801, false}, {3600, true}}) {
        model->setTunnelConfiguration(QVariantMap{{"max_session_timeout", maximum}});
        post(kModelLoggedOn);
        EXPECT_EQ(delegate->isTimerRunning(), runs) << maximum;
        post(kModelLoggedOut);
        EXPECT_FALSE(delegate->isTimerRunning());
    }
    post(kModelTunnelOff);
    EXPECT_TRUE(delegate->isTimerRunning());
    post(kModelSystemSleeps);
    EXPECT_FALSE(delegate->isTimerRunning());
    EXPECT_EQ(VaroClientAppDelegate::remainingTimeText(90061), "1 days 01:01:01");
    EXPECT_EQ(VaroClientAppDelegate::remainingTimeText(3599), "00:59:59");
    EXPECT_EQ(VaroClientAppDelegate::remainingTimeText(-1), "00:00:00");

    // A loaded logon page comes into the main window; its close button there logs out.
    model->setMode(StandaloneModelModeConnect);
    drainEvents();
    foundation::UNotificationCenter::defaultCenter().postNotificationName(kFrameLoadFinishNotification, nullptr);
    drainEvents();
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(delegate->getOutputBoxContentView(), delegate->out_SessionView());
    EXPECT_EQ(delegate->out_SessionView()->geometry(), delegate->out_ContentBox()->rect().adjusted(4, 4, -4, -4));
    delegate->mainWindowCloseBtnAction();
    EXPECT_FALSE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout);

    // 23 enables the mode items only with a current server.
    model->setCurrentServer(nullptr);
    drainEvents();
    EXPECT_FALSE(modeItem()->isEnabled());
    model->setCurrentServer(servers[0]);
    drainEvents();
    EXPECT_TRUE(modeItem()->isEnabled());
}

TEST_F(AppDelegateTest, NoServerConfiguredInEveryUiState)
{
    announce(profileWith({}));
    EXPECT_EQ(statusText(), "No Server Configured");
    EXPECT_EQ(model->currentServer(), nullptr);
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout) << "no server: no connection";
    EXPECT_TRUE(serverTitles().isEmpty());
    for (int state : {3, 9, 14, 15, 16, 8, 5, 26, 34, 35, 10}) {
        post(state);
        EXPECT_EQ(statusText(), "No Server Configured") << "state " << state << " ui " << delegate->state();
    }
    services.flow->begin();
    post(kModelOAuth2Waiting);
    EXPECT_EQ(statusText(), "No Server Configured") << "also during an OAuth 2.0 flow";
}

TEST_F(AppDelegateTest, OAuthCaptions)
{
    announce();
    services.flow->begin();
    ASSERT_TRUE(services.flow->inProgress());
    post(kModelOAuth2Waiting);
    EXPECT_EQ(statusText(), "VPN: Waiting for authentication in browser...");
    EXPECT_EQ(modeItem()->text(), "Cancel Authentication");
    EXPECT_EQ(menuItemTag(modeItem()), kTagModeDisconnect);
    EXPECT_TRUE(modeItem()->isEnabled());
    services.flow->end();
    post(kModelOAuth2Finished);
    EXPECT_EQ(statusText(), "VPN: Off");
    EXPECT_EQ(modeItem()->text(), "Turn VPN Off") << "mode Connect again";
}

TEST_F(AppDelegateTest, OAuthInLockedAlwaysConnectedModeOffersRetry)
{
    makeAlwaysConnected(0);
    ASSERT_TRUE(model->lockedModeEnabled());
    EXPECT_FALSE(modeItem()->isEnabled()) << "always connected: the mode item is disabled";
    services.flow->begin();
    post(kModelOAuth2Waiting);
    EXPECT_EQ(modeItem()->text(), "Retry Authentication");
    EXPECT_EQ(menuItemTag(modeItem()), kTagModeConnect);
    EXPECT_TRUE(modeItem()->isEnabled()) << "except during the flow";
    // Locked mode: the item works only during the flow.
    const int32_t mode = model->mode();
    delegate->act_SwitchClientMode(modeItem());
    EXPECT_EQ(model->mode(), StandaloneModelModeConnect) << "the flow's retry went through";
    services.flow->end();
    post(kModelOAuth2Finished);
    model->setMode(mode);
    drainEvents();
    setMenuItemTag(modeItem(), kTagModeConnect);
    delegate->act_SwitchClientMode(modeItem());
    EXPECT_EQ(model->mode(), mode) << "locked, no flow: nothing";
}

TEST_F(AppDelegateTest, SwitchClientModeCases)
{
    announce();
    ASSERT_EQ(model->mode(), StandaloneModelModeConnect);
    services.journal.clear();
    delegate->switchClientMode(StandaloneModelModeConnect);
    EXPECT_TRUE(services.journal.calls.empty()) << "the mode already set: nothing";

    // Above 4: logged and taken as Disconnect; without a valid session that becomes Logout.
    URecordingLog log;
    delegate->switchClientMode(7);
    EXPECT_TRUE(log.count(std::string("act_SwitchClientMode, undefined work mode!!!, 7")) > 0);
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout);
    EXPECT_EQ(modeItem()->text(), "Turn VPN On");

    // Disconnect with a session: marks the tunnel, closes the window, sets the mode.
    services.session->m_established = true;
    model->setTunnelConfiguration(QVariantMap{});
    delegate->switchClientMode(StandaloneModelModeConnect);
    delegate->showView(delegate->out_SessionView(), nullptr);
    delegate->switchClientMode(StandaloneModelModeDisconnect);
    EXPECT_EQ(model->mode(), StandaloneModelModeDisconnect);
    EXPECT_EQ(model->tunnelConfiguration()->value(TUNNEL_DISCONNECTED_BY_USER).toString(), "TRUE");
    EXPECT_FALSE(delegate->mainWindow()->isVisible());

    // Without a current server nothing happens, unless an OAuth 2.0 flow runs.
    model->setCurrentServer(nullptr);
    drainEvents();
    delegate->switchClientMode(StandaloneModelModeLogout);
    EXPECT_EQ(model->mode(), StandaloneModelModeDisconnect);
    services.flow->begin();
    delegate->switchClientMode(StandaloneModelModeLogout);
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout);
    delegate->switchClientMode(StandaloneModelModeLogout);
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout) << "the same mode during a flow goes on";
}

TEST_F(AppDelegateTest, ModeItemInAutoconnect)
{
    announce();
    struct Case {
        int modelState;
        const char* title;
        int tag;
    };
    for (const Case& c : {Case{5, "Turn VPN On", 1}, Case{35, "Turn VPN On", 1}, Case{34, "Turn VPN On", 1},
                          Case{15, "Turn VPN Off", 2}, Case{10, "Turn VPN Off", 2}, Case{9, "Turn VPN Off", 2}}) {
        post(c.modelState);
        delegate->updateUIForMode(StandaloneModelModeAutoconnect);
        EXPECT_EQ(modeItem()->text(), c.title) << "ui state " << delegate->state();
        EXPECT_EQ(menuItemTag(modeItem()), c.tag) << "ui state " << delegate->state();
    }
    for (const auto& [mode, title] : std::vector<std::pair<int, const char*>>{
             {1, "Turn VPN Off"}, {2, "Turn VPN On"}, {4, "Turn VPN On"}, {3, "Turn VPN On"}}) {
        delegate->updateUIForMode(mode);
        EXPECT_EQ(modeItem()->text(), title) << mode;
    }
    // Auto-connect enabled: the item is disabled.
    auto user = profileWith(servers);
    auto locations = std::make_shared<ProfileLocationItem>();
    locations->dnsSuffixes = QStringList{"corp.example.com"};
    user->locations = locations;
    model->set_userProfile(user);
    UserPreference::setAutoConnectEnabled(true);
    drainEvents();
    EXPECT_FALSE(modeItem()->isEnabled());
    UserPreference::setAutoConnectEnabled(false);
    drainEvents();
    EXPECT_TRUE(modeItem()->isEnabled());
}

TEST_F(AppDelegateTest, AutoConnectStartsInAutoconnect)
{
    auto user = profileWith(servers);
    auto locations = std::make_shared<ProfileLocationItem>();
    locations->dnsSuffixes = QStringList{"corp.example.com"};
    user->locations = locations;
    UserPreference::setAutoConnectEnabled(true);
    announce(user);
    EXPECT_EQ(model->mode(), StandaloneModelModeAutoconnect);
    EXPECT_FALSE(modeItem()->isEnabled());
}

TEST_F(AppDelegateTest, ServerItemsAndChangingServer)
{
    auto user =
        profileWith({server("https://noalias.example.com/", QString()), server("https://one.example.com/", "One"),
                     server("http://plain.example.com/", "Plain"), server("https://two.example.com/", "")});
    URecordingLog log;
    announce(user);
    EXPECT_EQ(serverTitles(), (QStringList{"One", "https://two.example.com/"}))
        << "no alias and plain http left out, an empty alias shows the address";
    EXPECT_EQ(menuItemTag(menu()->actions()[3]), kTagServer) << "the second stands right after the separator";
    EXPECT_TRUE(log.count(std::string("Alias field missed, 0")) > 0);
    EXPECT_TRUE(log.count(std::string("Don't change server for, Plain")) > 0);

    // Plain http with the client profile's consent.
    auto client = std::make_shared<Profile>();
    client->allowHTTPRequestEnabled = true;
    model->set_clientProfile(client);
    post(kModelServerListChanged);
    EXPECT_EQ(serverTitles(), (QStringList{"One", "Plain", "https://two.example.com/"}));

    // Logged out: the change is at once.
    delegate->switchClientMode(StandaloneModelModeLogout);
    QAction* two = menu()->actions()[5];
    ASSERT_EQ(two->text(), "https://two.example.com/");
    two->trigger();
    drainEvents();
    EXPECT_EQ(model->currentServer()->addressText(), "https://two.example.com/");
    EXPECT_TRUE(two->isChecked());

    // Connected: the confirmation first; Continue returns to the mode (Disconnect stays out).
    // Every mode but Logout asks first; Continue returns to the mode (Disconnect stays out).
    ChangeServerPermissionController* confirm = delegate->changeServerPermissionController();
    const char* const shots[] = {"server-change-autoconnect", "server-change-connect", "server-change-disconnect",
                                 "server-change-login"};
    for (const int mode : {StandaloneModelModeAutoconnect, StandaloneModelModeConnect, StandaloneModelModeDisconnect,
                           StandaloneModelModeLogin}) {
        services.session->m_established = true;
        model->setMode(mode);
        drainEvents();
        QAction* one = menu()->actions()[3];
        const auto before = model->currentServer();
        one->trigger();
        drainEvents();
        ASSERT_TRUE(waitFor([&] { return confirm->window()->isVisible(); })) << mode;
        EXPECT_EQ(model->currentServer(), before) << "nothing changes before the user confirms";
        EXPECT_NE(confirm->out_msgField()->toPlainText().indexOf("'One'"), -1)
            << confirm->out_msgField()->toPlainText().toStdString();
        confirm->window()->grab().save(shot(shots[mode]));
        confirm->act_Continue(nullptr);
        drainEvents();
        EXPECT_EQ(model->currentServer()->alias(), "One") << mode;
        EXPECT_EQ(model->mode(), mode == StandaloneModelModeDisconnect ? StandaloneModelModeLogout : mode) << mode;
        model->setCurrentServer(user->servers()[3]);
        drainEvents();
    }
    // A long server name makes the question taller.
    model->setMode(StandaloneModelModeConnect);
    drainEvents();
    menu()->actions()[3]->trigger();
    ASSERT_TRUE(waitFor([&] { return confirm->window()->isVisible(); }));
    const int shortHeight = confirm->window()->height();
    confirm->act_Cancel(nullptr);
    drainEvents();
    EXPECT_EQ(model->currentServer()->addressText(), "https://two.example.com/") << "cancel keeps the server";
    auto longServer = server("https://long.example.com/",
                             QString(40, QLatin1Char('L')) + " gateway of the north " + QString(60, QLatin1Char('N')));
    delegate->switchClientMode(StandaloneModelModeLogout);
    user->addServer(longServer);
    model->setMode(StandaloneModelModeConnect);
    post(kModelServerListChanged);
    model->setCurrentServer(longServer);
    drainEvents();
    model->setMode(StandaloneModelModeConnect);
    drainEvents();
    menu()->actions()[3]->trigger();
    ASSERT_TRUE(waitFor([&] { return confirm->window()->isVisible(); }));
    EXPECT_GT(confirm->window()->height(), shortHeight);
    confirm->window()->grab().save(shot("server-change-long-name"));
    confirm->act_Cancel(nullptr);
}

TEST_F(AppDelegateTest, AlwaysConnectedMode)
{
    makeAlwaysConnected();
    EXPECT_EQ(serverTitles(), QStringList{"AC"}) << "the client profile's servers";
    EXPECT_FALSE(item(kTagManageServers)->isEnabled());
    EXPECT_FALSE(item(kTagQuit)->isVisible());
    EXPECT_FALSE(menuItemWithTag(delegate->out_MainMenu()->actions()[0]->menu(), kTagAppMenuQuit)->isVisible());
    EXPECT_FALSE(delegate->applicationShouldTerminate());
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&quit] { quit = true; });
    item(kTagQuit)->trigger();
    drainEvents();
    EXPECT_FALSE(quit) << "Quit is refused";
    model->setPowerOffEventReceived(true);
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    model->setPowerOffEventReceived(false);

    // The close button over the logon page does nothing.
    delegate->showView(delegate->out_SessionView(), nullptr);
    delegate->mainWindowCloseBtnAction();
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(delegate->getOutputBoxContentView(), delegate->out_SessionView());

    // A requested Disconnect only marks the tunnel.
    services.session->m_established = true;
    model->setTunnelConfiguration(QVariantMap{});
    const int32_t mode = model->mode();
    delegate->switchClientMode(StandaloneModelModeDisconnect);
    EXPECT_EQ(model->mode(), mode);
    EXPECT_EQ(model->tunnelConfiguration()->value(TUNNEL_DISCONNECTED_BY_USER).toString(), "TRUE");
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
}

TEST_F(AppDelegateTest, PromptsInTheMainWindow)
{
    announce();
    MessageView* view = delegate->msgView();
    NSError error;
    error.domain = "NetworkManager";
    error.code = -1202;
    error.userInfo.insert(NSLocalizedDescriptionKey, "The certificate for this server is invalid.");
    const QVariantMap untrusted{{StandaloneModelErrorKey, QVariant::fromValue(error)}};

    // 1 without the profile's consent: only "Cancel", centred.
    post(kModelUntrustedServer, untrusted);
    ASSERT_TRUE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(delegate->getOutputBoxContentView(), view);
    EXPECT_EQ(view->geometry(), delegate->out_ContentBox()->rect().adjusted(4, 4, -4, -4)) << "box inset 4";
    EXPECT_EQ(view->txtField()->text(), "The certificate for this server is invalid.");
    EXPECT_TRUE(view->btnOne()->isVisible());
    EXPECT_EQ(view->btnOne()->text(), "Cancel");
    EXPECT_FALSE(view->btnTwo()->isVisible());
    EXPECT_EQ(view->btnOne()->x(), view->width() / 2 - 65) << "centred";
    EXPECT_TRUE(delegate->mainWindow()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    delegate->mainWindow()->grab().save(shot("prompt-untrusted-one-button"));
    QTest::mouseClick(view->btnOne(), Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout) << "Cancel logs out";

    // With ignoreSslServerCertErrors: "Continue" too, both a fifth in; it retries the mode.
    auto client = std::make_shared<Profile>();
    client->ignoreSslServerCertErrors = true;
    model->set_clientProfile(client);
    delegate->switchClientMode(StandaloneModelModeConnect);
    post(kModelUntrustedServer, untrusted);
    ASSERT_TRUE(view->btnTwo()->isVisible());
    EXPECT_EQ(view->btnTwo()->text(), "Continue");
    EXPECT_EQ(view->btnOne()->x(), view->width() / 5);
    EXPECT_EQ(view->btnTwo()->x(), view->width() - view->width() / 5 - 130);
    delegate->mainWindow()->grab().save(shot("prompt-untrusted-two-buttons"));
    services.journal.clear();
    QTest::mouseClick(view->btnTwo(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(model->mode(), StandaloneModelModeConnect);
    EXPECT_FALSE(services.journal.calls.empty()) << "the mode set again";

    // 26: the update offer; Continue upgrades, Cancel cancels.
    post(kModelUpdateOffered);
    EXPECT_NE(view->txtField()->text().indexOf("An update of Deskgate(TM) is available."), -1)
        << view->txtField()->text().toStdString();
    delegate->mainWindow()->grab().save(shot("prompt-update"));
    QTest::mouseClick(view->btnTwo(), Qt::LeftButton);
    EXPECT_EQ(journalCount("upgrade.upgradeComponents"), 1);
    post(kModelUpdateOffered);
    QTest::mouseClick(view->btnOne(), Qt::LeftButton);
    EXPECT_EQ(journalCount("upgrade.cancelUpgrading"), 1);

    // 27 and 28: not closable, the mode items off; 28 has no button at all.
    post(kModelUpdateDownloading);
    EXPECT_EQ(view->txtField()->text(), "Downloading...... Please wait");
    EXPECT_FALSE(delegate->mainWindow()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(modeItem()->isEnabled());
    delegate->mainWindow()->grab().save(shot("prompt-downloading"));
    post(kModelUpdateInstalling);
    EXPECT_EQ(view->txtField()->text(), "Installing updates...");
    EXPECT_FALSE(view->btnOne()->isVisible());
    EXPECT_FALSE(view->btnTwo()->isVisible());
    delegate->mainWindow()->grab().save(shot("prompt-installing"));
    post(kModelUpdateInstalled);
    EXPECT_FALSE(delegate->mainWindow()->isVisible()) << "29 to 31 hide the view";

    // Only a second caption: no button.
    view->prepareView("Second only", QString(), "Continue", delegate.get(), QVariantMap{{"key", 99}});
    delegate->showView(view, nullptr);
    EXPECT_FALSE(view->btnOne()->isVisible());
    EXPECT_FALSE(view->btnTwo()->isVisible());
    delegate->mainWindow()->grab().save(shot("prompt-second-caption-only"));
    // The close button of a prompt presses its first button.
    view->prepareView("Close me", "Cancel", QString(), delegate.get(), QVariantMap{{"key", 99}});
    delegate->mainWindowCloseBtnAction();
    EXPECT_FALSE(delegate->mainWindow()->isVisible());
}

TEST_F(AppDelegateTest, TimeToLiveRefreshOncePerMinuteWithASessionWithoutTunnel)
{
    announce();
    for (const int mode : {0, 1, 4}) {
        model->setMode(mode);
        drainEvents();
        delegate->setLastTimeToLiveUpdate({});
        services.journal.clear();
        emit menu()->aboutToShow();
        EXPECT_EQ(journalCount("ttl.requestTimeToLive"), 0) << mode;
    }
    for (const int mode : {2, 3}) {
        model->setMode(mode);
        drainEvents();
        delegate->setLastTimeToLiveUpdate({});
        services.journal.clear();
        emit menu()->aboutToShow();
        emit menu()->aboutToShow();
        EXPECT_EQ(journalCount("ttl.requestTimeToLive"), 1) << mode;
        delegate->setLastTimeToLiveUpdate(QDateTime::currentDateTimeUtc().addSecs(-61));
        emit menu()->aboutToShow();
        EXPECT_EQ(journalCount("ttl.requestTimeToLive"), 2) << mode;
    }
    // A refresh the gateway answers as session gone logs out at once.
    model->setMode(StandaloneModelModeConnect);
    post(kModelTunnelConnected);
    delegate->standaloneModelRefreshTimeToLiveFailedReason(model.get(), 2);
    drainEvents();
    EXPECT_EQ(model->mode(), StandaloneModelModeConnect);
    delegate->standaloneModelRefreshTimeToLiveFailedReason(model.get(), 1);
    drainEvents();
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout);
    EXPECT_EQ(delegate->state(), 0);
}

TEST_F(AppDelegateTest, WindowPosition)
{
    // Without a stored point: centred on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget* window = delegate->mainWindow();
    EXPECT_EQ(window->pos(), QPoint((screen.width() - window->frameGeometry().width()) / 2,
                                    (screen.height() - window->frameGeometry().height()) / 2));
    // At the end the top-left point is stored as two doubles; the next start puts it there.
    window->move(123, 77);
    announce();
    delegate->applicationWillTerminate();
    const QByteArray stored = QSettings().value(VaroClientAppDelegate::kWindowPositionKey).toByteArray();
    ASSERT_EQ(stored.size(), 16);
    double point[2];
    std::memcpy(point, stored.constData(), 16);
    EXPECT_EQ(point[0], 123.0);
    EXPECT_EQ(point[1], 77.0);
    EXPECT_EQ(delegate->statusBarItem(), nullptr) << "the icon goes at the end";
    delegate.reset();
    delegate = std::make_unique<VaroClientAppDelegate>();
    EXPECT_EQ(delegate->mainWindow()->pos(), QPoint(123, 77));
    // A value of another size or beyond any screen is not a place.
    for (const QByteArray& bad : {QByteArray("short"), QByteArray(16, '\xff')}) {
        QSettings().setValue(VaroClientAppDelegate::kWindowPositionKey, bad);
        delegate.reset();
        delegate = std::make_unique<VaroClientAppDelegate>();
        EXPECT_NE(delegate->mainWindow()->pos(), QPoint(123, 77));
    }
}

TEST_F(AppDelegateTest, ReopenAndTheSecondStart)
{
    announce();
    // Without visible windows: Autoconnect answers no and changes nothing; another mode connects.
    delegate->switchClientMode(StandaloneModelModeLogout);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(model->mode(), StandaloneModelModeConnect);
    model->setMode(StandaloneModelModeAutoconnect);
    drainEvents();
    services.journal.clear();
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(model->mode(), StandaloneModelModeAutoconnect);
    EXPECT_TRUE(services.journal.calls.empty());
    // With visible windows: a minimized main window comes back.
    delegate->showView(delegate->out_SessionView(), nullptr);
    delegate->mainWindow()->showMinimized();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_TRUE(waitFor([&] { return !delegate->mainWindow()->isMinimized(); }));

    // The second start reaches the running client through its socket and hands it the reopen.
    ReopenChannel running(QDir::homePath() + "/reopen-test.sock");
    int reopens = 0;
    ASSERT_TRUE(running.listen([&reopens] { ++reopens; }));
    bool handedOver = false;
    std::thread second([&] { handedOver = ReopenChannel(running.serverName()).notifyRunningInstance(); });
    EXPECT_TRUE(waitFor([&] { return reopens == 1; }));
    second.join();
    EXPECT_TRUE(handedOver);
    // Nobody listening: the start goes on as the first.
    EXPECT_FALSE(ReopenChannel(QDir::homePath() + "/nobody.sock").notifyRunningInstance());
}

TEST_F(AppDelegateTest, CustomBrowserGetsTheUrlAsOneArgument)
{
    QTemporaryDir work;
    const QString script = work.path() + "/browser";
    const QString record = work.path() + "/args";
    writeFile(script, ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record + "'\n").toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString canary = work.path() + "/x";
    UserPreference::setPreferenceForKey(kPrefOpenCustomBrowser, script);
    const QString url =
        "https://idp.example.test/authorize?redirect_uri=http%3A%2F%2Flocalhost%3A8000%2F&n=a%20b&state=$(touch " +
        canary + ")&a=`touch " + canary + "`";
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(work.path());
    EXPECT_TRUE(delegate->oauth2FlowOpenBrowserWindowWithUrl(nullptr, url));
    ASSERT_TRUE(waitFor([&] { return QFileInfo(record).size() > 0; }));
    QDir::setCurrent(cwd);
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The same encoded form the default browser gets.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).toStdString(),
              ("1\n" + QUrl(url).toString(QUrl::FullyEncoded) + "\n").toStdString());
    EXPECT_FALSE(QFile::exists(canary)) << "nothing of the URL ran";

    // A failing command is logged and reported; a text that is no URL starts nothing.
    URecordingLog log;
    UserPreference::setPreferenceForKey(kPrefOpenCustomBrowser, "exit 3;");
    EXPECT_FALSE(delegate->oauth2FlowOpenBrowserWindowWithUrl(nullptr, "https://idp.example.test/a?state=s3cr3t"));
    EXPECT_TRUE(log.count(std::string("Error code: 3. Command failed: ")) > 0);
    EXPECT_EQ(log.count("s3cr3t"), 0) << "the authorization URL is not logged";
    UserPreference::setPreferenceForKey(kPrefOpenCustomBrowser, script);
    QFile::remove(record);
    EXPECT_FALSE(delegate->oauth2FlowOpenBrowserWindowWithUrl(nullptr, "http://[::1"));
    EXPECT_FALSE(delegate->oauth2FlowOpenBrowserWindowWithUrl(nullptr, ""));
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(AppDelegateTest, MenuItemsOpenTheirWindows)
{
    announce();
    item(-1)->trigger(); // Preferences..., the first item with tag -1
    drainEvents();
    ASSERT_TRUE(waitFor([&] { return delegate->preferencesController()->window()->isVisible(); }));
    EXPECT_EQ(foundation::UApplication::sharedApplication()->activationPolicy(),
              foundation::UApplication::ActivationPolicyRegular)
        << "a window of the client shows the Dock icon";
    delegate->preferencesController()->window()->close();
    QAction* details = nullptr;
    for (QAction* a : menu()->actions())
        if (a->text() == "View Details...")
            details = a;
    ASSERT_NE(details, nullptr);
    details->trigger();
    drainEvents();
    EXPECT_TRUE(waitFor([&] { return delegate->detailsController()->window()->isVisible(); }));
    delegate->detailsController()->window()->close();
    item(kTagManageServers)->trigger();
    EXPECT_TRUE(waitFor([&] { return delegate->gatewaysManagementWindowController()->window()->isVisible(); }));
    delegate->gatewaysManagementWindowController()->window()->close();
    delegate->act_ShowLogs(nullptr);
    EXPECT_TRUE(waitFor([&] { return delegate->logWindowController()->window()->isVisible(); }));
    delegate->logWindowController()->window()->close();
    item(kTagAbout)->trigger();
    EXPECT_TRUE(delegate->out_AboutWindow()->isVisible());
    delegate->out_AboutWindow()->close();
}

TEST_F(AppDelegateTest, CaptiveNetworkWindow)
{
    announce();
    EXPECT_EQ(delegate->captivePortalTitle(), "Deskgate(TM)");
    const QUrl start = VaroClientAppDelegate::captivePortalStartUrl();
    EXPECT_TRUE(start.isValid());
    EXPECT_FALSE(start.host().isEmpty());
    delegate->showView(delegate->out_CaptivePortalView(), nullptr);
    delegate->mainWindow()->grab().save(shot("captive-network-view"));
    delegate->act_IgnoreCaptiveNetwork(nullptr);
    EXPECT_FALSE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(delegate->getOutputBoxContentView(), nullptr);
    delegate->act_AuthenticateCaptiveNetwork(nullptr);
    CaptivePortalWindowController* portal = delegate->captivePortalWindowController();
    EXPECT_TRUE(waitFor([&] { return portal->window()->isVisible(); }));
    EXPECT_EQ(portal->delegate(), static_cast<CaptivePortalWindowControllerDelegate*>(delegate.get()));
    portal->close();
    services.journal.clear();
    delegate->frameDidFinishLoad(portal);
    EXPECT_EQ(journalCount("connectivity.checkConnectivity"), 1);
}

TEST_F(AppDelegateTest, WelcomeScreenDelaysTheStart)
{
    delegate.reset();
    UserPreference::setPreferenceForKey(kPrefDoNotShowWelcomeScreenOnStart, "0");
    delegate = std::make_unique<VaroClientAppDelegate>();
    delegate->applicationWillFinishLaunching();
    ASSERT_NE(delegate->startupScreenController(), nullptr);
    EXPECT_TRUE(waitFor([&] { return delegate->startupScreenController()->window()->isVisible(); }));
    EXPECT_TRUE(DockIconManager::sharedManager().doNotHideDockIcon());
    announce();
    EXPECT_EQ(delegate->statusBarItem(), nullptr) << "the start waits for the screen";
    EXPECT_EQ(model->mode(), StandaloneModelModeLogout);
    delegate->startupScreenController()->lifeSpanCompleted();
    drainEvents();
    EXPECT_EQ(delegate->startupScreenController(), nullptr);
    EXPECT_NE(delegate->statusBarItem(), nullptr);
    EXPECT_EQ(model->mode(), StandaloneModelModeConnect) << "with a server it connects at once";
    EXPECT_FALSE(DockIconManager::sharedManager().doNotHideDockIcon());
}

// --- the status item ---------------------------------------------------------------------------

namespace {

// The main colour of an image: its centre pixel.
QColor mainColour(const QImage& a_image)
{
    return a_image.pixelColor(a_image.width() / 2, a_image.height() * 3 / 4);
}

void setDarkPalette(bool a_dark)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, a_dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
    QApplication::setPalette(palette);
    drainEvents();
}

} // namespace

TEST_F(AppDelegateTest, StatusIconSetsFollowTheModel)
{
    setDarkPalette(false);
    announce();
    varo_StatusItemView* view = gStatusItemView;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->currentIconSet(), kIconSetDisconnected);
    EXPECT_EQ(view->currentIconName(), "VaroClient_Tray_Light_Disconnected.icns");
    EXPECT_FALSE(view->currentImage().isNull()) << "the ICNS images are read";
    EXPECT_EQ(view->currentImage().size(), QSize(18, 18));

    struct Case {
        int state;
        int set;
    };
    const Case cases[] = {{2, 1},  {7, 1},  {14, 1}, {16, 1}, {27, 1}, {28, 1}, {3, 4},  {13, 4}, {21, 4},
                          {31, 4}, {4, 3},  {9, 3},  {26, 3}, {34, 3}, {5, 5},  {8, 6},  {17, 6}, {35, 6},
                          {10, 0}, {11, 0}, {15, 2}, {29, 2}, {30, 2}, {18, 2}, {23, 2}, {36, 2}};
    for (const Case& c : cases) {
        post(c.state);
        EXPECT_EQ(view->currentIconSet(), c.set) << "state " << c.state;
        EXPECT_EQ(view->isAnimating(), c.set == kIconSetConnecting || c.set == kIconSetAttention) << c.state;
    }
    // One main colour per set.
    std::vector<QRgb> colours;
    for (int set = 0; set < kIconSetCount; ++set) {
        const QImage image(varo_StatusItemView::resourcesPath() + "/" + varo_StatusItemView::iconNames(set, false)[0]);
        ASSERT_FALSE(image.isNull());
        for (QRgb seen : colours)
            EXPECT_NE(seen, mainColour(image).rgb()) << "set " << set;
        colours.push_back(mainColour(image).rgb());
    }
    EXPECT_EQ(varo_StatusItemView::iconNames(kIconSetAttention, true)[0], "VaroClient_Tray_Dark_Attention-1.icns");
    EXPECT_EQ(varo_StatusItemView::iconNames(kIconSetConnecting, false).size(), 4);

    // With no current server the mode item stays disabled after enableModeItems.
    model->setCurrentServer(nullptr);
    view->enableModeItems();
    EXPECT_FALSE(modeItem()->isEnabled());
}

TEST_F(AppDelegateTest, StatusIconAnimationAndAppearance)
{
    setDarkPalette(false);
    announce();
    varo_StatusItemView* view = gStatusItemView;
    ASSERT_NE(view, nullptr);
    post(kModelTunnelConnecting);
    ASSERT_TRUE(view->isAnimating());
    EXPECT_EQ(view->animationTimer()->interval(), 400);
    view->statusViewAnimationTimer();
    view->statusViewAnimationTimer();
    ASSERT_EQ(view->currentIconFrame(), 2);
    QTimer* timer = view->animationTimer();
    post(kModelProfileDownloadStarted);
    EXPECT_EQ(view->currentIconFrame(), 2) << "a repeated set keeps its frame";
    EXPECT_EQ(view->animationTimer(), timer) << "and its timer";
    view->statusViewAnimationTimer();
    view->statusViewAnimationTimer();
    EXPECT_EQ(view->currentIconFrame(), 0) << "wraps after the fourth image";

    // Dark palette while connecting: the dark connecting images, still animated.
    setDarkPalette(true);
    EXPECT_TRUE(view->currentIconName().startsWith("VaroClient_Tray_Dark_connecting-"))
        << view->currentIconName().toStdString();
    const int frame = view->currentIconFrame();
    ASSERT_TRUE(waitFor([&] { return view->currentIconFrame() != frame; }, 2000));
    EXPECT_TRUE(view->currentIconName().startsWith("VaroClient_Tray_Dark_connecting-"));
    const QColor dark = mainColour(view->currentImage());
    setDarkPalette(false);
    EXPECT_TRUE(view->currentIconName().startsWith("VaroClient_Tray_Light_connecting-"));
    EXPECT_NE(mainColour(view->currentImage()).rgb(), dark.rgb()) << "the dark images differ";

    // Attention: two images every 0.9 s.
    post(kModelLogonNeedsUser);
    EXPECT_EQ(view->animationTimer()->interval(), 900);
    view->statusViewAnimationTimer();
    EXPECT_EQ(view->currentIconName(), "VaroClient_Tray_Light_attention-2.icns");
    post(kModelTunnelConnected);
    EXPECT_FALSE(view->isAnimating());
    post(kModelNoUpdate);
    post(kModelUpdateInstalled);
    EXPECT_EQ(view->currentIconSet(), kIconSetConnected) << "29 and 30 leave the icon";
}

TEST_F(AppDelegateTest, StatusItemQuitAndCustomization)
{
    gCurrntAppleLocale = "en";
    std::unique_ptr<Profile> parsed = Profile::parseData(
        "<?xml version=\"1.0\"?><PROFILE><UI><CUSTOMIZE><LANGUAGE><en><APPNAME>Acme VPN</APPNAME>"
        "<ABOUTLINK>https://acme.example.test/about</ABOUTLINK></en></LANGUAGE></CUSTOMIZE></UI></PROFILE>",
        nullptr);
    ASSERT_NE(parsed, nullptr);
    announce(nullptr, std::shared_ptr<Profile>(std::move(parsed)));
    EXPECT_EQ(item(kTagQuit)->text(), "Quit Acme VPN");
    EXPECT_EQ(item(kTagAbout)->text(), "About Acme VPN");
    EXPECT_TRUE(item(kTagQuit)->isVisible());
    auto* link = delegate->out_AboutWindow()->findChildren<QLabel*>().last();
    EXPECT_NE(link->text().indexOf("https://acme.example.test/about"), -1) << link->text().toStdString();
    // The item goes and comes back with one Quit.
    delegate->setShowStatusBarIcon(false);
    EXPECT_EQ(item(kTagQuit), nullptr);
    delegate->setShowStatusBarIcon(true);
    int quits = 0;
    for (QAction* a : menu()->actions())
        quits += menuItemTag(a) == kTagQuit;
    EXPECT_EQ(quits, 1);
    delegate->act_ShowAbout(nullptr);
    EXPECT_TRUE(delegate->out_AboutWindow()->isVisible());
    delegate->out_AboutWindow()->grab().save(shot("about"));
    delegate->out_AboutWindow()->close();
}

// A real start: the machine profile's servers, the tray icon in trayer, the menu opened by a
// right click (xdotool).
TEST(AppDelegateOnTheDesktop, RightClickOpensTheMenuWithTheMachineProfileServers)
{
    SANDBOX_RUN_INSIDE({});
    if (!display().ok)
        GTEST_SKIP() << "needs Xvfb";
    if (access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool";
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    foundation::UBundle::setMainBundlePath(bundlePath());
    ASSERT_NE(foundation::UApplication::sharedApplication(), nullptr);
    QCoreApplication::setOrganizationName("deskgate-test");
    QCoreApplication::setApplicationName("deskgate_app_delegate_desktop");
    QSettings().clear();
    UserPreference::setPreferenceForKey(kPrefDoNotShowWelcomeScreenOnStart, "1");
    UserPreference::setPreferenceForKey(kPrefDoNotShowSplashScreenOnStart, "1");
    writeFile("/Library/Application Support/V7Adivirev/config.q7c",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE><SERVERS>"
              "<SITEM><ADDRESS>https://first.example.com/</ADDRESS><ALIAS>First</ALIAS></SITEM>"
              "<SITEM><ADDRESS>https://noalias.example.com/</ADDRESS></SITEM>"
              "<SITEM><ADDRESS>http://plain.example.com/</ADDRESS><ALIAS>Plain</ALIAS></SITEM>"
              "<SITEM><ADDRESS>https://second.example.com/</ADDRESS><ALIAS>Second</ALIAS></SITEM>"
              "</SERVERS></PROFILE>");

    FakeServices services;
    StandaloneModel model(services);
    VaroClientAppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    foundation::UNotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(ApplicationDidFinishLaunchingNotification), nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return delegate.statusBarItem() != nullptr; }));
    QMenu* menu = delegate.applicationContextMenu();
    QStringList titles;
    for (QAction* a : menu->actions())
        if (menuItemTag(a) == kTagServer)
            titles << a->text();
    EXPECT_EQ(titles, (QStringList{"First", "Second"}));
    EXPECT_EQ(menuItemWithTag(menu, kTagModeDisconnect)->text(), "Turn VPN Off") << "connecting at once";
    EXPECT_EQ(model.currentServer()->alias(), "First");

    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) << "trayer runs";
    QSystemTrayIcon* tray = delegate.statusBarItem()->trayIcon();
    // Embedded: the icon sits in trayer's panel at the right of the top edge.
    ASSERT_TRUE(waitFor([&] { return tray->geometry().isValid() && tray->geometry().x() > 512; }, 10000))
        << tray->geometry().x() << "," << tray->geometry().y();
    const QPoint centre = tray->geometry().center();
    EXPECT_EQ(delegate.getMenuBarIconOnScreenLocation(), tray->geometry());
    const int clicked = QProcess::execute(
        "xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "3"});
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 5000))
        << "the right click opens the menu; xdotool " << clicked << " at " << centre.x() << "," << centre.y();
    drainEvents();
    menu->grab().save(QDir::currentPath() + "/tray-menu.png");
    QProcess::execute("import", {"-window", "root", QDir::currentPath() + "/tray-menu-screen.png"});
    menu->hide();
    drainEvents();
    // A left click opens it too.
    QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    EXPECT_TRUE(waitFor([&] { return menu->isVisible(); }, 5000)) << "the left click opens the menu";
    menu->hide();
    model.close();
}
