// Application bundles: the folder layout of the platform ("<name>.app/Contents/Info.plist",
// "Contents/Resources/<language>.lproj/<table>.strings"), read on Linux from the same layout.
//
// The main bundle is the one the running program sits in ("<bundle>/Contents/MacOS/<program>").
// Information lists and string tables are property lists (XML or binary) holding a dictionary;
// "InfoPlist.strings" of the chosen localisation is the localised information dictionary. The
// localisation is the first of the user's interface languages (then "Base", "en") that the
// bundle has a folder for. Files are read once, on first use, and refused beyond 4 MiB or when
// they are no dictionary. Any thread may read.
#pragma once

#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace foundation {

// A property list as Qt values: dictionaries QVariantMap, arrays QVariantList, strings QString,
// integers qint64, reals double, booleans bool, data QByteArray, dates QDateTime (UTC). Null for
// bytes that are no property list or that nest deeper than 64.
QVariant propertyListFromData(const QByteArray& a_data);

class UBundle {
public:
    explicit UBundle(const QString& a_path);

    // The bundle of the running program; tests point it elsewhere with setMainBundlePath.
    static UBundle& mainBundle();
    static void setMainBundlePath(const QString& a_path);

    QString bundlePath() const { return m_path; }
    QString localization() const; // the chosen ".lproj" name without the extension; empty: none
    QVariantMap infoDictionary() const;
    QVariantMap localizedInfoDictionary() const;
    // The table's string for the key; a missing key gives a_value, or the key when a_value is
    // empty. An empty table means "Localizable".
    QString localizedStringForKey(const QString& a_key, const QString& a_value, const QString& a_table) const;

private:
    QVariantMap loadDictionary(const QString& a_file) const; // m_lock held
    QString localizationLocked() const;

    QString m_path;
    mutable std::mutex m_lock;
    mutable std::optional<QString> m_localization;
    mutable std::map<QString, QVariantMap> m_files; // by path
};

} // namespace foundation
