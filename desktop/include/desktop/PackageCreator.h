// Turning downloaded component archives into one distribution bundle and installing it with the
// system's package installer as the administrator.
//
// The client that installs runs as effective root (the administrator right of this platform), so
// every file it makes (the bundle folder from mkdtemp, the unpacked packages) is its own and is
// never reopened by another path before the installer reads it.
#pragma once

#include <desktop/UserPreference.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

struct AuthorizationOpaqueRef;

extern const char* const kPackageInstallerTool; // "/usr/sbin/installer"
extern const char* const kUnzipTool;            // "/usr/bin/unzip"

class PackageCreatorProtocol {
public:
    virtual ~PackageCreatorProtocol() = default;
    virtual void PackageCreatorSuccesfully() = 0;
    virtual void PackageCreatorFailed(const NSError& a_error) = 0;
};

class SudoLauncher {
public:
    SudoLauncher() = delete;
    // Runs the tool as the administrator, reads its output to the end and waits for it: YES only
    // when it ran and exited with status 0. a_args ends with a null entry.
    static bool launch(const char* a_tool, const char* const* a_args);
    // A new reference (free it with AuthorizationFree) pre-authorized with the flags.
    static AuthorizationOpaqueRef* getAuthorizationRef(quint32 a_flags);
};

class PackageCreator {
public:
    // The installer and its target are parameters so that tests point them at a stand-in and a
    // folder of their own.
    explicit PackageCreator(QString a_installer = QString::fromLatin1(kPackageInstallerTool),
                            QString a_target = QStringLiteral("/"));
    // Waits for an installation still running; its report is dropped.
    ~PackageCreator();
    PackageCreator(const PackageCreator&) = delete;
    PackageCreator& operator=(const PackageCreator&) = delete;

    // Builds the bundle on the calling thread (failures are reported at once), then installs it on
    // a thread of its own; that result reaches the delegate on the creator's thread.
    void createAndInstallPackage(const QStringList& a_archives);
    // YES when every member lies inside a_folder and unzip succeeded; no link is left behind.
    bool unpackPackage(const QString& a_archive, const QString& a_folder);
    bool creatingDistributionFile(const QStringList& a_packages);
    void installPackage();
    void sendSuccessToDelegate();
    void sendErrorToDelegate(const QString& a_description);
    void removePackageFolder();

    // The one-line script for these package folder names.
    static QByteArray distributionScript(const QStringList& a_packages);

    const QString& rootFolder() const { return m_rootFolder; }
    void setDelegate(PackageCreatorProtocol* a_delegate) { m_delegate = a_delegate; }
    PackageCreatorProtocol* delegate() const { return m_delegate; }

private:
    void fail(const char* a_log, const QString& a_description);

    QString m_installer;
    QString m_target;
    QString m_rootFolder;
    PackageCreatorProtocol* m_delegate = nullptr;
    std::unique_ptr<QObject> m_context; // lives on the creator's thread; reports are queued to it
    std::thread m_installThread;
};
