// The Dock rule over real (offscreen) windows: the activation policy the manager leaves behind.
#include <deskgate/shell/DockIconManager.h>

#include <foundation/UApplication.h>

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

foundation::UApplication& App()
{
    static foundation::UApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return foundation::UApplication::sharedApplication();
    }();
    return *app;
}

int Policy()
{
    return App().activationPolicy();
}

constexpr int kRegular = foundation::UApplication::ActivationPolicyRegular;
constexpr int kAccessory = foundation::UApplication::ActivationPolicyAccessory;

TEST(DockIconManager, ClosingWindowsFollowsTheRule)
{
    App();
    DockIconManager& manager = DockIconManager::sharedManager();

    // Shown twice, closed once: closing removes every occurrence.
    QWidget preferences;
    showWindowShowingDockIcon(&preferences);
    showWindowShowingDockIcon(&preferences);
    EXPECT_EQ(Policy(), kRegular);
    EXPECT_EQ(manager.openedWindows().size(), 2u);
    preferences.close();
    EXPECT_TRUE(manager.openedWindows().empty());
    EXPECT_EQ(Policy(), kAccessory);

    // A window never registered hides the icon once nothing registered remains, and only then.
    QWidget details, stranger;
    showWindowShowingDockIcon(&details);
    stranger.show();
    stranger.close();
    EXPECT_EQ(Policy(), kRegular);
    details.close();
    EXPECT_EQ(Policy(), kAccessory);
    showWindowShowingDockIcon(&details);
    manager.unregisterWindow(&details);
    stranger.show();
    stranger.close();
    EXPECT_EQ(Policy(), kAccessory);

    // With the flag, the last window leaves the icon; clearing the flag hides it at once.
    manager.setDoNotHideDockIcon(true);
    showWindowShowingDockIcon(&details);
    details.close();
    EXPECT_EQ(Policy(), kRegular);
    manager.setDoNotHideDockIcon(false);
    EXPECT_EQ(Policy(), kAccessory);

    // Clearing the flag while a window is open keeps the icon; a destroyed window counts no more.
    manager.setDoNotHideDockIcon(true);
    {
        QWidget gone;
        showWindowShowingDockIcon(&gone);
    }
    manager.setDoNotHideDockIcon(false);
    EXPECT_EQ(Policy(), kAccessory);
    showWindowShowingDockIcon(&details);
    manager.setDoNotHideDockIcon(false);
    EXPECT_EQ(Policy(), kRegular);
    details.close();
}

// Refuses every close until told otherwise, as the main window does with the user's close.
class RefusingWindow final : public QWidget {
public:
    bool refuse = true;

protected:
    void closeEvent(QCloseEvent* a_event) override { a_event->setAccepted(!refuse); }
};

TEST(DockIconManager, RefusedCloseKeepsTheWindowAndTheIcon)
{
    App();
    DockIconManager& manager = DockIconManager::sharedManager();
    ASSERT_TRUE(manager.openedWindows().empty());

    RefusingWindow main;
    showWindowShowingDockIcon(&main);
    EXPECT_FALSE(main.close());
    QCoreApplication::processEvents();
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(manager.openedWindows(), (std::vector<QWidget*>{&main}));
    EXPECT_EQ(Policy(), kRegular);

    // Another window closing meanwhile leaves the icon to the one still open.
    QWidget about;
    showWindowShowingDockIcon(&about);
    about.close();
    EXPECT_EQ(manager.openedWindows(), (std::vector<QWidget*>{&main}));
    EXPECT_EQ(Policy(), kRegular);

    // When the window accepts at last, the close counts.
    main.refuse = false;
    EXPECT_TRUE(main.close());
    EXPECT_TRUE(manager.openedWindows().empty());
    EXPECT_EQ(Policy(), kAccessory);

    // A registered window that was already hidden is closed without a hide of its own.
    QWidget hidden;
    showWindowShowingDockIcon(&hidden);
    hidden.hide();
    EXPECT_EQ(manager.openedWindows().size(), 1u);
    hidden.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.openedWindows().empty());
    EXPECT_EQ(Policy(), kAccessory);
}

} // namespace
