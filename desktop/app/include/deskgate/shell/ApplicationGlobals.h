// The desktop client's process-wide start-up values and the small helpers that the start-up
// code shares with the windows: the language detection and the OAuth 2.0 library's log hook
// (byte counts as display text: <deskgate/shell/HumanReadableTraffic.h>).
//
// The values are written once by the program's start-up on the main thread, before the event
// loop, and only read afterwards.
#pragma once

#include <QString>

#include <cstdint>

// The MIB number of the system's default 8-bit encoding (the locale's codec); every conversion
// between the program's 8-bit strings and its texts uses it.
extern int gVaroClientStringsEncoding;
// The display name, in US English, of the user's first preferred language (for the log).
extern QString gLanguageAndRegion;

// The inspection host plug-in's place inside the client's bundle: its "PlugIns" folder, the only
// one the logon view loads plug-ins from. The build puts it there; the details window lists it.
inline constexpr char kInspectionHostPlugIn[] = "Contents/PlugIns/lumohost.plugin";

// Maps the OAuth 2.0 library's log levels 0 to 7 to this program's levels.
extern const uint16_t LOG_LEVEL_MAP[8];

// The customization language for one language identifier ("de-CH", "zh-Hant-TW", "zh_TW"): its
// language code; Chinese written in Traditional or Simplified script becomes "zh-tw" or "zh-cn"
// (without a script in the identifier, the script its region uses), any other stays "zh".
QString appleLocaleForLanguageIdentifier(const QString& a_identifier);
// "German (Switzerland)": the identifier's language and region in US English.
QString languageAndRegionForIdentifier(const QString& a_identifier);

// Fills gVaroClientStringsEncoding, gCurrntAppleLocale (<desktop/Profile.h>) and
// gLanguageAndRegion from the user's first preferred language.
void readSystemLanguageAndRegion();

// The log function handed to the OAuth 2.0 library: the library's level mapped through
// LOG_LEVEL_MAP, written into the process log when its level allows; above 7, or without a
// process log, nothing. Any thread.
void OAuthLogFunction(uint16_t a_level, const char* a_message, uint32_t a_line, const char* a_function,
                      const char* a_file);
