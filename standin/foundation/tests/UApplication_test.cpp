// The application object: refusing without a display, and modal runs with their stop codes.
#include <foundation/UApplication.h>

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <vector>

using foundation::UApplication;

TEST(UApplication, NoDisplayGivesNoApplicationInsteadOfEndingTheProcess)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_EQ(UApplication::sharedApplication(), nullptr);
}

TEST(UApplication, ModalRunsReturnTheirStopCodesInnermostFirst)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    UApplication* app = UApplication::sharedApplication();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(UApplication::sharedApplication(), app);

    QWidget outer;
    QWidget inner;
    std::vector<int> results;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(app->isModal());
        EXPECT_TRUE(outer.isVisible());
        QTimer::singleShot(0, [&] { app->stopModalWithCode(3); });
        results.push_back(app->runModalForWindow(&inner));
        app->stopModalWithCode(5);
    });
    results.push_back(app->runModalForWindow(&outer));
    EXPECT_EQ(results, (std::vector<int>{3, 5}));
    EXPECT_FALSE(app->isModal());
    app->stopModalWithCode(9); // outside a run: nothing happens

    // A window destroyed during its run ends the run as aborted.
    auto doomed = std::make_unique<QWidget>();
    QTimer::singleShot(0, [&] { doomed.reset(); });
    EXPECT_EQ(app->runModalForWindow(doomed.get()), UApplication::ModalResponseAbort);
    EXPECT_EQ(app->runModalForWindow(nullptr), UApplication::ModalResponseAbort);
}
