// tund: the tunnel daemon. The first process reads the start configuration from its standard
// input, forks the daemon and exits once the daemon has reported its start (the launcher's wait
// ends with the control interface listening); the daemon runs the tunnel until it ends.
// Other arguments are ignored; "tund --repair" alone instead puts back what a killed daemon left
// (TundRepair.h: exit status 0 nothing left, 1 put back, 2 routes still owed, 3 a daemon runs).
// Exit status: 0, the low 8 bits of a failure's code, 255 (-1) when the configuration could not
// be read.
#include <daemon/proxy/TunnelEventHandler.h>
#include <daemon/tund/IPCProtocol.h>
#include <daemon/tund/SSLVpn.h>
#include <daemon/tund/TundPaths.h>
#include <daemon/tund/TundRepair.h>
#include <daemon/tund/TundStartup.h>

#include <base/LaunchingUser.h>
#include <base/RootFiles.h>
#include <base/UErrorLog.h>
#include <base/strings.h>
#include <base/UException.h>
#include <base/ULogSettings.h>
#include <platform/auxiliary.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Before main: every channel and chain the tunnel library builds in this program (and in the
// daemon and front end, through the fork) asks the daemon's handler for proxies and credentials.
const bool g_bEventHandlerInstalled = (g_puEventHandler = GetTunnelEventHandler(), true);

// → true when the pid file was written.
bool WritePidFile()
{
    int fd = ::open(TUND_PID_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        ULOG_FN(LOGLEVEL_STANDARD, "int main(int, char **)", "Failed to create pid file (%1), error %2", TUND_PID_FILE,
                errno);
        return false;
    }
    CString strPid = SFormat("%d", static_cast<int>(::getpid()));
    ssize_t n = ::write(fd, strPid.GetString(), static_cast<size_t>(strPid.GetLength()));
    ::close(fd);
    changeFileMode(TUND_PID_FILE, 0644);
    if (n != strPid.GetLength())
        ULOG_FN(LOGLEVEL_STANDARD, "int main(int, char **)", "Failed to create pid file (%1), error %2", TUND_PID_FILE,
                errno);
    return true;
}

int RunDaemon(UPropertyList& a_props, int* a_pStartPipe)
{
    // Before anything looks at the machine: what a killed daemon left goes back first, so that
    // this run's picture of the machine is the one before any tunnel.
    // The wait (for a daemon still ending) leaves the first process's wait for the start report
    // time to hear a refusal.
    bool bHeld = false;
    const int nLockFd = AcquireTundLock(IPC_START_TIMEOUT_MS / 2, &bHeld);
    if (nLockFd < 0) {
        // Another daemon (or a repair run) owns the machine's routes and their record: a second
        // one patching the same tables would undo the first one's work, unrecorded. Without the
        // lock file there is no record either. The launcher sees a failed start.
        ULOG_FN(LOGLEVEL_ERROR, "[main]",
                bHeld ? "The daemon lock is held by another tunnel daemon: not started"
                      : "The daemon lock cannot be taken: not started");
        IPCPacket packet = {};
        packet.type = 0;
        packet.cmd.command = '8';
        IPCWritePacket(a_pStartPipe[1], &packet);
        ::close(a_pStartPipe[0]);
        ::close(a_pStartPipe[1]);
        return 11;
    }
    RouteRecord record(TUND_ROUTE_RECORD_FILE);
    RepairLeftChanges(record);
    SetRouteChangeRecord(&record);
    struct RecordScope {
        ~RecordScope() { SetRouteChangeRecord(nullptr); }
    } recordScope;
    SSLVpn vpn(a_props.getVarAsInt("browser_pid", 0));
    vpn.SetRouteRecord(&record, nLockFd);
    vpn.SetProperties(a_props);
    // Handlers first: a SIGTERM right after the start report must end the daemon through its
    // tear-down (which removes the pid file), not through the default action.
    vpn.SetupSignalHandler();
    bool bPidFile = WritePidFile();
    int nResult = 0;
    try {
        IPCPacket packet = {};
        packet.type = 0;
        packet.cmd.command = '8';
        packet.cmd.value1 = static_cast<int64_t>(::getpid());
        packet.cmd.value2 = 0;
        IPCWritePacket(a_pStartPipe[1], &packet);
        ::close(a_pStartPipe[0]);
        ::close(a_pStartPipe[1]);
        vpn.tund();
    } catch (...) {
        if (bPidFile)
            ::unlink(TUND_PID_FILE);
        throw;
    }
    if (bPidFile && ::unlink(TUND_PID_FILE) != 0)
        ULOG_FN(LOGLEVEL_STANDARD, "[main]", "%1, %2", "Cannot remove pid file", std::strerror(errno));
    return nResult;
}

} // namespace

int main(int a_nArgc, char** a_ppArgv)
{
    // Who launched us, before anything else: every program started for the user and every
    // file of the user's read later takes these ids.
    (void)q7::system::GetLaunchingUser();
    // What this root program creates (log folder and files, run files) is root's, whatever
    // group its caller had.
    const int nRootGroup = q7::system::TakeRootGroup();
    const int nRootGroupError = errno;
    UErrorLog log;
    // A root program writing in a shared folder: only its own plain file.
    log.setPlainFileOnly(true);
    errorLog = &log;
    int nResult = 0;
    try {
        OpenTundLog(TUND_LOG_FILE);
        errorLog->SetLogLevel(ULogSettings::getModuleLogLevel(TUND_MODULE_NAME));
        LogTundBanner("[main]", true);
        if (nRootGroup != 0)
            ULOG_FN(LOGLEVEL_ERROR, "[main]", "%1, %2", "Cannot take the root group", std::strerror(nRootGroupError));
        // The repair run takes nothing else from its caller.
        if (a_nArgc == 2 && std::strcmp(a_ppArgv[1], "--repair") == 0) {
            nResult = RunTundRepair();
            errorLog = nullptr;
            log.Close();
            return nResult;
        }

        sigset_t mask;
        if (::sigprocmask(SIG_SETMASK, nullptr, &mask) != 0) {
            ULOG_FN(LOGLEVEL_ERROR, "[main]", "%1, %2", "get sigprocmask failed", errno);
        } else {
            unsigned long nMask = 0;
            for (int i = 1; i < 64 && i <= static_cast<int>(8 * sizeof(nMask)); ++i)
                if (sigismember(&mask, i) == 1)
                    nMask |= 1UL << (i - 1);
            ULOGF(LOGLEVEL_ERROR, "Current sigprocmask: 0x%lx", nMask);
            sigemptyset(&mask);
            if (::sigprocmask(SIG_SETMASK, &mask, nullptr) != 0)
                ULOG_FN(LOGLEVEL_ERROR, "[main]", "%1, %2", "set sigprocmask failed", errno);
        }

        UPropertyList props;
        if (ReadProperties(props) != 0) {
            ULOG_FN(LOGLEVEL_ERROR, "[main]", "Reading settings property failed");
            throw UException(-1, __FILE__, "main", __LINE__, "EXCEPTION - %s", "no start configuration");
        }

        int startPipe[2] = {-1, -1};
        if (::pipe2(startPipe, O_CLOEXEC) != 0)
            UTHROW(11, "EXCEPTION - %s", SFormat("pipe() failed (%s)", std::strerror(errno)).GetString());
        pid_t pid = ::fork();
        if (pid < 0)
            UTHROW(11, "EXCEPTION - %s", SFormat("fork() failed (%s)", std::strerror(errno)).GetString());
        if (pid > 0) {
            IPCPacket packet = {};
            IPCWaitData(startPipe[0], IPC_START_TIMEOUT_MS);
            IPCReadPacket(startPipe[0], &packet);
            if (packet.type != 0 || packet.cmd.command != '8' || packet.cmd.value1 != pid)
                UTHROW(11, "EXCEPTION - %s", "tund failed to start!");
        } else {
            nResult = RunDaemon(props, startPipe);
        }
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        nResult = e.GetErrorCode();
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
    } catch (...) {
        nResult = -1;
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
    }
    // The log goes with this frame; static objects destroyed later must not write to it.
    errorLog = nullptr;
    log.Close();
    return nResult;
}
