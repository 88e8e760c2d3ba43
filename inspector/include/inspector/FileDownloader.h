// One file from the gateway into a temporary file ("/tmp/launcherDownloaded" and a unique suffix),
// through its own HTTPS client in file mode. The path that FileDownloadSuccess delivers belongs to
// the receiver (empty for an empty body); the files of failed and redirect responses are removed.
#pragma once

#include <inspector/HttpNetworkManager.h>

#include <QObject>
#include <QUrl>

#include <string>

namespace q7::qt {

class FileDownloader : public QObject {
    Q_OBJECT

public:
    FileDownloader(const QUrl& a_url, const std::string& a_sid, bool a_bAllowCertPrompt);

    void StartDownload();

    QUrl url;
    HttpNetworkManager manager;

signals:
    void FileDownloadFailed(QString a_strErrMessage);
    void FileDownloadSuccess(std::string a_strFile);
    void FileDownloadProgress(qint64 a_nTotal, qint64 a_nDownloaded);

public slots:
    void RequestFinished(q7::qt::Err::HttpNetworkManager a_error, QString a_strMessage);
    void Progress(qint64 a_nTotal, qint64 a_nDownloaded);
};

} // namespace q7::qt
