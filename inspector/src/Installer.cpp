#include "inspector/Installer.h"

#include <inspector/LaunchParams.h>

#include <base/UErrorLog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

namespace q7::qt {

QString PackageFileName(const QString& a_path)
{
    const QFileInfo info(a_path);
    const QString suffix = info.suffix();
    if (suffix == "pkg")
        return a_path;
    return info.absolutePath() + "/" + info.baseName() + "_" + suffix + "." + "pkg";
}

void PKGInstaller::Install(std::string a_file)
{
    const QString path = QString::fromUtf8(a_file.c_str());
    const QString target = PackageFileName(path);
    if (target != path) {
        const QString from = QFileInfo(path).absoluteFilePath();
        QFile::remove(target);
        if (!QFile::rename(from, target)) {
            emit Failure(QString("Failed to rename %1 to %2").arg(from, target));
            return;
        }
    }
    const QStringList arguments{target};
    ULOG(48, "Installation starting (pkg file, cmd)", a_file, createString(QString(kOpenProgram) + " " + target));
    if (!QProcess::startDetached(kOpenProgram, arguments)) {
        emit Failure("Couldn't launch installer");
        return;
    }
    ULOG(48, "Quitting main application instance for auto-update");
    QCoreApplication::exit(0);
    emit Success();
}

std::string TarArchiveInstaller::TarLocation()
{
    for (const char* path : {"/bin/tar", "/usr/bin/tar", "/usr/local/bin/tar"})
        if (QFileInfo::exists(path))
            return path;
    return {};
}

bool TarArchiveInstaller::UnTar(const std::string& a_file, const QString& a_folder)
{
    ULOG(48, "filename, location", a_file, createString(a_folder));
    const std::string tar = TarLocation();
    if (tar.empty()) {
        ULOG(1, "Cannot search 'tar' utility");
        return false;
    }
    if (!QDir(a_folder).exists()) {
        ULOG(2, "Install dir doesn't exist, creating", createString(a_folder));
        if (!QDir().mkpath(a_folder)) {
            ULOG(1, "Cannot create install dir");
            return false;
        }
    }
    const int status =
        QProcess::execute(QString::fromStdString(tar), {"-C", a_folder, "-xf", QString::fromUtf8(a_file.c_str())});
    if (status == 0) {
        ULOG(48, "Succesfully un-archived");
        return true;
    }
    ULOG(1, "Failed to unpack package");
    return false;
}

void TarArchiveInstaller::Install(std::string a_file)
{
    ULOG(48, "Installing filename", a_file);
    fileName = QString::fromUtf8(a_file.c_str());
    if (UnTar(a_file, installFolder))
        emit Success();
    else
        emit Failure("Failed to unpack package");
}

bool isRPM()
{
    return QFileInfo::exists(kRpmMarkerFile);
}

void LinuxInstaller::Install(std::string a_file)
{
    const QString path = QString::fromUtf8(a_file.c_str());
    if (!QFileInfo::exists(path)) {
        emit Failure(QString("Installation file (%1) doesn't exist").arg(path));
        return;
    }
    QString program = "/usr/bin/xdg-open";
    QStringList arguments;
    if (isRPM()) {
        program = "/usr/bin/pkcon";
        arguments << "install-local"
                  << "-y"
                  << "-v";
    }
    arguments << path;
    ULOG(48, "Executing command", createString(program + " " + arguments.join(' ')));
    // A fresh log of our own: an old one (or a link planted in its place) is removed, never followed.
    ::unlink(kLinuxInstallLog);
    const int log = ::open(kLinuxInstallLog, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(kLinuxInstallWaitMs);
    const QByteArray output = process.readAll();
    if (log >= 0) {
        qint64 done = 0;
        while (done < output.size()) {
            const ssize_t n = ::write(log, output.constData() + done, size_t(output.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(log);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    ULOG(48, "Quitting main application instance after auto-update");
    QCoreApplication::exit(0);
}

} // namespace q7::qt
