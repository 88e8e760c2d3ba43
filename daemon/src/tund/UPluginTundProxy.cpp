#include <daemon/tund/UPluginTundProxy.h>

#include <daemon/tund/HttpHeaderParsers.h>
#include <daemon/tund/LoopbackPeer.h>
#include <daemon/tund/TundPaths.h>

#include <base/CRFCBase64.h>
#include <base/SystemHelpers.h>
#include <base/UErrorLog.h>
#include <base/strings.h>
#include <base/UException.h>
#include <platform/auxiliary.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const short kPollEvents = POLLIN | POLLPRI | POLLERR;

const char* const kPollReply =
    "HTTP/1.1 200 OK\r\nDate: %s\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
    "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: %d\r\n\r\n%s";
const char* const kNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
    "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
const char* const kForbiddenReply =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
    "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
const char* const kBadRequestReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
    "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n";
const char* const kPacReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
    "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: %d\r\n\r\n";

const char* const kLoadedMessage = "&setloaded,%d&sslcreate,v1,SSL%%20VPN";

// A new front end waits this long for a port that the front end of the daemon before still
// holds while it hands out its final status; within the start waits of the daemon and of the
// first process, which both allow IPC_START_TIMEOUT_MS.
const int kBindWaitMs = IPC_START_TIMEOUT_MS - 500;
const int kBindRetryMs = 50;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Accept failures that belong to one connection (or pass), not to the listening socket.
bool IsTransientAcceptError(int a_nError)
{
    return a_nError == EINTR || a_nError == EAGAIN || a_nError == ECONNABORTED || a_nError == EPROTO ||
           a_nError == EPERM || a_nError == EMFILE || a_nError == ENFILE || a_nError == ENOBUFS || a_nError == ENOMEM;
}

} // namespace

UPluginTundProxy::UPluginTundProxy(int* a_pHandles, unsigned a_nLauncherPid, uid_t a_nOwnerUid)
    : m_hFromDaemon(a_pHandles[0]), m_hToDaemon(a_pHandles[1]), m_nLauncherPid(a_nLauncherPid), m_nOwnerUid(a_nOwnerUid)
{
    ULOG_EXT("UPluginTundProxy, browser pid", a_nLauncherPid);
    // The launcher, held from now on: its pid may name another process once it has ended.
    if (a_nLauncherPid != 0) {
        m_hLauncher = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(a_nLauncherPid), 0));
        if (m_hLauncher < 0)
            ULOG_STD("UPluginTundProxy, the launcher cannot be held", std::strerror(errno));
    }
    m_hListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_hListen < 0)
        UTHROW(-1, "EXCEPTION - %s, %s", "UPluginTundProxy, ERROR! Cannot create socket", std::strerror(errno));
    int on = 1;
    if (::setsockopt(m_hListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        ULOG_STD("UPluginTundProxy, setsockopt(SO_REUSEADDR) failed", std::strerror(errno));
    if (::setsockopt(m_hListen, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        ULOG_STD("UPluginTundProxy, setsockopt(TCP_NODELAY) failed", std::strerror(errno));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(TUND_CONTROL_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long long nBindUntil = NowMs() + kBindWaitMs;
    int nBound;
    bool bWaitLogged = false;
    while ((nBound = ::bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) != 0 && errno == EADDRINUSE &&
           NowMs() < nBindUntil) {
        if (!bWaitLogged)
            ULOG_STD("UPluginTundProxy, local port in use, waiting for it");
        bWaitLogged = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBindRetryMs));
    }
    if (nBound != 0) {
        int err = errno;
        ::close(m_hListen);
        m_hListen = -1;
        UTHROW(
            26, "EXCEPTION - %s",
            SFormat("UPluginTundProxy, ERROR! Cannot bind local port for reason '%s'", std::strerror(err)).GetString());
    }
    if (::listen(m_hListen, 5) != 0) {
        int err = errno;
        ::close(m_hListen);
        m_hListen = -1;
        UTHROW(
            26, "EXCEPTION - %s",
            SFormat("UPluginTundProxy, ERROR! Cannot listen address for reason '%s'", std::strerror(err)).GetString());
    }
}

UPluginTundProxy::~UPluginTundProxy()
{
    DropClients();
    if (m_hLauncher >= 0)
        ::close(m_hLauncher);
    m_tunnelDetails.removeAll();
    if (m_hListen >= 0) {
        ::shutdown(m_hListen, SHUT_RDWR);
        ::close(m_hListen);
    }
    m_queue.RemoveAll();
}

void UPluginTundProxy::Open()
{
    ULOG_EXT("enter");
    m_tLastClient = ::time(nullptr);
    bool bListening = true;
    std::vector<struct pollfd> fds;
    std::vector<int> ready;
    int nIdlePings = 0;
    int nIdlePasses = 0;
    int nPollFlag = 0;
    try {
        for (;;) {
            if (!bListening && ::time(nullptr) - m_tLastClient > 1)
                bListening = true;
            if (m_bDisconnected && m_queue.IsEmpty())
                break;
            // Listening socket, daemon pipe (left out once disconnected), then every connection
            // still waiting for its request.
            fds.clear();
            fds.push_back({m_hListen, static_cast<short>(bListening ? kPollEvents : 0), 0});
            fds.push_back({m_bDisconnected ? -1 : m_hFromDaemon, kPollEvents, 0});
            for (const PendingClient& client : m_clients)
                fds.push_back({client.hSocket, POLLIN, 0});
            int rc = ::poll(fds.data(), fds.size(), PollTimeoutMs());
            if (rc < 0 && errno != EINTR)
                UTHROW(26, "EXCEPTION - %s",
                       SFormat("ERROR! Read from input channel.  reason='%s'", std::strerror(errno)).GetString());
            if (m_nLauncherPid != 0 && !LauncherAlive() && !m_bDisconnected) {
                SendCommand('7', false, 0);
                UTHROW(22, "EXCEPTION - %s",
                       SFormat("ERROR! Browser process not found! pid=%d", m_nLauncherPid).GetString());
            }
            if (rc > 0) {
                // The connections polled in this pass, before any new one joins them.
                ready.clear();
                for (size_t i = 2; i < fds.size(); ++i)
                    if (fds[i].revents != 0)
                        ready.push_back(fds[i].fd);
                if (bListening && fds[0].revents != 0) {
                    if (fds[0].revents & (POLLERR | POLLNVAL))
                        UTHROW(26, "EXCEPTION - %s",
                               SFormat("ERROR! Cannot accept socket '%s'", std::strerror(errno)).GetString());
                    AcceptClient();
                }
                if (!m_bDisconnected && fds[1].revents != 0) {
                    if (fds[1].revents & (POLLERR | POLLNVAL))
                        UTHROW(26, "EXCEPTION - %s", "ERROR! Cannot read from command channel");
                    try {
                        TundDataCallBack();
                    } catch (const UBreakException&) {
                    } catch (const UException& e) {
                        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
                        if (e.GetErrorCode() < IPC_ERROR_WRITE || e.GetErrorCode() > IPC_ERROR_TIMEOUT)
                            throw;
                        m_bDisconnected = true;
                    }
                }
                for (int hClient : ready) {
                    bool bLauncher = false;
                    if (!TakeClient(hClient, &bLauncher))
                        continue;
                    PluginDataCallBack(hClient, &nPollFlag, bLauncher);
                    if (nPollFlag == 0)
                        bListening = false;
                    nIdlePings = 0;
                }
            }
            DropSilentClients();
            time_t now = ::time(nullptr);
            if (now - m_tLastClient > IDLE_TIMEOUT_S || m_bDisconnected) {
                bool bAlive = LauncherAlive();
                if (m_nLauncherPid != 0 && !bAlive)
                    UTHROW(22, "EXCEPTION - %s",
                           SFormat("ERROR! Browser process not found! pid=%d", m_nLauncherPid).GetString());
                if (nIdlePings == 0 && !m_bDisconnected) {
                    SendCommand('9', false, 0);
                    m_tLastClient = now;
                    ++nIdlePings;
                    continue;
                }
                if (!bAlive)
                    UTHROW(25, "EXCEPTION - %s", "ERROR! Disconnected by timeout");
                if (nIdlePasses++ > 3)
                    UTHROW(25, "EXCEPTION - %s", "ERROR! Disconnected by timeout. Launcher still running");
                ULOG_EXT("tund disconnected. waiting for client to quit.");
            }
        }
    } catch (const UBreakException&) {
    } catch (const UException&) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
    } catch (...) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
    }
    DropClients();
    if (m_hFromDaemon >= 0)
        ::close(m_hFromDaemon);
    if (m_hToDaemon >= 0)
        ::close(m_hToDaemon);
    m_hFromDaemon = m_hToDaemon = -1;
    ULOG_EXT("exit");
}

void UPluginTundProxy::AcceptClient()
{
    int hClient = ::accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (hClient < 0) {
        int err = errno;
        if (IsTransientAcceptError(err)) {
            ULOG_STD("Cannot accept socket", std::strerror(err));
            return;
        }
        UTHROW(26, "EXCEPTION - %s",
               SFormat("ERROR! Cannot accept socket reason '%s'", std::strerror(err)).GetString());
    }
    // Served: the launching user; root's PAC fetchers only with the PAC file (root's commands
    // only when root launched). Anyone else (another user's process, a page that a browser of
    // another user was made to load) is closed without a word.
    uid_t nPeer = 0;
    if (GetLoopbackPeerUid(hClient, &nPeer) != 0) {
        ULOG_STD("Refusing a client whose user is not known", std::strerror(errno));
        CloseClient(hClient);
        return;
    }
    if (nPeer != m_nOwnerUid && nPeer != 0) {
        ULOG_STD("Refusing a client of another user, uid", static_cast<unsigned>(nPeer));
        CloseClient(hClient);
        return;
    }
    m_tLastClient = ::time(nullptr);
    // A client that does not take its reply holds the front end for this long at most.
    struct timeval limit = {READ_TIMEOUT_S, 0};
    ::setsockopt(hClient, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (m_clients.size() >= MAX_CLIENTS) {
        ULOG_STD("Too many clients waiting, dropping the oldest", m_clients.size());
        CloseClient(m_clients.front().hSocket);
        m_clients.erase(m_clients.begin());
    }
    m_clients.push_back({hClient, NowMs() + READ_TIMEOUT_S * 1000LL, nPeer == m_nOwnerUid});
}

bool UPluginTundProxy::LauncherAlive() const
{
    if (m_nLauncherPid == 0)
        return true;
    if (m_hLauncher >= 0) {
        struct pollfd pfd = {m_hLauncher, POLLIN, 0};
        return ::poll(&pfd, 1, 0) == 0;
    }
    // A launcher that could not be held (or none known): a process that exists counts as alive
    // even when we may not signal it.
    return ::kill(static_cast<pid_t>(m_nLauncherPid), 0) == 0 || errno == EPERM;
}

bool UPluginTundProxy::TakeClient(int a_hSocket, bool* a_pbLauncher)
{
    auto it = std::find_if(m_clients.begin(), m_clients.end(),
                           [a_hSocket](const PendingClient& a_client) { return a_client.hSocket == a_hSocket; });
    if (it == m_clients.end())
        return false;
    *a_pbLauncher = it->bLauncher;
    m_clients.erase(it);
    return true;
}

void UPluginTundProxy::DropSilentClients()
{
    const long long now = NowMs();
    while (!m_clients.empty() && m_clients.front().nDeadlineMs <= now) {
        ULOG_ERROR("EXCEPTION caught: failed to read client request",
                   SFormat("Read timeout happened after %d seconds", static_cast<int>(READ_TIMEOUT_S)));
        CloseClient(m_clients.front().hSocket);
        m_clients.erase(m_clients.begin());
    }
}

void UPluginTundProxy::DropClients()
{
    for (const PendingClient& client : m_clients)
        ::close(client.hSocket);
    m_clients.clear();
}

int UPluginTundProxy::PollTimeoutMs() const
{
    long long nWait = 1000;
    // Deadlines grow with the order of arrival: the first one is the nearest.
    if (!m_clients.empty())
        nWait = std::min(nWait, std::max(0LL, m_clients.front().nDeadlineMs - NowMs()));
    return static_cast<int>(nWait);
}

CString UPluginTundProxy::readHandle(int a_hSocket)
{
    struct pollfd pfd = {a_hSocket, POLLIN, 0};
    int rc = ::poll(&pfd, 1, READ_TIMEOUT_S * 1000);
    if (rc == 0)
        UTHROW(22, "EXCEPTION - %s",
               SFormat("Read timeout happened after %d seconds", static_cast<int>(READ_TIMEOUT_S)).GetString());
    if (rc < 0) {
        int err = errno;
        UTHROW(22, "EXCEPTION - %s",
               SFormat("ERROR! Select call failed: '%s'. Error code=%d", std::strerror(err), err).GetString());
    }
    ssize_t n = ::read(a_hSocket, m_szRequest, sizeof(m_szRequest) - 1);
    if (n <= 0) {
        int err = n < 0 ? errno : 0;
        UTHROW(22, "EXCEPTION - %s",
               SFormat("ERROR! Cannot read data from plugin for reason '%s'. Error code=%d", std::strerror(err), err)
                   .GetString());
    }
    m_szRequest[n] = '\0';
    return CString(m_szRequest, static_cast<int>(n));
}

void UPluginTundProxy::CloseClient(int a_hSocket)
{
    if (::shutdown(a_hSocket, SHUT_RDWR) != 0 && errno != ENOTCONN)
        ULOG_ERROR("shutdown() fails", -1, errno, std::strerror(errno));
    if (::close(a_hSocket) != 0)
        ULOG_ERROR("close() fails", -1, errno, std::strerror(errno));
}

bool UPluginTundProxy::WriteToClient(int a_hSocket, const char* a_pData, size_t a_nSize, const char* a_pszWhat)
{
    ssize_t n = ::send(a_hSocket, a_pData, a_nSize, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(a_nSize))
        return true;
    ULOG_ERROR(a_pszWhat, static_cast<long>(n), errno, std::strerror(errno));
    return false;
}

void UPluginTundProxy::Reply404(int a_hSocket)
{
    ReplyFixed(a_hSocket, kNotFoundReply);
}

void UPluginTundProxy::ReplyFixed(int a_hSocket, const char* a_pszReply)
{
    WriteToClient(a_hSocket, a_pszReply, std::strlen(a_pszReply), "write() fails");
    CloseClient(a_hSocket);
}

void UPluginTundProxy::ReplyPacFile(int a_hSocket)
{
    ULOG_EXT("Sending pac file");
    // A missing or unreadable file is answered as not found: ending the front end here would let
    // any local process drop the tunnel.
    int hFile = ::open(TUND_PAC_FILE, O_RDONLY | O_CLOEXEC);
    if (hFile < 0) {
        ULOG_ERROR("open() fails", errno, std::strerror(errno));
        Reply404(a_hSocket);
        return;
    }
    struct stat st;
    if (::fstat(hFile, &st) != 0 || !S_ISREG(st.st_mode)) {
        ULOG_ERROR("fstat() fails", errno, std::strerror(errno));
        ::close(hFile);
        Reply404(a_hSocket);
        return;
    }
    CString strHeader = SFormat(kPacReply, static_cast<int>(st.st_size));
    if (WriteToClient(a_hSocket, strHeader, static_cast<size_t>(strHeader.GetLength()), "write() fails")) {
        char buffer[1024];
        for (;;) {
            ssize_t n = ::read(hFile, buffer, sizeof(buffer));
            if (n < 0) {
                ULOG_ERROR("read() fails (redirect)", static_cast<long>(n), errno, std::strerror(errno));
                break;
            }
            if (n == 0 || !WriteToClient(a_hSocket, buffer, static_cast<size_t>(n), "write() fails (redirect)"))
                break;
        }
    }
    if (::close(hFile) != 0)
        ULOG_ERROR("close(pac_file) fails", -1, std::strerror(errno));
    CloseClient(a_hSocket);
}

void UPluginTundProxy::PluginDataCallBack(int a_hSocket, int* a_pnPollFlag, bool a_bLauncher)
{
    CString strRequest;
    try {
        strRequest = readHandle(a_hSocket);
    } catch (const UException&) {
        ULOG_ERROR("EXCEPTION caught: failed to read client request");
        CloseClient(a_hSocket);
        return;
    }
    const q7::ControlRequest request =
        q7::ParseControlRequest(std::string_view(strRequest.GetString(), static_cast<size_t>(strRequest.GetLength())));
    if (request.method != "GET" && request.method != "POST") {
        Reply404(a_hSocket);
        return;
    }
    // Every path: a page of any site that was rebound to the loopback address names its own host.
    // A refused request never parks the listening socket.
    *a_pnPollFlag = 1;
    if (!q7::isRequestFromLocalHost(CString(request.headers.data(), static_cast<int>(request.headers.size())))) {
        Reply404(a_hSocket);
        return;
    }
    // The system's and the browsers' PAC fetchers, whatever else they send.
    if (request.path == "/proxy.pac") {
        ReplyPacFile(a_hSocket);
        return;
    }
    // A root program that a user can point at the port (with a text of the user's in its
    // request) is no carrier of that user's commands into another user's daemon.
    if (!a_bLauncher) {
        ULOG_STD("Refusing a root client of a daemon another user launched");
        CloseClient(a_hSocket);
        return;
    }
    if (request.method != "GET" || request.path != "/vpn.php") {
        Reply404(a_hSocket);
        return;
    }
    // The clients send none of these headers; a browser sends them for whatever page it shows,
    // and the page must neither take the clients' messages nor give the daemon commands.
    if (request.crossSite) {
        ULOG_STD("Refusing a request of a web page");
        ReplyFixed(a_hSocket, kForbiddenReply);
        return;
    }
    // A request not seen whole may hide such a header past the cut.
    if (!request.wellFormed) {
        ULOG_STD("Refusing a malformed or incomplete request", strRequest.GetLength());
        ReplyFixed(a_hSocket, kBadRequestReply);
        return;
    }

    const std::string_view query = request.query;
    *a_pnPollFlag = q7::QueryHoldsFlag(query, "JS") ? 1 : 0;
    CString strBody;
    if (q7::QueryHoldsFlag(query, "ROUTING_TABLE_INFO")) {
        ULOG_EXT("ROUTING_TABLE_INFO command received from plugin");
        strBody += "&routing_table,";
        strBody += CRFCBase64::Encode(GetIpForwardTableAsHTML());
    }
    if (q7::QueryHoldsFlag(query, "IP_CONFIGURATION_INFO")) {
        ULOG_EXT("IP_CONFIGURATION_INFO command received from plugin");
        strBody += "&ip_table,";
        strBody += CRFCBase64::Encode(GetIpAddrTableAsHTML());
    }
    if (q7::QueryHoldsFlag(query, "SESSION_INFO")) {
        ULOG_EXT("SESSION_INFO command sending without queuing", m_tunnelDetails.getCount());
        if (m_tunnelDetails.getCount() != 0) {
            CString strVerb =
                SFormat("&session_info,%s,%s,%s,%s,%s,%s,%s,%s,%s", m_tunnelDetails.getVar("TunnelPort").GetString(),
                        m_tunnelDetails.getVar("TunnelTransportProto").GetString(),
                        m_tunnelDetails.getVar("TunnelTransportSecurityProto").GetString(),
                        m_tunnelDetails.getVar("TunnelTransportSecurityCipherStrengthInt").GetString(),
                        m_tunnelDetails.getVar("TunnelTransportSecurityHashAlgo").GetString(),
                        m_tunnelDetails.getVar("TunnelTransportSecurityCipherAlgo").GetString(),
                        m_tunnelDetails.getVar("TunnelTransportSecurityExchAlgo").GetString(),
                        m_tunnelDetails.getVar("X-VPN-client-IP").GetString(),
                        m_tunnelDetails.getVar("X-VPN-client-IPv6").GetString());
            ULOG_EXT("SESSION_INFO tund", strVerb);
            strBody += strVerb;
        }
    }
    if (!m_queue.IsEmpty())
        strBody += m_queue.RemoveHead().text;
    else
        strBody += "&setactivity";

    const char* pszDate = Seconds2HeaderFormat(static_cast<long>(::time(nullptr)));
    CString strReply = SFormat(kPollReply, pszDate != nullptr ? pszDate : "", strBody.GetLength(), strBody.GetString());
    // A client that does not take its reply loses it; the front end serves the next one.
    WriteToClient(a_hSocket, strReply, static_cast<size_t>(strReply.GetLength()),
                  "PluginDataCallBack, ERROR! Cannot write data to plugin");
    CloseClient(a_hSocket);

    if (m_packet.type == 0 && (m_packet.cmd.command == '7' || m_packet.cmd.command == '<'))
        UTHROW(24, "EXCEPTION - %s",
               SFormat("UPluginTundProxy, ERROR! Disconnect by error '%d'", static_cast<int>(m_packet.cmd.value1))
                   .GetString());
    if (m_bDisconnected)
        return;

    struct Relay {
        const char* token;
        bool verb; // the query's first token, else one of the others
        const char* log;
        int command;
        bool values;
        long long value1;
    };
    static const Relay kRelays[] = {
        {"LOGFILE_INFO", false, "LOGFILE_INFO command received from plugin", '=', false, 0},
        {"LOGGING_ENABLE", false, "LOGGING_ENABLE command received from plugin", ';', true, 3},
        {"LOGGING_DISABLE", false, "LOGGING_DISABLE command received from plugin", ';', true, 0},
        {"ALLOW_LAUNCH_APPS", false, "ALLOW_LAUNCH_APPS command received from plugin", '?', true, 0},
        {"DISABLE_LAUNCH_APPS", false, "DISABLE_LAUNCH_APPS command received from plugin", '@', true, 0},
        {"INFO", true, nullptr, '6', false, 0},
        {"CONNECT", true, "CONNECT received", '1', false, 0},
    };
    // Once per request, however often the token stands in it.
    for (const Relay& relay : kRelays) {
        if (relay.verb ? q7::QueryVerb(query) != relay.token : !q7::QueryHoldsFlag(query, relay.token))
            continue;
        if (relay.log != nullptr)
            ULOG_EXT(relay.log);
        SendCommand(relay.command, relay.values, relay.value1);
    }
}

void UPluginTundProxy::SendCommand(int a_nCommand, bool a_bSetValues, long long a_nValue1)
{
    m_packet.type = 0;
    m_packet.cmd.command = a_nCommand;
    if (a_bSetValues) {
        m_packet.cmd.value1 = a_nValue1;
        m_packet.cmd.value2 = 0;
    }
    IPCWritePacket(m_hToDaemon, &m_packet);
}

void UPluginTundProxy::Queue(const CString& a_strText)
{
    if (a_strText.IsEmpty())
        return;
    if (m_queue.GetCount() >= MAX_QUEUE) {
        ULOG_STD("Too many responses in the queue, dropping current response", m_queue.GetCount());
        return;
    }
    queue_item item;
    item.type = m_packet.type;
    item.command = m_packet.type == 0 ? m_packet.cmd.command : 0;
    item.text = a_strText;
    m_queue.AddTail(item);
}

CString UPluginTundProxy::LoadedMessage()
{
    m_bLoaded = true;
    return SFormat(kLoadedMessage, errorLog != nullptr && errorLog->GetLogLevel() > LOGSETTING_STANDARD ? 1 : 0);
}

void UPluginTundProxy::TundDataCallBack()
{
    IPCReadPacket(m_hFromDaemon, &m_packet);
    if (m_packet.type == 1) {
        ULOG_EXT("tunnelInfo packet received from Tunnel Server");
        CString strText = IPCReadData(m_hFromDaemon, &m_packet);
        m_tunnelDetails.initFromValNameString(strText, "\n", "=");
        Queue(SFormat("&tunneldetails,%d,", strText.GetLength()) + strText);
        return;
    }
    if (m_packet.type != 0)
        return;
    m_packet.cmd.text[IPC_TEXT_SIZE - 1] = '\0';
    CString strMessage;
    switch (m_packet.cmd.command) {
    case '2':
        strMessage = LoadedMessage();
        break;
    case '3': {
        queue_item item;
        item.type = 0;
        item.command = '3';
        item.text = "&sslreconnecting&sslsetinfo,v1,Reconnecting&sslsetstatus,v1,connecting";
        if (m_queue.Find(item) == nullptr)
            strMessage = item.text;
        break;
    }
    case '4':
        if (!m_bLoaded)
            strMessage = LoadedMessage();
        strMessage += SFormat("&sslsetinfo,v1,Connected%%20via%%20%s:%" PRIu64 "&sslsetstatus,v1,connected",
                              m_packet.cmd.text, static_cast<uint64_t>(m_packet.cmd.value2));
        break;
    case '5':
        strMessage = SFormat("&setproxy,2,%s,%d", m_packet.cmd.text, static_cast<int>(m_packet.cmd.value1));
        break;
    case '6':
        if (!m_queue.IsEmpty() && m_queue.GetTail().type == 0 && m_queue.GetTail().command == '6')
            m_queue.RemoveTail();
        strMessage = sfmt("&settraffic,%1,%2,%3,%4&sslsetsendrecv,v1,%5,%6",
                          static_cast<unsigned long long>(m_packet.cmd.value2),
                          static_cast<unsigned long long>(m_packet.cmd.value1),
                          static_cast<unsigned long long>(m_packet.cmd.value4),
                          static_cast<unsigned long long>(m_packet.cmd.value3),
                          static_cast<unsigned long long>(m_packet.cmd.value2),
                          static_cast<unsigned long long>(m_packet.cmd.value1))
                         .str();
        break;
    case '7':
        ULOG_EXT("'tundDisconnect' command received from Tunnel Server");
        if (m_packet.cmd.value1 == 0)
            UTHROW(26, "EXCEPTION - %s", "tund process is finished by Plugin");
        m_queue.RemoveAll();
        m_bDisconnected = true;
        strMessage = SFormat("&sslsetstatus,v1,disconnectedwitherror,%d", static_cast<int>(m_packet.cmd.value1));
        break;
    case '9':
        m_packet.cmd.command = ':';
        IPCWritePacket(m_hToDaemon, &m_packet);
        break;
    case ':':
        break;
    case '<':
        ULOG_EXT("'tundSessionExpired' command received from Tunnel Server");
        m_queue.RemoveAll();
        m_bDisconnected = true;
        strMessage = "&session_expired";
        break;
    case '>':
        strMessage = "&tund_will_launch_apps";
        break;
    default:
        UTHROW(23, "EXCEPTION - %s",
               SFormat("ERROR! Received unknown command %c", static_cast<char>(m_packet.cmd.command)).GetString());
    }
    Queue(strMessage);
}
