// The platform's hand-over of a browser's URL to an application, on Linux. A desktop entry
// registers the program for the URL schemes; its Exec line puts kOpenUrlMarker before the URL, and
// only this layer reads it. The URL then reaches the program as the open-URL event (QFileOpenEvent)
// the platform sends: forwarded to a running instance of the same user over a local socket in a
// private folder, or, when none runs, posted to the starting program itself before its loop.
// A URL without the marker stays a command-line argument, as on the platform.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QLocalServer;

namespace standin::launch {

inline constexpr char kOpenUrlMarker[] = "--standin-open-url";
// A forwarded URL longer than this is refused.
inline constexpr uint32_t kMaxForwardedUrlBytes = 65536;

// Removes the marker and the URL behind it from the arguments (a_argc shrinks) and returns the URL;
// empty when the marker is not argument 1. A marker without a URL gives an empty URL event.
QString TakeOpenUrlArgument(int& a_argc, char** a_argv, bool* a_pbMarked = nullptr);

// The user's private folder ("$XDG_RUNTIME_DIR/q7-launch", else "/tmp/q7-launch-<uid>"; 0700, the
// user's own) and the socket in it.
// Empty when the folder cannot be made or is not private to the user.
std::string PrivateSocketPath(const std::string& a_strName);

// Hands the URL to a running instance listening at a_strName; true when it took it.
bool ForwardToRunningInstance(const std::string& a_strName, const QString& a_strUrl);

// Listens at a_strName and turns every URL a process of the same user sends into an open-URL
// event posted to the application object.
class OpenUrlReceiver : public QObject {
    Q_OBJECT

public:
    explicit OpenUrlReceiver(QObject* a_parent = nullptr);
    ~OpenUrlReceiver() override;
    bool listen(const std::string& a_strName);

private:
    void accept();
    std::unique_ptr<QLocalServer> m_server;
    std::string m_strPath;
};

// Posts the open-URL event for a_strUrl to the application object (before or inside its loop).
void PostOpenUrlEvent(const QString& a_strUrl);

} // namespace standin::launch
