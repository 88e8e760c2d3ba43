// Two small gateway requests on DoRequest. SessionChecker asks the timeout agent whether a
// session lives and for how long: the gateway answers with the cookie "TIN" (seconds), -1 when it
// sets none. PolicyChecker reports that the network-access settings were applied. Both send the
// session id in the query and keep the gateway URL's port.
#pragma once

#include <desktop/DoRequest.h>

#include <QString>
#include <QUrl>

extern const char* const kSessionCookieName;    // "ZOROzediru"
extern const char* const kTimeToLiveCookieName; // "TIN"
extern const char* const kTimeoutAgentPath;     // "/rovir/timeoutagent-i.php?img=1&timeout=1&S="
extern const char* const kPolicyResultPath;     // "/rovir/vpn/log_policy_result.php3?S="

class SessionChecker;

class SessionCheckerDelegate {
public:
    virtual void SessionCheckerDidComplete(SessionChecker* a_checker, qint64 a_timeToLive) = 0;
    virtual void SessionCheckerDidFail(SessionChecker* a_checker, const NSError& a_error) = 0;

protected:
    ~SessionCheckerDelegate() = default;
};

class SessionChecker : private DoRequestProtocol {
public:
    SessionChecker();

    void checkSession(const QString& a_sessionId, const QUrl& a_server);

    QUrl serverURL() const { return m_serverURL; }
    QString sessionId() const { return m_sessionId; }
    SessionCheckerDelegate* delegate() const { return m_delegate; }
    void setDelegate(SessionCheckerDelegate* a_delegate) { m_delegate = a_delegate; }

private:
    void DoRequestSuccessful(DoRequest*, const QByteArray& a_data) override;
    void DoRequestFailed(DoRequest*, const NSError& a_error) override;

    DoRequest m_requesMaker;
    QUrl m_serverURL;
    QString m_sessionId;
    SessionCheckerDelegate* m_delegate = nullptr;
};

class PolicyCheckerProtocol {
public:
    virtual void PolicyCheckerSuccessful() = 0;
    virtual void PolicyCheckerFailed(const NSError& a_error) = 0;

protected:
    ~PolicyCheckerProtocol() = default;
};

class PolicyChecker : private DoRequestProtocol {
public:
    PolicyChecker();

    // The session id and "ur_Z" go into the query as they are.
    void report(const QUrl& a_gateway, const QString& a_urZ, const QString& a_session);
    // No delegate call follows.
    void cancelReport() { m_request.cancel(); }

    DoRequest& doRequest() { return m_request; }
    PolicyCheckerProtocol* delegate() const { return m_delegate; }
    void setDelegate(PolicyCheckerProtocol* a_delegate) { m_delegate = a_delegate; }

private:
    void DoRequestSuccessful(DoRequest*, const QByteArray& a_data) override;
    void DoRequestFailed(DoRequest*, const NSError& a_error) override;

    DoRequest m_request;
    PolicyCheckerProtocol* m_delegate = nullptr;
};
