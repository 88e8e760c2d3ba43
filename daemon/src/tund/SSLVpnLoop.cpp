// The daemon's main loop and the front end's commands.
#include <daemon/tund/SSLVpn.h>

#include <daemon/tund/TundPaths.h>
#include <daemon/tund/TundStartup.h>

#include <base/HostAddress.h>
#include <platform/CMacOSXRouteTable.h>
#include <arpa/inet.h>

#include <base/UErrorLog.h>
#include <base/strings.h>
#include <base/UException.h>
#include <base/ULogSettings.h>
#include <platform/auxiliary.h>

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

const int kControlTimeoutS = 120;
const unsigned kReconnectPauseS = 2;

// Runs one step whose failure must not escape: the result is its exception's code.
template <class F>
int CatchCode(F&& a_fn)
{
    try {
        a_fn();
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
        return e.GetErrorCode();
    } catch (...) {
        ULOG_FN(LOGLEVEL_ERROR, "", "EXCEPTION caught: EXCEPTION!!!");
        return -1;
    }
    return 0;
}

// True when a side that could not take data is first seen so by a logging pass; a side that
// can take data again ends its episode.
bool StallBegins(bool a_bWriteable, bool a_bLog, bool& a_rStalled)
{
    if (a_bWriteable) {
        a_rStalled = false;
        return false;
    }
    if (!a_bLog || a_rStalled)
        return false;
    a_rStalled = true;
    return true;
}

} // namespace

void SSLVpn::SendToFrontEnd()
{
    IPCWritePacket(m_hToFrontEnd, &m_packet);
}

void SSLVpn::LogMarker(const char* a_pszText)
{
    uLogRaw(a_pszText);
    m_routePatcher.LogIpAddrTable(0);
    m_routePatcher.LogRouteTable(0);
    uLogRaw("--------- End --------");
}

void SSLVpn::SendConnectedAndDetails()
{
    UPropertyList details;
    m_pTunnel->getProperties(details);
    CString strHost = m_routing.m_properties.getVar("HOST");
    int nType = HostAddressType::Parse(strHost);
    if (nType == HostAddressType::IPV6)
        strHost = CString("[") + strHost + "]";
    else if (nType == HostAddressType::INVALID)
        ULOG_STD("Unknown type of address", strHost);
    m_packet.type = 0;
    m_packet.cmd.command = '4';
    m_packet.cmd.value2 = static_cast<int64_t>(details.getVarAsInt("TunnelPort", 0));
    IPCSetText(&m_packet, strHost);
    SendToFrontEnd();
    // Neither the session id (in either form) nor its hash leaves the daemon.
    details.unsetVar("SessionID");
    for (int i = details.getCount() - 1; i >= 0; --i)
        if (IsSecretProperty(details.getNameByIndex(i)))
            details.unsetVar(details.getNameByIndex(i));
    CString strText = UPropertyList::toString(details);
    ULOG_EXT("tunDetails", strText);
    IPCWriteData(m_hToFrontEnd, &m_packet, strText, strText.GetLength());
}

bool SSLVpn::CheckInterfaceUp()
{
    bool bIPv4Up = !m_pDevice->IsIPv4Enabled();
    bool bIPv6Up = true;
    if (m_pDevice->IsIPv6Enabled() && !m_strClientIPv6.IsEmpty())
        bIPv6Up = m_pDevice->HasIPv6GlobalScopeAddress();
    if (!bIPv4Up) {
        MIB_IPFORWARDROW row = {};
        const UPropertyList& routing = m_routing.m_properties;
        GetRouteForAddr(inet_addr(routing.getVar("X-VPN-server-IP")), &row, 4, 0, 0);
        bIPv4Up = row.dwForwardNextHop == inet_addr(routing.getVar("X-VPN-client-IP"));
    }
    if (!bIPv6Up && HasTunIPv6LinkLocalAddress()) {
        if (!m_pDevice->HasIPv6GlobalScopeAddress() && m_pDevice->AddIPv6Address(m_strClientIPv6, 64) != 0)
            ULOG_STD("Failed to assign address");
        bIPv6Up = true;
    }
    if (!bIPv4Up || !bIPv6Up)
        return false;
    ULOG_EXT("pppd connected");
    LogMarker("--------- Before Patching  --------");
    PrepareRoutingTable();
    PatchRouting6();
    PatchDNS();
    LogMarker("--------- After Patching  --------");
    CString strList;
    IPADDR_TABLE* pTable = m_routePatcher.GetIpAddrTableSnapshot(true);
    for (DWORD i = 0; pTable != nullptr && i < pTable->NumEntries; ++i) {
        const bsd_sockaddr* pAddress = reinterpret_cast<const bsd_sockaddr*>(&pTable->Table[i].Address);
        if (pAddress->sa_family == BSD_AF_INET6)
            continue;
        CString strAddress = sock_ntop(pAddress);
        if (strAddress.IsEmpty() || strAddress == "127.0.0.1")
            continue;
        strList += CString(",") + strAddress;
    }
    ULOG_FN(LOGLEVEL_EXTENDED, "int SSLVpn::Open()", "IPv4 Address list", strList);
    m_startProps.setVar("IPv4AddressList", strList);
    m_startProps.setVar("TunnelInterfaceName", m_pDevice->GetInterfaceName());
    m_proxyMonitor.Init(m_startProps);
    m_startProps.unsetVar("IPv4AddressList");
    m_startProps.unsetVar("TunnelInterfaceName");
    m_bDetailsSent = false;
    m_bProxyReady = false;
    m_proxyMonitor.Start(m_routing.m_properties.getVar("tunnel_host0"));
    m_bInitialConnection = false;
    return true;
}

void SSLVpn::CheckProxyReady()
{
    std::optional<UException> failure;
    try {
        if (m_proxyMonitor.isConfigured())
            m_bProxyReady = true;
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        failure = e;
        ULOG_ERROR("EXCEPTION caught: TUND::tund() Proxy monitor is stopped");
    } catch (...) {
        ULOG_ERROR("EXCEPTION caught: TUND::tund() Proxy monitor is stopped");
        failure = UException(-1, __FILE__, "tund", __LINE__, "%s", "TUND::tund() Proxy monitor is stopped");
    }
    if (!failure)
        return;
    const int nError = failure->GetErrorCode();
    if ((nError == 30 || nError == 31) && m_bPacIgnoreError) {
        ULOG_ERROR("Error occurred for PAC file, but ignoring it");
        m_bProxyReady = true;
        return;
    }
    throw *failure;
}

int SelectPass(const PassHandles& a_h, fd_set* a_pRead, fd_set* a_pWrite, struct timeval* a_pTimeout)
{
    FD_ZERO(a_pRead);
    FD_ZERO(a_pWrite);
    int nMax = -1;
    auto add = [&nMax](int a_hDescriptor, fd_set* a_pSet) {
        if (a_hDescriptor < 0 || a_hDescriptor >= FD_SETSIZE)
            return;
        FD_SET(a_hDescriptor, a_pSet);
        nMax = std::max(nMax, a_hDescriptor);
    };
    add(a_h.hSignal, a_pRead);
    add(a_h.hFrontEnd, a_pRead);
    if (a_h.hDeviceRead != -1 && a_h.hTunnelRead != -1) {
        // Read one side only while the other can take the data; wait for the blocked side to drain.
        if (a_h.bDeviceWriteable)
            add(a_h.hTunnelRead, a_pRead);
        else
            add(a_h.hDeviceWrite, a_pWrite);
        if (a_h.bTunnelWriteable)
            add(a_h.hDeviceRead, a_pRead);
        else
            add(a_h.hTunnelWrite, a_pWrite);
    }
    return ::select(nMax + 1, a_pRead, a_pWrite, nullptr, a_pTimeout);
}

PassHandles SSLVpn::ChannelHandles(bool a_bLog)
{
    PassHandles h;
    if (m_hDevice == -1 || m_hTunnel == -1)
        return h;
    h.hDeviceRead = m_hDevice;
    h.hDeviceWrite = m_pDevice->getWriteHandle();
    h.hTunnelRead = m_hTunnel;
    h.hTunnelWrite = m_pTunnel->getWriteHandle();
    h.bDeviceWriteable = m_pDevice->isWriteable() >= 1;
    if (StallBegins(h.bDeviceWriteable, a_bLog, m_loop.bDeviceStalled))
        ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::RedirectData()", "PPPD Channel is not writeable");
    h.bTunnelWriteable = m_pTunnel->isWriteable() >= 1;
    if (StallBegins(h.bTunnelWriteable, a_bLog, m_loop.bTunnelStalled))
        ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::RedirectData()", "Tunnel Channel is not writeable");
    return h;
}

int SSLVpn::WaitForPass(fd_set* a_pRead, fd_set* a_pWrite)
{
    struct timeval tv = {m_hDevice == -1 || m_hTunnel == -1 ? 4 : 1, 0};
    PassHandles h = ChannelHandles(true);
    h.hSignal = SignalHandle();
    h.hFrontEnd = m_hFromFrontEnd;
    return SelectPass(h, a_pRead, a_pWrite, &tv);
}

void SSLVpn::ServeChannels(const fd_set& a_read, time_t a_tNow)
{
    if (m_hDevice != -1 && FD_ISSET(m_hDevice, &a_read))
        RedirectData(m_pDevice.get(), m_pTunnel, false);
    if (m_hTunnel != -1 && FD_ISSET(m_hTunnel, &a_read)) {
        RedirectData(m_pTunnel, m_pDevice.get(), true);
        m_loop.tLastData = a_tNow;
    }
}

void SSLVpn::RelayWaiting()
{
    // With thousands of routes the checks take tens of milliseconds: what arrived meanwhile goes
    // on between their steps rather than after the last one.
    if (m_hDevice == -1 || m_hTunnel == -1)
        return;
    const PassHandles h = ChannelHandles(false);
    fd_set readSet, writeSet;
    struct timeval tv = {0, 0};
    if (SelectPass(h, &readSet, &writeSet, &tv) > 0)
        ServeChannels(readSet, ::time(nullptr));
}

void SSLVpn::CheckSilence(time_t a_tNow)
{
    if (a_tNow - m_loop.tLastCommand > kControlTimeoutS) {
        m_packet.type = 0;
        m_packet.cmd.command = '9';
        if (CatchCode([&] { SendToFrontEnd(); }) != 0)
            UTHROW(25, "EXCEPTION - %s", "ERROR! control timeout");
        ULOG_EXT("Plugin handler is still alive");
    }
    if (a_tNow - m_loop.tLastData > kServerSilenceS)
        UTHROW(18, "EXCEPTION - %s", "No data from server during 65 sec");
}

void SSLVpn::ServeReady(const fd_set& a_read, time_t a_tNow)
{
    if (FD_ISSET(SignalHandle(), &a_read))
        ReadSignal();
    if (FD_ISSET(m_hFromFrontEnd, &a_read)) {
        cmdHandler();
        m_loop.tLastCommand = a_tNow;
    }
    ServeChannels(a_read, a_tNow);
}

void SSLVpn::ConnectIfClosed()
{
    if (m_bTunnelOpen && m_bDeviceOpen)
        return;
    ULOG_EXT("We're connecting...");
    if (!ServerReachable())
        UTHROW(18, "EXCEPTION - %s", "Route to Server invalid");
    ULOG_EXT("ServerReachable! Let's connect!");
    ConnectChannels();
    if (m_bTunnelOpen && m_bDeviceOpen)
        m_loop.tLastData = ::time(nullptr);
    m_loop.bConnected = false;
}

void SSLVpn::RunChecks()
{
    // At most every 2 s by the clock's seconds.
    if (::time(nullptr) - m_loop.tLastVerify <= 1)
        return;
    if (m_bTunnelOpen && !ServerReachable())
        UTHROW(18, "EXCEPTION - %s", "Route to QX invalid");
    RelayWaiting();
    if (m_bDeviceOpen && m_pDevice->IsIPv4Enabled() && !IsRouteToVpnServerValid())
        UTHROW(20, "EXCEPTION - %s", "Route to VPN Server IP invalid");
    RelayWaiting();
    VerifyRoutingTable();
    m_loop.tLastVerify = ::time(nullptr);
    if (!m_bProxyReady)
        CheckProxyReady();
    if (!m_bDetailsSent && m_bProxyReady) {
        SendConnectedAndDetails();
        m_bDetailsSent = true;
    }
    if (m_bDetailsSent && !m_loop.bLaunched) {
        if (m_nLaunchPermission != 3)
            LaunchApplications();
        else
            ULOG_STD("Application launching disabled by the user");
        m_loop.bLaunched = true;
    }
}

void SSLVpn::RunPasses()
{
    m_bProxyReady = false;
    m_bDetailsSent = false;
    const time_t tStart = ::time(nullptr);
    m_loop.tLastCommand = m_loop.tLastData = m_loop.tLastVerify = tStart;
    LogMarker("--------- Initial State --------");
    for (;;) {
        // One pass: wait for a signal, a front-end packet, data on a channel that may be read or
        // room on the side that kept it from being read.
        fd_set readSet, writeSet;
        const int r = WaitForPass(&readSet, &writeSet);
        const int nSelectErrno = errno;
        const time_t now = ::time(nullptr);
        CheckSilence(now);
        if (r < 0) {
            if (nSelectErrno == EINTR)
                continue;
            UTHROW(28, "EXCEPTION - %s",
                   SFormat("ERROR! select failed %d (%s)", nSelectErrno, std::strerror(nSelectErrno)).GetString());
        }
        if (r > 0)
            ServeReady(readSet, now);
        ConnectIfClosed();
        // Waiting for the interface: the pass ends here whether or not it came up.
        if (!m_loop.bConnected && m_hDevice != -1 && m_hTunnel != -1) {
            m_loop.bConnected = CheckInterfaceUp();
            continue;
        }
        if (!m_loop.bConnected)
            continue;
        RunChecks();
        m_dnsPatcher.Verify();
    }
}

bool SSLVpn::PrepareReconnect(int& a_rError)
{
    const int nError = a_rError;
    if (nError == 18 || nError == 19 || nError == 13 || nError == 30) {
        if (m_pTunnel != nullptr) {
            m_pTunnel->Close();
            m_pTunnel = nullptr;
        }
        m_bTunnelOpen = false;
        m_hTunnel = -1;
        RestoreRoutingTable();
        ULOG_EXT("Closing uInPPPDChannel...");
        if (m_pDevice)
            m_pDevice->Close();
        m_bDeviceOpen = false;
        m_hDevice = -1;
    }
    if (nError == 20 || nError == 21) {
        ULOG_EXT("Closing uInPPPDChannel...");
        if (m_pDevice)
            m_pDevice->Close();
        m_bDeviceOpen = false;
        m_hDevice = -1;
    }
    if (nError != 18 && nError != 19 && nError != 20 && nError != 21 && nError != 13)
        return false;
    a_rError = 0;
    m_packet.type = 0;
    m_packet.cmd.command = '3';
    SendToFrontEnd();
    ::sleep(kReconnectPauseS);
    return true;
}

void SSLVpn::RunConnections(bool a_bAutoReconnect)
{
    ConfigureTunnelChannel();
    int nError = 0;
    for (;;) {
        nError = CatchCode([&] { RunPasses(); });
        LogMarker("--------- Exit of Tunneling Loop  --------");
        m_proxyMonitor.Stop();
        m_dnsPatcher.Restore();
        if (!a_bAutoReconnect || !PrepareReconnect(nError))
            break;
    }
    if (nError != 0)
        UTHROW(nError, "EXCEPTION - %s", "Terminate tund");
}

void SSLVpn::TearDown(int a_nError)
{
    // Routes, device, the final packet, pipes, error file.
    RestoreRoutingTable();
    if (m_bDeviceOpen && m_pDevice) {
        ULOG_EXT("Closing uInPPPDChannel...");
        m_pDevice->Close();
        m_hDevice = -1;
        m_bDeviceOpen = false;
    }
    LogMarker("--------- After Restore  --------");
    m_packet.type = 0;
    m_packet.cmd.command = a_nError == 27 ? '<' : '7';
    m_packet.cmd.value1 = static_cast<int64_t>(a_nError);
    int nSendError = CatchCode([&] { SendToFrontEnd(); });
    if (nSendError != 0)
        a_nError = nSendError;
    ClosePipes();
    tundError(a_nError, "SSLVpn::tund: error %d", a_nError);
}

int SSLVpn::tund()
{
    int nError = CatchCode([&] { SetupSignalHandler(); });
    const bool bAutoReconnect = m_startProps.getVar("autoreconnectifdropped0").CompareNoCase("yes") == 0;
    ULOG_EXT("auto-reconnect", bAutoReconnect);
    m_loop = LoopState{};
    m_nLaunchPermission = 0;
    m_routeTable.Init();
    m_routePatcher.Init(&m_routeTable);
    if (nError == 0)
        nError = CatchCode([&] { RunConnections(bAutoReconnect); });
    TearDown(nError);
    return 0;
}

void SSLVpn::cmdHandler()
{
    IPCReadPacket(m_hFromFrontEnd, &m_packet);
    if (m_packet.type == 1) {
        ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::cmdHandler()", "Unknown data packet");
        return;
    }
    if (m_packet.type != 0) {
        ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::cmdHandler()", "Unknown packet type");
        return;
    }
    switch (m_packet.cmd.command) {
    case '1':
        m_packet.cmd.command = '2';
        SendToFrontEnd();
        break;
    case '6': {
        ULONGLONG nIn = 0, nOut = 0, nLowIn = 0, nLowOut = 0;
        if (m_pTunnel == nullptr || m_pTunnel->getTrafficCounters(nIn, nOut) != 0)
            nIn = nOut = 0;
        IUChannel* pTop = m_chain;
        IUChannel* pLow =
            m_pTunnel != nullptr && m_pTunnel == pTop ? m_chain.getLowLevelChannel() : m_chainTcp.getLowLevelChannel();
        if (pLow == nullptr || pLow->getTrafficCounters(nLowIn, nLowOut) != 0)
            nLowIn = nLowOut = 0;
        m_packet.cmd.value1 = static_cast<int64_t>(nIn);
        m_packet.cmd.value2 = static_cast<int64_t>(nOut);
        m_packet.cmd.value3 = static_cast<int64_t>(nLowIn);
        m_packet.cmd.value4 = static_cast<int64_t>(nLowOut);
        SendToFrontEnd();
        break;
    }
    case '7':
        ULOG_STD("'tundDisconnect' command received");
        throw UException(-1, __FILE__, "cmdHandler", __LINE__, "EXCEPTION - %s, %s", "Disconnect command received",
                         "22");
    case '9':
        m_packet.cmd.command = ':';
        SendToFrontEnd();
        break;
    case ':':
        break;
    case ';': {
        int nLevel = m_packet.cmd.value1 != 0 ? LOGSETTING_EXTENDED : LOGSETTING_STANDARD;
        if (errorLog != nullptr)
            errorLog->SetLogLevel(nLevel);
        ULogSettings::setLogLevel(nLevel, nullptr);
        break;
    }
    case '=': {
        CString strCommand = "\"" TUND_OPEN_PROGRAM "\" " TUND_LOG_FILE;
        ULOG_EXT("open log command", strCommand);
        // Started as the launching user (never as root); reaped on SIGCHLD.
        RunQX_LaunchApp(strCommand, q7::system::GetLaunchingUser());
        break;
    }
    case '?':
        m_nLaunchPermission = 1;
        break;
    case '@':
        m_nLaunchPermission = 3;
        break;
    default:
        throw UException(-1, __FILE__, "cmdHandler", __LINE__, "EXCEPTION - %s, %s", "ERROR! Unkown command", "22");
    }
}
