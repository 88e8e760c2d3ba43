// How a client starts, watches and stops the tunnel daemon tund.
//
// TundHandler turns a property list into the daemon's start configuration, starts the daemon
// with it on its standard input, and runs a poll thread that reads the daemon's control
// interface (127.0.0.1:44444) once a second and reports through the pure callbacks, on the poll
// thread. The subclass supplies the callbacks (desktop: MacTundHandler; command line: its own,
// which also overrides LaunchTund). CloseTunnel and the destructor stop and join the poll thread;
// a new OpenTunnel replaces it only once the new daemon runs (a failed start leaves the running
// tunnel watched). A callback must not wait for the owner's thread. Results are 0 or the codes of
// getTundErrorDescription.
#pragma once

#include <base/CString.h>
#include <base/TundInterface.h>
#include <base/UPropertyList.h>

#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>

class USocketEx;

// Where the daemon lives; the same on every installation.
namespace tund_paths {
inline constexpr const char* kExecutable = "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin/Contents/Helpers/tund";
inline constexpr const char* kPidFile = TUND_PID_FILE;
inline constexpr const char* kProcessName = "tund";
inline constexpr const char* kControlHost = "127.0.0.1";
} // namespace tund_paths

// OpenTunnel's result for a start configuration longer than TUND_MAX_CONFIGURATION: the
// daemon is not started (it would refuse it without a word to the client).
inline constexpr int kTundConfigurationTooLarge = -8;

class TundHandler {
public:
    TundHandler();

    virtual int OpenTunnel(UPropertyList* a_pList); // takes ownership of the list
    virtual int CloseTunnel();
    virtual void tunnelConnecting() = 0;
    virtual void tunnelConnected() = 0;
    virtual void tunnelReconnecting() = 0;
    virtual void tunnelDisconnected(int a_nCode) = 0;
    virtual void tunnelError(int a_nCode) = 0;
    virtual void tunnelStatistics(long long a_inTop, long long a_outTop, long long a_inLow, long long a_outLow) = 0;
    virtual void tunnelDetails(CString& a_strDetails) = 0;
    virtual void tunnelProxy(CString& a_strProxy) = 0;
    virtual ~TundHandler();
    virtual bool isOpened();
    virtual void SetLogLevel(int a_nLevel);
    virtual int GetLogLevel();
    virtual int OpenTunnel(const CString& a_strConfig);
    // a_nClose 0: starts the daemon with the configuration on its standard input and waits for
    // its first process to end; 1: sends the running daemon SIGTERM, or repairs what a daemon
    // that ended without its tear-down left (TundRepairIfDead). Throws UException.
    virtual void LaunchTund(CString a_strConfig, int a_nClose);
    // The result of the last close's repair (TundRepairIfDead; -1 none was needed), and forgets
    // it, so that a stop tells the user once (TundRepairResultText).
    int TakeRepairResult();

    void SetIsOpened(bool a_bOpened);
    void CloseTunnelInternal(int a_nCode, bool a_bError);

    // The poll thread's body (started by OpenTunnel).
    void PollLoop();

protected:
    // What the destructor does: closes an opened tunnel and joins the poll thread. A subclass
    // calls it first in its own destructor, since the poll thread calls its callbacks.
    void Shutdown();
    // Stops the poll thread and waits for it; from the poll thread itself only asks it to end
    // (a_bFinal: lets it go, as the handler is being destroyed).
    void StopPollThread(bool a_bFinal = false);
    // Waits up to a_nMs unless a close is asked for; → false when asked to close.
    bool SleepUnlessClosing(int a_nMs);
    bool IsClosing();

private:
    struct PollState;
    // One turn: connect, send the request, read the reply, act on it, pause; → false when the
    // polling ends (the end's code, if any, in a_state).
    bool PollTurn(PollState& a_state);
    // Acts on the first verb of the reply; → false when it ends the polling.
    bool ActOnReply(const char* a_pszText, PollState& a_state);
    void ReportDetails(const char* a_pszArgs, PollState& a_state);
    void ReportProxy(const char* a_pszArgs, const char* a_pszText);
    // Reports the end, or asks once more after a close; nothing when a new daemon replaced this one.
    void EndPolling(const PollState& a_state);

    // opened, log level, closing, launching, superseded, the repair result, the current poll socket
    std::mutex m_lock;
    bool m_bOpened = false;
    int m_nLogLevel = 0;
    bool m_bClosing = false;
    // A start under way: the running poll thread keeps watching its daemon, and holds its end
    // report until the start's outcome is known (superseded: it succeeded).
    bool m_bLaunching = false;
    bool m_bSuperseded = false;
    int m_nRepairResult = -1;
    USocketEx* m_pPollSocket = nullptr; // the poll thread's socket while it connects or reads
    std::condition_variable m_wake;
    std::thread m_pollThread;
};

// The start configuration for a property list: "browser_pid" (a_nPid) and "version" "2.9" set,
// then every entry from the last to the first, as the daemon reads it. Remembers SESSION_ID
// process-wide to tell a new session from a reconnect.
CString BuildTundStartConfiguration(UPropertyList& a_list, int a_nPid);
// Forgets the remembered session (tests).
void ResetTundPreviousSession();

// The poll request with the suffix ("", "&LOGGING_ENABLE", "&LOGGING_DISABLE").
CString GetTundHttpRequest(const CString& a_strSuffix);

// What a start checks first: the daemon program exists (else UException -3), and no daemon
// that the pid file names runs unless stray daemons could be removed (else -2).
void TundCheckBeforeLaunch();
// The whole configuration in one write, without a SIGPIPE should the daemon be gone. → write's.
ssize_t TundWriteConfiguration(int a_fd, const CString& a_strConfig);

// A stop that finds the daemon the pid file names dead: runs the installed daemon's repair run
// ("tund --repair"), which puts back what the killed daemon left. → -1 when there was no dead
// daemon, kTundRepairNotRun when the run could not be made or did not end by itself, else its
// exit status (0 nothing left, 1 put back, 2 routes still owed, 3 a daemon runs).
inline constexpr int kTundRepairNotRun = -2;
int TundRepairIfDead();
// What a stop tells the user of TundRepairIfDead's result (one line with its newline), or null
// when there is nothing to tell. The command-line client and the desktop client say the same.
const char* TundRepairResultText(int a_nResult);

bool TundOwnsPid(int a_nPid);
int CloseResidueTundInstancesIfExists();
const char* getTundErrorDescription(int a_nCode);
