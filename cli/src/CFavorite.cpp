#include <cli/CFavorite.h>

#include <cli/CSession.h>
#include <cli/ResultCodes.h>

#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <tunnel/UTarn.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kLaunchFn[] = "TundHandler::LaunchTund";

} // namespace

CFavorite::CFavorite(int a_nId, const char* a_pszName, const char* a_pszParams, CSession* a_pSession)
    : m_nId(a_nId), m_strName(a_pszName), m_strParams(a_pszParams), m_pSession(a_pSession)
{
}

CFavorite::~CFavorite()
{
    if (isOpened()) {
        const int rc = CloseTunnel();
        if (rc != 0)
            ULOG(LOGLEVEL_ERROR, "Favorite termination failed %1.", CLI_RESULT_FAVORITE_FAILED);
    }
    Shutdown(); // the poll thread calls this object's reports
}

int CFavorite::getState()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nState;
}

void CFavorite::setState(int a_nState)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nState = a_nState;
}

int CFavorite::getErrorCode()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nErrorCode;
}

void CFavorite::fetchConnectionParams()
{
    setState(STATE_RETRIEVING_INFO);
    UPropertyList logon;
    m_pSession->getLogonParams(logon);
    UPropertyList props;
    const int rc = GetTarnConnectionParams(logon.getVar("HOST"), logon.getVarAsUInt("PORT"), logon.getVar("SESSION_ID"),
                                           m_strParams, props, 0);
    ULOG(LOGLEVEL_STANDARD, "GetTarnConnectionParams() = %1, favorite %2.", rc, m_nId);
    if (rc != 0) {
        setState(STATE_NOT_ACTIVE);
        return;
    }
    for (const auto& key : kCopiedLogonKeys)
        if (key.toDaemon && logon.isVarSet(key.name))
            props.setVar(key.name, logon.getVar(key.name));
    // The daemon opens the tunnel with the portal session; a portal that does not repeat it in
    // the favourite's parameters gets the session's own.
    bool bHasSession = false;
    for (int i = 0; i < props.getCount() && !bHasSession; ++i)
        bHasSession = props.getNameByIndex(i).CompareNoCase("SESSION_ID") == 0;
    if (!bHasSession)
        props.setVar("SESSION_ID", logon.getVar("SESSION_ID"));
    std::lock_guard<std::mutex> lock(m_lock);
    m_connectionProps = props;
    m_nState = STATE_AVAILABLE;
}

int CFavorite::open()
{
    if (isOpened())
        return CLI_RESULT_FAVORITE_OPEN;
    std::unique_ptr<UPropertyList> pList;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nErrorCode = 0;
        m_strDetails.Empty();
        m_strProxy.Empty();
        for (auto& n : m_nCounters)
            n = 0;
        pList = std::make_unique<UPropertyList>(m_connectionProps);
    }
    const int rc = OpenTunnel(pList.release()); // takes the list
    if (rc == 0)
        return 0;
    // The reasons the session and --info report; the caller still sees 339.
    if (rc == -3 || rc == kTundConfigurationTooLarge) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nErrorCode = rc == -3 ? CLI_RESULT_TUND_NOT_INSTALLED : CLI_RESULT_TUND_CONFIG_TOO_LARGE;
    }
    return rc == -2 ? CLI_RESULT_ALREADY_RUNNING : CLI_RESULT_FAVORITE_FAILED;
}

void CFavorite::LaunchTund(CString a_strConfig, int a_nClose)
{
    if (a_nClose) {
        TundHandler::LaunchTund(a_strConfig, a_nClose);
        return;
    }
    TundCheckBeforeLaunch();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        UTHROW(-6, "EXCEPTION - %s", "TunnelService, Pipe creation failed");
    // Everything the child needs is ready before the fork: it runs only exec-safe calls.
    char szPath[] = "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin/Contents/Helpers/tund";
    static_assert(sizeof szPath == std::char_traits<char>::length(tund_paths::kExecutable) + 1);
    char* argv[] = {szPath, nullptr};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        UTHROW(-6, "EXCEPTION - %s", "TunnelService, fork() failed");
    }
    if (pid == 0) {
        close(fds[1]);
        if (dup2(fds[0], STDIN_FILENO) < 0)
            _exit(255);
        if (fds[0] != STDIN_FILENO)
            close(fds[0]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(szPath, argv);
        _exit(255);
    }
    close(fds[0]);
    const ssize_t written = TundWriteConfiguration(fds[1], a_strConfig);
    const int nWriteErrno = errno;
    close(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        UTHROW(-6, "EXCEPTION - %s", "falied to start tund");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        UTHROW(-3, "EXCEPTION - %s", "tund not installed");
    if (written != a_strConfig.GetLength())
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "TunnelService, Cannot write the configuration to TunnelServer, %1",
                strerror(written < 0 ? nWriteErrno : EIO));
}

void CFavorite::tunnelConnecting()
{
    setState(STATE_CONNECTING);
}
void CFavorite::tunnelConnected()
{
    setState(STATE_ESTABLISHED);
}
void CFavorite::tunnelReconnecting()
{
    setState(STATE_RECONNECTING);
}

void CFavorite::tunnelDisconnected(int a_nCode)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nState = STATE_DISCONNECTED;
    m_nErrorCode = a_nCode;
}

void CFavorite::tunnelError(int a_nCode)
{
    tunnelDisconnected(a_nCode);
}

void CFavorite::tunnelStatistics(long long a_n1, long long a_n2, long long a_n3, long long a_n4)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nCounters[0] = static_cast<UINT64>(a_n1);
    m_nCounters[1] = static_cast<UINT64>(a_n2);
    m_nCounters[2] = static_cast<UINT64>(a_n3);
    m_nCounters[3] = static_cast<UINT64>(a_n4);
}

void CFavorite::tunnelDetails(CString& a_str)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_strDetails = a_str;
}

void CFavorite::tunnelProxy(CString& a_str)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_strProxy = a_str;
}

CString CFavorite::getFavoriteStateText(int a_nState)
{
    switch (a_nState) {
    case STATE_NOT_ACTIVE:
        return "not active";
    case STATE_RETRIEVING_INFO:
        return "retrieving info";
    case STATE_AVAILABLE:
        return "available";
    case STATE_CONNECTING:
        return "connecting";
    case STATE_ESTABLISHED:
        return "established";
    case STATE_RECONNECTING:
        return "reconnecting";
    case STATE_DISCONNECTED:
        return "disconnected";
    default:
        return StrFormat("Uknown state = %1").arg(a_nState).str();
    }
}

bool CFavorite::isLaunchReason(int a_nCode)
{
    return a_nCode == CLI_RESULT_TUND_NOT_INSTALLED || a_nCode == CLI_RESULT_TUND_CONFIG_TOO_LARGE;
}

CString CFavorite::getReasonLine()
{
    int nState, nCode;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        nState = m_nState;
        nCode = m_nErrorCode;
    }
    // 0 is the daemon stopped on request: nothing to explain.
    if (nCode == 0)
        return CString();
    if (isLaunchReason(nCode))
        return StrFormat("fav-Id %1 not opened: %2").arg(m_nId).arg(CSession::getSessionErrorText(nCode)).str();
    if (nState != STATE_DISCONNECTED)
        return CString();
    return StrFormat("fav-Id %1 disconnected: %2 (tunnel error %3)")
        .arg(m_nId)
        .arg(getTundErrorDescription(nCode))
        .arg(nCode)
        .str();
}

CString CFavorite::getListLine()
{
    return CString(CString::FORMAT, "%-8d %-10s %-15s %-s", m_nId, "vpn", getFavoriteStateText(getState()).c_str(),
                   m_strName.c_str());
}

void CFavorite::appendDetail(CString& a_strOut, const CString& a_strDetails, const char* a_pszLabel,
                             const char* a_pszKey)
{
    a_strOut += a_pszLabel;
    // Whole keys only: "X-VPN-client-IP" must not take the line of "X-VPN-client-IPv6".
    const int nKeyLength = static_cast<int>(std::strlen(a_pszKey));
    auto isKeyChar = [](char a_ch) {
        return std::isalnum(static_cast<unsigned char>(a_ch)) != 0 || a_ch == '-' || a_ch == '_';
    };
    auto isWhole = [&](int a_nAt) {
        const int nAfter = a_nAt + nKeyLength;
        return (a_nAt == 0 || !isKeyChar(a_strDetails[a_nAt - 1])) &&
               (nAfter >= a_strDetails.GetLength() || !isKeyChar(a_strDetails[nAfter]));
    };
    int nKey = a_strDetails.Find(a_pszKey);
    while (nKey >= 0 && !isWhole(nKey))
        nKey = a_strDetails.Find(a_pszKey, nKey + 1);
    if (nKey <= 0)
        return;
    const int nStart = nKey + nKeyLength + 1;
    if (nStart > a_strDetails.GetLength())
        return;
    const int nEnd = a_strDetails.Find('\n', nStart);
    a_strOut += nEnd < 0 ? a_strDetails.Mid(nStart) : a_strDetails.Mid(nStart, nEnd - nStart);
    a_strOut += '\n';
}

CString CFavorite::getDetailsText()
{
    CString strDetails, strProxy;
    UINT64 counters[4];
    {
        std::lock_guard<std::mutex> lock(m_lock);
        strDetails = m_strDetails;
        strProxy = m_strProxy;
        std::memcpy(counters, m_nCounters, sizeof counters);
    }
    CString str;
    if (strDetails.IsEmpty())
        return str;
    static const char* const kDetails[][2] = {
        {"Tunnel Port:                    ", "TunnelPort"},
        {"Tunnel Protocol:                ", "TunnelTransportProto"},
        {"Tunnel Security Protocol:       ", "TunnelTransportSecurityProto"},
        {"Tunnel Cipher Strength:         ", "TunnelTransportSecurityCipherStrengthInt"},
        {"Tunnel Hash Algorithm:\t        ", "TunnelTransportSecurityHashAlgo"},
        {"Tunnel Cipher Algorithm:        ", "TunnelTransportSecurityCipherAlgo"},
        {"Tunnel PKI Algorithm:           ", "TunnelTransportSecurityExchAlgo"},
        {"Tunnel Client IPv4 Address:     ", "X-VPN-client-IP"},
        {"Tunnel Client IPv6 Address:     ", "X-VPN-client-IPv6"},
        {"Tunnel Server IPv4 Address:     ", "X-VPN-server-IP"},
        {"Tunnel Server IPv6 Address:     ", "X-VPN-server-IPv6"},
        {"Tunnel GZip Compression:        ", "NegotiateGZIPCompression"},
    };
    for (const auto& detail : kDetails)
        appendDetail(str, strDetails, detail[0], detail[1]);
    str.AppendFormat("Tunnel Bytes In:                %llu\n", static_cast<unsigned long long>(counters[2]));
    str.AppendFormat("Tunnel Bytes In (Low):          %llu\n", static_cast<unsigned long long>(counters[0]));
    str.AppendFormat("Tunnel Bytes Out:               %llu\n", static_cast<unsigned long long>(counters[3]));
    str.AppendFormat("Tunnel Bytes Out (Low):         %llu\n", static_cast<unsigned long long>(counters[1]));
    str += strProxy;
    return str;
}
