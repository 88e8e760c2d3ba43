// The daemon's tunnel set-up: the channel chains to the gateway (TCP/TLS or plain HTTP, or DTLS
// with the TCP/TLS chain as its alternative), the device channel, and the opening of both.
#include <daemon/tund/SSLVpn.h>
#include <daemon/tund/TunnelSetup.h>

#include <daemon/dns/UDNSPatcherBase.h>

#include <base/HostAddress.h>
#include <base/SystemHelpers.h>
#include <base/UCryptedString.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/strings.h>
#include <platform/CMacOSXRouteTable.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kDashes[] = "-------------------------------------";
const char kTunnelLocation[] = "/myvpn";
const int kTunnelTypeMyVpn = 2;
const int kDefaultPeerMRU = 1280;
const unsigned kSessionExpired = 0xC0000520;

// A socket closed on every way out.
struct DatagramSocket {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~DatagramSocket()
    {
        if (fd > 0)
            ::close(fd);
    }
};

} // namespace

short MRUForMTU(int a_nMTU, bool a_bIPv6)
{
    short nMRU = static_cast<short>(a_nMTU - 116);
    if (a_bIPv6)
        nMRU = static_cast<short>(nMRU - 20);
    return nMRU > 1500 ? static_cast<short>(1500) : nMRU;
}

int GetInterfaceMTU(int a_nIfIndex)
{
    DatagramSocket s;
    if (s.fd < 0) {
        ULOG_ERROR("socket() failed", errno, std::strerror(errno));
        return -1;
    }
    struct ifreq ifr = {};
    if (::if_indextoname(static_cast<unsigned>(a_nIfIndex), ifr.ifr_name) == nullptr) {
        ULOGF(LOGLEVEL_ERROR, "if_indextoname(%d) failed: %d", a_nIfIndex, errno);
        return -1;
    }
    if (::ioctl(s.fd, SIOCGIFMTU, &ifr) != 0) {
        ULOG_ERROR("failed to retrieve MTU", errno, std::strerror(errno));
        return -1;
    }
    return ifr.ifr_mtu;
}

bool IsIfaceUp(int a_nIfIndex)
{
    DatagramSocket s;
    if (s.fd < 0) {
        ULOG_ERROR("socket() failed", errno);
        return true;
    }
    struct ifreq ifr = {};
    if (::if_indextoname(static_cast<unsigned>(a_nIfIndex), ifr.ifr_name) == nullptr) {
        ULOGF(LOGLEVEL_ERROR, "if_indextoname(%d) failed: %d", a_nIfIndex, errno);
        return true;
    }
    if (::ioctl(s.fd, SIOCGIFFLAGS, &ifr) != 0) {
        ULOG_ERROR("ioctl() failed", errno);
        return true;
    }
    return (ifr.ifr_flags & IFF_UP) != 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
}

short GetMTUForPPP(CMacOSXRouteTable& a_routeTable, const CString& a_strAddress, bool a_bIPv6)
{
    int nMTU = 1500;
    ROUTE_TABLE_ENTRY route = {};
    unsigned nSize = sizeof(route.Destination);
    if (sock_pton(a_strAddress, reinterpret_cast<bsd_sockaddr*>(&route.Destination), &nSize) != 0 ||
        a_routeTable.GetBestRoute2(&route) != 0) {
        ULOG_STD("Failed to get route to ZTG (%1)", a_strAddress);
    } else {
        ULOG_EXT("Best route to ZTG (%1): %2", a_strAddress, CRouteTable::toHumanReadable(&route));
        nMTU = GetInterfaceMTU(static_cast<int>(route.InterfaceIndex));
    }
    short nMRU = MRUForMTU(nMTU, a_bIPv6);
    ULOG_EXT("Physical interface MTU=%1, desired tunnelMRU=%2", nMTU, nMRU);
    return nMRU;
}

namespace q7 {
bool ResolveHostName(const CString& a_strHost, CArray<CString>& a_list)
{
    struct addrinfo* pResult = nullptr;
    int rc = ::getaddrinfo(a_strHost, nullptr, nullptr, &pResult);
    if (rc != 0) {
        ULOG_ERROR("getaddrinfo(%1) failed with error: %2", a_strHost, rc);
        return false;
    }
    CArray<CString> found;
    for (struct addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
        CString strAddress = sock_ntop(p->ai_addr);
        if (!strAddress.IsEmpty())
            found.Add(strAddress);
    }
    ::freeaddrinfo(pResult);
    a_list.RemoveAll();
    for (int i = 0; i < found.GetSize(); ++i)
        a_list.Add(found[i]);
    return true;
}
} // namespace q7

CString ResolveHostNameGetFirstIp(const CString& a_strHost)
{
    int nType = HostAddressType::Parse(a_strHost);
    if (nType == HostAddressType::IPV4 || nType == HostAddressType::IPV6)
        return a_strHost;
    CArray<CString> list;
    if (q7::ResolveHostName(a_strHost, list) && list.GetSize() > 0) {
        ULOG_EXT("Resolved '%1' to '%2'", a_strHost, list[0]);
        return list[0];
    }
    return CString();
}

unsigned TunnelChainFlags(const UPropertyList& a_startProps)
{
    unsigned nFlags = a_startProps.getVar("server_scheme").CompareNoCase("http") == 0 ? 0x00B : 0x00F;
    if (a_startProps.getVar("gzipdeflate0").CompareNoCase("yes") == 0)
        nFlags |= 0x010;
    return nFlags | 0x800;
}

void SSLVpn::ConfigureTunnelChannel()
{
    UPropertyList tunnel;
    UPropertyList& routing = m_routing.m_properties;
    // The start configuration over the routing keys that SetProperties derived from it.
    for (int i = 0; i < m_startProps.getCount(); ++i)
        routing.setVar(m_startProps.getNameByIndex(i), m_startProps.getValByIndex(i));

    {
        UEncryptedString sid(routing.getVar("SESSION_ID"));
        if (sid.GetString().IsEmpty())
            UTHROW(6, "EXCEPTION - %s", "ERROR! Invalid session ID");
        tunnel.setVar("SessionID", sid);
    }
    tunnel.setVar("Location", kTunnelLocation);

    char szHost[255];
    std::memset(szHost, 0, sizeof(szHost));
    if (::gethostname(szHost, sizeof(szHost) - 1) != 0)
        UTHROW(8, "EXCEPTION - ERROR! Cannot get host name, reason '%s' ", std::strerror(errno));
    tunnel.setVar("WorkstationHostname", szHost);
    tunnel.setVarAsInt("TunnelTypeInt", kTunnelTypeMyVpn);

    CString strHost = routing.getVar("tunnel_host0");
    ResolveHostNameGetFirstIp(strHost);
    routing.setVar("TunnelHost", strHost);
    tunnel.setVar("TunnelHost", strHost);
    ULOG_EXT("U_TUNNEL_HOST=%1", strHost);

    const bool bIPv6 = routing.getVarAsInt("ipv6_0", 0) == 1 && IsIPv6Available();

    tunnel.setVarAsInt("TunnelPort", routing.getVarAsInt("tunnel_port0", 0));
    CString strZ = routing.getVar("ur_z");
    if (!strZ.IsEmpty())
        tunnel.setVar("Params", CString("Z=") + strZ);
    tunnel.setVar("UserAgent", q7::Features::UserAgentString::GetUserAgentString());

    unsigned nFlags = TunnelChainFlags(routing);
    if ((nFlags & 0x004) == 0)
        ULOG_EXT("server scheme is HTTP");
    if ((nFlags & 0x010) != 0)
        tunnel.setVar("NegotiateGZIPCompression", "Negotiate");

    if (m_pDevice)
        ULOG_STD("Pointer to Tun/PPP Channel is not NULL");
    if (routing.getVar("hdlc_framing").CompareNoCase("no") == 0)
        tunnel.setVarAsInt("FastPPPMode", 1);

    m_pDevice = std::make_unique<UTunChannel>();
    if (!m_pDevice->IsDeviceAvailable()) {
        ULOG_EXT("Tun device in not available");
        m_pDevice.reset();
        UTHROW(9, "EXCEPTION - %s", "Tun device in not available");
    }
    ULOG_EXT("Tun device will be used");
    if (bIPv6)
        tunnel.setVarAsInt("NegotiateIPCPv6", 1);

    if (routing.getVarAsInt("tunnel_dtls", 0) == 1) {
        tunnel.setVarAsInt("tunnel_dtls", 0);
        m_chainTcp.BuildChannels(nFlags, tunnel);
        tunnel.setVarAsInt("tunnel_dtls", 1);
        tunnel.setVarAsInt("TunnelPort", routing.getVarAsInt("tunnel_port_dtls", 0));
        tunnel.setVarAsInt("VsPort", routing.getVarAsInt("tunnel_port0", 0));
        tunnel.setVar("dtls_v1_2_supported", SFormat("%u", routing.getVarAsUInt("dtls_v1_2_supported", 0)));
        tunnel.setVar("NegotiateGZIPCompression", "Disabled");
        m_chain.BuildChannels(TUND_DTLS_CHAIN_FLAGS, tunnel);
        m_chain.asIUChannel()->setAlternativeChannel(m_chainTcp.asIUChannel());
    } else {
        m_chain.BuildChannels(nFlags, tunnel);
    }
}

int DeviceMTU(int a_nPeerMRU, int a_nUplinkFit)
{
    const int nMTU = a_nUplinkFit > 0 && a_nUplinkFit < a_nPeerMRU ? a_nUplinkFit : a_nPeerMRU;
    ULOG_EXT("Tunnel MTU=%1 (gateway MRU=%2, fits the uplink=%3)", nMTU, a_nPeerMRU, a_nUplinkFit);
    return nMTU;
}

bool SSLVpn::IsDatagramTunnel()
{
    return m_pTunnel != nullptr && m_pTunnel == m_chain.asIUChannel() &&
           m_routing.m_properties.getVarAsInt("tunnel_dtls", 0) == 1;
}

int SSLVpn::OpenTunnelChannel()
{
    UPropertyList open;
    UPropertyList& routing = m_routing.m_properties;
    m_pTunnel = m_chain.asIUChannel();
    if (!m_strClientIP.IsEmpty()) {
        ULOGF(LOGLEVEL_EXTENDED, "reusing IP address %s", m_strClientIP.GetString());
        open.setVar("X-VPN-client-IP", m_strClientIP);
        m_pTunnel->setProperties(open, false);
    }
    CString strAddress = ResolveHostNameGetFirstIp(routing.getVar("tunnel_host0"));
    int nUplinkFit = 0; // the largest packet whose datagram fits the uplink; 0 unknown
    if (!strAddress.IsEmpty()) {
        short nMRU =
            GetMTUForPPP(m_routeTable, strAddress, HostAddressType::Parse(strAddress) == HostAddressType::IPV6);
        open.setVarAsInt("LCP_LOCAL_MRU", nMRU);
        m_pTunnel->setProperties(open, false);
        nUplinkFit = nMRU;
    }
    int nResult = m_pTunnel->Open();
    if (nResult != 0) {
        ULOG_ERROR("opening output channel. Error", nResult);
        IUChannel* pAlternative = m_pTunnel->getAlternativeChannel();
        if (pAlternative != nullptr) {
            m_pTunnel = pAlternative;
            if (!m_strClientIP.IsEmpty())
                open.setVar("X-VPN-client-IP", m_strClientIP);
            m_pTunnel->setProperties(open, false);
            ULOG_STD("Trying to use alternativeChannel", SFormat("%p", static_cast<void*>(m_pTunnel)));
            nResult = m_pTunnel->Open();
        }
        if (nResult != 0)
            UTHROW(16, "EXCEPTION - %s", "ERROR! Cannot open Tunnel channel");
    }
    m_pTunnel->getProperties(open);
    ULOG_EXT("Proxy", open.getVar("ProxyConnection"));
    if (open.getVar("ProxyConnection") == "Enabled") {
        CString strProxyHost = open.getVar("TunnelHost");
        int nProxyPort = open.getVarAsInt("TunnelPort", 0);
        ULOG_EXT("proxy host, port", strProxyHost, nProxyPort);
        m_packet.type = 0;
        m_packet.cmd.command = '5';
        m_packet.cmd.value1 = static_cast<int64_t>(static_cast<uint32_t>(nProxyPort));
        IPCSetText(&m_packet, strProxyHost);
        SendToFrontEnd();
    }
    m_strClientIP = open.getVar("X-VPN-client-IP");
    ULOG_EXT("IP addresses: ", m_strClientIP, open.getVar("X-VPN-server-IP"));
    routing.setVar("X-VPN-server-IP", open.getVar("X-VPN-server-IP"));
    routing.setVar("X-VPN-client-IP", open.getVar("X-VPN-client-IP"));
    m_strClientIPv6 = open.getVar("X-VPN-client-IPv6");
    ULOG_EXT("IPv6 addresses: ", m_strClientIPv6, open.getVar("X-VPN-server-IPv6"));
    routing.setVar("X-VPN-server-IPv6", open.getVar("X-VPN-server-IPv6"));
    routing.setVar("X-VPN-client-IPv6", open.getVar("X-VPN-client-IPv6"));
    routing.setVarAsInt("LCP_PEERMRU", DeviceMTU(open.getVarAsInt("LCP_PEERMRU", kDefaultPeerMRU),
                                                 IsDatagramTunnel() ? nUplinkFit : 0));
    return nResult;
}

void SSLVpn::ConnectChannels()
{
    ULOG_EXT(kDashes);
    if (!ServerReachable())
        UTHROW(18, "EXCEPTION - %s", "Route to QX invalid");
    int nError = 0;
    try {
        if (m_bTunnelOpen) {
            ULOG_EXT("Closing the Tunnel channel");
            m_pTunnel->Close();
            m_hTunnel = -1;
            m_bTunnelOpen = false;
        }
        ULOG_EXT(kDashes);
        ULOG_EXT("Let's try to connect Tunnel Channel");
        OpenTunnelChannel();
        // A send into a connection the gateway no longer acknowledges ends after that long, as
        // the gateway's silence does, rather than holding the loop until TCP gives up.
        const timeval limit{kServerSilenceS, 0};
        if (::setsockopt(m_pTunnel->getWriteHandle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0)
            ULOG_STD("failed to set send timeout", std::strerror(errno));
        m_hTunnel = m_pTunnel->getReadHandle();
        m_bTunnelOpen = true;
        if (!m_bDeviceOpen) {
            ULOG_EXT(kDashes);
            ULOG_EXT("Let's try to connect PPPD Channel");
            ConfigurePppdChannel();
            ConfigureAndOpenPppdChannel();
            m_hDevice = m_pDevice->getReadHandle();
            m_bDeviceOpen = true;
        }
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        ULOG_ERROR("EXCEPTION caught: EXCEPTION");
        nError = e.GetErrorCode();
    } catch (...) {
        ULOG_ERROR("EXCEPTION caught: EXCEPTION");
        nError = -1;
    }
    switch (nError) {
    case 17:
        UTHROW(15, "EXCEPTION - %s", "Start pppd error!");
    case 16: {
        DWORD e = m_pTunnel != nullptr ? m_pTunnel->getLastChannelError() : 0;
        ULOGF(LOGLEVEL_ERROR, "OpenChannel() - Open failure. HTTP response=%d\n", static_cast<int>(e));
        if (e == kSessionExpired)
            UTHROW(27, "EXCEPTION - %s", "ERROR, 504 response from server - Session is expired");
        if (e >= 300 && e <= 510)
            UTHROW(29, "EXCEPTION - %s", "Bad response from server");
        if (m_bInitialConnection)
            UTHROW(16, "EXCEPTION - %s", "Initial connection failed");
        UTHROW(18, "EXCEPTION - %s", "Failed to reconnect. Let's try after some time");
    }
    case 4:
        UTHROW(4, "EXCEPTION - %s", "Wrong tunnel configuration!");
    default:
        ULOG_EXT("communication channels opened\n");
    }
}

void SSLVpn::ConfigurePppdChannel()
{
    UPropertyList& routing = m_routing.m_properties;
    CString strServer = routing.getVar("X-VPN-server-IP");
    CString strClient = routing.getVar("X-VPN-client-IP");
    if (strIPtoDWORD(strServer, 0xFFFFFFFF) == 0xFFFFFFFF || strIPtoDWORD(strClient, 0xFFFFFFFF) == 0xFFFFFFFF)
        UTHROW(4, "EXCEPTION - %s", "Wrong VPN configuration! Bad IP addresses.");
    if (!m_pDevice)
        UTHROW(4, "EXCEPTION - %s", "Tun/PPP Interface is not active");

    MIB_IPFORWARDROW row = {};
    DWORD dwHost = htonl(strIPtoDWORD(routing.getVar("TunnelHost"), 0xFFFFFFFF));
    GetRouteForAddr(dwHost, &row, 4, 0, 0);
    CString strNextHop = IPv4toString(row.dwForwardNextHop);
    if (strClient == strNextHop || strServer == strNextHop)
        UTHROW(4, "EXCEPTION - %s", "Wrong VPN configuration! Coincides with local gateway.");
    CString strLocal = IPv4toString(GetIfaceAddr(row.dwForwardIfIndex));
    if (strClient == strLocal || strServer == strLocal)
        UTHROW(4, "EXCEPTION - %s", "Wrong VPN configuration! Coincides with the local address.");
    m_pDevice->setProperties(routing);
}

int SSLVpn::ConfigureAndOpenPppdChannel()
{
    int r = m_pDevice->Open();
    if (r != 0)
        UTHROW(17, "EXCEPTION - ERROR! Cannot open PPPD channel '%d'", r);
    return 0;
}
