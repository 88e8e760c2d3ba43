// The desktop client's profile: the one XML format of the machine profile, the user profile and
// the gateway's client profile, its in-memory model, the merge of server lists and the writer.
//
// Profiles are read with libxml2 without network access and without a document type (so no
// external entity and no entity expansion), with elements nested at most kMaxProfileXmlDepth deep,
// and only as whole documents.
//
// Profiles belong to the main thread. Their object-valued fields are read and written whole, one
// field at a time (AtomicProperty), so another thread reading one never sees it torn; nothing
// else is locked, and a profile is changed from one thread only.
#pragma once

#include <desktop/AtomicProperty.h>
#include <desktop/InspectorVersion.h>
#include <desktop/OAuth2Config.h>
#include <desktop/UserPreference.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

inline constexpr int kMaxProfileXmlDepth = 100;
// A profile file larger than this is refused unread.
inline constexpr qint64 kMaxProfileBytes = 4 * 1024 * 1024;

// The reader of every profile file: the whole document or nothing. A cut or otherwise damaged
// document is refused, never repaired into the part before the damage; so is one with a document
// type or nested deeper than kMaxProfileXmlDepth; no network. → the document with a root
// element, or null with the reason in a_error.
std::shared_ptr<_xmlDoc> readWholeXmlDocument(const QByteArray& a_data, QString& a_error);

// The machine profile "config.q7c" in "/Library/Application Support/V7Adivirev" and the user
// profile "client.q7c" in "~/Library/V7Adivirev" (its ".sig" belongs to the model).
extern const char* const kMachineProfileFolder; // "/Library/Application Support/V7Adivirev"
extern const char* const kMachineProfileName;   // "config.q7c"
extern const char* const kUserProfileFolder;    // "Library/V7Adivirev", below the home folder
extern const char* const kUserProfileName;      // "client.q7c"
// The origin of servers merged from the machine profile.
extern const char* const kPackageProfileOrigin; // "q7_package_profile"

// The current language code of the user interface, set at start-up before any profile is read.
extern QString gCurrntAppleLocale;
// The language code of the user's first preferred language; "zh-tw" and "zh-cn" by script.
QString currentAppleLocaleFromSystem();

// An element of a read document; it keeps the document alive.
class ProfileXmlElement {
public:
    ProfileXmlElement() = default;
    ProfileXmlElement(std::shared_ptr<_xmlDoc> a_doc, _xmlNode* a_node) : m_doc(std::move(a_doc)), m_node(a_node) {}
    explicit operator bool() const { return m_node != nullptr; }
    QString name() const;
    // All text it contains, concatenated.
    QString stringValue() const;
    // The attribute's value; a null string when absent.
    QString attribute(const QString& a_name) const;
    // The first child element of exactly that name; empty when none.
    ProfileXmlElement firstChild(const QString& a_name) const;
    std::vector<ProfileXmlElement> childElements() const;
    // The elements a relative path "A/B/C" selects (every match at every step).
    std::vector<ProfileXmlElement> select(const QString& a_path) const;

private:
    std::shared_ptr<_xmlDoc> m_doc;
    _xmlNode* m_node = nullptr;
};

class ServerNameSemantics {
public:
    // "https://" before a name without "://"; "/" after a URL without path. Invalid: an empty URL.
    static QUrl modifyServerSemantics(const QString& a_name);
};

class ProfileServerItem {
public:
    ProfileServerItem() = default;
    ProfileServerItem(const QUrl& a_url, const QString& a_alias);
    // None (nullptr) when the element's ADDRESS is present and empty.
    static std::shared_ptr<ProfileServerItem> parse(const ProfileXmlElement& a_element);
    // Trimmed of white space and line breaks at both ends; null for null.
    static QString RemoveWhiteSpaces(const QString& a_text);

    // Appends the item to a_parent as an element named a_name.
    void save(_xmlNode* a_parent, const char* a_name) const;
    // Aliases equal ignoring case; items without alias compare their address texts.
    bool isEqual(const ProfileServerItem& a_other) const;
    QString stringRepresentation() const;
    void Print() const;

    // The five keys "address", "alias", "showSavePasswordCheckbox", "username", "origin".
    QVariantMap encodeWithCoder() const;
    static ProfileServerItem initWithCoder(const QVariantMap& a_coder);

    QUrl address() const { return m_address.load(); }
    // Passes through the server-name normalisation; an empty URL stays empty.
    void setAddress(const QUrl& a_url);
    QString addressText() const
    {
        const QUrl address = m_address.load();
        return address.isEmpty() ? QString() : address.toString();
    }
    QString alias() const { return m_alias.load(); }
    void setAlias(const QString& a_alias) { m_alias = a_alias; }
    bool showSavePasswordCheckbox() const { return m_showSavePasswordCheckbox; }
    void setShowSavePasswordCheckbox(bool a_b) { m_showSavePasswordCheckbox = a_b; }
    QString username() const { return m_username.load(); }
    void setUsername(const QString& a_name) { m_username = a_name; }
    QString origin() const { return m_origin.load(); }
    void setOrigin(const QString& a_origin) { m_origin = a_origin; }

private:
    AtomicProperty<QUrl> m_address;
    AtomicProperty<QString> m_alias;
    bool m_showSavePasswordCheckbox = true;
    AtomicProperty<QString> m_username;
    AtomicProperty<QString> m_origin;
};

struct ProfileLocationItem {
    AtomicProperty<QStringList> dnsSuffixes;
    static std::shared_ptr<ProfileLocationItem> parse(const ProfileXmlElement& a_root);
    void save(_xmlNode* a_parent) const;
    void Print() const;
};

enum ProfileSessionStatePolicyMode : qint32 {
    ProfileSessionStatePolicyModeMemory = 0,
    ProfileSessionStatePolicyModeDisk = 1
};
enum ProfileSessionStateUpdateMode : qint32 {
    ProfileSessionStateUpdateModeYes = 0,
    ProfileSessionStateUpdateModeNo = 1,
    ProfileSessionStateUpdateModePrompt = 2
};

struct ProfileSessionItem {
    bool limited = false;
    bool saveOnExit = true;
    bool savePassword = false;
    qint32 passwordPolicyMode = ProfileSessionStatePolicyModeDisk;
    qint64 passwordPolicyTimeOut = 240;
    qint32 updateMode = ProfileSessionStateUpdateModeYes;
    static std::shared_ptr<ProfileSessionItem> parse(const ProfileXmlElement& a_root);
    void save(_xmlNode* a_parent) const;
    void Print() const;
};

struct AutoUpdateItem {
    AtomicProperty<std::optional<QString>> itemID;
    AtomicProperty<std::optional<InspectorVersion>> version;
    AtomicProperty<std::optional<QString>> source;
    AtomicProperty<std::optional<QString>> signature;
    virtual ~AutoUpdateItem() = default;
    // None for a PACKAGE without ITEM.
    static std::shared_ptr<AutoUpdateItem> parse(const ProfileXmlElement& a_package);
};

class OAuth2ConfigParser {
public:
    static std::shared_ptr<OAuth2Config> parseFromXML(const ProfileXmlElement& a_root);
    static ProfileXmlElement findElementWithName(const QString& a_name, const ProfileXmlElement& a_element);
    static std::optional<QString> findStringValue(const QString& a_name, const ProfileXmlElement& a_element);
};

class Profile {
public:
    using ServerList = std::vector<std::shared_ptr<ProfileServerItem>>;

    // A document that cannot be read even with repair, one with a document type or one nested
    // too deeply gives none and the error (domain "Profile").
    static std::unique_ptr<Profile> parseURL(const QUrl& a_fileUrl, NSError* a_error);
    static std::unique_ptr<Profile> parseData(const QByteArray& a_data, NSError* a_error);
    static std::unique_ptr<Profile> parseXMLElement(const ProfileXmlElement& a_root);
    // The root-flag and number rules: the path must select exactly one element.
    static bool parseBoolean(const ProfileXmlElement& a_element, const QString& a_path, bool a_default = false);
    static qint64 parseInteger(const ProfileXmlElement& a_element, const QString& a_path);

    void addServer(std::shared_ptr<ProfileServerItem> a_item);
    void removeServer(size_t a_index);
    // Writes the document atomically; a failed write leaves the old file and reports nothing.
    void saveToFile(const QString& a_path) const;
    // The document saveToFile writes.
    QByteArray documentData() const;
    void ResolveDuplicateServerItems();
    void mergeServerItemsFromProfile(const Profile& a_other, const QString& a_origin);
    void addLocationsItemFromProfile(const Profile& a_other) { locations = a_other.locations; }
    void makeServerItemFirst(const std::shared_ptr<ProfileServerItem>& a_item);
    void Print() const;

    // The list as it is now (a copy: the items are shared); setServers replaces it whole.
    ServerList servers() const { return m_servers.load(); }
    void setServers(ServerList a_servers) { m_servers = std::move(a_servers); }
    AtomicProperty<std::shared_ptr<ProfileLocationItem>> locations;

    qint64 timestamp = 0;
    AtomicProperty<std::shared_ptr<ProfileSessionItem>> profileSession;
    AtomicProperty<ProfileXmlElement> customization;
    AtomicProperty<std::shared_ptr<ProfileServerItem>> lastserver;
    AtomicProperty<std::vector<std::shared_ptr<AutoUpdateItem>>> updateComponents;
    bool bSaveManualServers = true;
    bool logoffScriptLaunchEnabled = false;
    bool doNotWarnAboutLogoffScriptLaunch = false;
    bool alwaysConnectedEnabled = false;
    qint32 alwaysConnectedMode = 0;
    bool ignoreSslServerCertErrors = false;
    bool allowHTTPRequestEnabled = false;
    AtomicProperty<std::shared_ptr<OAuth2Config>> oauth2Config;

private:
    AtomicProperty<ServerList> m_servers;
};
