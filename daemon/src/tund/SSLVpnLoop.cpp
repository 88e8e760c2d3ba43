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
const int kServerSilenceS = 65;
const unsigned kReconnectPauseS = 2;

// Runs one step whose failure must not escape: the result is its exception's code.
template <class F>
int CatchCode(F&& a_fn) {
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

}  // namespace

void SSLVpn::SendToFrontEnd() { IPCWritePacket(m_hToFrontEnd, &m_packet); }

void SSLVpn::LogMarker(const char* a_pszText) {
  uLogRaw(a_pszText);
  m_routePatcher.LogIpAddrTable(0);
  m_routePatcher.LogRouteTable(0);
  uLogRaw("--------- End --------");
}

void SSLVpn::SendConnectedAndDetails() {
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
    if (IsSecretProperty(details.getNameByIndex(i))) details.unsetVar(details.getNameByIndex(i));
  CString strText = UPropertyList::toString(details);
  ULOG_EXT("tunDetails", strText);
  IPCWriteData(m_hToFrontEnd, &m_packet, strText, strText.GetLength());
}

bool SSLVpn::CheckInterfaceUp() {
  bool bIPv4Up = !m_pDevice->IsIPv4Enabled();
  bool bIPv6Up = true;
  if (m_pDevice->IsIPv6Enabled() && !m_strClientIPv6.IsEmpty()) bIPv6Up = m_pDevice->HasIPv6GlobalScopeAddress();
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
  if (!bIPv4Up || !bIPv6Up) return false;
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
    if (pAddress->sa_family == BSD_AF_INET6) continue;
    CString strAddress = sock_ntop(pAddress);
    if (strAddress.IsEmpty() || strAddress == "127.0.0.1") continue;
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

void SSLVpn::CheckProxyReady() {
  std::optional<UException> failure;
  try {
    if (m_proxyMonitor.isConfigured()) m_bProxyReady = true;
  } catch (const UBreakException&) {
  } catch (const UException& e) {
    failure = e;
    ULOG_ERROR("EXCEPTION caught: TUND::tund() Proxy monitor is stopped");
  } catch (...) {
    ULOG_ERROR("EXCEPTION caught: TUND::tund() Proxy monitor is stopped");
    failure = UException(-1, __FILE__, "tund", __LINE__, "%s", "TUND::tund() Proxy monitor is stopped");
  }
  if (!failure) return;
  const int nError = failure->GetErrorCode();
  if ((nError == 30 || nError == 31) && m_bPacIgnoreError) {
    ULOG_ERROR("Error occurred for PAC file, but ignoring it");
    m_bProxyReady = true;
    return;
  }
  throw *failure;
}

int SSLVpn::tund() {
  int nError = CatchCode([&] { SetupSignalHandler(); });
  const bool bAutoReconnect = m_startProps.getVar("autoreconnectifdropped0").CompareNoCase("yes") == 0;
  ULOG_EXT("auto-reconnect", bAutoReconnect);
  bool bConnected = false;
  bool bLaunched = false;
  m_nLaunchPermission = 0;
  m_routeTable.Init();
  m_routePatcher.Init(&m_routeTable);

  if (nError == 0) nError = CatchCode([&] {
    ConfigureTunnelChannel();
    for (;;) {
      nError = CatchCode([&] {
        m_bProxyReady = false;
        m_bDetailsSent = false;
        time_t tNow = ::time(nullptr);
        time_t tLastCommand = tNow, tLastData = tNow, tLastVerify = tNow;
        LogMarker("--------- Initial State --------");
        for (;;) {
          // One pass: wait for a signal, a front-end packet or data on a channel that may be read.
          struct timeval tv = {1, 0};
          fd_set readSet;
          FD_ZERO(&readSet);
          int hSignal = SignalHandle();
          FD_SET(hSignal, &readSet);
          FD_SET(m_hFromFrontEnd, &readSet);
          int nMax = std::max(hSignal, m_hFromFrontEnd);
          if (m_hDevice == -1 || m_hTunnel == -1) {
            tv.tv_sec = 4;
          } else {
            // Read one side only while the other can take the data.
            if (m_pDevice->isWriteable() < 1) {
              ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::RedirectData()", "PPPD Channel is not writeable");
            } else {
              FD_SET(m_hTunnel, &readSet);
              nMax = std::max(nMax, m_hTunnel);
            }
            if (m_pTunnel->isWriteable() < 1) {
              ULOG_FN(LOGLEVEL_STANDARD, "SSLVpn::RedirectData()", "Tunnel Channel is not writeable");
            } else {
              FD_SET(m_hDevice, &readSet);
              nMax = std::max(nMax, m_hDevice);
            }
          }
          int r = ::select(nMax + 1, &readSet, nullptr, nullptr, &tv);
          int nSelectErrno = errno;
          time_t now = ::time(nullptr);

          if (now - tLastCommand > kControlTimeoutS) {
            m_packet.type = 0;
            m_packet.cmd.command = '9';
            if (CatchCode([&] { SendToFrontEnd(); }) != 0) UTHROW(25, "EXCEPTION - %s", "ERROR! control timeout");
            ULOG_EXT("Plugin handler is still alive");
          }
          if (now - tLastData > kServerSilenceS) UTHROW(18, "EXCEPTION - %s", "No data from server during 65 sec");
          if (r < 0) {
            if (nSelectErrno == EINTR) continue;
            UTHROW(28, "EXCEPTION - %s",
                   SFormat("ERROR! select failed %d (%s)", nSelectErrno, std::strerror(nSelectErrno)).GetString());
          }
          if (r > 0) {
            if (FD_ISSET(hSignal, &readSet)) ReadSignal();
            if (FD_ISSET(m_hFromFrontEnd, &readSet)) {
              cmdHandler();
              tLastCommand = now;
            }
            if (m_hDevice != -1 && FD_ISSET(m_hDevice, &readSet)) RedirectData(m_pDevice.get(), m_pTunnel, false);
            if (m_hTunnel != -1 && FD_ISSET(m_hTunnel, &readSet)) {
              RedirectData(m_pTunnel, m_pDevice.get(), true);
              tLastData = now;
            }
          }
          // Connecting.
          if (!m_bTunnelOpen || !m_bDeviceOpen) {
            ULOG_EXT("We're connecting...");
            if (!ServerReachable()) UTHROW(18, "EXCEPTION - %s", "Route to Server invalid");
            ULOG_EXT("ServerReachable! Let's connect!");
            ConnectChannels();
            if (m_bTunnelOpen && m_bDeviceOpen) tLastData = ::time(nullptr);
            bConnected = false;
          }
          // Waiting for the interface.
          if (!bConnected && m_hDevice != -1 && m_hTunnel != -1) {
            bConnected = CheckInterfaceUp();
            continue;
          }
          if (!bConnected) continue;
          // Connected: the checks at most every 2 s.
          if (::time(nullptr) - tLastVerify > 1) {
            if (m_bTunnelOpen && !ServerReachable()) UTHROW(18, "EXCEPTION - %s", "Route to QX invalid");
            if (m_bDeviceOpen && m_pDevice->IsIPv4Enabled() && !IsRouteToVpnServerValid())
              UTHROW(20, "EXCEPTION - %s", "Route to VPN Server IP invalid");
            VerifyRoutingTable();
            tLastVerify = ::time(nullptr);
            if (!m_bProxyReady) CheckProxyReady();
            if (!m_bDetailsSent && m_bProxyReady) {
              SendConnectedAndDetails();
              m_bDetailsSent = true;
            }
            if (m_bDetailsSent && !bLaunched) {
              if (m_nLaunchPermission != 3) LaunchApplications();
              else ULOG_STD("Application launching disabled by the user");
              bLaunched = true;
            }
          }
          m_dnsPatcher.Verify();
        }
      });
      LogMarker("--------- Exit of Tunneling Loop  --------");
      m_proxyMonitor.Stop();
      m_dnsPatcher.Restore();
      if (!bAutoReconnect) break;
      if (nError == 18 || nError == 19 || nError == 13 || nError == 30) {
        if (m_pTunnel != nullptr) {
          m_pTunnel->Close();
          m_pTunnel = nullptr;
        }
        m_bTunnelOpen = false;
        m_hTunnel = -1;
        RestoreRoutingTable();
        ULOG_EXT("Closing uInPPPDChannel...");
        if (m_pDevice) m_pDevice->Close();
        m_bDeviceOpen = false;
        m_hDevice = -1;
      }
      if (nError == 20 || nError == 21) {
        ULOG_EXT("Closing uInPPPDChannel...");
        if (m_pDevice) m_pDevice->Close();
        m_bDeviceOpen = false;
        m_hDevice = -1;
      }
      if (nError == 18 || nError == 19 || nError == 20 || nError == 21 || nError == 13) {
        nError = 0;
        m_packet.type = 0;
        m_packet.cmd.command = '3';
        SendToFrontEnd();
        ::sleep(kReconnectPauseS);
        continue;
      }
      break;
    }
    if (nError != 0) UTHROW(nError, "EXCEPTION - %s", "Terminate tund");
  });

  // Final tear-down: routes, device, the final packet, pipes, error file.
  RestoreRoutingTable();
  if (m_bDeviceOpen && m_pDevice) {
    ULOG_EXT("Closing uInPPPDChannel...");
    m_pDevice->Close();
    m_hDevice = -1;
    m_bDeviceOpen = false;
  }
  LogMarker("--------- After Restore  --------");
  m_packet.type = 0;
  m_packet.cmd.command = nError == 27 ? '<' : '7';
  m_packet.cmd.value1 = static_cast<int64_t>(nError);
  int nSendError = CatchCode([&] { SendToFrontEnd(); });
  if (nSendError != 0) nError = nSendError;
  ClosePipes();
  tundError(nError, "SSLVpn::tund: error %d", nError);
  return 0;
}

void SSLVpn::cmdHandler() {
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
      if (m_pTunnel == nullptr || m_pTunnel->getTrafficCounters(nIn, nOut) != 0) nIn = nOut = 0;
      IUChannel* pTop = m_chain;
      IUChannel* pLow = m_pTunnel != nullptr && m_pTunnel == pTop ? m_chain.getLowLevelChannel()
                                                                  : m_chainTcp.getLowLevelChannel();
      if (pLow == nullptr || pLow->getTrafficCounters(nLowIn, nLowOut) != 0) nLowIn = nLowOut = 0;
      m_packet.cmd.value1 = static_cast<int64_t>(nIn);
      m_packet.cmd.value2 = static_cast<int64_t>(nOut);
      m_packet.cmd.value3 = static_cast<int64_t>(nLowIn);
      m_packet.cmd.value4 = static_cast<int64_t>(nLowOut);
      SendToFrontEnd();
      break;
    }
    case '7':
      ULOG_STD("'tundDisconnect' command received");
      throw UException(-1, __FILE__, "cmdHandler", __LINE__, "EXCEPTION - %s, %s", "Disconnect command received", "22");
    case '9':
      m_packet.cmd.command = ':';
      SendToFrontEnd();
      break;
    case ':':
      break;
    case ';': {
      int nLevel = m_packet.cmd.value1 != 0 ? LOGSETTING_EXTENDED : LOGSETTING_STANDARD;
      if (errorLog != nullptr) errorLog->SetLogLevel(nLevel);
      ULogSettings::setLogLevel(nLevel, nullptr);
      break;
    }
    case '=': {
      CString strCommand = "\"" TUND_OPEN_PROGRAM "\" " TUND_LOG_FILE;
      ULOG_EXT("open log command", strCommand);
      // Started as the user of "client_pid" (never as root); reaped on SIGCHLD.
      RunQX_LaunchApp(strCommand, m_startProps.getVarAsInt("client_pid", 0));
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
