// The corrupted-configuration alert on a real display (Xvfb), clicked with Qt Test.
#include <deskgate/StandaloneModel.h>

#include <foundation/UApplication.h>
#include <xvfb/Xvfb.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class CorruptedConfigurationAlert : public ::testing::Test {
public:
    void SetUp() override
    {
        static std::string display;
        if (display.empty()) {
            display = xvfb::StartXvfb("800x600x24");
            if (display.empty())
                GTEST_SKIP() << "needs Xvfb";
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        ASSERT_NE(foundation::UApplication::sharedApplication(), nullptr);
    }

    // Clicks the alert's button of that caption once the alert shows; records its text.
    void clickWhenShown(const QString& a_caption)
    {
        m_poll = std::make_unique<QTimer>();
        QTimer* poll = m_poll.get();
        QObject::connect(poll, &QTimer::timeout, [this, poll, a_caption] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            poll->stop();
            text = box->text();
            for (QAbstractButton* button : box->buttons())
                captions << button->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == a_caption)
                    QTest::mouseClick(button, Qt::LeftButton);
        });
        poll->start(30);
    }

    struct Services : StandaloneModelServices {
        std::unique_ptr<ProfileDownloaderControllerInterface> createProfileController() override { return {}; }
        std::unique_ptr<LocationAwarnessControllerInterface> createLocationAwarnessController() override { return {}; }
        std::unique_ptr<SessionControllerInterface> createSessionController() override { return {}; }
        std::unique_ptr<TunnelControllerInterface> createTunnelController() override { return {}; }
        std::unique_ptr<AutoUpgradeControllerInterface> createAutoUpgradeController() override { return {}; }
        std::unique_ptr<ConnectivityControllerInterface> createConnectivityController() override { return {}; }
        std::unique_ptr<SessionTimeoutNotifierInterface> createTimeoutNotifier(qint64, qint64,
                                                                               const QDateTime&) override
        {
            return {};
        }
    } services;
    QString text;
    QStringList captions;
    std::unique_ptr<QTimer> m_poll;
};

} // namespace

TEST_F(CorruptedConfigurationAlert, ContinueAndCancel)
{
    clickWhenShown("Continue");
    EXPECT_TRUE(services.runCorruptedConfigurationAlert());
    EXPECT_EQ(
        text.toStdString(),
        "Your configuration data appears to be corrupted.  Would you like to reset them to their default values?");
    EXPECT_EQ(captions, (QStringList{"Continue", "Cancel"}));

    clickWhenShown("Cancel");
    EXPECT_FALSE(services.runCorruptedConfigurationAlert());
}
