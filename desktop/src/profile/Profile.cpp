#include <desktop/Profile.h>

#include <base/UErrorLog.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <mutex>

const char* const kMachineProfileFolder = "/Library/Application Support/V7Adivirev";
const char* const kMachineProfileName = "config.q7c";
const char* const kUserProfileFolder = "Library/V7Adivirev";
const char* const kUserProfileName = "client.q7c";
const char* const kPackageProfileOrigin = "q7_package_profile";

QString gCurrntAppleLocale = currentAppleLocaleFromSystem();

QString currentAppleLocaleFromSystem()
{
    const QStringList languages = QLocale::system().uiLanguages();
    const QLocale first(languages.isEmpty() ? QStringLiteral("en") : languages.first());
    if (first.language() == QLocale::Chinese)
        return first.script() == QLocale::TraditionalChineseScript ? QStringLiteral("zh-tw") : QStringLiteral("zh-cn");
    return first.name().section(QLatin1Char('_'), 0, 0);
}

namespace {

const xmlChar* X(const char* a_psz)
{
    return reinterpret_cast<const xmlChar*>(a_psz);
}

QString fromXml(const xmlChar* a_psz)
{
    return a_psz == nullptr ? QString() : QString::fromUtf8(reinterpret_cast<const char*>(a_psz));
}

const char* yesNo(bool a_b)
{
    return a_b ? "YES" : "NO";
}

void addText(xmlNodePtr a_parent, const char* a_name, const QString& a_text)
{
    xmlNewTextChild(a_parent, nullptr, X(a_name), X(a_text.toUtf8().constData()));
}

// Decimal digits after white space and a sign, saturating at the limits of the width.
qint64 readNumber(const QString& a_text, qint64 a_min, qint64 a_max)
{
    int i = 0;
    const int n = a_text.size();
    while (i < n && a_text[i].isSpace())
        ++i;
    bool bNegative = false;
    if (i < n && (a_text[i] == QLatin1Char('+') || a_text[i] == QLatin1Char('-')))
        bNegative = a_text[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < n && a_text[i] >= QLatin1Char('0') && a_text[i] <= QLatin1Char('9'); ++i) {
        const int d = a_text[i].unicode() - '0';
        if (bNegative)
            value = value < (a_min + d) / 10 ? a_min : std::max(a_min, value * 10 - d);
        else
            value = value > (a_max - d) / 10 ? a_max : std::min(a_max, value * 10 + d);
    }
    return value;
}

qint64 readInt32(const QString& a_text)
{
    return readNumber(a_text, INT_MIN, INT_MAX);
}

qint64 readInt64(const QString& a_text)
{
    return readNumber(a_text, LLONG_MIN, LLONG_MAX);
}

// Elements nested at most a_nLimit deep (libxml2 itself stops far sooner than the stack would).
bool nestedWithin(xmlNodePtr a_node, int a_nLimit)
{
    if (a_nLimit <= 0)
        return false;
    for (xmlNodePtr child = a_node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && !nestedWithin(child, a_nLimit - 1))
            return false;
    }
    return true;
}

void setError(NSError* a_error, const QString& a_text)
{
    if (a_error != nullptr)
        *a_error = NSError{QStringLiteral("Profile"), -1, {{QString::fromLatin1(NSLocalizedDescriptionKey), a_text}}};
}

} // namespace

// ---- ProfileXmlElement

QString ProfileXmlElement::name() const
{
    return m_node == nullptr ? QString() : fromXml(m_node->name);
}

QString ProfileXmlElement::stringValue() const
{
    if (m_node == nullptr)
        return {};
    xmlChar* content = xmlNodeGetContent(m_node);
    QString text = fromXml(content);
    xmlFree(content);
    return text;
}

QString ProfileXmlElement::attribute(const QString& a_name) const
{
    if (m_node == nullptr)
        return {};
    xmlChar* value = xmlGetNoNsProp(m_node, X(a_name.toUtf8().constData()));
    if (value == nullptr)
        return {};
    QString text = fromXml(value);
    xmlFree(value);
    return text.isNull() ? QString(QLatin1String("")) : text;
}

ProfileXmlElement ProfileXmlElement::firstChild(const QString& a_name) const
{
    if (m_node == nullptr)
        return {};
    const QByteArray name = a_name.toUtf8();
    for (xmlNodePtr child = m_node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, X(name.constData())) == 0)
            return {m_doc, child};
    }
    return {};
}

std::vector<ProfileXmlElement> ProfileXmlElement::childElements() const
{
    std::vector<ProfileXmlElement> out;
    if (m_node != nullptr) {
        for (xmlNodePtr child = m_node->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                out.emplace_back(m_doc, child);
        }
    }
    return out;
}

std::vector<ProfileXmlElement> ProfileXmlElement::select(const QString& a_path) const
{
    std::vector<ProfileXmlElement> current;
    if (m_node == nullptr)
        return current;
    current.push_back(*this);
    for (const QString& step : a_path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        std::vector<ProfileXmlElement> next;
        for (const ProfileXmlElement& e : current) {
            for (ProfileXmlElement& child : e.childElements()) {
                if (child.name() == step)
                    next.push_back(std::move(child));
            }
        }
        current = std::move(next);
    }
    return current;
}

// ---- ServerNameSemantics

QUrl ServerNameSemantics::modifyServerSemantics(const QString& a_name)
{
    QString text = a_name;
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    if (url.path().isEmpty())
        url = QUrl(url.toString() + QLatin1Char('/'), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// ---- ProfileServerItem

ProfileServerItem::ProfileServerItem(const QUrl& a_url, const QString& a_alias) : m_alias(a_alias)
{
    setAddress(a_url);
}

void ProfileServerItem::setAddress(const QUrl& a_url)
{
    m_address = a_url.isEmpty() ? QUrl() : ServerNameSemantics::modifyServerSemantics(a_url.toString());
}

QString ProfileServerItem::RemoveWhiteSpaces(const QString& a_text)
{
    return a_text.isNull() ? QString() : a_text.trimmed();
}

std::shared_ptr<ProfileServerItem> ProfileServerItem::parse(const ProfileXmlElement& a_element)
{
    auto item = std::make_shared<ProfileServerItem>();
    auto text = [&](const char* a_name) -> std::optional<QString> {
        const ProfileXmlElement child = a_element.firstChild(QLatin1String(a_name));
        if (!child)
            return std::nullopt;
        const QString value = RemoveWhiteSpaces(child.stringValue());
        return value.isNull() ? QString(QLatin1String("")) : value;
    };
    if (const auto address = text("ADDRESS")) {
        if (address->isEmpty())
            return nullptr;
        const QUrl url(*address, QUrl::StrictMode);
        if (url.isValid())
            item->setAddress(url);
    }
    if (const auto alias = text("ALIAS"))
        item->m_alias = alias->isEmpty() ? item->addressText() : *alias;
    if (const auto checkbox = text("SAVE_PASSWORD_CHECKBOX"))
        item->m_showSavePasswordCheckbox = *checkbox == QLatin1String("YES");
    if (const auto username = text("USERNAME"))
        item->m_username = *username;
    if (const auto origin = text("ORIGIN"))
        item->m_origin = *origin;
    return item;
}

void ProfileServerItem::save(xmlNodePtr a_parent, const char* a_name) const
{
    xmlNodePtr node = xmlNewChild(a_parent, nullptr, X(a_name), nullptr);
    addText(node, "ADDRESS", addressText());
    addText(node, "ALIAS", alias());
    addText(node, "SAVE_PASSWORD_CHECKBOX", QLatin1String(yesNo(m_showSavePasswordCheckbox)));
    addText(node, "USERNAME", username());
    addText(node, "ORIGIN", origin());
}

bool ProfileServerItem::isEqual(const ProfileServerItem& a_other) const
{
    if (this == &a_other)
        return true;
    const QString mine = alias();
    const QString theirs = a_other.alias();
    if (mine.isNull() || theirs.isNull())
        return mine.isNull() && theirs.isNull() && addressText() == a_other.addressText();
    return mine.compare(theirs, Qt::CaseInsensitive) == 0;
}

QString ProfileServerItem::stringRepresentation() const
{
    const QString text = alias();
    if (!text.isEmpty())
        return text;
    if (!address().isEmpty())
        return addressText();
    return QLatin1String("");
}

void ProfileServerItem::Print() const
{
    qInfo().noquote() << QStringLiteral("address                   =%1").arg(addressText());
    qInfo().noquote() << QStringLiteral("alias                     =%1").arg(alias());
    qInfo().noquote() << QStringLiteral("showSavePasswordCheckbox  =%1").arg(int(m_showSavePasswordCheckbox));
    qInfo().noquote() << QStringLiteral("username                  =%1").arg(username());
    qInfo().noquote() << QStringLiteral("origin                    =%1").arg(origin());
}

QVariantMap ProfileServerItem::encodeWithCoder() const
{
    QVariantMap coder;
    coder.insert(QStringLiteral("address"), address());
    coder.insert(QStringLiteral("alias"), alias());
    coder.insert(QStringLiteral("showSavePasswordCheckbox"), m_showSavePasswordCheckbox);
    coder.insert(QStringLiteral("username"), username());
    coder.insert(QStringLiteral("origin"), origin());
    return coder;
}

ProfileServerItem ProfileServerItem::initWithCoder(const QVariantMap& a_coder)
{
    ProfileServerItem item;
    item.setAddress(a_coder.value(QStringLiteral("address")).toUrl());
    item.setAlias(a_coder.value(QStringLiteral("alias")).toString());
    item.setShowSavePasswordCheckbox(a_coder.value(QStringLiteral("showSavePasswordCheckbox"), true).toBool());
    item.setUsername(a_coder.value(QStringLiteral("username")).toString());
    item.setOrigin(a_coder.value(QStringLiteral("origin")).toString());
    return item;
}

// ---- ProfileLocationItem

std::shared_ptr<ProfileLocationItem> ProfileLocationItem::parse(const ProfileXmlElement& a_root)
{
    auto item = std::make_shared<ProfileLocationItem>();
    const ProfileXmlElement corporate =
        a_root.firstChild(QStringLiteral("LOCATIONS")).firstChild(QStringLiteral("CORPORATE"));
    QStringList suffixes;
    for (const ProfileXmlElement& child : corporate.childElements()) {
        if (child.name() == QLatin1String("DNSSUFFIX"))
            suffixes.append(child.stringValue());
    }
    item->dnsSuffixes = suffixes;
    return item;
}

void ProfileLocationItem::save(xmlNodePtr a_parent) const
{
    xmlNodePtr corporate =
        xmlNewChild(xmlNewChild(a_parent, nullptr, X("LOCATIONS"), nullptr), nullptr, X("CORPORATE"), nullptr);
    for (const QString& suffix : dnsSuffixes.load())
        addText(corporate, "DNSSUFFIX", suffix);
}

void ProfileLocationItem::Print() const
{
    for (const QString& suffix : dnsSuffixes.load())
        qInfo().noquote() << QStringLiteral("DNS Suffix: %1").arg(suffix);
}

// ---- ProfileSessionItem

std::shared_ptr<ProfileSessionItem> ProfileSessionItem::parse(const ProfileXmlElement& a_root)
{
    auto item = std::make_shared<ProfileSessionItem>();
    const ProfileXmlElement session = a_root.firstChild(QStringLiteral("SESSION"));
    if (!session)
        return item;
    item->limited = session.attribute(QStringLiteral("LIMITED")) == QLatin1String("YES");
    if (const ProfileXmlElement e = session.firstChild(QStringLiteral("SAVEONEXIT")))
        item->saveOnExit = e.stringValue() == QLatin1String("YES");
    if (const ProfileXmlElement e = session.firstChild(QStringLiteral("SAVEPASSWORDS")))
        item->savePassword = e.stringValue() == QLatin1String("YES");
    if (const ProfileXmlElement policy = session.firstChild(QStringLiteral("PASSWORD_POLICY"))) {
        if (const ProfileXmlElement mode = policy.firstChild(QStringLiteral("MODE"))) {
            const QString text = mode.stringValue();
            if (text == QLatin1String("MEMORY"))
                item->passwordPolicyMode = ProfileSessionStatePolicyModeMemory;
            else if (text != QLatin1String("DISK"))
                ULOG_FN(2, "ProfileSessionItemParser", "Parse(), Unknown state of PASSWORD_POLICY->MODE state, %1",
                        createString(text));
        }
        if (const ProfileXmlElement timeout = policy.firstChild(QStringLiteral("TIMEOUT")))
            item->passwordPolicyTimeOut = readInt32(timeout.stringValue());
    }
    if (const ProfileXmlElement update = session.firstChild(QStringLiteral("UPDATE"))) {
        item->updateMode = ProfileSessionStateUpdateModeNo;
        if (const ProfileXmlElement mode = update.firstChild(QStringLiteral("MODE"))) {
            const QString text = mode.stringValue();
            if (text == QLatin1String("YES"))
                item->updateMode = ProfileSessionStateUpdateModeYes;
            else if (text == QLatin1String("PROMPT"))
                item->updateMode = ProfileSessionStateUpdateModePrompt;
            else if (text != QLatin1String("NO"))
                ULOG_FN(2, "ProfileSessionItemParser", "Parse(), Unknown state of UPDATE->MODE state, %1",
                        createString(text));
        }
    }
    return item;
}

void ProfileSessionItem::save(xmlNodePtr a_parent) const
{
    xmlNodePtr session = xmlNewChild(a_parent, nullptr, X("SESSION"), nullptr);
    xmlNewProp(session, X("LIMITED"), X(yesNo(limited)));
    addText(session, "SAVEONEXIT", QLatin1String(yesNo(saveOnExit)));
    addText(session, "SAVEPASSWORDS", QLatin1String(yesNo(savePassword)));
    xmlNodePtr policy = xmlNewChild(session, nullptr, X("PASSWORD_POLICY"), nullptr);
    const char* pszPolicy = "";
    if (passwordPolicyMode == ProfileSessionStatePolicyModeMemory)
        pszPolicy = "MEMORY";
    else if (passwordPolicyMode == ProfileSessionStatePolicyModeDisk)
        pszPolicy = "DISK";
    else
        ULOG_FN(2, "ProfileSessionItemParser", "Save(), Unknown state of PASSWORD_POLICT->MODE state, %1",
                passwordPolicyMode);
    addText(policy, "MODE", QLatin1String(pszPolicy));
    addText(policy, "TIMEOUT", QString::number(static_cast<qint32>(passwordPolicyTimeOut)));
    xmlNodePtr update = xmlNewChild(session, nullptr, X("UPDATE"), nullptr);
    const char* pszUpdate = "";
    switch (updateMode) {
    case ProfileSessionStateUpdateModeYes:
        pszUpdate = "YES";
        break;
    case ProfileSessionStateUpdateModeNo:
        pszUpdate = "NO";
        break;
    case ProfileSessionStateUpdateModePrompt:
        pszUpdate = "PROMPT";
        break;
    default:
        ULOG_FN(2, "ProfileSessionItemParser", "Save(), Unknown state of UPDATE->MODE state, %1", updateMode);
    }
    addText(update, "MODE", QLatin1String(pszUpdate));
}

void ProfileSessionItem::Print() const
{
    qInfo().noquote() << QStringLiteral("SaveOnExit            =%1").arg(int(saveOnExit));
    qInfo().noquote() << QStringLiteral("savePassword          =%1").arg(int(savePassword));
    qInfo().noquote() << QStringLiteral("passwordPolicyMode    =%1").arg(passwordPolicyMode);
    qInfo().noquote() << QStringLiteral("passwordPolicyTimeOut =%1").arg(passwordPolicyTimeOut);
    qInfo().noquote() << QStringLiteral("Update Mode           =%1").arg(updateMode);
}

// ---- AutoUpdateItem

std::shared_ptr<AutoUpdateItem> AutoUpdateItem::parse(const ProfileXmlElement& a_package)
{
    const ProfileXmlElement item = a_package.firstChild(QStringLiteral("ITEM"));
    if (!item)
        return nullptr;
    auto out = std::make_shared<AutoUpdateItem>();
    auto text = [&](const char* a_name) -> std::optional<QString> {
        const ProfileXmlElement child = item.firstChild(QLatin1String(a_name));
        if (!child)
            return std::nullopt;
        return child.stringValue();
    };
    out->itemID = text("ID");
    if (const auto version = text("VERSION"))
        out->version = InspectorVersion(*version);
    out->signature = text("SIGNATURE");
    out->source = text("SOURCE");
    return out;
}

// ---- OAuth2ConfigParser

ProfileXmlElement OAuth2ConfigParser::findElementWithName(const QString& a_name, const ProfileXmlElement& a_element)
{
    return a_element.firstChild(a_name);
}

std::optional<QString> OAuth2ConfigParser::findStringValue(const QString& a_name, const ProfileXmlElement& a_element)
{
    const ProfileXmlElement child = findElementWithName(a_name, a_element);
    if (!child)
        return std::nullopt;
    const QString text = child.stringValue();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

std::shared_ptr<OAuth2Config> OAuth2ConfigParser::parseFromXML(const ProfileXmlElement& a_root)
{
    auto config = std::make_shared<OAuth2Config>();
    const ProfileXmlElement oauth2 =
        findElementWithName(QStringLiteral("OAUTH2"), findElementWithName(QStringLiteral("AUTH"), a_root));
    if (!oauth2)
        return config;
    auto value = [&](const char* a_name) { return findStringValue(QLatin1String(a_name), oauth2); };
    const auto openIdUri = value("OPENID_URI");
    const auto clientId = value("CLIENT_ID");
    const auto scopes = value("SCOPES");
    if (!openIdUri || !clientId || !scopes)
        return config;
    auto text = [](const std::optional<QString>& a_value) { return a_value.value_or(QString()); };
    config->setDoneUri(text(value("DONE_URI")));
    config->setOpenIdUri(*openIdUri);
    config->setClientId(*clientId);
    config->setScopes(*scopes);
    config->setUserinfoEndpoint(text(value("USERINFO_ENDPOINT")));
    config->setAuthorizationEndpoint(text(value("AUTHORIZATION_ENDPOINT")));
    config->setTokenEndpoint(text(value("TOKEN_ENDPOINT")));
    config->setDiscoveryInterval(readInt64(text(value("DISCOVERY_INTERVAL"))));
    config->setClientSecret(text(value("CLIENT_SECRET")));
    config->setOauth2Configured(true);
    return config;
}

// ---- Profile

std::shared_ptr<xmlDoc> readWholeXmlDocument(const QByteArray& a_data, QString& a_error)
{
    static std::once_flag s_init;
    std::call_once(s_init, [] { xmlInitParser(); });
    // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: entities stay unexpanded, nothing
    // is loaded, and libxml2 keeps its own limits. No XML_PARSE_RECOVER: a cut server list would
    // read as the servers before the cut, and its readers would replace or remove the others.
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!context) {
        a_error = QStringLiteral("The document cannot be read");
        return nullptr;
    }
    std::shared_ptr<xmlDoc> doc(xmlCtxtReadMemory(context.get(), a_data.constData(), a_data.size(), nullptr, nullptr,
                                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                                xmlFreeDoc);
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr || !context->wellFormed) {
        const xmlError* err = xmlCtxtGetLastError(context.get());
        a_error = err != nullptr && err->message != nullptr ? QString::fromUtf8(err->message).trimmed()
                                                            : QStringLiteral("The document cannot be read");
        return nullptr;
    }
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        a_error = QStringLiteral("The document has a document type");
        return nullptr;
    }
    if (!nestedWithin(xmlDocGetRootElement(doc.get()), kMaxProfileXmlDepth)) {
        a_error = QStringLiteral("The document is nested too deeply");
        return nullptr;
    }
    return doc;
}

std::unique_ptr<Profile> Profile::parseURL(const QUrl& a_fileUrl, NSError* a_error)
{
    QFile file(a_fileUrl.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        setError(a_error, file.errorString());
        return nullptr;
    }
    const QByteArray data = file.read(kMaxProfileBytes + 1);
    if (data.size() > kMaxProfileBytes) {
        setError(a_error, QStringLiteral("The file is too large."));
        return nullptr;
    }
    return parseData(data, a_error);
}

std::unique_ptr<Profile> Profile::parseData(const QByteArray& a_data, NSError* a_error)
{
    QString reason;
    std::shared_ptr<xmlDoc> doc = readWholeXmlDocument(a_data, reason);
    if (!doc) {
        setError(a_error, reason);
        return nullptr;
    }
    return parseXMLElement(ProfileXmlElement(doc, xmlDocGetRootElement(doc.get())));
}

bool Profile::parseBoolean(const ProfileXmlElement& a_element, const QString& a_path, bool a_default)
{
    const std::vector<ProfileXmlElement> found = a_element.select(a_path);
    if (found.size() != 1)
        return a_default;
    return found.front().stringValue() == QLatin1String("YES");
}

qint64 Profile::parseInteger(const ProfileXmlElement& a_element, const QString& a_path)
{
    const std::vector<ProfileXmlElement> found = a_element.select(a_path);
    return found.size() == 1 ? readInt64(found.front().stringValue()) : 0;
}

std::unique_ptr<Profile> Profile::parseXMLElement(const ProfileXmlElement& a_root)
{
    auto profile = std::make_unique<Profile>();
    profile->ignoreSslServerCertErrors = parseBoolean(a_root, QStringLiteral("IGNORE_SSL_SERVER_CERT_ERRORS"));
    profile->alwaysConnectedEnabled = parseBoolean(a_root, QStringLiteral("ALWAYS_CONNECTED_MODE"));
    profile->allowHTTPRequestEnabled = parseBoolean(a_root, QStringLiteral("ALLOW_HTTP_CONNECTIONS"));

    const std::vector<ProfileXmlElement> option = a_root.select(QStringLiteral("DISCONNECTED_VPN_TRAFFIC_OPTION"));
    const qint64 mode = option.size() == 1 ? readInt32(option.front().stringValue()) : 0;
    profile->alwaysConnectedMode = mode >= 0 && mode <= 2 ? static_cast<qint32>(mode) : 0;

    for (const ProfileXmlElement& child : a_root.firstChild(QStringLiteral("SERVERS")).childElements()) {
        if (child.name() != QLatin1String("SITEM"))
            continue;
        if (auto item = ProfileServerItem::parse(child))
            profile->addServer(std::move(item));
    }
    profile->ResolveDuplicateServerItems();

    profile->locations = ProfileLocationItem::parse(a_root);
    if (const ProfileXmlElement timestamp = a_root.firstChild(QStringLiteral("TIMESTAMP")))
        profile->timestamp = readInt32(timestamp.stringValue());
    profile->profileSession = ProfileSessionItem::parse(a_root);

    const ProfileXmlElement language = a_root.firstChild(QStringLiteral("UI"))
                                           .firstChild(QStringLiteral("CUSTOMIZE"))
                                           .firstChild(QStringLiteral("LANGUAGE"));
    for (const ProfileXmlElement& child : language.childElements()) {
        if (child.name().compare(gCurrntAppleLocale, Qt::CaseInsensitive) == 0) {
            profile->customization = language.firstChild(child.name());
            ULOG_FN(48, "parseXMLElement", "customization founded : %1, %2", createString(child.name()), "LANGUAGE");
        }
    }

    if (const ProfileXmlElement last = a_root.firstChild(QStringLiteral("LASTACTIVESERVER")))
        profile->lastserver = ProfileServerItem::parse(last);

    std::vector<std::shared_ptr<AutoUpdateItem>> components;
    for (const ProfileXmlElement& package : a_root.firstChild(QStringLiteral("AUTOUPDATE_MAC")).childElements()) {
        if (package.name() != QLatin1String("PACKAGE"))
            continue;
        if (auto item = AutoUpdateItem::parse(package))
            components.push_back(std::move(item));
    }
    profile->updateComponents = std::move(components);

    profile->logoffScriptLaunchEnabled = parseBoolean(a_root, QStringLiteral("SCRIPTING/LOGOFF/ENABLED"));
    profile->doNotWarnAboutLogoffScriptLaunch = parseBoolean(a_root, QStringLiteral("SCRIPTING/LOGOFF/DONOTWARNUSER"));
    profile->oauth2Config = OAuth2ConfigParser::parseFromXML(a_root);
    return profile;
}

void Profile::addServer(std::shared_ptr<ProfileServerItem> a_item)
{
    ServerList servers = m_servers.load();
    servers.push_back(std::move(a_item));
    m_servers = std::move(servers);
}

void Profile::removeServer(size_t a_index)
{
    ServerList servers = m_servers.load();
    if (a_index < servers.size()) {
        servers.erase(servers.begin() + static_cast<std::ptrdiff_t>(a_index));
        m_servers = std::move(servers);
    }
}

QByteArray Profile::documentData() const
{
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(xmlNewDoc(X("1.0")), xmlFreeDoc);
    xmlNodePtr root = xmlNewNode(nullptr, X("PROFILE"));
    xmlDocSetRootElement(doc.get(), root);
    xmlNodePtr servers = xmlNewChild(root, nullptr, X("SERVERS"), nullptr);
    for (const auto& item : m_servers.load()) {
        if (!item->origin().isEmpty() || bSaveManualServers)
            item->save(servers, "SITEM");
    }
    if (const auto location = locations.load())
        location->save(root);
    if (const auto session = profileSession.load())
        session->save(root);
    if (const auto last = lastserver.load())
        last->save(root, "LASTACTIVESERVER");
    addText(root, "TIMESTAMP", QString::number(timestamp));

    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &buffer, &size, "UTF-8", 1);
    QByteArray out(reinterpret_cast<const char*>(buffer), size);
    xmlFree(buffer);
    return out;
}

void Profile::saveToFile(const QString& a_path) const
{
    QSaveFile file(a_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray data = documentData();
    if (file.write(data) == data.size())
        file.commit();
}

void Profile::ResolveDuplicateServerItems()
{
    const ServerList servers = m_servers.load();
    ServerList copy = servers;
    for (const auto& item : servers) {
        auto first = std::find_if(copy.begin(), copy.end(), [&](const auto& e) { return e->isEqual(*item); });
        if (first == copy.end())
            continue;
        copy.erase(std::remove_if(first + 1, copy.end(), [&](const auto& e) { return e->isEqual(*item); }), copy.end());
    }
    m_servers = std::move(copy);
}

void Profile::mergeServerItemsFromProfile(const Profile& a_other, const QString& a_origin)
{
    const auto otherSession = a_other.profileSession.load();
    const auto session = profileSession.load();
    bSaveManualServers = (otherSession && otherSession->saveOnExit) || (session && session->saveOnExit);
    const bool bRemoval = !a_origin.isEmpty();
    ServerList servers = m_servers.load();
    const ServerList others = a_other.m_servers.load();
    std::vector<const ProfileServerItem*> removal;
    if (bRemoval) {
        for (const auto& item : servers)
            removal.push_back(item.get());
    }
    if (!bRemoval && others.empty())
        return;
    auto takeOff = [&](const ProfileServerItem* a_item) {
        removal.erase(std::remove(removal.begin(), removal.end(), a_item), removal.end());
    };

    const size_t nPasses = others.empty() ? 1 : others.size();
    for (size_t pass = 0; pass < nPasses; ++pass) {
        std::shared_ptr<ProfileServerItem> incoming;
        if (pass < others.size()) {
            incoming = std::make_shared<ProfileServerItem>(*others[pass]);
            incoming->setOrigin(a_origin);
        }
        const bool bFirstPass = pass == 0;
        bool bConsumed = false;
        for (const auto& existing : servers) {
            if (incoming && existing->isEqual(*incoming)) {
                takeOff(existing.get());
                if (existing->addressText() != incoming->addressText())
                    existing->setUsername(QLatin1String(""));
                existing->setAddress(incoming->address());
                existing->setOrigin(a_origin);
                bConsumed = true;
                if (!bFirstPass)
                    break;
            } else if (bFirstPass && bRemoval) {
                if (existing->origin().isEmpty() || existing->origin() != a_origin)
                    takeOff(existing.get());
            }
        }
        if (incoming && !bConsumed)
            servers.push_back(std::move(incoming));
    }
    servers.erase(std::remove_if(servers.begin(), servers.end(),
                                 [&](const auto& e) {
                                     return std::find(removal.begin(), removal.end(), e.get()) != removal.end();
                                 }),
                  servers.end());
    m_servers = std::move(servers);
}

void Profile::makeServerItemFirst(const std::shared_ptr<ProfileServerItem>& a_item)
{
    if (!a_item)
        return;
    ServerList servers = m_servers.load();
    auto found = std::find_if(servers.begin(), servers.end(), [&](const auto& e) { return a_item->isEqual(*e); });
    if (found == servers.end())
        return;
    servers.erase(found);
    servers.insert(servers.begin(), a_item);
    m_servers = std::move(servers);
}

void Profile::Print() const
{
    qInfo().noquote() << "Server Items =>";
    for (const auto& item : m_servers.load()) {
        qInfo().noquote() << "----------";
        item->Print();
    }
    qInfo().noquote() << "Location Items =>";
    if (const auto location = locations.load())
        location->Print();
    qInfo().noquote() << "Session Items =>";
    if (const auto session = profileSession.load())
        session->Print();
    qInfo().noquote() << "Last Server =>";
    if (const auto last = lastserver.load())
        last->Print();
}
