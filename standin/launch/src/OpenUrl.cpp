#include "launch/OpenUrl.h"

#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace standin::launch {

namespace {

constexpr int kIoTimeoutMs = 5000;
constexpr char kAck = 'A';

bool PeerIsMe(int a_fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    return ::getsockopt(a_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Waits for the descriptor; false on timeout or error.
bool WaitFd(int a_fd, short a_events)
{
    pollfd p{a_fd, a_events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, kIoTimeoutMs);
        if (n > 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool WriteAll(int a_fd, const char* a_p, size_t a_n)
{
    while (a_n > 0) {
        if (!WaitFd(a_fd, POLLOUT))
            return false;
        const ssize_t w = ::send(a_fd, a_p, a_n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        a_p += w;
        a_n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

QString TakeOpenUrlArgument(int& a_argc, char** a_argv, bool* a_pbMarked)
{
    if (a_pbMarked)
        *a_pbMarked = false;
    if (a_argc < 2 || std::strcmp(a_argv[1], kOpenUrlMarker) != 0)
        return {};
    if (a_pbMarked)
        *a_pbMarked = true;
    const int taken = a_argc >= 3 ? 2 : 1;
    const QString url = taken == 2 ? QString::fromLocal8Bit(a_argv[2]) : QString();
    for (int i = 1; i + taken <= a_argc; ++i)
        a_argv[i] = a_argv[i + taken];
    a_argc -= taken;
    return url;
}

std::string PrivateSocketPath(const std::string& a_strName)
{
    // The session's runtime folder when there is one, else a guessable name checked below.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/q7-launch"
                                                                       : "/tmp/q7-launch-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // Another user's folder or link at the guessable name is never used.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return {};
    const std::string path = folder + "/" + a_strName;
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

bool ForwardToRunningInstance(const std::string& a_strName, const QString& a_strUrl)
{
    const std::string path = PrivateSocketPath(a_strName);
    const QByteArray bytes = a_strUrl.toUtf8();
    if (path.empty() || static_cast<uint32_t>(bytes.size()) > kMaxForwardedUrlBytes)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 && PeerIsMe(fd);
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    ok = ok && WriteAll(fd, reinterpret_cast<const char*>(&length), sizeof(length)) &&
         WriteAll(fd, bytes.constData(), bytes.size());
    char ack = 0;
    ok = ok && WaitFd(fd, POLLIN) && ::recv(fd, &ack, 1, 0) == 1 && ack == kAck;
    ::close(fd);
    return ok;
}

void PostOpenUrlEvent(const QString& a_strUrl)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QFileOpenEvent(QUrl(a_strUrl, QUrl::TolerantMode)));
}

OpenUrlReceiver::OpenUrlReceiver(QObject* a_parent) : QObject(a_parent) {}

OpenUrlReceiver::~OpenUrlReceiver()
{
    if (m_server && m_server->isListening()) {
        m_server->close();
        ::unlink(m_strPath.c_str());
    }
}

bool OpenUrlReceiver::listen(const std::string& a_strName)
{
    m_strPath = PrivateSocketPath(a_strName);
    if (m_strPath.empty())
        return false;
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(QString::fromStdString(m_strPath))) {
        // A socket nobody answers at is a leftover of an ended instance.
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            return false;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, m_strPath.c_str(), m_strPath.size() + 1);
        const bool alive = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
        if (fd >= 0)
            ::close(fd);
        if (alive)
            return false;
        ::unlink(m_strPath.c_str());
        if (!m_server->listen(QString::fromStdString(m_strPath)))
            return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &OpenUrlReceiver::accept);
    return true;
}

void OpenUrlReceiver::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsMe(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            continue;
        }
        // A sender has kIoTimeoutMs for its whole message.
        QTimer::singleShot(kIoTimeoutMs, socket, [socket] {
            if (!socket->property("done").toBool())
                socket->abort();
        });
        connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            if (socket->property("done").toBool())
                return;
            uint32_t length = 0;
            if (socket->bytesAvailable() < static_cast<qint64>(sizeof(length)))
                return;
            socket->peek(reinterpret_cast<char*>(&length), sizeof(length));
            if (length > kMaxForwardedUrlBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < static_cast<qint64>(sizeof(length) + length))
                return;
            socket->read(reinterpret_cast<char*>(&length), sizeof(length));
            const QByteArray url = socket->read(length);
            socket->setProperty("done", true);
            PostOpenUrlEvent(QString::fromUtf8(url));
            socket->write(&kAck, 1);
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

} // namespace standin::launch
