#include <daemon/device/UTunChannel.h>

#include "device/ifaddr_netlink.h"

#include <base/SystemHelpers.h>
#include <base/UErrorLog.h>
#include <base/strings.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* const kTunDevice = "/dev/net/tun";
// The kernel picks the unit: the first free utunN.
const char* const kTunNamePattern = "utun%d";

[[noreturn]] void Fail(const CString& a_strText)
{
    UTHROW(-1, "EXCEPTION - %s", a_strText.GetString());
}

} // namespace

UTunChannel::UTunChannel()
{
    ULOG_EXT("Initializing...");
}

UTunChannel::UTunChannel(IUChannel* a_pTransport) : UTunChannel()
{
    setTransport(a_pTransport);
}

UTunChannel::~UTunChannel()
{
    if (m_bOpened) {
        ULOG_EXT("Device is opened, closing it...");
        Close();
    }
}

int UTunChannel::CloneDevice()
{
    int fd = -1;
    int rc = uGuarded("UTunChannel::CloneDevice() - EXCEPTION", [&] {
        ULOG_EXT("Opening utun device");
        fd = ::open(kTunDevice, O_RDWR | O_CLOEXEC | O_NONBLOCK); // the relay drains it without a select per packet
        if (fd < 0)
            Fail(sfmt("Cannot create kernel control socket", errno, std::strerror(errno)).str());
        struct ifreq ifr = {};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, kTunNamePattern, IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &ifr) != 0)
            Fail(sfmt("Connect failed on kernel control", errno, std::strerror(errno)).str());
        return 0;
    });
    if (rc != 0 && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

bool UTunChannel::IsDeviceAvailable()
{
    int fd = CloneDevice();
    if (fd < 0) {
        ULOG_STD("Device is not available");
        return false;
    }
    ULOG_EXT("Device is available");
    ::close(fd);
    return true;
}

int UTunChannel::setProperties(UPropertyList& a_properties)
{
    m_strServerIP = a_properties.getVar("X-VPN-server-IP");
    m_strClientIP = a_properties.getVar("X-VPN-client-IP");
    m_strServerIPv6 = a_properties.getVar("X-VPN-server-IPv6");
    m_strClientIPv6 = a_properties.getVar("X-VPN-client-IPv6");
    m_nMTU = a_properties.getVarAsInt("LCP_PEERMRU", m_strClientIPv6.IsEmpty() ? 576 : 1280);
    ULOG_EXT("IP, mtu", m_strClientIP, m_strServerIP, m_nMTU);
    return 0;
}

int UTunChannel::Open()
{
    int rc = uGuarded("UTunChannel::Open() - EXCEPTION", [&] {
        ULOG_EXT("Opening utun interface");
        if (m_bOpened) {
            // A second interface replaces the first rather than leaking its descriptor.
            ULOG_STD("Device is already opened");
            ::close(m_hDevice);
            m_hDevice = -1;
            m_bOpened = false;
        }
        m_hDevice = CloneDevice();
        if (m_hDevice < 0) {
            int err = errno;
            StoreLastError(err);
            Fail(sfmt("Cannot create kernel control socket", err, std::strerror(err)).str());
        }
        struct ifreq ifr = {};
        if (::ioctl(m_hDevice, TUNGETIFF, &ifr) != 0) {
            int err = errno;
            StoreLastError(err);
            Fail(sfmt("getsockopt ifname failed on kernel control socket", err, std::strerror(err)).str());
        }
        ifr.ifr_name[IFNAMSIZ - 1] = '\0';
        m_strIfName = ifr.ifr_name;
        m_nIfIndex = static_cast<int>(::if_nametoindex(m_strIfName));
        ULOG_EXT("Device opened", m_strIfName, m_nIfIndex);

        bool bIPv4 = false, bIPv6 = false;
        if (!m_strClientIP.IsEmpty() && !m_strServerIP.IsEmpty()) {
            if (AddIPv4Address(m_strClientIP, m_strServerIP) == 0)
                bIPv4 = true;
            else
                ULOG_ERROR("Failed to assign IPv4", m_strClientIP, m_strServerIP);
        }
        if (!m_strClientIPv6.IsEmpty()) {
            if (AddIPv6Address(m_strClientIPv6, 64) == 0)
                bIPv6 = true;
            else
                ULOG_ERROR("Failed to assign IPv6", m_strClientIPv6);
        }
        if (!bIPv4 && !bIPv6)
            Fail("Failed to assign IP addresses");
        setMTU(m_nMTU);
        // A new Linux link starts down; the tunnel's routes need it up.
        int err = NetlinkSetLinkUp(m_nIfIndex, kDeviceQueueLength, kDeviceBurstSegments);
        if (err == EINVAL) {
            // A kernel that cannot shrink the device's sends still carries the tunnel.
            ULOG_STD("Device sends not limited", kDeviceBurstSegments, std::strerror(err));
            err = NetlinkSetLinkUp(m_nIfIndex, kDeviceQueueLength, 0);
        }
        if (err != 0)
            Fail(sfmt("Cannot set the link up", err, std::strerror(err)).str());
        m_bOpened = true;
        return 0;
    });
    if (rc == 0 && m_bOpened)
        return 0;
    if (m_hDevice >= 0)
        ::close(m_hDevice);
    m_hDevice = -1;
    m_nIfIndex = 0;
    m_strIfName.Empty();
    return 1;
}

int UTunChannel::Close()
{
    if (m_bOpened) {
        ULOG_EXT("Closing device");
        m_bOpened = false;
        if (m_hDevice >= 0)
            ::close(m_hDevice);
        m_hDevice = -1;
        m_nIfIndex = 0;
        m_strIfName.Empty();
    } else {
        ULOG_EXT("Device already closed");
    }
    m_strServerIP.Empty();
    m_strClientIP.Empty();
    m_strServerIPv6.Empty();
    m_strClientIPv6.Empty();
    return 0;
}
