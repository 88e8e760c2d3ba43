#include "endscope/SessionManager.h"

#include <inspector/Notification.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/StringHelpers.h>

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <exception>
#include <functional>

namespace q7::qt {

QString truncatedSid(const QString& a_strSid)
{
    return a_strSid.size() <= 8 ? a_strSid : a_strSid.right(8);
}

namespace {

QString TrO(const char* a_psz)
{
    return QCoreApplication::translate("QObject", a_psz);
}

// The launch text as the URL class formats it, as UTF-8.
CString UrlText(const QUrl& a_url)
{
    return createString(a_url.toString());
}

void LogParseFailure(const std::exception* a_pError)
{
    if (a_pError != nullptr)
        ULOG(1, "%1, %2", "Failed to parse URL", a_pError->what());
    else
        ULOG(1, "EXCEPTION caught: Failed to parse URL");
    ULOG(1, "Failed to parse URL");
}

// The rule a launch text broke, without the offending value (which may be the session id).
QString ParseErrorText(const CString& a_strMessage)
{
    QString text = QString::fromUtf8(a_strMessage, a_strMessage.GetLength());
    if (text.startsWith("EXCEPTION - "))
        text.remove(0, 12);
    if (const int detail = text.indexOf(", "); detail >= 0)
        text.truncate(detail);
    return text;
}

// Runs a launch text's fill; false when it breaks a rule (logged), with the rule in a_strReason.
bool ParseLaunch(const std::function<void()>& a_fill, QString& a_strReason)
{
    try {
        a_fill();
        return true;
    } catch (const UException& e) {
        LogParseFailure(nullptr);
        a_strReason = ParseErrorText(e.GetErrorMessage());
    } catch (const std::exception& e) {
        LogParseFailure(&e);
        a_strReason = "Failed to parse URL";
    } catch (...) {
        LogParseFailure(nullptr);
        a_strReason = "Failed to parse URL";
    }
    return false;
}

// The user's own refusal and a network-access session's end after its update are no failures to
// tell about.
bool IsFailureToShow(const Session& a_session, const QString& a_strMessage)
{
    if (a_strMessage == kSiteNotTrusted)
        return false;
    return !(a_session.type() == SessionType::NA && a_strMessage == kUnsupportedSessionType);
}

void TrayInfo(const QString& a_strMessage)
{
    Notification::Instance(nullptr, 5)->Info(a_strMessage, QString(), 15000);
}

} // namespace

SessionManager::SessionManager(SessionFactory a_factory, FlagReader a_flags)
    : QObject(nullptr), m_factory(std::move(a_factory)), m_flags(std::move(a_flags))
{
}

SessionManager::~SessionManager()
{
    // Every session goes without a word to the manager.
    for (const auto& s : epc)
        s->disconnect(this);
    if (na)
        na->disconnect(this);
    while (!epc.empty())
        epc.pop_back();
    na.reset();
}

bool SessionManager::CreateAndLaunchSession(const QUrl& a_url, LaunchOrigin a_origin)
{
    const bool ok = CreateAndLaunchSessionInternal(a_url, a_origin);
    CheckSessions();
    return ok;
}

std::nullopt_t SessionManager::Refuse(const QString& a_strReason)
{
    m_strRefusal = a_strReason;
    return std::nullopt;
}

bool SessionManager::CreateAndLaunchSessionInternal(const QUrl& a_url, LaunchOrigin a_origin)
{
    const QString scheme = a_url.scheme();
    std::optional<QString> sid;
    bool attach = false;
    m_strRefusal.clear();
    m_bDeclined = false;
    if (scheme == "q7-iqo") {
        sid = StartEPCSession(a_url, a_origin);
    } else if (scheme == "q7-vpn") {
        attach = na != nullptr;
        sid = StartNASession(a_url, a_origin);
    } else {
        ULOG(1, "Unsupported external protocol handler request %1", createString(a_url.toString()));
        Refuse("not a q7-iqo or q7-vpn URL");
        return false;
    }
    // The user's own no to the site is an answer, not a refused URL.
    if (!sid)
        return m_bDeclined;
    if (attach)
        ULOG(48, "Attached resource successfully to an existing session %1", createString(truncatedSid(*sid)));
    else
        ULOG(48, "----Session %1 starts----", createString(truncatedSid(*sid)));
    return true;
}

std::optional<QString> SessionManager::StartEPCSession(const QUrl& a_url, LaunchOrigin a_origin)
{
    if (epc.size() >= static_cast<size_t>(kMaxEpcSessions)) {
        ULOG(1, "Max session limit reached; not creating new sessions. Max:", kMaxEpcSessions);
        return Refuse("Max session limit reached");
    }
    InputParamsBase params;
    QString reason;
    if (!ParseLaunch([&] { InputParamsBase::fill(params, UrlText(a_url)); }, reason))
        return Refuse(reason);
    const QString sid = QString::fromUtf8(params.sid, params.sid.GetLength());
    if (params.appLaunch && a_origin != LaunchOrigin::CommandLine) {
        ULOG(1, "applaunch is honoured only on the command line; ignored for", createString(truncatedSid(sid)));
        params.appLaunch = false;
    }
    if (_strcmpi(params.protocol, "http") == 0 && !params.appLaunch &&
        !(m_flags && m_flags(kInspectorFlagsFile, kAllowHttpServersFlag))) {
        showErrDialog(TrO("Communication over HTTP is not allowed, please use HTTPS"));
        return Refuse("Communication over HTTP is not allowed, please use HTTPS");
    }
    const QUrl url = getSanitazedURL(params);
    for (const auto& s : epc) {
        if (s->info().sid == sid) {
            ULOG(1, "IQO session already exists:", createString(s->truncatedSid()));
            return Refuse("IQO session already exists");
        }
        if (s->info().url == url) {
            ULOG(1, "Only one session with same server is allowed:", params.server);
            return Refuse("Only one session with same server is allowed");
        }
    }
    std::shared_ptr<Session> session = m_factory ? m_factory(buildSessionInfo(params), SessionType::EPC) : nullptr;
    if (!session) {
        ULOG(1, "Unsupported session type", static_cast<int>(SessionType::EPC));
        return Refuse(kUnsupportedSessionType);
    }
    epc.push_back(session);
    Adopt(session);
    return session->info().sid;
}

std::optional<QString> SessionManager::StartNASession(const QUrl& a_url, LaunchOrigin a_origin)
{
    NAContainer::InputParams params;
    QString reason;
    if (!ParseLaunch([&] { params = NAContainer::InputParams::parse(UrlText(a_url)); }, reason))
        return Refuse(reason);
    if (params.appLaunch && a_origin != LaunchOrigin::CommandLine) {
        ULOG(1, "applaunch is honoured only on the command line; ignored");
        params.appLaunch = false;
    }
    SessionInfo info = buildSessionInfo(params);
    // The exchanges below reach the URL's server: not one request before the user trusts the site.
    if (!params.appLaunch) {
        if (!m_trust || !m_trust(info.url, info.sid)) {
            ULOG(48, "URL %1 is not in trusted site list. Skipping network access", createString(siteText(info.url)));
            m_bDeclined = true;
            return Refuse(kSiteNotTrusted);
        }
        info.trusted = true;
    }
    if (!params.otc.IsEmpty()) {
        const QString otc = QString::fromUtf8(params.otc, params.otc.GetLength());
        ULOG(48, "otc is non empty", createString(truncatedSid(otc)));
        const QString exchanged = m_otc ? m_otc(info.url, otc) : QString();
        // The exchanged id goes into cookies and vettor's command line: it must be a session id.
        if (!exchanged.isEmpty() && IsValidSid(createString(exchanged))) {
            ULOG(48, "exchanged session id is", createString(truncatedSid(exchanged)));
            info.sid = exchanged;
        } else {
            if (!exchanged.isEmpty())
                ULOG(1, "The exchanged session id is not valid", createString(truncatedSid(exchanged)));
            ULOG(1, "Failed to exchange one time code with session ID", 0);
            TrayInfo("Error occurred. Please relaunch network access resource from browser.");
            return Refuse("Failed to exchange one time code with session ID");
        }
    }
    if (!m_report || !m_report(info.url, info.sid, info.token))
        return Refuse("The gateway's certificate was refused");
    if (na) {
        if (na->info().sid.toUpper() == info.sid.toUpper()) {
            ULOG(48, "VPN session already exists: %1, Trying to attach resource %2 (%3)...",
                 createString(na->truncatedSid()), createString(info.resourceName), createString(info.resourceType));
            const AttachResult result = na->AttachResource(info.resourceName, info.resourceType);
            if (result.code == 0)
                return info.sid;
            ULOG(2, "Failed to attach resource: %1", createString(result.message));
            if (result.notify)
                TrayInfo(result.message);
            return Refuse("Failed to attach resource");
        }
        ULOG(2, "Another VPN session %1 already attached, rejecting session %2", createString(na->truncatedSid()),
             createString(truncatedSid(info.sid)));
        TrayInfo(TrO("%1 application already connected under another session to %2")
                     .arg(QCoreApplication::applicationName(), siteText(na->info().url)));
        return Refuse("Another VPN session is already attached");
    }
    std::shared_ptr<Session> session = m_factory ? m_factory(info, SessionType::NA) : nullptr;
    if (!session) {
        ULOG(1, "Unsupported session type", static_cast<int>(SessionType::NA));
        return Refuse(kUnsupportedSessionType);
    }
    na = session;
    Adopt(session);
    return info.sid;
}

void SessionManager::Adopt(const std::shared_ptr<Session>& a_session)
{
    connect(a_session.get(), &Session::Error, this, &SessionManager::SessionError, Qt::DirectConnection);
    connect(a_session.get(), &Session::Finished, this, &SessionManager::SessionFinished, Qt::DirectConnection);
    a_session->Start();
}

int SessionManager::SessionCount() const
{
    return static_cast<int>(epc.size()) + (na ? 1 : 0);
}

void SessionManager::CheckSessions()
{
    if (SessionCount() != 0)
        return;
    // A failure shown in the tray goes with the program: it stays until the message was up.
    if (const qint64 left = m_failureShown.remainingTime(); left > 0) {
        QTimer::singleShot(int(left), this, &SessionManager::CheckSessions);
        return;
    }
    ULOG(48, "No live sessions, quitting application....");
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(0);
        return;
    }
    PostExit();
}

void SessionManager::PostExit()
{
    // Before the loop runs an exit request would be lost: it waits, posted, until a loop runs it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (SessionCount() != 0)
                return;
            if (QThread::currentThread()->loopLevel() > 0)
                QCoreApplication::exit(0);
            else
                PostExit();
        },
        Qt::QueuedConnection);
}

void SessionManager::SessionError(QString errMessage)
{
    auto* s = qobject_cast<Session*>(sender());
    if (s == nullptr)
        return;
    ULOG(48, "----Session %1 ends----. Error occurred: %2", createString(s->truncatedSid()), createString(errMessage));
    if (IsFailureToShow(*s, errMessage))
        ShowFailure(errMessage);
    SessionRemove(s);
}

void SessionManager::SessionFinished()
{
    auto* s = qobject_cast<Session*>(sender());
    if (s == nullptr)
        return;
    ULOG(48, "----Session %1 ends----", createString(s->truncatedSid()));
    SessionRemove(s);
}

void SessionManager::ShowFailure(const QString& a_strMessage)
{
    Notification* tray = Notification::Instance(nullptr, 5);
    bool shown = false;
    const auto c = connect(tray, &Notification::shown, this, [&shown] { shown = true; });
    tray->Err(a_strMessage, QString(), kFailureMessageMs);
    disconnect(c);
    if (shown && QSystemTrayIcon::isSystemTrayAvailable())
        m_failureShown.setRemainingTime(kFailureMessageMs);
}

void SessionManager::Bury(std::shared_ptr<Session> a_session)
{
    if (!a_session)
        return;
    a_session->disconnect(this);
    QMetaObject::invokeMethod(
        this, [dead = std::move(a_session)]() mutable { dead.reset(); }, Qt::QueuedConnection);
}

void SessionManager::SessionRemove(Session* a_session)
{
    if (a_session == nullptr)
        return;
    if (a_session->type() == SessionType::NA) {
        if (na.get() == a_session)
            Bury(std::move(na));
        na.reset();
    } else if (a_session->type() == SessionType::EPC) {
        for (auto it = epc.begin(); it != epc.end(); ++it) {
            if ((*it)->info().sid == a_session->info().sid) {
                std::shared_ptr<Session> dead = std::move(*it);
                epc.erase(it);
                Bury(std::move(dead));
                break;
            }
        }
    }
    CheckSessions();
}

} // namespace q7::qt
