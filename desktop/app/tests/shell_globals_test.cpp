// The start-up helpers: byte counts as text through a translated string table, the
// customization language of a language identifier, the OAuth 2.0 log hook's level map, the
// strings-file escaping, and InstallerHelper waiting for the client before it starts the bundle.
#include <deskgate/shell/ApplicationGlobals.h>
#include <deskgate/shell/Customization.h>
#include <deskgate/shell/HumanReadableTraffic.h>

#include <foundation/UBundle.h>

#include <base/UErrorLog.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void writeFile(const QString& a_path, const QByteArray& a_data, QFile::Permissions a_perm = {})
{
    QDir().mkpath(a_path.section('/', 0, -2));
    QFile f(a_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << a_path.toStdString();
    f.write(a_data);
    f.close();
    if (a_perm)
        f.setPermissions(a_perm);
}

QByteArray readFile(const QString& a_path)
{
    QFile f(a_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

pid_t spawn(const std::vector<std::string>& a_argv, char** a_env = environ)
{
    std::vector<char*> argv;
    for (const auto& a : a_argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), a_env) == 0 ? pid : -1;
}

int waitExit(pid_t a_pid)
{
    int status = 0;
    while (waitpid(a_pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(HumanReadableTraffic, TranslatedFormatsKeepTheirOwnPlaceholderOnly)
{
    QTemporaryDir dir;
    const QString bundle = dir.path() + "/T.app";
    writeFile(bundle + "/Contents/Resources/en.lproj/VaroClient.strings",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
              "<key>%d B</key><string>%d octets</string>"
              "<key>%.2f GB</key><string>Go: %.2f</string>"
              "<key>%.1f KB</key><string>%s %n %.1f ko</string>"
              "</dict></plist>");
    foundation::UBundle::setMainBundlePath(bundle);
    EXPECT_EQ(humanReadableTraffic(-7000000000LL).toStdString(), "-7000000000 octets");
    EXPECT_EQ(humanReadableTraffic(5000000000LL).toStdString(), "Go: 5.00");
    EXPECT_EQ(humanReadableTraffic(2000).toStdString(), "%s %n 2.0 ko");
    foundation::UBundle::setMainBundlePath(QString());
}

TEST(SystemLanguage, CustomizationLanguageOfTheFirstPreferredLanguage)
{
    const struct {
        const char* identifier;
        const char* locale;
    } cases[] = {
        {"zh-Hant-TW", "zh-tw"},
        {"zh-Hans-CN", "zh-cn"},
        {"zh-Hant", "zh-tw"},
        {"ZH-hans", "zh-cn"},
        {"zh_TW.UTF-8", "zh-tw"},
        {"zh-HK", "zh-tw"},
        {"zh-CN", "zh-cn"},
        {"zh", "zh"},
        {"zh-Latn", "zh"},
        {"de-DE", "de"},
        {"de-CH", "de"},
        {"en_US.UTF-8", "en"},
        {"ja", "ja"},
        {"pt-Latn-BR", "pt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(appleLocaleForLanguageIdentifier(QString::fromLatin1(c.identifier)).toStdString(), c.locale)
            << c.identifier;
    EXPECT_EQ(languageAndRegionForIdentifier("de-DE").toStdString(), "German (Germany)");
    EXPECT_EQ(languageAndRegionForIdentifier("zh-Hant-TW").toStdString(), "Chinese (Traditional Han, Taiwan)");
    EXPECT_EQ(languageAndRegionForIdentifier("fr").toStdString(), "French");
}

TEST(OAuthLogFunction, LibraryLevelsMappedAgainstTheSettingsLevel)
{
    EXPECT_EQ(std::vector<uint16_t>(LOG_LEVEL_MAP, LOG_LEVEL_MAP + 8),
              (std::vector<uint16_t>{65535, 0, 1, 2, 48, 80, 112, 112}));
    QTemporaryDir dir;
    const QString path = dir.path() + "/varo.log";
    // Nothing without a process log.
    errorLog = nullptr;
    OAuthLogFunction(1, "no log", 1, "f", "x.cpp");

    UErrorLog log;
    ASSERT_EQ(log.Open(path.toLocal8Bit().constData(), "a"), 0);
    log.SetLogLevel(63);
    errorLog = &log;
    for (uint16_t level = 0; level <= 9; ++level) {
        const std::string message = "library level " + std::to_string(level);
        OAuthLogFunction(level, message.c_str(), 40 + level, "token_request", "/src/oauth2.cpp");
    }
    errorLog = nullptr;
    log.Close();
    const QString text = QString::fromUtf8(readFile(path));
    EXPECT_FALSE(text.contains("no log"));
    EXPECT_FALSE(text.contains("library level 0")) << "65535 is never written";
    EXPECT_TRUE(text.contains(" 0, /src/oauth2.cpp, 41, token_request, library level 1\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(" 1, /src/oauth2.cpp, 42, token_request, library level 2\n"));
    EXPECT_TRUE(text.contains(" 2, /src/oauth2.cpp, 43, token_request, library level 3\n"));
    EXPECT_TRUE(text.contains(" 48, /src/oauth2.cpp, 44, token_request, library level 4\n"));
    for (int level : {5, 6, 7, 8, 9})
        EXPECT_FALSE(text.contains(QStringLiteral("library level %1").arg(level))) << level;
}

TEST(EscapeStringValue, FourReplacementsInOrder)
{
    EXPECT_TRUE(escapeStringValue(QString()).isNull());
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"\\\"", "\\\\\\\""}, // the backslash first, so the quote's own stays single
        {"a\tb\nc", "a\\tb\\nc"},
        {"\\t", "\\\\t"},
        {"\r", "\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeStringValue(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

// A bundle whose program records whether the awaited process still existed when it ran.
class InstallerHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_bundle = m_dir.path() + "/Fake Client.app";
        writeFile(m_bundle + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                  "<string>FakeClient</string></dict></plist>");
        writeFile(m_bundle + "/Contents/MacOS/FakeClient",
                  "#!/bin/sh\nif kill -0 \"$AWAITED_PID\" 2>/dev/null; then s=alive; else s=gone; fi\n"
                  "echo \"$s $# $(ps -o sid= -p $$)\" > \"$MARKER.tmp\" && mv \"$MARKER.tmp\" \"$MARKER\"\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_marker = m_dir.path() + "/marker";
    }

    // Runs the helper with the environment the fake program reads.
    pid_t startHelper(const std::vector<std::string>& a_args, pid_t a_awaited)
    {
        std::vector<std::string> env = {"MARKER=" + m_marker.toStdString(), "AWAITED_PID=" + std::to_string(a_awaited),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv = {INSTALLER_HELPER_PATH};
        argv.insert(argv.end(), a_args.begin(), a_args.end());
        return spawn(argv, envp.data());
    }

    // The marker, once the program started by the helper has written it.
    QByteArray awaitMarker()
    {
        for (int i = 0; i < 400 && !QFile::exists(m_marker); ++i)
            usleep(25000);
        return readFile(m_marker);
    }

    QTemporaryDir m_dir;
    QString m_bundle;
    QString m_marker;
};

TEST_F(InstallerHelperTest, WaitsForTheClientThenStartsTheBundleInItsOwnSession)
{
    const pid_t client = spawn({"/bin/sleep", "60"});
    ASSERT_GT(client, 0);
    const pid_t helper = startHelper({std::to_string(client), m_bundle.toStdString()}, client);
    ASSERT_GT(helper, 0);
    // While the client lives, the helper waits and starts nothing.
    int status = 0;
    EXPECT_EQ(waitpid(helper, &status, WNOHANG), 0);
    EXPECT_FALSE(QFile::exists(m_marker));
    kill(client, SIGTERM);
    waitExit(client);
    EXPECT_EQ(waitExit(helper), 0);
    const QList<QByteArray> fields = awaitMarker().simplified().split(' ');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], "gone");
    EXPECT_EQ(fields[1], "0") << "the client starts without arguments";
    EXPECT_NE(fields[2].toInt(), getsid(0)) << "the new client is not in the old one's session";
}

TEST_F(InstallerHelperTest, ClientAlreadyGoneStartsAtOnce)
{
    const pid_t gone = spawn({"/bin/true"});
    ASSERT_EQ(waitExit(gone), 0);
    EXPECT_EQ(waitExit(startHelper({std::to_string(gone), m_bundle.toStdString() + "/"}, gone)), 0);
    EXPECT_TRUE(awaitMarker().startsWith("gone 0"));
}

TEST_F(InstallerHelperTest, BadArgumentsStartNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"1234"},
        {"12x", m_bundle.toStdString()},
        {"-5", m_bundle.toStdString()},
        {"1", m_bundle.toStdString()},
        {"99999999999999", m_bundle.toStdString()},
        {"1234", "relative/Fake.app"},
        {"1234", m_bundle.toStdString(), "extra"},
    };
    for (const auto& args : cases)
        EXPECT_EQ(waitExit(startHelper(args, 1)), 1) << args.size();
    // A bundle without its program.
    const pid_t gone = spawn({"/bin/true"});
    waitExit(gone);
    EXPECT_EQ(waitExit(startHelper({std::to_string(gone), m_dir.path().toStdString() + "/Missing.app"}, gone)), 1);
    EXPECT_FALSE(QFile::exists(m_marker));
}
