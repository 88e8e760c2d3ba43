// The application object of Endscope: the session manager by value, the launch dispatch of the
// command line, open-URL events as further launches, the 10-second quit of a process that never
// got a URL, the Qt run-time check and the translations.
#pragma once

#include <endscope/BrowserCleanup.h>
#include <endscope/SessionManager.h>

#include <QApplication>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace q7::qt {

inline constexpr char kExpectedQtVersion[] = "5.5.1";
inline constexpr int kNoUrlQuitMs = 10000;

// True when a_current is lower than a_expected, both versions of exactly three numbers, compared
// from the left; *a_pbParsed is false (and the answer false) when either does not parse.
bool isVersionLower(const char* a_current, const char* a_expected, bool* a_pbParsed);

// The folder two levels above the program file, then "/Plugins/", on Qt's library path.
void setupPluginDir(const QString& a_strProgram);
// Opens the process log at home + a_strPath (nothing without a home folder) and sets its level.
void setupLogs(const std::string& a_strPath, const std::string& a_strModule);

class CustomQApplication : public QApplication {
    Q_OBJECT

public:
    CustomQApplication(int& a_argc, char** a_argv, const QString& a_strScheme);

    // (handled, exit code): handled means the program ends with the code without its loop.
    std::pair<bool, int> parseParams();
    bool event(QEvent* a_event) override;

    SessionManager& sessionManager() { return m_sessionManager; }
    bool noUrlYet() const { return m_bNoUrlYet; }

    // The browser-preference clean-up for a user name (empty: the user's own): true when it
    // succeeded. It first asks until no browser runs (Retry) or the user gives up (No: false).
    bool cleanupBrowserPreferences(const QString& a_strUser);
    bool verifyNoBrowserProcesses();
    std::vector<q7::system::ProcessInfo> getBrowserPorcesses();

public slots:
    bool CreateSession(QString url);
    void quitIfNoSession();
    void customQApplicationStart();

private:
    void loadLocalization();
    void loadTranslationFile(const QString& a_strPrefix);

    SessionManager m_sessionManager;
    QString m_strScheme;
    bool m_bNoUrlYet = true;
};

} // namespace q7::qt
