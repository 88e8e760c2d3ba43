// Fetching a gateway's client profile from "/pre/config.php?version=2.0" on the server's scheme,
// host and port, checking that the reply is a profile and reading it. The load is a URLConnection
// whose trust and credential challenges go to the shared NetworkManager.
#pragma once

#include <desktop/Profile.h>

#include <QUrl>

#include <memory>

class NetworkManagerProtocol;

extern const char* const kProfilePath;             // "/pre/config.php?version=2.0"
extern const char* const kProfileDownloaderDomain; // "CheckingServer"
inline constexpr int kMaxProfileSize = 1000000;
inline constexpr int kProfileTimeoutMs = 30000;
// The user agent the platform's web view sends by default.
extern const char* const kWebViewDefaultUserAgent;

class ProfileDownloaderProtocol {
public:
    virtual ~ProfileDownloaderProtocol() = default;
    virtual void ProfileDownloaderSuccessful(const QUrl& a_server, std::unique_ptr<Profile> a_profile) = 0;
    virtual void ProfileDownloaderFailed(const QUrl& a_server, const NSError& a_error) = 0;
};

class ProfileDownloader {
public:
    ProfileDownloader();
    ~ProfileDownloader();
    ProfileDownloader(const ProfileDownloader&) = delete;
    ProfileDownloader& operator=(const ProfileDownloader&) = delete;

    void download(const QUrl& a_server);
    void downloadWithoutRedirect(const QUrl& a_server);
    // No delegate call follows.
    void cancel();

    // scheme://host[:port] and the profile path; path, query and user information are dropped.
    static QUrl profileUrl(const QUrl& a_server);
    // "%1 MacVaroClient/%2 %3 %4" (web view agent, bundle version, OS version, 13.3 marker).
    static QString userAgent();

    const QUrl& remoteUrl() const { return m_remoteUrl; }
    void setDelegate(ProfileDownloaderProtocol* a_delegate) { m_delegate = a_delegate; }
    ProfileDownloaderProtocol* delegate() const { return m_delegate; }
    // When set (not owned), it receives this download's server-trust problems instead of the model.
    void setServerAuthDelegate(NetworkManagerProtocol* a_delegate) { m_serverAuthDelegate = a_delegate; }
    NetworkManagerProtocol* serverAuthDelegate() const { return m_serverAuthDelegate; }

private:
    class Transfer;
    friend class Transfer;
    void finished();

    QUrl m_remoteUrl;
    QByteArray m_buffer;
    std::unique_ptr<Transfer> m_transfer;
    bool m_bCancelOnRedirect = false;
    ProfileDownloaderProtocol* m_delegate = nullptr;
    NetworkManagerProtocol* m_serverAuthDelegate = nullptr;
};
