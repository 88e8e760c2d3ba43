// CFavorite: one VPN favourite of the user as the gateway's portal lists it, inside a CSession
// that owns it. It fetches its connection parameters, starts the tunnel daemon with them (the
// terminal's launch: a plain child process fed through a pipe) and follows the daemon's
// reports, which the poll thread delivers. State, error code, counters and texts are guarded
// by the favourite's own mutex: the poll thread writes them while the command loop reads.
#pragma once

#include <services/TundHandler.h>

#include <base/CString.h>
#include <base/UPropertyList.h>
#include <base/types.h>

#include <mutex>

class CSession;

class CFavorite : public TundHandler {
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
    // Closes an open tunnel and joins the poll thread.
    ~CFavorite() override;
    CFavorite(const CFavorite&) = delete;
    CFavorite& operator=(const CFavorite&) = delete;

    int getState();
    int getId() const { return m_nId; }
    const CString& getName() const { return m_strName; }
    const CString& getParams() const { return m_strParams; }
    int getErrorCode();
    CSession* getSession() const { return m_pSession; }

    // State 2, the portal's parameters of this favourite, then 3 (or 1 again on failure).
    void fetchConnectionParams();
    // → 0, 350 (already open), 41 (another daemon runs) or 339 (with error code 42 when no daemon
    // is installed, 43 when the start configuration is too long for it).
    int open();

    // The daemon poll thread's reports.
    void tunnelConnecting() override;
    void tunnelConnected() override;
    void tunnelReconnecting() override;
    void tunnelDisconnected(int a_nCode) override;
    void tunnelError(int a_nCode) override;
    void tunnelStatistics(long long a_n1, long long a_n2, long long a_n3, long long a_n4) override;
    void tunnelDetails(CString& a_str) override;
    void tunnelProxy(CString& a_str) override;

    // The terminal's launch: the daemon program with argument 0 only, the configuration on its
    // standard input; exit status 2 → -3, a signal → -6. Mode 1 as the base's stop.
    void LaunchTund(CString a_strConfig, int a_nClose) override;

    // "%-8d %-10s %-15s %-s": id, "vpn", state text, name.
    CString getListLine();
    // Why the tunnel is down, as the user reads it: "fav-Id N disconnected: <the daemon's final
    // status> (tunnel error C)" or "fav-Id N not opened: <the launch's reason>"; empty otherwise.
    CString getReasonLine();
    // The error codes that are a launch's reason (no daemon, a configuration too long).
    static bool isLaunchReason(int a_nCode);
    // The tunnel's details (one labelled line per key found), the four counters and the proxy
    // text; empty while no details arrived.
    CString getDetailsText();

    static CString getFavoriteStateText(int a_nState);

private:
    void setState(int a_nState);

    const int m_nId;
    const CString m_strName;
    const CString m_strParams;
    CSession* const m_pSession; // not owned
    std::mutex m_lock;          // everything below
    int m_nState = STATE_NOT_ACTIVE;
    int m_nErrorCode = 0;
    UPropertyList m_connectionProps;
    UINT64 m_nCounters[4] = {0, 0, 0, 0};
    CString m_strDetails;
    CString m_strProxy;

    static void appendDetail(CString& a_strOut, const CString& a_strDetails, const char* a_pszLabel,
                             const char* a_pszKey);
};
