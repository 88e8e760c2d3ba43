#include <deskgate/AutoUpgradeController.h>
#include <deskgate/StandaloneModel.h>

#include <desktop/DoToken.h>

#include <posture/CSignature.h>

#include <base/UErrorLog.h>

#include <foundation/UBundle.h>
#include <foundation/UNotificationCenter.h>

#include <QFile>
#include <QFileInfo>

const char* const kNetworkAccessComponentId = "NetworkAccess";
const char* const kVaroClientComponentId = "VaroClient";
const char* const kNetworkAccessBundlePath = "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin";
const char* const kAutoUpgradeErrorDomain = "AutoUpgradeController";

namespace {

const char* const kUpgradeFn = "AutoUpgradeController";

void log(int a_level, const QString& a_text)
{
    ULOG_FN(a_level, kUpgradeFn, "Auto Upgrading Controller, %1", createString(a_text));
}
void log(const char* a_text)
{
    log(LOGLEVEL_EXTENDED, QString::fromLatin1(a_text));
}

QString text(const std::optional<QString>& a_value)
{
    return a_value.value_or(QString());
}

} // namespace

std::shared_ptr<ComponentItem> ComponentItem::initWithAutoUpdateItem(const AutoUpdateItem& a_item)
{
    auto item = std::make_shared<ComponentItem>();
    item->itemID = a_item.itemID.load();
    item->version = a_item.version.load();
    item->source = a_item.source.load();
    item->signature = a_item.signature.load();
    return item;
}

AutoUpgradeController::AutoUpgradeController() : AutoUpgradeController(Settings{}) {}

AutoUpgradeController::AutoUpgradeController(Settings a_settings)
    : m_settings(std::move(a_settings)),
      m_package(std::make_unique<PackageCreator>(m_settings.installer, m_settings.installTarget)),
      m_componentDownloader(std::make_unique<ComponentDownloader>())
{
    m_package->setDelegate(this);
    m_componentDownloader->setDelegate(this);
    m_signature = m_settings.certificatePem.isEmpty()
                      ? std::make_unique<CSignature>(nullptr)
                      : std::make_unique<CSignature>(nullptr, m_settings.certificatePem.constData());
}

AutoUpgradeController::~AutoUpgradeController()
{
    deactivate();
    m_package->setDelegate(nullptr);
    m_componentDownloader->setDelegate(nullptr);
}

void AutoUpgradeController::activate(StandaloneModelProtocol* a_model)
{
    log("Initializing...");
    m_model = a_model;
    if (m_isActive)
        deactivate();
    m_components.clear();
    m_updateMode = ProfileSessionStateUpdateModeNo;
    m_currentComponent = 0;
    m_restartRequired = false;

    const std::shared_ptr<Profile> server = m_model ? m_model->_serverProfile() : nullptr;
    const std::vector<std::shared_ptr<AutoUpdateItem>> items =
        server ? server->updateComponents.load() : std::vector<std::shared_ptr<AutoUpdateItem>>{};
    if (items.empty()) {
        log("Server doesn't have components upgrading settings");
        postNotification(kUpgradeNothingToInstall);
        return;
    }
    const std::shared_ptr<ProfileSessionItem> serverSession = server->profileSession.load();
    if (serverSession && serverSession->limited) {
        log("Use auto update mode/settings from server profile");
        m_updateMode = serverSession->updateMode;
    } else {
        log("Use auto update mode/settings from client profile");
        const std::shared_ptr<Profile> client = m_model->_clientProfile();
        const std::shared_ptr<ProfileSessionItem> session = client ? client->profileSession.load() : nullptr;
        m_updateMode = session ? session->updateMode : ProfileSessionStateUpdateModeYes;
    }
    if (m_updateMode == ProfileSessionStateUpdateModeNo) {
        log("Skip component upgrading, ProfileSessionStateUpdateModeNo defined");
        postNotification(kUpgradeNothingToInstall);
        return;
    }
    addComponentsForUpgrading(items);
    if (m_components.empty()) {
        log("Skip component upgrading, nothing for upgrading");
        postNotification(kUpgradeNothingToInstall);
        return;
    }
    if (m_updateMode == ProfileSessionStateUpdateModeYes) {
        upgradeComponents();
        log("Update mode state is 'YES'");
    } else if (m_updateMode == ProfileSessionStateUpdateModePrompt) {
        log("Update mode state is 'PROMPT'");
        postNotification(kUpgradeOffered);
    } else {
        log(LOGLEVEL_STANDARD, QStringLiteral("Update mode state is 'unknown'. Skip upgrading, %1").arg(m_updateMode));
        postNotification(kUpgradeNothingToInstall);
    }
}

void AutoUpgradeController::addComponentsForUpgrading(const std::vector<std::shared_ptr<AutoUpdateItem>>& a_items)
{
    bool networkAccessSettled = false;
    bool clientSettled = false;
    for (const auto& item : a_items) {
        if (networkAccessSettled && clientSettled)
            break;
        if (!item)
            continue;
        const QString id = text(item->itemID.load());
        log(LOGLEVEL_EXTENDED, QStringLiteral("Found component with ID, %1").arg(id));
        if (id == QLatin1String(kNetworkAccessComponentId) && !networkAccessSettled) {
            addComponent(*item, getComponentVersionFromPath(m_settings.networkAccessBundlePath));
            networkAccessSettled = true;
        } else if (id == QLatin1String(kVaroClientComponentId) && !clientSettled) {
            const QString bundle = m_settings.clientBundlePath.isEmpty()
                                       ? foundation::UBundle::mainBundle().bundlePath()
                                       : m_settings.clientBundlePath;
            if (addComponent(*item, getComponentVersionFromPath(bundle))) {
                m_restartRequired = true;
                clientSettled = true;
            }
        }
    }
}

bool AutoUpgradeController::addComponent(const AutoUpdateItem& a_item,
                                         const std::optional<InspectorVersion>& a_clientVersion)
{
    const std::optional<InspectorVersion> offered = a_item.version.load();
    const QString id = text(a_item.itemID.load());
    log(LOGLEVEL_EXTENDED, QStringLiteral("Comparing versions (server_version, client_version), %1, %2")
                               .arg(offered ? offered->stringVersion() : QString(),
                                    a_clientVersion ? a_clientVersion->stringVersion() : QString()));
    if (a_clientVersion && !(offered && offered->compare(*a_clientVersion) > 0)) {
        log(LOGLEVEL_EXTENDED, QStringLiteral("Upgrading unnecessary, component, %1").arg(id));
        return false;
    }
    if (text(a_item.signature.load()).isEmpty() || text(a_item.source.load()).isEmpty()) {
        log(LOGLEVEL_STANDARD, QStringLiteral("Upgrading not possible, source or signature missed, %1").arg(id));
        return false;
    }
    m_components.push_back(ComponentItem::initWithAutoUpdateItem(a_item));
    log(LOGLEVEL_EXTENDED, QStringLiteral("Add component to upgrade list, %1").arg(id));
    return true;
}

InspectorVersion AutoUpgradeController::getComponentVersionFromPath(const QString& a_path)
{
    const InspectorVersion none(QStringLiteral("0.0.0.0"));
    if (!QFileInfo::exists(a_path)) {
        log(LOGLEVEL_STANDARD, QStringLiteral("Cannot get component version. Bundle doesn't exist"));
        return none;
    }
    QFile plist(QStringLiteral("%1/Contents/Info.plist").arg(a_path));
    // Information lists are small; a larger file is no bundle's.
    const QVariant info = plist.open(QIODevice::ReadOnly) && plist.size() <= (4 << 20)
                              ? foundation::propertyListFromData(plist.readAll())
                              : QVariant();
    if (info.type() != QVariant::Map) {
        log(LOGLEVEL_STANDARD, QStringLiteral("Cannot get component version. Info.plist file missed"));
        return none;
    }
    const QString version = info.toMap().value(QStringLiteral("CFBundleVersion")).toString();
    if (version.isEmpty()) {
        log(LOGLEVEL_STANDARD,
            QStringLiteral("Cannot get component version. CFBundleVersion key missed in bundle settings"));
        return none;
    }
    return InspectorVersion(version);
}

QUrl AutoUpgradeController::componentUrl(const ComponentItem& a_item) const
{
    const QUrl server = m_model ? m_model->urlForCurrentHost() : QUrl();
    const QString source = text(a_item.source.load());
    QUrl origin = server;
    if (origin.port() <= 0)
        origin.setPort(-1);
    return QUrl(gatewayOrigin(origin) + source);
}

void AutoUpgradeController::upgradeComponents()
{
    log("Downloading components");
    postNotification(kUpgradeDownloading);
    if (m_components.empty()) {
        cancelUpgrading();
        return;
    }
    m_isActive = true;
    m_currentComponent = 0;
    m_componentDownloader->download(componentUrl(*m_components.front()));
}

void AutoUpgradeController::cancelUpgrading()
{
    log("Upgrading skipped by user");
    postNotification(kUpgradeNothingToInstall);
    deactivate();
}

void AutoUpgradeController::ComponentDownloaderSuccesfully(const QString& a_path, const QString& a_digest)
{
    if (!m_isActive || m_currentComponent >= m_components.size())
        return;
    ComponentItem& current = *m_components[m_currentComponent];
    current.filename = a_path;
    log("Component was successfully downloaded");
    const QByteArray signature = text(current.signature.load()).toLatin1();
    if (!m_signature->VerifySignature(CString(signature.constData()), CString(a_digest.toLatin1().constData()))) {
        log(LOGLEVEL_ERROR, QStringLiteral("Bad signature of downloaded package. Upgrading not possible"));
        PackageCreatorFailed(
            NSError{QString::fromLatin1(kAutoUpgradeErrorDomain),
                    -1,
                    {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("Upgrading components failed")}}});
        return;
    }
    log("Signature verified successfully");
    ++m_currentComponent;
    if (m_currentComponent < m_components.size()) {
        m_componentDownloader->download(componentUrl(*m_components[m_currentComponent]));
        return;
    }
    log("All components downloaded successfully");
    installingComponents();
}

void AutoUpgradeController::installingComponents()
{
    log("Preparing installing package");
    postNotification(kUpgradeInstalling);
    QStringList files;
    for (const auto& component : m_components) {
        const QString file = component->filename.load();
        if (!file.isEmpty())
            files.append(file);
    }
    m_package->createAndInstallPackage(files);
}

void AutoUpgradeController::PackageCreatorSuccesfully()
{
    postNotification(m_restartRequired ? kUpgradeInstalledRestart : kUpgradeInstalled);
    deactivate();
}

void AutoUpgradeController::PackageCreatorFailed(const NSError& /*a_error*/)
{
    log(LOGLEVEL_ERROR, QStringLiteral("Creating and installing package failed"));
    m_componentDownloader->cancelConnection();
    postNotification(kUpgradeFailed);
    deactivate();
}

void AutoUpgradeController::ComponentDownloaderFailed(const NSError& a_error)
{
    log(LOGLEVEL_ERROR, QStringLiteral("Cannot download component, %1").arg(a_error.localizedDescription()));
    postNotification(kUpgradeFailed);
    deactivate();
}

void AutoUpgradeController::deactivate()
{
    if (!m_isActive)
        return;
    m_isActive = false;
    m_componentDownloader->cancelConnection();
    for (const auto& component : m_components)
        removeFile(component->filename.load());
    m_components.clear();
    log("Deactivated");
}

void AutoUpgradeController::removeFile(const QString& a_path)
{
    if (a_path.isEmpty())
        return;
    QFile file(a_path);
    if (!file.remove())
        log(LOGLEVEL_STANDARD, QStringLiteral("Cannot remove file, %1, %2").arg(a_path, file.errorString()));
}

void AutoUpgradeController::postNotification(int a_state)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(QString::fromLatin1(AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const AutoUpgradeControllerInterface*>(this),
                                     {{QString::fromLatin1(ControllerStateKey), a_state}}),
        foundation::UNotificationQueue::PostWhenIdle);
}
