#include "UWorkspaceWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace foundation {

const char* const UWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
const char* const UWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
const char* const UWorkspaceWillPowerOffNotification = "NSWorkspaceWillPowerOffNotification";

namespace {

const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindInterface = "org.freedesktop.login1.Manager";

} // namespace

void UWorkspace::Watch::prepareForSleep(bool a_bStart)
{
    m_workspace.postPowerEvent(a_bStart ? UWorkspaceWillSleepNotification : UWorkspaceDidWakeNotification);
}

void UWorkspace::Watch::prepareForShutdown(bool a_bStart)
{
    if (a_bStart)
        m_workspace.postPowerEvent(UWorkspaceWillPowerOffNotification);
}

UWorkspace::UWorkspace() = default;

UWorkspace::~UWorkspace()
{
    stopPowerEvents();
}

UWorkspace& UWorkspace::sharedWorkspace()
{
    static UWorkspace workspace;
    return workspace;
}

bool UWorkspace::startPowerEvents()
{
    if (m_watch)
        return true;
    if (QCoreApplication::instance() == nullptr)
        return false;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    auto watch = std::make_unique<Watch>(*this);
    // The service name makes the bus deliver only what the name's owner sends.
    const bool sleep = bus.connect(kLogindService, kLogindPath, kLogindInterface, "PrepareForSleep", watch.get(),
                                   SLOT(prepareForSleep(bool)));
    const bool shutdown = bus.connect(kLogindService, kLogindPath, kLogindInterface, "PrepareForShutdown", watch.get(),
                                      SLOT(prepareForShutdown(bool)));
    if (!sleep || !shutdown) {
        bus.disconnect(kLogindService, kLogindPath, kLogindInterface, "PrepareForSleep", watch.get(),
                       SLOT(prepareForSleep(bool)));
        bus.disconnect(kLogindService, kLogindPath, kLogindInterface, "PrepareForShutdown", watch.get(),
                       SLOT(prepareForShutdown(bool)));
        return false;
    }
    m_watch = std::move(watch);
    return true;
}

void UWorkspace::stopPowerEvents()
{
    if (!m_watch)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(kLogindService, kLogindPath, kLogindInterface, "PrepareForSleep", m_watch.get(),
                   SLOT(prepareForSleep(bool)));
    bus.disconnect(kLogindService, kLogindPath, kLogindInterface, "PrepareForShutdown", m_watch.get(),
                   SLOT(prepareForShutdown(bool)));
    m_watch.reset();
}

void UWorkspace::postPowerEvent(const char* a_name)
{
    m_center.postNotificationName(QString::fromLatin1(a_name), this);
}

} // namespace foundation
