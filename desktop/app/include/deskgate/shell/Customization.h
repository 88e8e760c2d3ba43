// The machine profile's customization of the application name, About text and About link, per
// language (root, UI, CUSTOMIZE, LANGUAGE, then one element per language code holding APPNAME,
// ABOUTTEXT and ABOUTLINK).
//
// applyCustomization (the verb "apply-customization", run by the administrator) writes one
// "InfoPlist.strings" per customized language under kCustomizationsFolder; loadCustomization
// (every normal start) takes the current language's texts as the process-wide overrides of the
// bundle's values (setVaroCustom... in <desktop/UserPreference.h>).
#pragma once

#include <QString>

#include <map>

struct _xmlNode;

extern const char* const kCustomizationsFolder; // "/Library/Application Support/V7Adivirev/customizations"

// Language code of the profile (lower case) → the language folder written for it.
const std::map<QString, QString>& customizationLanguageMap();

// 1 when the profile was read, 0 when it cannot be; removes every language's file first.
int applyCustomization();
// The customizations folder's "/<folder>/InfoPlist.strings" for every folder of the map; missing
// files and files that cannot be removed are ignored, the folders stay.
void removeExistingCustomization(const std::map<QString, QString>& a_map);
// Writes the file of one language (UTF-16 with byte-order mark, atomically) from its element;
// nothing when the element has neither APPNAME nor ABOUTTEXT. 0 on a missing argument, else 1.
int genStrings(_xmlNode* a_element, const QString& a_folder);
// 1 when the profile was read, 0 otherwise.
int loadCustomization();
// The text of the first child a_name of a_element; null when there is none.
QString getString(_xmlNode* a_element, const char* a_name);
// Backslash, double quote, tab and line feed escaped, in this order; null stays null.
QString escapeStringValue(const QString& a_text);
