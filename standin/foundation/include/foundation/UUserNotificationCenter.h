// The user notification centre of the platform: system notifications through the desktop's
// notification server (org.freedesktop.Notifications on the session bus). It remembers the
// notifications it delivered, so that it can take them all off the screen again.
#pragma once

#include <QList>
#include <QString>

namespace foundation {

class UUserNotificationCenter {
public:
    virtual ~UUserNotificationCenter() = default;
    static UUserNotificationCenter& defaultUserNotificationCenter();

    // Shows title and text (Notify); false when the server did not take it.
    virtual bool deliverNotification(const QString& a_title, const QString& a_informativeText);
    // Closes every notification delivered before (CloseNotification of each id).
    virtual void removeAllDeliveredNotifications();

    // The name the notifications show as their application.
    void setApplicationName(const QString& a_name) { m_appName = a_name; }
    const QList<quint32>& deliveredNotifications() const { return m_delivered; }

private:
    QString m_appName;
    QList<quint32> m_delivered;
};

} // namespace foundation
