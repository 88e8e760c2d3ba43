// CoreFoundation values as the desktop code's Qt values (docs/platform.md, "Foundation values and
// delegates in the desktop code"), for the services that read the dynamic store and the streams.
#pragma once

#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CoreFoundation.h>

#include <QString>
#include <QVariant>

// String, number, boolean, data, array and dictionary as QString, qint64/double, bool,
// QByteArray, QVariantList and QVariantMap (keys that are no string are left out); an invalid
// QVariant for null and for any other type.
QVariant qtValue(CFTypeRef a_value);
// A null QString unless a_value is a string.
QString qtString(CFTypeRef a_value);
// A new CoreFoundation string (null for a null QString).
CFHolder<CFStringRef> cfString(const QString& a_text);
