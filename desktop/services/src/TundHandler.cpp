#include <services/TundHandler.h>

#include <services/Decimal.h>

#include <base/StrFormat.h>
#include <base/SystemHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/USocket.h>

#include <process/proc_table.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

CString g_strPreviousSessionId;

// The names that never go to the daemon (a substring of the name, case-sensitive).
const char* const kExcludedNames[] = {"CLSID",     "CODEBASE",    "UI_URL",
                                      "resources", "random_data", "TUNNEL_DISCONNECTED_BY_USER"};

bool excluded(const char* a_pszName)
{
    for (const char* part : kExcludedNames)
        if (std::strstr(a_pszName, part))
            return true;
    return false;
}

void appendHex(CString& a_out, const CString& a_text)
{
    static const char kHex[] = "0123456789ABCDEF";
    const int n = a_text.GetLength();
    const auto* p = reinterpret_cast<const unsigned char*>(static_cast<const char*>(a_text));
    for (int i = 0; i < n; ++i) {
        a_out += kHex[p[i] >> 4];
        a_out += kHex[p[i] & 0x0F];
    }
}

// The process table's records, or false (logged).
bool readProcessTable(std::vector<bsd_kinfo_proc>& a_table)
{
    const int name[] = {BSD_CTL_KERN, BSD_KERN_PROC, BSD_KERN_PROC_ALL};
    size_t size = 0;
    if (bsd_sysctl_proc(name, 3, nullptr, &size) != 0) {
        ULOG_ERROR("TunnelService, Call of sysctl failed, %1", strerror(errno));
        return false;
    }
    try {
        a_table.resize(size / sizeof(bsd_kinfo_proc) + 1);
    } catch (const std::bad_alloc&) {
        ULOG_ERROR("TunnelService, Cannot allocate memory with size, %1", static_cast<unsigned long long>(size));
        return false;
    }
    size = a_table.size() * sizeof(bsd_kinfo_proc);
    if (bsd_sysctl_proc(name, 3, a_table.data(), &size) != 0 && errno != ENOMEM) {
        ULOG_ERROR("TunnelService, Call of sysctl failed, %1", strerror(errno));
        return false;
    }
    a_table.resize(size / sizeof(bsd_kinfo_proc));
    return true;
}

bool isTund(const bsd_kinfo_proc& a_rec)
{
    char comm[BSD_MAXCOMLEN + 1];
    std::memcpy(comm, a_rec.kp_proc.p_comm, sizeof comm);
    comm[BSD_MAXCOMLEN] = '\0';
    return std::strcmp(comm, tund_paths::kProcessName) == 0;
}

bool processExists(int a_nPid)
{
    return a_nPid > 0 && (kill(a_nPid, 0) == 0 || errno == EPERM);
}

// The pid the pid file names, or false when it cannot be opened or read.
bool readPidFile(int& a_nPid)
{
    const int fd = open(tund_paths::kPidFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buf[32] = {};
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    std::string_view text(buf, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    long long pid = 0;
    if (!ReadDecimal(text, 1, INT_MAX, pid))
        return false;
    a_nPid = static_cast<int>(pid);
    return true;
}

// Writes the whole text in one write without a SIGPIPE should the daemon be gone already.
ssize_t writeWithoutSigpipe(int a_fd, const char* a_pData, size_t a_nLength)
{
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    const ssize_t n = write(a_fd, a_pData, a_nLength);
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none); // the SIGPIPE this thread just earned
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = savedErrno;
    return n;
}

} // namespace

CString BuildTundStartConfiguration(UPropertyList& a_list, int a_nPid)
{
    const CString sessionId = a_list.getVar("SESSION_ID", "");
    const bool disconnectedByUser = a_list.getVar("TUNNEL_DISCONNECTED_BY_USER", "").CompareNoCase("TRUE") == 0;
    bool sessionChanged = false;
    if (sessionId != g_strPreviousSessionId) {
        sessionChanged = true;
        g_strPreviousSessionId = sessionId;
    }
    a_list.setVar("browser_pid", sfmt("%1", a_nPid));
    a_list.setVar("version", "2.9");
    const bool olderGateway = std::strcmp(a_list.getVar("IsTarn", ""), "YES") == 0;

    CString out;
    for (int i = a_list.getCount() - 1; i >= 0; --i) {
        const CString name = a_list.getNameByIndex(i);
        const CString value = a_list.getValByIndex(i);
        if (olderGateway) {
            out += name;
            out += "=";
            out += value;
            out += "&";
            continue;
        }
        if (excluded(name))
            continue;
        if (std::strstr(name, "MAC_AppLaunch") && !(sessionChanged || disconnectedByUser))
            continue;
        out += CString(sfmt("q%1=", i));
        CString pair = name;
        pair += "=";
        pair += value;
        appendHex(out, pair);
        out += "&";
    }
    return out;
}

void ResetTundPreviousSession()
{
    g_strPreviousSessionId.Empty();
}

TundHandler::TundHandler() = default;

TundHandler::~TundHandler()
{
    Shutdown();
}

void TundHandler::Shutdown()
{
    if (isOpened()) {
        const int rc = CloseTunnel();
        if (rc != 0)
            ULOG_ERROR("TunnelService, Cannot close tunnel server, code, %1", rc);
    }
    StopPollThread(true);
}

bool TundHandler::isOpened()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bOpened;
}

void TundHandler::SetIsOpened(bool a_bOpened)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bOpened = a_bOpened;
}

void TundHandler::SetLogLevel(int a_nLevel)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nLogLevel = a_nLevel;
}

int TundHandler::GetLogLevel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nLogLevel;
}

bool TundHandler::IsClosing()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bClosing;
}

bool TundHandler::SleepUnlessClosing(int a_nMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, std::chrono::milliseconds(a_nMs), [this] { return m_bClosing; });
    return !m_bClosing;
}

void TundHandler::CloseTunnelInternal(int a_nCode, bool a_bError)
{
    SetIsOpened(false);
    if (a_bError)
        tunnelError(a_nCode);
    else
        tunnelDisconnected(a_nCode);
}

int TundHandler::OpenTunnel(UPropertyList* a_pList)
{
    if (!a_pList)
        return -101;
    const CString config = BuildTundStartConfiguration(*a_pList, static_cast<int>(getpid()));
    delete a_pList;
    return OpenTunnel(config);
}

int TundHandler::OpenTunnel(const CString& a_strConfig)
{
    int rc = 0;
    try {
        if (a_strConfig.GetLength() > TUND_MAX_CONFIGURATION)
            UTHROW(kTundConfigurationTooLarge, "EXCEPTION - %s, %s", "TunnelService, Size of configuration is huge",
                   static_cast<const char*>(sfmt("%1", a_strConfig.GetLength())));
        // The running poll thread, if any, goes only once the new daemon runs: a start that
        // fails leaves the old tunnel watched.
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bLaunching = true;
        }
        struct LaunchOutcome {
            TundHandler* self;
            bool started = false;
            ~LaunchOutcome()
            {
                {
                    std::lock_guard<std::mutex> lock(self->m_lock);
                    self->m_bLaunching = false;
                    if (started)
                        self->m_bSuperseded = self->m_bClosing = true;
                }
                self->m_wake.notify_all();
            }
        };
        {
            LaunchOutcome outcome{this};
            LaunchTund(a_strConfig, 0);
            outcome.started = true;
        }
        StopPollThread();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bClosing = false;
            m_bSuperseded = false;
        }
        try {
            m_pollThread = std::thread([this] { PollLoop(); });
        } catch (const std::system_error& e) {
            UTHROW(-100, "EXCEPTION - %s, %s", "TunnelService, Cannot create thread, code",
                   static_cast<const char*>(sfmt("%1", e.code().value())));
        }
    } catch (const UBreakException&) {
        ULOG_ERROR("EXCEPTION caught: EXCEPTION!!!");
    } catch (const UException& e) {
        ULOG_ERROR("EXCEPTION caught: EXCEPTION!!!");
        rc = e.GetErrorCode();
    } catch (...) {
        ULOG_ERROR("EXCEPTION caught: EXCEPTION!!!");
        rc = -1;
    }
    if (rc != 0)
        ULOG_ERROR("TunnelService, Opening TunnelServer failed, %1", rc);
    return rc;
}

int TundHandler::CloseTunnel()
{
    int rc = 0;
    try {
        LaunchTund(CString(), 1);
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        rc = e.GetErrorCode();
    } catch (...) {
        rc = -1;
    }
    if (rc != 0)
        ULOG_ERROR("TunnelService, Cannot close tunnel server, code, %1", rc);
    SetIsOpened(false);
    StopPollThread();
    return rc;
}

void TundHandler::StopPollThread(bool a_bFinal)
{
    if (!m_pollThread.joinable())
        return;
    if (m_pollThread.get_id() == std::this_thread::get_id()) {
        // Closed from one of its own callbacks: it ends at its next turn by itself and is
        // joined later; destroyed from one, it can only be let go.
        std::lock_guard<std::mutex> lock(m_lock);
        m_bClosing = true;
        if (a_bFinal)
            m_pollThread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bClosing = true;
        if (m_pPollSocket) {
            m_pPollSocket->cancel();
            m_pPollSocket->shutdown(SHUT_RDWR); // wakes a read in progress
        }
    }
    m_wake.notify_all();
    m_pollThread.join();
}

void TundHandler::LaunchTund(CString a_strConfig, int a_nClose)
{
    if (a_nClose) {
        int pid = 0;
        if (!readPidFile(pid)) {
            ERRORLOGLEVEL2("TunnelService, Cannot open pid file, tund already closed");
            return;
        }
        ERRORLOGLEVEL2("TUND pid file opened to read PID");
        ERRORLOGLEVEL2("TUND pid = %d\n", pid);
        if (!processExists(pid)) {
            const int repair = TundRepairIfDead();
            std::lock_guard<std::mutex> lock(m_lock);
            m_nRepairResult = repair;
            return;
        }
        ERRORLOGLEVEL2("TUND pid has running process");
        if (!TundOwnsPid(pid))
            return;
        ERRORLOGLEVEL2("The received pid owned by the TUND");
        if (kill(pid, SIGTERM) != 0)
            ULOG_ERROR("TunnelService, Cannot be closed, %1", strerror(errno));
        else
            ERRORLOGLEVEL2("TunnelService, closed");
        return;
    }

    TundCheckBeforeLaunch();

    int fds[2];
    // Close-on-exec: the daemon gets the read end as its standard input and no write end.
    if (pipe2(fds, O_CLOEXEC) != 0)
        UTHROW(-6, "EXCEPTION - %s", "TunnelService, Pipe creation failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    char arg0[] = "tund";
    char* argv[] = {arg0, nullptr};
    pid_t child = -1;
    const int spawnRc = posix_spawn(&child, tund_paths::kExecutable, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (spawnRc != 0) {
        close(fds[1]);
        UTHROW(-6, "EXCEPTION - %s, %s", "TunnelService, TunnelServer cannot be started", strerror(spawnRc));
    }
    const ssize_t written = writeWithoutSigpipe(fds[1], a_strConfig, static_cast<size_t>(a_strConfig.GetLength()));
    const int writeErrno = errno;
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (written != a_strConfig.GetLength())
        UTHROW(-6, "EXCEPTION - %s, %s", "TunnelService, Cannot write the configuration to TunnelServer",
               strerror(written < 0 ? writeErrno : EIO));
}

int TundRepairIfDead()
{
    int pid = 0;
    if (!readPidFile(pid) || processExists(pid))
        return -1;
    ULOG_ERROR("TunnelService, the tunnel daemon %1 ended without its tear-down: repairing", pid);
    char arg0[] = "tund";
    char arg1[] = "--repair";
    char* argv[] = {arg0, arg1, nullptr};
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int spawnRc = posix_spawn(&child, tund_paths::kExecutable, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnRc != 0) {
        ULOG_ERROR("TunnelService, the repair cannot be started, %1", strerror(spawnRc));
        return kTundRepairNotRun;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        ULOG_ERROR("TunnelService, the repair did not end by itself, status %1", status);
        return kTundRepairNotRun;
    }
    return WEXITSTATUS(status);
}

const char* TundRepairResultText(int a_nResult)
{
    switch (a_nResult) {
    case 1:
        return "The tunnel daemon had ended unexpectedly: its changes to the network settings were put back.\n";
    case 2:
        return "The tunnel daemon had ended unexpectedly: some of its changes to the network settings could not be "
               "put back (see tund.log).\n";
    case kTundRepairNotRun:
        return "The tunnel daemon had ended unexpectedly: its changes to the network settings could not be put back "
               "(the repair did not run; see the client's log).\n";
    default:
        return nullptr;
    }
}

int TundHandler::TakeRepairResult()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int result = m_nRepairResult;
    m_nRepairResult = -1;
    return result;
}

void TundCheckBeforeLaunch()
{
    struct stat st;
    if (stat(tund_paths::kExecutable, &st) != 0)
        UTHROW(-3, "EXCEPTION - %s",
               "TunnelService, TunnelServer is not installed in location "
               "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin/Contents/Helpers/tund");

    int pid = 0;
    if (readPidFile(pid) && processExists(pid)) {
        if (!TundOwnsPid(pid)) {
            ERRORLOGLEVEL2("TunnelService, tund.pid file is exist, but tund is not owner of the pid, pid %d\n", pid);
        } else if (CloseResidueTundInstancesIfExists() == 0) {
            UTHROW(-2, "EXCEPTION - %s, %s", "TunnelService, TunnelServer already launched, pid",
                   static_cast<const char*>(sfmt("%1", pid)));
        }
    }
}

ssize_t TundWriteConfiguration(int a_fd, const CString& a_strConfig)
{
    return writeWithoutSigpipe(a_fd, a_strConfig, static_cast<size_t>(a_strConfig.GetLength()));
}

bool TundOwnsPid(int a_nPid)
{
    std::vector<bsd_kinfo_proc> table;
    if (!readProcessTable(table))
        return false;
    for (const auto& rec : table)
        if (rec.kp_proc.p_pid == a_nPid)
            return isTund(rec);
    return false;
}

int CloseResidueTundInstancesIfExists()
{
    ERRORLOGLEVEL2("ENTER");
    int killed = 0;
    std::vector<bsd_kinfo_proc> table;
    if (readProcessTable(table)) {
        for (const auto& rec : table) {
            if (!isTund(rec) || kill(rec.kp_proc.p_pid, SIGKILL) != 0)
                continue;
            ++killed;
            ERRORLOGLEVEL2("Closed TUND Process forcefully %d", rec.kp_proc.p_pid);
        }
    }
    ERRORLOGLEVEL2("Number of TUND Processes closed forcefully %d", killed);
    ERRORLOGLEVEL2("Exit");
    return killed;
}

const char* getTundErrorDescription(int a_nCode)
{
    switch (a_nCode) {
    case -102:
        return "Cannot connect to Tunnel Server";
    case -101:
        return "Wrong configuration";
    case -100:
        return "Cannot create new thread";
    case kTundConfigurationTooLarge:
        return "Tunnel configuration is larger than the " TUND_TEXT_OF(TUND_MAX_CONFIGURATION)
               " bytes the Tunnel Server reads";
    case -7:
        return "Tunnel server cannot be stopped";
    case -6:
        return "Tunnel server cannot be started";
    case -5:
        return "Tunnel server installed";
    case -3:
        return "Tunnel Server is not installed";
    case -2:
    case 1:
        return "Tunnel Server already launched";
    case 2:
        return "Wrong Tunnel Server version";
    case 3:
        return "Tunnel Server corrupted";
    case 4:
        return "Wrong Tunnel configuration";
    case 5:
        return "Tunnel Server cannot be launched";
    case 6:
        return "Invalid Session ID";
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
        return "TUND internal error";
    case 12:
        return "Routing table cannot be patched";
    case 13:
        return "Routing table changed";
    case 14:
        return "Tunnel Server finsihed by signal";
    case 15:
        return "Failed to build internal channel";
    case 16:
        return "Connection to remote server cannot be established";
    case 17:
        return "PPPD cannot be started";
    case 18:
        return "Read from remote server failed";
    case 19:
        return "Write to remote server failed";
    case 20:
        return "Read from pppd failed";
    case 21:
        return "Write to pppd failed";
    case 22:
        return "Cannot read from plugin";
    case 23:
        return "Cannot read commands from Tunnel Server";
    case 24:
        return "Cannot send data to plugin";
    case 25:
        return "Tunnel Server Internal error";
    case 26:
        return "Tunnel Server HTTP server cannot be started";
    case 27:
        return "Session Expired";
    case 28:
        return "Network I/O operation has been failed";
    case 29:
        return "Wrong response from server";
    case 100:
        return "Tunnel server started";
    default:
        return "Unknown error";
    }
}
