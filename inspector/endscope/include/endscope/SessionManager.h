// Owns every session of the running application: up to kMaxEpcSessions endpoint-check sessions
// (one per session id and per gateway) and at most one network-access session. After every launch
// and every removal it counts, and the first count of 0 ends the event loop with 0 (also when the
// loop has not started yet: the exit then waits for it). GUI thread only.
#pragma once

#include <endscope/Session.h>

#include <inspector/HttpNetworkManager.h>

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace q7::qt {

inline constexpr int kMaxEpcSessions = 20;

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

  explicit SessionManager(SessionFactory a_factory = {}, FlagReader a_flags = {});
  ~SessionManager() override;

  void setSessionFactory(SessionFactory a_factory) { m_factory = std::move(a_factory); }
  void setFlagReader(FlagReader a_flags) { m_flags = std::move(a_flags); }
  void setNetworkAccessExchanges(OtcExchange a_otc, RunReport a_report) {
    m_otc = std::move(a_otc);
    m_report = std::move(a_report);
  }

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
  void PostExit();
  // Destroys a removed session from the event loop, never inside its own signal.
  void Bury(std::shared_ptr<Session> a_session);

  std::vector<std::shared_ptr<Session>> epc;
  std::shared_ptr<Session> na;
  SessionFactory m_factory;
  FlagReader m_flags;
  OtcExchange m_otc;
  RunReport m_report;
};

}  // namespace q7::qt
