// The preferences window ("Preferences..." of the status menu): automatic connection, the
// welcome and splash screens at start and the system notifications. Each change is written at
// once through UserPreference; automatic connection and notifications also act on the running
// client. The title and the pane's caption follow the customization's application name.
// Main thread only; model notifications of other threads are forwarded to it.
#pragma once

#include <desktop/MultiThread.h>

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QAction;
class QCheckBox;
class QMainWindow;
class QToolBar;
class QWidget;
class StandaloneModel;
class VaroClientAppDelegateInterface;

extern const char* const kPreferencesToolbarIdentifier; // "varo_Preferences_Toolbar"
extern const char* const kPreferencesGeneralIdentifier; // "varo_Preferences_General"

class varo_PreferencesController final : public MultiThread_WindowController {
public:
    // initPreferencesWithController: the delegate outlives the controller.
    explicit varo_PreferencesController(VaroClientAppDelegateInterface* a_controller);
    ~varo_PreferencesController() override;
    varo_PreferencesController(const varo_PreferencesController&) = delete;
    varo_PreferencesController& operator=(const varo_PreferencesController&) = delete;

    // The window, built on first use (the window description "Preferences").
    QWidget* window() const;
    // Centres the window and shows it the way the status menu shows windows.
    void showWindow();

    void toggleSplashWelcomeScreenCheckBoxes();
    void showHideAutoConnectCheckBox();
    void act_AutoConnect(QObject* a_sender);
    void autoConnectCheckBoxAction();
    void act_WelcomeScreenOnStart(QObject* a_sender);
    void act_SplashScreenOnStart(QObject* a_sender);
    void act_NotificationAppearance(QObject* a_sender);
    void applayCustomization();
    void processNotification(const foundation::UNotificationRef& a_notification) override;

    // Toolbar delegate: an item only for the general identifier (null otherwise).
    QAction* toolbarItemForItemIdentifier(const QString& a_identifier, bool a_willBeInserted);
    QStringList toolbarDefaultItemIdentifiers() const;
    QStringList toolbarAllowedItemIdentifiers() const;
    QStringList toolbarSelectableItemIdentifiers() const;
    void act_ToolbarItem(QAction* a_item);
    // Shows the pane with the window's top edge kept; the window takes the pane's size.
    void setContentView(QWidget* a_view, QWidget* a_firstResponder = nullptr);

    bool isAutoConnectCheckBoxEnabled() const { return m_isAutoConnectCheckBoxEnabled; }
    QToolBar* toolbar() const { return m_toolbar; }
    QWidget* out_GeneralView() const { return m_generalView; }
    QCheckBox* out_AutoConnectBtn() const { return m_autoConnectBtn; }
    QCheckBox* out_showWelcomeScreenBtn() const { return m_showWelcomeScreenBtn; }
    QCheckBox* out_showSplashScreenBtn() const { return m_showSplashScreenBtn; }
    QCheckBox* out_ShowNotificationsBtn() const { return m_showNotificationsBtn; }

private:
    class WindowWatch;

    void loadWindow() const;
    void awakeFromNib();
    StandaloneModel* model() const;
    void windowWillShow();

    VaroClientAppDelegateInterface* m_controller;
    StandaloneModel* m_model = nullptr;
    bool m_isAutoConnectCheckBoxEnabled = false;
    mutable std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<WindowWatch> m_watch;
    QToolBar* m_toolbar = nullptr;
    QWidget* m_content = nullptr; // the window's content view
    QWidget* m_generalView = nullptr;
    QCheckBox* m_autoConnectBtn = nullptr;
    QCheckBox* m_showWelcomeScreenBtn = nullptr;
    QCheckBox* m_showSplashScreenBtn = nullptr;
    QCheckBox* m_showNotificationsBtn = nullptr;
};
