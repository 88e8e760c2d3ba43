// Downloading one component archive into a private temporary file ("/tmp/q7pkgXXXXXX", made and
// kept open by the downloader, so the bytes digested are the bytes installed), with its MD5 digest
// computed on the way.
#pragma once

#include <desktop/UserPreference.h>

#include <QString>
#include <QUrl>

#include <memory>

class CMD5;

extern const char* const kComponentDownloaderDomain; // "ComponentDownloader"
inline constexpr quint32 kMaxComponentSize = 51200000;

class ComponentDownloaderProtocol {
public:
    virtual ~ComponentDownloaderProtocol() = default;
    // a_digest: the Base64 text of the 16-byte MD5 of the file's bytes.
    virtual void ComponentDownloaderSuccesfully(const QString& a_path, const QString& a_digest) = 0;
    virtual void ComponentDownloaderFailed(const NSError& a_error) = 0;
};

class ComponentDownloader {
public:
    ComponentDownloader();
    ~ComponentDownloader();
    ComponentDownloader(const ComponentDownloader&) = delete;
    ComponentDownloader& operator=(const ComponentDownloader&) = delete;

    void download(const QUrl& a_url);
    // Cancels the transfer and removes the file it still names.
    void cancelConnection();
    bool isActive() const { return m_transfer != nullptr; }
    void removeTmpFile();

    const QString& filename() const { return m_filename; }
    const QUrl& url() const { return m_url; }
    int fd() const { return m_fd; } // -1 when no file is open
    quint32 componentSize() const { return m_componentSize; }
    const unsigned char* signature() const { return m_signature; }
    void setDelegate(ComponentDownloaderProtocol* a_delegate) { m_delegate = a_delegate; }
    ComponentDownloaderProtocol* delegate() const { return m_delegate; }

private:
    class Transfer;
    friend class Transfer;
    void fail(const QString& a_description);

    std::unique_ptr<CMD5> m_md5;
    ComponentDownloaderProtocol* m_delegate = nullptr;
    QString m_filename;
    std::unique_ptr<Transfer> m_transfer;
    int m_fd = -1; // -1: no file open
    unsigned char m_signature[16] = {};
    quint32 m_componentSize = 0;
    QUrl m_url;
};
