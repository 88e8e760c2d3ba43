// The client's status-bar item: a tray icon (QSystemTrayIcon) with the application delegate's
// status menu plus "Quit", whose icon follows the connection model's state (animated while
// connecting and while the user's attention is needed) in light or dark images after the
// palette. One per process (gStatusItemView); main thread only.
#pragma once

#include <desktop/MultiThread.h>

#include <QIcon>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class StandaloneModel;
class VaroClientAppDelegate;
class VaroStatusItem;

// The icon sets, in set order: disconnected, connecting, connected, attention, error, in the
// enterprise network, logged in without a tunnel.
enum : int {
    kIconSetDisconnected = 0,
    kIconSetConnecting = 1,
    kIconSetConnected = 2,
    kIconSetAttention = 3,
    kIconSetError = 4,
    kIconSetLan = 5,
    kIconSetLoggedIn = 6,
    kIconSetCount = 7,
};

class varo_StatusItemView final : public MultiThread_View {
public:
    // The image names of a set in the dark or light appearance.
    static QStringList iconNames(int a_set, bool a_dark);
    // Where images are read: the main bundle's "Contents/Resources".
    static QString resourcesPath();

    varo_StatusItemView(VaroStatusItem* a_statusItem, VaroClientAppDelegate* a_controller, StandaloneModel* a_model);
    ~varo_StatusItemView() override;

    void processNotification(const foundation::UNotificationRef& a_notification) override;

    // The appearance's name: "darkaqua" when the palette's window colour is dark, else "aqua".
    QString effectiveAppearanceName() const;
    void cacheIconsFor();
    void setIconSet(int a_set);
    void startAnimation(double a_seconds);
    void stopAnimation();
    void statusViewAnimationTimer();
    void updateIcon();
    void applayCustomization();
    void hideShowQuitButton();
    bool hideQuitButton() const { return m_hideQuitButton; }
    void setHideQuitButton(bool a_hide);
    void disableModeItems();
    void enableModeItems();

    int currentIconSet() const { return m_currentIconSet; }
    int currentIconFrame() const { return m_currentIconFrame; }
    bool isAnimating() const { return m_animationTimer != nullptr; }
    QTimer* animationTimer() const { return m_animationTimer.get(); }
    // The name of the image shown, and the image.
    QString currentIconName() const;
    QImage currentImage() const;
    QMenu* menu() const { return m_satusItemMenu; }
    QAction* quitItem() const { return m_quitItem; }

protected:
    bool event(QEvent* a_event) override;

private:
    struct CachedIcon {
        QString name;
        QImage image;
    };

    VaroStatusItem* m_ownerStatusItem;
    QMenu* m_satusItemMenu; // the delegate's; the view adds and removes its Quit item
    QAction* m_quitItem = nullptr;
    std::vector<std::vector<CachedIcon>> m_iconsCache;
    bool m_cachedDark = false;
    int m_currentIconSet = kIconSetDisconnected;
    int m_currentIconFrame = 0;
    std::unique_ptr<QTimer> m_animationTimer;
    StandaloneModel* m_model;
    bool m_hideQuitButton = false;
};

// The status item: the tray icon and its view.
class VaroStatusItem final {
public:
    // The platform's varoStatusItemWithController:model: the item with its view in
    // gStatusItemView.
    static std::unique_ptr<VaroStatusItem> varoStatusItemWithController(VaroClientAppDelegate* a_controller,
                                                                        StandaloneModel* a_model);
    ~VaroStatusItem();
    VaroStatusItem(const VaroStatusItem&) = delete;
    VaroStatusItem& operator=(const VaroStatusItem&) = delete;

    void disableModeItems();
    void enableModeItems();
    void setHideQuitButton(bool a_hide);

    void setImage(const QImage& a_image);
    QSystemTrayIcon* trayIcon() const { return m_trayIcon.get(); }
    varo_StatusItemView* view() const { return m_view.get(); }
    // The icon's place on the screen; empty when the tray host does not tell.
    QRect screenFrame() const;

private:
    VaroStatusItem() = default;

    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<varo_StatusItemView> m_view;
};

extern varo_StatusItemView* gStatusItemView;
