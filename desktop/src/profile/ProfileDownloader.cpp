#include <desktop/ProfileDownloader.h>

#include <desktop/NetworkManager.h>
#include <desktop/ProcessInfo.h>
#include <desktop/URLLoading.h>

#include <base/UErrorLog.h>

const char* const kProfilePath = "/pre/config.php?version=2.0";
const char* const kProfileDownloaderDomain = "CheckingServer";
const char* const kWebViewDefaultUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/602.1 (KHTML, like Gecko) Version/10.0 Safari/602.1";

namespace {

NSError checkingError(qint64 a_code, const char* a_description)
{
    return NSError{QString::fromLatin1(kProfileDownloaderDomain),
                   a_code,
                   {{QString::fromLatin1(NSLocalizedDescriptionKey), QString::fromLatin1(a_description)}}};
}

// Searched as zero-terminated text that must end before the buffer's last byte.
bool looksLikeProfile(const QByteArray& a_buffer)
{
    if (a_buffer.isEmpty())
        return false;
    int end = a_buffer.indexOf('\0');
    if (end < 0 || end > a_buffer.size() - 1)
        end = a_buffer.size() - 1;
    const QByteArray text = QByteArray::fromRawData(a_buffer.constData(), end);
    return text.contains("<?xml") && text.contains("<PROFILE");
}

} // namespace

class ProfileDownloader::Transfer final : public URLConnectionDelegate {
public:
    Transfer(ProfileDownloader& a_owner, const URLRequest& a_request)
        : m_owner(a_owner), m_connection(new URLConnection(a_request, this))
    {
    }
    void start() { m_connection->start(); }

    QUrl willSendRequest(URLConnection* a_connection, const QUrl& a_target, int) override
    {
        const QUrl from = a_connection->currentURL();
        if (m_owner.m_bCancelOnRedirect) {
            ProfileDownloaderProtocol* delegate = m_owner.m_delegate;
            const QUrl server = m_owner.m_remoteUrl;
            m_owner.cancel();
            if (delegate != nullptr)
                delegate->ProfileDownloaderFailed(
                    server, checkingError(-104, "Encountered redirect while downloading profile"));
            return {};
        }
        ULOG_FN(48, "ProfileDownloader()", "ProfileDownloader, Redirecting, %1, %2", createString(from.toString()),
                createString(a_target.toString()));
        QString server = a_target.toString();
        const QString path = QString::fromLatin1(kProfilePath);
        for (int at; (at = server.indexOf(path, 0, Qt::CaseInsensitive)) >= 0;)
            server.remove(at, path.size());
        m_owner.m_remoteUrl = QUrl(server);
        const QUrl next = profileUrl(a_target);
        ULOG_FN(48, "ProfileDownloader()", "New request for profile, current host URL, %1, %2", createString(server),
                createString(next.toString()));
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
            a_connection, a_challenge, m_owner.m_serverAuthDelegate,
            "-[ProfileDownloader connection:willSendRequestForAuthenticationChallenge:]");
    }
    void didReceiveData(URLConnection*, const QByteArray& a_data) override
    {
        if (m_owner.m_buffer.size() + qint64(a_data.size()) > kMaxProfileSize) {
            ULOG_FN(LOGLEVEL_ERROR, "CheckingServer",
                    "Checking Server Module, ERROR! Profile size is bigger than possible, %1", a_data.size());
            ProfileDownloaderProtocol* delegate = m_owner.m_delegate;
            const QUrl server = m_owner.m_remoteUrl;
            m_owner.cancel();
            if (delegate != nullptr)
                delegate->ProfileDownloaderFailed(server,
                                                  checkingError(-103, "Size of external profile bigger than expected"));
            return;
        }
        m_owner.m_buffer += a_data;
    }
    void connectionDidFinishLoading(URLConnection*) override { m_owner.finished(); }
    void didFailWithError(URLConnection* a_connection, const NSError& a_error) override
    {
        ULOG_FN(2, "CheckingServer", "Checking Server Module, conection failed, %1, %2",
                createString(a_connection->currentURL().toString()), createString(a_error.localizedDescription()));
        ProfileDownloaderProtocol* delegate = m_owner.m_delegate;
        const QUrl server = m_owner.m_remoteUrl;
        m_owner.cancel();
        // A prompt the user cancelled was reported where it was shown.
        if (a_error.code != NSURLErrorUserCancelledAuthentication && delegate != nullptr)
            delegate->ProfileDownloaderFailed(server, a_error);
    }

private:
    ProfileDownloader& m_owner;
    std::unique_ptr<URLConnection, URLConnectionDeleter> m_connection;
};

ProfileDownloader::ProfileDownloader() = default;

ProfileDownloader::~ProfileDownloader()
{
    cancel();
}

QUrl ProfileDownloader::profileUrl(const QUrl& a_server)
{
    QUrl url;
    url.setScheme(a_server.scheme());
    url.setHost(a_server.host());
    if (a_server.port() > 0)
        url.setPort(a_server.port());
    url.setPath(QStringLiteral("/pre/config.php"));
    url.setQuery(QStringLiteral("version=2.0"));
    return url;
}

QString ProfileDownloader::userAgent()
{
    return QStringLiteral("%1 MacVaroClient/%2 %3 %4")
        .arg(QString::fromLatin1(kWebViewDefaultUserAgent), varoMainBundleElement(QStringLiteral("CFBundleVersion")),
             operatingSystemVersionString(),
             isOperatingSystemAtLeastVersion({13, 3, 0}) ? QStringLiteral("minimumMacOS13.3Supported")
                                                         : QStringLiteral("minimumMacOS13.3NotSupported"));
}

void ProfileDownloader::downloadWithoutRedirect(const QUrl& a_server)
{
    download(a_server);
    if (m_transfer)
        m_bCancelOnRedirect = true;
}

void ProfileDownloader::download(const QUrl& a_server)
{
    cancel();
    const QString text = a_server.toString();
    m_remoteUrl = text.contains(QLatin1String("://")) ? a_server : QUrl(QStringLiteral("https://") + text);
    m_buffer = QByteArray();
    m_buffer.reserve(kMaxProfileSize);
    const QUrl url = profileUrl(m_remoteUrl);
    if (url.isValid() && !url.host().isEmpty()) {
        URLRequest request(url);
        request.setTimeoutInterval(kProfileTimeoutMs / 1000.0);
        request.setValueForHTTPHeaderField(userAgent(), QStringLiteral("User-Agent"));
        m_transfer = std::make_unique<Transfer>(*this, request);
        m_transfer->start();
    } else {
        ULOG_FN(LOGLEVEL_ERROR, "CheckingServer", "CheckHost(), ERROR! Server cannot be checked, %1",
                createString(m_remoteUrl.toString()));
        if (m_delegate != nullptr)
            m_delegate->ProfileDownloaderFailed(m_remoteUrl, checkingError(-103, "Server cannot be checked"));
    }
}

void ProfileDownloader::cancel()
{
    m_transfer.reset();
    m_bCancelOnRedirect = false;
}

void ProfileDownloader::finished()
{
    const QByteArray buffer = std::move(m_buffer);
    m_buffer = QByteArray();
    const QUrl server = m_remoteUrl;
    ProfileDownloaderProtocol* delegate = m_delegate;
    cancel();
    if (delegate == nullptr)
        return;
    if (!looksLikeProfile(buffer)) {
        delegate->ProfileDownloaderFailed(server, checkingError(-103, "Incorrect external profile"));
        return;
    }
    NSError error;
    std::unique_ptr<Profile> profile = Profile::parseData(buffer, &error);
    if (profile)
        delegate->ProfileDownloaderSuccessful(server, std::move(profile));
    else
        delegate->ProfileDownloaderFailed(server, error);
}
