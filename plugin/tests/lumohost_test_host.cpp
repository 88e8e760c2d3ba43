// A bundle-shaped host for the plug-in tests ("<bundle>/Contents/MacOS/<this>"): a real
// QWebView (HostWebView) on the URL given, under the X server of DISPLAY. It prints the page's
// title and URL changes, and the page's status text, and ends when a URL containing --done is
// loaded (0) or after --timeout ms (3).
//   --screenshot FILE   the view grabbed into FILE after the page's first settext
//   --leave-on-settext  leaves the page (about:blank) right after the first settext, mid-check
//   --own-child         starts a child of its own first and reaps it by its pid at the end
#include <WebKit/WebPlugInHost.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>

#include <spawn.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <base/SystemHelpers.h>

extern char** environ;

// Started set-gid, this process may not read its own /proc/self/environ, where the sanitizers
// look for their options, and the leak checker cannot trace it: no leak check then.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return ::getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : "";
}

int main(int argc, char** argv)
{
    BecomeTrustedParent(); // as the desktop client does
    QApplication app(argc, argv);
    QString url, done, screenshot;
    bool leave = false, ownChild = false;
    int timeout = 60000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--done" && i + 1 < args.size())
            done = args[++i];
        else if (args[i] == "--screenshot" && i + 1 < args.size())
            screenshot = args[++i];
        else if (args[i] == "--timeout" && i + 1 < args.size())
            timeout = args[++i].toInt();
        else if (args[i] == "--leave-on-settext")
            leave = true;
        else if (args[i] == "--own-child")
            ownChild = true;
        else
            url = args[i];
    }
    pid_t child = -1;
    if (ownChild) {
        char prog[] = "/bin/sleep", secs[] = "0.3";
        char* cargv[] = {prog, secs, nullptr};
        if (::posix_spawn(&child, prog, nullptr, nullptr, cargv, environ) != 0)
            child = -1;
    }
    webkit::HostWebView view;
    view.resize(800, 500);
    view.show();
    std::printf("plugins: %zu\n", view.plugInFactory()->types().size());
    bool shot = false, left = false;
    int rc = 3;
    QObject::connect(&view, &QWebView::titleChanged, [&](const QString& a_title) {
        std::printf("title: %s\n", a_title.toUtf8().constData());
        std::fflush(stdout);
        if (!a_title.startsWith("settext:"))
            return;
        if (!screenshot.isEmpty() && !shot) {
            shot = true;
            QTimer::singleShot(0, &view, [&] {
                view.grab().save(screenshot, "PNG");
                std::printf("screenshot: %s\n", screenshot.toUtf8().constData());
                std::fflush(stdout);
            });
        }
        if (leave && !left) {
            left = true;
            QTimer::singleShot(0, &view, [&] { view.setUrl(QUrl("about:blank")); });
            QTimer::singleShot(3000, &app, [&] {
                rc = 0;
                app.quit();
            });
        }
    });
    QObject::connect(&view, &QWebView::loadFinished, [&](bool a_ok) {
        const QString now = view.url().toString();
        const QString status = view.page()->mainFrame()->findFirstElement("#status").toPlainText();
        std::printf("loaded: %s %s\nstatus: %s\n", a_ok ? "ok" : "failed", now.toUtf8().constData(),
                    status.toUtf8().constData());
        std::fflush(stdout);
        if (!done.isEmpty() && now.contains(done)) {
            rc = 0;
            QTimer::singleShot(200, &app, &QApplication::quit);
        }
    });
    QTimer::singleShot(timeout, &app, &QApplication::quit);
    view.setUrl(QUrl(url));
    app.exec();
    if (child > 0) {
        pid_t got;
        while ((got = ::waitpid(child, nullptr, 0)) < 0 && errno == EINTR) {
        }
        std::printf("own child: %s\n", got == child ? "reaped" : std::strerror(errno));
    }
    // Children of this process left as zombies (a vettor nobody reaped).
    int zombies = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 1 && f[0] == "Z" && f[1].toInt() == ::getpid())
            ++zombies;
    }
    std::printf("zombies: %d\n", zombies);
    // Every copy of the plug-in's library mapped into this process.
    QFile maps("/proc/self/maps");
    if (maps.open(QIODevice::ReadOnly))
        for (const QByteArray& line : maps.readAll().split('\n'))
            if (line.mid(line.lastIndexOf('/') + 1).startsWith("lumohost"))
                std::printf("mapped: %s\n", line.mid(line.indexOf('/')).constData());
    std::printf("exit: %d\n", rc);
    return rc;
}
