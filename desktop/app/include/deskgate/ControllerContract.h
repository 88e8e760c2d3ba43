// The contract between the connection model and the controllers it drives.
//
// Every controller is activated with the model (`activate`), stopped with `deactivate` (harmless
// when it is not active) and tells whether it runs (`isActive`). It reports through a
// notification of its own name (the kXxxControllerNotification names below), with the controller
// as object and a user information holding ControllerStateKey (the state as an integer) and the
// controller's extra keys. It enqueues the notification on the default notification queue of the
// thread it runs on (foundation::UNotificationQueue), with its own posting style; the model
// observes all seven names on the default center from any sender and handles them on its own
// thread. Activating or deactivating a controller never reports synchronously into the model.
//
// The model owns its controllers; they keep the model as a plain pointer they do not own. The
// model creates them through StandaloneModelServices, in a fixed order, at its creation.
#pragma once

#include <desktop/Profile.h>
#include <desktop/URLLoading.h> // NSError as a notification value
#include <desktop/UserPreference.h>

#include <QDateTime>
#include <QMetaType>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class OAuth2Flow;
class StandaloneModelProtocol;

// The seven controller notification names.
extern const char* const LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1;
extern const char* const SESSION_CONTROLLER_NOTIFICATION_V1;
extern const char* const TUNNEL_CONTROLLER_NOTIFICATION_V1;
extern const char* const CONNECTIVITY_CONTROLLER_NOTIFICATION_V1;
extern const char* const PROFILE_DOWNLOADER_CONTROLLER_NOTIFICATION_V1;
extern const char* const TIMER_CONTROLLER_NOTIFICATION_V1;
extern const char* const AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1;

// Keys of the controllers' user information.
extern const char* const ControllerStateKey;   // integer: the controller's state
extern const char* const ControllerErrorKey;   // NSError: a failure (tunnel: code = daemon code)
extern const char* const ControllerProfileKey; // ProfileRef: a downloaded profile
extern const char* const ControllerURLKey;     // QUrl: the gateway URL the profile came from
extern const char* const kTimerInternalKey;    // "internalkey": integer echoed by the timer
extern const char* const kTimerAbortReasonKey; // "abortreason": 1 = captive portal detected

// A profile carried in a notification (the downloader hands its result on).
using ProfileRef = std::shared_ptr<Profile>;
Q_DECLARE_METATYPE(ProfileRef)

// States the controllers report (ControllerStateKey).
enum LocationAwarnessState : int { kLocationInsideEnterprise = 0, kLocationOutsideEnterprise = 1 };
enum SessionControllerState : int {
    kSessionLogonStarted = 0,
    kSessionLogonPageNeedsUser = 1,
    kSessionEstablished = 2,
    kSessionFailed = 3, // ControllerErrorKey: its code is a hang-up code
    kSessionAuthFailed = 4,
    kSessionLocalAuthRequired = 5,
    kSessionLocalAuthFinished = 6,
    kSessionOAuth2Started = 7,
    kSessionOAuth2Finished = 8,
};
enum TunnelControllerState : int {
    kTunnelConnecting = 0,
    kTunnelReconnecting = 1,
    kTunnelConnected = 2,
    kTunnelDisconnected = 3, // ControllerErrorKey: code = the tunnel daemon's code
    kTunnelError = 4,        // likewise
    kTunnelStatistics = 5,
    kTunnelDetails = 6,
    kTunnelProxy = 7,
    kTunnelRepaired = 8, // a stop found the daemon dead and ran its repair: TunnelControllerRepairMsg
};
enum ConnectivityControllerState : int {
    kConnectivityNone = 0,
    kConnectivityOnline = 1,
    kConnectivityCaptive = 2,
    kConnectivityEvaluating = 3, // read through state() only
    kConnectivityUnknown = 4,    // before the first evaluation after creation or activation
};
enum ProfileDownloaderState : int { kProfileDownloadStarted = 0, kProfileDownloaded = 1, kProfileDownloadFailed = 2 };
enum TimerControllerState : int { kTimerFired = 0, kTimerAborted = 1 };
enum AutoUpgradeState : int {
    kUpgradeOffered = 0,
    kUpgradeDownloading = 1,
    kUpgradeInstalling = 2,
    kUpgradeNothingToInstall = 3, // or declined by the user
    kUpgradeFailed = 4,
    kUpgradeInstalled = 5,
    kUpgradeInstalledRestart = 6,
};

// Tunnel daemon codes the model tells apart.
inline constexpr int kTunnelCodeInvalidSession = 6;
inline constexpr int kTunnelCodeSessionExpired = 27;
inline constexpr int kTunnelCodeWrongResponse = 29;

class ControllerInterface {
public:
    virtual ~ControllerInterface() = default;
    virtual void activate(StandaloneModelProtocol* a_model) = 0;
    virtual void deactivate() = 0;
    virtual bool isActive() const = 0;
};

class ProfileDownloaderControllerInterface : public ControllerInterface {};

class LocationAwarnessControllerInterface : public ControllerInterface {
public:
    virtual int state() const = 0;
};

class ConnectivityControllerInterface : public ControllerInterface {
public:
    virtual int state() const = 0;
    virtual void checkConnectivity() = 0;
    virtual void checkConnectivityWithDelay() = 0;
};

class SessionControllerInterface : public ControllerInterface {
public:
    using ControllerInterface::deactivate;
    // Ends the session with a hang-up code (HangupErrors).
    virtual void deactivate(uint32_t a_hangupCode) = 0;
    // Stops without ending the gateway session.
    virtual void preserveSession() = 0;
    virtual void setIsActive(bool a_bActive) = 0;
    virtual bool sessionEstablished() const = 0;
    virtual QString sessionId() const = 0;
    virtual void performLocalAuthentication() = 0;
    virtual void fillPassword() = 0;
    // At quit: ends the session (hang-up code 1) when a_bTerminating.
    virtual void logout(bool a_bTerminating) = 0;
    virtual void setLogoffScriptLaunchEnabled(bool a_b) = 0;
    virtual void setDoNotWarnAboutLogoffScriptLaunch(bool a_b) = 0;
    virtual void setOauth2Flow(std::shared_ptr<OAuth2Flow> a_flow) = 0;
};

class TunnelControllerInterface : public ControllerInterface {
public:
    virtual int lastState() const = 0;
    // The error of the last disconnection or failure; none when there was none.
    virtual std::optional<NSError> nsTunnelError() const = 0;
    // Posts its notification for the state again.
    virtual void postNotification(int a_state) = 0;
};

class AutoUpgradeControllerInterface : public ControllerInterface {
public:
    virtual void upgradeComponents() = 0;
    virtual void cancelUpgrading() = 0;
};

class TimerControllerInterface : public ControllerInterface {
public:
    // "repeat" (bool), "interval" (seconds), "internalkey"; refused while active.
    virtual void configure(const QVariantMap& a_settings) = 0;
};

// The session's time-to-live watch. The model is its delegate.
class SessionTimeoutNotifierInterface;

class SessionTimeoutNotifierDelegate {
public:
    // a_type 1: the session's life runs out within the warning time.
    virtual void sessionTimeoutNotifierTimeoutNotification(SessionTimeoutNotifierInterface* a_notifier, int a_type,
                                                           qint64 a_time) = 0;
    virtual void sessionTimeoutNotifierTimeToLiveSuccess(SessionTimeoutNotifierInterface* a_notifier,
                                                         int32_t a_value) = 0;
    virtual void sessionTimeoutNotifierTimeToLiveFailed(SessionTimeoutNotifierInterface* a_notifier,
                                                        const NSError& a_error) = 0;

protected:
    ~SessionTimeoutNotifierDelegate() = default;
};

class SessionTimeoutNotifierInterface {
public:
    virtual ~SessionTimeoutNotifierInterface() = default;
    virtual void setDelegate(SessionTimeoutNotifierDelegate* a_delegate) = 0;
    // Warns a_seconds ahead of the end of the session's life on a_url.
    virtual void NotifyTimeToLive(const QUrl& a_url, int a_seconds) = 0;
    virtual void StopTimeToLiveRequests() = 0;
    // One query of the time to live.
    virtual void requestTimeToLive(const QUrl& a_url) = 0;
};
