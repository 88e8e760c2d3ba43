// The desktop client's application delegate and the controller of its main window: owns the
// status menu, turns the connection model's states into ten UI states (status line, mode item,
// prompts in the main window), the user's menu choices into client modes, lists the servers,
// chooses the first mode at start, opens the OAuth 2.0 authorization page, keeps the session's
// time to live fresh while the menu is used and keeps the main window's position. It lives for
// the whole run. Main thread only; model notifications from other threads are handed over by
// MultiThread_WindowController.
#pragma once

#include <deskgate/StandaloneModel.h>
#include <deskgate/shell/AppDelegate.h>
#include <deskgate/windows/CaptivePortalWindowController.h>
#include <deskgate/windows/MessageView.h>

#include <desktop/MultiThread.h>
#include <desktop/OAuth2/OAuth2Flow.h>

#include <QDateTime>
#include <QMessageBox> // the captive-portal window's header keeps a QPointer to one
#include <QRect>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <memory>

class ChangeServerPermissionController;
class GatewaysManagementWindowController;
class varo_DetailsController;
class varo_LogWindowController;
class varo_PreferencesController;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class QWebView;
class QWidget;
class VaroStatusItem;
class varo_StartupScreenController;

Q_DECLARE_METATYPE(std::shared_ptr<ProfileServerItem>)

// Menu items carry the integer tag of their window description.
void setMenuItemTag(QAction* a_item, int a_tag);
int menuItemTag(const QAction* a_item);
// The first item of the menu with the tag; null when none.
QAction* menuItemWithTag(const QMenu* a_menu, int a_tag);

// Tags of the status menu and the application menu.
enum : int {
    kTagModeConnect = 1,
    kTagModeDisconnect = 2,
    kTagStatusLine = 10,
    kTagSessionClock = 11,
    kTagAbout = 99,
    kTagQuit = 100,
    kTagAppMenuAbout = 71,
    kTagAppMenuHide = 72,
    kTagAppMenuQuit = 73,
    kTagManageServers = 8888,
    kTagServer = 9999,
};

// The prompts of the main window (the "key" of their user information).
enum : int { kPromptUntrustedServer = 1, kPromptUpdateOffered = 5, kPromptDownloading = 6, kPromptInstalling = 7 };

class VaroClientAppDelegate final : public MultiThread_WindowController,
                                    public VaroClientAppDelegateInterface,
                                    public MessageViewDelegate,
                                    public StandaloneModelSessionDelegate,
                                    public OAuth2FlowDelegate,
                                    public CaptivePortalWindowControllerDelegate {
public:
    // Builds the menu, the main window, the About window and the window controllers, and
    // observes the model, the preferences and the logon pages.
    VaroClientAppDelegate();
    ~VaroClientAppDelegate() override;
    VaroClientAppDelegate(const VaroClientAppDelegate&) = delete;
    VaroClientAppDelegate& operator=(const VaroClientAppDelegate&) = delete;

    // Application callbacks.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The user started the client again (the platform's Dock click).
    bool applicationShouldHandleReopen(bool a_hasVisibleWindows);
    // True: terminate now; false: cancel.
    bool applicationShouldTerminate() const;
    void applicationWillTerminate();

    // Model, preferences and frame loads.
    void processNotification(const foundation::UNotificationRef& a_notification) override;
    void onUserPreferencesChanged(const foundation::UNotification& a_notification);
    void onFrameLoadFinished(const foundation::UNotification& a_notification);

    // VaroClientAppDelegateInterface
    StandaloneModel* model() const override { return m_model; }
    void switchClientMode(int32_t a_mode) override;
    void enableDisableModeButtons(bool a_enable) override;
    void act_ShowLogs(QObject* a_sender) override;
    void changeServer(const std::shared_ptr<ProfileServerItem>& a_server) override;
    void startupScreenLifespanDidEnd() override;
    void setShowStatusBarIcon(bool a_show) override;
    QRect getMenuBarIconOnScreenLocation() const override;

    // Mode and status line.
    void act_SwitchClientMode(QAction* a_sender);
    void updateUIForMode(int32_t a_mode);
    int32_t state() const { return m_state; }
    void setState(int32_t a_state);
    // The status line for the UI state and the profiles as they are now.
    QString statusLine() const;
    void updateStatusDisplayUI();
    void tryStartingAppOperationally();
    bool isAutoConnectEnabled() const;
    void updateModeButtonsState();
    void switchToLogoutModeUpdatingUIImmediately();

    // Servers.
    std::shared_ptr<Profile> getProfileAsPerMode() const;
    void loadServersList();
    void loadServersListFromProfile(const Profile* a_profile);
    void removeServersListFromMenu();
    void selectCurrentServerInMenu();
    std::shared_ptr<ProfileServerItem> GetLastServer() const;
    void act_ServerChanged(QAction* a_sender);

    // Main window.
    void showView(QWidget* a_view, QWidget* a_firstResponder);
    void setOutputBoxContentView(QWidget* a_view, QWidget* a_firstResponder);
    QWidget* getOutputBoxContentView() const;
    void hideView();
    void hideCaptiveViews();
    void showMainWindow(bool a_closable);
    void closeMainWindow();
    void mainWindowCloseBtnAction();
    void showStartupWindow();

    // Menu actions.
    void act_ShowPreferences(QObject* a_sender);
    void act_ShowManageServers(QObject* a_sender);
    void act_ShowDetails(QObject* a_sender);
    void act_ShowAbout(QObject* a_sender);
    void act_Quit(QObject* a_sender);
    void act_AuthenticateCaptiveNetwork(QObject* a_sender);
    void act_IgnoreCaptiveNetwork(QObject* a_sender);

    // MessageViewDelegate
    void messageViewFirstClick(const QVariant& a_userInfo) override;
    void messageViewSecondClick(const QVariant& a_userInfo) override;

    // OAuth 2.0 (the model's flow delegate; called on the flow's thread).
    bool oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow* a_pFlow, const QString& a_url) override;
    bool oauth2OpenUrl(const QUrl& a_url);
    void oauth2FlowCloseBrowserWindow(OAuth2Flow* a_pFlow) override;
    void oauth2CloseAuthWindow() {}
    void onOAuth2FlowInProgress();
    void onOAuth2FlowComplete();

    // StandaloneModelSessionDelegate
    void standaloneModelRefreshTimeToLiveFailedReason(StandaloneModelProtocol* a_model, int32_t a_reason) override;

    // CaptivePortalWindowControllerDelegate
    void frameDidFinishLoad(CaptivePortalWindowController* a_sender) override;
    void frameBeforeNavigate(CaptivePortalWindowController*) override {}
    // The captive-portal window's title and first page.
    QString captivePortalTitle() const;
    static QUrl captivePortalStartUrl();

    // Status item.
    QMenu* applicationContextMenu() const { return m_contextMenu.get(); }
    VaroStatusItem* statusBarItem() const { return m_statusBarItem.get(); }
    void menuWillOpen();
    void refreshTimeToLive();
    QDateTime lastTimeToLiveUpdate() const { return m_lastTimeToLiveUpdate; }
    void setLastTimeToLiveUpdate(const QDateTime& a_date) { m_lastTimeToLiveUpdate = a_date; }

    // Session clock.
    void startTimer();
    void stopTimer();
    void timerFired();
    bool isTimerRunning() const { return m_timer != nullptr; }
    int32_t secondsSinceStart() const { return m_secondsSinceStart; }
    // The clock's text for r seconds left.
    static QString remainingTimeText(qint64 a_remaining);

    // Customization.
    void refreshApp();
    void applayCustomization();
    void setAboutLink(const QString& a_link);
    void hideQuitMenuInAlwaysConnected();

    // The window description's parts.
    QWidget* mainWindow() const;
    QFrame* out_ContentBox() const { return m_contentBox; }
    QWebView* out_SessionView() const { return m_sessionView; }
    QWidget* out_CaptivePortalView() const { return m_captivePortalView; }
    QLabel* out_ServerNameField() const { return m_serverNameField; }
    QWidget* out_AboutWindow() const { return m_aboutWindow.get(); }
    QMenuBar* out_MainMenu() const { return m_mainMenu; }
    MessageView* msgView() const { return m_msgView; }
    varo_StartupScreenController* startupScreenController() const { return m_startupScreenController.get(); }
    ChangeServerPermissionController* changeServerPermissionController() const
    {
        return m_changeServerPermissionController.get();
    }
    varo_PreferencesController* preferencesController() const { return m_preferencesController.get(); }
    varo_DetailsController* detailsController() const { return m_detailsController.get(); }
    varo_LogWindowController* logWindowController() const { return m_logWindowController.get(); }
    GatewaysManagementWindowController* gatewaysManagementWindowController() const
    {
        return m_gatewaysManagementWindowController.get();
    }
    CaptivePortalWindowController* captivePortalWindowController() const
    {
        return m_captivePortalWindowController.get();
    }

    // The defaults key of the main window's top-left point.
    static const char* const kWindowPositionKey;     // "varo_ClientWindowPosition"
    static const char* const kBringWindowToFrontKey; // "Varo_BringWindowToFrontForUserInteraction"

private:
    class MainWindow;

    void buildContextMenu();
    void buildMainWindow();
    void buildAboutWindow();
    void placeMainWindow();
    void saveMainWindowPosition();
    void handleModelState(const foundation::UNotification& a_notification, int a_state);
    void showPrompt(int a_prompt, const QVariantMap& a_modelInfo);
    bool oauth2InProgress() const;
    bool alwaysConnected() const;
    static void activateApplication();

    StandaloneModel* m_model = nullptr;
    std::unique_ptr<QMenu> m_contextMenu;
    QAction* m_statusLineItem = nullptr;
    QAction* m_modeItem = nullptr;
    int32_t m_serverItemsStartingIndexInMenu = 3;
    std::unique_ptr<VaroStatusItem> m_statusBarItem;
    std::unique_ptr<MainWindow> m_mainWindow;
    QMenuBar* m_mainMenu = nullptr; // the main window's
    QMenu* m_applicationMenu = nullptr;
    QLabel* m_serverNameField = nullptr;
    QFrame* m_contentBox = nullptr;
    // The box's views: the box owns them.
    QWebView* m_sessionView = nullptr;
    QWidget* m_captivePortalView = nullptr;
    MessageView* m_msgView = nullptr;
    std::unique_ptr<QWidget> m_aboutWindow;
    std::unique_ptr<varo_PreferencesController> m_preferencesController;
    std::unique_ptr<varo_DetailsController> m_detailsController;
    std::unique_ptr<varo_LogWindowController> m_logWindowController;
    std::unique_ptr<GatewaysManagementWindowController> m_gatewaysManagementWindowController;
    std::unique_ptr<CaptivePortalWindowController> m_captivePortalWindowController;
    std::unique_ptr<ChangeServerPermissionController> m_changeServerPermissionController;
    std::unique_ptr<varo_StartupScreenController> m_startupScreenController;
    std::unique_ptr<QTimer> m_timer;
    int32_t m_secondsSinceStart = 0;
    int32_t m_state = 0;
    QDateTime m_lastTimeToLiveUpdate;
};
