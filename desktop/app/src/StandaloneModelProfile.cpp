// The model's profiles on disk: the machine profile, the user profile and its signature (the
// SHA-256 digest of the file, AES-256-CBC encrypted under a key of this computer and user).
#include <deskgate/ProfileKey.h>
#include <deskgate/StandaloneModel.h>

#include <base/HomeFolder.h>
#include <base/UErrorLog.h>
#include <desktop/Crypto.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <unistd.h>

#include <string>

namespace {

const char* const kProfileFn = "StandaloneModel";

QString loginName()
{
    std::string name;
    if (!q7::system::PasswordEntry(getuid(), &name, nullptr))
        return {};
    return QString::fromLocal8Bit(name.c_str());
}

QByteArray storedKey()
{
    QSettings settings;
    return settings.value(QString::fromLatin1(kPrefKeyData)).toByteArray();
}

void removeFile(const QString& a_path, const char* a_message)
{
    QFile file(a_path);
    if (!file.remove())
        ULOG_FN(LOGLEVEL_ERROR, kProfileFn, a_message, file.errorString().toStdString());
}

} // namespace

QString StandaloneModel::userHomeFolder()
{
    return QString::fromLocal8Bit(q7::system::HomeFolder().c_str());
}

QString StandaloneModel::pathToUserProfile() const
{
    return userHomeFolder() + QLatin1Char('/') + QString::fromLatin1(kUserProfileFolder) + QLatin1Char('/') +
           QString::fromLatin1(kUserProfileName);
}

QString StandaloneModel::pathToCheckSum() const
{
    return pathToUserProfile() + QStringLiteral(".sig");
}

QString StandaloneModel::pathToMachineProfile() const
{
    return QString::fromLatin1(kMachineProfileFolder) + QLatin1Char('/') + QString::fromLatin1(kMachineProfileName);
}

QByteArray StandaloneModel::generateKey()
{
    QString error;
    const std::optional<QByteArray> identifier = m_services.userIdentifier(loginName(), &error);
    if (!identifier)
        ULOG_FN(LOGLEVEL_EXTENDED, "generateKey", "%1%2", "Terminating the task because of the error:- ",
                error.toStdString());
    return profileKey(identifier.value_or(QByteArray()), m_services.machineIdentifier());
}

QByteArray StandaloneModel::generateCheckSum(const QByteArray& a_data)
{
    return QCryptographicHash::hash(a_data, QCryptographicHash::Sha256);
}

void StandaloneModel::decryptFile()
{
    const QString profilePath = pathToUserProfile();
    const QString signaturePath = pathToCheckSum();
    const bool hasProfile = QFileInfo::exists(profilePath);
    const bool hasSignature = QFileInfo::exists(signaturePath);

    if (hasProfile && hasSignature) {
        QFile signatureFile(signaturePath);
        QString signature;
        if (signatureFile.open(QIODevice::ReadOnly))
            signature = QString::fromUtf8(signatureFile.read(4096));
        const QByteArray decrypted = Crypto::DecryptDataString(signature, storedKey());
        QFile profileFile(profilePath);
        QByteArray data;
        if (profileFile.open(QIODevice::ReadOnly))
            data = profileFile.readAll();
        else
            ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "%1%2",
                    "Failed to read data from file. Error: ", profileFile.errorString().toStdString());
        if (!decrypted.isEmpty() && generateCheckSum(data) == decrypted)
            return;
        if (!m_services.runCorruptedConfigurationAlert()) {
            m_bTerminating = true;
            m_services.terminateApplication();
            return;
        }
        ULOG_FN(LOGLEVEL_EXTENDED, "Alert", ":::Continue:::");
        ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "UserProfile or Signature file changed or corrupted");
        removeFile(profilePath, "Error Deleting UserProfile file");
        removeFile(signaturePath, "Error Deleting Signature file");
    } else if (hasProfile) {
        ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "Signature file doesn't exist");
        removeFile(profilePath, "Error Deleting UserProfile file");
    } else if (hasSignature) {
        ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "UserConfiguration Doesn't Exists");
        removeFile(signaturePath, "Error Deleting Signature file");
        if (!m_services.runCorruptedConfigurationAlert()) {
            m_bTerminating = true;
            m_services.terminateApplication();
            return;
        }
        ULOG_FN(LOGLEVEL_EXTENDED, "Alert", ":::Continue:::");
    } else {
        ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "UserProfile file does not exist");
    }
}

void StandaloneModel::encryptFile()
{
    const QString profilePath = pathToUserProfile();
    if (!QFileInfo::exists(profilePath)) {
        ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "UserProfile Does not Exist");
        return;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "UserConfiguration Exists");
    QFile profileFile(profilePath);
    if (!profileFile.open(QIODevice::ReadOnly)) {
        ULOG_FN(LOGLEVEL_EXTENDED, kProfileFn, "Read data from UserProfile failed");
        return;
    }
    const QString signature = Crypto::EncryptData(generateCheckSum(profileFile.readAll()), storedKey());
    profileFile.close();
    QFile signatureFile(pathToCheckSum());
    if (signature.isNull() || !signatureFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        signatureFile.write(signature.toUtf8()) != signature.toUtf8().size() || !signatureFile.flush())
        ULOG_FN(LOGLEVEL_ERROR, kProfileFn, "failed to write the signature to the checksum file",
                signatureFile.errorString().toStdString());
}

void StandaloneModel::saveUserProfile()
{
    if (!m_userProfile)
        return;
    const QString path = pathToUserProfile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_userProfile->saveToFile(path);
    // Signed at every save, so that a run that ends without close keeps a valid pair.
    if (!alwaysConnectedModeEnabled())
        encryptFile();
}

void StandaloneModel::loadMachineProfile(qint64* a_mtime)
{
    const QString path = pathToMachineProfile();
    const QFileInfo info(path);
    *a_mtime = 0;
    if (!info.exists()) {
        ULOG_FN(LOGLEVEL_ERROR, "didFinishLoad()", "ERROR! cannot open file", path.toStdString());
        m_clientProfile = std::make_shared<Profile>();
        return;
    }
    *a_mtime = info.lastModified().toSecsSinceEpoch();
    NSError error;
    m_clientProfile = Profile::parseURL(QUrl::fromLocalFile(path), &error);
    if (!m_clientProfile)
        ULOG_FN(LOGLEVEL_ERROR, "didFinishLoad()", "failed to parse", path.toStdString(), createString(&error));
}

void StandaloneModel::didFinishLoad()
{
    qint64 machineTime = 0;
    loadMachineProfile(&machineTime);
    if (!alwaysConnectedModeEnabled())
        decryptFile();
    if (m_bTerminating)
        return;

    NSError error;
    m_userProfile = QFileInfo::exists(pathToUserProfile())
                        ? std::shared_ptr<Profile>(Profile::parseURL(QUrl::fromLocalFile(pathToUserProfile()), &error))
                        : nullptr;
    if (!m_userProfile)
        m_userProfile = std::make_shared<Profile>();

    // A machine profile that did not parse whole says nothing about the package's servers: the
    // user profile keeps them until a readable one comes.
    if (m_clientProfile && m_userProfile->timestamp < machineTime) {
        const Profile& machine = *m_clientProfile;
        m_userProfile->mergeServerItemsFromProfile(machine, QString::fromLatin1(kPackageProfileOrigin));
        m_userProfile->locations = machine.locations;
        m_userProfile->profileSession = machine.profileSession;
        m_userProfile->timestamp = machineTime;
        saveUserProfile();
    }

    m_sessionController->setLogoffScriptLaunchEnabled(m_clientProfile && m_clientProfile->logoffScriptLaunchEnabled);
    m_sessionController->setDoNotWarnAboutLogoffScriptLaunch(m_clientProfile &&
                                                             m_clientProfile->doNotWarnAboutLogoffScriptLaunch);
    postNotification(kModelCreated);
    postNotification(kModelStartupFinished);
}

void StandaloneModel::close()
{
    m_sessionController->logout(true);
    saveUserProfile();
    ULOG_FN(LOGLEVEL_EXTENDED, "close", "VaroCient is closing Normally");
}
