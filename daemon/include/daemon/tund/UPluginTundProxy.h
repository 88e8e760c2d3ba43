// UPluginTundProxy: the daemon's front-end process. It serves the local HTTP control interface
// on 127.0.0.1:44444 (one request per connection, only with a loopback Host): "/proxy.pac" to
// the launching user's and root's PAC fetchers whatever else they send, "GET /vpn.php?" polls
// only to the launching user and only when the request is whole and carries no header of a
// browser's page. Up to MAX_CLIENTS connections wait for their requests side by side, each for
// READ_TIMEOUT_S at most, so a silent one holds back no other. It relays the clients' commands,
// taken only from the "&"-separated tokens of the poll's query, to the daemon (each at most once
// per request) and queues the daemon's messages for them (one per poll, at most 50), watches
// the launching client and ends the tunnel when that process is gone.
// Single-threaded: everything happens in Open's poll loop. Built and run by the daemon object
// in the forked child, which ends with _exit when Open returns.
#pragma once

#include <daemon/tund/IPCProtocol.h>

#include <base/CList.h>
#include <base/CString.h>
#include <base/UPropertyList.h>

#include <sys/types.h>

#include <ctime>
#include <vector>

struct queue_item {
    int type = 0;    // of the packet that made the message
    int command = 0; // its command character
    CString text;    // the verbs handed to a client
    bool operator==(const queue_item& a_other) const
    {
        return type == a_other.type && command == a_other.command && text == a_other.text;
    }
};

class UPluginTundProxy {
public:
    enum { MAX_QUEUE = 50, REQUEST_SIZE = 1024, READ_TIMEOUT_S = 5, IDLE_TIMEOUT_S = 120, MAX_CLIENTS = 16 };

    // a_pHandles: the read end of the pipe from the daemon, then the write end of the pipe to
    // it. A launcher pid of 0 watches no process; another is held (pidfd) from here on. a_nOwnerUid: the launching user, recorded at the
    // daemon's start; the only user served (root only when it is 0). A port still held (by the front end of the daemon before, handing out its final
    // status) is waited for within the start wait. Throws UException (-1, 26) when the listening
    // socket cannot be made, bound or set listening.
    UPluginTundProxy(int* a_pHandles, unsigned a_nLauncherPid, uid_t a_nOwnerUid);
    ~UPluginTundProxy();
    UPluginTundProxy(const UPluginTundProxy&) = delete;
    UPluginTundProxy& operator=(const UPluginTundProxy&) = delete;

    // The poll loop; returns when the front end is done (every exception caught and logged).
    void Open();

    // One request of an accepted connection: a single read of at most 1023 bytes within 5 s
    // (the loop calls it once the connection is readable). Throws UException 22.
    CString readHandle(int a_hSocket);
    // Serves and closes one connection; *a_pnPollFlag says whether the listening socket stays
    // in the next poll (1) or waits for its re-arm (0). A request without a loopback Host, or
    // for another path than "/proxy.pac" and "GET /vpn.php", gets the not-found reply; a poll
    // with an "Origin", "Referer" or "Sec-Fetch-*" header 403, one not whole or malformed 400:
    // neither takes a message nor relays a command.
    // a_bLauncher: the peer is the launching user; root's connections of a daemon another user
    // launched get the PAC file and nothing else (closed without a reply).
    void PluginDataCallBack(int a_hSocket, int* a_pnPollFlag, bool a_bLauncher = true);
    // Reads and handles one packet (all packets of a data sequence) from the daemon.
    void TundDataCallBack();
    void Reply404(int a_hSocket);
    // Writes one of the fixed replies and closes the connection.
    void ReplyFixed(int a_hSocket, const char* a_pszReply);
    void ReplyPacFile(int a_hSocket);

    int GetQueueCount() const { return m_queue.GetCount(); }
    bool IsDisconnected() const { return m_bDisconnected; }

private:
    struct PendingClient {
        int hSocket;
        long long nDeadlineMs; // steady clock
        bool bLauncher;        // the launching user's; else root's (PAC file only)
    };
    // Accepts one connection and keeps it for its request, or closes it at once when it is not
    // the launching user's or root's (the oldest waiting one goes when MAX_CLIENTS wait).
    void AcceptClient();
    // Removes the connection from the waiting ones (*a_pbLauncher: whether it is the launching
    // user's); false when it is not among them.
    bool TakeClient(int a_hSocket, bool* a_pbLauncher);
    // Closes the connections whose request did not come in time.
    void DropSilentClients();
    void DropClients();
    // Whether the launcher still runs: the process held at the start (its pid may be another's
    // by now); true without a launcher.
    bool LauncherAlive() const;
    // The poll's wait: a second, or less when a waiting connection's time ends sooner.
    int PollTimeoutMs() const;
    // The "loaded" message; sets the loaded flag.
    CString LoadedMessage();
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
    int m_hLauncher = -1; // pidfd of the launcher
    uid_t m_nOwnerUid = 0;
    bool m_bDisconnected = false;
    std::vector<PendingClient> m_clients;
};
