#include <plugin/PackageDownloader.h>

#include <plugin/InspectorController.h>

#include <platform/authProxyDlg.h>
#include <posture/CSignature.h>

#include <base/CMD5.h>
#include <base/CRFCBase64.h>
#include <base/UErrorLog.h>

#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumo {

const char* const kPackageDownloaderDomain = "PackageDownloader";

namespace {

QString fromCF(CFStringRef a_text)
{
    if (a_text == nullptr)
        return QString();
    const CFIndex length = CFStringGetMaximumSizeForEncoding(CFStringGetLength(a_text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(length), '\0');
    if (!CFStringGetCString(a_text, buffer.data(), length, kCFStringEncodingUTF8))
        return QString();
    return QString::fromUtf8(buffer.c_str());
}

} // namespace

PackageDownloader::PackageDownloader(const QString& a_userAgent)
    : m_userAgent(a_userAgent), m_signDecryptor(std::make_unique<CSignature>()), m_md5(std::make_unique<CMD5>()),
      m_ask(authProxyDlg)
{
    ULOG_EXT("PackageDownloader, Initialized");
}

PackageDownloader::~PackageDownloader()
{
    cancelConnection();
    ULOG_EXT("PackageDownloader, Deinitialized");
}

void PackageDownloader::downloadAndInstallPackage(InspectorController* a_controller)
{
    m_controller = a_controller;
    downloadPackage();
}

void PackageDownloader::fail(qint64 a_code, const QString& a_description)
{
    NSError e;
    e.domain = QString::fromLatin1(kPackageDownloaderDomain);
    e.code = a_code;
    e.userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey), a_description);
    if (m_delegate)
        m_delegate->packageDownloaderFailed(e);
}

void PackageDownloader::downloadPackage()
{
    m_md5->Init();
    m_packageSize = 0;
    const QString url = text(m_controller->inspInfo().packageURL());
    ULOG_EXT("PackageDownloader, Downloading package, %1", url.toLatin1().constData());
    cancelConnection();
    // All eight X of the template replaced (glibc's mkstemp replaces six), created exclusively.
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = kPackageTemplate;
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        unsigned char random[8];
        if (::getentropy(random, sizeof(random)) != 0)
            break;
        const size_t x = name.find('X');
        for (size_t i = 0; i < sizeof(random); ++i)
            name[x + i] = kChars[random[i] % (sizeof(kChars) - 1)];
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        ULOG_ERROR("PackageDownloader, Cannot create temporary file name");
        fail(-10001, QStringLiteral("Cannot create temporary file name"));
        return;
    }
    m_fd = fd;
    m_fileName = QString::fromLatin1(name.c_str());
    const QUrl target(url);
    if (!target.isValid() || target.scheme().isEmpty()) {
        ULOG_ERROR("PackageDownloader, Connection cannot be created");
        ::close(m_fd);
        m_fd = 0;
        removeTmpFile(); // no empty file is left behind either
        fail(-10003, QStringLiteral("Connection cannot be created"));
        return;
    }
    URLRequest request(target);
    if (!m_userAgent.isEmpty())
        request.setValueForHTTPHeaderField(m_userAgent, QStringLiteral("User-Agent"));
    request.setValueForHTTPHeaderField(QStringLiteral("no-cache"), QStringLiteral("Cache-Control"));
    m_conn = std::make_unique<URLConnection>(request, this);
    m_conn->start();
}

void PackageDownloader::dropConnection()
{
    if (m_conn) {
        m_conn->cancel();
        // Not from inside its own callback: it goes when the event loop runs.
        URLConnection* conn = m_conn.release();
        QTimer::singleShot(0, conn, [conn] { delete conn; });
    }
}

void PackageDownloader::cancelConnection()
{
    dropConnection();
    if (m_fd > 0)
        ::close(m_fd);
    m_fd = 0;
    removeTmpFile();
}

void PackageDownloader::removeTmpFile()
{
    if (!m_fileName.isEmpty()) {
        ::unlink(QFile::encodeName(m_fileName).constData());
        m_fileName.clear();
    }
}

void PackageDownloader::willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                                  const URLAuthenticationChallengeRef& a_challenge)
{
    const URLProtectionSpace& space = a_challenge->protectionSpace;
    if (space.authenticationMethod == QLatin1String(NSURLAuthenticationMethodServerTrust)) {
        a_connection->performDefaultHandlingForAuthenticationChallenge(a_challenge);
        return;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, "ComponentDownloader::didReceiveAuthenticationChallenge()", "previousFailureCount, %1",
            a_challenge->previousFailureCount);
    if (!space.isProxy) {
        // The window asks for the proxy's credentials: they are never given to a web server.
        ULOG_ERROR("PackageDownloader, server authentication is not supported, cancelled");
        a_connection->cancelAuthenticationChallenge(a_challenge);
        return;
    }
    if (a_challenge->proposedCredential && a_challenge->previousFailureCount == 0) {
        ULOG_EXT("Reusing credentials");
        a_connection->continueWithoutCredentialForAuthenticationChallenge(a_challenge);
        return;
    }
    CFStringRef user = nullptr, password = nullptr;
    const QByteArray host = space.host.toLatin1();
    if (m_ask(host.constData(), &user, &password) != 0) {
        ULOG_EXT("Typing credentials was cancelled by user");
        a_connection->cancelAuthenticationChallenge(a_challenge);
        return;
    }
    ULOG_EXT("Applying credentials typed by user");
    a_connection->useCredential(
        URLCredential::credentialWithUser(fromCF(user), fromCF(password), URLCredential::PersistenceForSession),
        a_challenge);
    if (user)
        CFRelease(user);
    if (password)
        CFRelease(password);
}

void PackageDownloader::didReceiveResponse(URLConnection*, int a_status)
{
    if (a_status <= 0) {
        ULOG_ERROR("PackageDownloader, Unknown response");
        fail(-10004, QStringLiteral("Unknwon response"));
        cancelConnection();
        return;
    }
    if (a_status != 200) {
        ULOG_ERROR("PackageDownloader, Bad HTTP response code, %1", a_status);
        fail(-10004, QStringLiteral("Bad HTTP response code"));
        cancelConnection();
        return;
    }
    ULOG_EXT("PackageDownloader, Received response, code 200");
}

void PackageDownloader::didReceiveData(URLConnection*, const QByteArray& a_data)
{
    if (m_fd <= 0)
        return;
    const char* p = a_data.constData();
    qint64 left = a_data.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            ULOG_ERROR("PackageDownloader, Cannot save data, %1", reason.toLatin1().constData());
            fail(-10002, reason);
            cancelConnection();
            return;
        }
        p += n;
        left -= n;
    }
    m_packageSize += static_cast<quint64>(a_data.size());
    if (m_packageSize <= kMaxPackageSize) {
        m_md5->Update(reinterpret_cast<const unsigned char*>(a_data.constData()), a_data.size());
    } else {
        fail(-10008, QStringLiteral("Wrong package size"));
        cancelConnection();
    }
}

void PackageDownloader::didFailWithError(URLConnection*, const NSError& a_error)
{
    ULOG_ERROR("PackageDownloader, Connection failed, %1", a_error.localizedDescription().toLatin1().constData());
    NSError error = a_error;
    cancelConnection();
    if (m_delegate)
        m_delegate->packageDownloaderFailed(error);
}

void PackageDownloader::connectionDidFinishLoading(URLConnection*)
{
    if (m_fd == 0)
        return;
    dropConnection();
    ULOG_EXT("PackageDownloader, Package downloaded successfully");
    ::fchmod(m_fd, 0700);
    ::close(m_fd);
    m_fd = 0;
    m_md5->Final(m_signature);
    const CString digest = CRFCBase64::Encode(m_signature, static_cast<int>(sizeof(m_signature)));
    const CString signature(text(m_controller->inspInfo().signature()).toLatin1().constData());
    if (!m_signDecryptor->VerifySignature(signature, digest)) {
        ULOG_ERROR("PackageDownloader, Wrong signature, package cannot be installed");
        removeTmpFile();
        fail(-10007, QStringLiteral("Wrong signature of downloaded package"));
        return;
    }
    ULOG_EXT("PackageDownloader, Signature of downloaded package verified successfully");
    installPackage();
}

void PackageDownloader::installPackage()
{
    ULOG_EXT("PackageDownloader, Installing package");
    const InspectorVersion v = m_controller->inspInfo().version();
    const std::string version =
        QString::asprintf("%d.%d.%d.%d", static_cast<int>(v.release()), static_cast<int>(v.year()),
                          static_cast<int>(v.date()), static_cast<int>(v.build()))
            .toStdString();
    const bool installed =
        m_controller->installOesisLibs(ascii(m_fileName), ascii(text(m_controller->inspInfo().signature())), version);
    removeTmpFile();
    if (installed) {
        ULOG_EXT("PackageDownloader, Inspector installed successfully");
        if (m_delegate)
            m_delegate->packageDownloaderSuccessfully();
    } else {
        ULOG_ERROR("PackageDownloader, Inspector cannot be installed");
        fail(-10006, QStringLiteral("Cannot install inspector"));
    }
}

std::optional<std::string> PackageDownloader::tarLocation(const std::vector<std::string>& a_searchPaths)
{
    for (const std::string& path : a_searchPaths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

} // namespace lumo
