// Preferences over QSettings with bundle defaults, the customization's overrides, localised
// strings, and the string conversions.
#include <desktop/UserPreference.h>

#include <foundation/UBundle.h>
#include <foundation/UNotificationCenter.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& a_path, const QByteArray& a_text)
{
    QDir().mkpath(QFileInfo(a_path).absolutePath());
    QFile f(a_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(a_text);
}

QByteArray plist(const QByteArray& a_body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + a_body + "</dict></plist>\n";
}

class Preferences : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "desktop_preferences_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName("deskgate-test");
        QCoreApplication::setApplicationName("preferences");
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + "/settings");
        QSettings().clear();
        const QString bundle = m_dir.path() + "/Deskgate.app";
        writeFile(bundle + "/Contents/Info.plist",
                  plist("<key>CFBundleDisplayName</key><string>Deskgate</string>"
                        "<key>Q7ShowThroughputInTray</key><string>1</string>"
                        "<key>NSHumanReadableCopyright</key><string>plain copyright</string>"));
        writeFile(bundle + "/Contents/Resources/en.lproj/InfoPlist.strings",
                  plist("<key>CFBundleDisplayName</key><string>Deskgate (localised)</string>"));
        writeFile(bundle + "/Contents/Resources/en.lproj/VaroClient.strings",
                  plist("<key>Invalid parameter</key><string>Invalid parameter (en)</string>"));
        foundation::UBundle::setMainBundlePath(bundle);
        setVaroCustomApplicationName(std::nullopt);
    }
    QTemporaryDir m_dir;
};

struct Catcher : foundation::UNotificationObserver {
    std::vector<foundation::UNotificationRef> got;
    Catcher() { foundation::UNotificationCenter::defaultCenter().addObserver(this, USER_PREFERENCES_NOTIFICATION); }
    ~Catcher() override { foundation::UNotificationCenter::defaultCenter().removeObserver(this); }
    void processNotification(const foundation::UNotificationRef& a_n) override { got.push_back(a_n); }
};

TEST_F(Preferences, ChainOfStoredBundleAndZero)
{
    EXPECT_EQ(UserPreference::preferenceForKey("Q7EnableAutoConnect"), "0");
    EXPECT_FALSE(UserPreference::autoConnectEnabled());
    EXPECT_EQ(UserPreference::preferenceForKey("Q7ShowThroughputInTray"), "1");

    Catcher catcher;
    UserPreference::setPreferenceForKey("Q7ShowThroughputInTray", "0");
    EXPECT_EQ(UserPreference::preferenceForKey("Q7ShowThroughputInTray"), "0");
    ASSERT_EQ(catcher.got.size(), 1u);
    EXPECT_EQ(catcher.got[0]->object, UserPreference::classObject());
    EXPECT_EQ(catcher.got[0]->userInfo, (QVariantMap{{"Q7ShowThroughputInTray", "0"}}));
    EXPECT_FALSE(UserPreference::isAutoConnectEnabledNotification(*catcher.got[0]));

    UserPreference::setAutoConnectEnabled(true);
    EXPECT_TRUE(UserPreference::autoConnectEnabled());
    ASSERT_EQ(catcher.got.size(), 2u);
    EXPECT_TRUE(UserPreference::isAutoConnectEnabledNotification(*catcher.got[1]));
    // Stored on disk, so another settings object (another run) reads it.
    EXPECT_EQ(QSettings().value("Q7EnableAutoConnect").toString(), "1");
}

TEST_F(Preferences, NullValueNeitherStoresNorPosts)
{
    Catcher catcher;
    UserPreference::setPreferenceForKey("OpenCustomBrowser", QString());
    EXPECT_TRUE(catcher.got.empty());
    EXPECT_FALSE(QSettings().contains("OpenCustomBrowser"));
    UserPreference::setPreferenceForKey("OpenCustomBrowser", "");
    EXPECT_EQ(catcher.got.size(), 1u);
}

TEST_F(Preferences, OverridesThenLocalisedThenInfo)
{
    EXPECT_EQ(varoMainBundleElement("CFBundleDisplayName"), "Deskgate (localised)");
    EXPECT_EQ(varoMainBundleElement("NSHumanReadableCopyright"), "plain copyright");
    EXPECT_EQ(varoMainBundleElement("VAROAboutLink"), "0");
    setVaroCustomApplicationName(QString("Acme VPN"));
    setVaroCustomAboutLink(QString("https://example.com/about"));
    EXPECT_EQ(varoMainBundleElement("CFBundleDisplayName"), "Acme VPN");
    EXPECT_EQ(varoMainBundleElement("VAROAboutLink"), "https://example.com/about");
    setVaroCustomAboutLink(std::nullopt);
}

TEST_F(Preferences, LocalisedStringsAndConversions)
{
    EXPECT_EQ(varoLocalizedStringForKey("Invalid parameter", "keychain parameter error"), "Invalid parameter (en)");
    EXPECT_EQ(varoLocalizedStringForKey("No such string"), "No such string");

    EXPECT_STREQ(createString(QString()), "(nil)");
    EXPECT_STREQ(createString(QString::fromUtf8("caf\xc3\xa9")), "caf\xc3\xa9");
    NSError error{"KeychainWrapperErrorDomain", -25300, {{NSLocalizedDescriptionKey, "not found"}}};
    EXPECT_STREQ(createString(&error), "-25300, not found");
    EXPECT_STREQ(createString(static_cast<const NSError*>(nullptr)), "0, (nil)");
}

} // namespace
