// The logon session controller: logs the user on at the gateway's web portal in the model's logon
// view (a QWebView): the logon token (after an OAuth 2.0 access token when the server profile asks
// for one), the signed client data posted into the view, the page bridge as `window.external` in
// every frame, the navigation rules of the logon pages (inspector hand-off, the "/rovir" area that
// establishes the session, redirects to another gateway, new token logons, plain http), the
// network-access settings handed to the model, the hang-up request and the logoff script at the
// session's end.
//
// The view's page is replaced by one of the controller's (navigation decisions, user agent); its
// access manager keeps the shared cookie store of the services' URL loading. Main thread only.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/DoRequest.h>
#include <desktop/DoToken.h>
#include <desktop/ProfileDownloader.h>
#include <desktop/SessionInfoParser.h>
#include <desktop/VpnProfileParser.h>
#include <desktop/WindowExternalObject.h>

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class HeldReply;
class LogonPageBridge;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkReply;
class QIODevice;
class QWebFrame;
class QWebPage;
class QWebView;
class SessionAccessManager;
class SessionWebPage;

extern const char* const kSessionCookieName;           // "ZOROzediru"
extern const char* const kFrameLoadFinishNotification; // "FRAMELOAD_FINISH_NOTIFICATION"
extern const char* const kLogoffScriptPath;            // the administrator's logoff script
extern const char* const kEndscopeApplicationPath;     // "/Applications/Endscope.app"
extern const char* const SessionControllerErrorDomain; // "SessionController"

class SessionController final : public SessionControllerInterface,
                                private WindowExternalProtocol,
                                private DoTokenProtocol,
                                private DoRequestProtocol,
                                private VpnProfileParserProtocol,
                                private SessionInfoParserProtocol,
                                private ProfileDownloaderProtocol {
public:
    SessionController();
    ~SessionController() override;
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override { deactivate(1); }
    void deactivate(uint32_t a_hangupCode) override;
    bool isActive() const override { return m_isActive; }
    void preserveSession() override;
    void setIsActive(bool a_bActive) override { m_isActive = a_bActive; }
    bool sessionEstablished() const override { return m_sessionEstablished; }
    QString sessionId() const override { return m_sid; }
    void performLocalAuthentication() override;
    void fillPassword() override;
    void logout(bool a_bTerminating) override;
    void setLogoffScriptLaunchEnabled(bool a_b) override { m_logoffScriptLaunchEnabled = a_b; }
    void setDoNotWarnAboutLogoffScriptLaunch(bool a_b) override { m_doNotWarnAboutLogoffScriptLaunch = a_b; }
    void setOauth2Flow(std::shared_ptr<OAuth2Flow> a_flow) override { m_oauth2Flow = std::move(a_flow); }

    bool isTokenSupported() const { return m_isTokenSupported; }
    bool isValidSession() const { return m_isValidSession; }
    bool isWebLogonInProgress() const { return m_isWebLogonInProgress; }
    WindowExternalObject& externalObject() { return m_externalObject; }
    QString logoffScriptParams() const { return m_logoffScriptParams; }

    // scheme://host[:port] of a URL, never a path.
    static QString buildServerUrl(const QUrl& a_url);
    // The first "ZOROzediru" cookie's value for the URL (any URL when empty); null when none.
    static QString sessionCookie(const QUrl& a_url);
    // The fifth "z" field of the "Q7_ST" cookie for the URL; null when it has fewer fields.
    static QString maxTimeoutFromCookie(const QUrl& a_url);
    // The hang-up URL of the model's current host for a code (signed decimal).
    QUrl createLogoutURI(uint32_t a_code) const;

    // The redirect test of a navigation (the request's URL and its body); may change the reference.
    bool isPotentialZTGRedirect(const QUrl& a_url, const QByteArray& a_body);
    // The same test without changing the reference.
    bool redirectCandidate(const QUrl& a_url, const QByteArray& a_body) const;

    // The navigation decision for a request of the logon view (true: load it).
    bool decidePolicyForNavigation(QWebFrame* a_frame, const QNetworkRequest& a_request);

    // Where the logoff script and the inspector application live (tests move them).
    void setLogoffScriptPath(const QString& a_path) { m_logoffScriptPath = a_path; }
    void setEndscopePath(const QString& a_path) { m_endscopePath = a_path; }
    // The only folder whose plug-in bundles the logon view loads: the bundle's PlugIns folder.
    void setPlugInsFolder(const QString& a_path) { m_plugInsFolder = a_path; }
    QString plugInsFolder() const { return m_plugInsFolder; }
    // The download question of the inspector alerts (title, text): true for "Download".
    using AskDownload = std::function<bool(const QString& a_title, const QString& a_text)>;
    void setAskDownload(AskDownload a_ask) { m_askDownload = std::move(a_ask); }

    // The access manager's view of a request the logon view sends: the "/rovir" timeout.
    QNetworkRequest willSendRequest(const QNetworkRequest& a_request, const QByteArray& a_body);
    void resourceFinished(QNetworkReply* a_reply);

private:
    friend class SessionWebPage;
    friend class SessionAccessManager;
    friend class HeldReply;

    // WindowExternalProtocol
    void WebLogonNotifyUser() override;
    void WebLogonResetSession() override;
    void WebLogonClearSession() override;
    void WebLogonAuthFailure() override;
    void WebLogonLocalAuthRequired() override;
    int getLocalAuthCurrentState() override { return m_localAuthCurrentState; }
    // DoTokenProtocol
    void DoTokenSuccessful(DoToken* a_token, const QMap<QString, QString>& a_info) override;
    void DoTokenFailed(DoToken* a_token, const NSError& a_error) override;
    // DoRequestProtocol
    void DoRequestSuccessful(DoRequest* a_request, const QByteArray& a_data) override;
    void DoRequestFailed(DoRequest* a_request, const NSError& a_error) override;
    // VpnProfileParserProtocol
    void VpnProfileParserSuccessful(QVariantMap& a_settings) override;
    void VpnProfileParserFailed(const NSError& a_error) override;
    // SessionInfoParserProtocol
    void SessionInfoParserSuccessful(const QMap<QString, QString>& a_info) override;
    void SessionInfoParserFailed(const NSError& a_error) override;
    // ProfileDownloaderProtocol
    void ProfileDownloaderSuccessful(const QUrl& a_server, std::unique_ptr<Profile> a_profile) override;
    void ProfileDownloaderFailed(const QUrl& a_server, const NSError& a_error) override;

    void postNotification(int a_state, bool a_bNow = false);
    void postNotificationWithError(int a_state, const NSError& a_error);
    void doTokenWithOAuth(const QUrl& a_server, const std::shared_ptr<Profile>& a_profile);
    void performOAuth2FlowIfConfigured(std::function<void(const QString&, bool)> a_completion,
                                       const std::shared_ptr<Profile>& a_profile);
    void sessionEstablishedAt(const QUrl& a_url);
    void onSessionDisconnect(uint32_t a_code);
    void mayBeExecuteLogoffApplication(uint32_t a_code);
    void handOverToInspector(const QUrl& a_url);
    void openInBrowser(const QUrl& a_url);
    void retryConnection(const QUrl& a_url);
    void loadInMainFrame(const QUrl& a_url);
    // The rules after the redirect test (new token logon, error page, plain http): true to load.
    bool rulesAfterRedirectTest(const QUrl& a_url, bool& a_bDecided);
    // A request of the logon view as its access manager sends it (a navigation under the
    // redirect test is held).
    QNetworkReply* createViewRequest(SessionAccessManager& a_manager, int a_op, const QNetworkRequest& a_request,
                                     QIODevice* a_data);
    void viewAuthenticationChallenge(QNetworkReply* a_reply, QAuthenticator* a_auth, const QNetworkProxy* a_proxy);
    void didFailProvisionalLoad(QWebFrame* a_frame, int a_code, const QString& a_description, const QUrl& a_url);
    void endHeldNavigation(bool a_bUse);
    QWebView* webView() const;
    void attachView();
    void invalidateLAContext();
    void setPasswordPolicy();
    void loadSavedPassword();
    void keepPasswordAfterLogon();
    void deleteKeychainDataForAccount(const QString& a_host);

    QObject m_context; // main-thread calls that must not outlive the controller
    class BridgeModel;
    std::unique_ptr<BridgeModel> m_bridgeModel;
    WindowExternalObject m_externalObject;
    QPointer<LogonPageBridge> m_pageBridge; // the page's child
    QPointer<SessionWebPage> m_page;
    DoToken m_token;
    VpnProfileParser m_vpnProfileParser;
    SessionInfoParser m_sessionInfoParser;
    DoRequest m_doRequest;
    std::unique_ptr<ProfileDownloader> m_redirectDownloader;
    StandaloneModelProtocol* m_model = nullptr;
    std::shared_ptr<OAuth2Flow> m_oauth2Flow;
    std::shared_ptr<Profile> m_lastZTGRedirectProfile;

    bool m_isActive = false;
    bool m_isValidSession = false;
    bool m_isTokenSupported = false;
    bool m_sessionEstablished = false;
    bool m_isWebLogonInProgress = false;
    bool m_logoffScriptLaunchEnabled = false;
    bool m_doNotWarnAboutLogoffScriptLaunch = false;
    std::atomic<int> m_localAuthCurrentState{-1}; // also set by the Touch ID reply
    QString m_sid;
    QString m_logoffScriptParams;
    QUrl m_lastURL;
    QNetworkRequest m_cReq;
    QUrl m_redirectRequest;
    QUrl m_pendingNavigation;        // accepted by the policy, tested when its load is sent
    QPointer<HeldReply> m_heldReply; // the held load (the page owns it)
    QString m_logoffScriptPath;
    QString m_endscopePath;
    QString m_plugInsFolder;
    AskDownload m_askDownload;
    std::unique_ptr<class RetryConnection> m_retry;
    bool m_saveToKeyChain = false;
    bool m_saveToMemory = false;
    std::unique_ptr<class LAContext> m_laContext;
    struct LocalAuthGuard; // lets a Touch ID reply from another thread find the controller
    std::shared_ptr<LocalAuthGuard> m_localAuthGuard;
};

// The text as a single-quoted JavaScript string literal's content: backslash, both quotes, the
// control characters and the two line separators escaped.
QString escapedJavaScriptString(const QString& a_text);
