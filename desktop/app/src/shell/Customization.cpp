#include <deskgate/shell/Customization.h>

#include <desktop/Profile.h>
#include <desktop/UserPreference.h>

#include <base/UErrorLog.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <memory>
#include <optional>

const char* const kCustomizationsFolder = "/Library/Application Support/V7Adivirev/customizations";

namespace {

const char kFn[] = "Customization";

using DocPtr = std::shared_ptr<xmlDoc>;

enum class ReadResult { Read, Missing, Failed };

QString nameOf(xmlNode* a_node)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(a_node->name));
}

xmlNode* firstChildElement(xmlNode* a_parent, const QString& a_name, Qt::CaseSensitivity a_cs = Qt::CaseSensitive)
{
    for (xmlNode* n = a_parent ? a_parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && nameOf(n).compare(a_name, a_cs) == 0)
            return n;
    return nullptr;
}

// The machine profile, read whole as every profile file is: a cut or damaged file gives no
// customization, never the part before the damage.
ReadResult readProfile(DocPtr& a_doc, QString& a_error)
{
    QFile file(QString::fromLatin1(kMachineProfileFolder) + QLatin1Char('/') +
               QString::fromLatin1(kMachineProfileName));
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        a_error = file.errorString();
        return ReadResult::Failed;
    }
    const QByteArray data = file.read(kMaxProfileBytes + 1);
    if (data.size() > kMaxProfileBytes) {
        a_error = QStringLiteral("The file is too large.");
        return ReadResult::Failed;
    }
    a_doc = readWholeXmlDocument(data, a_error);
    return a_doc ? ReadResult::Read : ReadResult::Failed;
}

// LANGUAGE of the profile; null when a step of the path is missing.
xmlNode* languageElement(xmlDoc* a_doc)
{
    xmlNode* root = xmlDocGetRootElement(a_doc);
    return firstChildElement(
        firstChildElement(firstChildElement(root, QStringLiteral("UI")), QStringLiteral("CUSTOMIZE")),
        QStringLiteral("LANGUAGE"));
}

std::optional<QString> optionalOf(const QString& a_text)
{
    return a_text.isNull() ? std::nullopt : std::optional<QString>(a_text);
}

} // namespace

const std::map<QString, QString>& customizationLanguageMap()
{
    static const std::map<QString, QString> map = {
        {QStringLiteral("en"), QStringLiteral("English.lproj")},
        {QStringLiteral("ja"), QStringLiteral("Japanese.lproj")},
        {QStringLiteral("de"), QStringLiteral("de.lproj")},
        {QStringLiteral("es"), QStringLiteral("es.lproj")},
        {QStringLiteral("fr"), QStringLiteral("fr.lproj")},
        {QStringLiteral("ko"), QStringLiteral("ko.lproj")},
        {QStringLiteral("ru"), QStringLiteral("ru.lproj")},
        {QStringLiteral("zh-cn"), QStringLiteral("zh_CN.lproj")},
        {QStringLiteral("zh-tw"), QStringLiteral("zh_TW.lproj")},
    };
    return map;
}

QString escapeStringValue(const QString& a_text)
{
    if (a_text.isNull())
        return a_text;
    QString text = a_text;
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("\""), QLatin1String("\\\""));
    text.replace(QLatin1String("\t"), QLatin1String("\\t"));
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    return text;
}

QString getString(xmlNode* a_element, const char* a_name)
{
    if (a_element == nullptr) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Customization failed, empty configuration");
        return {};
    }
    xmlNode* child = firstChildElement(a_element, QString::fromLatin1(a_name));
    if (child == nullptr)
        return {};
    xmlChar* content = xmlNodeGetContent(child);
    if (content == nullptr) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Customization failed");
        return {};
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

void removeExistingCustomization(const std::map<QString, QString>& a_map)
{
    for (const auto& entry : a_map) {
        const QString folder = entry.second.left(entry.second.size() - int(qstrlen(".lproj")));
        QFile::remove(
            QStringLiteral("%1/%2.lproj/InfoPlist.strings").arg(QString::fromLatin1(kCustomizationsFolder), folder));
    }
}

int genStrings(xmlNode* a_element, const QString& a_folder)
{
    if (a_element == nullptr) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid parameter");
        return 0;
    }
    if (a_folder.isEmpty()) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Invalid language code");
        return 0;
    }
    const QString name = a_folder.endsWith(QLatin1String(".lproj")) ? a_folder.left(a_folder.size() - 6) : a_folder;
    const QString folder = QStringLiteral("%1/%2.lproj").arg(QString::fromLatin1(kCustomizationsFolder), name);
    const QString path = folder + QStringLiteral("/InfoPlist.strings");
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Generating strings..., %1, %2", createString(a_folder), createString(path));

    const QString appName = escapeStringValue(getString(a_element, "APPNAME"));
    const QString aboutText = escapeStringValue(getString(a_element, "ABOUTTEXT"));
    QString text;
    auto line = [&text](const char* a_key, const QString& a_value) {
        if (!a_value.isNull())
            text += QStringLiteral("\"%1\" = \"%2\";\n").arg(QString::fromLatin1(a_key), a_value);
    };
    line("CFBundleName", appName);
    line("CFBundleDisplayName", appName);
    line("NSHumanReadableCopyright", aboutText);
    if (text.isEmpty())
        return 1;
    if (!QDir().mkpath(folder))
        return 1;
    // UTF-16 in the machine's byte order with its byte-order mark, as the platform writes it.
    QByteArray bytes;
    const char16_t bom = 0xFEFF;
    bytes.append(reinterpret_cast<const char*>(&bom), sizeof(bom));
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * int(sizeof(char16_t)));
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
    return 1;
}

int applyCustomization()
{
    removeExistingCustomization(customizationLanguageMap());
    DocPtr doc;
    QString error;
    switch (readProfile(doc, error)) {
    case ReadResult::Missing:
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "No config.q7c found.");
        return 0;
    case ReadResult::Failed:
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to parse config.q7c. error=%1", createString(error));
        return 0;
    case ReadResult::Read:
        break;
    }
    xmlNode* language = languageElement(doc.get());
    for (xmlNode* child = language ? language->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const QString name = nameOf(child);
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Customization found, %1", createString(name));
        for (const auto& entry : customizationLanguageMap()) {
            if (name.compare(entry.first, Qt::CaseInsensitive) != 0)
                continue;
            genStrings(firstChildElement(language, name), entry.second);
            break;
        }
    }
    return 1;
}

int loadCustomization()
{
    DocPtr doc;
    QString error;
    switch (readProfile(doc, error)) {
    case ReadResult::Missing:
        return 0;
    case ReadResult::Failed:
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to parse config.q7c., %1", createString(error));
        return 0;
    case ReadResult::Read:
        break;
    }
    xmlNode* language = languageElement(doc.get());
    for (xmlNode* child = language ? language->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || nameOf(child).compare(gCurrntAppleLocale, Qt::CaseInsensitive) != 0)
            continue;
        xmlNode* element = firstChildElement(language, nameOf(child));
        if (element == nullptr)
            continue;
        setVaroCustomApplicationName(optionalOf(getString(element, "APPNAME")));
        setVaroCustomAboutText(optionalOf(getString(element, "ABOUTTEXT")));
        setVaroCustomAboutLink(optionalOf(getString(element, "ABOUTLINK")));
        break;
    }
    return 1;
}
