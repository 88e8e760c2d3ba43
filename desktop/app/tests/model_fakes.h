// Recording fakes of the controllers the model drives, the services that make them, and an
// observer of the model's notifications. Every call a fake receives is appended to one journal
// as "<controller>.<call>[:<argument>]", so a test sees the order across controllers.
#pragma once

#include <deskgate/StandaloneModel.h>

#include <foundation/UNotificationCenter.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTemporaryDir>

#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

struct Journal {
    std::vector<std::string> calls;
    void add(const std::string& a_call) { calls.push_back(a_call); }
    void clear() { calls.clear(); }
};

template <class Base>
class FakeController : public Base {
public:
    FakeController(Journal& a_journal, const char* a_name) : m_journal(a_journal), m_name(a_name) {}
    using Base::deactivate; // a session controller's deactivate(code) too
    void activate(StandaloneModelProtocol* a_model) override
    {
        m_model = a_model;
        m_active = true;
        record("activate");
    }
    void deactivate() override
    {
        m_active = false;
        record("deactivate");
    }
    bool isActive() const override { return m_active; }

    void record(const std::string& a_call) { m_journal.add(m_name + "." + a_call); }
    bool m_active = false;
    StandaloneModelProtocol* m_model = nullptr;

protected:
    Journal& m_journal;
    std::string m_name;
};

class FakeLocation final : public FakeController<LocationAwarnessControllerInterface> {
public:
    using FakeController::FakeController;
    int state() const override { return m_state; }
    int m_state = kLocationOutsideEnterprise;
};

class FakeConnectivity final : public FakeController<ConnectivityControllerInterface> {
public:
    using FakeController::FakeController;
    int state() const override { return m_state; }
    void checkConnectivity() override { record("checkConnectivity"); }
    void checkConnectivityWithDelay() override { record("checkConnectivityWithDelay"); }
    int m_state = kConnectivityOnline;
};

class FakeSession final : public FakeController<SessionControllerInterface> {
public:
    using FakeController::FakeController;
    using FakeController::deactivate;
    void deactivate(uint32_t a_code) override
    {
        m_active = false;
        record("deactivate:" + std::to_string(a_code));
    }
    void preserveSession() override
    {
        m_active = false;
        record("preserveSession");
    }
    void setIsActive(bool a_b) override
    {
        m_active = a_b;
        record(std::string("setIsActive:") + (a_b ? "1" : "0"));
    }
    bool sessionEstablished() const override { return m_established; }
    QString sessionId() const override { return QStringLiteral("SID42"); }
    void performLocalAuthentication() override { record("performLocalAuthentication"); }
    void fillPassword() override { record("fillPassword"); }
    void logout(bool a_b) override { record(std::string("logout:") + (a_b ? "1" : "0")); }
    void setLogoffScriptLaunchEnabled(bool a_b) override { m_logoffScript = a_b; }
    void setDoNotWarnAboutLogoffScriptLaunch(bool a_b) override { m_doNotWarn = a_b; }
    void setOauth2Flow(std::shared_ptr<OAuth2Flow> a_flow) override { m_flow = std::move(a_flow); }
    bool m_established = false;
    bool m_logoffScript = false;
    bool m_doNotWarn = false;
    std::shared_ptr<OAuth2Flow> m_flow;
};

class FakeTunnel final : public FakeController<TunnelControllerInterface> {
public:
    using FakeController::FakeController;
    int lastState() const override { return m_lastState; }
    std::optional<NSError> nsTunnelError() const override { return m_error; }
    void postNotification(int a_state) override { record("postNotification:" + std::to_string(a_state)); }
    int m_lastState = -1;
    std::optional<NSError> m_error;
};

class FakeUpgrade final : public FakeController<AutoUpgradeControllerInterface> {
public:
    using FakeController::FakeController;
    void upgradeComponents() override { record("upgradeComponents"); }
    void cancelUpgrading() override { record("cancelUpgrading"); }
};

class FakeTimer final : public FakeController<TimerControllerInterface> {
public:
    using FakeController::FakeController;
    void configure(const QVariantMap& a_settings) override
    {
        record("configure:" + std::to_string(a_settings.value(QStringLiteral("interval")).toLongLong()) +
               (a_settings.value(QStringLiteral("repeat")).toBool() ? "r" : ""));
    }
};

using FakeProfileDownloader = FakeController<ProfileDownloaderControllerInterface>;
using FakeNotifications = FakeController<ControllerInterface>;

class FakeResolver final : public HostResolverInterface {
public:
    explicit FakeResolver(Journal& a_journal) : m_journal(a_journal) {}
    void setDelegate(DoDNSResolutionProtocol* a_delegate) override { m_delegate = a_delegate; }
    bool startResolution(const QString& a_host, int a_operation) override
    {
        m_journal.add("resolver.start:" + a_host.toStdString() + ":" + std::to_string(a_operation));
        m_inProgress = m_starts;
        return m_starts;
    }
    void stopResolution() override { m_inProgress = false; }
    bool isInProgress() const override { return m_inProgress; }
    Journal& m_journal;
    DoDNSResolutionProtocol* m_delegate = nullptr;
    bool m_inProgress = false;
    bool m_starts = true;
};

class FakeTimeoutNotifier final : public SessionTimeoutNotifierInterface {
public:
    explicit FakeTimeoutNotifier(Journal& a_journal) : m_journal(a_journal) {}
    void setDelegate(SessionTimeoutNotifierDelegate* a_delegate) override { m_delegate = a_delegate; }
    void NotifyTimeToLive(const QUrl& a_url, int a_seconds) override
    {
        m_journal.add("ttl.NotifyTimeToLive:" + a_url.toString().toStdString() + ":" + std::to_string(a_seconds));
    }
    void StopTimeToLiveRequests() override { m_journal.add("ttl.StopTimeToLiveRequests"); }
    void requestTimeToLive(const QUrl& a_url) override
    {
        m_journal.add("ttl.requestTimeToLive:" + a_url.toString().toStdString());
    }
    Journal& m_journal;
    SessionTimeoutNotifierDelegate* m_delegate = nullptr;
};

class FakeServices : public StandaloneModelServices {
public:
    std::unique_ptr<ProfileDownloaderControllerInterface> createProfileController() override
    {
        order.push_back("profile");
        auto c = std::make_unique<FakeProfileDownloader>(journal, "profile");
        profile = c.get();
        return c;
    }
    std::unique_ptr<LocationAwarnessControllerInterface> createLocationAwarnessController() override
    {
        order.push_back("location");
        auto c = std::make_unique<FakeLocation>(journal, "location");
        location = c.get();
        return c;
    }
    std::unique_ptr<SessionControllerInterface> createSessionController() override
    {
        order.push_back("session");
        auto c = std::make_unique<FakeSession>(journal, "session");
        session = c.get();
        return c;
    }
    std::unique_ptr<TunnelControllerInterface> createTunnelController() override
    {
        order.push_back("tunnel");
        auto c = std::make_unique<FakeTunnel>(journal, "tunnel");
        tunnel = c.get();
        return c;
    }
    std::unique_ptr<ControllerInterface> createNotificationController() override
    {
        order.push_back("notify");
        auto c = std::make_unique<FakeNotifications>(journal, "notify");
        notify = c.get();
        return c;
    }
    std::unique_ptr<TimerControllerInterface> createTimerController() override
    {
        order.push_back("timer");
        if (realTimer)
            return StandaloneModelServices::createTimerController();
        auto c = std::make_unique<FakeTimer>(journal, "timer");
        timer = c.get();
        return c;
    }
    std::unique_ptr<AutoUpgradeControllerInterface> createAutoUpgradeController() override
    {
        order.push_back("upgrade");
        auto c = std::make_unique<FakeUpgrade>(journal, "upgrade");
        upgrade = c.get();
        return c;
    }
    std::unique_ptr<HostResolverInterface> createResolver() override
    {
        order.push_back("resolver");
        auto c = std::make_unique<FakeResolver>(journal);
        resolver = c.get();
        return c;
    }
    std::unique_ptr<ConnectivityControllerInterface> createConnectivityController() override
    {
        order.push_back("connectivity");
        auto c = std::make_unique<FakeConnectivity>(journal, "connectivity");
        connectivity = c.get();
        return c;
    }
    std::unique_ptr<SessionTimeoutNotifierInterface> createTimeoutNotifier(qint64 a_idle, qint64 a_max,
                                                                           const QDateTime& a_start) override
    {
        journal.add("ttl.create:" + std::to_string(a_idle) + ":" + std::to_string(a_max) + ":" +
                    a_start.toUTC().toString(Qt::ISODate).toStdString());
        return std::make_unique<FakeTimeoutNotifier>(journal);
    }
    void terminateApplication() override { journal.add("app.terminate"); }
    bool runCorruptedConfigurationAlert() override
    {
        journal.add("app.alert");
        return alertAnswer;
    }
    int64_t launchProgram(const std::string& a_path, const std::vector<std::string>& a_args) override
    {
        std::string call = "app.launch:" + a_path;
        for (const auto& arg : a_args)
            call += " " + arg;
        journal.add(call);
        launchedPid = StandaloneModelServices::launchProgram(a_path, a_args);
        return launchedPid;
    }
    std::optional<QByteArray> userIdentifier(const QString& a_login, QString* a_error) override
    {
        if (realIdentifiers)
            return StandaloneModelServices::userIdentifier(a_login, a_error);
        return QByteArray("0A1B2C3D-0000-5000-8000-000000000001\n");
    }
    QByteArray machineIdentifier() override
    {
        if (realIdentifiers)
            return StandaloneModelServices::machineIdentifier();
        return QByteArray("11111111-2222-3333-4444-555555555555");
    }

    Journal journal;
    std::vector<std::string> order;
    bool realTimer = false;
    bool realIdentifiers = false;
    bool alertAnswer = true;
    int64_t launchedPid = -1;
    FakeProfileDownloader* profile = nullptr;
    FakeLocation* location = nullptr;
    FakeSession* session = nullptr;
    FakeTunnel* tunnel = nullptr;
    FakeNotifications* notify = nullptr;
    FakeTimer* timer = nullptr;
    FakeUpgrade* upgrade = nullptr;
    FakeResolver* resolver = nullptr;
    FakeConnectivity* connectivity = nullptr;
};

// The model's notifications as they are delivered, with the model's mode at that moment.
class ModelObserver final : public foundation::UNotificationObserver {
public:
    struct Post {
        int state;
        QVariantMap info;
        int32_t modeSeen;
    };
    ModelObserver()
    {
        foundation::UNotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1));
    }
    ~ModelObserver() override { foundation::UNotificationCenter::defaultCenter().removeObserver(this); }
    void processNotification(const foundation::UNotificationRef& a_n) override
    {
        const auto* model = static_cast<const StandaloneModel*>(a_n->object);
        posts.push_back({a_n->userInfo.value(QString::fromLatin1(StandaloneModelStateKey)).toInt(), a_n->userInfo,
                         model != nullptr ? model->mode() : -1});
    }
    std::vector<int> states() const
    {
        std::vector<int> out;
        for (const auto& p : posts)
            out.push_back(p.state);
        return out;
    }
    std::vector<Post> posts;
};

// The Qt application of a test process, with settings in a temporary home of its own.
inline void ensureApp(const char* a_name = "deskgate_test")
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(a_name), nullptr};
    static QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("deskgate-test");
    QCoreApplication::setApplicationName(a_name);
}

// Every notification of one name, in delivery order.
class NameObserver final : public foundation::UNotificationObserver {
public:
    explicit NameObserver(const char* a_name)
    {
        foundation::UNotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(a_name));
    }
    ~NameObserver() override { foundation::UNotificationCenter::defaultCenter().removeObserver(this); }
    void processNotification(const foundation::UNotificationRef& a_n) override
    {
        // A post from another thread (the Touch ID reply) is recorded on the observer's own thread,
        // where the tests read the list; pending ones go with the observer.
        if (std::this_thread::get_id() != m_thread) {
            QMetaObject::invokeMethod(
                &m_context, [this, a_n] { received.push_back(a_n); }, Qt::QueuedConnection);
            return;
        }
        received.push_back(a_n);
    }
    std::vector<foundation::UNotificationRef> received;

private:
    const std::thread::id m_thread = std::this_thread::get_id();
    QObject m_context;
};

// Runs the thread's Qt event loop until what was posted (idle posts included) is delivered.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Delivers events until no network access manager's thread is left in the process (20 s at most).
// A manager's end waits only for its thread's Qt part: the thread's own exit, where OpenSSL frees
// the thread's random generators, may still be under way, and a process that ends meanwhile
// (OpenSSL's clean-up at exit) leaves them behind for the leak check.
inline bool waitForNetworkThreadsToEnd()
{
    const auto running = [] {
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks)
            return false;
        bool found = false;
        while (dirent* e = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            // The name as the kernel keeps it: cut at 15 bytes.
            found = found || (std::getline(comm, name) && name == "QNetworkAccessM");
        }
        closedir(tasks);
        return found;
    };
    for (int i = 0; i < 2000; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!running())
            return true;
        usleep(10 * 1000);
    }
    return false;
}
