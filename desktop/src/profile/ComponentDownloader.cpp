#include <desktop/ComponentDownloader.h>

#include <desktop/NetworkManager.h>
#include <desktop/URLLoading.h>

#include <base/CMD5.h>
#include <base/StringHelpers.h>
#include <base/UErrorLog.h>

#include <QFile>
#include <QSettings>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char* const kComponentDownloaderDomain = "ComponentDownloader";

namespace {

// The platform's default time-out of a URL request, in seconds.
const double kComponentTimeout = 60.0;

NSError componentError(const QString& a_description)
{
    return NSError{QString::fromLatin1(kComponentDownloaderDomain),
                   -1,
                   {{QString::fromLatin1(NSLocalizedDescriptionKey), a_description}}};
}

} // namespace

class ComponentDownloader::Transfer final : public URLConnectionDelegate {
public:
    Transfer(ComponentDownloader& a_owner, const URLRequest& a_request)
        : m_owner(a_owner), m_connection(new URLConnection(a_request, this))
    {
    }
    void start() { m_connection->start(); }

    QUrl willSendRequest(URLConnection* a_connection, const QUrl& a_target, int) override
    {
        ULOG_FN(48, "ComponentDownloader()", "ComponentDownloader, Redirecting, %1, %2",
                createString(a_connection->currentURL().toString()), createString(a_target.toString()));
        // The component's own path on whatever host and port the gateway names.
        QUrl next;
        next.setScheme(a_target.scheme());
        next.setHost(a_target.host());
        if (a_target.port() > 0)
            next.setPort(a_target.port());
        next.setPath(m_owner.m_url.path());
        m_owner.m_url = next;
        ULOG_FN(48, "ComponentDownloader", "ComponentDownloader, New request, %1", createString(next.toString()));
        return next;
    }
    bool canAuthenticateAgainstProtectionSpace(URLConnection*, const URLProtectionSpace& a_space) override
    {
        return NetworkManager::sharedInstance().canAuthenticateAgainstProtectionSpace(a_space);
    }
    void willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                   const URLAuthenticationChallengeRef& a_challenge) override
    {
        NetworkManager::sharedInstance().answerChallenge(
            a_connection, a_challenge, nullptr,
            "-[ComponentDownloader connection:willSendRequestForAuthenticationChallenge:]");
    }
    void didReceiveResponse(URLConnection*, int a_status) override
    {
        if (a_status == 200) {
            ULOG_FN(48, "ComponentDownloader", "ComponentDownloader, Received response, code 200");
            m_owner.m_md5->Init();
            m_owner.m_componentSize = 0;
        } else if (a_status <= 0) {
            ULOG_FN(LOGLEVEL_ERROR, "ComponentDownloader", "ComponentDownloader, Unknown response");
            m_owner.fail(QStringLiteral("Unknwon response"));
        } else {
            ULOG_FN(LOGLEVEL_ERROR, "ComponentDownloader", "ComponentDownloader, Bad HTTP response code, %1", a_status);
            m_owner.fail(QStringLiteral("Bad HTTP response code"));
        }
    }
    void didReceiveData(URLConnection*, const QByteArray& a_data) override
    {
        ssize_t written = -1;
        int err = EBADF;
        if (m_owner.m_fd >= 0) {
            written = ::write(m_owner.m_fd, a_data.constData(), size_t(a_data.size()));
            err = written < 0 ? errno : ENOSPC;
        }
        if (written != a_data.size()) {
            ULOG_FN(LOGLEVEL_ERROR, "ComponentDownloader", "ComponentDownloader, Cannot save data, %1", strerror(err));
            m_owner.fail(QString::fromLocal8Bit(strerror(err)));
            return;
        }
        const quint64 total = quint64(m_owner.m_componentSize) + quint64(a_data.size());
        if (total > kMaxComponentSize) {
            m_owner.fail(QStringLiteral("Wrong component size"));
            return;
        }
        m_owner.m_componentSize = quint32(total);
        m_owner.m_md5->Update(reinterpret_cast<const unsigned char*>(a_data.constData()), a_data.size());
    }
    void connectionDidFinishLoading(URLConnection*) override
    {
        ComponentDownloader& owner = m_owner;
        if (owner.m_fd >= 0) {
            fchmod(owner.m_fd, S_IRWXU);
            ::close(owner.m_fd);
            owner.m_fd = -1;
        }
        owner.m_md5->Final(owner.m_signature);
        ULOG_FN(48, "ComponentDownloader", "ComponentDownloader, Package downloaded successfully, md5, %1",
                BinToHex(owner.m_signature, sizeof(owner.m_signature), 0));
        const QString digest = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(owner.m_signature), sizeof(owner.m_signature)).toBase64());
        owner.m_transfer.reset(); // this object ends here
        if (owner.m_delegate != nullptr)
            owner.m_delegate->ComponentDownloaderSuccesfully(owner.m_filename, digest);
    }
    void didFailWithError(URLConnection*, const NSError& a_error) override
    {
        ULOG_FN(LOGLEVEL_ERROR, "ComponentDownloader", "ComponentDownloader, Connection failed, %1",
                createString(a_error.localizedDescription()));
        ComponentDownloader& owner = m_owner;
        owner.m_transfer.reset();
        if (owner.m_delegate != nullptr)
            owner.m_delegate->ComponentDownloaderFailed(a_error);
        owner.cancelConnection();
    }

private:
    ComponentDownloader& m_owner;
    std::unique_ptr<URLConnection, URLConnectionDeleter> m_connection;
};

ComponentDownloader::ComponentDownloader() : m_md5(std::make_unique<CMD5>()) {}

ComponentDownloader::~ComponentDownloader()
{
    // The file of a finished download belongs to the delegate; a partial one goes.
    if (m_transfer)
        cancelConnection();
    else if (m_fd >= 0)
        ::close(m_fd);
}

void ComponentDownloader::fail(const QString& a_description)
{
    m_transfer.reset();
    if (m_delegate != nullptr)
        m_delegate->ComponentDownloaderFailed(componentError(a_description));
    cancelConnection();
}

void ComponentDownloader::download(const QUrl& a_url)
{
    m_transfer.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ULOG_FN(48, "ComponentDownloader", "ComponentDownloader, Downloading component, %1",
            createString(a_url.toString()));
    char name[] = "/tmp/q7pkgXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        ULOG_FN(LOGLEVEL_ERROR, "ComponentDownloader", "ComponentDownloader, Cannot create temporary file name");
        if (m_delegate != nullptr)
            m_delegate->ComponentDownloaderFailed(componentError(QStringLiteral("Cannot create temporary file name")));
        return;
    }
    m_fd = fd;
    m_filename = QFile::decodeName(name);
    m_url = a_url;
    m_componentSize = 0;
    m_md5->Init();

    URLRequest request(a_url);
    request.setTimeoutInterval(kComponentTimeout);
    const QString agent = QSettings().value(QStringLiteral("userAgent")).toString();
    if (!agent.isEmpty())
        request.setValueForHTTPHeaderField(agent, QStringLiteral("User-Agent"));
    if (a_url.isValid() && !a_url.host().isEmpty()) {
        m_transfer = std::make_unique<Transfer>(*this, request);
        m_transfer->start();
    } else {
        ULOG_FN(LOGLEVEL_ERROR, "ComponentDownloader", "ComponentDownloader, Connection cannot be created");
        removeTmpFile();
        if (m_delegate != nullptr)
            m_delegate->ComponentDownloaderFailed(componentError(QStringLiteral("Connection cannot be created")));
    }
}

void ComponentDownloader::cancelConnection()
{
    m_transfer.reset();
    removeTmpFile();
}

void ComponentDownloader::removeTmpFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_filename.isEmpty()) {
        ::unlink(QFile::encodeName(m_filename).constData());
        m_filename.clear();
    }
}
