// The workspace's notifications of the system's power events, from logind on the system bus:
// PrepareForSleep(true) is "will sleep", PrepareForSleep(false) "did wake" and
// PrepareForShutdown(true) "will power off". Only signals sent by the owner of
// "org.freedesktop.login1" count. They are posted on the workspace's own notification center
// (not the default one), from the Qt event loop of the thread that started the watch, with the
// workspace as sender.
#pragma once

#include <foundation/UNotificationCenter.h>

#include <memory>

namespace foundation {

extern const char* const UWorkspaceWillSleepNotification;    // "NSWorkspaceWillSleepNotification"
extern const char* const UWorkspaceDidWakeNotification;      // "NSWorkspaceDidWakeNotification"
extern const char* const UWorkspaceWillPowerOffNotification; // "NSWorkspaceWillPowerOffNotification"

class UWorkspace {
public:
    static UWorkspace& sharedWorkspace();
    UNotificationCenter& notificationCenter() { return m_center; }

    // Subscribes to logind's signals on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). True
    // when subscribed; a second call changes nothing. Needs a Qt application object.
    bool startPowerEvents();
    void stopPowerEvents();

    // What a logind signal becomes (also the watch's own path).
    void postPowerEvent(const char* a_name);

    UWorkspace();
    ~UWorkspace();
    UWorkspace(const UWorkspace&) = delete;
    UWorkspace& operator=(const UWorkspace&) = delete;

    class Watch;

private:
    UNotificationCenter m_center;
    std::unique_ptr<Watch> m_watch;
};

} // namespace foundation
