// A gateway session of Endscope as the session manager sees it: built from the launch's session
// record, started once, ending with exactly one Error or Finished signal as its last act. The
// endpoint-check and network-access sessions derive from it.
#pragma once

#include <inspector/LaunchParams.h>

#include <QObject>
#include <QString>

namespace q7::qt {

// What a session answers to a further network-access resource: code 0 when it took it; else a
// message for the user, shown as a tray message when notify is set.
struct AttachResult {
    int code = 0;
    QString message;
    bool notify = false;
};

// Two of the texts a session ends with.
inline constexpr char kSiteNotTrusted[] = "Site not trusted";
inline constexpr char kUnsupportedSessionType[] = "Unsupported session type";

// The last 8 characters of a session id, or the whole id when it is not longer.
QString truncatedSid(const QString& a_strSid);

class Session : public QObject {
    Q_OBJECT

public:
    Session(const SessionInfo& a_info, SessionType::Enum a_type) : m_info(a_info), m_type(a_type) {}

    const SessionInfo& info() const { return m_info; }
    SessionType::Enum type() const { return m_type; }
    QString truncatedSid() const { return q7::qt::truncatedSid(m_info.sid); }

    // Begins the work and returns; results come through the event loop.
    virtual void Start() = 0;
    // A further network-access resource (name, type) for this session.
    virtual AttachResult AttachResource(const QString& a_strName, const QString& a_strType) = 0;

signals:
    void Error(QString errMessage);
    void Finished();

protected:
    SessionInfo m_info;
    SessionType::Enum m_type;
};

} // namespace q7::qt
