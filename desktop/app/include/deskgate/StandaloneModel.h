// The connection model of the desktop client: the one StandaloneModel of the process. It owns the
// controllers, the machine, user and server profiles, the current server and its addresses, the
// running session's tunnel configuration and the client mode, turns the controllers'
// notifications into numbered model states and announces each one with
// STANDALONE_MODEL_NOTIFICATION_V1 (object the model, StandaloneModelState and the state's
// extra keys), posted when the owner thread's event loop is idle, in order, never coalesced.
//
// Everything runs on the thread that created the model; notifications from other threads are
// forwarded to it (MultiThread_Object).
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/DoDNSResolution.h>
#include <desktop/MultiThread.h>
#include <desktop/OAuth2/OAuth2Flow.h>
#include <desktop/StandaloneModelInterface.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern const char* const STANDALONE_MODEL_NOTIFICATION_V1;
extern const char* const StandaloneModelAuthFailedKey; // "StandaloneModelAuthFailedKey": bool
extern const char* const TunnelConfigurationKey;       // "TunnelConfiguration": empty data
extern const char* const TUNNEL_DISCONNECTED_BY_USER;  // key of the tunnel configuration
extern const char* const kPrefCaptiveNetworkDetection; // "CaptiveNetworkDetection"
extern const char* const kPrefKeyData;                 // "_keyData": the profile key
// The application's did-finish-launching notification on the default center.
extern const char* const ApplicationDidFinishLaunchingNotification;

enum StandaloneModelMode : int32_t {
    StandaloneModelModeAutoconnect = 0,
    StandaloneModelModeConnect = 1,
    StandaloneModelModeDisconnect = 2,
    StandaloneModelModeLogin = 3,
    StandaloneModelModeLogout = 4,
};

// Model states (StandaloneModelState); 6, 12 and 32 are never posted.
enum StandaloneModelStateValue : int32_t {
    kModelStartupFinished = 0,
    kModelCreated = 1,
    kModelProfileDownloadStarted = 2,
    kModelProfileDownloadFailed = 3,
    kModelUntrustedServer = 4,
    kModelInsideEnterprise = 5,
    kModelLogonInProgress = 7,
    kModelLoggedOn = 8,
    kModelLogonNeedsUser = 9,
    kModelLoggedOut = 10,
    kModelSystemSleeps = 11,
    kModelSessionFailed = 13,
    kModelTunnelConnecting = 14,
    kModelTunnelConnected = 15,
    kModelTunnelReconnecting = 16,
    kModelTunnelOff = 17,
    kModelTunnelStatistics = 18,
    kModelTunnelDetails = 19,
    kModelTunnelProxy = 20,
    kModelTunnelFailed = 21,
    kModelTimeToLiveRunsOut = 22,
    kModelCurrentServerChanged = 23,
    kModelServerListChanged = 24,
    kModelGatewayUrlChanged = 25,
    kModelUpdateOffered = 26,
    kModelUpdateDownloading = 27,
    kModelUpdateInstalling = 28,
    kModelNoUpdate = 29,
    kModelUpdateInstalled = 30,
    kModelUpdateFailed = 31,
    kModelConnectivityBack = 33,
    kModelCaptivePortal = 34,
    kModelNoConnectivity = 35,
    kModelOAuth2Waiting = 36,
    kModelOAuth2Finished = 37,
    kModelTunnelRepaired = 38, // TunnelControllerRepairMsg: what the stop's repair of a dead daemon gave
};

class StandaloneModelSessionDelegate {
public:
    virtual ~StandaloneModelSessionDelegate() = default;
    // Both optional.
    virtual void standaloneModelRefreshTimeToLiveSucceeded(StandaloneModelProtocol* /*a_model*/, int32_t /*a_value*/) {}
    virtual void standaloneModelRefreshTimeToLiveFailedReason(StandaloneModelProtocol* /*a_model*/,
                                                              int32_t /*a_reason*/)
    {
    }
};

// What windows, the status item, the page bridge and the controllers use of the model.
class StandaloneModelProtocol {
public:
    virtual int32_t mode() const = 0;
    virtual void setMode(int32_t a_mode) = 0;
    virtual std::shared_ptr<ProfileServerItem> currentServer() const = 0;
    virtual void setCurrentServer(const std::shared_ptr<ProfileServerItem>& a_server) = 0;
    virtual void setServerListForUserProfile(const Profile::ServerList& a_servers) = 0;
    virtual void updateTunnelDisconnectedByUser(const QString& a_value) = 0;
    virtual void setWebViewObject(QObject* a_webView) = 0;
    virtual QObject* webViewObject() const = 0;
    // None while there is no session.
    virtual const std::optional<QVariantMap>& tunnelConfiguration() const = 0;
    virtual void setTunnelConfiguration(const std::optional<QVariantMap>& a_configuration) = 0;
    virtual void activateNotifications() = 0;
    virtual void deactivateNotifications() = 0;
    virtual void close() = 0;
    virtual void upgradeComponents() = 0;
    virtual void cancelUpgrading() = 0;
    virtual std::shared_ptr<Profile> _serverProfile() const = 0;
    virtual std::shared_ptr<Profile> _clientProfile() const = 0;
    virtual std::shared_ptr<Profile> _userProfile() const = 0;
    virtual bool isAutoConnectSupported() const = 0;
    virtual bool isValidSession() const = 0;
    virtual bool isTunnelConnected() const = 0;
    virtual void setShowThroughputInTray(bool a_b) = 0;
    virtual bool showThroughputInTray() const = 0;
    virtual bool isCaptiveDetectionEnabled() const = 0;
    virtual void checkConnectivity() = 0;
    virtual void updateCurrentHost(const QUrl& a_url) = 0;
    virtual void updateCurrentHostWithPath(const QUrl& a_url) = 0;
    virtual void refreshTimeToLive() = 0;
    virtual QString sid() const = 0;
    virtual StandaloneModelSessionDelegate* sessionDelegate() const = 0;
    virtual void setSessionDelegate(StandaloneModelSessionDelegate* a_delegate) = 0;
    virtual std::shared_ptr<OAuth2Flow> oauth2Flow() const = 0;
    virtual void setOauth2Flow(std::shared_ptr<OAuth2Flow> a_flow) = 0;
    virtual OAuth2FlowDelegate* oauth2FlowDelegate() const = 0;
    virtual void setOauth2FlowDelegate(OAuth2FlowDelegate* a_delegate) = 0;
    virtual QUrl urlForCurrentHost() const = 0;
    virtual void setUrlForCurrentHost(const QUrl& a_url) = 0;
    virtual SessionTimeoutNotifierInterface* timeoutNotifier() const = 0;
    virtual void setTimeoutNotifier(std::unique_ptr<SessionTimeoutNotifierInterface> a_notifier) = 0;
    virtual bool alwaysConnectedModeEnabled() const = 0;
    virtual bool lockedModeEnabled() const = 0;
    virtual int32_t alwaysConnectedMode() const = 0;

protected:
    ~StandaloneModelProtocol() = default;
};

// The resolver the model re-resolves its gateway with (DoDNSResolution in the program).
class HostResolverInterface {
public:
    virtual ~HostResolverInterface() = default;
    virtual void setDelegate(DoDNSResolutionProtocol* a_delegate) = 0;
    virtual bool startResolution(const QString& a_host, int a_operation) = 0;
    virtual void stopResolution() = 0;
    virtual bool isInProgress() const = 0;
};

// Where the model gets its controllers and its ties to the system. The program's services make
// the real controllers; tests make recording fakes. Called by the model's creation in this
// order: profile download, location awareness, session, tunnel, notification, timer, component
// upgrade, resolver, connectivity.
class StandaloneModelServices {
public:
    virtual ~StandaloneModelServices() = default;

    virtual std::unique_ptr<ProfileDownloaderControllerInterface> createProfileController() = 0;
    virtual std::unique_ptr<LocationAwarnessControllerInterface> createLocationAwarnessController() = 0;
    virtual std::unique_ptr<SessionControllerInterface> createSessionController() = 0;
    virtual std::unique_ptr<TunnelControllerInterface> createTunnelController() = 0;
    // The system notifications (NotificationController).
    virtual std::unique_ptr<ControllerInterface> createNotificationController();
    // The reconnect timer (TimerController).
    virtual std::unique_ptr<TimerControllerInterface> createTimerController();
    virtual std::unique_ptr<AutoUpgradeControllerInterface> createAutoUpgradeController() = 0;
    // DoDNSResolution on the current run loop.
    virtual std::unique_ptr<HostResolverInterface> createResolver();
    virtual std::unique_ptr<ConnectivityControllerInterface> createConnectivityController() = 0;
    virtual std::unique_ptr<SessionTimeoutNotifierInterface>
    createTimeoutNotifier(qint64 a_idleTimeout, qint64 a_maxTimeout, const QDateTime& a_sessionStart) = 0;
    virtual std::shared_ptr<OAuth2Flow> createOAuth2Flow();

    // The application quits (QCoreApplication::quit).
    virtual void terminateApplication();
    // The corrupted-configuration alert: true for "Continue", false for "Cancel".
    virtual bool runCorruptedConfigurationAlert();
    // Starts a program (argument vector, no shell); its pid, or -1.
    virtual int64_t launchProgram(const std::string& a_path, const std::vector<std::string>& a_args);
    // Whether the started program still runs.
    virtual bool isProgramRunning(int64_t a_pid);
    // The user's directory-service identifier as the profile key takes it (text and line feed);
    // none when it cannot be had (a_error then tells why).
    virtual std::optional<QByteArray> userIdentifier(const QString& a_loginName, QString* a_error);
    // The computer's identifier (36-character UUID text); empty when it cannot be had.
    virtual QByteArray machineIdentifier();
};

class StandaloneModel final : public MultiThread_Object,
                              public StandaloneModelProtocol,
                              public StandaloneModelInterface,
                              public OAuth2FlowDelegate,
                              public DoDNSResolutionProtocol,
                              public SessionTimeoutNotifierDelegate {
public:
    // The services outlive the model.
    explicit StandaloneModel(StandaloneModelServices& a_services);
    ~StandaloneModel() override;
    StandaloneModel(const StandaloneModel&) = delete;
    StandaloneModel& operator=(const StandaloneModel&) = delete;

    static StandaloneModel* sharedModel();
    static QString modeDescription(int32_t a_mode);

    // Posting.
    void postNotification(int32_t a_state);
    void postNotification(int a_state, const QVariantMap& a_entries) override;

    // StandaloneModelProtocol
    int32_t mode() const override { return m_mode; }
    void setMode(int32_t a_mode) override;
    std::shared_ptr<ProfileServerItem> currentServer() const override { return m_currentServer; }
    void setCurrentServer(const std::shared_ptr<ProfileServerItem>& a_server) override;
    void setServerListForUserProfile(const Profile::ServerList& a_servers) override;
    void updateTunnelDisconnectedByUser(const QString& a_value) override;
    void setWebViewObject(QObject* a_webView) override { m_webViewObject = a_webView; }
    QObject* webViewObject() const override { return m_webViewObject; }
    const std::optional<QVariantMap>& tunnelConfiguration() const override { return m_tunnelConfiguration; }
    void setTunnelConfiguration(const std::optional<QVariantMap>& a_configuration) override
    {
        m_tunnelConfiguration = a_configuration;
    }
    void activateNotifications() override;
    void deactivateNotifications() override;
    void close() override;
    void upgradeComponents() override;
    void cancelUpgrading() override;
    std::shared_ptr<Profile> _serverProfile() const override { return m_serverProfile; }
    std::shared_ptr<Profile> _clientProfile() const override { return m_clientProfile; }
    std::shared_ptr<Profile> _userProfile() const override { return m_userProfile; }
    void set_serverProfile(std::shared_ptr<Profile> a_profile) { m_serverProfile = std::move(a_profile); }
    void set_clientProfile(std::shared_ptr<Profile> a_profile) { m_clientProfile = std::move(a_profile); }
    void set_userProfile(std::shared_ptr<Profile> a_profile) { m_userProfile = std::move(a_profile); }
    bool isAutoConnectSupported() const override;
    bool isValidSession() const override;
    bool isTunnelConnected() const override;
    void setShowThroughputInTray(bool a_b) override { m_showThroughputInTray = a_b; }
    bool showThroughputInTray() const override { return m_showThroughputInTray; }
    bool isCaptiveDetectionEnabled() const override;
    void checkConnectivity() override;
    void updateCurrentHost(const QUrl& a_url) override;
    void updateCurrentHostWithPath(const QUrl& a_url) override;
    void refreshTimeToLive() override;
    QString sid() const override;
    StandaloneModelSessionDelegate* sessionDelegate() const override { return m_sessionDelegate; }
    void setSessionDelegate(StandaloneModelSessionDelegate* a_delegate) override { m_sessionDelegate = a_delegate; }
    std::shared_ptr<OAuth2Flow> oauth2Flow() const override { return m_oauth2Flow; }
    void setOauth2Flow(std::shared_ptr<OAuth2Flow> a_flow) override { m_oauth2Flow = std::move(a_flow); }
    OAuth2FlowDelegate* oauth2FlowDelegate() const override { return m_oauth2FlowDelegate; }
    void setOauth2FlowDelegate(OAuth2FlowDelegate* a_delegate) override { m_oauth2FlowDelegate = a_delegate; }
    QUrl urlForCurrentHost() const override { return m_urlForCurrentHost; }
    void setUrlForCurrentHost(const QUrl& a_url) override { m_urlForCurrentHost = a_url; }
    SessionTimeoutNotifierInterface* timeoutNotifier() const override { return m_timeoutNotifier.get(); }
    void setTimeoutNotifier(std::unique_ptr<SessionTimeoutNotifierInterface> a_notifier) override;
    bool alwaysConnectedModeEnabled() const override;
    bool lockedModeEnabled() const override;
    int32_t alwaysConnectedMode() const override;

    // Server and host.
    void updateCurrentServer();
    void updateCurrentHostBase(const QUrl& a_url, bool a_bUpdatePath);
    const std::optional<QStringList>& currentServerIPaddresses() const { return m_currentServerIPaddresses; }
    void setCurrentServerIPaddresses(const std::optional<QStringList>& a_list) { m_currentServerIPaddresses = a_list; }
    static bool isAutoConnectSupportedForProfile(const Profile* a_profile);
    bool isAutoConnectSupportedForAlwaysConnected() const;
    void postBadConnectivityStatus();

    // State machine.
    void processNotification(const foundation::UNotificationRef& a_notification) override;
    static qint64 nextReconnectTimeout(uint64_t a_failureCount);
    void raiseReconnectNotification();
    void raiseReconnectNotificationWithCustomTimeout(int32_t a_seconds);
    std::unique_ptr<SessionTimeoutNotifierInterface> createTimeoutNotifier();
    // The tunnel configuration's "session_start" ("yyyy-MM-dd HH:mm:ss +hhmm") in UTC; invalid
    // when missing or unreadable.
    static QDateTime sessionStartDate(const QVariantMap& a_configuration);
    void receiveSleepNote();
    void receiveWakeNote();
    void receivePowerOffNote();
    void rerunAndTerminate();

    // Profile store.
    static QString userHomeFolder();
    QString pathToUserProfile() const;
    QString pathToCheckSum() const;
    QString pathToMachineProfile() const;
    QByteArray generateKey();
    static QByteArray generateCheckSum(const QByteArray& a_data);
    void decryptFile();
    void encryptFile();
    // Saves and, outside always-connected mode, signs the user profile.
    void saveUserProfile();
    void didFinishLoad();

    // OAuth2FlowDelegate
    bool oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow* a_pFlow, const QString& a_url) override;
    void oauth2FlowCloseBrowserWindow(OAuth2Flow* a_pFlow) override;
    // DoDNSResolutionProtocol
    void DoDNSResolutionSuccess(const QStringList& a_addresses) override;
    void DoDNSResolutionFailed(const NSError& a_error) override;
    // SessionTimeoutNotifierDelegate
    void sessionTimeoutNotifierTimeoutNotification(SessionTimeoutNotifierInterface* a_notifier, int a_type,
                                                   qint64 a_time) override;
    void sessionTimeoutNotifierTimeToLiveSuccess(SessionTimeoutNotifierInterface* a_notifier, int32_t a_value) override;
    void sessionTimeoutNotifierTimeToLiveFailed(SessionTimeoutNotifierInterface* a_notifier,
                                                const NSError& a_error) override;

    // Fields read by the user interface and the tests.
    int64_t failureCounter() const { return m_failureCounter; }
    int64_t failureTimeout() const { return m_failureTimeout; }
    bool notifiedCaptiveDetected() const { return m_notifiedCaptiveDetected; }
    bool autoUpdateWasLaunched() const { return m_autoUpdateWasLaunched; }
    void setAutoUpdateWasLaunched(bool a_b) { m_autoUpdateWasLaunched = a_b; }
    bool autoUpgradeRestartRequested() const { return m_autoUpgradeRestartRequested; }
    void setAutoUpgradeRestartRequested(bool a_b) { m_autoUpgradeRestartRequested = a_b; }
    bool powerOffEventReceived() const { return m_powerOffEventReceived; }
    void setPowerOffEventReceived(bool a_b) { m_powerOffEventReceived = a_b; }
    const QByteArray& keyData() const { return m_keyData; }
    SessionTimeoutNotifierInterface* oneTimeTimeoutNotifier() const { return m_oneTimeTimeoutNotifier.get(); }

private:
    void handleNotification(const foundation::UNotification& a_notification);
    void locationAwarnessHandler(int a_state);
    void sessionHandler(const QVariantMap& a_info, bool a_bHasState, int a_state);
    void tunnelHandler(const QVariantMap& a_info, int a_state);
    void connectivityHandler(int a_state);
    void autoUpgradeHandler(bool a_bHasState, int a_state);
    void profileHandler(const QVariantMap& a_info, int a_state);
    void timerHandler(const QVariantMap& a_info, int a_state);
    void restartWithCode(uint32_t a_code);
    void captiveStop();
    void continueAfterUpgrade(bool a_bSessionOnly);
    void continueConnection();
    void stopTimeoutNotifier();
    void startServerResolution();
    void loadMachineProfile(qint64* a_mtime);

    StandaloneModelServices& m_services;
    int32_t m_mode = StandaloneModelModeLogout;
    std::shared_ptr<Profile> m_serverProfile;
    std::shared_ptr<Profile> m_clientProfile;
    std::shared_ptr<Profile> m_userProfile;
    QByteArray m_keyData;
    std::shared_ptr<ProfileServerItem> m_currentServer;
    std::optional<QVariantMap> m_tunnelConfiguration;
    QPointer<QObject> m_webViewObject;
    std::unique_ptr<ProfileDownloaderControllerInterface> m_profileController;
    std::unique_ptr<LocationAwarnessControllerInterface> m_locationAwarnessController;
    std::unique_ptr<SessionControllerInterface> m_sessionController;
    std::unique_ptr<TunnelControllerInterface> m_tunnelController;
    std::unique_ptr<ControllerInterface> m_notificationController;
    std::unique_ptr<TimerControllerInterface> m_timerController;
    std::unique_ptr<AutoUpgradeControllerInterface> m_autoUpgradeController;
    std::unique_ptr<HostResolverInterface> m_resolver;
    std::unique_ptr<ConnectivityControllerInterface> m_connectivityController;
    int64_t m_failureCounter = 0;
    int64_t m_failureTimeout = 0;
    std::unique_ptr<SessionTimeoutNotifierInterface> m_timeoutNotifier;
    std::unique_ptr<SessionTimeoutNotifierInterface> m_oneTimeTimeoutNotifier;
    std::unique_ptr<SessionTimeoutNotifierInterface> m_retiredTimeoutNotifier;
    std::optional<QStringList> m_currentServerIPaddresses;
    bool m_autoUpdateWasLaunched = false;
    bool m_showThroughputInTray = false;
    bool m_notifiedCaptiveDetected = false;
    QUrl m_urlForCurrentHost;
    bool m_autoUpgradeRestartRequested = false;
    bool m_powerOffEventReceived = false;
    std::shared_ptr<OAuth2Flow> m_oauth2Flow;
    StandaloneModelSessionDelegate* m_sessionDelegate = nullptr;
    OAuth2FlowDelegate* m_oauth2FlowDelegate = nullptr;
    bool m_bTerminating = false; // the user chose to quit at the corrupted-profile alert
};
