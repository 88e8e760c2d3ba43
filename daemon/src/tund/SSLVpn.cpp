// The daemon object: construction with the fork of the front end, the start properties, the
// signal self-pipe, the relay between the channels and the error file.
#include <daemon/tund/SSLVpn.h>
#include <daemon/proxy/TunnelEventHandler.h>
#include <daemon/proxy/UserCACertificates.h>

#include <daemon/tund/TundPaths.h>
#include <daemon/tund/TundStartup.h>
#include <daemon/tund/UPluginTundProxy.h>

#include <base/HostAddress.h>
#include <base/LaunchingUser.h>
#include <base/UErrorLog.h>
#include <base/strings.h>
#include <base/UException.h>
#include <platform/auxiliary.h>
#include <tunnel/IUEventHandler.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// One pair for the whole process: the handler may touch nothing else.
int g_signalPipe[2] = {-1, -1};
// The log file, opened once more for the fault handler, which cannot use the log object.
int g_hFaultLog = -1;

bool IsFaultSignal(int a_nSignal)
{
    return a_nSignal == SIGSEGV || a_nSignal == SIGBUS || a_nSignal == SIGILL || a_nSignal == SIGFPE;
}

// Async-signal-safe hexadecimal text of a value.
size_t HexText(unsigned long a_nValue, char* a_pOut)
{
    char digits[2 * sizeof(unsigned long)];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[a_nValue & 0xf];
        a_nValue >>= 4;
    } while (a_nValue != 0 && n < sizeof(digits));
    for (size_t i = 0; i < n; ++i)
        a_pOut[i] = digits[n - 1 - i];
    return n;
}

// A fault signal re-runs the faulting instruction once the handler returns: queueing it would
// repeat forever. The line is written and the process ends at once (no restore, as for any
// crash; the pid file stays for the launcher to find a dead pid).
void FaultExit(int a_nSignal, const siginfo_t* a_pInfo)
{
    if (g_hFaultLog >= 0) {
        char line[128];
        const char prefix[] = "1,,,SSLVpn::ReadSignal(), failed at addr 0x";
        size_t n = sizeof(prefix) - 1;
        std::memcpy(line, prefix, n);
        n += HexText(reinterpret_cast<unsigned long>(a_pInfo != nullptr ? a_pInfo->si_addr : nullptr), line + n);
        const char middle[] = ", signal ";
        std::memcpy(line + n, middle, sizeof(middle) - 1);
        n += sizeof(middle) - 1;
        if (a_nSignal >= 10)
            line[n++] = static_cast<char>('0' + a_nSignal / 10);
        line[n++] = static_cast<char>('0' + a_nSignal % 10);
        line[n++] = '\n';
        ssize_t rc = ::write(g_hFaultLog, line, n);
        (void)rc;
    }
    _exit(255);
}

extern "C" void TundSignalHandler(int a_nSignal, siginfo_t* a_pInfo, void*)
{
    if (IsFaultSignal(a_nSignal))
        FaultExit(a_nSignal, a_pInfo);
    int nSavedErrno = errno;
    // Non-blocking: a full pipe drops the record instead of stopping the process.
    ssize_t rc = ::write(g_signalPipe[1], a_pInfo, sizeof(siginfo_t));
    (void)rc;
    errno = nSavedErrno;
}

void CloseBoth(int* a_pPipe)
{
    for (int i = 0; i < 2; ++i)
        if (a_pPipe[i] >= 0) {
            ::close(a_pPipe[i]);
            a_pPipe[i] = -1;
        }
}

// Closes every descriptor above 2 but the two given (a_nKeepA < a_nKeepB).
void CloseOtherDescriptors(int a_nKeepA, int a_nKeepB)
{
    if (a_nKeepA > a_nKeepB)
        std::swap(a_nKeepA, a_nKeepB);
    auto closeRange = [](int a_nFirst, int a_nLast) {
        if (a_nFirst <= a_nLast)
            ::close_range(static_cast<unsigned>(a_nFirst), static_cast<unsigned>(a_nLast), 0);
    };
    closeRange(3, a_nKeepA - 1);
    closeRange(a_nKeepA + 1, a_nKeepB - 1);
    if (a_nKeepB + 1 > 2)
        ::close_range(static_cast<unsigned>(a_nKeepB + 1), ~0U, 0);
}

// The front-end process. It never returns and never unwinds the daemon's objects: their
// destructors belong to the daemon (they would remove its files and proxy state).
[[noreturn]] void RunFrontEnd(int* a_pFrontEndPipe, int* a_pDaemonPipe, int a_nBrowserPid, IPCPacket* a_pPacket)
{
    int nStatus = 0;
    try {
        if (errorLog != nullptr)
            errorLog->Close();
        // The daemon's other descriptors (the start pipe, route sockets) are not the front end's.
        CloseOtherDescriptors(a_pDaemonPipe[0], a_pFrontEndPipe[1]);
        OpenTundLog(TUND_PROXY_LOG_FILE);
        LogTundBanner("[StartPluginHandler]", false);
        ::signal(SIGPIPE, SIG_IGN);
        int handles[2] = {a_pDaemonPipe[0], a_pFrontEndPipe[1]};
        UPluginTundProxy proxy(handles, static_cast<unsigned>(a_nBrowserPid), q7::system::GetLaunchingUser().uid);
        a_pPacket->type = 0;
        a_pPacket->cmd.command = '8';
        a_pPacket->cmd.value1 = static_cast<int64_t>(::getpid());
        a_pPacket->cmd.value2 = 0;
        IPCWritePacket(a_pFrontEndPipe[1], a_pPacket);
        proxy.Open();
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
        nStatus = e.GetErrorCode() & 0xff;
    } catch (...) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
        nStatus = 255;
    }
    if (errorLog != nullptr)
        errorLog->Close();
    _exit(nStatus);
}

} // namespace

SSLVpn::SSLVpn(int a_nBrowserPid)
{
    OPENSSL_init_ssl(0, nullptr);
    SSL_load_error_strings();
    std::memset(m_relayBuffer, 0, sizeof(m_relayBuffer));
    Open(a_nBrowserPid);
}

SSLVpn::~SSLVpn()
{
    m_pDevice.reset();
    ClosePipes();
}

void SSLVpn::ClosePipes()
{
    if (m_hFromFrontEnd >= 0)
        ::close(m_hFromFrontEnd);
    if (m_hToFrontEnd >= 0)
        ::close(m_hToFrontEnd);
    m_hFromFrontEnd = m_hToFrontEnd = -1;
}

void SSLVpn::Open(int a_nBrowserPid)
{
    int frontEndPipe[2] = {-1, -1};
    int daemonPipe[2] = {-1, -1};
    if (::pipe2(frontEndPipe, O_CLOEXEC) != 0 || ::pipe2(daemonPipe, O_CLOEXEC) != 0) {
        int err = errno;
        CloseBoth(frontEndPipe);
        CloseBoth(daemonPipe);
        UTHROW(11, "EXCEPTION - %s", SFormat("pipe() failed (%s)", std::strerror(err)).GetString());
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        CloseBoth(frontEndPipe);
        CloseBoth(daemonPipe);
        UTHROW(11, "EXCEPTION - %s", SFormat("fork() failed (%s)", std::strerror(err)).GetString());
    }
    if (pid == 0) {
        // The lock says "a daemon runs": the front end outliving a killed daemon must not hold it.
        if (m_nLockFd >= 0)
            ::close(m_nLockFd);
        RunFrontEnd(frontEndPipe, daemonPipe, a_nBrowserPid, &m_packet);
    }

    m_frontEndPid = pid;
    ::close(frontEndPipe[1]);
    ::close(daemonPipe[0]);
    m_hFromFrontEnd = frontEndPipe[0];
    m_hToFrontEnd = daemonPipe[1];
    try {
        IPCWaitData(m_hFromFrontEnd, IPC_START_TIMEOUT_MS);
        IPCReadPacket(m_hFromFrontEnd, &m_packet);
        if (m_packet.type != 0 || m_packet.cmd.command != '8' || m_packet.cmd.value1 != m_frontEndPid)
            UTHROW(11, "EXCEPTION - %s", "plugin handler failed to start!");
    } catch (...) {
        // No daemon object will exist: its front end and pipes go with the failed start.
        ClosePipes();
        ::kill(m_frontEndPid, SIGKILL);
        ::waitpid(m_frontEndPid, nullptr, 0);
        throw;
    }
}

int SSLVpn::SetProperties(UPropertyList a_properties)
{
    m_startProps = a_properties;
    CString strHost = m_startProps.getVar("tunnel_host0");
    if (strHost.GetLength() > 2 && strHost.GetAt(0) == '[' && strHost.GetAt(strHost.GetLength() - 1) == ']')
        m_startProps.setVar("tunnel_host0", strHost.Mid(1, strHost.GetLength() - 2));

    CString strPreferred = m_startProps.getVar("tunnel_host_ip");
    int nType = HostAddressType::Parse(strPreferred);
    // The host name with its address: the handler's cache maps the one to the other (an event
    // without the address would be refused by it and end the start).
    if ((nType == HostAddressType::IPV4 || nType == HostAddressType::IPV6) &&
        uEventHandlerSetPreferredIPForHostName(g_puEventHandler, m_startProps.getVar("tunnel_host0"), strPreferred) ==
            0)
        ULOG_FN(LOGLEVEL_EXTENDED, "SSLVpn::SetProperties", "%1, %2, %3", "Using preferred ip for hostname",
                m_startProps.getVar("tunnel_host0"), strPreferred);

    CString strVersion = m_startProps.getVar("version");
    int nDot = strVersion.Find('.');
    if (nDot <= 0)
        return 1;
    int nMajor = std::atoi(strVersion.Left(nDot));
    if (nMajor > 2)
        return 1;
    if (nMajor == 2 && std::atoi(strVersion.Mid(nDot + 1)) > 10)
        return 1;

    UPropertyList& routing = m_routing.m_properties;
    routing.setVar("HOST", m_startProps.getVar("tunnel_host0"));
    routing.setVar("PORT", m_startProps.getVar("tunnel_port0"));
    if (m_startProps.getVar("usedefaultgateway0") == "ON" && m_startProps.getVar("splittunneling0").IsEmpty() &&
        m_startProps.getVar("allowlocalsubnetaccess0").IsEmpty()) {
        m_startProps.setVar("splittunneling0", "2");
        m_startProps.setVar("allowlocalsubnetaccess0", "1");
    }
    bool bDefault = m_startProps.getVarAsInt("splittunneling0", 0) == 2 &&
                    m_startProps.getVarAsInt("allowlocalsubnetaccess0", 0) == 1;
    routing.setVar("UseDefaultGateway", bDefault ? "ON" : "OFF");
    static const char* const kCopies[][2] = {{"AllowLocalSubnetAccess", "allowlocalsubnetaccess0"},
                                             {"AllowLocalDHCPAccess", "allowlocaldhcpaccess0"},
                                             {"AllowLocalDNSServersAccess", "allowlocaldnsserversaccess0"},
                                             {"LAN", "lan0"},
                                             {"ExcludeSubnets", "excludesubnets0"},
                                             {"EnforceRouteTable", "enforceroutetable0"}};
    for (const auto& copy : kCopies)
        routing.setVar(copy[0], m_startProps.getVar(copy[1]));

    if (m_startProps.getVar("enforceroutetable0") == "ON")
        m_bEnforceRouteTable = true;
    m_bSplitTunneling2 = m_startProps.getVarAsInt("splittunneling0", 0) == 2;
    m_bAllowLocalSubnet = m_startProps.getVarAsInt("allowlocalsubnetaccess0", 0) == 1;
    m_bPacIgnoreError = m_startProps.getVar("pacignoreerror0").CompareNoCase("yes") == 0;

    // The CA the launching user named besides the system store, read once with that user's
    // rights; an unreadable one only costs its certificates (the gateway then fails the check).
    std::string strUserCA;
    CString strWhere;
    const int nCAError = ReadUserCACertificates(m_startProps.getVar(kCACertFileKey), m_startProps.getVar(kCACertDirKey),
                                                strUserCA, strWhere);
    if (nCAError != 0)
        ULOG_FN(LOGLEVEL_ERROR, "SSLVpn::SetProperties", "%1, %2, %3", "Cannot read the user's CA certificates",
                strWhere, std::strerror(nCAError));
    if (!strUserCA.empty())
        ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::SetProperties", "%1, %2", "CA certificates of the user, bytes",
                static_cast<unsigned long long>(strUserCA.size()));
    GetTunnelEventHandler()->SetUserCACertificates(strUserCA);

    if (errorLog != nullptr && errorLog->GetLogLevel() != 0) {
        for (int i = 0; i < m_startProps.getCount(); ++i) {
            CString strName = m_startProps.getNameByIndex(i);
            CString strValue = m_startProps.getValByIndex(i);
            if (IsSecretProperty(strName))
                ULOG_FN(LOGLEVEL_ERROR, "SSLVpn::SetProperties()", "%1, %2, %3", strName, SecretTail(strValue), 0);
            else
                ULOG_FN(LOGLEVEL_ERROR, "SSLVpn::SetProperties()", "%1, %2, %3", strName, strValue,
                        m_startProps.getVarAsInt(strName, 0));
        }
    }
    return 0;
}

void SSLVpn::SetupSignalHandler()
{
    if (g_signalPipe[0] < 0) {
        if (::pipe2(g_signalPipe, O_CLOEXEC) != 0)
            UTHROW(11, "EXCEPTION - %s", SFormat("pipe() failed (%s)", std::strerror(errno)).GetString());
        ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    if (g_hFaultLog < 0)
        g_hFaultLog = ::open(TUND_LOG_FILE, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_sigaction = TundSignalHandler;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // Every standard signal; those that cannot be caught keep their default.
    for (int nSignal = 1; nSignal < SIGRTMIN && nSignal < 32; ++nSignal)
        ::sigaction(nSignal, &action, nullptr);
}

int SSLVpn::SignalHandle()
{
    return g_signalPipe[0];
}

void SSLVpn::ReadSignal()
{
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    ssize_t rc = ::read(g_signalPipe[0], &info, sizeof(info));
    (void)rc;
    ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::ReadSignal()", "%1, %2, %3, %4", "signal was catched", info.si_signo,
            info.si_code, static_cast<int>(info.si_pid));
    switch (info.si_signo) {
    case SIGILL:
    case SIGFPE:
    case SIGBUS:
    case SIGSEGV:
        ULOGF(LOGLEVEL_ERROR, "failed at addr 0x%lx", reinterpret_cast<unsigned long>(info.si_addr));
        _exit(255);
    case SIGPIPE:
        break;
    case SIGTERM:
        UTHROW(0, "EXCEPTION - %s", "NA was terminated by user");
    case SIGCHLD:
        ReapLaunchedApps();
        break;
    default:
        UTHROW(14, "EXCEPTION - %s", SFormat("FATAL: signal '%d' received", info.si_signo).GetString());
    }
}

int SSLVpn::ReapLaunchedApps()
{
    for (int i = 0; i < 20; ++i) {
        CString strPid = checkAppStatus();
        if (strPid.IsEmpty())
            return 2;
        m_launchedApps.setVar(strPid, "");
    }
    return 20;
}

void SSLVpn::RedirectData(IUChannel* a_pFrom, IUChannel* a_pTo, bool a_bLoop)
{
    if (!a_bLoop) {
        // The packets ready on utun go out together: gathered into one TLS record by the channel
        // below (each still framed and in PPP as before), up to a batch per pass of the main loop.
        a_pTo->IOControl(UChannelIOControlMsg::CORK_OUTPUT, 0, 0, nullptr);
        int nError = 0;
        for (int i = 0; i < kRelayBatchPackets && nError == 0; ++i) {
            const int n = a_pFrom->Read(m_relayBuffer, RELAY_BUFFER_SIZE);
            if (n < 0)
                nError = 20;
            else if (n > 0 && a_pTo->Write(m_relayBuffer, 0, n) < 0)
                nError = 19;
            if (n <= 0)
                break; // the device does not block: 0 once nothing waits
        }
        if (a_pTo->IOControl(UChannelIOControlMsg::UNCORK_OUTPUT, 0, 0, nullptr) < 0 && nError == 0)
            nError = 19;
        if (nError == 20)
            UTHROW(20, "EXCEPTION - %s", "Cannot read from Channel");
        if (nError == 19)
            UTHROW(19, "EXCEPTION - %s", "Cannot write to Channel");
        return;
    }
    for (;;) {
        int n = a_pFrom->Read(m_relayBuffer, RELAY_BUFFER_SIZE);
        if (n < 0)
            UTHROW(a_bLoop ? 18 : 20, "EXCEPTION - %s", "Cannot read from Channel");
        if (n > 0 && a_pTo->Write(m_relayBuffer, 0, n) < 0)
            UTHROW(a_bLoop ? 21 : 19, "EXCEPTION - %s", "Cannot write to Channel");
        // The tunnel is drained only while it holds data: a further read would block.
        if (!a_bLoop || n == 0 || a_pFrom->isAvailable(0) < 1)
            return;
    }
}

void SSLVpn::tundError(int a_nCode, const char* a_pszFormat, ...)
{
    char szMessage[1024];
    va_list args;
    va_start(args, a_pszFormat);
    std::vsnprintf(szMessage, sizeof(szMessage), a_pszFormat, args);
    va_end(args);
    ULOG_FN(LOGLEVEL_ERROR, "SSLVpn::tundError()", "%1, %2", szMessage, a_nCode);
    int fd = ::open(TUND_ERROR_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    FILE* pFile = ::fdopen(fd, "w");
    if (pFile == nullptr) {
        ::close(fd);
        return;
    }
    time_t now = ::time(nullptr);
    struct tm tmLocal;
    char szTime[16] = "";
    if (::localtime_r(&now, &tmLocal) != nullptr)
        std::strftime(szTime, sizeof(szTime), "%H:%M:%S", &tmLocal);
    std::fprintf(pFile, "%s  %s\n", szTime, szMessage);
    std::fclose(pFile);
}
