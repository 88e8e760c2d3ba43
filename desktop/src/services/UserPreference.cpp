#include <desktop/UserPreference.h>

#include <foundation/UBundle.h>
#include <foundation/UNotificationCenter.h>

#include <base/StrFormat.h>

#include <QSettings>

#include <mutex>

const char* const USER_PREFERENCES_NOTIFICATION = "USER_PREFERENCES_NOTIFICATION";
const char* const kPrefEnableAutoConnect = "Q7EnableAutoConnect";
const char* const kPrefShowSystemNotifications = "Q7ShowSystemNotifications";
const char* const kPrefShowThroughputInTray = "Q7ShowThroughputInTray";
const char* const kPrefDoNotShowWelcomeScreenOnStart = "Q7DoNotShowWelcomeScreenOnStart";
const char* const kPrefDoNotShowSplashScreenOnStart = "Q7DoNotShowSplashScreenOnStart";
const char* const kPrefOpenCustomBrowser = "OpenCustomBrowser";
const char* const NSLocalizedDescriptionKey = "NSLocalizedDescription";

namespace {

const char g_classObject = 0;

std::mutex g_overrideLock;
std::optional<QString> g_customName;
std::optional<QString> g_customAboutText;
std::optional<QString> g_customAboutLink;

void setOverride(std::optional<QString>& a_slot, const std::optional<QString>& a_value)
{
    std::lock_guard<std::mutex> lock(g_overrideLock);
    a_slot = a_value;
}

QString textOf(const QVariant& a_value)
{
    return a_value.canConvert<QString>() ? a_value.toString() : QString();
}

} // namespace

const void* UserPreference::classObject()
{
    return &g_classObject;
}

QString UserPreference::preferenceForKey(const QString& a_key)
{
    QSettings settings;
    QVariant stored = settings.value(a_key);
    if (stored.isValid() && !stored.toString().isNull())
        return stored.toString();
    QString bundled = varoMainBundleElement(a_key);
    return bundled.isEmpty() ? QStringLiteral("0") : bundled;
}

void UserPreference::setPreferenceForKey(const QString& a_key, const QString& a_value)
{
    if (a_value.isNull())
        return;
    {
        QSettings settings;
        settings.setValue(a_key, a_value);
        settings.sync();
    }
    foundation::UNotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(USER_PREFERENCES_NOTIFICATION), classObject(), QVariantMap{{a_key, a_value}});
}

bool UserPreference::autoConnectEnabled()
{
    return preferenceForKey(QString::fromLatin1(kPrefEnableAutoConnect)) == QLatin1String("1");
}

void UserPreference::setAutoConnectEnabled(bool a_bEnabled)
{
    setPreferenceForKey(QString::fromLatin1(kPrefEnableAutoConnect),
                        a_bEnabled ? QStringLiteral("1") : QStringLiteral("0"));
}

bool UserPreference::isAutoConnectEnabledNotification(const foundation::UNotification& a_notification)
{
    return a_notification.userInfo.contains(QString::fromLatin1(kPrefEnableAutoConnect));
}

QString varoLocalizedStringForKey(const QString& a_key, const QString&)
{
    return foundation::UBundle::mainBundle().localizedStringForKey(a_key, QStringLiteral(""),
                                                                   QStringLiteral("VaroClient"));
}

void setVaroCustomApplicationName(const std::optional<QString>& a_name)
{
    setOverride(g_customName, a_name);
}
void setVaroCustomAboutText(const std::optional<QString>& a_text)
{
    setOverride(g_customAboutText, a_text);
}
void setVaroCustomAboutLink(const std::optional<QString>& a_link)
{
    setOverride(g_customAboutLink, a_link);
}

QString varoMainBundleElement(const QString& a_key)
{
    {
        std::lock_guard<std::mutex> lock(g_overrideLock);
        const std::optional<QString>* slot = nullptr;
        if (a_key == QLatin1String("NSHumanReadableCopyright"))
            slot = &g_customAboutText;
        else if (a_key == QLatin1String("CFBundleDisplayName"))
            slot = &g_customName;
        else if (a_key == QLatin1String("VAROAboutLink"))
            slot = &g_customAboutLink;
        if (slot && *slot)
            return **slot;
    }
    const foundation::UBundle& bundle = foundation::UBundle::mainBundle();
    QVariantMap localized = bundle.localizedInfoDictionary();
    auto it = localized.constFind(a_key);
    if (it != localized.constEnd() && !textOf(*it).isNull())
        return textOf(*it);
    QVariantMap info = bundle.infoDictionary();
    it = info.constFind(a_key);
    if (it != info.constEnd() && !textOf(*it).isNull())
        return textOf(*it);
    return QStringLiteral("0");
}

QString NSError::localizedDescription() const
{
    return userInfo.value(QString::fromLatin1(NSLocalizedDescriptionKey)).toString();
}

CString createString(const QString& a_str)
{
    if (a_str.isNull())
        return CString("(nil)");
    QByteArray utf8 = a_str.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

CString createString(const NSError* a_error)
{
    if (!a_error)
        return CString("0, (nil)");
    return StrFormat("%1, %2")
        .arg(static_cast<long long>(a_error->code))
        .arg(createString(a_error->localizedDescription()))
        .str();
}
