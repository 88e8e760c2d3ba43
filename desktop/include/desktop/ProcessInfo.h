// The operating system's version as the desktop client sees it. On this platform it is one
// stand-in value (docs/platform.md), macOS 13.3.0 unless a test sets another.
#pragma once

#include <QString>

struct NSOperatingSystemVersion {
    qint64 majorVersion = 0;
    qint64 minorVersion = 0;
    qint64 patchVersion = 0;
};

NSOperatingSystemVersion operatingSystemVersion();
// "Version <major>.<minor>.<patch>"; the patch is left out when it is 0.
QString operatingSystemVersionString();
bool isOperatingSystemAtLeastVersion(const NSOperatingSystemVersion& a_version);
void setOperatingSystemVersion(const NSOperatingSystemVersion& a_version);
