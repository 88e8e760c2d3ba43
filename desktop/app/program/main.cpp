// Deskgate: one run either performs a maintenance verb and exits, or prepares the process and runs
// the application until it terminates.
#include <deskgate/shell/ApplicationGlobals.h>
#include <deskgate/shell/ApplicationMain.h>
#include <deskgate/shell/Customization.h>
#include <deskgate/shell/StartupItems.h>

#include <desktop/Crypto.h>
#include <desktop/URLLoading.h>
#include <desktop/UserPreference.h>

#include <foundation/UBundle.h>
#include <oauth2/oauth2.h>

#include <base/HomeFolder.h>
#include <base/SystemHelpers.h>
#include <base/ULogSettings.h>
#include <base/UErrorLog.h>

#include <QDir>
#include <QTextCodec>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#ifndef DESKGATE_VERSION
#error "DESKGATE_VERSION names the build's version"
#endif

namespace {

const char kVerbSetupAutoLaunch[] = "setup-auto-launch";
const char kVerbRemoveAutoLaunch[] = "remove-auto-launch";
const char kVerbApplyCustomization[] = "apply-customization";
const char kBannerFn[] = "[main]";
const char kDashes[] = "------------------";
const char kLogFolder[] = "/Library/Logs/V7Adivirev";
const char kLogFile[] = "/varo.log";

void openLog(IUErrorLog* a_log, const std::string& a_home)
{
    if (a_log == nullptr)
        return;
    a_log->setParam("module_name", "varo");
    const std::string folder = a_home + kLogFolder;
    QDir().mkpath(QString::fromLocal8Bit(folder.c_str()));
    a_log->Open((folder + kLogFile).c_str(), "a");
    a_log->SetLogLevel(ULogSettings::getModuleLogLevel("varo_client"));
}

void writeBanner()
{
    QTextCodec* codec = QTextCodec::codecForMib(gVaroClientStringsEncoding);
    const char* home = std::getenv("HOME");
    ULOG_FN(LOGLEVEL_EXTENDED, kDashes, "");
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "getuid, %1", static_cast<unsigned long>(getuid()));
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "getgid, %1", static_cast<unsigned long>(getgid()));
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "geteuid, %1", static_cast<unsigned long>(geteuid()));
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "getegid, %1", static_cast<unsigned long>(getegid()));
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "encoding, %1, %2", codec ? codec->name().constData() : "",
            gVaroClientStringsEncoding);
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "Language, %1", createString(gLanguageAndRegion));
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "HOME, %1", home ? home : "");
    ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "version, %1", DESKGATE_VERSION);
    ULOG_FN(LOGLEVEL_EXTENDED, kDashes, "");
}

// The verb's work; false when the argument is no verb.
bool performVerb(const char* a_argument)
{
    using Verb = void (*)(const QString&);
    struct Entry {
        const char* name;
        Verb run;
    };
    static const Entry kVerbs[] = {
        {kVerbSetupAutoLaunch, [](const QString& a_bundle) { StartupItems::installItem(a_bundle, true); }},
        {kVerbRemoveAutoLaunch, [](const QString& a_bundle) { StartupItems::removeItem(a_bundle); }},
        {kVerbApplyCustomization, [](const QString&) { applyCustomization(); }},
    };
    for (const Entry& verb : kVerbs) {
        if (std::strcmp(a_argument, verb.name) != 0)
            continue;
        const QString bundle = foundation::UBundle::mainBundle().bundlePath();
        ULOG_FN(LOGLEVEL_EXTENDED, kBannerFn, "Application path, %1", createString(bundle));
        verb.run(bundle);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // First: its children (the set-uid posture-check server) trust what it runs and its pipes.
    BecomeTrustedParent();
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookieAcceptPolicy(HTTPCookieAcceptPolicyAlways);
    readSystemLanguageAndRegion();
    std::signal(SIGPIPE, SIG_IGN);
    const std::string home = q7::system::HomeFolder();

    UErrorLog log;
    errorLog = &log;
    openLog(errorLog, home);
    OAuth2SetLogFunction(&OAuthLogFunction, 4);
    writeBanner();

    if (argc == 2 && performVerb(argv[1])) {
        OAuth2SetLogFunction(nullptr, 0);
        errorLog = nullptr;
        return 0;
    }

    loadCustomization();
    Crypto::Init();
    const int result = deskgateApplicationMain(argc, argv);
    Crypto::Shutdown();
    OAuth2SetLogFunction(nullptr, 0);
    errorLog = nullptr;
    return result;
}
