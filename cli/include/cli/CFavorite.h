// CFavorite: one VPN favourite of the user as the gateway's portal lists it, inside a CSession
// that owns it. Its state runs 1 (not active) to 7 (disconnected); the tunnel's callbacks set
// 4 to 7 and the counters, details and proxy texts that the info command shows.
//
// Tunnels are started through the tunnel-daemon handler, which this program does not build:
// isOpened() is false for every favourite and open() fails with 339.
#pragma once

#include <base/CString.h>
#include <base/types.h>

class CSession;

class CFavorite {
 public:
  enum {
    STATE_NOT_ACTIVE = 1,
    STATE_RETRIEVING_INFO = 2,
    STATE_AVAILABLE = 3,
    STATE_CONNECTING = 4,
    STATE_ESTABLISHED = 5,
    STATE_RECONNECTING = 6,
    STATE_DISCONNECTED = 7,
  };

  CFavorite(int a_nId, const char* a_pszName, const char* a_pszParams, CSession* a_pSession);
  virtual ~CFavorite() = default;
  CFavorite(const CFavorite&) = delete;
  CFavorite& operator=(const CFavorite&) = delete;

  int getState() const { return m_nState; }
  int getId() const { return m_nId; }
  const CString& getName() const { return m_strName; }
  const CString& getParams() const { return m_strParams; }
  int getErrorCode() const { return m_nErrorCode; }
  CSession* getSession() const { return m_pSession; }

  bool isOpened() const { return false; }
  // → 0, 350 (already open), 41 (another daemon runs) or 339.
  int open();

  // The tunnel's reports (the daemon poll thread's callbacks).
  void tunnelConnecting() { m_nState = STATE_CONNECTING; }
  void tunnelConnected() { m_nState = STATE_ESTABLISHED; }
  void tunnelReconnecting() { m_nState = STATE_RECONNECTING; }
  void tunnelDisconnected(int a_nCode) { m_nState = STATE_DISCONNECTED; m_nErrorCode = a_nCode; }
  void tunnelError(int a_nCode) { m_nState = STATE_DISCONNECTED; m_nErrorCode = a_nCode; }
  void tunnelStatistics(UINT64 a_n1, UINT64 a_n2, UINT64 a_n3, UINT64 a_n4);
  void tunnelDetails(const CString& a_str) { m_strDetails = a_str; }
  void tunnelProxy(const CString& a_str) { m_strProxy = a_str; }

  // "%-8d %-10s %-15s %-s": id, "vpn", state text, name.
  CString getListLine() const;
  // The tunnel's details (one labelled line per key found), the four counters and the proxy
  // text; empty while no details arrived.
  CString getDetailsText() const;

  static CString getFavoriteStateText(int a_nState);

 private:
  int m_nState = STATE_NOT_ACTIVE;
  int m_nId;
  CString m_strName;
  CString m_strParams;
  CSession* m_pSession;  // not owned
  int m_nErrorCode = 0;
  UINT64 m_nCounters[4] = {0, 0, 0, 0};
  CString m_strDetails;
  CString m_strProxy;

  void appendDetail(CString& a_strOut, const char* a_pszLabel, const char* a_pszKey) const;
};
