// Installers of a downloaded package: PKGInstaller (the application's own update) gives the file a
// ".pkg" name, hands it to the system's "open" (one absolute path; the Linux stand-in passes it to
// xdg-open) detached, and tells the event loop to end with 0 before Success. TarArchiveInstaller
// and LinuxInstaller share the interface; no flow of Endscope makes them. Every program is started
// with an argument vector, never through a shell.
#pragma once

#include <QObject>
#include <QString>

#include <string>

namespace q7::qt {

inline constexpr char kOpenProgram[] = "/usr/libexec/V7Adivirev/open";
inline constexpr char kRpmMarkerFile[] = "/opt/q7/iqo/.rpm";
inline constexpr char kLinuxInstallLog[] = "/tmp/q7install.log";
inline constexpr int kLinuxInstallWaitMs = 30000;

// The name the system installer gets: a_path itself when its suffix (after the last ".") is
// "pkg", else its folder, "/", the base name (before the first "."), "_", the suffix, ".pkg".
QString PackageFileName(const QString& a_path);

class Installer : public QObject {
    Q_OBJECT

public:
    virtual void Install(std::string a_file) = 0;

signals:
    void Success();
    void Failure(QString a_strError);
};

class PKGInstaller : public Installer {
    Q_OBJECT

public:
    void Install(std::string a_file) override;
};

class TarArchiveInstaller : public Installer {
    Q_OBJECT

public:
    explicit TarArchiveInstaller(const QString& a_installFolder = QString()) : installFolder(a_installFolder) {}
    void Install(std::string a_file) override;
    static std::string TarLocation();
    static bool UnTar(const std::string& a_file, const QString& a_folder);

    QString installFolder;
    QString fileName;
};

class LinuxInstaller : public Installer {
    Q_OBJECT

public:
    void Install(std::string a_file) override;
};

bool isRPM();

} // namespace q7::qt
