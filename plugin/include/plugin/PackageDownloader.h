// PackageDownloader: fetches the inspector package the controller's description names into a
// private temporary file ("/tmp/q7pkgXXXXXXXX", digested on the way, at most 268435456 bytes),
// checks its signature against the built-in package-signing certificate and has vettor install
// it through the controller. One download at a time; every error reaches the delegate once; the
// temporary file is removed on every path but a request that could not be created. Main thread.
//
// Credentials: a proxy's challenge is answered with a proposed credential when nothing failed
// yet, else with the proxy credentials window; a web server's challenge is cancelled (proxy
// credentials are never sent to a server).
#pragma once

#include <desktop/URLLoading.h>
#include <desktop/UserPreference.h>

#include <CoreFoundation/CoreFoundation.h>

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMD5;
class CSignature;

namespace lumo {

class InspectorController;

extern const char* const kPackageDownloaderDomain; // "PackageDownloader"
inline constexpr quint64 kMaxPackageSize = 268435456;
inline constexpr char kPackageTemplate[] = "/tmp/q7pkgXXXXXXXX";

class PackageDownloaderProtocol {
public:
    virtual void packageDownloaderFailed(const NSError& a_error) = 0;
    virtual void packageDownloaderSuccessfully() = 0;

protected:
    ~PackageDownloaderProtocol() = default;
};

class PackageDownloader final : public URLConnectionDelegate {
public:
    typedef int (*AskCredentials)(const char* a_host, CFStringRef* a_user, CFStringRef* a_password);

    explicit PackageDownloader(const QString& a_userAgent);
    ~PackageDownloader();
    PackageDownloader(const PackageDownloader&) = delete;
    PackageDownloader& operator=(const PackageDownloader&) = delete;

    void downloadAndInstallPackage(InspectorController* a_controller);
    void cancelConnection();
    void removeTmpFile();

    // The first of the archiver's places that holds a program, or none; no flow asks it.
    static std::optional<std::string> tarLocation(const std::vector<std::string>& a_searchPaths = {
                                                      "/bin/tar", "/usr/bin/tar", "/usr/local/bin/tar"});

    void setDelegate(PackageDownloaderProtocol* a_delegate) { m_delegate = a_delegate; }
    const QString& userAgent() const { return m_userAgent; }
    const QString& fileName() const { return m_fileName; }
    quint64 packageSize() const { return m_packageSize; }
    bool busy() const { return m_conn != nullptr; }
    // Tests replace the window; the default is authProxyDlg.
    void setAskCredentials(AskCredentials a_ask) { m_ask = a_ask; }

    // URL loading callbacks.
    void willSendRequestForAuthenticationChallenge(URLConnection* a_connection,
                                                   const URLAuthenticationChallengeRef& a_challenge) override;
    void didReceiveResponse(URLConnection* a_connection, int a_status) override;
    void didReceiveData(URLConnection* a_connection, const QByteArray& a_data) override;
    void connectionDidFinishLoading(URLConnection* a_connection) override;
    void didFailWithError(URLConnection* a_connection, const NSError& a_error) override;

private:
    void downloadPackage();
    void installPackage();
    void fail(qint64 a_code, const QString& a_description);
    void dropConnection();

    QString m_userAgent;
    std::unique_ptr<URLConnection> m_conn;
    int m_fd = 0;
    QString m_fileName;
    InspectorController* m_controller = nullptr;
    PackageDownloaderProtocol* m_delegate = nullptr;
    std::unique_ptr<CSignature> m_signDecryptor;
    std::unique_ptr<CMD5> m_md5;
    quint64 m_packageSize = 0;
    unsigned char m_signature[16] = {};
    AskCredentials m_ask;
};

} // namespace lumo
