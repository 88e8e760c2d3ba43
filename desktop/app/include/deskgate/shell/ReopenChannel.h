// A second start of the client is the platform's reopen: the running client listens on a local
// socket of the user's own (its runtime folder, owner-only access); a new start that reaches it
// hands it the reopen and ends. Main thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

class ReopenChannel {
public:
    // The socket of the user's client (a_name for tests).
    explicit ReopenChannel(QString a_name = {});
    ~ReopenChannel();
    ReopenChannel(const ReopenChannel&) = delete;
    ReopenChannel& operator=(const ReopenChannel&) = delete;

    // True when a running client took the reopen (within 2 s).
    bool notifyRunningInstance() const;
    // Becomes the running client; a_onReopen runs for every later start. A stale socket left by
    // a client that ended is replaced.
    bool listen(std::function<void()> a_onReopen);

    QString serverName() const { return m_name; }

private:
    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};
