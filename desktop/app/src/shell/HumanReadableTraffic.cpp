#include <deskgate/shell/HumanReadableTraffic.h>

#include <desktop/UserPreference.h>

namespace {

// The table's format with the value; "%d" takes the whole 64-bit count.
QString formatted(const char* a_format, double a_value, int a_precision)
{
    QString format = varoLocalizedStringForKey(QString::fromLatin1(a_format));
    const QString placeholder = QStringLiteral("%.%1f").arg(a_precision);
    return format.replace(placeholder, QString::number(a_value, 'f', a_precision));
}

} // namespace

QString humanReadableTraffic(long long a_bytes)
{
    if (a_bytes < 1000LL) {
        QString format = varoLocalizedStringForKey(QStringLiteral("%d B"));
        return format.replace(QLatin1String("%d"), QString::number(a_bytes));
    }
    if (a_bytes < 1000000LL)
        return formatted("%.1f KB", static_cast<double>(a_bytes) / 1e3, 1);
    if (a_bytes < 1000000000LL)
        return formatted("%.1f MB", static_cast<double>(a_bytes) / 1e6, 1);
    if (a_bytes < 1000000000000LL)
        return formatted("%.2f GB", static_cast<double>(a_bytes) / 1e9, 2);
    return formatted("%.2f TB", static_cast<double>(a_bytes) / 1e12, 2);
}
