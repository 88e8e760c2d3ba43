#include "inspector/ProfileManager.h"

namespace q7::qt {

ProfileManager::ProfileManager(bool a_bAllowCertPrompt) : m_client(std::string(), false, a_bAllowCertPrompt)
{
    connect(&m_client, qOverload<Err::HttpNetworkManager, QString>(&HttpNetworkManager::RequestFinished), this,
            &ProfileManager::RequestFinished);
}

void ProfileManager::Download(const QUrl& a_url)
{
    m_client.HttpGet(a_url, 60000);
}

void ProfileManager::RequestFinished(Err::HttpNetworkManager a_errCode, QString a_strErrMsg)
{
    if (a_errCode != Err::Success) {
        emit ProfileDownloadFailed(a_strErrMsg);
        return;
    }
    const std::string body(m_client.responseData.constData(), size_t(m_client.responseData.size()));
    if (m_parser.Parse(body))
        emit ProfileDownloadSuccess();
    else
        emit ProfileDownloadFailed("pre-config XML parsing failed");
}

} // namespace q7::qt
