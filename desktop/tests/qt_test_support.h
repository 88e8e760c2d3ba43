// What the desktop's Qt tests share: the process's one application object, a wait that runs the
// event loop until a condition holds, and the fake gateway's names and CA inside the sandbox.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Made on the first call and kept to the end of the process (nothing outlives it by accident).
template <class App = QCoreApplication>
App& TestApplication(const char* a_name)
{
    static int argc = 1;
    static std::string name = a_name;
    static char* argv[] = {name.data(), nullptr};
    static App* app = new App(argc, argv);
    return *app;
}

// Runs this thread's event loop until a_done holds: false after a_ms without.
inline bool RunEventsUntil(const std::function<bool()>& a_done, int a_ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!a_done()) {
        if (t.elapsed() > a_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Inside the sandbox: a_names (blank-separated) lead to the fake gateway at 192.0.2.1 and the CA
// of its work folder a_work is in the system store.
inline void TrustFakeGateway(const QString& a_work, const QByteArray& a_names)
{
    QFile hosts("/etc/hosts");
    ASSERT_TRUE(hosts.open(QIODevice::Append));
    hosts.write("192.0.2.1 " + a_names + "\n");
    hosts.close();
    const QString ca = a_work + "/certs/ca.pem";
    QProcess openssl;
    openssl.start("openssl", {"x509", "-hash", "-noout", "-in", ca});
    ASSERT_TRUE(openssl.waitForFinished());
    const QByteArray hash = openssl.readAllStandardOutput().trimmed();
    ASSERT_FALSE(hash.isEmpty());
    QFile::remove("/etc/ssl/certs/" + hash + ".0");
    ASSERT_TRUE(QFile::copy(ca, "/etc/ssl/certs/" + hash + ".0"));
}
