#include <deskgate/windows/varo_PreferencesController.h>
#include <deskgate/windows/WindowSupport.h>

#include <deskgate/StandaloneModel.h>
#include <deskgate/shell/AppDelegate.h>
#include <deskgate/shell/DockIconManager.h>

#include <desktop/Profile.h>
#include <desktop/UserPreference.h>

#include <foundation/UBundle.h>

#include <base/UErrorLog.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopWidget>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

const char* const kPreferencesToolbarIdentifier = "varo_Preferences_Toolbar";
const char* const kPreferencesGeneralIdentifier = "varo_Preferences_General";

namespace {

const char* const kTagProperty = "tag";
const char* const kIdentifierProperty = "itemIdentifier";
constexpr int kGeneralPaneWidth = 480;
constexpr int kGeneralPaneHeight = 190;

QString pref(const char* a_key)
{
    return UserPreference::preferenceForKey(QString::fromLatin1(a_key));
}

void setPref(const char* a_key, bool a_bOne)
{
    UserPreference::setPreferenceForKey(QString::fromLatin1(a_key), a_bOne ? QStringLiteral("1") : QStringLiteral("0"));
}

QWidget* subviewWithTag(QWidget* a_view, int a_tag)
{
    for (QWidget* child : a_view->findChildren<QWidget*>())
        if (child->property(kTagProperty).isValid() && child->property(kTagProperty).toInt() == a_tag)
            return child;
    return nullptr;
}

} // namespace

// The window's will-show moment, however the window is shown.
class varo_PreferencesController::WindowWatch final : public QObject {
public:
    explicit WindowWatch(varo_PreferencesController& a_owner) : m_owner(a_owner) {}
    bool eventFilter(QObject* a_watched, QEvent* a_event) override
    {
        if (a_event->type() == QEvent::Show && a_watched == m_owner.m_window.get())
            m_owner.windowWillShow();
        return false;
    }

private:
    varo_PreferencesController& m_owner;
};

varo_PreferencesController::varo_PreferencesController(VaroClientAppDelegateInterface* a_controller)
    : m_controller(a_controller)
{
    foundation::UNotificationCenter::defaultCenter().addObserver(this,
                                                                 QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1));
}

varo_PreferencesController::~varo_PreferencesController()
{
    stopObserving();
    if (m_window && m_watch)
        m_window->removeEventFilter(m_watch.get());
}

QWidget* varo_PreferencesController::window() const
{
    if (!m_window)
        const_cast<varo_PreferencesController*>(this)->loadWindow();
    return m_window.get();
}

StandaloneModel* varo_PreferencesController::model() const
{
    if (m_model != nullptr)
        return m_model;
    return m_controller != nullptr ? m_controller->model() : nullptr;
}

void varo_PreferencesController::loadWindow() const
{
    auto* self = const_cast<varo_PreferencesController*>(this);
    self->m_window = std::make_unique<QMainWindow>();
    QMainWindow* window = m_window.get();
    window->setObjectName(QStringLiteral("Preferences"));
    window->setWindowTitle(
        varoLocalizedStringForKey(QStringLiteral("Preferences"), QStringLiteral("preferences window")));
    window->setAttribute(Qt::WA_QuitOnClose, false);

    self->m_content = new QWidget(window);
    m_content->setObjectName(QStringLiteral("contentView"));
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    window->setCentralWidget(m_content);

    // The general pane (not in the content view until selected).
    self->m_generalView = new QWidget();
    m_generalView->setObjectName(QStringLiteral("out_GeneralView"));
    m_generalView->setFixedSize(kGeneralPaneWidth, kGeneralPaneHeight);
    auto* pane = new QVBoxLayout(m_generalView);
    pane->setContentsMargins(20, 16, 20, 16);
    self->m_autoConnectBtn = new QCheckBox(
        varoLocalizedStringForKey(QStringLiteral("Connect automatically when outside the corporate network"),
                                  QStringLiteral("preferences window")));
    m_autoConnectBtn->setObjectName(QStringLiteral("out_AutoConnectBtn"));
    m_autoConnectBtn->setProperty(kTagProperty, 1);
    pane->addWidget(m_autoConnectBtn);
    auto* appearance =
        new QLabel(varoLocalizedStringForKey(QStringLiteral("Appearance"), QStringLiteral("preferences window")));
    appearance->setObjectName(QStringLiteral("appearanceCaption"));
    appearance->setProperty(kTagProperty, 100);
    QFont bold = appearance->font();
    bold.setBold(true);
    appearance->setFont(bold);
    pane->addSpacing(8);
    pane->addWidget(appearance);
    self->m_showWelcomeScreenBtn = new QCheckBox(varoLocalizedStringForKey(
        QStringLiteral("Show welcome screen at start"), QStringLiteral("preferences window")));
    m_showWelcomeScreenBtn->setObjectName(QStringLiteral("out_showWelcomeScreenBtn"));
    pane->addWidget(m_showWelcomeScreenBtn);
    self->m_showSplashScreenBtn = new QCheckBox(
        varoLocalizedStringForKey(QStringLiteral("Show splash screen at start"), QStringLiteral("preferences window")));
    m_showSplashScreenBtn->setObjectName(QStringLiteral("out_showSplashScreenBtn"));
    pane->addWidget(m_showSplashScreenBtn);
    self->m_showNotificationsBtn = new QCheckBox(
        varoLocalizedStringForKey(QStringLiteral("Show system notifications"), QStringLiteral("preferences window")));
    m_showNotificationsBtn->setObjectName(QStringLiteral("out_ShowNotificationsBtn"));
    pane->addWidget(m_showNotificationsBtn);
    pane->addStretch(1);
    m_generalView->setParent(window);
    m_generalView->hide();

    QObject::connect(m_autoConnectBtn, &QCheckBox::clicked, self,
                     [self] { self->act_AutoConnect(self->m_autoConnectBtn); });
    QObject::connect(m_showWelcomeScreenBtn, &QCheckBox::clicked, self,
                     [self] { self->act_WelcomeScreenOnStart(self->m_showWelcomeScreenBtn); });
    QObject::connect(m_showSplashScreenBtn, &QCheckBox::clicked, self,
                     [self] { self->act_SplashScreenOnStart(self->m_showSplashScreenBtn); });
    QObject::connect(m_showNotificationsBtn, &QCheckBox::clicked, self,
                     [self] { self->act_NotificationAppearance(self->m_showNotificationsBtn); });

    self->m_watch = std::make_unique<WindowWatch>(*self);
    window->installEventFilter(m_watch.get());
    self->awakeFromNib();
}

void varo_PreferencesController::awakeFromNib()
{
    // The toolbar: not customisable, no saved configuration.
    m_toolbar = new QToolBar(m_window.get());
    m_toolbar->setObjectName(QString::fromLatin1(kPreferencesToolbarIdentifier));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    for (const QString& identifier : toolbarDefaultItemIdentifiers())
        if (QAction* item = toolbarItemForItemIdentifier(identifier, true))
            m_toolbar->addAction(item);

    m_showNotificationsBtn->setChecked(pref(kPrefShowSystemNotifications) == QLatin1String("0"));
    const StandaloneModel* current = model();
    const bool autoConnect = current != nullptr && current->isAutoConnectSupported() &&
                             (UserPreference::autoConnectEnabled() || current->alwaysConnectedModeEnabled());
    m_autoConnectBtn->setChecked(autoConnect);
    m_isAutoConnectCheckBoxEnabled = autoConnect;
    const QList<QAction*> items = m_toolbar->actions();
    if (!items.isEmpty())
        act_ToolbarItem(items.first());
}

void varo_PreferencesController::showWindow()
{
    showWindowShowingDockIcon(window());
}

void varo_PreferencesController::windowWillShow()
{
    // The boxes show the stored choices each time the window opens.
    toggleSplashWelcomeScreenCheckBoxes();
    showHideAutoConnectCheckBox();
    centreWindow(m_window.get());
}

void varo_PreferencesController::toggleSplashWelcomeScreenCheckBoxes()
{
    window();
    if (pref(kPrefDoNotShowWelcomeScreenOnStart) == QLatin1String("1")) {
        m_showWelcomeScreenBtn->setChecked(false);
        m_showSplashScreenBtn->setEnabled(true);
        m_showSplashScreenBtn->setChecked(pref(kPrefDoNotShowSplashScreenOnStart) != QLatin1String("1"));
    } else {
        // The splash screen never follows a welcome screen.
        m_showWelcomeScreenBtn->setChecked(true);
        m_showSplashScreenBtn->setChecked(false);
        m_showSplashScreenBtn->setEnabled(false);
    }
}

void varo_PreferencesController::showHideAutoConnectCheckBox()
{
    window();
    const StandaloneModel* current = model();
    m_autoConnectBtn->setEnabled(current != nullptr && current->isAutoConnectSupported() &&
                                 !current->alwaysConnectedModeEnabled());
}

void varo_PreferencesController::act_AutoConnect(QObject* a_sender)
{
    auto* box = qobject_cast<QCheckBox*>(a_sender);
    if (box == nullptr)
        box = m_autoConnectBtn;
    m_isAutoConnectCheckBoxEnabled = box->isChecked();
    const StandaloneModel* current = model();
    if (current != nullptr && current->isAutoConnectSupported()) {
        UserPreference::setAutoConnectEnabled(m_isAutoConnectCheckBoxEnabled);
        autoConnectCheckBoxAction();
        box->setChecked(UserPreference::autoConnectEnabled());
    } else {
        // Unchecked before the switch, so that the client goes to Disconnect, never to
        // Autoconnect, when automatic connection is not supported.
        box->setChecked(false);
        autoConnectCheckBoxAction();
    }
}

void varo_PreferencesController::autoConnectCheckBoxAction()
{
    if (m_controller == nullptr)
        return;
    const bool checked = m_autoConnectBtn != nullptr && m_autoConnectBtn->isChecked();
    m_controller->switchClientMode(checked ? StandaloneModelModeAutoconnect : StandaloneModelModeDisconnect);
    m_controller->enableDisableModeButtons(!checked);
}

void varo_PreferencesController::act_WelcomeScreenOnStart(QObject* a_sender)
{
    const auto* box = qobject_cast<QCheckBox*>(a_sender);
    const bool checked = (box != nullptr ? box : m_showWelcomeScreenBtn)->isChecked();
    setPref(kPrefDoNotShowWelcomeScreenOnStart, !checked);
    toggleSplashWelcomeScreenCheckBoxes();
}

void varo_PreferencesController::act_SplashScreenOnStart(QObject* a_sender)
{
    const auto* box = qobject_cast<QCheckBox*>(a_sender);
    const bool checked = (box != nullptr ? box : m_showSplashScreenBtn)->isChecked();
    setPref(kPrefDoNotShowSplashScreenOnStart, !checked);
}

void varo_PreferencesController::act_NotificationAppearance(QObject* a_sender)
{
    const auto* box = qobject_cast<QCheckBox*>(a_sender);
    const bool checked = (box != nullptr ? box : m_showNotificationsBtn)->isChecked();
    if (StandaloneModel* current = model()) {
        if (checked)
            current->activateNotifications();
        else
            current->deactivateNotifications();
    }
    setPref(kPrefShowSystemNotifications, !checked);
}

void varo_PreferencesController::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    const QString stateKey = QString::fromLatin1(StandaloneModelStateKey);
    if (!a_notification->userInfo.contains(stateKey))
        return;
    switch (a_notification->userInfo.value(stateKey).toInt()) {
    case kModelStartupFinished:
        applayCustomization();
        break;
    case kModelCreated:
        m_model = const_cast<StandaloneModel*>(static_cast<const StandaloneModel*>(a_notification->object));
        break;
    default:
        break;
    }
}

void varo_PreferencesController::applayCustomization()
{
    QWidget* win = window();
    const QString name = clientCustomizationValue(model(), QStringLiteral("APPNAME"));
    if (name.isEmpty())
        return;
    win->setWindowTitle(QStringLiteral("%1 %2").arg(
        name, varoLocalizedStringForKey(QStringLiteral("Preferences"), QStringLiteral("preferences window"))));
    if (auto* caption = qobject_cast<QLabel*>(subviewWithTag(m_generalView, 100)))
        caption->setText(QStringLiteral("%1 %2").arg(
            name, varoLocalizedStringForKey(QStringLiteral("Appearance"), QStringLiteral("preferences window"))));
    win->update();
}

QAction* varo_PreferencesController::toolbarItemForItemIdentifier(const QString& a_identifier,
                                                                  bool /*a_willBeInserted*/)
{
    if (a_identifier != QLatin1String(kPreferencesGeneralIdentifier))
        return nullptr;
    auto* item = new QAction(m_toolbar);
    item->setObjectName(a_identifier);
    item->setProperty(kIdentifierProperty, a_identifier);
    item->setText(varoLocalizedStringForKey(QStringLiteral("General"), QStringLiteral("preferences toolbar")));
    item->setIconText(item->text());
    item->setToolTip(QStringLiteral("General Settings"));
    item->setStatusTip(QStringLiteral("General Settings")); // the palette label
    item->setCheckable(true);
    const QIcon image(foundation::UBundle::mainBundle().bundlePath() +
                      QStringLiteral("/Contents/Resources/tb_General.icns"));
    if (!image.isNull())
        item->setIcon(image);
    QObject::connect(item, &QAction::triggered, this, [this, item] { act_ToolbarItem(item); });
    return item;
}

QStringList varo_PreferencesController::toolbarDefaultItemIdentifiers() const
{
    return {QString::fromLatin1(kPreferencesGeneralIdentifier)};
}

QStringList varo_PreferencesController::toolbarAllowedItemIdentifiers() const
{
    return toolbarDefaultItemIdentifiers();
}

QStringList varo_PreferencesController::toolbarSelectableItemIdentifiers() const
{
    return toolbarDefaultItemIdentifiers();
}

void varo_PreferencesController::act_ToolbarItem(QAction* a_item)
{
    if (a_item == nullptr)
        return;
    // The selected item.
    for (QAction* item : m_toolbar->actions())
        item->setChecked(item == a_item);
    if (a_item->property(kIdentifierProperty).toString() == QLatin1String(kPreferencesGeneralIdentifier))
        setContentView(m_generalView);
}

void varo_PreferencesController::setContentView(QWidget* a_view, QWidget* a_firstResponder)
{
    if (a_view == nullptr)
        return;
    QLayout* layout = m_content->layout();
    if (layout->count() > 0 && layout->itemAt(0)->widget() == a_view)
        return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(m_window.get());
        }
        delete item;
    }
    // The window takes the pane's size; its top edge stays where it was (Qt's y is the top).
    const QRect oldFrame = m_window->geometry();
    const int toolbarHeight = m_toolbar->isVisible() || !m_window->isVisible() ? m_toolbar->sizeHint().height() : 0;
    const QSize newSize(a_view->width(), a_view->height() + toolbarHeight);
    m_window->setMinimumSize(newSize);
    m_window->setMaximumSize(newSize);
    m_window->setGeometry(QRect(oldFrame.topLeft(), newSize));
    if (QStatusBar* indicator = m_window->findChild<QStatusBar*>())
        indicator->setSizeGripEnabled(false);
    layout->addWidget(a_view);
    a_view->show();
    m_window->update();
    QWidget* responder = a_firstResponder != nullptr ? a_firstResponder : subviewWithTag(a_view, 1);
    if (responder != nullptr)
        responder->setFocus(Qt::OtherFocusReason);
}
