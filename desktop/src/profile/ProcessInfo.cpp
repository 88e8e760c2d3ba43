#include <desktop/ProcessInfo.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex g_mutex;
NSOperatingSystemVersion g_version{13, 3, 0};

} // namespace

NSOperatingSystemVersion operatingSystemVersion()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_version;
}

QString operatingSystemVersionString()
{
    const NSOperatingSystemVersion v = operatingSystemVersion();
    QString text = QStringLiteral("Version %1.%2").arg(v.majorVersion).arg(v.minorVersion);
    if (v.patchVersion != 0)
        text += QStringLiteral(".%1").arg(v.patchVersion);
    return text;
}

bool isOperatingSystemAtLeastVersion(const NSOperatingSystemVersion& a_version)
{
    const NSOperatingSystemVersion v = operatingSystemVersion();
    if (v.majorVersion != a_version.majorVersion)
        return v.majorVersion > a_version.majorVersion;
    if (v.minorVersion != a_version.minorVersion)
        return v.minorVersion > a_version.minorVersion;
    return v.patchVersion >= a_version.patchVersion;
}

void setOperatingSystemVersion(const NSOperatingSystemVersion& a_version)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_version = a_version;
}
