// One update run as Endscope makes it, from Endscope.app/Contents/MacOS (so its vettor is the
// bundled one): the profile from the gateway, then UnixAutoUpdater<MacPackage>.
//   updater_probe TYPE URL APPLAUNCH      (environment: ANSWER=ok|cancel, SHOT=png path, LOG=path)
// prints "question=", "tray=", "result=success|fail|ignored|profile-failed", "message=", "ignore=",
// "installed=" (vettor's command 3 after the run) and "exit=" (the event loop's exit code).
#include <inspector/AutoUpdater.h>
#include <inspector/EPChecker.h>
#include <inspector/Notification.h>
#include <inspector/ProfileManager.h>

#include <base/UErrorLog.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
void Print(const char* a_key, const QString& a_value)
{
    std::printf("%s=%s\n", a_key, a_value.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    ::signal(SIGPIPE, SIG_IGN); // as Endscope does
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // as Endscope: it lives in the tray
    UErrorLog log;
    if (const char* path = std::getenv("LOG")) {
        log.Open(path, "a");
        log.SetLogLevel(63);
        errorLog = &log;
    }
    const auto type = static_cast<SessionType::Enum>(std::atoi(argv[1]));
    const QUrl url(argv[2]);
    const bool appLaunch = std::string(argv[3]) == "1";
    const std::string answer = std::getenv("ANSWER") ? std::getenv("ANSWER") : "";
    const char* shot = std::getenv("SHOT");

    q7::qt::Notification* tray = q7::qt::Notification::Instance(nullptr, 5);
    QObject::connect(tray, &q7::qt::Notification::shown,
                     [](const QString&, const QString& a_message) { Print("tray", a_message); });
    q7::qt::ProfileManager profile(appLaunch);
    q7::qt::UnixAutoUpdater<q7::qt::MacPackage> updater(type, url, appLaunch);
    bool success = false;
    QObject::connect(&updater, &q7::qt::AutoUpdater::UpdateSuccess, [&] {
        success = true;
        Print("result", "success");
        app.exit(3);
    });
    QObject::connect(&updater, &q7::qt::AutoUpdater::UpdateFail, [&](QString a_message, bool a_ignore) {
        Print("result", "fail");
        Print("message", a_message);
        Print("ignore", a_ignore ? "1" : "0");
        app.exit(3);
    });
    QObject::connect(&updater, &q7::qt::AutoUpdater::UpdateIgnored, [&] {
        Print("result", "ignored");
        app.exit(3);
    });
    QObject::connect(&profile, &q7::qt::ProfileManager::ProfileDownloadSuccess,
                     [&] { updater.UpdateAll(profile.GetProfile()); });
    QObject::connect(&profile, &q7::qt::ProfileManager::ProfileDownloadFailed, [&](QString a_error) {
        Print("result", "profile-failed");
        Print("message", a_error);
        app.exit(4);
    });
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible() || box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            Print("question", box->text());
            QTimer::singleShot(200, box, [box, shot, answer] {
                if (shot != nullptr)
                    QProcess::execute("import", {"-window", QString::number(box->winId()), shot});
                box->button(answer == "ok" ? QMessageBox::Ok : QMessageBox::Cancel)->click();
            });
        }
    });
    boxes.start(20);
    QTimer::singleShot(0, [&] { profile.Download(q7::qt::getProfileUri(url)); });
    QTimer::singleShot(90000, [&] { app.exit(5); });
    const int rc = app.exec();
    if (success) {
        q7::qt::EPChecker checker(q7::qt::bundledVettorPath());
        checker.gatewayUrl = url.toString().toStdString();
        checker.sessionId = q7::qt::kUpdaterPlaceholderSid;
        std::string installed;
        if (checker.GetOesisVersion(installed))
            Print("installed", QString::fromStdString(installed));
    }
    Print("exit", QString::number(rc));
    errorLog = nullptr;
    return 0;
}
