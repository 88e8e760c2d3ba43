#include "endscope/InspectionSession.h"

#include "endscope/NetworkAccess.h"
#include "endscope/PolicyReply.h"

#include <inspector/Notification.h>
#include <inspector/TrustedSiteList.h>
#include <inspector/GatewayEndpoints.h>

#include <base/UErrorLog.h>
#include <base/StringHelpers.h>

#include <QCoreApplication>
#include <QNetworkCookieJar>

#include <exception>

namespace q7::qt {

namespace {
std::string Utf8(const QString& a_str)
{
    return a_str.toUtf8().toStdString();
}
} // namespace

InspectionSession::InspectionSession(const SessionInfo& a_info, SessionType::Enum a_type)
    : InspectionSession(a_info, a_type, bundledVettorPath())
{
}

InspectionSession::InspectionSession(const SessionInfo& a_info, SessionType::Enum a_type,
                                     const std::string& a_strVettorPath)
    : Session(a_info, a_type), m_client(Utf8(a_info.sid), false, a_info.appLaunch), m_checker(a_strVettorPath),
      m_profile(a_info.appLaunch)
{
    connect(&m_profile, &ProfileManager::ProfileDownloadSuccess, this, &InspectionSession::ProfileDownloadSuccess,
            Qt::DirectConnection);
    connect(&m_profile, &ProfileManager::ProfileDownloadFailed, this, &InspectionSession::ProfileDownloadFailed,
            Qt::DirectConnection);
}

void InspectionSession::Start()
{
    if (m_info.appLaunch || m_info.trusted || TrustedSiteListCheck())
        ProfileDownload();
}

AttachResult InspectionSession::AttachResource(const QString&, const QString&)
{
    return {};
}

bool InspectionSession::TrustedSiteListCheck()
{
    const TrustPurpose purpose = m_type == SessionType::EPC ? TrustPurposeInspection : TrustPurposeVpn;
    if (IsSiteTrustedShowDialog(siteText(m_info.url), purpose, Utf8(truncatedSid())))
        return true;
    connect(&m_client, qOverload<Err::HttpNetworkManager, QString>(&HttpNetworkManager::RequestFinished), this,
            &InspectionSession::SiteNotTrusted, Qt::DirectConnection);
    if (m_type == SessionType::EPC) {
        QUrl policy(m_info.url);
        policy.setPath(q7::gateway::kPolicyPath);
        m_client.HttpPost(policy, q7::gateway::kNoInspectionHostForm);
        ULOG(48, "URL %1 is not in trusted site list. Skipping inspection", createString(siteText(m_info.url)));
        return false;
    }
    emit Error(kSiteNotTrusted);
    return false;
}

void InspectionSession::SiteNotTrusted(Err::HttpNetworkManager, QString)
{
    emit Error(kSiteNotTrusted);
}

void InspectionSession::ProfileDownload()
{
    const QUrl url = getProfileUri(m_info.url);
    ULOG(48, "Profile download starting", createString(url.toString()));
    m_profile.Download(url);
}

void InspectionSession::ProfileDownloadSuccess()
{
    Update();
}

void InspectionSession::ProfileDownloadFailed(QString errMsg)
{
    ULOG(48, "Profile download failed", createString(errMsg));
    emit Error(errMsg);
}

void InspectionSession::Update()
{
    // The previous updater goes from the event loop: one of its queued signals may still be pending.
    if (m_updater)
        m_updater->disconnect(this);
    QSharedPointer<UnixAutoUpdater<MacPackage>> previous = std::move(m_updater);
    if (previous)
        QMetaObject::invokeMethod(
            this, [previous] {}, Qt::QueuedConnection);
    m_updater = QSharedPointer<UnixAutoUpdater<MacPackage>>::create(m_type, m_info.url, m_info.appLaunch);
    connect(m_updater.data(), &AutoUpdater::UpdateSuccess, this, &InspectionSession::AutoUpdateSuccess,
            Qt::QueuedConnection);
    connect(m_updater.data(), &AutoUpdater::UpdateFail, this, &InspectionSession::AutoUpdateFail, Qt::QueuedConnection);
    connect(m_updater.data(), &AutoUpdater::UpdateIgnored, this, &InspectionSession::AutoUpdateIgnored,
            Qt::QueuedConnection);
    connect(m_updater.data(), &AutoUpdater::InstallIgnored, this, &InspectionSession::AutoUpdateIgnored,
            Qt::QueuedConnection);
    m_updater->UpdateAll(m_profile.GetProfile());
}

void InspectionSession::AutoUpdateSuccess()
{
    ULOG(48, "Application is up-to-date");
    StartAccessPolicyProcessing();
}

void InspectionSession::AutoUpdateIgnored()
{
    ULOG(48, "Application update ignored by user");
    StartAccessPolicyProcessing();
}

void InspectionSession::AutoUpdateFail(QString message, bool ignore)
{
    if (ignore) {
        ULOG(2, "Auto update of application failed: %1. Ignoring", createString(message));
        StartAccessPolicyProcessing();
        return;
    }
    ULOG(1, "Auto update of application failed", createString(message));
    MessageBox box(nullptr);
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    box.addButton(QMessageBox::Retry);
    box.setDefaultButton(QMessageBox::Yes);
    box.setIcon(QMessageBox::Warning);
    box.setText(QCoreApplication::translate(
                    "QObject", "Application update failed: %1.\n Do you want to continue using old version?")
                    .arg(message));
    const int answer = box.exec();
    if (answer == QMessageBox::Retry)
        ProfileDownload();
    else if (answer == QMessageBox::Yes)
        StartAccessPolicyProcessing();
    else
        emit Error(message);
}

void InspectionSession::StartAccessPolicyProcessing()
{
    if (m_type != SessionType::EPC) {
        emit Error(kUnsupportedSessionType);
        return;
    }
    connect(&m_client, qOverload<Err::HttpNetworkManager, QString>(&HttpNetworkManager::RequestFinished), this,
            &InspectionSession::RequestFinished, Qt::DirectConnection);
    StartEPC(getEPSUri(m_info.url));
}

void InspectionSession::StartEPC(const QUrl& a_url)
{
    m_checker.sessionId = m_client.sid;
    if (!m_checker.PrepareClientData()) {
        emit Error("Client data collection failed");
        return;
    }
    QList<QNetworkCookie> cookies = m_client.cookieJar()->cookiesForUrl(a_url);
    const bool secure = a_url.scheme() == "https";
    HttpNetworkManager hardware(std::string(), false, false);
    hardware.GetHardwareDetailsMac();
    const QString sessionId = QString::fromStdString(m_checker.sessionId);
    const QString hash = MachineHash(QString::fromStdString(hardware.hardwareDetails), sessionId);
    cookies.append(
        createCookie(q7::gateway::kSessionCookie, sessionId + q7::gateway::kMachineHashCookieSuffix + hash, secure));
    m_client.cookieJar()->setCookiesFromUrl(cookies, a_url);
    m_client.HttpPost(a_url, QString::fromStdString(m_checker.clientData));
}

void InspectionSession::RequestFinished(Err::HttpNetworkManager error, QString message)
{
    if (error == Err::Success)
        ProcessEPCData();
    else
        emit Error(message);
}

void InspectionSession::ProcessEPCData()
{
    const std::string reply(m_client.responseData.constData());
    if (reply.empty()) {
        ULOG(2, "No EPC data available to process");
        // Without an end the session would keep the program running with nothing left to do.
        emit Error("No EPC data available to process");
        return;
    }
    m_client.responseData.clear();
    try {
        ReadPolicyReply(reply, m_client.sid, Utf8(m_client.url.toString()), m_checker);
    } catch (const std::exception& e) {
        ULOG(1, "Parse Error = ", e.what());
        emit Error("Failed to parse server response");
        return;
    }
    if (m_checker.lastAgent) {
        ULOG(48, "Stopping access policy processing, last agent");
        emit Finished();
        return;
    }
    if (!m_checker.RunCheck()) {
        emit Error("Stopping EP session, unknown endpoint check requested");
        return;
    }
    StartEPC(m_client.url);
}

void setupGatewaySessions(SessionManager& a_manager)
{
    a_manager.setSessionFactory([](const SessionInfo& a_info, SessionType::Enum a_type) -> std::shared_ptr<Session> {
        return std::make_shared<InspectionSession>(a_info, a_type);
    });
    a_manager.setFlagReader([](const char* a_file, const char* a_name) { return checkFlag(a_file, a_name); });
    a_manager.setNetworkAccessExchanges(
        [](const QUrl& a_url, const QString& a_otc) {
            CString sid;
            if (!retrieveSidFromOtc(a_url, createString(a_otc), sid))
                return QString();
            return QString::fromUtf8(sid, sid.GetLength());
        },
        [](const QUrl& a_url, const QString& a_sid, const QString& a_token) {
            return reportSuccessfulNARun(a_url, a_sid, a_token);
        });
    a_manager.setTrustCheck([](const QUrl& a_url, const QString& a_sid) {
        return IsSiteTrustedShowDialog(siteText(a_url), TrustPurposeVpn, Utf8(truncatedSid(a_sid)));
    });
}

} // namespace q7::qt
