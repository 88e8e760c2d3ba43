// The preferences window on Xvfb with a real connection model: the toolbar and its one pane,
// pane switching that keeps the top edge, the welcome/splash rule, every box writing its key,
// notifications switched through the model, automatic connection switching the client mode
// (supported, unsupported, always-connected), and the customization's application name.
#include "window_test_support.h"

#include <deskgate/windows/varo_PreferencesController.h>

#include <desktop/Profile.h>
#include <desktop/UserPreference.h>
#include <foundation/UBundle.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::string>;

std::shared_ptr<Profile> profile(const QByteArray& a_body)
{
    NSError error;
    std::shared_ptr<Profile> parsed =
        Profile::parseData("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE>" + a_body + "</PROFILE>", &error);
    EXPECT_TRUE(parsed) << error.localizedDescription().toStdString();
    return parsed;
}

const QByteArray kCorporate = "<LOCATIONS><CORPORATE><DNSSUFFIX>corp.example</DNSSUFFIX></CORPORATE></LOCATIONS>";

// A click on the box's caption, as a person makes it (the middle of a wide box is no hit).
void click(QCheckBox* a_box)
{
    QTest::mouseClick(a_box, Qt::LeftButton, Qt::NoModifier, QPoint(8, a_box->height() / 2));
}

QString pref(const char* a_key)
{
    return UserPreference::preferenceForKey(QString::fromLatin1(a_key));
}

class PreferencesWindow : public ::testing::Test {
public:
    void SetUp() override
    {
        if (windowtest::app("deskgate_preferences_window_test") == nullptr)
            GTEST_SKIP() << "needs Xvfb";
        QSettings().clear();
        gCurrntAppleLocale = QStringLiteral("en");
        // The toolbar's image comes from the bundle the build makes.
        foundation::UBundle::setMainBundlePath(QStringLiteral(DESKGATE_BUNDLE_DIR));
        // Created before the model, so it sees the model announce itself.
        controller = std::make_unique<varo_PreferencesController>(&delegate);
        model = std::make_unique<StandaloneModel>(services);
        delegate.m_model = model.get();
        drainEvents();
        services.journal.clear();
    }
    void TearDown() override
    {
        if (controller && controller->window() != nullptr)
            controller->window()->close();
        controller.reset();
        model.reset();
    }
    void open()
    {
        controller->showWindow();
        ASSERT_TRUE(windowtest::waitUntil([this] { return controller->window()->isVisible(); }));
    }
    bool journalHas(const std::string& a_call) const
    {
        return std::find(services.journal.calls.begin(), services.journal.calls.end(), a_call) !=
               services.journal.calls.end();
    }

    FakeServices services;
    windowtest::RecordingDelegate delegate;
    std::unique_ptr<StandaloneModel> model;
    std::unique_ptr<varo_PreferencesController> controller;
};

TEST_F(PreferencesWindow, ToolbarWithTheGeneralPaneAndFixedSizeSwitching)
{
    open();
    QToolBar* toolbar = controller->toolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->objectName(), "varo_Preferences_Toolbar");
    EXPECT_FALSE(toolbar->isMovable());
    ASSERT_EQ(toolbar->actions().size(), 1);
    QAction* general = toolbar->actions().first();
    EXPECT_EQ(general->objectName(), "varo_Preferences_General");
    EXPECT_EQ(general->text(), "General");
    EXPECT_EQ(general->toolTip(), "General Settings");
    EXPECT_TRUE(general->isChecked());
    ASSERT_FALSE(general->icon().isNull()) << "tb_General.icns of the built bundle";
    EXPECT_FALSE(general->icon().pixmap(32, 32).isNull());
    EXPECT_EQ(controller->toolbarItemForItemIdentifier("varo_Preferences_Other", true), nullptr);
    EXPECT_EQ(controller->toolbarAllowedItemIdentifiers(), QStringList{"varo_Preferences_General"});
    EXPECT_EQ(controller->toolbarSelectableItemIdentifiers(), QStringList{"varo_Preferences_General"});

    QWidget* window = controller->window();
    EXPECT_TRUE(controller->out_GeneralView()->isVisible());
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    windowtest::screenshot(window, QStringLiteral("preferences_window"));

    window->move(60, 140);
    ASSERT_TRUE(windowtest::waitUntil([window] { return window->pos() == QPoint(60, 140); }));
    const int top = window->geometry().top();
    const int left = window->geometry().left();
    const QSize before = window->size();
    QWidget tall;
    tall.setFixedSize(300, 420);
    auto* first = new QLineEdit(&tall);
    first->setProperty("tag", 1);
    controller->setContentView(&tall);
    // The pane's tag-1 view becomes the first responder.
    EXPECT_EQ(window->focusWidget(), first);
    EXPECT_EQ(window->geometry().top(), top);
    EXPECT_EQ(window->geometry().left(), left);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->width(), 300);
    EXPECT_GT(window->height(), before.height());
    EXPECT_FALSE(controller->out_GeneralView()->isVisible());

    // The same view again changes nothing; back to the general pane restores its size.
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    controller->setContentView(&tall);
    EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    controller->act_ToolbarItem(general);
    EXPECT_EQ(window->size(), before);
    EXPECT_EQ(window->geometry().top(), top);
    EXPECT_TRUE(controller->out_GeneralView()->isVisible());
}

TEST_F(PreferencesWindow, WelcomeAndSplashBoxesWriteTheirKeys)
{
    UserPreference::setPreferenceForKey(kPrefDoNotShowSplashScreenOnStart, "1");
    NameObserver written(USER_PREFERENCES_NOTIFICATION);
    open();
    QCheckBox* welcome = controller->out_showWelcomeScreenBtn();
    QCheckBox* splash = controller->out_showSplashScreenBtn();
    EXPECT_TRUE(welcome->isChecked());
    EXPECT_FALSE(splash->isChecked());
    EXPECT_FALSE(splash->isEnabled());

    // Unchecking the welcome screen offers the splash screen with its stored choice.
    click(welcome);
    EXPECT_EQ(pref(kPrefDoNotShowWelcomeScreenOnStart), "1");
    EXPECT_TRUE(splash->isEnabled());
    EXPECT_FALSE(splash->isChecked());
    click(splash);
    EXPECT_EQ(pref(kPrefDoNotShowSplashScreenOnStart), "0");
    EXPECT_TRUE(splash->isChecked());
    click(splash);
    EXPECT_EQ(pref(kPrefDoNotShowSplashScreenOnStart), "1");
    click(splash);
    EXPECT_EQ(pref(kPrefDoNotShowSplashScreenOnStart), "0");

    // Checking it again disables and unchecks the splash box; its key stays.
    click(welcome);
    EXPECT_EQ(pref(kPrefDoNotShowWelcomeScreenOnStart), "0");
    EXPECT_TRUE(welcome->isChecked());
    EXPECT_FALSE(splash->isChecked());
    EXPECT_FALSE(splash->isEnabled());
    EXPECT_EQ(pref(kPrefDoNotShowSplashScreenOnStart), "0");

    // Every write was announced with its one key.
    ASSERT_EQ(written.received.size(), 5u);
    EXPECT_EQ(written.received.front()->userInfo,
              (QVariantMap{{QString::fromLatin1(kPrefDoNotShowWelcomeScreenOnStart), QStringLiteral("1")}}));

    // Reopening shows what is stored.
    controller->window()->close();
    UserPreference::setPreferenceForKey(kPrefDoNotShowWelcomeScreenOnStart, "1");
    open();
    EXPECT_FALSE(welcome->isChecked());
    EXPECT_TRUE(splash->isEnabled());
    EXPECT_TRUE(splash->isChecked());
}

TEST_F(PreferencesWindow, NotificationsBoxSwitchesTheModelAndWritesInvertedKey)
{
    open();
    QCheckBox* box = controller->out_ShowNotificationsBtn();
    EXPECT_TRUE(box->isChecked()); // the key reads "0": shown
    click(box);
    EXPECT_EQ(pref(kPrefShowSystemNotifications), "1");
    EXPECT_TRUE(journalHas("notify.deactivate"));
    services.journal.clear();
    click(box);
    EXPECT_EQ(pref(kPrefShowSystemNotifications), "0");
    EXPECT_TRUE(journalHas("notify.activate"));
}

TEST_F(PreferencesWindow, AutoConnectSwitchesTheClientMode)
{
    model->set_clientProfile(profile(kCorporate));
    open();
    QCheckBox* box = controller->out_AutoConnectBtn();
    ASSERT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());

    click(box);
    EXPECT_EQ(pref(kPrefEnableAutoConnect), "1");
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(controller->isAutoConnectCheckBoxEnabled());
    EXPECT_EQ(delegate.calls, (Calls{"switchClientMode:0", "enableDisableModeButtons:0"}));

    delegate.calls.clear();
    click(box);
    EXPECT_EQ(pref(kPrefEnableAutoConnect), "0");
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(controller->isAutoConnectCheckBoxEnabled());
    EXPECT_EQ(delegate.calls, (Calls{"switchClientMode:2", "enableDisableModeButtons:1"}));
}

TEST_F(PreferencesWindow, UnsupportedAutoConnectDisconnectsAndStaysUnchecked)
{
    open();
    QCheckBox* box = controller->out_AutoConnectBtn();
    EXPECT_FALSE(box->isEnabled());
    box->setChecked(true);
    controller->act_AutoConnect(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(delegate.calls, (Calls{"switchClientMode:2", "enableDisableModeButtons:1"}));
    EXPECT_EQ(pref(kPrefEnableAutoConnect), "0");
}

TEST_F(PreferencesWindow, AlwaysConnectedModeChecksAndDisablesTheBox)
{
    model->set_clientProfile(profile("<ALWAYS_CONNECTED_MODE>YES</ALWAYS_CONNECTED_MODE>" + kCorporate));
    open();
    EXPECT_TRUE(controller->out_AutoConnectBtn()->isChecked());
    EXPECT_FALSE(controller->out_AutoConnectBtn()->isEnabled());
    EXPECT_TRUE(controller->isAutoConnectCheckBoxEnabled());
    EXPECT_EQ(pref(kPrefEnableAutoConnect), "0"); // nothing written
}

TEST_F(PreferencesWindow, CustomizedApplicationNameInTitleAndCaption)
{
    QWidget* window = controller->window();
    const auto* caption = window->findChild<QLabel*>("appearanceCaption");
    ASSERT_NE(caption, nullptr);

    // Without APPNAME the title stays.
    model->set_clientProfile(
        profile("<UI><CUSTOMIZE><LANGUAGE><en><ABOUTLINK>x</ABOUTLINK></en></LANGUAGE></CUSTOMIZE></UI>"));
    model->postNotification(kModelStartupFinished);
    drainEvents();
    EXPECT_EQ(window->windowTitle(), "Preferences");
    EXPECT_EQ(caption->text(), "Appearance");

    model->set_clientProfile(
        profile("<UI><CUSTOMIZE><LANGUAGE><en><APPNAME>Acme VPN</APPNAME></en></LANGUAGE></CUSTOMIZE></UI>"));
    model->postNotification(kModelStartupFinished);
    drainEvents();
    EXPECT_EQ(window->windowTitle(), "Acme VPN Preferences");
    EXPECT_EQ(caption->text(), "Acme VPN Appearance");
    open();
    windowtest::screenshot(window, QStringLiteral("preferences_window_customized"));
}

} // namespace
