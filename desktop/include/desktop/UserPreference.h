// The desktop client's preferences, localised strings, bundle values and the conversion of its
// platform strings and errors into the base library's strings.
//
// Preferences are texts in the user's settings (QSettings of the application; booleans "1" and
// "0"), with defaults from the main bundle. Changing one posts USER_PREFERENCES_NOTIFICATION on
// the default center, synchronously on the calling thread, with the UserPreference class as
// sender and {key: new value} as user information.
#pragma once

#include <base/CString.h>

#include <QString>
#include <QVariantMap>

#include <optional>

namespace foundation {
struct UNotification;
}

extern const char* const USER_PREFERENCES_NOTIFICATION; // "USER_PREFERENCES_NOTIFICATION"

// The keys the desktop client keeps.
extern const char* const kPrefEnableAutoConnect;             // "Q7EnableAutoConnect"
extern const char* const kPrefShowSystemNotifications;       // "Q7ShowSystemNotifications"
extern const char* const kPrefShowThroughputInTray;          // "Q7ShowThroughputInTray"
extern const char* const kPrefDoNotShowWelcomeScreenOnStart; // "Q7DoNotShowWelcomeScreenOnStart"
extern const char* const kPrefDoNotShowSplashScreenOnStart;  // "Q7DoNotShowSplashScreenOnStart"
extern const char* const kPrefOpenCustomBrowser;             // "OpenCustomBrowser"

class UserPreference {
public:
    UserPreference() = delete;

    // The sender of its notifications.
    static const void* classObject();

    // The stored text; else the bundle's value (varoMainBundleElement); else "0".
    static QString preferenceForKey(const QString& a_key);
    // A null value changes nothing and posts nothing.
    static void setPreferenceForKey(const QString& a_key, const QString& a_value);
    static bool autoConnectEnabled();
    static void setAutoConnectEnabled(bool a_bEnabled);
    static bool isAutoConnectEnabledNotification(const foundation::UNotification& a_notification);
};

// The string of the main bundle's "VaroClient" table; a missing key gives the key itself.
// a_comment documents the string at the call site.
QString varoLocalizedStringForKey(const QString& a_key, const QString& a_comment = {});

// The customization's overrides, filled at start-up; an empty optional means not customised.
void setVaroCustomApplicationName(const std::optional<QString>& a_name); // "CFBundleDisplayName"
void setVaroCustomAboutText(const std::optional<QString>& a_text);       // "NSHumanReadableCopyright"
void setVaroCustomAboutLink(const std::optional<QString>& a_link);       // "VAROAboutLink"

// The override of the key when set, else the localised information dictionary's value, else the
// information dictionary's, else "0". Values that are no text are given as their text form.
QString varoMainBundleElement(const QString& a_key);

// Error records of the desktop code (docs/platform.md, "Foundation values").
struct NSError {
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo; // "NSLocalizedDescription": the description
    QString localizedDescription() const;
};
extern const char* const NSLocalizedDescriptionKey; // "NSLocalizedDescription"

// UTF-8 text; "(nil)" for a null string.
CString createString(const QString& a_str);
// "<code>, <description>"; no error gives "0, (nil)".
CString createString(const NSError* a_error);
