// SSLVpn: the daemon object, one per daemon, built on the stack of tund's main. Its
// construction forks the front-end process (UPluginTundProxy, serving 127.0.0.1:44444) and
// completes that process's start handshake; tund() is the daemon's whole working life; the
// destructor restores nothing (tund() does that before it returns).
//
// Errors travel as UException codes (see docs/protocol.md, "tund ending codes"): the code that
// ends the main loop is sent to the front end as the final status and written to the error file.
// Used by the daemon's main thread only; the signal handler touches nothing but the signal pipe.
#pragma once

#include <daemon/device/UTunChannel.h>
#include <daemon/dns/UDNSPatcher.h>
#include <daemon/proxy/UProxyMonitor.h>
#include <daemon/routing/RoutingManagement.h>
#include <daemon/routing/RouteRecord.h>
#include <daemon/routing6/RoutingTablePatcher.h>
#include <daemon/tund/IPCProtocol.h>

#include <base/CString.h>
#include <base/UPropertyList.h>
#include <platform/CMacOSXRouteTable.h>
#include <tunnel/UChannelChain.h>

#include <sys/select.h>

#include <ctime>
#include <memory>

// What one pass of the main loop waits on: the signal and front-end pipes always; with both
// channels open (read handles not -1), a side's read handle only while the other side can take its
// data, and a blocked side's write handle, so that the pass ends the moment it can write again.
struct PassHandles {
    int hSignal = -1;
    int hFrontEnd = -1;
    int hDeviceRead = -1;
    int hDeviceWrite = -1;
    int hTunnelRead = -1;
    int hTunnelWrite = -1;
    bool bDeviceWriteable = true;
    bool bTunnelWriteable = true;
};
// select on those handles. → its result; the sets hold what is ready.
int SelectPass(const PassHandles& a_h, fd_set* a_pRead, fd_set* a_pWrite, struct timeval* a_pTimeout);

class SSLVpn {
public:
    enum { RELAY_BUFFER_SIZE = 20480 };
    // The most packets relayed from utun in one pass before the front end and the tunnel are
    // served. A batch must fit in the room of a tunnel socket that shows writable, or the
    // loop blocks in its send; the device's queue, not a larger batch, takes a sender's bursts.
    static constexpr int kRelayBatchPackets = 64;
    // How long the gateway may send nothing, or take nothing, before the tunnel counts as lost.
    static constexpr int kServerSilenceS = 65;

    explicit SSLVpn(int a_nBrowserPid);
    ~SSLVpn();
    SSLVpn(const SSLVpn&) = delete;
    SSLVpn& operator=(const SSLVpn&) = delete;

    // Maps the start properties to the routing keys and flags. → 0, or 1 when "version" is
    // refused (newer than 2.10, or no "major.minor").
    int SetProperties(UPropertyList a_properties);
    // The main loop: runs until the daemon ends, then reports the final status. Always 0.
    int tund();

    // Creates the signal pipe and routes every catchable signal into it.
    void SetupSignalHandler();
    // Reads one queued signal and acts on it: SIGTERM throws 0, SIGCHLD reaps, SIGPIPE nothing,
    // any other throws 14.
    void ReadSignal();
    // Reaps at most 20 finished children. → 2 when none was left, 20 after 20.
    int ReapLaunchedApps();
    // Moves data between the channels: the packets ready on the device, at most
    // kRelayBatchPackets, in one gathered write (a_bLoop false), or from the tunnel until it has
    // nothing (a_bLoop true). Throws 18 to 21.
    void RedirectData(IUChannel* a_pFrom, IUChannel* a_pTo, bool a_bLoop);
    // Executes one packet from the front end; throws to end the main loop.
    void cmdHandler();
    // Tunnel set-up (SSLVpnTunnel.cpp). ConfigureTunnelChannel builds the chains and the device
    // once (throws 6, 8, 9); ConnectChannels opens what is closed (throws 18, 15, 27, 29, 16, 4).
    void ConfigureTunnelChannel();
    int OpenTunnelChannel();
    void ConnectChannels();
    void ConfigurePppdChannel();
    int ConfigureAndOpenPppdChannel();
    // Routes (SSLVpnRoutes.cpp): prepare and patch throw 12, verify 13; restore never throws.
    void PrepareRoutingTable();
    void PatchRouting6();
    int PatchRoutingTable6();
    void RestoreRoutingTable();
    void VerifyRoutingTable();
    // The best route to the gateway exists, avoids the tunnel and uses an interface that is up;
    // bad routes found on the way are deleted when this daemon made them. Never throws.
    bool ServerReachable();
    // A route with the destination, prefix and interface of one the route patchers made.
    bool IsOwnRoute(const ROUTE_TABLE_ENTRY& a_route) const;
    void RemoveOwnRoute(ROUTE_TABLE_ENTRY a_route, const char* a_pszWhat);
    bool HasTunIPv6LinkLocalAddress();
    // DNS for the tunnel just up; the route to the virtual server; the configured applications.
    void PatchDNS();
    bool IsRouteToVpnServerValid();
    void LaunchApplications();

    // The record of the route changes (not owned; installed as the process's record) and the
    // descriptor of the daemon lock, which the front end does not keep.
    void SetRouteRecord(RouteRecord* a_pRecord, int a_nLockFd)
    {
        m_pRouteRecord = a_pRecord;
        m_nLockFd = a_nLockFd;
    }

    // Logs the error and writes "HH:MM:SS  message" to the error file.
    void tundError(int a_nCode, const char* a_pszFormat, ...) __attribute__((format(printf, 3, 4)));

    // The descriptor the front end's packets arrive on (for the caller's own select).
    int GetFrontEndHandle() const { return m_hFromFrontEnd; }
    int GetFrontEndPid() const { return m_frontEndPid; }
    const UPropertyList& GetStartProperties() const { return m_startProps; }
    const UPropertyList& GetRoutingProperties() const { return m_routing.m_properties; }
    bool IsEnforceRouteTable() const { return m_bEnforceRouteTable; }
    bool IsSplitTunneling2() const { return m_bSplitTunneling2; }
    bool IsAllowLocalSubnet() const { return m_bAllowLocalSubnet; }
    bool IsPacIgnoreError() const { return m_bPacIgnoreError; }
    int GetLaunchPermission() const { return m_nLaunchPermission; }
    const UPropertyList& GetLaunchedApps() const { return m_launchedApps; }

private:
    void Open(int a_nBrowserPid);
    // Sends m_packet to the front end.
    void SendToFrontEnd();
    void LogMarker(const char* a_pszText);
    // The connected packet and the tunnel details (without secrets) to the front end.
    void SendConnectedAndDetails();
    // Interface up: routes, DNS; → true when it is.
    bool CheckInterfaceUp();
    // Polls the proxy monitor; a PAC failure (30, 31) is ignored when configured so.
    void CheckProxyReady();
    void ClosePipes();
    // The tunnel runs over the DTLS chain (not over its TLS alternative).
    bool IsDatagramTunnel();
    // The reading end of the process's signal pipe.
    static int SignalHandle();
    // The main loop's steps (SSLVpnLoop.cpp): the channels and connections until the end (throws
    // the final code), one connection's passes (end by an exception), the steps of a pass, the
    // closing of what a code asks for before a reconnection (false: the code ends the daemon), and
    // the final restore and report.
    void RunConnections(bool a_bAutoReconnect);
    void RunPasses();
    int WaitForPass(fd_set* a_pRead, fd_set* a_pWrite);
    // The channels' part of a pass's wait (nothing while one is closed); a_bLog logs a blocked side.
    PassHandles ChannelHandles(bool a_bLog);
    // Relays what the channels hold now, without waiting: between the steps of the checks.
    void RelayWaiting();
    void ServeChannels(const fd_set& a_read, time_t a_tNow);
    void CheckSilence(time_t a_tNow);
    void ServeReady(const fd_set& a_read, time_t a_tNow);
    void ConnectIfClosed();
    void RunChecks();
    bool PrepareReconnect(int& a_rError);
    void TearDown(int a_nError);

    // The main loop's own state.
    struct LoopState {
        bool bConnected = false; // interface up, routes, DNS and proxy monitor set for this connection
        bool bLaunched = false;  // applications launched: at most once per daemon
        time_t tLastCommand = 0;
        time_t tLastData = 0;
        time_t tLastVerify = 0;
        // A side that cannot take data is logged once per episode, not on every pass it lasts.
        bool bDeviceStalled = false;
        bool bTunnelStalled = false;
    };
    LoopState m_loop;

    int m_hFromFrontEnd = -1;
    int m_hToFrontEnd = -1;
    IPCPacket m_packet = {};
    UChannelChain m_chain;
    UChannelChain m_chainTcp;
    std::unique_ptr<UTunChannel> m_pDevice;
    IUChannel* m_pTunnel = nullptr; // the top channel of m_chain or m_chainTcp
    UPropertyList m_startProps;
    int m_hDevice = -1;
    int m_hTunnel = -1;
    unsigned char m_relayBuffer[RELAY_BUFFER_SIZE];
    RoutingManagement m_routing;
    CString m_strClientIP;
    CString m_strClientIPv6;
    bsd_sockaddr_storage m_gatewayAddr = {};
    ROUTE_TABLE_ENTRY m_gatewayRoute = {};
    int m_nLaunchPermission = 0;
    bool m_bTunnelOpen = false;
    bool m_bDeviceOpen = false;
    bool m_bProxyReady = false;
    bool m_bDetailsSent = false;
    bool m_bInitialConnection = true;
    int m_frontEndPid = -1;
    UProxyMonitor m_proxyMonitor;
    UPropertyList m_launchedApps;
    CMacOSXRouteTable m_routeTable;
    RoutingTablePatcher m_routePatcher;
    RouteRecord* m_pRouteRecord = nullptr;
    int m_nLockFd = -1;
    UDNSPatcher m_dnsPatcher;
    bool m_bAllowLocalSubnet = false;
    bool m_bEnforceRouteTable = false;
    bool m_bSplitTunneling2 = false;
    bool m_bPacIgnoreError = false;
};
