// Owns every session of the running application: up to kMaxEpcSessions endpoint-check sessions
// (one per session id and per gateway) and at most one network-access session. After every launch
// and every removal it counts, and the first count of 0 ends the event loop with 0 (also when the
// loop has not started yet: the exit then waits for it). GUI thread only.
#pragma once

#include <endscope/Session.h>

#include <inspector/HttpNetworkManager.h>

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace q7::qt {

inline constexpr int kMaxEpcSessions = 20;
// How long a session's failure is shown in the tray.
inline constexpr int kFailureMessageMs = 15000;

// Where a launch URL came from. Only the command line (the desktop client's launch) may carry
// "applaunch=true": any web page can put it into a URL that a browser hands over.
enum class LaunchOrigin { CommandLine, OpenUrlEvent };

class SessionManager : public QObject {
    Q_OBJECT

public:
    // Makes the session for a launch, or null for a kind this program does not run.
    using SessionFactory = std::function<std::shared_ptr<Session>(const SessionInfo&, SessionType::Enum)>;
    // The inspector flags file's flag (file, name): on only for "yes".
    using FlagReader = std::function<bool(const char*, const char*)>;
    // The network-access launch's two gateway exchanges: the one-time code (session URL, code) for
    // a session id, empty when none came; the run report (session URL, sid, token), false only
    // when the gateway's certificate was refused.
    using OtcExchange = std::function<QString(const QUrl&, const QString&)>;
    using RunReport = std::function<bool(const QUrl&, const QString&, const QString&)>;
    // The user's trust in a network-access launch's site (session URL, sid), asked before its
    // exchanges; false when the user declined.
    using TrustCheck = std::function<bool(const QUrl&, const QString&)>;

    explicit SessionManager(SessionFactory a_factory = {}, FlagReader a_flags = {});
    ~SessionManager() override;

    void setSessionFactory(SessionFactory a_factory) { m_factory = std::move(a_factory); }
    void setFlagReader(FlagReader a_flags) { m_flags = std::move(a_flags); }
    void setNetworkAccessExchanges(OtcExchange a_otc, RunReport a_report)
    {
        m_otc = std::move(a_otc);
        m_report = std::move(a_report);
    }
    void setTrustCheck(TrustCheck a_trust) { m_trust = std::move(a_trust); }
    // Why the last launch was refused, for the command line's standard error; empty after a success.
    const QString& lastRefusal() const { return m_strRefusal; }

    bool CreateAndLaunchSession(const QUrl& a_url, LaunchOrigin a_origin);
    bool CreateAndLaunchSessionInternal(const QUrl& a_url, LaunchOrigin a_origin);
    std::optional<QString> StartEPCSession(const QUrl& a_url, LaunchOrigin a_origin);
    std::optional<QString> StartNASession(const QUrl& a_url, LaunchOrigin a_origin);
    void CheckSessions();
    int SessionCount() const;
    void SessionRemove(Session* a_session);

public slots:
    void SessionError(QString errMessage);
    void SessionFinished();

private:
    void Adopt(const std::shared_ptr<Session>& a_session);
    std::nullopt_t Refuse(const QString& a_strReason);
    // A session's failure as a tray message; the program then stays while it is up.
    void ShowFailure(const QString& a_strMessage);
    void PostExit();
    // Destroys a removed session from the event loop, never inside its own signal.
    void Bury(std::shared_ptr<Session> a_session);

    std::vector<std::shared_ptr<Session>> epc;
    std::shared_ptr<Session> na;
    SessionFactory m_factory;
    FlagReader m_flags;
    OtcExchange m_otc;
    RunReport m_report;
    TrustCheck m_trust;
    QString m_strRefusal;
    bool m_bDeclined = false; // the last launch's site was declined by the user
    QDeadlineTimer m_failureShown{0};
};

} // namespace q7::qt
