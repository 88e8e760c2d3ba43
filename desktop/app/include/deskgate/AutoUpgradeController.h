// Keeps the plug-in bundle with the tunnel daemon ("NetworkAccess") and the client itself
// ("VaroClient") at the versions the gateway's profile offers (AUTOUPDATE_MAC): compares the
// installed bundle versions, asks the user through the model in PROMPT mode, downloads every
// newer package from the gateway, checks each one's signature against the package-signing
// certificate, and installs them in one run of the installer. Posts
// AUTO_UPGRADE_CONTROLLER_NOTIFICATION_V1 when idle (states 0 to 6). Every ending deletes the
// downloaded files. Runs on the model's thread.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/ComponentDownloader.h>
#include <desktop/InspectorVersion.h>
#include <desktop/PackageCreator.h>

#include <memory>
#include <vector>

extern const char* const kNetworkAccessComponentId; // "NetworkAccess"
extern const char* const kVaroClientComponentId;    // "VaroClient"
extern const char* const kNetworkAccessBundlePath;  // "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin"
extern const char* const kAutoUpgradeErrorDomain;   // "AutoUpgradeController"

class CSignature;

struct ComponentItem : AutoUpdateItem {
    AtomicProperty<QString> filename; // the downloaded package; empty before
    static std::shared_ptr<ComponentItem> initWithAutoUpdateItem(const AutoUpdateItem& a_item);
};

class AutoUpgradeController final : public AutoUpgradeControllerInterface,
                                    public ComponentDownloaderProtocol,
                                    public PackageCreatorProtocol {
public:
    struct Settings {
        // The package-signing certificate (PEM); empty: the one the program was built with.
        QByteArray certificatePem;
        // The installed client bundle; empty: the running program's.
        QString clientBundlePath;
        QString networkAccessBundlePath = QString::fromLatin1(kNetworkAccessBundlePath);
        // The installer and the volume it installs on.
        QString installer = QString::fromLatin1(kPackageInstallerTool);
        QString installTarget = QStringLiteral("/");
    };

    AutoUpgradeController();
    explicit AutoUpgradeController(Settings a_settings);
    ~AutoUpgradeController() override;
    AutoUpgradeController(const AutoUpgradeController&) = delete;
    AutoUpgradeController& operator=(const AutoUpgradeController&) = delete;

    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override;
    bool isActive() const override { return m_isActive; }
    void upgradeComponents() override;
    void cancelUpgrading() override;

    void addComponentsForUpgrading(const std::vector<std::shared_ptr<AutoUpdateItem>>& a_items);
    bool addComponent(const AutoUpdateItem& a_item, const std::optional<InspectorVersion>& a_clientVersion);
    static InspectorVersion getComponentVersionFromPath(const QString& a_path);
    static void removeFile(const QString& a_path);
    void installingComponents();
    void postNotification(int a_state);

    void ComponentDownloaderSuccesfully(const QString& a_path, const QString& a_digest) override;
    void ComponentDownloaderFailed(const NSError& a_error) override;
    void PackageCreatorSuccesfully() override;
    void PackageCreatorFailed(const NSError& a_error) override;

    const std::vector<std::shared_ptr<ComponentItem>>& components() const { return m_components; }
    qint32 updateMode() const { return m_updateMode; }
    bool restartRequired() const { return m_restartRequired; }
    PackageCreator& package() { return *m_package; }

private:
    QUrl componentUrl(const ComponentItem& a_item) const;

    Settings m_settings;
    std::unique_ptr<PackageCreator> m_package;
    std::unique_ptr<ComponentDownloader> m_componentDownloader;
    std::unique_ptr<CSignature> m_signature;
    std::vector<std::shared_ptr<ComponentItem>> m_components;
    size_t m_currentComponent = 0;
    qint32 m_updateMode = ProfileSessionStateUpdateModeNo;
    bool m_isActive = false;
    bool m_restartRequired = false;
    StandaloneModelProtocol* m_model = nullptr;
};
