#include <foundation/UUserNotificationCenter.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace foundation {

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
const int kCallTimeoutMs = 5000;

} // namespace

UUserNotificationCenter& UUserNotificationCenter::defaultUserNotificationCenter()
{
    static UUserNotificationCenter center;
    return center;
}

bool UUserNotificationCenter::deliverNotification(const QString& a_title, const QString& a_informativeText)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    const QString appName = m_appName.isEmpty() ? QCoreApplication::applicationName() : m_appName;
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    call << appName << quint32(0) << QString() << a_title << a_informativeText << QStringList() << QVariantMap()
         << qint32(-1);
    const QDBusReply<quint32> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return false;
    m_delivered.append(reply.value());
    return true;
}

void UUserNotificationCenter::removeAllDeliveredNotifications()
{
    const QList<quint32> delivered = m_delivered;
    m_delivered.clear();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    for (quint32 id : delivered) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
        call << id;
        bus.call(call, QDBus::Block, kCallTimeoutMs); // an id the server already closed is no error of ours
    }
}

} // namespace foundation
