#include <deskgate/shell/StatusItemView.h>
#include <deskgate/windows/WindowSupport.h>

#include <deskgate/StandaloneModel.h>
#include <deskgate/shell/VaroClientAppDelegate.h>

#include <desktop/UserPreference.h>

#include <foundation/UBundle.h>

#include <base/UErrorLog.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QImageReader>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>

varo_StatusItemView* gStatusItemView = nullptr;

namespace {

constexpr int kIconSize = 18;

struct IconSetNames {
    QStringList dark;
    QStringList light;
};

const IconSetNames& namesOf(int a_set)
{
    static const IconSetNames sets[kIconSetCount] = {
        {{"VaroClient_Tray_Dark_Disconnected.icns"}, {"VaroClient_Tray_Light_Disconnected.icns"}},
        {{"VaroClient_Tray_Dark_connecting-1.icns", "VaroClient_Tray_Dark_connecting-2.icns",
          "VaroClient_Tray_Dark_connecting-3.icns", "VaroClient_Tray_Dark_connecting-4.icns"},
         {"VaroClient_Tray_Light_connecting-1.icns", "VaroClient_Tray_Light_connecting-2.icns",
          "VaroClient_Tray_Light_connecting-3.icns", "VaroClient_Tray_Light_connecting-4.icns"}},
        {{"VaroClient_Tray_Dark_connected.icns"}, {"VaroClient_Tray_Light_connected.icns"}},
        {{"VaroClient_Tray_Dark_Attention-1.icns", "VaroClient_Tray_Dark_attention-2.icns"},
         {"VaroClient_Tray_Light_attention-1.icns", "VaroClient_Tray_Light_attention-2.icns"}},
        {{"VaroClient_Tray_Dark_error.icns"}, {"VaroClient_Tray_Light_error.icns"}},
        {{"VaroClient_Tray_Dark_lan.icns"}, {"VaroClient_Tray_Light_lan.icns"}},
        {{"VaroClient_Tray_Dark_LoggedIn.icns"}, {"VaroClient_Tray_Light_LoggedIn.icns"}},
    };
    return sets[a_set];
}

// The set a model state shows; -1 for none.
int iconSetForState(int a_state)
{
    switch (a_state) {
    case 2:
    case 7:
    case 14:
    case 16:
    case 27:
    case 28:
        return kIconSetConnecting;
    case 3:
    case 13:
    case 21:
    case 31:
        return kIconSetError;
    case 4:
    case 9:
    case 26:
    case 34:
        return kIconSetAttention;
    case 5:
        return kIconSetLan;
    case 8:
    case 17:
    case 35:
        return kIconSetLoggedIn;
    case 10:
    case 11:
        return kIconSetDisconnected;
    case 15:
        return kIconSetConnected;
    default:
        return -1;
    }
}

QString quitTitle(const QString& a_name)
{
    return QStringLiteral("%1 %2").arg(
        varoLocalizedStringForKey(QStringLiteral("Quit"), QStringLiteral("status bar menu")), a_name);
}

} // namespace

QStringList varo_StatusItemView::iconNames(int a_set, bool a_dark)
{
    if (a_set < 0 || a_set >= kIconSetCount)
        return {};
    return a_dark ? namesOf(a_set).dark : namesOf(a_set).light;
}

QString varo_StatusItemView::resourcesPath()
{
    return foundation::UBundle::mainBundle().bundlePath() + QStringLiteral("/Contents/Resources");
}

varo_StatusItemView::varo_StatusItemView(VaroStatusItem* a_statusItem, VaroClientAppDelegate* a_controller,
                                         StandaloneModel* a_model)
    : m_ownerStatusItem(a_statusItem), m_satusItemMenu(a_controller->applicationContextMenu()), m_model(a_model)
{
    setupThreadingSupport();
    setFixedSize(kIconSize, kIconSize);
    m_quitItem = m_satusItemMenu->addAction(quitTitle(varoMainBundleElement(QStringLiteral("CFBundleDisplayName"))));
    setMenuItemTag(m_quitItem, kTagQuit);
    QObject::connect(m_quitItem, &QAction::triggered, a_controller,
                     [a_controller] { a_controller->act_Quit(nullptr); });
    foundation::UNotificationCenter::defaultCenter().addObserver(this,
                                                                 QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1));
    // The appearance is observed with its initial value: the first icon shows at once.
    cacheIconsFor();
    updateIcon();
    // The item is made while the model's start (state 0) is being announced, too late to hear
    // it: the customization applies from the start.
    applayCustomization();
}

varo_StatusItemView::~varo_StatusItemView()
{
    stopObserving();
    stopAnimation();
    // The menu stays with the delegate; a later item brings its own Quit.
    delete m_quitItem;
    if (gStatusItemView == this)
        gStatusItemView = nullptr;
}

void varo_StatusItemView::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    const QVariant stateValue = a_notification->userInfo.value(QString::fromLatin1(StandaloneModelStateKey));
    if (!stateValue.isValid())
        return;
    const int state = stateValue.toInt();
    if (state == kModelStartupFinished) {
        applayCustomization();
        hideShowQuitButton();
        return;
    }
    if (state == kModelCreated) {
        m_model = static_cast<StandaloneModel*>(const_cast<void*>(a_notification->object));
        return;
    }
    const int set = iconSetForState(state);
    if (set >= 0)
        setIconSet(set);
}

QString varo_StatusItemView::effectiveAppearanceName() const
{
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? QStringLiteral("darkaqua")
                                                                             : QStringLiteral("aqua");
}

void varo_StatusItemView::cacheIconsFor()
{
    const bool dark = effectiveAppearanceName().toLower().contains(QLatin1String("dark"));
    std::vector<std::vector<CachedIcon>> cache(kIconSetCount);
    const QString folder = resourcesPath();
    for (int set = 0; set < kIconSetCount; ++set)
        for (const QString& name : iconNames(set, dark)) {
            QImageReader reader(folder + QLatin1Char('/') + name);
            reader.setScaledSize(QSize(kIconSize, kIconSize));
            QImage image = reader.read();
            if (image.isNull())
                ULOG_FN(LOGLEVEL_STANDARD, "cacheIconsFor", "Cannot load the image %1: %2", name.toStdString(),
                        reader.errorString().toStdString());
            cache[set].push_back({name, image});
        }
    m_iconsCache = std::move(cache);
    m_cachedDark = dark;
    if (m_currentIconFrame >= static_cast<int>(m_iconsCache[m_currentIconSet].size()))
        m_currentIconFrame = 0;
}

void varo_StatusItemView::setIconSet(int a_set)
{
    if (a_set == m_currentIconSet || a_set < 0 || a_set >= kIconSetCount)
        return;
    stopAnimation();
    m_currentIconFrame = 0;
    m_currentIconSet = a_set;
    if (a_set == kIconSetAttention)
        startAnimation(0.9);
    else if (a_set == kIconSetConnecting)
        startAnimation(0.4);
    updateIcon();
}

void varo_StatusItemView::startAnimation(double a_seconds)
{
    if (m_animationTimer)
        return;
    m_animationTimer = std::make_unique<QTimer>();
    m_animationTimer->setInterval(static_cast<int>(a_seconds * 1000));
    QObject::connect(m_animationTimer.get(), &QTimer::timeout, this, [this] { statusViewAnimationTimer(); });
    m_animationTimer->start();
}

void varo_StatusItemView::stopAnimation()
{
    m_animationTimer.reset();
}

void varo_StatusItemView::statusViewAnimationTimer()
{
    const int frames = static_cast<int>(m_iconsCache[m_currentIconSet].size());
    ++m_currentIconFrame;
    if (m_currentIconFrame >= frames)
        m_currentIconFrame = 0;
    updateIcon();
}

QString varo_StatusItemView::currentIconName() const
{
    const auto& set = m_iconsCache[m_currentIconSet];
    return m_currentIconFrame < static_cast<int>(set.size()) ? set[m_currentIconFrame].name : QString();
}

QImage varo_StatusItemView::currentImage() const
{
    const auto& set = m_iconsCache[m_currentIconSet];
    return m_currentIconFrame < static_cast<int>(set.size()) ? set[m_currentIconFrame].image : QImage();
}

void varo_StatusItemView::updateIcon()
{
    m_ownerStatusItem->setImage(currentImage());
}

void varo_StatusItemView::applayCustomization()
{
    const QString name = clientCustomizationValue(m_model, QStringLiteral("APPNAME"));
    if (name.isEmpty())
        return;
    if (QAction* about = menuItemWithTag(m_satusItemMenu, kTagAbout))
        about->setText(QStringLiteral("%1 %2").arg(
            varoLocalizedStringForKey(QStringLiteral("About"), QStringLiteral("status bar menu")), name));
    if (QAction* quit = menuItemWithTag(m_satusItemMenu, kTagQuit))
        quit->setText(quitTitle(name));
}

void varo_StatusItemView::hideShowQuitButton()
{
    if (QAction* quit = menuItemWithTag(m_satusItemMenu, kTagQuit))
        quit->setVisible(!m_hideQuitButton);
}

void varo_StatusItemView::setHideQuitButton(bool a_hide)
{
    m_hideQuitButton = a_hide;
    hideShowQuitButton();
}

void varo_StatusItemView::disableModeItems()
{
    for (QAction* item : m_satusItemMenu->actions()) {
        const int tag = menuItemTag(item);
        if (tag >= 1 && tag <= 4)
            item->setEnabled(false);
    }
}

void varo_StatusItemView::enableModeItems()
{
    const bool hasServer = m_model != nullptr && m_model->currentServer() != nullptr;
    for (QAction* item : m_satusItemMenu->actions()) {
        const int tag = menuItemTag(item);
        if (tag >= 1 && tag <= 4)
            item->setEnabled(hasServer);
    }
}

bool varo_StatusItemView::event(QEvent* a_event)
{
    if (a_event->type() == QEvent::ApplicationPaletteChange || a_event->type() == QEvent::PaletteChange) {
        const bool dark = effectiveAppearanceName().contains(QLatin1String("dark"));
        if (dark != m_cachedDark) {
            cacheIconsFor();
            updateIcon();
        }
    }
    return MultiThread_View::event(a_event);
}

// --- the status item ---------------------------------------------------------------------------

std::unique_ptr<VaroStatusItem> VaroStatusItem::varoStatusItemWithController(VaroClientAppDelegate* a_controller,
                                                                             StandaloneModel* a_model)
{
    std::unique_ptr<VaroStatusItem> item(new VaroStatusItem());
    item->m_trayIcon = std::make_unique<QSystemTrayIcon>();
    item->m_view = std::make_unique<varo_StatusItemView>(item.get(), a_controller, a_model);
    gStatusItemView = item->m_view.get();
    QMenu* menu = a_controller->applicationContextMenu();
    item->m_trayIcon->setContextMenu(menu);
    item->m_trayIcon->setToolTip(varoMainBundleElement(QStringLiteral("CFBundleDisplayName")));
    // A left click opens the menu too, as a click on a menu-bar item does.
    QSystemTrayIcon* tray = item->m_trayIcon.get();
    QObject::connect(tray, &QSystemTrayIcon::activated, menu, [tray, menu](QSystemTrayIcon::ActivationReason a_reason) {
        if (a_reason != QSystemTrayIcon::Trigger)
            return;
        const QRect frame = tray->geometry();
        menu->popup(frame.isValid() ? frame.bottomLeft() : QCursor::pos());
    });
    item->m_trayIcon->show();
    return item;
}

VaroStatusItem::~VaroStatusItem()
{
    if (m_trayIcon) {
        m_trayIcon->hide();
        m_trayIcon->setContextMenu(nullptr);
    }
    m_view.reset();
}

void VaroStatusItem::disableModeItems()
{
    if (gStatusItemView != nullptr)
        gStatusItemView->disableModeItems();
}

void VaroStatusItem::enableModeItems()
{
    if (gStatusItemView != nullptr)
        gStatusItemView->enableModeItems();
}

void VaroStatusItem::setHideQuitButton(bool a_hide)
{
    if (gStatusItemView != nullptr)
        gStatusItemView->setHideQuitButton(a_hide);
}

void VaroStatusItem::setImage(const QImage& a_image)
{
    if (m_trayIcon)
        m_trayIcon->setIcon(QIcon(QPixmap::fromImage(a_image)));
}

QRect VaroStatusItem::screenFrame() const
{
    return m_trayIcon ? m_trayIcon->geometry() : QRect();
}
