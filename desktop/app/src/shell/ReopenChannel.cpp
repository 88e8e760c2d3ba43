#include <deskgate/shell/ReopenChannel.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 2000;
const char kReopen[] = "reopen\n";

} // namespace

ReopenChannel::ReopenChannel(QString a_name) : m_name(std::move(a_name))
{
    if (m_name.isEmpty()) {
        // The runtime folder is the user's own (0700); /tmp would let another user take the name.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty())
            folder = QDir::homePath();
        m_name = folder + QStringLiteral("/deskgate-%1.sock").arg(getuid());
    }
}

ReopenChannel::~ReopenChannel() = default;

bool ReopenChannel::notifyRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return false;
    // The running client answers once it has taken the reopen.
    return socket.waitForReadyRead(kTimeoutMs) && socket.readAll().startsWith("ok");
}

bool ReopenChannel::listen(std::function<void()> a_onReopen)
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        if (notifyRunningInstance())
            return false;
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    QLocalServer* server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, a_onReopen] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, a_onReopen] {
                // One short line; anything longer or different is dropped.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > 64)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(64);
                if (line != QByteArray(kReopen)) {
                    socket->abort();
                    return;
                }
                socket->write("ok\n");
                socket->flush();
                if (a_onReopen)
                    a_onReopen();
            });
        }
    });
    return true;
}
