#include "inspector/FileDownloader.h"

#include <inspector/LaunchParams.h>

#include <base/UErrorLog.h>

namespace q7::qt {

FileDownloader::FileDownloader(const QUrl& a_url, const std::string& a_sid, bool a_bAllowCertPrompt)
    : url(a_url), manager(a_sid, true, a_bAllowCertPrompt)
{
    connect(&manager, qOverload<Err::HttpNetworkManager, QString>(&HttpNetworkManager::RequestFinished), this,
            &FileDownloader::RequestFinished);
    connect(&manager, &HttpNetworkManager::DownloadProgress, this, &FileDownloader::Progress);
}

void FileDownloader::StartDownload()
{
    ULOG(48, "Starting to download", createString(url.path(QUrl::FullyDecoded)));
    manager.HttpGet(url, 60000);
}

void FileDownloader::RequestFinished(Err::HttpNetworkManager a_error, QString a_strMessage)
{
    if (a_error != Err::Success) {
        ULOG(1, "Failed to download file. Error occurred (%1)", createString(a_strMessage));
        emit FileDownloadFailed(a_strMessage);
        return;
    }
    emit FileDownloadSuccess(manager.GetFile());
}

void FileDownloader::Progress(qint64 a_nTotal, qint64 a_nDownloaded)
{
    emit FileDownloadProgress(a_nTotal, a_nDownloaded);
}

} // namespace q7::qt
