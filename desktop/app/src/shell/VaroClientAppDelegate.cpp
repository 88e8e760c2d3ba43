#include <deskgate/shell/VaroClientAppDelegate.h>
#include <deskgate/windows/WindowSupport.h>

#include <deskgate/SessionController.h>
#include <deskgate/shell/DockIconManager.h>
#include <deskgate/shell/StatusItemView.h>
#include <deskgate/windows/BundleImage.h>
#include <deskgate/windows/ChangeServerPermissionController.h>
#include <deskgate/windows/LinkTextField.h>
#include <deskgate/windows/SplashScreenController.h>
#include <deskgate/windows/ViewTag.h>
#include <deskgate/windows/GatewaysManagementWindowController.h>
#include <deskgate/windows/varo_DetailsController.h>
#include <deskgate/windows/varo_LogWindowController.h>
#include <deskgate/windows/varo_PreferencesController.h>
#include <deskgate/windows/WelcomeScreenController.h>

#include <desktop/CaptivePortal.h>
#include <desktop/NetworkManager.h>
#include <desktop/UserPreference.h>

#include <oauth2/oauth2.h>

#include <base/UErrorLog.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QHBoxLayout>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebView>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>

extern char** environ;

const char* const VaroClientAppDelegate::kWindowPositionKey = "varo_ClientWindowPosition";
const char* const VaroClientAppDelegate::kBringWindowToFrontKey = "Varo_BringWindowToFrontForUserInteraction";

namespace {

const char* const kFn = "VaroClientAppDelegate";
const char* const kTagProperty = "varoTag";
// The captive-portal window's start page when the probe address is no URL.
const char* const kCaptivePortalFallbackUrl = "https://www.v7adivirev.com/";
constexpr int kBoxInset = 4;
constexpr qint64 kMaxSessionClock = 604800;
constexpr qint64 kTimeToLiveRefreshSeconds = 60;

QString menuText(const char* a_key)
{
    return varoLocalizedStringForKey(QString::fromUtf8(a_key), QStringLiteral("status bar menu"));
}

QString buttonCaption(const char* a_key)
{
    return varoLocalizedStringForKey(QString::fromUtf8(a_key), QStringLiteral("button caption"));
}

QString displayName()
{
    return varoMainBundleElement(QStringLiteral("CFBundleDisplayName"));
}

// The string value of the first element of that name in the client profile's customization.
} // namespace

void setMenuItemTag(QAction* a_item, int a_tag)
{
    a_item->setProperty(kTagProperty, a_tag);
}

int menuItemTag(const QAction* a_item)
{
    return a_item != nullptr ? a_item->property(kTagProperty).toInt() : 0;
}

QAction* menuItemWithTag(const QMenu* a_menu, int a_tag)
{
    if (a_menu == nullptr)
        return nullptr;
    for (QAction* item : a_menu->actions())
        if (menuItemTag(item) == a_tag)
            return item;
    return nullptr;
}

// The main window: its close button goes to the delegate, which decides; closing it from the
// code closes it.
class VaroClientAppDelegate::MainWindow final : public QWidget {
public:
    explicit MainWindow(VaroClientAppDelegate& a_owner) : m_owner(a_owner) {}

protected:
    void closeEvent(QCloseEvent* a_event) override
    {
        if (!a_event->spontaneous()) {
            a_event->accept();
            return;
        }
        a_event->ignore();
        if (windowFlags().testFlag(Qt::WindowCloseButtonHint))
            m_owner.mainWindowCloseBtnAction();
    }

private:
    VaroClientAppDelegate& m_owner;
};

// --- start and end -----------------------------------------------------------------------------

VaroClientAppDelegate::VaroClientAppDelegate()
{
    setupThreadingSupport();
    buildContextMenu();
    buildMainWindow();
    buildAboutWindow();
    m_preferencesController = std::make_unique<varo_PreferencesController>(this);
    m_detailsController = std::make_unique<varo_DetailsController>(this);
    m_logWindowController = std::make_unique<varo_LogWindowController>(this);
    m_gatewaysManagementWindowController = std::make_unique<GatewaysManagementWindowController>(this);
    m_captivePortalWindowController = std::make_unique<CaptivePortalWindowController>();
    m_changeServerPermissionController = std::make_unique<ChangeServerPermissionController>(this);

    auto& center = foundation::UNotificationCenter::defaultCenter();
    center.addObserver(this, QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1));
    center.addObserver(this, QString::fromLatin1(USER_PREFERENCES_NOTIFICATION));
    center.addObserver(this, QString::fromLatin1(kFrameLoadFinishNotification));

    // awakeFromNib
    m_msgView = new MessageView(QRect(), m_contentBox);
    m_msgView->hide();
    placeMainWindow();
    setAboutLink(varoMainBundleElement(QStringLiteral("VAROAboutLink")));
}

VaroClientAppDelegate::~VaroClientAppDelegate()
{
    stopObserving();
    stopTimer();
    m_startupScreenController.reset();
    m_statusBarItem.reset();
    m_changeServerPermissionController.reset();
    if (m_captivePortalWindowController)
        m_captivePortalWindowController->setDelegate(nullptr);
    m_captivePortalWindowController.reset();
    m_gatewaysManagementWindowController.reset();
    m_logWindowController.reset();
    m_detailsController.reset();
    m_preferencesController.reset();
    if (m_model != nullptr) {
        if (m_model->oauth2FlowDelegate() == this)
            m_model->setOauth2FlowDelegate(nullptr);
        if (m_model->sessionDelegate() == this)
            m_model->setSessionDelegate(nullptr);
        if (m_model->webViewObject() == m_sessionView)
            m_model->setWebViewObject(nullptr);
    }
}

void VaroClientAppDelegate::buildContextMenu()
{
    m_contextMenu = std::make_unique<QMenu>();
    QMenu* menu = m_contextMenu.get();
    m_statusLineItem = menu->addAction(menuText("VPN: Off"));
    setMenuItemTag(m_statusLineItem, kTagStatusLine);
    m_statusLineItem->setEnabled(false);
    m_modeItem = menu->addAction(menuText("Turn VPN On"));
    setMenuItemTag(m_modeItem, kTagModeConnect);
    QObject::connect(m_modeItem, &QAction::triggered, this, [this] { act_SwitchClientMode(m_modeItem); });
    menu->addSeparator();
    menu->addSeparator();
    QAction* manage = menu->addAction(menuText("Manage VPN Servers..."));
    setMenuItemTag(manage, kTagManageServers);
    QObject::connect(manage, &QAction::triggered, this, [this] { act_ShowManageServers(nullptr); });
    menu->addSeparator();
    QAction* preferences = menu->addAction(menuText("Preferences..."));
    setMenuItemTag(preferences, -1);
    QObject::connect(preferences, &QAction::triggered, this, [this] { act_ShowPreferences(nullptr); });
    QAction* details = menu->addAction(menuText("View Details..."));
    setMenuItemTag(details, -1);
    QObject::connect(details, &QAction::triggered, this, [this] { act_ShowDetails(nullptr); });
    QAction* about =
        menu->addAction(QStringLiteral("%1 %2%3").arg(menuText("About"), displayName(), QStringLiteral("...")));
    setMenuItemTag(about, kTagAbout);
    QObject::connect(about, &QAction::triggered, this, [this] { act_ShowAbout(nullptr); });
    menu->addSeparator();
    QObject::connect(menu, &QMenu::aboutToShow, this, [this] { menuWillOpen(); });
}

void VaroClientAppDelegate::buildMainWindow()
{
    m_mainWindow = std::make_unique<MainWindow>(*this);
    m_mainWindow->setObjectName(QStringLiteral("mainWindow"));
    auto* layout = new QVBoxLayout(m_mainWindow.get());
    m_mainMenu = new QMenuBar(m_mainWindow.get());
    m_applicationMenu = m_mainMenu->addMenu(displayName());
    struct AppItem {
        int tag;
        const char* key;
    };
    for (const AppItem& entry :
         {AppItem{kTagAppMenuAbout, "About"}, AppItem{kTagAppMenuHide, "Hide"}, AppItem{kTagAppMenuQuit, "Quit"}}) {
        QAction* item = m_applicationMenu->addAction(QStringLiteral("%1 %2").arg(menuText(entry.key), displayName()));
        setMenuItemTag(item, entry.tag);
        if (entry.tag == kTagAppMenuAbout)
            QObject::connect(item, &QAction::triggered, this, [this] { act_ShowAbout(nullptr); });
        else if (entry.tag == kTagAppMenuHide)
            QObject::connect(item, &QAction::triggered, this, [this] { closeMainWindow(); });
        else
            QObject::connect(item, &QAction::triggered, this, [this] { act_Quit(nullptr); });
    }
    layout->setMenuBar(m_mainMenu);
    m_serverNameField = new QLabel(m_mainWindow.get());
    m_serverNameField->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_serverNameField);
    m_contentBox = new QFrame(m_mainWindow.get());
    m_contentBox->setFrameShape(QFrame::StyledPanel);
    m_contentBox->setMinimumSize(560, 400);
    layout->addWidget(m_contentBox, 1);
    m_sessionView = new QWebView(m_contentBox);
    m_sessionView->hide();
    // The captive-network view: sign in to the network's portal, or leave it.
    m_captivePortalView = new QWidget(m_contentBox);
    auto* captiveLayout = new QVBoxLayout(m_captivePortalView);
    auto* captiveText = new QLabel(varoLocalizedStringForKey(QStringLiteral("This network requires you to sign in."),
                                                             QStringLiteral("captive network")),
                                   m_captivePortalView);
    captiveText->setAlignment(Qt::AlignCenter);
    captiveText->setWordWrap(true);
    captiveLayout->addWidget(captiveText, 1);
    auto* captiveButtons = new QHBoxLayout();
    auto* authenticate = new QPushButton(buttonCaption("Authenticate"), m_captivePortalView);
    auto* ignore = new QPushButton(buttonCaption("Ignore"), m_captivePortalView);
    QObject::connect(authenticate, &QPushButton::clicked, this, [this] { act_AuthenticateCaptiveNetwork(nullptr); });
    QObject::connect(ignore, &QPushButton::clicked, this, [this] { act_IgnoreCaptiveNetwork(nullptr); });
    captiveButtons->addStretch(1);
    captiveButtons->addWidget(ignore);
    captiveButtons->addWidget(authenticate);
    captiveLayout->addLayout(captiveButtons);
    m_captivePortalView->hide();
    m_mainWindow->setWindowTitle(displayName());
    m_mainWindow->resize(m_mainWindow->sizeHint());
}

void VaroClientAppDelegate::buildAboutWindow()
{
    m_aboutWindow = std::make_unique<QWidget>();
    m_aboutWindow->setObjectName(QStringLiteral("aboutWindow"));
    auto* layout = new QVBoxLayout(m_aboutWindow.get());
    auto* icon = new QLabel(m_aboutWindow.get());
    setViewTag(icon, 1001);
    icon->setAlignment(Qt::AlignCenter);
    const QPixmap image = varoBundleImage(QStringLiteral("VaroClientAppIcon.icns"));
    if (!image.isNull())
        icon->setPixmap(image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* name = new QLabel(displayName(), m_aboutWindow.get());
    setViewTag(name, 1002);
    auto* version = new QLabel(
        QStringLiteral("%1 %2").arg(varoLocalizedStringForKey(QStringLiteral("Version"), QStringLiteral("about box")),
                                    varoMainBundleElement(QStringLiteral("CFBundleVersion"))),
        m_aboutWindow.get());
    setViewTag(version, 1003);
    auto* copyright =
        new QLabel(varoMainBundleElement(QStringLiteral("NSHumanReadableCopyright")), m_aboutWindow.get());
    setViewTag(copyright, 1004);
    auto* link = new LinkTextField(m_aboutWindow.get());
    setViewTag(link, 1005);
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    for (QLabel* label : std::initializer_list<QLabel*>{name, version, copyright, link}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    for (QWidget* view : std::initializer_list<QWidget*>{icon, name, version, copyright, link})
        layout->addWidget(view);
    m_aboutWindow->setWindowTitle(QStringLiteral("%1 %2").arg(menuText("About"), displayName()));
}

void VaroClientAppDelegate::placeMainWindow()
{
    const QByteArray stored = QSettings().value(QString::fromLatin1(kWindowPositionKey)).toByteArray();
    if (stored.size() == 2 * static_cast<int>(sizeof(double))) {
        double point[2];
        std::memcpy(point, stored.constData(), sizeof(point));
        if (std::isfinite(point[0]) && std::isfinite(point[1]) && std::fabs(point[0]) < 1e6 &&
            std::fabs(point[1]) < 1e6) {
            m_mainWindow->move(static_cast<int>(std::lround(point[0])), static_cast<int>(std::lround(point[1])));
            return;
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->geometry();
    const QSize size = m_mainWindow->frameGeometry().size();
    m_mainWindow->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void VaroClientAppDelegate::saveMainWindowPosition()
{
    const QPoint topLeft = m_mainWindow->pos();
    const double point[2] = {static_cast<double>(topLeft.x()), static_cast<double>(topLeft.y())};
    QSettings settings;
    settings.setValue(QString::fromLatin1(kWindowPositionKey),
                      QByteArray(reinterpret_cast<const char*>(point), sizeof(point)));
    settings.sync();
}

void VaroClientAppDelegate::applicationWillFinishLaunching()
{
    if (UserPreference::preferenceForKey(QString::fromLatin1(kPrefDoNotShowWelcomeScreenOnStart)) == QLatin1String("0"))
        m_startupScreenController = std::make_unique<varo_WelcomeScreenController>(this);
    else if (UserPreference::preferenceForKey(QString::fromLatin1(kPrefDoNotShowSplashScreenOnStart)) ==
             QLatin1String("0"))
        m_startupScreenController = std::make_unique<varo_SplashScreenController>(this);
    if (m_startupScreenController)
        showStartupWindow();
}

void VaroClientAppDelegate::applicationDidFinishLaunching()
{
    QSettings settings;
    settings.setValue(QStringLiteral("NSDisabledCharacterPaletteMenuItem"), true);
    if (!settings.contains(QString::fromLatin1(kBringWindowToFrontKey)))
        settings.setValue(QString::fromLatin1(kBringWindowToFrontKey), true);
    settings.sync();
}

bool VaroClientAppDelegate::applicationShouldHandleReopen(bool a_hasVisibleWindows)
{
    if (a_hasVisibleWindows) {
        if (m_mainWindow->isMinimized() || m_mainWindow->isVisible()) {
            m_mainWindow->showNormal();
            m_mainWindow->raise();
            m_mainWindow->activateWindow();
        }
        return true;
    }
    if (m_model == nullptr || m_model->mode() == StandaloneModelModeAutoconnect)
        return false;
    switchClientMode(StandaloneModelModeConnect);
    updateUIForMode(m_model->mode());
    return true;
}

bool VaroClientAppDelegate::applicationShouldTerminate() const
{
    if (m_model == nullptr)
        return true;
    if (m_model->autoUpgradeRestartRequested() || m_model->powerOffEventReceived())
        return true;
    return !m_model->alwaysConnectedModeEnabled();
}

void VaroClientAppDelegate::applicationWillTerminate()
{
    saveMainWindowPosition();
    setShowStatusBarIcon(false);
    if (m_model != nullptr)
        m_model->close();
    OAuth2SetLogFunction(nullptr, 4);
}

// --- notifications -----------------------------------------------------------------------------

void VaroClientAppDelegate::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    const QString& name = a_notification->name;
    if (name == QLatin1String(USER_PREFERENCES_NOTIFICATION)) {
        onUserPreferencesChanged(*a_notification);
        return;
    }
    if (name == QLatin1String(kFrameLoadFinishNotification)) {
        onFrameLoadFinished(*a_notification);
        return;
    }
    if (name != QLatin1String(STANDALONE_MODEL_NOTIFICATION_V1))
        return;
    const QVariant state = a_notification->userInfo.value(QString::fromLatin1(StandaloneModelStateKey));
    if (!state.isValid())
        return;
    handleModelState(*a_notification, state.toInt());
}

void VaroClientAppDelegate::handleModelState(const foundation::UNotification& a_notification, int a_state)
{
    switch (a_state) {
    case kModelStartupFinished:
        setState(0);
        refreshApp();
        tryStartingAppOperationally();
        break;
    case kModelCreated:
        m_model = static_cast<StandaloneModel*>(const_cast<void*>(a_notification.object));
        if (m_model != nullptr) {
            m_model->setWebViewObject(m_sessionView);
            m_model->setOauth2FlowDelegate(this);
        }
        updateModeButtonsState();
        break;
    case kModelProfileDownloadFailed:
    case kModelSessionFailed:
    case kModelTunnelFailed:
        setState(0);
        break;
    case kModelUntrustedServer:
        setState(9);
        showPrompt(kPromptUntrustedServer, a_notification.userInfo);
        break;
    case kModelInsideEnterprise:
        closeMainWindow();
        setState(5);
        if (QAction* item = menuItemWithTag(m_contextMenu.get(), kTagModeDisconnect)) {
            item->setText(
                varoLocalizedStringForKey(QStringLiteral("Turn VPN On"), QStringLiteral("Connect menu item")));
            setMenuItemTag(item, kTagModeConnect);
        }
        break;
    case kModelLogonInProgress:
        if (m_model != nullptr && m_model->mode() != StandaloneModelModeLogin)
            updateUIForMode(StandaloneModelModeConnect);
        setState(2);
        break;
    case kModelLoggedOn:
    case kModelTunnelOff:
        setState(4);
        closeMainWindow();
        m_secondsSinceStart = 0;
        startTimer();
        break;
    case kModelLogonNeedsUser:
        setState(9);
        break;
    case kModelLoggedOut:
        setState(0);
        m_secondsSinceStart = 0;
        stopTimer();
        break;
    case kModelSystemSleeps:
        m_secondsSinceStart = 0;
        stopTimer();
        break;
    case kModelTunnelConnecting:
        setState(2);
        break;
    case kModelTunnelConnected:
        setState(1);
        closeMainWindow();
        break;
    case kModelTunnelReconnecting:
        setState(3);
        break;
    case kModelCurrentServerChanged: {
        updateStatusDisplayUI();
        // The model is the notification's object: only ours is asked.
        const bool ours = a_notification.object == static_cast<const void*>(m_model);
        enableDisableModeButtons(ours && m_model != nullptr && m_model->currentServer() != nullptr);
        break;
    }
    case kModelServerListChanged:
        updateStatusDisplayUI();
        refreshApp();
        break;
    case kModelUpdateOffered:
        setState(6);
        showPrompt(kPromptUpdateOffered, a_notification.userInfo);
        break;
    case kModelUpdateDownloading:
        showPrompt(kPromptDownloading, a_notification.userInfo);
        break;
    case kModelUpdateInstalling:
        showPrompt(kPromptInstalling, a_notification.userInfo);
        break;
    case kModelNoUpdate:
    case kModelUpdateInstalled:
    case kModelUpdateFailed:
        hideView();
        setState(0);
        break;
    case 32:
    case kModelConnectivityBack:
        hideCaptiveViews();
        break;
    case kModelCaptivePortal:
        setState(8);
        break;
    case kModelNoConnectivity:
        setState(7);
        break;
    case kModelOAuth2Waiting:
        onOAuth2FlowInProgress();
        break;
    case kModelOAuth2Finished:
        onOAuth2FlowComplete();
        break;
    default:
        break;
    }
}

void VaroClientAppDelegate::onUserPreferencesChanged(const foundation::UNotification& a_notification)
{
    if (a_notification.name != QLatin1String(USER_PREFERENCES_NOTIFICATION))
        return;
    if (UserPreference::isAutoConnectEnabledNotification(a_notification))
        updateModeButtonsState();
}

void VaroClientAppDelegate::onFrameLoadFinished(const foundation::UNotification& a_notification)
{
    if (a_notification.name != QLatin1String(kFrameLoadFinishNotification))
        return;
    showView(m_sessionView, m_sessionView);
}

// --- mode and status line ----------------------------------------------------------------------

bool VaroClientAppDelegate::oauth2InProgress() const
{
    if (m_model == nullptr)
        return false;
    const auto flow = m_model->oauth2Flow();
    return flow && flow->inProgress();
}

bool VaroClientAppDelegate::alwaysConnected() const
{
    return m_model != nullptr && m_model->alwaysConnectedModeEnabled();
}

void VaroClientAppDelegate::switchClientMode(int32_t a_mode)
{
    if (m_model == nullptr)
        return;
    if ((a_mode == m_model->mode() || !m_model->currentServer()) && !oauth2InProgress())
        return;
    if (a_mode < StandaloneModelModeAutoconnect || a_mode > StandaloneModelModeLogout) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "act_SwitchClientMode, undefined work mode!!!, %1", a_mode);
        a_mode = StandaloneModelModeDisconnect;
        if (alwaysConnected())
            return;
    }
    if (a_mode == StandaloneModelModeDisconnect) {
        m_model->updateTunnelDisconnectedByUser(QStringLiteral("TRUE"));
        if (!m_model->isValidSession()) {
            switchClientMode(StandaloneModelModeLogout);
            return;
        }
        if (alwaysConnected())
            return;
        closeMainWindow();
    }
    updateUIForMode(a_mode);
    m_model->setMode(a_mode);
}

void VaroClientAppDelegate::act_SwitchClientMode(QAction* a_sender)
{
    if (m_model != nullptr && m_model->lockedModeEnabled() && !oauth2InProgress())
        return;
    switchClientMode(menuItemTag(a_sender));
}

void VaroClientAppDelegate::updateUIForMode(int32_t a_mode)
{
    QAction* item = menuItemWithTag(m_contextMenu.get(), kTagModeConnect);
    if (item == nullptr)
        item = menuItemWithTag(m_contextMenu.get(), kTagModeDisconnect);
    if (item == nullptr)
        return;
    const QString turnOn = menuText("Turn VPN On");
    const QString turnOff =
        varoLocalizedStringForKey(QStringLiteral("Turn VPN Off"), QStringLiteral("Disconnect menu item"));
    switch (a_mode) {
    case StandaloneModelModeAutoconnect:
        if (m_state == 5 || m_state == 7 || m_state == 8) {
            item->setText(turnOn);
            setMenuItemTag(item, kTagModeConnect);
        } else {
            item->setText(turnOff);
            setMenuItemTag(item, kTagModeDisconnect);
        }
        break;
    case StandaloneModelModeConnect:
        item->setText(turnOff);
        setMenuItemTag(item, kTagModeDisconnect);
        break;
    case StandaloneModelModeDisconnect:
    case StandaloneModelModeLogout:
        item->setText(turnOn);
        setMenuItemTag(item, kTagModeConnect);
        break;
    default:
        break;
    }
    if (oauth2InProgress()) {
        if (m_model->lockedModeEnabled()) {
            item->setText(menuText("Retry Authentication"));
            setMenuItemTag(item, kTagModeConnect);
        } else {
            item->setText(menuText("Cancel Authentication"));
            setMenuItemTag(item, kTagModeDisconnect);
        }
    }
    if (a_mode == StandaloneModelModeLogout)
        hideCaptiveViews();
    updateModeButtonsState();
}

void VaroClientAppDelegate::setState(int32_t a_state)
{
    m_state = a_state;
    updateStatusDisplayUI();
    if (m_model != nullptr)
        updateUIForMode(m_model->mode());
}

QString VaroClientAppDelegate::statusLine() const
{
    if (m_model != nullptr) {
        const auto profile = getProfileAsPerMode();
        if (!profile || profile->servers().empty())
            return menuText("No Server Configured");
        if (oauth2InProgress())
            return menuText("VPN: Waiting for authentication in browser...");
    }
    switch (m_state) {
    case 1:
        return menuText("VPN: On");
    case 2:
        return menuText("VPN: Connecting");
    case 3:
        return menuText("VPN: Reconnecting");
    case 4:
        return menuText("VPN: Off, User Logged In");
    case 5:
        return menuText("In Enterprise Network");
    case 6:
        return menuText("Upgrading...");
    case 7:
        return menuText("VPN: No Connectivity");
    case 8:
        return menuText("VPN: Limited Connectivity");
    case 9:
        return QStringLiteral("%1: %2").arg(menuText("VPN"), menuText("Your attention is required"));
    default:
        return menuText("VPN: Off");
    }
}

void VaroClientAppDelegate::updateStatusDisplayUI()
{
    if (QAction* item = menuItemWithTag(m_contextMenu.get(), kTagStatusLine))
        item->setText(statusLine());
}

void VaroClientAppDelegate::tryStartingAppOperationally()
{
    if (m_startupScreenController)
        return;
    setShowStatusBarIcon(true);
    hideQuitMenuInAlwaysConnected();
    if (m_model == nullptr)
        return;
    const bool autoconnect = m_model->isAutoConnectSupported() &&
                             (m_model->alwaysConnectedModeEnabled() || UserPreference::autoConnectEnabled());
    switchClientMode(autoconnect ? StandaloneModelModeAutoconnect : StandaloneModelModeConnect);
}

bool VaroClientAppDelegate::isAutoConnectEnabled() const
{
    return m_model != nullptr && m_model->isAutoConnectSupported() && UserPreference::autoConnectEnabled();
}

void VaroClientAppDelegate::updateModeButtonsState()
{
    enableDisableModeButtons(true);
}

void VaroClientAppDelegate::enableDisableModeButtons(bool a_enable)
{
    bool enable = false;
    if (a_enable)
        enable = (!isAutoConnectEnabled() && !alwaysConnected()) || oauth2InProgress();
    if (m_statusBarItem) {
        if (enable)
            m_statusBarItem->enableModeItems();
        else
            m_statusBarItem->disableModeItems();
        return;
    }
    // Without the icon the menu is the same: the same rule on it.
    const bool hasServer = m_model != nullptr && m_model->currentServer() != nullptr;
    for (QAction* item : m_contextMenu->actions()) {
        const int tag = menuItemTag(item);
        if (tag >= 1 && tag <= 4)
            item->setEnabled(enable && hasServer);
    }
}

void VaroClientAppDelegate::switchToLogoutModeUpdatingUIImmediately()
{
    stopTimer();
    setState(0);
    switchClientMode(StandaloneModelModeLogout);
}

// --- servers -----------------------------------------------------------------------------------

std::shared_ptr<Profile> VaroClientAppDelegate::getProfileAsPerMode() const
{
    if (m_model == nullptr)
        return {};
    return m_model->alwaysConnectedModeEnabled() ? m_model->_clientProfile() : m_model->_userProfile();
}

void VaroClientAppDelegate::loadServersList()
{
    removeServersListFromMenu();
    if (QAction* manage = menuItemWithTag(m_contextMenu.get(), kTagManageServers))
        manage->setEnabled(!alwaysConnected());
    loadServersListFromProfile(getProfileAsPerMode().get());
    selectCurrentServerInMenu();
}

void VaroClientAppDelegate::loadServersListFromProfile(const Profile* a_profile)
{
    if (a_profile == nullptr)
        return;
    const Profile::ServerList servers = a_profile->servers();
    const auto clientProfile = m_model != nullptr ? m_model->_clientProfile() : nullptr;
    const bool httpAllowed = clientProfile && clientProfile->allowHTTPRequestEnabled;
    int inserted = 0;
    for (size_t i = 0; i < servers.size(); ++i) {
        const auto& server = servers[i];
        if (!server)
            continue;
        if (server->alias().isNull()) {
            ULOG_FN(LOGLEVEL_STANDARD, kFn, "VaroClientAppDelegate, Wrong configuration, Alias field missed, %1",
                    static_cast<int>(i));
            continue;
        }
        const QString address = server->addressText();
        const QString title = server->alias().isEmpty() ? address : server->alias();
        if (!address.startsWith(QLatin1String("https")) &&
            !(address.startsWith(QLatin1String("http")) && httpAllowed)) {
            ULOG_FN(LOGLEVEL_EXTENDED, kFn,
                    "VaroClientAppDelegate, configuration other than https or the allowHTTPRequestEnabled is not set , "
                    "Don't change server for, %1",
                    title.toStdString());
            continue;
        }
        const QList<QAction*> items = m_contextMenu->actions();
        const int index = m_serverItemsStartingIndexInMenu + inserted;
        auto* item = new QAction(title, m_contextMenu.get());
        item->setToolTip(address);
        item->setData(QVariant::fromValue(server));
        item->setCheckable(true);
        setMenuItemTag(item, kTagServer);
        QObject::connect(item, &QAction::triggered, this, [this, item] { act_ServerChanged(item); });
        m_contextMenu->insertAction(index < items.size() ? items[index] : nullptr, item);
        ++inserted;
    }
}

void VaroClientAppDelegate::removeServersListFromMenu()
{
    for (QAction* item : m_contextMenu->actions())
        if (menuItemTag(item) == kTagServer) {
            m_contextMenu->removeAction(item);
            item->deleteLater();
        }
}

void VaroClientAppDelegate::selectCurrentServerInMenu()
{
    const auto current = m_model != nullptr ? m_model->currentServer() : nullptr;
    for (QAction* item : m_contextMenu->actions()) {
        if (menuItemTag(item) != kTagServer)
            continue;
        const auto server = item->data().value<std::shared_ptr<ProfileServerItem>>();
        const bool selected = current && server && server->isEqual(*current);
        item->setChecked(selected);
        if (selected)
            m_serverNameField->setText(item->text());
    }
}

std::shared_ptr<ProfileServerItem> VaroClientAppDelegate::GetLastServer() const
{
    const auto profile = getProfileAsPerMode();
    if (!profile)
        return {};
    const Profile::ServerList servers = profile->servers();
    if (servers.empty())
        return {};
    const auto userProfile = m_model->_userProfile();
    const auto last = userProfile ? userProfile->lastserver.load() : nullptr;
    if (last)
        for (const auto& server : servers)
            if (server && server->alias() == last->alias() && server->address() == last->address())
                return server;
    return servers.front();
}

void VaroClientAppDelegate::changeServer(const std::shared_ptr<ProfileServerItem>& a_server)
{
    if (!a_server || m_model == nullptr)
        return;
    const auto current = m_model->currentServer();
    if (current && a_server->isEqual(*current))
        return;
    const int32_t mode = m_model->mode();
    if (mode == StandaloneModelModeLogout) {
        m_model->setCurrentServer(a_server);
    } else {
        switchClientMode(StandaloneModelModeLogout);
        m_model->setCurrentServer(a_server);
        if (mode != StandaloneModelModeDisconnect)
            switchClientMode(mode);
    }
    selectCurrentServerInMenu();
}

void VaroClientAppDelegate::act_ServerChanged(QAction* a_sender)
{
    if (a_sender == nullptr || m_model == nullptr)
        return;
    const auto server = a_sender->data().value<std::shared_ptr<ProfileServerItem>>();
    if (!server)
        return;
    const auto current = m_model->currentServer();
    if (current && server->isEqual(*current)) {
        selectCurrentServerInMenu();
        return;
    }
    if (m_model->mode() == StandaloneModelModeLogout) {
        changeServer(server);
        return;
    }
    // The check mark stays on the current server until the user confirms.
    selectCurrentServerInMenu();
    m_changeServerPermissionController->setup(current ? current->stringRepresentation() : QString(), server,
                                              m_model->mode() == StandaloneModelModeAutoconnect);
    DockIconManager::sharedManager().showAppIconForWindow(m_changeServerPermissionController->window());
    m_changeServerPermissionController->showWindow(nullptr);
    activateApplication();
}

// --- main window -------------------------------------------------------------------------------

QWidget* VaroClientAppDelegate::mainWindow() const
{
    return m_mainWindow.get();
}

void VaroClientAppDelegate::showView(QWidget* a_view, QWidget* a_firstResponder)
{
    bool closable = true;
    if (a_view != nullptr && a_view == m_msgView) {
        const int prompt = m_msgView->userInfo().toMap().value(QStringLiteral("key")).toInt();
        if (prompt == kPromptDownloading || prompt == kPromptInstalling) {
            closable = false;
            enableDisableModeButtons(false);
        }
    }
    if (m_model != nullptr && m_model->mode() == StandaloneModelModeAutoconnect)
        enableDisableModeButtons(false);
    setOutputBoxContentView(a_view, a_firstResponder);
    showMainWindow(closable);
}

void VaroClientAppDelegate::setOutputBoxContentView(QWidget* a_view, QWidget* a_firstResponder)
{
    if (a_view == nullptr || getOutputBoxContentView() == a_view)
        return;
    for (QWidget* child : m_contentBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->hide();
    a_view->setParent(m_contentBox);
    a_view->setGeometry(m_contentBox->rect().adjusted(kBoxInset, kBoxInset, -kBoxInset, -kBoxInset));
    a_view->show();
    if (a_firstResponder != nullptr)
        a_firstResponder->setFocus();
    m_contentBox->update();
}

QWidget* VaroClientAppDelegate::getOutputBoxContentView() const
{
    for (QWidget* child : m_contentBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            return child;
    return nullptr;
}

void VaroClientAppDelegate::hideView()
{
    for (QWidget* child : m_contentBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->hide();
    closeMainWindow();
}

void VaroClientAppDelegate::hideCaptiveViews()
{
    hideView();
}

void VaroClientAppDelegate::showMainWindow(bool a_closable)
{
    const bool wasVisible = m_mainWindow->isVisible();
    if (m_mainWindow->windowFlags().testFlag(Qt::WindowCloseButtonHint) != a_closable ||
        !m_mainWindow->windowFlags().testFlag(Qt::CustomizeWindowHint)) {
        m_mainWindow->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowMinimizeButtonHint |
                                     (a_closable ? Qt::WindowCloseButtonHint : Qt::Widget));
        if (wasVisible)
            m_mainWindow->show(); // new flags hide a shown window
    }
    if (!QSettings().value(QString::fromLatin1(kBringWindowToFrontKey)).toBool())
        return;
    showWindowShowingDockIcon(m_mainWindow.get());
    activateApplication();
}

void VaroClientAppDelegate::closeMainWindow()
{
    if (m_mainWindow->isVisible())
        m_mainWindow->close();
}

void VaroClientAppDelegate::mainWindowCloseBtnAction()
{
    QWidget* view = getOutputBoxContentView();
    if (view != nullptr && view == m_sessionView) {
        if (alwaysConnected())
            return;
        hideCaptiveViews();
        enableDisableModeButtons(true);
        switchClientMode(StandaloneModelModeLogout);
    } else if (view != nullptr && view == m_msgView) {
        m_msgView->oneClick();
    } else {
        closeMainWindow();
    }
}

void VaroClientAppDelegate::showStartupWindow()
{
    DockIconManager::sharedManager().setDoNotHideDockIcon(true);
    DockIconManager::sharedManager().showAppIconForWindow(m_startupScreenController->window());
    m_startupScreenController->showWindow(nullptr);
    activateApplication();
}

void VaroClientAppDelegate::startupScreenLifespanDidEnd()
{
    // Called from the screen's own handler: released once that has returned.
    if (m_startupScreenController)
        m_startupScreenController.release()->deleteLater();
    tryStartingAppOperationally();
    DockIconManager::sharedManager().setDoNotHideDockIcon(false);
}

void VaroClientAppDelegate::activateApplication()
{
    if (QWidget* window = QApplication::activeWindow())
        window->activateWindow();
}

// --- menu actions ------------------------------------------------------------------------------

void VaroClientAppDelegate::act_ShowPreferences(QObject*)
{
    m_preferencesController->toggleSplashWelcomeScreenCheckBoxes();
    m_preferencesController->showHideAutoConnectCheckBox();
    m_preferencesController->showWindow();
    activateApplication();
}

void VaroClientAppDelegate::act_ShowLogs(QObject* a_sender)
{
    DockIconManager::sharedManager().showAppIconForWindow(m_logWindowController->window());
    m_logWindowController->showWindow(a_sender);
    activateApplication();
}

void VaroClientAppDelegate::act_ShowManageServers(QObject* a_sender)
{
    if (alwaysConnected())
        return;
    DockIconManager::sharedManager().showAppIconForWindow(m_gatewaysManagementWindowController->window());
    m_gatewaysManagementWindowController->showWindow(a_sender);
    activateApplication();
}

void VaroClientAppDelegate::act_ShowDetails(QObject*)
{
    m_detailsController->showWindow();
    activateApplication();
}

void VaroClientAppDelegate::act_ShowAbout(QObject*)
{
    QWidget* about = m_aboutWindow.get();
    about->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        about->move(area.x() + (area.width() - about->width()) / 2, area.y() + (area.height() - about->height()) / 2);
    }
    DockIconManager::sharedManager().showAppIconForWindow(about);
    about->show();
    about->raise();
    about->activateWindow();
}

void VaroClientAppDelegate::act_Quit(QObject*)
{
    if (!applicationShouldTerminate()) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "act_Quit, the client cannot quit in always-connected mode");
        return;
    }
    QCoreApplication::quit();
}

void VaroClientAppDelegate::act_AuthenticateCaptiveNetwork(QObject*)
{
    const auto service = CaptiveNetworkService::captiveNetworkService();
    if (service && service->getDetectionState() == CaptiveNetworkService::kDetectionCaptive) {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "act_AuthenticateCaptiveNetwork, Native Websheet already on screen");
        return;
    }
    m_captivePortalWindowController->setModel(m_model);
    m_captivePortalWindowController->setDelegate(this);
    m_captivePortalWindowController->showWindowShowingDockIcon(nullptr, captivePortalTitle(), captivePortalStartUrl());
    activateApplication();
}

QString VaroClientAppDelegate::captivePortalTitle() const
{
    const QString custom = clientCustomizationValue(m_model, QStringLiteral("APPNAME"));
    return custom.isEmpty() ? varoLocalizedStringForKey(QStringLiteral("Deskgate(TM)"), QStringLiteral("client name"))
                            : custom;
}

QUrl VaroClientAppDelegate::captivePortalStartUrl()
{
    const QUrl probe(CaptivePortalMonitor::defaultProbeUrl(), QUrl::StrictMode);
    if (probe.isValid() && !probe.isRelative() && !probe.host().isEmpty())
        return probe;
    return QUrl(QString::fromLatin1(kCaptivePortalFallbackUrl));
}

void VaroClientAppDelegate::act_IgnoreCaptiveNetwork(QObject*)
{
    hideView();
}

void VaroClientAppDelegate::frameDidFinishLoad(CaptivePortalWindowController*)
{
    if (m_model != nullptr)
        m_model->checkConnectivity();
}

// --- prompts -----------------------------------------------------------------------------------

void VaroClientAppDelegate::showPrompt(int a_prompt, const QVariantMap& a_modelInfo)
{
    QVariantMap userInfo{{QStringLiteral("key"), a_prompt}};
    switch (a_prompt) {
    case kPromptUntrustedServer: {
        userInfo.insert(QStringLiteral("info"), a_modelInfo);
        const NSError error = a_modelInfo.value(QString::fromLatin1(StandaloneModelErrorKey)).value<NSError>();
        const auto clientProfile = m_model != nullptr ? m_model->_clientProfile() : nullptr;
        const QString second =
            clientProfile && clientProfile->ignoreSslServerCertErrors ? buttonCaption("Continue") : QString();
        m_msgView->prepareView(error.localizedDescription(), buttonCaption("Cancel"), second, this, userInfo);
        break;
    }
    case kPromptUpdateOffered:
        m_msgView->prepareView(
            varoLocalizedStringForKey(
                QStringLiteral(
                    "An update of %@ is available.\nDo you want to download and install the latest version?"),
                QStringLiteral("upgrade message"))
                .replace(QStringLiteral("%@"),
                         varoLocalizedStringForKey(QStringLiteral("Deskgate(TM)"), QStringLiteral("client name"))),
            buttonCaption("Cancel"), buttonCaption("Continue"), this, userInfo);
        break;
    case kPromptDownloading:
        m_msgView->prepareViewWithProgressBar(QStringLiteral("%1... %2")
                                                  .arg(varoLocalizedStringForKey(QStringLiteral("Downloading...")),
                                                       varoLocalizedStringForKey(QStringLiteral("Please wait"))),
                                              buttonCaption("Cancel"), QString(), this, userInfo);
        break;
    case kPromptInstalling:
        m_msgView->prepareViewWithProgressBar(
            QStringLiteral("%1...").arg(varoLocalizedStringForKey(QStringLiteral("Installing updates"))), QString(),
            QString(), this, userInfo);
        break;
    default:
        return;
    }
    showView(m_msgView, nullptr);
}

void VaroClientAppDelegate::messageViewFirstClick(const QVariant& a_userInfo)
{
    hideView();
    const QVariantMap info = a_userInfo.toMap();
    const int prompt = info.value(QStringLiteral("key")).toInt();
    if (m_model == nullptr)
        return;
    if (prompt == kPromptUpdateOffered || prompt == kPromptDownloading) {
        m_model->cancelUpgrading();
    } else if (prompt == kPromptUntrustedServer) {
        const auto challenge = info.value(QStringLiteral("info"))
                                   .toMap()
                                   .value(QString::fromLatin1(StandaloneModelAuthChallengeKey))
                                   .value<URLAuthenticationChallengeRef>();
        if (challenge)
            NetworkManager::sharedInstance().cancelAuthenticationChallenge(challenge);
        switchClientMode(StandaloneModelModeLogout);
    }
}

void VaroClientAppDelegate::messageViewSecondClick(const QVariant& a_userInfo)
{
    hideView();
    const QVariantMap info = a_userInfo.toMap();
    const int prompt = info.value(QStringLiteral("key")).toInt();
    if (m_model == nullptr)
        return;
    if (prompt == kPromptDownloading) {
        m_model->cancelUpgrading();
    } else if (prompt == kPromptUpdateOffered) {
        m_model->upgradeComponents();
    } else if (prompt == kPromptUntrustedServer) {
        const auto challenge = info.value(QStringLiteral("info"))
                                   .toMap()
                                   .value(QString::fromLatin1(StandaloneModelAuthChallengeKey))
                                   .value<URLAuthenticationChallengeRef>();
        if (challenge)
            NetworkManager::sharedInstance().trustServer(challenge);
        m_model->setMode(m_model->mode());
    }
}

// --- OAuth 2.0 ---------------------------------------------------------------------------------

bool VaroClientAppDelegate::oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow*, const QString& a_url)
{
    const QUrl url(a_url);
    if (a_url.isEmpty() || !url.isValid() || url.isRelative())
        return false;
    return oauth2OpenUrl(url);
}

bool VaroClientAppDelegate::oauth2OpenUrl(const QUrl& a_url)
{
    // Every browser gets the URL in the one encoded form the provider expects.
    const QString text = a_url.toString(QUrl::FullyEncoded);
    const QString preference = UserPreference::preferenceForKey(QString::fromLatin1(kPrefOpenCustomBrowser));
    if (preference == QLatin1String("0"))
        return QProcess::startDetached(QStringLiteral("xdg-open"), {text});
    // The preference keeps its shell syntax; the URL reaches the command as one argument and is
    // never read by the shell.
    const std::string script = preference.toStdString() + " \"$1\" &";
    const std::string url = text.toStdString();
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),        const_cast<char*>(script.c_str()),
                    const_cast<char*>("sh"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int status = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    if (status == 0) {
        int wstatus = 0;
        pid_t result;
        do
            result = waitpid(pid, &wstatus, 0);
        while (result < 0 && errno == EINTR);
        status = result < 0 ? -1 : (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
    }
    if (status != 0) {
        // The authorization URL carries the request's state and challenge: only the command.
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Error code: %1. Command failed: %2", status, script);
        return false;
    }
    return true;
}

void VaroClientAppDelegate::oauth2FlowCloseBrowserWindow(OAuth2Flow*)
{
    oauth2CloseAuthWindow();
}

void VaroClientAppDelegate::onOAuth2FlowInProgress()
{
    updateStatusDisplayUI();
    if (m_model != nullptr)
        updateUIForMode(m_model->mode());
}

void VaroClientAppDelegate::onOAuth2FlowComplete()
{
    updateStatusDisplayUI();
    if (m_model != nullptr)
        updateUIForMode(m_model->mode());
}

void VaroClientAppDelegate::standaloneModelRefreshTimeToLiveFailedReason(StandaloneModelProtocol*, int32_t a_reason)
{
    if (a_reason != 1)
        return;
    QMetaObject::invokeMethod(
        this, [this] { switchToLogoutModeUpdatingUIImmediately(); }, Qt::QueuedConnection);
}

// --- status item -------------------------------------------------------------------------------

void VaroClientAppDelegate::setShowStatusBarIcon(bool a_show)
{
    if (!a_show) {
        m_statusBarItem.reset();
        return;
    }
    if (!m_statusBarItem)
        m_statusBarItem = VaroStatusItem::varoStatusItemWithController(this, m_model);
    updateStatusDisplayUI();
}

QRect VaroClientAppDelegate::getMenuBarIconOnScreenLocation() const
{
    return m_statusBarItem ? m_statusBarItem->screenFrame() : QRect();
}

void VaroClientAppDelegate::menuWillOpen()
{
    refreshTimeToLive();
}

void VaroClientAppDelegate::refreshTimeToLive()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_lastTimeToLiveUpdate.isValid() && m_lastTimeToLiveUpdate.secsTo(now) < kTimeToLiveRefreshSeconds)
        return;
    if (m_model == nullptr)
        return;
    const int32_t mode = m_model->mode();
    if (mode != StandaloneModelModeDisconnect && mode != StandaloneModelModeLogin)
        return;
    m_lastTimeToLiveUpdate = now;
    m_model->refreshTimeToLive();
}

// --- session clock -----------------------------------------------------------------------------

void VaroClientAppDelegate::startTimer()
{
    if (m_model == nullptr || m_timer)
        return;
    const auto& configuration = m_model->tunnelConfiguration();
    if (!configuration)
        return;
    const qint64 maximum = configuration->value(QStringLiteral("max_session_timeout")).toLongLong();
    if (maximum < 1 || maximum > kMaxSessionClock)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(1000);
    QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] { timerFired(); });
    m_timer->start();
}

void VaroClientAppDelegate::stopTimer()
{
    m_timer.reset();
}

QString VaroClientAppDelegate::remainingTimeText(qint64 a_remaining)
{
    if (a_remaining < 0)
        return QStringLiteral("00:00:00");
    const qint64 days = a_remaining / 86400;
    const qint64 hours = (a_remaining % 86400) / 3600;
    const qint64 minutes = (a_remaining % 3600) / 60;
    const qint64 seconds = a_remaining % 60;
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg(hours, 2, 10, QLatin1Char('0'))
                              .arg(minutes, 2, 10, QLatin1Char('0'))
                              .arg(seconds, 2, 10, QLatin1Char('0'));
    return a_remaining >= 86400 ? QStringLiteral("%1 days %2").arg(days).arg(clock) : clock;
}

void VaroClientAppDelegate::timerFired()
{
    ++m_secondsSinceStart;
    if (m_model == nullptr || !m_model->tunnelConfiguration())
        return;
    const qint64 maximum = m_model->tunnelConfiguration()->value(QStringLiteral("max_session_timeout")).toLongLong();
    if (QAction* clock = menuItemWithTag(m_contextMenu.get(), kTagSessionClock))
        clock->setText(remainingTimeText(maximum - m_secondsSinceStart));
}

// --- customization -----------------------------------------------------------------------------

void VaroClientAppDelegate::refreshApp()
{
    if (m_model == nullptr)
        return;
    m_model->setSessionDelegate(this);
    applayCustomization();
    hideQuitMenuInAlwaysConnected();
    loadServersList();
    changeServer(GetLastServer());
    updateModeButtonsState();
}

void VaroClientAppDelegate::applayCustomization()
{
    const QString name = displayName();
    m_mainWindow->setWindowTitle(name);
    if (auto* label = qobject_cast<QLabel*>(viewWithTag(m_aboutWindow.get(), 1002)))
        label->setText(name);
    m_applicationMenu->setTitle(name);
    struct AppItem {
        int tag;
        const char* key;
    };
    for (const AppItem& entry :
         {AppItem{kTagAppMenuAbout, "About"}, AppItem{kTagAppMenuHide, "Hide"}, AppItem{kTagAppMenuQuit, "Quit"}})
        if (QAction* item = menuItemWithTag(m_applicationMenu, entry.tag))
            item->setText(QStringLiteral("%1 %2").arg(menuText(entry.key), name));
    if (auto* label = qobject_cast<QLabel*>(viewWithTag(m_aboutWindow.get(), 1004)))
        label->setText(varoMainBundleElement(QStringLiteral("NSHumanReadableCopyright")));
    const auto clientProfile = m_model != nullptr ? m_model->_clientProfile() : nullptr;
    if (clientProfile && clientProfile->customization.load()) {
        const QString link = clientCustomizationValue(m_model, QStringLiteral("ABOUTLINK"));
        if (!link.isEmpty())
            setAboutLink(link);
        const QString icon = clientCustomizationValue(m_model, QStringLiteral("ICON"));
        if (!icon.isEmpty()) {
            QImage image;
            if (image.loadFromData(QByteArray::fromBase64(icon.trimmed().toLatin1())))
                if (auto* label = qobject_cast<QLabel*>(viewWithTag(m_aboutWindow.get(), 1001)))
                    label->setPixmap(
                        QPixmap::fromImage(image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
    }
    m_mainWindow->update();
}

void VaroClientAppDelegate::setAboutLink(const QString& a_link)
{
    auto* label = qobject_cast<QLabel*>(viewWithTag(m_aboutWindow.get(), 1005));
    if (label == nullptr)
        return;
    const QUrl url(a_link);
    if (a_link.isEmpty() || a_link == QLatin1String("0") || !url.isValid()) {
        label->clear();
        return;
    }
    // hyperlinkFromString:withURL: centred, the URL as link, blue and underlined.
    label->setText(
        QStringLiteral(
            "<div align=\"center\"><a href=\"%1\" style=\"color:blue; text-decoration:underline\">%2</a></div>")
            .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), a_link.toHtmlEscaped()));
}

void VaroClientAppDelegate::hideQuitMenuInAlwaysConnected()
{
    if (!alwaysConnected())
        return;
    if (QAction* quit = menuItemWithTag(m_applicationMenu, kTagAppMenuQuit))
        quit->setVisible(false);
    if (m_statusBarItem)
        m_statusBarItem->setHideQuitButton(true);
}
