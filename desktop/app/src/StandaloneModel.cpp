// The model object, its modes, its accessors and its state machine.
#include <deskgate/HangupErrors.h>
#include <deskgate/StandaloneModel.h>
#include <deskgate/TunnelController.h>

#include <base/UErrorLog.h>
#include <foundation/UBundle.h>
#include <foundation/UWorkspace.h>

#include <QSettings>

#include <algorithm>
#include <atomic>
#include <string>

#include <unistd.h>

const char* const STANDALONE_MODEL_NOTIFICATION_V1 = "STANDALONE_MODEL_NOTIFICATION_V1";
const char* const StandaloneModelAuthFailedKey = "StandaloneModelAuthFailedKey";
const char* const TunnelConfigurationKey = "TunnelConfiguration";
const char* const TUNNEL_DISCONNECTED_BY_USER = "TUNNEL_DISCONNECTED_BY_USER";
const char* const kPrefCaptiveNetworkDetection = "CaptiveNetworkDetection";
const char* const kPrefKeyData = "_keyData";
const char* const ApplicationDidFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";

const char* const LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1 = "LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1";
const char* const SESSION_CONTROLLER_NOTIFICATION_V1 = "SESSION_CONTROLLER_NOTIFICATION_V1";
const char* const TUNNEL_CONTROLLER_NOTIFICATION_V1 = "TUNNEL_CONTROLLER_NOTIFICATION_V1";
const char* const CONNECTIVITY_CONTROLLER_NOTIFICATION_V1 = "CONNECTIVITY_CONTROLLER_NOTIFICATION_V1";
const char* const PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1 = "PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1";
const char* const TIMER_CONTROLLER_NOTIFICATION_V1 = "TIMER_CONTROLLER_NOTIFICATION_V1";
const char* const AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1 = "AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1";
const char* const ControllerStateKey = "ControllerStateKey";
const char* const ControllerErrorKey = "ControllerErrorKey";
const char* const ControllerProfileKey = "ControllerProfileKey";
const char* const ControllerURLKey = "ControllerURLKey";
const char* const kTimerInternalKey = "internalkey";
const char* const kTimerAbortReasonKey = "abortreason";

namespace {

std::atomic<StandaloneModel*> g_sharedModel{nullptr};

const char* const kModelFn = "StandaloneModel";
const char* const kEventsFn = "Events Handler";
const char* const kTunnelHandlerFn = "StandaloneModel: tunnelhandler()";
const char* const kInstallerHelper = "/Contents/Helpers/InstallerHelper";
const int kTimeToLiveWarningSeconds = 60;
const int kWakeReconnectSeconds = 5;
const int kAlwaysConnectedAuthRetrySeconds = 15;
const int kConfigurationErrorCode = -401;

QString name(const char* a_psz)
{
    return QString::fromLatin1(a_psz);
}

bool isConnectingMode(int32_t a_mode)
{
    return a_mode == StandaloneModelModeConnect || a_mode == StandaloneModelModeLogin;
}

} // namespace

StandaloneModel::StandaloneModel(StandaloneModelServices& a_services) : m_services(a_services)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kModelFn, "init Enter");
    setupThreadingSupport();

    m_mode = StandaloneModelModeLogout;
    m_oauth2Flow = m_services.createOAuth2Flow();
    if (m_oauth2Flow)
        m_oauth2Flow->setDelegate(this);

    m_keyData = generateKey();
    {
        QSettings settings;
        settings.setValue(QString::fromLatin1(kPrefKeyData), m_keyData);
        settings.sync();
    }

    m_profileController = m_services.createProfileController();
    m_locationAwarnessController = m_services.createLocationAwarnessController();
    m_sessionController = m_services.createSessionController();
    if (m_sessionController)
        m_sessionController->setOauth2Flow(m_oauth2Flow);
    m_tunnelController = m_services.createTunnelController();
    m_notificationController = m_services.createNotificationController();
    m_timerController = m_services.createTimerController();
    m_autoUpgradeController = m_services.createAutoUpgradeController();
    m_resolver = m_services.createResolver();
    if (m_resolver)
        m_resolver->setDelegate(this);
    m_failureCounter = 0;
    m_failureTimeout = 0;
    m_connectivityController = m_services.createConnectivityController();

    if (UserPreference::preferenceForKey(QString::fromLatin1(kPrefShowSystemNotifications)) == QLatin1String("0"))
        activateNotifications();
    m_showThroughputInTray =
        UserPreference::preferenceForKey(QString::fromLatin1(kPrefShowThroughputInTray)) == QLatin1String("0");

    auto& center = foundation::UNotificationCenter::defaultCenter();
    center.addObserver(this, name(ApplicationDidFinishLaunchingNotification));
    for (const char* controller : {LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1, SESSION_CONTROLLER_NOTIFICATION_V1,
                                   TUNNEL_CONTROLLER_NOTIFICATION_V1, CONNECTIVITY_CONTROLLER_NOTIFICATION_V1,
                                   PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1, TIMER_CONTROLLER_NOTIFICATION_V1,
                                   AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1})
        center.addObserver(this, name(controller));
    auto& workspace = foundation::UWorkspace::sharedWorkspace().notificationCenter();
    workspace.addObserver(this, name(foundation::UWorkspaceWillSleepNotification));
    workspace.addObserver(this, name(foundation::UWorkspaceDidWakeNotification));
    workspace.addObserver(this, name(foundation::UWorkspaceWillPowerOffNotification));

    g_sharedModel.store(this);
    registerStandaloneModel(this);
    m_autoUpdateWasLaunched = false;
    ULOG_FN(LOGLEVEL_EXTENDED, kModelFn, "init Exit");
}

StandaloneModel::~StandaloneModel()
{
    registerStandaloneModel(nullptr);
    StandaloneModel* self = this;
    g_sharedModel.compare_exchange_strong(self, nullptr);
    stopObserving();
    foundation::UWorkspace::sharedWorkspace().notificationCenter().removeObserver(this);
    // The controllers go before the notifiers and profiles they may still read through the model.
    m_connectivityController.reset();
    m_resolver.reset();
    m_autoUpgradeController.reset();
    m_timerController.reset();
    m_notificationController.reset();
    m_tunnelController.reset();
    m_sessionController.reset();
    m_locationAwarnessController.reset();
    m_profileController.reset();
    m_timeoutNotifier.reset();
    m_oneTimeTimeoutNotifier.reset();
    m_retiredTimeoutNotifier.reset();
    if (m_oauth2Flow)
        m_oauth2Flow->setDelegate(nullptr);
}

StandaloneModel* StandaloneModel::sharedModel()
{
    return g_sharedModel.load();
}

QString StandaloneModel::modeDescription(int32_t a_mode)
{
    switch (a_mode) {
    case StandaloneModelModeAutoconnect:
        return QStringLiteral("Autoconnect");
    case StandaloneModelModeConnect:
        return QStringLiteral("Connect");
    case StandaloneModelModeDisconnect:
        return QStringLiteral("Disconnect");
    case StandaloneModelModeLogout:
        return QStringLiteral("Logout");
    default:
        return QStringLiteral("Login");
    }
}

// --- posting -----------------------------------------------------------------------------------

void StandaloneModel::postNotification(int32_t a_state)
{
    postNotification(static_cast<int>(a_state), QVariantMap());
}

void StandaloneModel::postNotification(int a_state, const QVariantMap& a_entries)
{
    QVariantMap info = a_entries;
    info.insert(QString::fromLatin1(StandaloneModelStateKey), a_state);
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(name(STANDALONE_MODEL_NOTIFICATION_V1), static_cast<const StandaloneModel*>(this),
                                     info),
        foundation::UNotificationQueue::PostWhenIdle);
}

// --- mode --------------------------------------------------------------------------------------

void StandaloneModel::stopTimeoutNotifier()
{
    if (m_timeoutNotifier) {
        m_timeoutNotifier->StopTimeToLiveRequests();
        m_timeoutNotifier.reset();
    }
}

void StandaloneModel::setMode(int32_t a_mode)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kModelFn, "new mode", a_mode, modeDescription(a_mode).toStdString());
    switch (a_mode) {
    case StandaloneModelModeAutoconnect:
        ULOG_FN(LOGLEVEL_EXTENDED, kModelFn, "AutoConnect");
        m_failureCounter = 0;
        m_failureTimeout = 10;
        m_timerController->deactivate();
        m_connectivityController->activate(this);
        updateCurrentServer();
        break;
    case StandaloneModelModeConnect:
    case StandaloneModelModeLogin:
        ULOG_FN(LOGLEVEL_EXTENDED, kModelFn, "Connect");
        m_failureCounter = 0;
        m_failureTimeout = 10;
        m_timerController->deactivate();
        m_locationAwarnessController->deactivate();
        m_connectivityController->activate(this);
        updateCurrentServer();
        break;
    case StandaloneModelModeDisconnect:
        ULOG_FN(LOGLEVEL_EXTENDED, kModelFn, "Disconnect");
        m_locationAwarnessController->deactivate();
        m_tunnelController->deactivate();
        m_sessionController->preserveSession();
        m_connectivityController->deactivate();
        m_profileController->deactivate();
        m_timerController->deactivate();
        stopTimeoutNotifier();
        m_autoUpdateWasLaunched = false;
        postNotification(kModelTunnelOff);
        break;
    case StandaloneModelModeLogout:
        m_serverProfile.reset();
        m_locationAwarnessController->deactivate();
        m_tunnelController->deactivate();
        m_sessionController->deactivate(HangupErrors::ErrUserInitiated);
        m_connectivityController->deactivate();
        m_profileController->deactivate();
        m_timerController->deactivate();
        stopTimeoutNotifier();
        m_autoUpdateWasLaunched = false;
        postNotification(kModelLoggedOut);
        break;
    default:
        ULOG_FN(LOGLEVEL_ERROR, "setMode", "ERROR! Unknown mode", a_mode);
        break;
    }
    m_mode = a_mode;
}

// --- server, host, settings --------------------------------------------------------------------

void StandaloneModel::setCurrentServer(const std::shared_ptr<ProfileServerItem>& a_server)
{
    if (a_server == m_currentServer)
        return;
    m_currentServer = a_server;
    m_urlForCurrentHost = a_server ? a_server->address() : QUrl();
    m_serverProfile.reset();
    m_autoUpdateWasLaunched = false;
    if (m_userProfile)
        m_userProfile->lastserver = a_server;
    postNotification(kModelCurrentServerChanged);
}

void StandaloneModel::setServerListForUserProfile(const Profile::ServerList& a_servers)
{
    if (m_userProfile)
        m_userProfile->setServers(a_servers);
    postNotification(kModelServerListChanged);
}

void StandaloneModel::updateCurrentServer()
{
    if (!isValidSession() && m_currentServer)
        m_urlForCurrentHost = m_currentServer->address();
}

void StandaloneModel::updateCurrentHost(const QUrl& a_url)
{
    updateCurrentHostBase(a_url, false);
}

void StandaloneModel::updateCurrentHostWithPath(const QUrl& a_url)
{
    updateCurrentHostBase(a_url, true);
}

void StandaloneModel::updateCurrentHostBase(const QUrl& a_url, bool a_bUpdatePath)
{
    const QString path = a_bUpdatePath ? a_url.path(QUrl::FullyEncoded) : m_urlForCurrentHost.path(QUrl::FullyEncoded);
    const QString host = a_url.host(QUrl::FullyEncoded);
    const QString hostPart = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString text =
        a_url.port() >= 0
            ? QStringLiteral("%1://%2:%3%4").arg(a_url.scheme(), hostPart, QString::number(a_url.port()), path)
            : QStringLiteral("%1://%2%3").arg(a_url.scheme(), hostPart, path);
    m_urlForCurrentHost = QUrl(text);
    postNotification(kModelGatewayUrlChanged);
}

void StandaloneModel::updateTunnelDisconnectedByUser(const QString& a_value)
{
    if (m_tunnelConfiguration)
        m_tunnelConfiguration->insert(QString::fromLatin1(TUNNEL_DISCONNECTED_BY_USER), a_value);
}

bool StandaloneModel::isValidSession() const
{
    return m_sessionController && m_sessionController->sessionEstablished();
}

QString StandaloneModel::sid() const
{
    if (isValidSession())
        return m_sessionController->sessionId();
    return varoLocalizedStringForKey(QStringLiteral("None"), QStringLiteral("client details"));
}

bool StandaloneModel::isTunnelConnected() const
{
    return m_tunnelController && m_tunnelController->isActive();
}

void StandaloneModel::setTimeoutNotifier(std::unique_ptr<SessionTimeoutNotifierInterface> a_notifier)
{
    m_timeoutNotifier = std::move(a_notifier);
}

bool StandaloneModel::alwaysConnectedModeEnabled() const
{
    return m_clientProfile && m_clientProfile->alwaysConnectedEnabled;
}

int32_t StandaloneModel::alwaysConnectedMode() const
{
    return m_clientProfile ? m_clientProfile->alwaysConnectedMode : 0;
}

bool StandaloneModel::lockedModeEnabled() const
{
    return alwaysConnectedModeEnabled() && alwaysConnectedMode() != 1;
}

bool StandaloneModel::isAutoConnectSupportedForProfile(const Profile* a_profile)
{
    return a_profile != nullptr && a_profile->locations && !a_profile->locations->dnsSuffixes.load().isEmpty();
}

bool StandaloneModel::isAutoConnectSupportedForAlwaysConnected() const
{
    return isAutoConnectSupportedForProfile(m_clientProfile.get());
}

bool StandaloneModel::isAutoConnectSupported() const
{
    if (alwaysConnectedModeEnabled())
        return isAutoConnectSupportedForAlwaysConnected();
    return isAutoConnectSupportedForProfile(m_serverProfile.get()) ||
           isAutoConnectSupportedForProfile(m_clientProfile.get()) ||
           isAutoConnectSupportedForProfile(m_userProfile.get());
}

bool StandaloneModel::isCaptiveDetectionEnabled() const
{
    QSettings settings;
    settings.sync();
    const QString key = QString::fromLatin1(kPrefCaptiveNetworkDetection);
    return settings.contains(key) ? settings.value(key).toBool() : true;
}

void StandaloneModel::activateNotifications()
{
    if (m_notificationController && !m_notificationController->isActive())
        m_notificationController->activate(this);
}

void StandaloneModel::deactivateNotifications()
{
    if (m_notificationController && m_notificationController->isActive())
        m_notificationController->deactivate();
}

void StandaloneModel::upgradeComponents()
{
    m_autoUpgradeController->upgradeComponents();
}

void StandaloneModel::cancelUpgrading()
{
    m_autoUpgradeController->cancelUpgrading();
}

void StandaloneModel::checkConnectivity()
{
    m_connectivityController->checkConnectivity();
}

void StandaloneModel::postBadConnectivityStatus()
{
    switch (m_connectivityController->state()) {
    case kConnectivityNone:
        postNotification(kModelNoConnectivity);
        break;
    case kConnectivityCaptive:
        postNotification(kModelCaptivePortal);
        break;
    default:
        break;
    }
}

bool StandaloneModel::oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow* a_pFlow, const QString& a_url)
{
    return m_oauth2FlowDelegate != nullptr && m_oauth2FlowDelegate->oauth2FlowOpenBrowserWindowWithUrl(a_pFlow, a_url);
}

void StandaloneModel::oauth2FlowCloseBrowserWindow(OAuth2Flow* a_pFlow)
{
    if (m_oauth2FlowDelegate != nullptr)
        m_oauth2FlowDelegate->oauth2FlowCloseBrowserWindow(a_pFlow);
}

// --- state machine -----------------------------------------------------------------------------

void StandaloneModel::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    handleNotification(*a_notification);
}

void StandaloneModel::handleNotification(const foundation::UNotification& a_notification)
{
    const QString& n = a_notification.name;
    if (n == QLatin1String(ApplicationDidFinishLaunchingNotification)) {
        didFinishLoad();
        return;
    }
    if (n == QLatin1String(foundation::UWorkspaceWillSleepNotification)) {
        receiveSleepNote();
        return;
    }
    if (n == QLatin1String(foundation::UWorkspaceDidWakeNotification)) {
        receiveWakeNote();
        return;
    }
    if (n == QLatin1String(foundation::UWorkspaceWillPowerOffNotification)) {
        receivePowerOffNote();
        return;
    }

    const QVariantMap& info = a_notification.userInfo;
    const QString stateKey = QString::fromLatin1(ControllerStateKey);
    const bool hasState = info.contains(stateKey);
    const int state = info.value(stateKey).toInt();
    const bool ignored = !hasState || m_mode == StandaloneModelModeDisconnect;

    if (n == QLatin1String(LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1)) {
        if (!ignored)
            locationAwarnessHandler(state);
    } else if (n == QLatin1String(SESSION_CONTROLLER_NOTIFICATION_V1)) {
        if (m_mode != StandaloneModelModeDisconnect)
            sessionHandler(info, hasState, state);
    } else if (n == QLatin1String(TUNNEL_CONTROLLER_NOTIFICATION_V1)) {
        tunnelHandler(info, hasState ? state : -1);
    } else if (n == QLatin1String(CONNECTIVITY_CONTROLLER_NOTIFICATION_V1)) {
        if (!ignored)
            connectivityHandler(state);
    } else if (n == QLatin1String(AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1)) {
        autoUpgradeHandler(hasState, state);
    } else if (n == QLatin1String(PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1)) {
        if (!ignored)
            profileHandler(info, state);
    } else if (n == QLatin1String(TIMER_CONTROLLER_NOTIFICATION_V1)) {
        if (!ignored)
            timerHandler(info, state);
    }
}

void StandaloneModel::restartWithCode(uint32_t a_code)
{
    m_tunnelConfiguration.reset();
    m_tunnelController->deactivate();
    m_sessionController->deactivate(a_code);
    m_profileController->activate(this);
}

void StandaloneModel::captiveStop()
{
    m_locationAwarnessController->deactivate();
    m_sessionController->preserveSession();
    m_tunnelController->deactivate();
    m_timerController->deactivate();
    m_profileController->deactivate();
    m_autoUpgradeController->deactivate();
    if (!m_notifiedCaptiveDetected) {
        m_notifiedCaptiveDetected = true;
        postNotification(kModelCaptivePortal);
    }
}

void StandaloneModel::startServerResolution()
{
    const QString host = m_currentServer ? m_currentServer->address().host() : QString();
    if (!m_resolver || !m_resolver->startResolution(host, 1))
        ULOG_FN(LOGLEVEL_ERROR, kTunnelHandlerFn, "ERROR! resolver failed to start");
}

void StandaloneModel::locationAwarnessHandler(int a_state)
{
    switch (a_state) {
    case kLocationInsideEnterprise: {
        const bool sessionWasActive = m_sessionController->isActive();
        postNotification(kModelInsideEnterprise);
        m_tunnelController->deactivate();
        if (!m_tunnelConfiguration)
            m_sessionController->setIsActive(false);
        else if (sessionWasActive)
            m_sessionController->preserveSession();
        m_timerController->deactivate();
        break;
    }
    case kLocationOutsideEnterprise:
        if (m_connectivityController->state() != kConnectivityOnline)
            break;
        if (m_tunnelController->isActive())
            postNotification(kModelTunnelConnected);
        else if (m_tunnelConfiguration)
            m_tunnelController->activate(this);
        else
            m_sessionController->activate(this);
        break;
    default:
        break;
    }
}

void StandaloneModel::sessionHandler(const QVariantMap& a_info, bool a_bHasState, int a_state)
{
    const bool online = m_connectivityController->state() == kConnectivityOnline;
    if (!online || (m_mode == StandaloneModelModeAutoconnect &&
                    m_locationAwarnessController->state() == kLocationInsideEnterprise)) {
        if (m_connectivityController->state() == kConnectivityNone && m_sessionController->isActive())
            m_sessionController->preserveSession();
        return;
    }
    if (!a_bHasState)
        return;
    if (m_mode == StandaloneModelModeLogout && a_state != kSessionOAuth2Finished)
        return;

    switch (a_state) {
    case kSessionLogonStarted:
        postNotification(kModelLogonInProgress);
        break;
    case kSessionLogonPageNeedsUser:
        postNotification(kModelLogonNeedsUser, {{QString::fromLatin1(StandaloneModelAuthFailedKey), false}});
        break;
    case kSessionEstablished:
        m_failureCounter = 0;
        if (m_userProfile && !isAutoConnectSupportedForProfile(m_userProfile.get()))
            m_userProfile->locations = m_serverProfile ? m_serverProfile->locations.load() : nullptr;
        postNotification(kModelLoggedOn, {{QString::fromLatin1(TunnelConfigurationKey), QByteArray("")}});
        if (m_mode != StandaloneModelModeLogin)
            m_tunnelController->activate(this);
        break;
    case kSessionFailed: {
        postNotification(kModelSessionFailed);
        const NSError error = a_info.value(QString::fromLatin1(ControllerErrorKey)).value<NSError>();
        if (error.code != kConfigurationErrorCode) {
            m_tunnelConfiguration.reset();
            m_urlForCurrentHost = m_currentServer ? m_currentServer->address() : QUrl();
            m_serverProfile.reset();
        }
        m_sessionController->deactivate(static_cast<uint32_t>(error.code));
        raiseReconnectNotification();
        break;
    }
    case kSessionAuthFailed:
        if (alwaysConnectedModeEnabled()) {
            m_tunnelController->deactivate();
            m_sessionController->deactivate(HangupErrors::ErrInvalidSession);
            raiseReconnectNotificationWithCustomTimeout(kAlwaysConnectedAuthRetrySeconds);
        } else {
            postNotification(kModelLogonNeedsUser, {{QString::fromLatin1(StandaloneModelAuthFailedKey), true}});
        }
        break;
    case kSessionLocalAuthRequired:
        m_sessionController->performLocalAuthentication();
        break;
    case kSessionLocalAuthFinished:
        m_sessionController->fillPassword();
        break;
    case kSessionOAuth2Started:
        postNotification(kModelOAuth2Waiting);
        break;
    case kSessionOAuth2Finished:
        postNotification(kModelOAuth2Finished);
        break;
    default:
        ULOG_FN(LOGLEVEL_ERROR, "sessionHandler()", "ERROR! Unknown notification from SessionController", a_state);
        break;
    }
}

void StandaloneModel::tunnelHandler(const QVariantMap& a_info, int a_state)
{
    // Reported after a stop, so in any mode and state.
    if (a_state == kTunnelRepaired) {
        postNotification(kModelTunnelRepaired, {{QString::fromLatin1(TunnelControllerRepairMsgKey),
                                                 a_info.value(QString::fromLatin1(TunnelControllerRepairMsgKey))}});
        return;
    }
    if (m_connectivityController->state() == kConnectivityEvaluating && a_state != kTunnelDetails)
        return;
    if (m_mode == StandaloneModelModeAutoconnect && m_locationAwarnessController->state() == kLocationInsideEnterprise)
        return;
    if (a_state < 0 || m_mode == StandaloneModelModeDisconnect)
        return;

    const bool connecting = m_mode == StandaloneModelModeAutoconnect || isConnectingMode(m_mode);
    const qint64 code = a_info.value(QString::fromLatin1(ControllerErrorKey)).value<NSError>().code;
    switch (a_state) {
    case kTunnelConnecting:
        postNotification(kModelTunnelConnecting);
        break;
    case kTunnelReconnecting:
        ++m_failureCounter;
        if (m_failureCounter % 3 == 0 && !m_resolver->isInProgress())
            startServerResolution();
        postNotification(kModelTunnelReconnecting);
        break;
    case kTunnelConnected:
        m_failureCounter = 0;
        m_failureTimeout = 10;
        postNotification(m_tunnelController->lastState() == kTunnelConnected ? kModelTunnelConnected
                                                                             : kModelTunnelConnecting);
        if (m_userProfile && m_currentServer)
            m_userProfile->makeServerItemFirst(m_currentServer);
        postNotification(kModelServerListChanged);
        if (!m_timeoutNotifier) {
            m_timeoutNotifier = createTimeoutNotifier();
            if (m_timeoutNotifier)
                m_timeoutNotifier->NotifyTimeToLive(m_urlForCurrentHost, kTimeToLiveWarningSeconds);
        }
        break;
    case kTunnelDisconnected:
        postNotification(kModelTunnelOff);
        stopTimeoutNotifier();
        if (!connecting) {
            m_tunnelController->deactivate();
            break;
        }
        if (code == kTunnelCodeInvalidSession)
            restartWithCode(HangupErrors::ErrInvalidSession);
        else if (code == kTunnelCodeSessionExpired)
            restartWithCode(HangupErrors::ErrExpiredSession);
        else if (code == kTunnelCodeWrongResponse)
            restartWithCode(HangupErrors::ErrHTTPBadResponse);
        else
            raiseReconnectNotification();
        break;
    case kTunnelError:
        if (!connecting)
            break;
        if (code == kTunnelCodeSessionExpired) {
            restartWithCode(HangupErrors::ErrExpiredSession);
            break;
        }
        // The daemon's reason goes with it, for the message the user reads.
        postNotification(kModelTunnelFailed, {{QString::fromLatin1(ControllerErrorKey),
                                               a_info.value(QString::fromLatin1(ControllerErrorKey))}});
        ++m_failureCounter;
        raiseReconnectNotification();
        break;
    case kTunnelStatistics:
        postNotification(kModelTunnelStatistics, a_info);
        break;
    case kTunnelDetails:
        postNotification(kModelTunnelDetails, a_info);
        break;
    case kTunnelProxy:
        postNotification(kModelTunnelProxy, a_info);
        break;
    default:
        ULOG_FN(LOGLEVEL_ERROR, "sessionHandler()", "ERROR! Unknown notification from TunnelController", a_state);
        break;
    }
}

void StandaloneModel::connectivityHandler(int a_state)
{
    switch (a_state) {
    case kConnectivityNone:
        postNotification(m_notifiedCaptiveDetected ? kModelCaptivePortal : kModelNoConnectivity);
        if (m_mode == StandaloneModelModeAutoconnect || m_mode == StandaloneModelModeConnect) {
            m_locationAwarnessController->deactivate();
            m_tunnelController->deactivate();
            m_timerController->deactivate();
        }
        break;
    case kConnectivityOnline:
        if (m_notifiedCaptiveDetected) {
            postNotification(kModelConnectivityBack);
            m_notifiedCaptiveDetected = false;
        }
        if (m_mode == StandaloneModelModeAutoconnect || (alwaysConnectedModeEnabled() && alwaysConnectedMode() != 0)) {
            m_locationAwarnessController->activate(this);
            if (m_locationAwarnessController->state() != kLocationInsideEnterprise)
                m_profileController->activate(this);
            else
                ULOG_FN(LOGLEVEL_EXTENDED, "StandaloneModel:processNotification()",
                        "Domain matched with DNS suffix list");
        } else if (isConnectingMode(m_mode)) {
            if (!m_serverProfile) {
                m_profileController->activate(this);
            } else {
                const std::optional<NSError> tunnelError = m_tunnelController->nsTunnelError();
                if (m_tunnelController->isActive() || (tunnelError && tunnelError->code == kTunnelCodeSessionExpired))
                    m_tunnelController->postNotification(m_tunnelController->lastState());
                else if (m_tunnelConfiguration && m_mode != StandaloneModelModeLogin)
                    m_tunnelController->activate(this);
                else
                    m_sessionController->activate(this);
            }
        }
        break;
    case kConnectivityCaptive:
        if (m_mode == StandaloneModelModeAutoconnect &&
            m_locationAwarnessController->state() == kLocationInsideEnterprise)
            break;
        captiveStop();
        break;
    default:
        ULOG_FN(LOGLEVEL_ERROR, "connectivityHandler()", "ERROR! Unknown notification from ConnectivityController",
                a_state);
        break;
    }
}

void StandaloneModel::continueConnection()
{
    if (m_mode == StandaloneModelModeAutoconnect)
        m_locationAwarnessController->activate(this);
    else if (isConnectingMode(m_mode) && !m_tunnelController->isActive())
        m_sessionController->activate(this);
}

void StandaloneModel::continueAfterUpgrade(bool a_bSessionOnly)
{
    if (m_connectivityController->state() != kConnectivityOnline) {
        postBadConnectivityStatus();
        return;
    }
    if (isConnectingMode(m_mode)) {
        if (!m_tunnelController->isActive()) {
            if (!a_bSessionOnly && isValidSession())
                m_tunnelController->activate(this);
            else
                m_sessionController->activate(this);
        }
    } else if (m_mode == StandaloneModelModeAutoconnect) {
        m_locationAwarnessController->activate(this);
    }
}

void StandaloneModel::autoUpgradeHandler(bool a_bHasState, int a_state)
{
    if (m_autoUpdateWasLaunched) {
        if (m_connectivityController->state() != kConnectivityOnline)
            postBadConnectivityStatus();
        else
            continueConnection();
        return;
    }
    if (!a_bHasState || m_mode == StandaloneModelModeDisconnect)
        return;
    switch (a_state) {
    case kUpgradeOffered:
        postNotification(kModelUpdateOffered);
        break;
    case kUpgradeDownloading:
        postNotification(kModelUpdateDownloading);
        break;
    case kUpgradeInstalling:
        postNotification(kModelUpdateInstalling);
        break;
    case kUpgradeNothingToInstall:
        postNotification(kModelNoUpdate);
        continueAfterUpgrade(false);
        m_autoUpdateWasLaunched = true;
        break;
    case kUpgradeFailed:
        postNotification(kModelUpdateFailed);
        continueAfterUpgrade(true);
        m_autoUpdateWasLaunched = true;
        break;
    case kUpgradeInstalled:
        postNotification(kModelUpdateInstalled);
        continueAfterUpgrade(true);
        m_autoUpdateWasLaunched = true;
        break;
    case kUpgradeInstalledRestart:
        postNotification(kModelUpdateInstalled);
        rerunAndTerminate();
        break;
    default:
        ULOG_FN(LOGLEVEL_ERROR, kEventsFn, "ERROR! Unknown notification from AutoUpgrade Controller", a_state);
        break;
    }
}

void StandaloneModel::profileHandler(const QVariantMap& a_info, int a_state)
{
    switch (a_state) {
    case kProfileDownloadStarted:
        postNotification(kModelProfileDownloadStarted);
        break;
    case kProfileDownloaded: {
        m_failureCounter = 0;
        m_serverProfile = a_info.value(QString::fromLatin1(ControllerProfileKey)).value<ProfileRef>();
        updateCurrentHost(a_info.value(QString::fromLatin1(ControllerURLKey)).toUrl());
        m_currentServerIPaddresses.reset();
        startServerResolution();
        if (m_userProfile && m_serverProfile)
            m_userProfile->mergeServerItemsFromProfile(*m_serverProfile, m_urlForCurrentHost.toString());
        postNotification(kModelServerListChanged);
        if (m_connectivityController->state() == kConnectivityOnline) {
            if (m_mode == StandaloneModelModeAutoconnect || isConnectingMode(m_mode))
                m_autoUpgradeController->activate(this);
        } else {
            postBadConnectivityStatus();
        }
        break;
    }
    case kProfileDownloadFailed:
        if (m_connectivityController->state() != kConnectivityOnline) {
            postBadConnectivityStatus();
            break;
        }
        postNotification(kModelProfileDownloadFailed, {{QString::fromLatin1(StandaloneModelErrorKey),
                                                        a_info.value(QString::fromLatin1(ControllerErrorKey))}});
        ++m_failureCounter;
        if (!(m_clientProfile && m_clientProfile->ignoreSslServerCertErrors))
            raiseReconnectNotification();
        break;
    default:
        ULOG_FN(LOGLEVEL_ERROR, kEventsFn, "ERROR! Unknown notification from Profile Controller", a_state);
        break;
    }
}

void StandaloneModel::timerHandler(const QVariantMap& a_info, int a_state)
{
    if (!m_connectivityController->isActive()) {
        m_connectivityController->activate(this);
        return;
    }
    switch (a_state) {
    case kTimerFired:
        if (m_tunnelController->isActive()) {
            ULOG_FN(LOGLEVEL_STANDARD, kEventsFn, "TunnelController is active, skip activation by Timer");
            break;
        }
        m_tunnelController->deactivate();
        if (m_serverProfile && m_tunnelConfiguration)
            m_tunnelController->activate(this);
        else if (m_serverProfile)
            m_sessionController->activate(this);
        else
            m_profileController->activate(this);
        break;
    case kTimerAborted: {
        const int reason = a_info.value(QString::fromLatin1(kTimerAbortReasonKey)).toInt();
        if (reason == 1) {
            captiveStop();
            if (m_connectivityController->state() != kConnectivityCaptive)
                m_connectivityController->checkConnectivityWithDelay();
        } else {
            ULOG_FN(LOGLEVEL_STANDARD, kEventsFn, "Unknown Timer Controller Abort Reason", reason);
        }
        break;
    }
    default:
        ULOG_FN(LOGLEVEL_ERROR, kEventsFn, "ERROR! Unknown notification from Timer Controller", a_state);
        break;
    }
}

// --- reconnect policy --------------------------------------------------------------------------

qint64 StandaloneModel::nextReconnectTimeout(uint64_t a_failureCount)
{
    const uint64_t q = std::min<uint64_t>(a_failureCount / 5, 10);
    if (q == 0)
        return 10;
    return std::min<qint64>(qint64(10) << q, 300);
}

void StandaloneModel::raiseReconnectNotificationWithCustomTimeout(int32_t a_seconds)
{
    const qint64 delay = a_seconds != 0
                             ? a_seconds
                             : nextReconnectTimeout(static_cast<uint64_t>(std::max<int64_t>(m_failureCounter, 0)));
    m_failureTimeout = delay;
    m_timerController->configure({{QStringLiteral("repeat"), false}, {QStringLiteral("interval"), delay}});
    m_timerController->activate(this);
}

void StandaloneModel::raiseReconnectNotification()
{
    raiseReconnectNotificationWithCustomTimeout(static_cast<int32_t>(m_failureTimeout & 0xffffffff));
}

// --- host re-resolution ------------------------------------------------------------------------

void StandaloneModel::DoDNSResolutionSuccess(const QStringList& a_addresses)
{
    const char* const fn = "StandaloneModel:DoDNSResolutionSuccess()";
    const QString first = a_addresses.isEmpty() ? QString() : a_addresses.first();
    ULOG_FN(LOGLEVEL_EXTENDED, fn, "DNS resolution succeeded", first.toStdString());
    if (!m_currentServerIPaddresses) {
        ULOG_FN(LOGLEVEL_EXTENDED, fn, "cache DNS");
        m_currentServerIPaddresses = a_addresses;
        return;
    }
    const QString cached = m_currentServerIPaddresses->isEmpty() ? QString() : m_currentServerIPaddresses->first();
    if (cached == first)
        return;
    const int lastState = m_tunnelController->lastState();
    if (lastState == kTunnelReconnecting || lastState == kTunnelError) {
        ULOG_FN(LOGLEVEL_EXTENDED, fn, "DNS changed, restart session");
        m_timerController->deactivate();
        restartWithCode(HangupErrors::ErrDNSResolutionChanged);
    }
}

void StandaloneModel::DoDNSResolutionFailed(const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_EXTENDED, "StandaloneModel:DoDNSResolutionFailed()", "DNS resolution failed",
            a_error.localizedDescription().toStdString());
}

// --- session time to live ----------------------------------------------------------------------

QDateTime StandaloneModel::sessionStartDate(const QVariantMap& a_configuration)
{
    // "2024-05-01 10:00:00 +0200": the zone offset as the last field.
    const QString startText = a_configuration.value(QStringLiteral("session_start")).toString().trimmed();
    QDateTime start;
    const int blank = startText.lastIndexOf(QLatin1Char(' '));
    if (blank > 0) {
        start = QDateTime::fromString(startText.left(blank), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString zone = startText.mid(blank + 1);
        bool hoursOk = false;
        bool minutesOk = false;
        if (start.isValid() && zone.size() == 5 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))) {
            const int hours = zone.mid(1, 2).toInt(&hoursOk);
            const int minutes = zone.mid(3, 2).toInt(&minutesOk);
            const int offset = (hours * 3600 + minutes * 60) * (zone[0] == QLatin1Char('-') ? -1 : 1);
            if (hoursOk && minutesOk) {
                start.setOffsetFromUtc(offset);
                start = start.toUTC();
            } else {
                start = QDateTime();
            }
        } else {
            start = QDateTime();
        }
    }
    return start;
}

std::unique_ptr<SessionTimeoutNotifierInterface> StandaloneModel::createTimeoutNotifier()
{
    const QVariantMap config = m_tunnelConfiguration.value_or(QVariantMap());
    const QDateTime start = sessionStartDate(config);
    auto notifier =
        m_services.createTimeoutNotifier(config.value(QStringLiteral("idle_session_timeout")).toLongLong(),
                                         config.value(QStringLiteral("max_session_timeout")).toLongLong(), start);
    if (notifier)
        notifier->setDelegate(this);
    return notifier;
}

void StandaloneModel::refreshTimeToLive()
{
    if (!m_oneTimeTimeoutNotifier)
        m_oneTimeTimeoutNotifier = createTimeoutNotifier();
    if (m_oneTimeTimeoutNotifier)
        m_oneTimeTimeoutNotifier->requestTimeToLive(m_urlForCurrentHost);
}

void StandaloneModel::sessionTimeoutNotifierTimeoutNotification(SessionTimeoutNotifierInterface* a_notifier, int a_type,
                                                                qint64 /*a_time*/)
{
    if (a_notifier == m_timeoutNotifier.get() && a_notifier != nullptr && a_type == 1)
        postNotification(kModelTimeToLiveRunsOut);
}

void StandaloneModel::sessionTimeoutNotifierTimeToLiveSuccess(SessionTimeoutNotifierInterface* a_notifier,
                                                              int32_t a_value)
{
    if (a_notifier == nullptr || a_notifier != m_oneTimeTimeoutNotifier.get())
        return;
    // The notifier is inside its own call: it is kept until the next one retires.
    m_retiredTimeoutNotifier = std::move(m_oneTimeTimeoutNotifier);
    if (m_sessionDelegate != nullptr)
        m_sessionDelegate->standaloneModelRefreshTimeToLiveSucceeded(this, a_value);
}

void StandaloneModel::sessionTimeoutNotifierTimeToLiveFailed(SessionTimeoutNotifierInterface* a_notifier,
                                                             const NSError& a_error)
{
    if (a_notifier == nullptr || a_notifier != m_oneTimeTimeoutNotifier.get())
        return;
    m_retiredTimeoutNotifier = std::move(m_oneTimeTimeoutNotifier);
    const QVariant status = a_error.userInfo.value(QStringLiteral("statusCode"));
    const int32_t reason = (status.isValid() && (status.toInt() == 404 || status.toInt() == 503)) ? 1 : 0;
    if (m_sessionDelegate != nullptr)
        m_sessionDelegate->standaloneModelRefreshTimeToLiveFailedReason(this, reason);
}

// --- sleep, wake, power-off, restart -----------------------------------------------------------

void StandaloneModel::receiveSleepNote()
{
    ULOG_FN(LOGLEVEL_STANDARD, "receiveSleepNote()", "System is going to sleep");
    if (m_mode == StandaloneModelModeLogout)
        return;
    m_timerController->deactivate();
    m_connectivityController->deactivate();
    m_locationAwarnessController->deactivate();
    m_tunnelController->deactivate();
    postNotification(kModelSystemSleeps);
}

void StandaloneModel::receiveWakeNote()
{
    ULOG_FN(LOGLEVEL_STANDARD, "receiveWakeNote()", "System is waking up");
    raiseReconnectNotificationWithCustomTimeout(kWakeReconnectSeconds);
}

void StandaloneModel::receivePowerOffNote()
{
    ULOG_FN(LOGLEVEL_STANDARD, "receivePowerOffNote()", "System is powering off");
    m_powerOffEventReceived = true;
}

void StandaloneModel::rerunAndTerminate()
{
    if (alwaysConnectedModeEnabled()) {
        m_autoUpgradeRestartRequested = true;
        m_services.terminateApplication();
        return;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, kModelFn, "Software update successfully installed, restarting application");
    const std::string bundle = foundation::UBundle::mainBundle().bundlePath().toStdString();
    const int64_t pid = m_services.launchProgram(bundle + kInstallerHelper, {std::to_string(getpid()), bundle});
    if (pid > 0 && m_services.isProgramRunning(pid)) {
        m_services.terminateApplication();
        return;
    }
    ULOG_FN(LOGLEVEL_ERROR, kModelFn, "Cannot launch InstallerHelper application");
    continueConnection();
}
