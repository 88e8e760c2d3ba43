#include <deskgate/shell/ApplicationMain.h>

#include <deskgate/StandaloneModel.h>
#include <deskgate/shell/ProgramModelServices.h>
#include <deskgate/shell/ReopenChannel.h>
#include <deskgate/shell/VaroClientAppDelegate.h>

#include <foundation/UApplication.h>
#include <foundation/UCFRunLoopQtBridge.h>
#include <foundation/UNotificationCenter.h>

#include <base/UErrorLog.h>

#include <QApplication>

#include <memory>

namespace {

bool hasVisibleWindows()
{
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isWindow() && !window->inherits("QMenu"))
            return true;
    return false;
}

} // namespace

int deskgateApplicationMain(int argc, char** argv)
{
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication::instance() == nullptr)
        ownApplication = std::make_unique<QApplication>(argc, argv);
    if (foundation::UApplication::sharedApplication() == nullptr) {
        ULOG_FN(LOGLEVEL_ERROR, "deskgateApplicationMain", "No display to show the client on");
        return 1;
    }
    // The user defaults' names, unless the start-up chose them.
    if (QCoreApplication::organizationName().isEmpty()) {
        QCoreApplication::setOrganizationName(QStringLiteral("V7Adivirev"));
        QCoreApplication::setApplicationName(QStringLiteral("Deskgate"));
    }
    QApplication::setQuitOnLastWindowClosed(false);

    // A client of this user already runs: it takes the start as its reopen.
    ReopenChannel reopen;
    if (reopen.notifyRunningInstance())
        return 0;

    // The main thread's CoreFoundation run loop (HTTP streams such as the captive-network probe,
    // run-loop timers) runs inside Qt's event loop.
    UCFRunLoopQtBridge cfRunLoop;
    // The model lives for the run; the delegate, which hooks into it, goes first.
    ProgramModelServices services;
    StandaloneModel model(services);
    VaroClientAppDelegate delegate;
    reopen.listen([&delegate] { delegate.applicationShouldHandleReopen(hasVisibleWindows()); });
    delegate.applicationWillFinishLaunching();
    // The model reads its profiles and announces itself (states 1 and 0) once the loop runs.
    foundation::UNotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(ApplicationDidFinishLaunchingNotification), nullptr);
    delegate.applicationDidFinishLaunching();
    const int code = QApplication::exec();
    delegate.applicationWillTerminate();
    return code;
}
