// Endscope: started by a browser through a "q7-iqo" or "q7-vpn" URL (the launch stand-in's
// open-URL event) or by the desktop client with the URL as its argument.
#include <endscope/CustomQApplication.h>
#include <endscope/InspectionSession.h>

#include <inspector/TrustDialogs.h>
#include <inspector/TrustedSiteList.h>
#include <launch/OpenUrl.h>

#include <base/HomeFolder.h>
#include <base/SystemHelpers.h>
#include <base/UErrorLog.h>

#include <sys/stat.h>

#include <csignal>

namespace {
const char kLaunchSocket[] = "Endscope";
}

int main(int argc, char** argv)
{
    // First: its children (the set-uid posture-check server) trust what it runs and its pipes.
    BecomeTrustedParent();
    ::umask(077);
    // A write to an ended vettor must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    bool forwarded = false;
    const QString openUrl = standin::launch::TakeOpenUrlArgument(argc, argv, &forwarded);
    if (forwarded && standin::launch::ForwardToRunningInstance(kLaunchSocket, openUrl))
        return 0;

    UErrorLog log;
    errorLog = &log;
    q7::qt::setupPluginDir(QString::fromLocal8Bit(argv[0]));
    q7::qt::setupLogs("/Library/Logs/V7Adivirev/iqo.log", "iqo");
    int status = 0;
    {
        q7::qt::CustomQApplication app(argc, argv, "q7-iqo");
        QCoreApplication::setApplicationName(q7::qt::kApplicationName);
        q7::qt::setupGatewaySessions(app.sessionManager());
        const std::string home = q7::system::HomeFolder();
        const std::string folder = home.empty() ? std::string() : home + "/Library/V7Adivirev";
        q7::sl::TrustedSiteList::getTrustedSites(folder.c_str(), q7::sl::kTrustedSitesFile);
        standin::launch::OpenUrlReceiver receiver;
        receiver.listen(kLaunchSocket);
        if (forwarded)
            standin::launch::PostOpenUrlEvent(openUrl);
        const auto [handled, code] = app.parseParams();
        status = handled ? code : app.exec();
    }
    errorLog = nullptr;
    return status;
}
