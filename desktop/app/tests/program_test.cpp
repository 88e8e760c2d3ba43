// The program Deskgate installed as "/Applications/Deskgate.app" inside the sandbox: its verbs
// (login items in "/etc/xdg/autostart" as root and as nobody, the customization files from the
// machine profile), the application started for any other command line, the customization taken
// at start, and InstallerHelper starting the installed client again.
#include <deskgate/shell/Customization.h>
#include <deskgate/shell/StartupItems.h>

#include <desktop/Profile.h>
#include <desktop/UserPreference.h>

#include <foundation/UBundle.h>

#include <base/UErrorLog.h>

#include <netns/Sandbox.h>
#include <xvfb/Xvfb.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

const char kBundle[] = "/Applications/Deskgate.app";
const char kProgram[] = "/Applications/Deskgate.app/Contents/MacOS/Deskgate";
const char kAutostart[] = "/etc/xdg/autostart";
const char kRootHome[] = "/tmp/root-home";
const char kNobodyHome[] = "/tmp/nobody-home";
const char kProfile[] = "/Library/Application Support/V7Adivirev/config.q7c";
const QString kCustomizations = QStringLiteral("/Library/Application Support/V7Adivirev/customizations");
const QString kSamples = QStringLiteral(VPN_SOURCE_DIR "/desktop/app/tests/customization/");

QByteArray readFile(const QString& a_path)
{
    QFile f(a_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& a_path, const QByteArray& a_data)
{
    QDir().mkpath(a_path.section('/', 0, -2));
    QFile f(a_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << a_path.toStdString();
    f.write(a_data);
}

pid_t spawn(const std::vector<std::string>& a_argv)
{
    std::vector<char*> argv;
    for (const auto& a : a_argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int waitExit(pid_t a_pid)
{
    int status = 0;
    while (waitpid(a_pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Deskgate with the arguments, as root (HOME kRootHome) or as nobody (HOME kNobodyHome).
int deskgate(const std::vector<std::string>& a_args, bool a_bNobody = false)
{
    std::vector<std::string> argv = {"/usr/bin/env", std::string("HOME=") + (a_bNobody ? kNobodyHome : kRootHome)};
    if (a_bNobody)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                "--clear-groups",   "/usr/bin/env",  std::string("HOME=") + kNobodyHome};
    argv.push_back(kProgram);
    argv.insert(argv.end(), a_args.begin(), a_args.end());
    return netns::Run(argv);
}

QString logOf(bool a_bNobody = false)
{
    return QString::fromUtf8(
        readFile(QString::fromLatin1(a_bNobody ? kNobodyHome : kRootHome) + "/Library/Logs/V7Adivirev/varo.log"));
}

void clearLogs()
{
    QFile::remove(QString::fromLatin1(kRootHome) + "/Library/Logs/V7Adivirev/varo.log");
    QFile::remove(QString::fromLatin1(kNobodyHome) + "/Library/Logs/V7Adivirev/varo.log");
}

QStringList entries(const QString& a_filter = QStringLiteral("*.desktop"))
{
    return QDir(QString::fromLatin1(kAutostart)).entryList({a_filter}, QDir::Files, QDir::Name);
}

// The client installed in the sandbox, a home for root and one for nobody.
void install()
{
    fs::create_directories("/Applications");
    fs::copy(DESKGATE_BUNDLE_DIR, kBundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& p : fs::recursive_directory_iterator("/Applications"))
        ::chmod(p.path().c_str(), p.is_directory() || p.path().parent_path().filename() == "MacOS" ||
                                          p.path().parent_path().filename() == "Helpers"
                                      ? 0755
                                      : 0644);
    fs::create_directories(kRootHome);
    fs::create_directories(kNobodyHome);
    EXPECT_EQ(::chown(kNobodyHome, 65534, 65534), 0);
    // A machine without autostart entries: the first login item makes the folder.
    fs::remove_all(kAutostart);
}

#define PROGRAM_PRELUDE()   \
    SANDBOX_RUN_INSIDE({}); \
    install();              \
    if (HasFatalFailure())  \
    return

int countOf(const QString& a_text, const QString& a_part)
{
    return a_text.count(a_part);
}

} // namespace

TEST(DeskgateProgram, EveryVerbExitsZeroAfterTheBanner)
{
    PROGRAM_PRELUDE();
    for (const char* verb : {"setup-auto-launch", "remove-auto-launch", "apply-customization"}) {
        clearLogs();
        EXPECT_EQ(deskgate({verb}), 0) << verb;
        const QString log = logOf();
        EXPECT_EQ(countOf(log, "------------------, \n"), 2) << log.toStdString();
        for (const char* line : {"[main], getuid, 0\n", "[main], geteuid, 0\n", "[main], getgid, 0\n",
                                 "[main], getegid, 0\n", "[main], HOME, /tmp/root-home\n", "[main], version, 7.1.9.0\n",
                                 "[main], Application path, /Applications/Deskgate.app\n"})
            EXPECT_TRUE(log.contains(QLatin1String(line))) << verb << ": " << line;
        EXPECT_TRUE(log.contains(QRegularExpression("\\[main\\], encoding, \\S+, \\d+\n"))) << verb;
        EXPECT_TRUE(log.contains("[main], Language, ")) << verb;
        EXPECT_LT(log.indexOf("version, "), log.indexOf("Application path")) << verb;
    }
    // The banner names the user's first preferred language.
    clearLogs();
    EXPECT_EQ(netns::Run({"/usr/bin/env", std::string("HOME=") + kRootHome, "LANGUAGE=de_CH:fr", "LC_ALL=de_CH.UTF-8",
                          kProgram, "apply-customization"}),
              0);
    EXPECT_TRUE(logOf().contains("[main], Language, German (Switzerland)\n")) << logOf().toStdString();
}

TEST(DeskgateProgram, SetupTwiceGivesTwoEntriesAndRemoveTakesOnlyTheClients)
{
    PROGRAM_PRELUDE();
    EXPECT_EQ(deskgate({"setup-auto-launch"}), 0);
    EXPECT_EQ(deskgate({"setup-auto-launch"}), 0);
    const QStringList ours = entries();
    ASSERT_EQ(ours, (QStringList{"Deskgate-2.desktop", "Deskgate.desktop"}));
    for (const QString& name : ours) {
        const QString path = QString::fromLatin1(kAutostart) + "/" + name;
        std::string output;
        EXPECT_EQ(netns::Run({"/usr/bin/desktop-file-validate", path.toStdString()}, &output), 0) << output;
        EXPECT_EQ(output, "") << name.toStdString();
        const QString text = QString::fromUtf8(readFile(path));
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nExec=/Applications/Deskgate.app/Contents/MacOS/Deskgate\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nX-LoginItem-com-apple-loginitem-HideOnLaunch=true\n")) << text.toStdString();
        EXPECT_FALSE(text.contains("Hidden=")) << "Hidden would disable the entry";
        EXPECT_EQ(QFile(path).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);
    }
    EXPECT_EQ(fs::status(kAutostart).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    EXPECT_EQ(countOf(logOf(), "installItem, Item installed"), 2);

    // Another program's entry, one whose program is gone, and one of the client's written by hand.
    writeFile(QString::fromLatin1(kAutostart) + "/other.desktop",
              "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true --flag\n");
    writeFile(QString::fromLatin1(kAutostart) + "/gone.desktop",
              "[Desktop Entry]\nType=Application\nName=Gone\nExec=/opt/gone/bin/agent\n");
    writeFile(
        QString::fromLatin1(kAutostart) + "/by-hand.desktop",
        "[Desktop Entry]\nType=Application\nName=Hand\nExec=\"/Applications/Deskgate.app/Contents/MacOS/Deskgate\"\n");
    clearLogs();
    EXPECT_EQ(deskgate({"remove-auto-launch"}), 0);
    EXPECT_EQ(entries(), (QStringList{"gone.desktop", "other.desktop"}));
    EXPECT_EQ(countOf(logOf(), "removeItem, Item removed"), 3) << logOf().toStdString();
    EXPECT_EQ(countOf(logOf(), "removeItem, Item cannot be removed"), 0);
}

TEST(DeskgateProgram, RemoveWithAnEmptyListLogsOnlyItsFirstLine)
{
    PROGRAM_PRELUDE();
    clearLogs();
    EXPECT_EQ(deskgate({"remove-auto-launch"}), 0);
    const QString log = logOf();
    EXPECT_EQ(countOf(log, "removeItem, "), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("StartupItems, removeItem, Removing startup item, /Applications/Deskgate.app\n"));
}

TEST(DeskgateProgram, AsNobodyTheVerbsLogTheFailureAndExitZero)
{
    PROGRAM_PRELUDE();
    clearLogs();
    EXPECT_EQ(deskgate({"setup-auto-launch"}, true), 0);
    EXPECT_TRUE(entries().isEmpty());
    QString log = logOf(true);
    EXPECT_TRUE(log.contains("[main], geteuid, 65534\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("installItem, Preferences cannot be synchronized")) << log.toStdString();
    EXPECT_TRUE(log.contains("getAuthorizationRef, Copy Rights Unsuccessful"));

    EXPECT_EQ(deskgate({"setup-auto-launch"}), 0);
    ASSERT_EQ(entries().size(), 1);
    clearLogs();
    EXPECT_EQ(deskgate({"remove-auto-launch"}, true), 0);
    EXPECT_EQ(entries().size(), 1) << "an ordinary user cannot change the global list";
    log = logOf(true);
    EXPECT_TRUE(log.contains("removeItem, Item cannot be removed")) << log.toStdString();
    EXPECT_FALSE(log.contains("removeItem, Item removed"));
}

TEST(DeskgateProgram, ApplyCustomizationWritesGoldenFilesAndDropsRemovedLanguages)
{
    PROGRAM_PRELUDE();
    writeFile(kProfile, readFile(kSamples + "profile_en_ja.xml"));
    clearLogs();
    EXPECT_EQ(deskgate({"apply-customization"}), 0);
    EXPECT_EQ(readFile(kCustomizations + "/English.lproj/InfoPlist.strings"),
              readFile(kSamples + "English.InfoPlist.strings"));
    EXPECT_EQ(readFile(kCustomizations + "/Japanese.lproj/InfoPlist.strings"),
              readFile(kSamples + "Japanese.InfoPlist.strings"));
    EXPECT_EQ(QDir(kCustomizations).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"English.lproj", "Japanese.lproj"}));
    const QString log = logOf();
    for (const char* name : {"Ja", "xx"})
        EXPECT_EQ(countOf(log, QStringLiteral("Customization found, %1\n").arg(name)), 1) << name;
    // A repeated section writes the first one's texts again.
    EXPECT_EQ(countOf(log, "Customization found, EN\n"), 2);
    EXPECT_TRUE(
        log.contains("Generating strings..., English.lproj, " + kCustomizations + "/English.lproj/InfoPlist.strings"));

    // The administrator drops Japanese: its file goes, the folder stays.
    writeFile(kProfile, readFile(kSamples + "profile_en.xml"));
    EXPECT_EQ(deskgate({"apply-customization"}), 0);
    EXPECT_FALSE(QFile::exists(kCustomizations + "/Japanese.lproj/InfoPlist.strings"));
    EXPECT_TRUE(QFileInfo(kCustomizations + "/Japanese.lproj").isDir());
    EXPECT_EQ(readFile(kCustomizations + "/English.lproj/InfoPlist.strings"),
              readFile(kSamples + "English.InfoPlist.strings"));
}

TEST(DeskgateProgram, ApplyCustomizationEscapesAndSkipsALinkOnlyLanguage)
{
    PROGRAM_PRELUDE();
    writeFile(kProfile, readFile(kSamples + "profile_escaping.xml"));
    EXPECT_EQ(deskgate({"apply-customization"}), 0);
    EXPECT_EQ(readFile(kCustomizations + "/de.lproj/InfoPlist.strings"),
              readFile(kSamples + "Escaped.InfoPlist.strings"));
    EXPECT_FALSE(QFileInfo::exists(kCustomizations + "/fr.lproj")) << "only ABOUTLINK writes nothing";
    const QByteArray zh = readFile(kCustomizations + "/zh_TW.lproj/InfoPlist.strings");
    const QString expected =
        QStringLiteral("\"CFBundleName\" = \"Acme 繁體\";\n\"CFBundleDisplayName\" = \"Acme 繁體\";\n"
                       "\"NSHumanReadableCopyright\" = \"版權\";\n");
    EXPECT_EQ(zh.mid(2), QByteArray(reinterpret_cast<const char*>(expected.utf16()), expected.size() * 2));
}

TEST(DeskgateProgram, ApplyCustomizationMissingOrBrokenProfile)
{
    PROGRAM_PRELUDE();
    writeFile(kProfile, readFile(kSamples + "profile_en_ja.xml"));
    EXPECT_EQ(deskgate({"apply-customization"}), 0);
    ASSERT_TRUE(QFile::exists(kCustomizations + "/English.lproj/InfoPlist.strings"));

    // A profile that cannot be read leaves no customization at all.
    writeFile(kProfile, "\x01\x02 this is no profile");
    clearLogs();
    EXPECT_EQ(deskgate({"apply-customization"}), 0);
    EXPECT_FALSE(QFile::exists(kCustomizations + "/English.lproj/InfoPlist.strings"));
    EXPECT_TRUE(logOf().contains(" 1, Customization.cpp, ")) << logOf().toStdString();
    EXPECT_TRUE(logOf().contains("Customization, Failed to parse config.q7c. error="));
    EXPECT_FALSE(logOf().contains("No config.q7c found."));

    // Nor does one cut off inside a language's name: never the part before the cut.
    writeFile(kProfile, readFile(kSamples + "profile_en_ja.xml")
                            .left(readFile(kSamples + "profile_en_ja.xml").indexOf("Acme VPN") + 4));
    clearLogs();
    EXPECT_EQ(deskgate({"apply-customization"}), 0);
    EXPECT_FALSE(QFile::exists(kCustomizations + "/English.lproj/InfoPlist.strings"));
    EXPECT_TRUE(logOf().contains("Customization, Failed to parse config.q7c. error=")) << logOf().toStdString();

    QFile::remove(kProfile);
    clearLogs();
    EXPECT_EQ(deskgate({"apply-customization"}), 0);
    EXPECT_TRUE(logOf().contains(" 48, Customization.cpp, ")) << logOf().toStdString();
    EXPECT_TRUE(logOf().contains("Customization, No config.q7c found.\n"));
    EXPECT_FALSE(logOf().contains("Failed to parse"));
}

TEST(DeskgateProgram, LoadCustomizationTakesTheCurrentLanguagesSection)
{
    PROGRAM_PRELUDE();
    foundation::UBundle::setMainBundlePath(QString::fromLatin1(kBundle));
    writeFile(kProfile, readFile(kSamples + "profile_escaping.xml"));
    const QString saved = gCurrntAppleLocale;
    const struct {
        const char* locale;
        const char* name;
        const char* about;
        const char* link;
    } cases[] = {
        {"zh-tw", "Acme 繁體", "版權", "0"},
        {"ZH-TW", "Acme 繁體", "版權", "0"},
        {"de", "Say \"Hi\" C:\\VPN\tnow\nplease", "Copyright © V7 Adivirev. All rights reserved.", "0"},
        {"fr", "Deskgate", "Copyright © V7 Adivirev. All rights reserved.", "https://acme.example/fr"},
        {"ja", "Deskgate", "Copyright © V7 Adivirev. All rights reserved.", "0"},
    };
    for (const auto& c : cases) {
        setVaroCustomApplicationName(std::nullopt);
        setVaroCustomAboutText(std::nullopt);
        setVaroCustomAboutLink(std::nullopt);
        gCurrntAppleLocale = QString::fromLatin1(c.locale);
        EXPECT_EQ(loadCustomization(), 1) << c.locale;
        EXPECT_EQ(varoMainBundleElement("CFBundleDisplayName").toStdString(), c.name) << c.locale;
        EXPECT_EQ(varoMainBundleElement("NSHumanReadableCopyright").toStdString(), c.about) << c.locale;
        EXPECT_EQ(varoMainBundleElement("VAROAboutLink").toStdString(), c.link) << c.locale;
    }
    // Without a profile: nothing is taken and nothing logged.
    QTemporaryDir dir;
    UErrorLog log;
    ASSERT_EQ(log.Open((dir.path() + "/log").toLocal8Bit().constData(), "a"), 0);
    errorLog = &log;
    QFile::remove(kProfile);
    EXPECT_EQ(loadCustomization(), 0);
    writeFile(kProfile, "<PROFILE><UI><CUSTOMIZE><LANGUAGE/></CUSTOMIZE></UI></PROFILE>");
    EXPECT_EQ(loadCustomization(), 1);
    errorLog = nullptr;
    log.Close();
    EXPECT_FALSE(readFile(dir.path() + "/log").contains("Customization"))
        << readFile(dir.path() + "/log").toStdString();
    gCurrntAppleLocale = saved;
    setVaroCustomApplicationName(std::nullopt);
    setVaroCustomAboutText(std::nullopt);
    setVaroCustomAboutLink(std::nullopt);
    foundation::UBundle::setMainBundlePath(QString());
}

namespace {

// Xvfb for the sandbox's programs; its socket count grows when a client connects.
struct Display {
    pid_t pid = -1;
    std::string name;

    Display()
    {
        const xvfb::Server server = xvfb::Start("800x600x24");
        pid = server.pid;
        name = server.display;
    }
    ~Display()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitExit(pid);
        }
    }

    int sockets() const
    {
        int n = 0;
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto& e : fs::directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
            std::error_code ec;
            if (fs::read_symlink(e.path(), ec).string().rfind("socket:", 0) == 0)
                ++n;
        }
        return n;
    }
    // True once more clients than a_before are connected (within 20 s).
    bool awaitClient(int a_before) const
    {
        for (int i = 0; i < 800; ++i) {
            if (sockets() > a_before)
                return true;
            usleep(25000);
        }
        return false;
    }
};

bool alive(pid_t a_pid)
{
    int status = 0;
    return waitpid(a_pid, &status, WNOHANG) == 0;
}

// The processes named Deskgate.
std::vector<pid_t> deskgateProcesses()
{
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (readFile(QString::fromStdString(e.path().string() + "/comm")).trimmed() == "Deskgate")
            out.push_back(pid_t(std::stoi(name)));
    }
    return out;
}

} // namespace

TEST(DeskgateProgram, AnyOtherCommandLineStartsTheApplication)
{
    PROGRAM_PRELUDE();
    Display display;
    if (display.name.empty())
        GTEST_SKIP() << "needs Xvfb";
    setenv("DISPLAY", display.name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("HOME", kRootHome, 1);
    const std::vector<std::vector<std::string>> cases = {
        {"setup-auto-launch", "extra"}, {"Setup-Auto-Launch"}, {"remove-auto-launch", "apply-customization"}, {}};
    const int baseline = display.sockets();
    for (const auto& args : cases) {
        clearLogs();
        // The display drops a killed client's connection in its own time: wait for that first.
        for (int i = 0; i < 400 && display.sockets() > baseline; ++i)
            usleep(25000);
        const int before = display.sockets();
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = spawn(argv);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(display.awaitClient(before)) << "no connection to the display, " << args.size();
        EXPECT_TRUE(alive(pid)) << args.size();
        kill(pid, SIGTERM);
        waitExit(pid);
        EXPECT_TRUE(entries().isEmpty());
        EXPECT_TRUE(logOf().contains("[main], version, ")) << logOf().toStdString();
        EXPECT_FALSE(logOf().contains("Application path"));
    }
}

TEST(DeskgateProgram, InstallerHelperStartsTheInstalledClientAgain)
{
    PROGRAM_PRELUDE();
    Display display;
    if (display.name.empty())
        GTEST_SKIP() << "needs Xvfb";
    setenv("DISPLAY", display.name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("HOME", kRootHome, 1);
    const pid_t client = spawn({"/bin/sleep", "60"});
    const int before = display.sockets();
    const pid_t helper =
        spawn({std::string(kBundle) + "/Contents/Helpers/InstallerHelper", std::to_string(client), kBundle});
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(deskgateProcesses().empty());
    kill(client, SIGTERM);
    waitExit(client);
    EXPECT_EQ(waitExit(helper), 0);
    EXPECT_TRUE(display.awaitClient(before));
    const std::vector<pid_t> started = deskgateProcesses();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(getsid(started[0]), started[0]) << "in a session of its own";
    EXPECT_TRUE(logOf().contains("[main], version, "));
    kill(started[0], SIGTERM);
    for (int i = 0; i < 400 && !deskgateProcesses().empty(); ++i)
        usleep(25000);
}

TEST(StartupItems, ItemsAreTheUsersOwnAutostartEntries)
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    writeFile(
        home.path() + "/.config/autostart/a.desktop",
        "[Desktop Entry]\nType=Application\nName=A\nExec=/bin/true\nX-LoginItem-com-apple-loginitem-HideOnLaunch=true\n");
    writeFile(home.path() + "/.config/autostart/b.desktop",
              "[Desktop Entry]\nType=Application\nName=B\nExec=/gone/b\n");
    writeFile(home.path() + "/.config/autostart/notes.txt", "not an entry");
    const QVariantList items = StartupItems::items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toMap().value("Path").toString().toStdString(), fs::canonical("/bin/true").string());
    EXPECT_TRUE(items[0].toMap().value("Hide").toBool());
    EXPECT_EQ(items[1].toMap().value("Path").toString(), QString());
    EXPECT_FALSE(items[1].toMap().value("Hide").toBool());
    qputenv("HOME", savedHome);
    if (!savedConfig.isNull())
        qputenv("XDG_CONFIG_HOME", savedConfig);
}
