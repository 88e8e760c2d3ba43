// The four-part version "release.year.date.build" of a downloadable component.
#pragma once

#include <QString>

class InspectorVersion {
public:
    // All numbers 0 and no stringVersion.
    InspectorVersion() = default;
    // Scanned like "%d.%d.%d.%d": the numbers read before the scan stops keep their values, the
    // others stay 0; stringVersion is always formatted anew from the four numbers.
    explicit InspectorVersion(const QString& a_text);
    static InspectorVersion versionWithString(const QString& a_text) { return InspectorVersion(a_text); }

    // -1 when this version is older, 0 when equal, 1 when newer.
    int compare(const InspectorVersion& a_other) const { return compare(*this, a_other); }
    static int compare(const InspectorVersion& a_first, const InspectorVersion& a_second);

    qint64 release() const { return m_release; }
    qint64 year() const { return m_year; }
    qint64 date() const { return m_date; }
    qint64 build() const { return m_build; }
    const QString& stringVersion() const { return m_stringVersion; }
    void setRelease(qint64 a_n) { m_release = a_n; }
    void setYear(qint64 a_n) { m_year = a_n; }
    void setDate(qint64 a_n) { m_date = a_n; }
    void setBuild(qint64 a_n) { m_build = a_n; }
    void setStringVersion(const QString& a_text) { m_stringVersion = a_text; }

private:
    qint64 m_release = 0;
    qint64 m_year = 0;
    qint64 m_date = 0;
    qint64 m_build = 0;
    QString m_stringVersion;
};
