#include "endscope/CustomQApplication.h"

#include <inspector/Notification.h>
#include <inspector/TrustDialogs.h>
#include <posture/UVersion.h>

#include <base/HomeFolder.h>
#include <base/UErrorLog.h>
#include <base/ULogSettings.h>

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocale>
#include <QSslSocket>
#include <QTimer>
#include <QTranslator>

#include <openssl/opensslv.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <vector>

namespace q7::qt {

bool isVersionLower(const char* a_current, const char* a_expected, bool* a_pbParsed)
{
    *a_pbParsed = false;
    if (a_current == nullptr || a_expected == nullptr || !q7::Version::isValid(a_current, 3) ||
        !q7::Version::isValid(a_expected, 3))
        return false;
    *a_pbParsed = true;
    return q7::Version::parse(a_current, 3) < q7::Version::parse(a_expected, 3);
}

void setupPluginDir(const QString& a_strProgram)
{
    QDir dir(QFileInfo(a_strProgram).absolutePath());
    dir.cdUp();
    QCoreApplication::addLibraryPath(dir.absolutePath() + "/Plugins/");
}

void setupLogs(const std::string& a_strPath, const std::string& a_strModule)
{
    if (errorLog == nullptr)
        return;
    errorLog->setParam("module_name", a_strModule.c_str());
    const std::string home = q7::system::HomeFolder();
    // Without a home folder no path below the root is written to. A fresh home has no log folder
    // yet (the desktop client may never have run): it is made, private by the program's mask.
    if (!home.empty()) {
        const std::string path = home + a_strPath;
        std::error_code ec;
        if (std::filesystem::is_directory(home, ec))
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        errorLog->Open(path.c_str(), "a");
    }
    errorLog->SetLogLevel(ULogSettings::getModuleLogLevel(a_strModule.c_str()));
    if (errorLog->GetLogLevel() >= 48) {
        ULOG(48, "QT - OpenSSL supported: %1. Lib in use: %2. Build: %3", QSslSocket::supportsSsl() ? "true" : "false",
             createString(QSslSocket::sslLibraryVersionString()),
             createString(QSslSocket::sslLibraryBuildVersionString()));
        ULOG(48, "Q7 - OpenSSL build version: %1", OPENSSL_VERSION_TEXT);
    }
}

CustomQApplication::CustomQApplication(int& a_argc, char** a_argv, const QString& a_strScheme)
    : QApplication(a_argc, a_argv), m_strScheme(a_strScheme)
{
    customQApplicationStart();
    setQuitOnLastWindowClosed(false);
    loadLocalization();
}

void CustomQApplication::customQApplicationStart()
{
    QTimer::singleShot(kNoUrlQuitMs, this, &CustomQApplication::quitIfNoSession);
    bool parsed = false;
    const bool lower = isVersionLower(qVersion(), kExpectedQtVersion, &parsed);
    if (!parsed) {
        ULOG(1, "version parsing failed, still continue...");
    } else if (lower) {
        ULOG(1, "QT version is lower (current, expected). Quit Application");
        showErrDialog(
            QString("QT version is lower than expected. Current=%1, Expected=%2 or above. Quitting application")
                .arg(qVersion(), kExpectedQtVersion));
        std::exit(1);
    }
}

void CustomQApplication::quitIfNoSession()
{
    if (m_sessionManager.SessionCount() == 0 && m_bNoUrlYet) {
        ULOG(48, "Qutting application because no valid session exist");
        QCoreApplication::exit(0);
    }
}

void CustomQApplication::loadLocalization()
{
    const QString locale = QLocale::system().name();
    if (locale.startsWith("en_", Qt::CaseInsensitive))
        return;
    for (const char* prefix : {"", "qt_", "qtbase_"})
        loadTranslationFile(prefix);
    const QString help = QCoreApplication::translate("QObject", "Help");
    if (help == "Help")
        ULOG(2, "Translation self-test failed: QObject::tr(Help)='%1', locale=%2", createString(help),
             createString(locale));
}

void CustomQApplication::loadTranslationFile(const QString& a_strPrefix)
{
    auto* translator = new QTranslator(this);
    const QString locale = QLocale::system().name();
    const bool loaded = translator->load(a_strPrefix + locale, ":/");
    const bool installed = installTranslator(translator);
    if (!loaded || !installed)
        ULOG(2, "Translator error: locale:'%1', file '%2', from: ':/'... %3/%4", createString(locale),
             createString(a_strPrefix), loaded ? "loaded" : "failed to load",
             installed ? "installed" : "failed to install");
}

std::pair<bool, int> CustomQApplication::parseParams()
{
    const QStringList args = arguments();
    if (args.size() < 2)
        return {false, 0};
    if (args[1].compare("--cleanup", Qt::CaseInsensitive) == 0) {
        m_bNoUrlYet = false;
        const QString user = args.size() > 2 ? args[2] : QString();
        return {true, cleanupBrowserPreferences(user) ? 0 : 1};
    }
    m_bNoUrlYet = false;
    if (m_sessionManager.CreateAndLaunchSession(QUrl(args[1], QUrl::TolerantMode), LaunchOrigin::CommandLine))
        return {false, 0};
    // The command line's caller learns why; the URL itself is not repeated (it holds the session id).
    const QString reason = m_sessionManager.lastRefusal();
    std::fprintf(stderr, "%s: the launch URL was refused: %s\n", kApplicationName,
                 (reason.isEmpty() ? QStringLiteral("see the log") : reason).toUtf8().constData());
    std::fprintf(stderr, "usage: %s q7-iqo:?PARAMETERS | q7-vpn:?PARAMETERS | --cleanup [USER]\n", kApplicationName);
    return {true, 1};
}

std::vector<q7::system::ProcessInfo> CustomQApplication::getBrowserPorcesses()
{
    return q7::system::listProcesses(q7::browsers::isBrowserProcess);
}

bool CustomQApplication::verifyNoBrowserProcesses()
{
    for (;;) {
        const std::vector<q7::system::ProcessInfo> running = getBrowserPorcesses();
        if (running.empty())
            return true;
        QString text = QCoreApplication::translate(
                           "QObject", "Do you want to perform browser preferences cleanup? Please close all "
                                      "running instances of Firefox and Chrome browsers to continue:") +
                       "<ul>";
        // Process names are any local user's paths: text, never markup.
        for (const auto& p : running)
            text += "<li>" + QString::fromStdString(p.name).toHtmlEscaped() + "</li>";
        text += "</ul>";
        MessageBox box(nullptr);
        box.setText(text);
        box.addButton(QMessageBox::Retry);
        box.addButton(QMessageBox::No);
        if (box.exec() == QMessageBox::No)
            return false;
    }
}

bool CustomQApplication::cleanupBrowserPreferences(const QString& a_strUser)
{
    bool noBrowsers = false;
    if (q7::browsers::catchFrame("Failed to list running processes",
                                 [&] { noBrowsers = verifyNoBrowserProcesses(); }) != 0 ||
        !noBrowsers)
        return false;
    const std::vector<std::string> schemes = {m_strScheme.toStdString()};
    const std::string user = a_strUser.toStdString();
    ULOG_RAW("Performing Chrome preferences cleanup");
    const int chrome = q7::browsers::catchFrame("Failed to cleanup chrome profile", [&] {
        q7::browsers::cleanupChromePreferencesQ7AllProfiles(schemes, user);
    });
    ULOG_RAW("Done!");
    ULOG_RAW("Performing Firefox preferences cleanup");
    const int firefox = q7::browsers::catchFrame("Failed to cleanup firefox profile", [&] {
        q7::browsers::cleanupFirefoxPreferencesQ7AllProfiles(schemes, user);
    });
    ULOG_RAW("Done!");
    return chrome == 0 && firefox == 0;
}

bool CustomQApplication::CreateSession(QString url)
{
    m_bNoUrlYet = false;
    return m_sessionManager.CreateAndLaunchSession(QUrl(url, QUrl::TolerantMode), LaunchOrigin::CommandLine);
}

bool CustomQApplication::event(QEvent* a_event)
{
    if (a_event->type() != QEvent::FileOpen)
        return QApplication::event(a_event);
    static bool isInsideThisFunc = false;
    const QUrl url = static_cast<QFileOpenEvent*>(a_event)->url();
    if (url.isEmpty())
        return true;
    if (isInsideThisFunc) {
        ULOG(48,
             "User have ran application second time really quick. Ignoring this event to allow original run request to "
             "complete");
        return true;
    }
    isInsideThisFunc = true;
    m_bNoUrlYet = false;
    m_sessionManager.CreateAndLaunchSession(url, LaunchOrigin::OpenUrlEvent);
    isInsideThisFunc = false;
    return true;
}

} // namespace q7::qt
