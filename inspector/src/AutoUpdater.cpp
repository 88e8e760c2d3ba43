#include "inspector/AutoUpdater.h"

#include <inspector/EPChecker.h>
#include <inspector/GatewayEndpoints.h>
#include <inspector/Notification.h>

#include <base/CString.h>
#include <base/UErrorLog.h>
#include <posture/CSignature.h>
#include <posture/UVersion.h>

#include <QCoreApplication>
#include <QFile>

namespace q7::qt {

namespace {

QString TrO(const char* a_psz)
{
    return QCoreApplication::translate("QObject", a_psz);
}
CString S(const QString& a_str)
{
    return createString(a_str);
}

bool ValidVersion(const QString& a_text)
{
    return q7::Version::isValid(S(a_text), 4);
}
q7::Version ParseVersion(const QString& a_text)
{
    return q7::Version::parse(S(a_text), 4);
}

} // namespace

std::string GetVettorLocalPath()
{
    return bundledVettorPath();
}

// ---- base ----

AutoUpdater::AutoUpdater(const SessionType::Enum& a_sessionType, const QUrl& a_serverUrl, bool a_bAppLaunch)
    : sessionType(a_sessionType), serverUrl(a_serverUrl), appLaunch(a_bAppLaunch)
{
}

AutoUpdater::~AutoUpdater() = default;

void AutoUpdater::Download(const QUrl& a_url, const std::string& a_sid)
{
    // The downloader being replaced may be the one whose success notification is running now.
    downloader = std::shared_ptr<FileDownloader>(new FileDownloader(a_url, a_sid, appLaunch),
                                                 [](FileDownloader* a_p) { a_p->deleteLater(); });
    connect(downloader.get(), &FileDownloader::FileDownloadFailed, this, &AutoUpdater::FileDownloadFailed,
            Qt::DirectConnection);
    connect(downloader.get(), &FileDownloader::FileDownloadSuccess, this, &AutoUpdater::FileDownloadSuccess,
            Qt::DirectConnection);
    connect(downloader.get(), &FileDownloader::FileDownloadProgress, this, &AutoUpdater::FileDownloadProgress,
            Qt::DirectConnection);
    downloader->StartDownload();
}

bool AutoUpdater::GetHash(const QString& a_path, QCryptographicHash& a_hash)
{
    QFile file(a_path);
    if (!file.open(QIODevice::ReadOnly)) {
        ULOG(1, "Failed to open file", S(a_path));
        return false;
    }
    while (!file.atEnd()) {
        const QByteArray block = file.read(kHashBlockSize);
        if (block.isEmpty()) {
            ULOG(1, "failed to read file");
            return false;
        }
        a_hash.addData(block);
    }
    return true;
}

bool AutoUpdater::VerifySignature(const QString& a_path, const QString& a_signature)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!GetHash(a_path, hash))
        return false;
    const QByteArray digest = hash.result().toBase64();
    CSignature signature;
    const bool ok = signature.VerifySignature(CString(a_signature.toUtf8().constData()), CString(digest.constData()));
    if (ok)
        ULOG(48, "Package verified succesfully");
    else
        ULOG(1, "Package signature is invalid");
    return ok;
}

void AutoUpdater::FileDownloadFailed(QString a_strErrMessage)
{
    ULOG(1, "Failed to download file", S(a_strErrMessage));
    if (progressDialog)
        progressDialog->hide();
    emit UpdateFail(a_strErrMessage, false);
}

void AutoUpdater::FileDownloadSuccess(std::string a_strFile)
{
    ULOG(48, "File downloaded: ", a_strFile);
    if (progressDialog)
        progressDialog->hide();
}

void AutoUpdater::FileDownloadProgress(qint64 a_nTotal, qint64 a_nTotalDownloaded)
{
    if (!progressDialog) {
        progressDialog = std::make_shared<QProgressDialog>();
        progressDialog->setCancelButton(nullptr);
        progressDialog->setMaximum(int(a_nTotal));
    }
    if (appLaunch)
        progressDialog->hide();
    else
        progressDialog->show();
    progressDialog->setValue(int(a_nTotalDownloaded));
}

void AutoUpdater::InstallFailed(QString a_strErrMessage)
{
    ULOG(1, "Installation failed", S(a_strErrMessage));
    emit UpdateFail(a_strErrMessage, false);
}

void AutoUpdater::InstallSuccess()
{
    ULOG(48, "Installation package download succeeded");
}

// ---- the Mac package's decision tree ----

template <typename T>
UnixAutoUpdater<T>::UnixAutoUpdater(const SessionType::Enum& a_sessionType, const QUrl& a_serverUrl, bool a_bAppLaunch)
    : AutoUpdater(a_sessionType, a_serverUrl, a_bAppLaunch),
      appId(a_sessionType == SessionType::EPC ? kEndpointCheckAppId : kNetworkAccessAppId), appLaunch(a_bAppLaunch)
{
}

template <typename T>
bool UnixAutoUpdater<T>::IsComponent() const
{
    return currentPackage != nullptr && (currentPackage->id == kOesisInspectorId || currentPackage->id == kVettorId);
}

template <typename T>
void UnixAutoUpdater<T>::UpdateAll(const ConnectivityProfile& a_profile)
{
    profile = a_profile;
    if (sessionType != SessionType::EPC) {
        UpdateSelf();
        return;
    }
    if (profile.template GetPackageForId<T>(kOesisInspectorId) != nullptr)
        UpdateOesisInspector();
    else
        UpdateVettor();
}

template <typename T>
void UnixAutoUpdater<T>::UpdateComponent(const char* a_id, const char* a_versionFile)
{
    currentPackage = profile.template GetPackageForId<T>(a_id);
    if (currentPackage == nullptr) {
        emit UpdateFail(QString("%1 pkg not found in server connectivity profile").arg(a_id), false);
        return;
    }
    DownloadFile(a_versionFile);
}

template <typename T>
void UnixAutoUpdater<T>::UpdateOesisInspector()
{
    UpdateComponent(kOesisInspectorId, gateway::kInspectorVersionPath);
}

template <typename T>
void UnixAutoUpdater<T>::UpdateVettor()
{
    UpdateComponent(kVettorId, gateway::kVettorVersionPath);
}

template <typename T>
void UnixAutoUpdater<T>::DownloadFile(const QString& a_path)
{
    QUrl url = serverUrl;
    url.setPath(a_path);
    Download(url, std::string());
}

template <typename T>
bool UnixAutoUpdater<T>::ReadMetadataFromFile(const std::string& a_file, QString& a_text)
{
    QFile file(QString::fromStdString(a_file));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    a_text = QString::fromUtf8(bytes.constData()); // up to the first NUL
    return true;
}

template <typename T>
void UnixAutoUpdater<T>::FileDownloadSuccess(std::string a_strFile)
{
    AutoUpdater::FileDownloadSuccess(a_strFile);
    if (IsComponent() && versionText.isEmpty()) {
        const QString id = QString::fromStdString(currentPackage->id);
        const bool read = ReadMetadataFromFile(a_strFile, versionText);
        RemoveDownloaded(a_strFile);
        if (read) {
            versionText = versionText.trimmed();
            if (!ShouldUpdateComponent(id)) {
                ULOG(48, "%1 is up-to-date", S(id));
                UpdateSelf();
                return;
            }
        } else {
            versionText = kUnreadableVersion;
        }
        DownloadFile(currentPackage->id == kVettorId ? gateway::kVettorSignaturePath
                                                     : gateway::kInspectorSignaturePath);
        return;
    }
    if (IsComponent() && signatureText.isEmpty()) {
        const bool read = ReadMetadataFromFile(a_strFile, signatureText);
        RemoveDownloaded(a_strFile);
        if (!read) {
            emit UpdateFail("Failed to read downloaded signature", false);
            return;
        }
        QUrl url = serverUrl;
        url.setPath(QString::fromStdString(currentPackage->source));
        ULOG(48, "Downloading package (ID, pkg)", currentPackage->id, S(url.toString()));
        Download(url, std::string());
        return;
    }
    Install(a_strFile);
}

// A metadata file has served once it is read: nothing of it stays in the temporary folder.
template <typename T>
void UnixAutoUpdater<T>::RemoveDownloaded(const std::string& a_file)
{
    if (!a_file.empty())
        QFile::remove(QString::fromStdString(a_file));
}

template <typename T>
bool UnixAutoUpdater<T>::ShouldUpdateComponent(const QString& a_id)
{
    EPChecker checker(vettorPath);
    std::string installed;
    if (a_id == kOesisInspectorId || a_id == kVettorId) {
        checker.gatewayUrl = serverUrl.toString().toStdString();
        checker.sessionId = kUpdaterPlaceholderSid;
        if (!checker.GetOesisVersion(installed))
            installed.clear();
    }
    const QString ours = QString::fromStdString(installed);
    if (!installed.empty() && ValidVersion(ours) && ValidVersion(versionText)) {
        ULOG(48, "%1 version installed (server, our)", S(a_id), S(versionText), installed);
        return ParseVersion(ours) < ParseVersion(versionText);
    }
    ULOG(2, "Failed to get %1 version, updating it", S(a_id));
    return true;
}

template <typename T>
void UnixAutoUpdater<T>::UpdateSelf()
{
    currentPackage = profile.template GetPackageForId<T>(appId);
    if (currentPackage == nullptr) {
        emit UpdateFail(QString("Application pkg (%1) not found in server connectivity profile").arg(appId.c_str()),
                        true);
        return;
    }
    if (!ShouldUpdateSelf())
        return;
    QUrl url = serverUrl;
    url.setPath(QString::fromStdString(currentPackage->source));
    ULOG(48, "Downloading package (ID, pkg)", currentPackage->id, S(url.toString()));
    Download(url, std::string());
}

template <typename T>
bool UnixAutoUpdater<T>::ShouldUpdateSelf()
{
    const QString theirs = QString::fromStdString(currentPackage->version);
    if (!ValidVersion(theirs)) {
        ULOG(2, "Failed to parse server version '%1'", currentPackage->version);
        // The session waits for a signal: an offer it cannot read is passed over as a missing one is.
        emit UpdateFail(QString("Failed to parse server version '%1'").arg(theirs), true);
        return false;
    }
    const QString ours = kApplicationVersion;
    ULOG(48, "Version: our,their,min", S(ours), currentPackage->version, currentPackage->minVersion);
    if (!(ParseVersion(ours) < ParseVersion(theirs))) {
        ULOG(48, "Application is up-to-date");
        emit UpdateSuccess();
        return false;
    }
    const QString minVersion = QString::fromStdString(currentPackage->minVersion);
    if (ValidVersion(minVersion) && ParseVersion(ours) < ParseVersion(minVersion)) {
        showInfoDialog(TrO("Applying software update version %1<br><br><font size='2'>NOTE: This will disconnect all "
                           "sessions & restart application.<br>NOTE: Please refresh browser after installation</font>")
                           .arg(theirs));
        return true;
    }
    const int answer =
        showQuestionDialog(TrO("Software update %1 is available. Do you want to download this update?").arg(theirs));
    if (answer == QMessageBox::Cancel) {
        emit UpdateIgnored();
        return false;
    }
    return true;
}

template <typename T>
void UnixAutoUpdater<T>::Install(std::string& a_file)
{
    const bool component = IsComponent();
    const QString id = QString::fromStdString(currentPackage->id);
    const QString signature = component ? signatureText : QString::fromStdString(currentPackage->signature);
    if (!VerifySignature(QString::fromStdString(a_file), signature)) {
        Notification::Instance(nullptr, 5)->Warn(TrO("Software update failed to verify signature"), QString(), 15000);
        emit UpdateFail(QString("Integrity check failed for %1").arg(id), false);
        return;
    }
    if (component) {
        EPChecker checker(vettorPath);
        checker.gatewayUrl = serverUrl.toString().toStdString();
        checker.sessionId = kUpdaterPlaceholderSid;
        const bool ok =
            checker.InstallOesisLibs(a_file, signature.toUtf8().toStdString(), versionText.toUtf8().toStdString());
        QFile::remove(QString::fromStdString(a_file));
        if (ok) {
            emit UpdateSuccess();
            return;
        }
        Notification::Instance(nullptr, 5)->Warn(TrO("Failed to update"), QString(), 15000);
        emit UpdateFail(QString("Failed to update %1").arg(id), false);
        return;
    }
    if (currentPackage->id == appId) {
        installer = std::make_shared<PKGInstaller>();
        connect(installer.get(), &Installer::Failure, this, &AutoUpdater::InstallFailed, Qt::DirectConnection);
        connect(installer.get(), &Installer::Success, this, &AutoUpdater::InstallSuccess, Qt::DirectConnection);
        installer->Install(a_file);
    }
}

template <typename T>
void UnixAutoUpdater<T>::FileDownloadProgress(qint64 a_nTotal, qint64 a_nTotalDownloaded)
{
    AutoUpdater::FileDownloadProgress(a_nTotal, a_nTotalDownloaded);
    if (progressDialog && progressDialog->labelText().isEmpty() && currentPackage != nullptr) {
        if (currentPackage->id == kOesisInspectorId && appLaunch)
            progressDialog->setLabelText(TrO("Updating EndPoint Inspection Components"));
        else
            progressDialog->setLabelText(
                TrO("Downloading %1 update v%2")
                    .arg(QString::fromStdString(currentPackage->id), QString::fromStdString(currentPackage->version)));
    }
}

template <typename T>
void UnixAutoUpdater<T>::InstallSuccess()
{
    AutoUpdater::InstallSuccess();
    if (IsComponent())
        UpdateSelf();
}

template class UnixAutoUpdater<MacPackage>;

} // namespace q7::qt
