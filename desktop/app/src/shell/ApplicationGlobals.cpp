#include <deskgate/shell/ApplicationGlobals.h>

#include <desktop/Profile.h>

#include <base/UErrorLog.h>

#include <QLocale>
#include <QStringList>
#include <QTextCodec>

int gVaroClientStringsEncoding = 106; // UTF-8 until start-up reads the locale's
QString gLanguageAndRegion;

const uint16_t LOG_LEVEL_MAP[8] = {65535, 0, 1, 2, 48, 80, 112, 112};

namespace {

struct LanguageParts {
    QString language;
    QString script;
    QString region;
};

// "zh-Hant-TW", "zh_TW.UTF-8", "de-CH@euro": language, then a four-letter script, then a region.
LanguageParts splitIdentifier(const QString& a_identifier)
{
    QString id = a_identifier.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    id.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QStringList parts = id.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    LanguageParts out;
    if (parts.isEmpty())
        return out;
    out.language = parts.first().toLower();
    for (int i = 1; i < parts.size(); ++i) {
        if (parts[i].size() == 4 && out.script.isEmpty() && out.region.isEmpty())
            out.script = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
        else if (out.region.isEmpty() && (parts[i].size() == 2 || parts[i].size() == 3))
            out.region = parts[i].toUpper();
    }
    return out;
}

QString firstPreferredLanguage()
{
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QStringLiteral("en") : languages.first();
}

} // namespace

QString appleLocaleForLanguageIdentifier(const QString& a_identifier)
{
    const LanguageParts parts = splitIdentifier(a_identifier);
    if (parts.language.compare(QLatin1String("zh"), Qt::CaseInsensitive) != 0)
        return parts.language;
    QString script = parts.script;
    if (script.isEmpty() && !parts.region.isEmpty()) {
        const QLocale locale(parts.language + QLatin1Char('_') + parts.region);
        if (locale.script() == QLocale::TraditionalChineseScript)
            script = QStringLiteral("Hant");
        else if (locale.script() == QLocale::SimplifiedChineseScript)
            script = QStringLiteral("Hans");
    }
    if (script == QLatin1String("Hant"))
        return QStringLiteral("zh-tw");
    if (script == QLatin1String("Hans"))
        return QStringLiteral("zh-cn");
    return QStringLiteral("zh");
}

QString languageAndRegionForIdentifier(const QString& a_identifier)
{
    const LanguageParts parts = splitIdentifier(a_identifier);
    QString name = QLocale::languageToString(QLocale(parts.language).language());
    QStringList details;
    if (!parts.script.isEmpty())
        details << QLocale::scriptToString(QLocale(parts.language + QLatin1Char('_') + parts.script).script());
    if (!parts.region.isEmpty())
        details << QLocale::countryToString(QLocale(parts.language + QLatin1Char('_') + parts.region).country());
    if (!details.isEmpty())
        name += QStringLiteral(" (%1)").arg(details.join(QLatin1String(", ")));
    return name;
}

void readSystemLanguageAndRegion()
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    gVaroClientStringsEncoding = codec ? codec->mibEnum() : 106;
    const QString identifier = firstPreferredLanguage();
    gCurrntAppleLocale = appleLocaleForLanguageIdentifier(identifier);
    gLanguageAndRegion = languageAndRegionForIdentifier(identifier);
}

void OAuthLogFunction(uint16_t a_level, const char* a_message, uint32_t a_line, const char* a_function,
                      const char* a_file)
{
    if (a_level > 7)
        return;
    IUErrorLog* log = errorLog;
    if (log == nullptr)
        return;
    const int level = LOG_LEVEL_MAP[a_level];
    if (log->GetLogLevel() < level)
        return;
    const CString line = StrFormat("%1, %2, %3, %4, %5\n")
                             .arg(level)
                             .arg(a_file ? a_file : "")
                             .arg(static_cast<unsigned long long>(a_line))
                             .arg(a_function ? a_function : "")
                             .arg(a_message ? a_message : "")
                             .str();
    log->WriteLogItem(line);
}
