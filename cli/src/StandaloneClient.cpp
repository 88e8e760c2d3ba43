#include <cli/StandaloneClient.h>

#include <cli/CMacEventHandler.h>
#include <cli/Launcher.h>
#include <cli/ResultCodes.h>

#include <services/TundHandler.h>

#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/ULogSettings.h>
#include <base/UException.h>

#include <tunnel/UTarn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char* const kStandaloneUserAgent =
    "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.9.1a2pre) Gecko/2008073000 Shredder/3.0a2pre "
    "ThunderBrowse/3.2.1.8";

volatile sig_atomic_t CStandaloneClient::g_bTerminate = 0;

namespace {

const char kLauncherFn[] = "StandaloneMain[launcher]";
const char kClientFn[] = "StandaloneMain[client]";
const char kInitFn[] = "CStandaloneClient::InitInstance()";
const char kProcFn[] = "CStandaloneClient::StandaloneProc()";
// How long the ending process waits for its last reply to be taken (a front end waits 11 s).
const int kFinalReplyWaitMs = 11000;

#define LAUNCHER_THROW(...) throw UException(-1, __FILE__, kLauncherFn, __LINE__, __VA_ARGS__)

void OnTerminate(int)
{
    CStandaloneClient::g_bTerminate = 1;
}

// The background's own name in argument 0 and as its thread name; every argument blanked.
void RenameProcess(int a_argc, char** a_argv)
{
    if (a_argc > 0 && a_argv[0] != nullptr) {
        const size_t nLength = strlen(a_argv[0]);
        memset(a_argv[0], 0, nLength);
        memcpy(a_argv[0], kStandaloneProcessName, std::min(nLength, strlen(kStandaloneProcessName)));
    }
    for (int i = 1; i < a_argc; ++i)
        if (a_argv[i] != nullptr)
            memset(a_argv[i], 0, strlen(a_argv[i]));
    prctl(PR_SET_NAME, kStandaloneProcessName, 0, 0, 0);
}

// The background keeps no stream of the front end (a pipe reader would wait for it forever)
// and leaves the front end's session and terminal.
void Detach()
{
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        for (int i = 0; i < 3; ++i)
            dup2(fd, i);
        if (fd > 2)
            close(fd);
    }
    setsid();
}

bool WriteReply(int a_fd, const StandaloneStartReply& a_reply)
{
    ssize_t n;
    do {
        n = write(a_fd, &a_reply, sizeof(a_reply));
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof(a_reply)))
        return true;
    const int nErr = n < 0 ? errno : EIO;
    ULOG_FN(LOGLEVEL_ERROR, kClientFn, "%1",
            CString(CString::FORMAT, "Standalone Client failed to write startup response. errno=%d. Reason '%s'.", nErr,
                    strerror(nErr)));
    return false;
}

[[noreturn]] void RunClient(int a_argc, char** a_argv, int a_fdReply)
{
    RenameProcess(a_argc, a_argv);
    StandaloneStartReply reply{0, 0};
    const CString strLock = StandaloneLockPath(Launcher::GetHomeDirectory());
    const int fdLock = strLock.IsEmpty() ? -1 : set_lock(strLock);
    if (fdLock < 0) {
        ULOG_FN(LOGLEVEL_ERROR, kClientFn, "Another instance of the client is already running.");
        reply.pid = getpid();
        reply.key = 0;
        WriteReply(a_fdReply, reply);
        close(a_fdReply);
        exit(0);
    }
    if (errorLog != nullptr) {
        errorLog->Close();
        errorLog->setParam("module_name", "standalone");
        errorLog->SetLogLevel(ULogSettings::getModuleLogLevel("standalone"));
        errorLog->Open(Launcher::GetLogFolder() + "/standalone.log", "w");
    }
    ULOG_FN(LOGLEVEL_ERROR, kClientFn, "Initialize Standalone Client...");
    {
        auto pClient = std::make_unique<CStandaloneClient>();
        if (!pClient->InitInstance(reply, fdLock)) {
            ULOG_FN(LOGLEVEL_ERROR, kClientFn, "Standalone Client initialization failed.");
            close(a_fdReply);
        } else if (WriteReply(a_fdReply, reply)) {
            close(a_fdReply);
            Detach();
            struct sigaction sa {};
            sa.sa_handler = OnTerminate;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGTERM, &sa, nullptr);
            sigaction(SIGINT, &sa, nullptr);
            sigaction(SIGHUP, &sa, nullptr);
            ULOG_FN(LOGLEVEL_ERROR, kClientFn, "Starting Standalone Client started.");
            const int rc = pClient->StandaloneProc();
            ULOG_FN(LOGLEVEL_ERROR, kClientFn, "Standalone Client finished with code: %1.", rc);
        } else {
            close(a_fdReply);
        }
        // The queue goes before the lock: a new background that takes the lock finds no queue
        // about to vanish.
    }
    unlink(strLock);
    close(fdLock);
    exit(0);
}

} // namespace

int set_lock(const char* a_pszPath)
{
    const int fd = open(a_pszPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int nErr = errno;
        ULOGF(LOGLEVEL_ERROR, "open(): %d, '%s'\n", nErr, strerror(nErr));
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ULOGF(LOGLEVEL_ERROR, "open(): '%s' is not a file of this user's\n", a_pszPath);
        close(fd);
        return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_SETLK, &lock) < 0) {
        const int nErr = errno;
        ULOGF(LOGLEVEL_ERROR, "fcntl(): %d, '%s'\n", nErr, strerror(nErr));
        close(fd);
        return -1;
    }
    return fd;
}

CString StandaloneLockPath(const CString& a_strHome)
{
    if (a_strHome.IsEmpty()) {
        errno = ENOENT;
        return CString();
    }
    const CString strFolder = a_strHome + kStandaloneLockFolder;
    mkdir(a_strHome + "/Library", 0700);
    mkdir(strFolder, 0700);
    struct stat st {};
    if (lstat(strFolder, &st) != 0)
        return CString();
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ULOG(LOGLEVEL_ERROR, "The folder %1 is not this user's alone: no lock is taken there.", strFolder);
        errno = EACCES;
        return CString();
    }
    return strFolder + kStandaloneLockName;
}

namespace {

key_t ReadKey(int a_fd)
{
    struct stat st {};
    char text[24] = {0};
    if (fstat(a_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        pread(a_fd, text, sizeof(text) - 1, 0) <= 0) {
        errno = ENOENT;
        return -1;
    }
    char* pEnd = nullptr;
    errno = 0;
    const long n = strtol(text, &pEnd, 10);
    if (errno != 0 || pEnd == text || n <= 0 || n > 0x7fffffffL) {
        errno = ENOENT;
        return -1;
    }
    return static_cast<key_t>(n);
}

bool WriteKey(int a_fd, key_t a_key)
{
    const std::string text = std::to_string(a_key) + "\n";
    return ftruncate(a_fd, 0) == 0 && pwrite(a_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// A positive key nobody can foresee, so that no other user can take it first.
key_t RandomKey()
{
    key_t key = 0;
    while (key <= 0) {
        unsigned n = 0;
        if (getrandom(&n, sizeof(n), 0) != static_cast<ssize_t>(sizeof(n)))
            n = static_cast<unsigned>(rand());
        key = static_cast<key_t>(n & 0x7fffffffu);
    }
    return key;
}

// A whole-session stop whose logout the gateway did not take: the tunnels are closed, but the
// portal session may live on until the gateway times it out.
CString LogoutFailureText(int a_nCode)
{
    CString strReason = CSession::getSessionErrorText(a_nCode);
    if (strReason.IsEmpty())
        strReason = StrFormat("error %1.").arg(a_nCode).str();
    return StrFormat("Disconnected, but the logout at the server failed: %1\n").arg(strReason).str();
}

} // namespace

key_t ReadQueueKey(const char* a_pszLockPath)
{
    const int fd = open(a_pszLockPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        errno = ENOENT;
        return -1;
    }
    const key_t key = ReadKey(fd);
    const int nErr = errno;
    close(fd);
    errno = nErr;
    return key;
}

int StandaloneMain(int a_argc, char** a_argv)
{
    try {
        ULOG_FN(LOGLEVEL_ERROR, kLauncherFn, "Launching Standalone Client...");
        signal(SIGTERM, SIG_DFL);
        signal(SIGSEGV, SIG_DFL);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0)
            LAUNCHER_THROW("pipe failed. errno=%d. Reason '%s'.", errno, strerror(errno));
        fflush(nullptr); // the child must not print the front end's buffered output again
        const pid_t pid = fork();
        if (pid < 0) {
            const int nErr = errno;
            close(fds[0]);
            close(fds[1]);
            LAUNCHER_THROW("fork failed. errno=%d. Reason '%s'.", nErr, strerror(nErr));
        }
        if (pid == 0) {
            close(fds[0]);
            RunClient(a_argc, a_argv, fds[1]);
        }
        close(fds[1]);
        struct ReadEnd {
            int fd;
            ~ReadEnd() { close(fd); }
        } readEnd{fds[0]};
        ULOG_FN(LOGLEVEL_ERROR, kLauncherFn, "Waiting for starting Standalone Client...");
        pollfd pfd{readEnd.fd, POLLIN, 0};
        int rc;
        do {
            rc = poll(&pfd, 1, kStandaloneStartTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0 || (pfd.revents & (POLLERR | POLLNVAL)) != 0)
            LAUNCHER_THROW("Waiting Standalone Client response error. poll.revents = 0x%x errno=%d. Reason '%s'.",
                           static_cast<unsigned>(pfd.revents), errno, strerror(errno));
        if (rc == 0)
            LAUNCHER_THROW("Standalone Client startup timeout.");
        StandaloneStartReply reply{0, 0};
        ssize_t n;
        do {
            n = read(readEnd.fd, &reply, sizeof(reply));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            LAUNCHER_THROW("Error reading Standalone Client response. errno=%d. Reason '%s'.", errno, strerror(errno));
        if (n != static_cast<ssize_t>(sizeof(reply)) || reply.pid != pid) {
            waitpid(pid, nullptr, WNOHANG);
            LAUNCHER_THROW("Wrong responce received from Standalone Client. size=%d[%d], pid=%d[%d].",
                           static_cast<int>(n), static_cast<int>(sizeof(reply)), reply.pid, pid);
        }
        if (reply.key != 0) {
            ULOGF(LOGLEVEL_ERROR, "Standalone Client started. pid=%d, ipc=%d.", reply.pid, reply.key);
        } else {
            ULOG_FN(LOGLEVEL_ERROR, kLauncherFn, "Standalone Client already running.");
            waitpid(pid, nullptr, 0); // that child ends right after its reply
        }
        return 0;
    } catch (const UException& e) {
        ULOG_FN(LOGLEVEL_ERROR, kLauncherFn, "EXCEPTION caught: %1", e.GetErrorMessage());
        return e.GetErrorCode();
    } catch (...) {
        ULOG_FN(LOGLEVEL_ERROR, kLauncherFn, "StandaloneMain[launcher] - EXCEPTION!!!");
        return -1;
    }
}

CStandaloneClient::~CStandaloneClient()
{
    if (m_pQueue)
        m_pQueue->Close();
    m_pSession.reset();
}

bool CStandaloneClient::InitInstance(StandaloneStartReply& a_reply, int a_fdLock)
{
    setUserAgent(kStandaloneUserAgent);
    m_pQueue = std::make_unique<IPCMessageQueue>();
    // A queue left by an earlier process of this user is reused.
    m_nKey = a_fdLock >= 0 ? ReadKey(a_fdLock) : -1;
    if (m_nKey != -1 && !m_pQueue->Open(m_nKey))
        m_nKey = -1;
    if (m_nKey == -1) {
        ULOG_FN(LOGLEVEL_STANDARD, kInitFn, "Unable to open IPCMessageQueue, try to create new one...");
        bool bCreated = false;
        for (int i = 0; i < 64 && !bCreated; ++i) {
            m_nKey = RandomKey();
            bCreated = m_pQueue->Create(m_nKey, 0600);
            if (!bCreated && m_pQueue->GetErrno() != EEXIST)
                break;
        }
        if (!bCreated) {
            const int nErr = m_pQueue->GetErrno();
            ULOG_FN(LOGLEVEL_ERROR, kInitFn, "%1",
                    CString(CString::FORMAT, "Unable to create IPCMessageQueue, key=0x%x. errno=%d. Reason '%s'",
                            static_cast<unsigned>(m_nKey), nErr, strerror(nErr)));
            m_pQueue.reset();
            return false;
        }
        if (a_fdLock >= 0 && !WriteKey(a_fdLock, m_nKey)) {
            const int nErr = errno;
            ULOG_FN(LOGLEVEL_ERROR, kInitFn, "%1",
                    CString(CString::FORMAT, "Unable to generate IPC identifier. errno=%d. Reason '%s'", nErr,
                            strerror(nErr)));
            m_pQueue->Close();
            m_pQueue.reset();
            return false;
        }
    }
    srand(static_cast<unsigned>(time(nullptr)));
    a_reply.pid = getpid();
    a_reply.key = static_cast<int32_t>(m_nKey);
    return true;
}

int CStandaloneClient::StandaloneProc()
{
    IPCMessage msg(IPCMessage::TYPE_REQUEST);
    while (!isQuitting()) {
        if (m_pQueue && m_pQueue->Get(msg, false, IPCMessage::TYPE_REQUEST)) {
            if (m_bFirstRequest) {
                m_bFirstRequest = false;
                // Replies that nobody took (left by an earlier process): every type but requests.
                IPCMessage lost(0);
                while (m_pQueue->Get(lost, false, IPCMessage::TYPE_REQUEST, true))
                    ULOG_FN(LOGLEVEL_ERROR, kProcFn, "%1",
                            CString(CString::FORMAT, "Lost message from CLI (%d) ", lost.GetSize()));
            }
            ServeRequest(msg);
        }
        if (isQuitting())
            break;
        sleep(1);
    }
    // The last reply must reach its front end before the queue goes with this process.
    for (int i = 0; m_pQueue && i < kFinalReplyWaitMs / 100 && m_pQueue->GetCount() > 0; ++i)
        usleep(100 * 1000);
    return 0;
}

void CStandaloneClient::ServeRequest(IPCMessage& a_msg)
{
    UPropertyList props;
    props.fromString(a_msg.GetText());
    const int nCommand = a_msg.GetCommand();
    CString strReply;
    const int nResult = HandleCommand(nCommand, props, strReply);
    if (a_msg.GetNonBlock())
        return;
    const int nId = a_msg.GetId();
    if (nId <= IPCMessage::TYPE_REQUEST) {
        ULOG_FN(LOGLEVEL_ERROR, kProcFn, "%1", CString(CString::FORMAT, "Request without a reply address (%d).", nId));
        return;
    }
    a_msg.SetTag(nId);
    a_msg.SetResult(nResult);
    a_msg.SetText(FitReplyText(strReply));
    if (!m_pQueue->Post(a_msg, false))
        ULOG_FN(LOGLEVEL_ERROR, kProcFn, "Failed to post IPC message!");
}

CString CStandaloneClient::StatusBlock()
{
    CString str(CString::FORMAT, "Connection Status: %s\n",
                CSession::getSessionStateText(m_pSession->getState()).c_str());
    str += "Favorites Information:\n";
    str += "______________________\n";
    str += "fav-Id   fav-Type  fav-Status       fav-Name\n";
    str += m_pSession->getFavoritesTable();
    const CString strReasons = m_pSession->getFavoriteReasons();
    if (!strReasons.IsEmpty()) {
        str += '\n';
        str += strReasons;
    }
    return str;
}

int CStandaloneClient::HandleCommand(int a_nCommand, const UPropertyList& a_props, CString& a_strReply)
{
    a_strReply.Empty();
    int nResult = 0;
    // The event handler answers the coming logon and tunnels from the last start's list.
    if (a_nCommand == COMMAND_START)
        getMacEventHandler().setParams(a_props);
    if (m_pSession && a_nCommand == COMMAND_START) {
        const int nState = m_pSession->getState();
        if (nState == CSession::STATE_LOGGED_OUT || nState == CSession::STATE_LOGON_FAILED ||
            nState == CSession::STATE_TIMED_OUT) {
            nResult = m_pSession->Stop();
            m_pSession.reset();
            if (nResult != 0)
                return nResult;
        }
    }
    const bool bById = a_props.isVarSet("FAVORITE_ID");
    const bool bByName = !bById && a_props.isVarSet("FAVORITE_NAME");
    const int nId = a_props.getVarAsInt("FAVORITE_ID");
    const CString strName = a_props.getVar("FAVORITE_NAME");
    CFavorite* pFav = nullptr;
    if (m_pSession) {
        if (bById) {
            pFav = m_pSession->findFavorite(nId, nullptr);
            if (pFav == nullptr) {
                a_strReply =
                    StrFormat("Favorite ID not found. %1").arg(getResultText(CLI_RESULT_UNKNOWN_FAVORITE)).str();
                return CLI_RESULT_UNKNOWN_FAVORITE;
            }
        } else if (bByName) {
            pFav = m_pSession->findFavorite(0, strName);
            if (pFav == nullptr) {
                a_strReply =
                    StrFormat("Favorite name not found. %1").arg(getResultText(CLI_RESULT_UNKNOWN_FAVORITE)).str();
                return CLI_RESULT_UNKNOWN_FAVORITE;
            }
        }
    }
    const bool bNamed = bById || bByName;
    switch (a_nCommand) {
    case COMMAND_START:
        if (!m_pSession) {
            m_pSession = std::make_unique<CSession>(1, a_props);
            nResult = m_pSession->StartSession();
            if (nResult == 0)
                nResult = CLI_RESULT_IN_PROGRESS;
            else
                m_pSession.reset();
            a_strReply = getResultText(nResult);
        } else if (!bNamed) {
            ULOG_FN(LOGLEVEL_ERROR, "StandaloneMain[daemon]", "Session exists wrong fav ID\n");
            nResult = CLI_RESULT_NO_FAVORITE;
            a_strReply = "Connection already exists. Please specify favorite name/ID to open.\n\n";
            a_strReply += StatusBlock();
        } else {
            nResult = m_pSession->openFavorite(bById ? nId : 0, bById ? "" : strName.c_str());
            a_strReply = getResultText(nResult);
        }
        break;
    case COMMAND_INFO:
        if (pFav != nullptr) {
            nResult = pFav->getState();
            a_strReply = "Favorites Information:\n";
            a_strReply += "______________________\n";
            a_strReply += "fav-Id\t fav-Type  fav-Status\t\tfav-Name\n";
            a_strReply += pFav->getListLine();
            const CString strReason = pFav->getReasonLine();
            if (!strReason.IsEmpty()) {
                a_strReply += '\n';
                a_strReply += strReason;
            }
        } else if (m_pSession) {
            nResult = m_pSession->getState();
            if (nResult == CSession::STATE_LOGON_FAILED || nResult == CSession::STATE_LOGGED_OUT) {
                a_strReply.Format("Connection Status: %s\n", CSession::getSessionStateText(nResult).c_str());
                a_strReply += m_pSession->getErrorText();
            } else {
                a_strReply = StatusBlock();
                if (nResult == CSession::STATE_ESTABLISHED)
                    m_pSession->appendExtendedInfo(a_strReply);
            }
        } else {
            nResult = CLI_RESULT_SESSION_NOT_FOUND;
            a_strReply = getResultText(nResult);
        }
        break;
    case COMMAND_STOP:
        if (m_pSession && !bNamed) {
            const int nState = m_pSession->getState();
            nResult = m_pSession->Stop();
            // A logon that never succeeded left nothing to disconnect.
            if (nState == CSession::STATE_NOT_ACTIVE || nState == CSession::STATE_LOGON_IN_PROGRESS ||
                nState == CSession::STATE_LOGON_FAILED)
                a_strReply = "No session was established. Client stopped.\n";
            else if (nResult == 0)
                a_strReply = "Disconnected successfully\n";
            else
                a_strReply = LogoutFailureText(m_pSession->getLogoutError());
            if (const char* repaired = TundRepairResultText(m_pSession->getRepairResult()))
                a_strReply = repaired + a_strReply;
            m_pSession.reset();
            m_bQuit = true;
        } else if (m_pSession) {
            nResult = m_pSession->closeFavorite(bById ? nId : 0, bById ? "" : strName.c_str());
            a_strReply = m_pSession->getFavoritesTable();
        } else if (!bNamed) {
            m_bQuit = true; // nothing left to serve
        }
        break;
    default:
        nResult = CLI_RESULT_UNKNOWN_PARAMETER;
        a_strReply = getResultText(nResult);
        break;
    }
    return nResult;
}
