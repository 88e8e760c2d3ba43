// UPluginTundProxy: the daemon's front-end process. It serves the local HTTP control interface
// on 127.0.0.1:44444 (one request per connection, clients served one at a time), relays the
// clients' commands to the daemon and queues the daemon's messages for them (one per poll, at
// most 50), watches the launching client and ends the tunnel when that process is gone.
// Single-threaded: everything happens in Open's poll loop. Built and run by the daemon object
// in the forked child, which ends with _exit when Open returns.
#pragma once

#include <daemon/tund/IPCProtocol.h>

#include <base/CList.h>
#include <base/CString.h>
#include <base/UPropertyList.h>

#include <ctime>

struct queue_item {
  int type = 0;     // of the packet that made the message
  int command = 0;  // its command character
  CString text;     // the verbs handed to a client
  bool operator==(const queue_item& a_other) const {
    return type == a_other.type && command == a_other.command && text == a_other.text;
  }
};

class UPluginTundProxy {
 public:
  enum { MAX_QUEUE = 50, REQUEST_SIZE = 1024, READ_TIMEOUT_S = 5, IDLE_TIMEOUT_S = 120 };

  // a_pHandles: the read end of the pipe from the daemon, then the write end of the pipe to
  // it. A launcher pid of 0 watches no process. Throws UException (-1, 26) when the listening
  // socket cannot be made, bound or set listening.
  UPluginTundProxy(int* a_pHandles, unsigned a_nLauncherPid);
  ~UPluginTundProxy();
  UPluginTundProxy(const UPluginTundProxy&) = delete;
  UPluginTundProxy& operator=(const UPluginTundProxy&) = delete;

  // The poll loop; returns when the front end is done (every exception caught and logged).
  void Open();

  // One request of an accepted connection: a single read of at most 1023 bytes within 5 s.
  // Throws UException 22.
  CString readHandle(int a_hSocket);
  // Serves and closes one connection; *a_pnPollFlag says whether the listening socket stays
  // in the next poll (1) or waits for its re-arm (0).
  void PluginDataCallBack(int a_hSocket, int* a_pnPollFlag);
  // Reads and handles one packet (all packets of a data sequence) from the daemon.
  void TundDataCallBack();
  void Reply404(int a_hSocket);
  void ReplyPacFile(int a_hSocket);

  int GetQueueCount() const { return m_queue.GetCount(); }
  bool IsDisconnected() const { return m_bDisconnected; }

 private:
  void Queue(const CString& a_strText);
  void SendCommand(int a_nCommand, bool a_bSetValues, long long a_nValue1);
  // Writes the whole buffer to a client; false (logged) when the client did not take it.
  bool WriteToClient(int a_hSocket, const char* a_pData, size_t a_nSize, const char* a_pszWhat);
  void CloseClient(int a_hSocket);

  CList<queue_item, const queue_item&> m_queue{10};
  char m_szRequest[REQUEST_SIZE] = {};
  time_t m_tLastClient = 0;
  UPropertyList m_tunnelDetails;
  bool m_bLoaded = false;
  int m_hFromDaemon = -1;
  int m_hToDaemon = -1;
  int m_hListen = -1;
  IPCPacket m_packet = {};
  unsigned m_nLauncherPid = 0;
  bool m_bDisconnected = false;
};
