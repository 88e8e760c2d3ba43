// The daemon's main loop and the front end's commands.
#include <daemon/tund/SSLVpn.h>

#include <daemon/tund/TundPaths.h>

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

namespace {

const int kControlTimeoutS = 120;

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

int SSLVpn::tund() {
  int nError = 0;
  nError = CatchCode([&] { SetupSignalHandler(); });
  const bool bAutoReconnect = m_startProps.getVar("autoreconnectifdropped0").CompareNoCase("yes") == 0;
  ULOG_EXT("auto-reconnect", bAutoReconnect);
  m_nLaunchPermission = 0;
  m_routePatcher.Init(&m_routeTable);

  if (nError == 0) {
    nError = CatchCode([&] {
      m_bProxyReady = false;
      m_bDetailsSent = false;
      time_t tLastCommand = ::time(nullptr);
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
          if (m_hTunnel != -1 && FD_ISSET(m_hTunnel, &readSet)) RedirectData(m_pTunnel, m_pDevice.get(), true);
        }
      }
    });
    LogMarker("--------- Exit of Tunneling Loop  --------");
    m_proxyMonitor.Stop();
    m_dnsPatcher.Restore();
  }

  // Final tear-down.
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
