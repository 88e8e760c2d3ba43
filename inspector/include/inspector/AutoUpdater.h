// The updater of a session: for an endpoint check first one posture component ("OesisInspector"
// when the profile offers it, else "Vettor"), installed by vettor (command 4) once its package's
// signature verified; then the application itself, whose signed package goes to the system
// installer. Each run ends with one signal (UpdateSuccess, UpdateFail, UpdateIgnored), unless the
// installer has started and the application quits. Every download goes through a FileDownloader
// without a session cookie; a replaced downloader is released from the event loop.
#pragma once

#include <inspector/ConnectivityProfile.h>
#include <inspector/FileDownloader.h>
#include <inspector/Installer.h>
#include <inspector/LaunchParams.h>

#include <QCryptographicHash>
#include <QObject>
#include <QProgressDialog>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>

namespace q7::qt {

inline constexpr char kApplicationVersion[] = "7245.2023.1006.1";
inline constexpr char kOesisInspectorId[] = "OesisInspector";
inline constexpr char kVettorId[] = "Vettor";
inline constexpr char kEndpointCheckAppId[] = "EndpointCheckApp";
inline constexpr char kNetworkAccessAppId[] = "NetworkAccessApp";
// Towards vettor's version and install commands: names no gateway session.
inline constexpr char kUpdaterPlaceholderSid[] = "UpdaterSessionPlaceholder0000000";
inline constexpr char kUnreadableVersion[] = "1.0";
inline constexpr qint64 kHashBlockSize = 10240;

// The application's vettor: its folder, "/../Helpers/", "Vettor".
std::string GetVettorLocalPath();

class AutoUpdater : public QObject {
    Q_OBJECT

public:
    AutoUpdater(const SessionType::Enum& a_sessionType, const QUrl& a_serverUrl, bool a_bAppLaunch);
    ~AutoUpdater() override;

    virtual void UpdateAll(const ConnectivityProfile& a_profile) = 0;

    void Download(const QUrl& a_url, const std::string& a_sid);
    static bool GetHash(const QString& a_path, QCryptographicHash& a_hash);
    static bool VerifySignature(const QString& a_path, const QString& a_signature);
    QProgressDialog* progress() const { return progressDialog.get(); }

signals:
    void UpdateSuccess();
    void UpdateFail(QString a_strMessage, bool a_bIgnore);
    void UpdateIgnored();
    void InstallIgnored();

public slots:
    virtual void FileDownloadFailed(QString a_strErrMessage);
    virtual void FileDownloadSuccess(std::string a_strFile);
    virtual void FileDownloadProgress(qint64 a_nTotal, qint64 a_nTotalDownloaded);
    virtual void InstallFailed(QString a_strErrMessage);
    virtual void InstallSuccess();

protected:
    std::shared_ptr<FileDownloader> downloader;
    std::shared_ptr<Installer> installer;
    std::shared_ptr<QProgressDialog> progressDialog;
    SessionType::Enum sessionType;
    QUrl serverUrl;
    bool appLaunch;
};

template <typename T>
class UnixAutoUpdater : public AutoUpdater {
public:
    UnixAutoUpdater(const SessionType::Enum& a_sessionType, const QUrl& a_serverUrl, bool a_bAppLaunch);

    void UpdateAll(const ConnectivityProfile& a_profile) override;
    void FileDownloadSuccess(std::string a_strFile) override;
    void FileDownloadProgress(qint64 a_nTotal, qint64 a_nTotalDownloaded) override;
    void InstallSuccess() override;

    void UpdateOesisInspector();
    void UpdateVettor();
    void UpdateSelf();
    void DownloadFile(const QString& a_path);
    bool ShouldUpdateSelf();
    bool ShouldUpdateComponent(const QString& a_id);
    static bool ReadMetadataFromFile(const std::string& a_file, QString& a_text);
    void Install(std::string& a_file);

    // The vettor asked for versions and installations (GetVettorLocalPath() unless a test points
    // it elsewhere).
    std::string vettorPath = GetVettorLocalPath();

private:
    void UpdateComponent(const char* a_id, const char* a_versionFile);
    bool IsComponent() const;
    static void RemoveDownloaded(const std::string& a_file);

    std::string appId;
    const T* currentPackage = nullptr;
    QString signatureText;
    QString versionText;
    ConnectivityProfile profile;
    bool appLaunch;
};

extern template class UnixAutoUpdater<MacPackage>;

} // namespace q7::qt
