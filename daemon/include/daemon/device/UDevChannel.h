// UDevChannel: the packet-device channel, the daemon's end of the tunnel inside the machine.
// Its traffic is whole IP packets on one descriptor, each preceded by a 4-byte address family
// in network byte order (2 IPv4, 30 IPv6; the values of the PPP emulation channel above it).
// UTunChannel is its one concrete class, on the Linux TUN device named "utunN" (IFF_NO_PI: the
// kernel carries no prefix, so Read makes it and Write checks and skips it, in the caller's
// buffer, one system call per packet).
//
// Owned by the daemon object; used by the daemon's main thread only. Results: Open 0 / 1,
// Close 0, the address operations 0 / -1; Read > 0 bytes, 0 nothing waiting (the descriptor
// does not block), -1 error, -2 end of file; Write the bytes taken (prefix included) or -1.
// Read, Write, isAvailable and isWriteable never throw.
#pragma once

#include <tunnel/IUChannelImpl.h>

#include <base/CString.h>

class UDevChannel : public IUChannelImpl {
public:
    enum { FAMILY_PREFIX_SIZE = 4, FAMILY_IPV4 = 2, FAMILY_IPV6 = 30 };

    explicit UDevChannel(IUChannel* a_pTransport = nullptr) : IUChannelImpl(a_pTransport) {}
    ~UDevChannel() override = default;

    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;

    // One packet: a_nSize must leave room for the prefix and at least one byte.
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    // One packet whose prefix matches its IP version.
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    // Zero-time-out polls: 1 ready, 0 not, -1 error; when not opened -1 (isAvailable) or 1.
    int isAvailable(unsigned a_nMilliseconds) override;
    int isWriteable() override;

    virtual bool IsIPv4Enabled() = 0;
    virtual bool IsIPv6Enabled() = 0;
    virtual CString GetInterfaceName() = 0;
    virtual int GetInterfaceIndex() = 0;
    virtual CString GetIPv6LinkLocalAddress();
    virtual bool HasIPv6GlobalScopeAddress();
    virtual int AddIPv6Address(const char* a_pszAddress, unsigned char a_nPrefixLength);
    // A point-to-point address: local with the peer as the other end, prefix 32.
    virtual int AddIPv4Address(const char* a_pszLocal, const char* a_pszRemote);
    virtual int setMTU(int a_nMTU);
    virtual bool IsDeviceAvailable() = 0;

protected:
    void StoreLastError(int a_nError);
};
