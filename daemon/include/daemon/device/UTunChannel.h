// UTunChannel: a fresh TUN interface "utunN" per Open, configured from the tunnel's negotiated
// addresses ("X-VPN-client-IP" with the peer "X-VPN-server-IP", "X-VPN-client-IPv6" with
// prefix 64) and MTU ("LCP_PEERMRU"; 576 without IPv6, 1280 with it). Open sets the link up
// with a queue of kDeviceQueueLength packets, taken at most kDeviceBurstSegments at a time.
// Closing the descriptor removes the interface with its addresses.
// Calling order: IsDeviceAvailable, setProperties, Open, getReadHandle; Read, Write,
// isWriteable and the address queries while open; Close; setProperties and Open again for a
// reconnection; delete.
#pragma once

#include <daemon/device/UDevChannel.h>

class UTunChannel : public UDevChannel {
public:
    UTunChannel();
    explicit UTunChannel(IUChannel* a_pTransport);
    ~UTunChannel() override;

    // A TUN descriptor attached to a new "utunN" interface (the kernel picks N), or -1.
    static int CloneDevice();

    DWORD getType() override { return U_CHANNEL_TUN; }
    int Open() override;
    int Close() override;
    using UDevChannel::setProperties;
    int setProperties(UPropertyList& a_properties) override;
    SOCKET getReadHandle() override { return m_hDevice; }
    SOCKET getWriteHandle() override { return m_hDevice; }

    bool IsIPv4Enabled() override { return true; }
    bool IsIPv6Enabled() override { return true; }
    CString GetInterfaceName() override { return m_strIfName; }
    int GetInterfaceIndex() override { return m_nIfIndex; }
    bool IsDeviceAvailable() override;

    int GetMTU() const { return m_nMTU; }

    // Packets the interface holds for tund to read. The kernel drops what overflows it, and a
    // local TCP sender knows of the tunnel's pace only by those losses: the queue takes a probe
    // of its rate above what the relay carries, and costs latency only while that lasts.
    static constexpr unsigned kDeviceQueueLength = 2000;
    // Segments of one offloaded send of a local TCP sender. The kernel splits each send just
    // before the queue, so a sender's whole 64 KiB burst (44 full segments) lands at once; many
    // senders' bursts together overflowed the queue while the relay kept up on average. Smaller
    // sends leave the sender's pacing to spread them (cost: the sender's CPU per byte).
    static constexpr unsigned kDeviceBurstSegments = 8;

private:
    int m_hDevice = -1;
    int m_nIfIndex = 0;
    CString m_strIfName;
    CString m_strServerIP;
    CString m_strClientIP;
    CString m_strServerIPv6;
    CString m_strClientIPv6;
    int m_nMTU = 1280;
};
