#include <foundation/UBundle.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QVariantList>

#include <plist/plist.h>

namespace foundation {

namespace {

constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
constexpr int kMaxDepth = 64;

QVariant fromNode(plist_t a_node, int a_depth)
{
    if (!a_node || a_depth > kMaxDepth)
        return {};
    switch (plist_get_node_type(a_node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(a_node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(a_node, it, &key, &value);
            if (!key)
                break;
            QVariant v = fromNode(value, a_depth + 1);
            QString name = QString::fromUtf8(key);
            free(key);
            if (!v.isValid()) {
                free(it);
                return {};
            }
            map.insert(name, v);
        }
        free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(a_node);
        for (uint32_t i = 0; i < n; ++i) {
            QVariant v = fromNode(plist_array_get_item(a_node, i), a_depth + 1);
            if (!v.isValid())
                return {};
            list.append(v);
        }
        return list;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(a_node, &s);
        QString text = QString::fromUtf8(s ? s : "");
        free(s);
        return text;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(a_node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t n = 0;
        plist_get_uint_val(a_node, &n);
        return static_cast<qint64>(n);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(a_node, &d);
        return d;
    }
    case PLIST_DATA: {
        char* p = nullptr;
        uint64_t n = 0;
        plist_get_data_val(a_node, &p, &n);
        QByteArray data(p, static_cast<int>(n));
        free(p);
        return data;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(a_node, &sec, &usec);
        // Seconds since 2001-01-01, the platform's reference date.
        return QDateTime::fromSecsSinceEpoch(978307200LL + sec, Qt::UTC).addMSecs(usec / 1000);
    }
    default:
        return {};
    }
}

std::mutex g_mainLock;
std::unique_ptr<UBundle> g_main;

QString runningBundlePath()
{
    // "<bundle>/Contents/MacOS/<program>"
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    QDir dir(QFileInfo(exe.symLinkTarget()).absolutePath());
    dir.cdUp();
    dir.cdUp();
    return dir.absolutePath();
}

} // namespace

QVariant propertyListFromData(const QByteArray& a_data)
{
    if (a_data.isEmpty())
        return {};
    plist_t root = nullptr;
    plist_from_memory(a_data.constData(), static_cast<uint32_t>(a_data.size()), &root);
    if (!root)
        return {};
    QVariant v = fromNode(root, 0);
    plist_free(root);
    return v;
}

UBundle::UBundle(const QString& a_path) : m_path(a_path) {}

UBundle& UBundle::mainBundle()
{
    std::lock_guard<std::mutex> lock(g_mainLock);
    if (!g_main)
        g_main = std::make_unique<UBundle>(runningBundlePath());
    return *g_main;
}

void UBundle::setMainBundlePath(const QString& a_path)
{
    std::lock_guard<std::mutex> lock(g_mainLock);
    g_main = std::make_unique<UBundle>(a_path);
}

QVariantMap UBundle::loadDictionary(const QString& a_file) const
{
    auto it = m_files.find(a_file);
    if (it != m_files.end())
        return it->second;
    QVariantMap map;
    QFile f(a_file);
    if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxFileSize) {
        QVariant v = propertyListFromData(f.read(kMaxFileSize + 1));
        if (v.type() == QVariant::Map)
            map = v.toMap();
    }
    m_files.emplace(a_file, map);
    return map;
}

QString UBundle::localizationLocked() const
{
    if (m_localization)
        return *m_localization;
    QStringList candidates;
    for (QString lang : QLocale::system().uiLanguages()) {
        lang.replace('-', '_');
        candidates << lang << lang.section('_', 0, 0);
    }
    candidates << QStringLiteral("Base") << QStringLiteral("en");
    QString chosen;
    for (const QString& c : candidates)
        if (QFileInfo(m_path + "/Contents/Resources/" + c + ".lproj").isDir()) {
            chosen = c;
            break;
        }
    m_localization = chosen;
    return chosen;
}

QString UBundle::localization() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return localizationLocked();
}

QVariantMap UBundle::infoDictionary() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return loadDictionary(m_path + "/Contents/Info.plist");
}

QVariantMap UBundle::localizedInfoDictionary() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    QString lproj = localizationLocked();
    if (lproj.isEmpty())
        return {};
    return loadDictionary(m_path + "/Contents/Resources/" + lproj + ".lproj/InfoPlist.strings");
}

QString UBundle::localizedStringForKey(const QString& a_key, const QString& a_value, const QString& a_table) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    QString lproj = localizationLocked();
    if (!lproj.isEmpty()) {
        QString table = a_table.isEmpty() ? QStringLiteral("Localizable") : a_table;
        QVariantMap strings = loadDictionary(m_path + "/Contents/Resources/" + lproj + ".lproj/" + table + ".strings");
        auto it = strings.constFind(a_key);
        if (it != strings.constEnd() && it->type() == QVariant::String)
            return it->toString();
    }
    return a_value.isEmpty() ? a_key : a_value;
}

} // namespace foundation
