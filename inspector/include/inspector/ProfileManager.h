// The gateway's client profile fetched with a client of its own (no session cookie, body in
// memory) and parsed; one of two signals tells the outcome. A 200 body without any section is a
// success with an empty profile.
#pragma once

#include <inspector/ConnectivityProfile.h>
#include <inspector/HttpNetworkManager.h>

#include <QObject>
#include <QUrl>

namespace q7::qt {

class ProfileManager : public QObject {
    Q_OBJECT

public:
    explicit ProfileManager(bool a_bAllowCertPrompt);

    void Download(const QUrl& a_url);
    const ConnectivityProfile& GetProfile() const { return m_parser.GetProfile(); }

signals:
    void ProfileDownloadSuccess();
    void ProfileDownloadFailed(QString a_strError);

public slots:
    void RequestFinished(q7::qt::Err::HttpNetworkManager a_errCode, QString a_strErrMsg);

private:
    ConnectivityProfileParser m_parser;
    HttpNetworkManager m_client;
};

} // namespace q7::qt
