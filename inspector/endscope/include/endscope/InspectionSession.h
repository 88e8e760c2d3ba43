// The session the program runs for each accepted launch: trust (unless the desktop client launched
// it), the gateway's client profile, the update, then for an endpoint check the inspection loop
// against the policy host until a reply marks the last agent. A network-access session stops
// after its update: its work is the launch's own (NetworkAccess.h).
#pragma once

#include <endscope/Session.h>
#include <endscope/SessionManager.h>

#include <inspector/AutoUpdater.h>
#include <inspector/EPChecker.h>
#include <inspector/HttpNetworkManager.h>
#include <inspector/ProfileManager.h>

#include <QSharedPointer>
#include <QUrl>

namespace q7::qt {

class InspectionSession : public Session {
    Q_OBJECT

public:
    InspectionSession(const SessionInfo& a_info, SessionType::Enum a_type);
    // A session whose vettor is a_strVettorPath rather than the application's own.
    InspectionSession(const SessionInfo& a_info, SessionType::Enum a_type, const std::string& a_strVettorPath);

    void Start() override;
    AttachResult AttachResource(const QString& a_strName, const QString& a_strType) override;

    bool TrustedSiteListCheck();
    void ProfileDownload();
    void Update();
    void StartAccessPolicyProcessing();
    void StartEPC(const QUrl& a_url);
    void ProcessEPCData();

public slots:
    void RequestFinished(q7::qt::Err::HttpNetworkManager error, QString message);
    void SiteNotTrusted(q7::qt::Err::HttpNetworkManager error, QString message);
    void AutoUpdateSuccess();
    void AutoUpdateFail(QString message, bool ignore);
    void AutoUpdateIgnored();
    void ProfileDownloadSuccess();
    void ProfileDownloadFailed(QString errMsg);

private:
    HttpNetworkManager m_client;
    EPChecker m_checker;
    QSharedPointer<UnixAutoUpdater<MacPackage>> m_updater;
    ProfileManager m_profile;
};

// Gives the manager the program's sessions, the flags file and the network-access exchanges.
void setupGatewaySessions(SessionManager& a_manager);

} // namespace q7::qt
