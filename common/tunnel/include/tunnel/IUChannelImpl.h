// IUChannelImpl: the common base of the channels. Every operation a channel does not handle
// itself passes to its transport (the channel below), which is what makes a stack work.
// The transport is not owned: the stack's owner deletes each channel. The error code and text
// of UObject are the channel's own last error; 0 and -1 both mean "none of its own", and the
// queries then ask the transport, so the innermost recorded error surfaces at the top.
// Bypass mode freezes the opened flag and the error state: Open and Close act on the transport.
//
// A derived class that overrides one of the overloaded operations (Read, Write, setProperties)
// adds `using IUChannelImpl::Read;` etc. so the other overloads stay visible.
#pragma once

#include <base/UObject.h>
#include <tunnel/IUChannel.h>

class IUEventHandler;
class UList;

// The library-wide default event handler: every channel, chain and portal client takes it when
// it is constructed, so a program points it at its own handler before it builds any of them.
extern IUEventHandler* g_puEventHandler;

// Every live TLS channel registers itself here (created before main, destroyed at exit).
extern UList g_sslChannelsList;

class IUChannelImpl : public IUChannel, public UObject {
public:
    explicit IUChannelImpl(IUChannel* a_pTransport = nullptr);
    ~IUChannelImpl() override;
    IUChannelImpl(const IUChannelImpl&) = delete;
    IUChannelImpl& operator=(const IUChannelImpl&) = delete;

    // getType() has no default: each concrete class supplies its code.
    int Open() override;
    int Close() override;
    bool isOpened() override { return m_bOpened; }
    // The transport's Read; a positive result is counted when the buffer is not null; -1 without
    // a transport.
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    // The transport's Write; a non-negative result is counted; a negative one (or no transport:
    // -1) clears the opened flag (not in bypass mode) and is logged at level 2.
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    // Forwards; 3 without a transport.
    int IOControl(UChannelIOControlMsg::Message a_msg, unsigned a_nParam1, unsigned a_nParam2, void* a_pData) override;
    int setBypassMode(bool a_bBypass) override;
#ifndef TUNNEL_POSTURE_BUILD
    // The buffer-chain operations; no channel class replaces them. They are defined with the
    // buffer chains (src/xbuf/).
    int Read(UAutoRefPtr<UXBuf>& a_buffer, unsigned int a_nSize) override;
    int Write(UAutoRefPtr<UXBuf>& a_buffer) override;
#endif
    int shutdown(int a_nHow) override;
    int isAvailable(unsigned a_nMilliseconds) override;
    int isWriteable() override;
    DWORD getLastChannelError() override;
    CString getLastChannelErrorString() override;
    int setProperties(UPropertyList& a_properties) override;
    int getProperties(UPropertyList& a_properties) override;
    int getTrafficCounters(ULONGLONG& a_nReceived, ULONGLONG& a_nSent) override;
    int resetStats() override;
    int getBufferedDataEgressSize() override;
    void setProxyStatsObject(U_TUNNEL_PROXY_PERF_DATA* a_pStats) override;
    int setEventHandler(IUEventHandler* a_pHandler) override;
    SOCKET getReadHandle() override;
    SOCKET getWriteHandle() override;
    UEvent* getReadReadyEvent() override;
    UEvent* getWriteReadyEvent() override;
    IUChannel* setAlternativeChannel(IUChannel* a_pChannel) override;
    IUChannel* getAlternativeChannel() override
    {
        return m_pAlternativeChannel;
    }
    void setTransport(IUChannel* a_pTransport) override
    {
        m_pTransport = a_pTransport;
    }
    IUChannel* getTransport() override
    {
        return m_pTransport;
    }
    int setProperties(UPropertyList& a_properties, bool a_bLocal) override;
    int CloseAll() override;
    int OnPushEvent() override;

    IUEventHandler* getEventHandler() const
    {
        return m_pEventHandler;
    }
    bool isBypassMode() const
    {
        return m_bBypassMode;
    }

protected:
    IUEventHandler* m_pEventHandler;
    IUChannel* m_pTransport;
    IUChannel* m_pAlternativeChannel = nullptr;
    bool m_bOpened = false;
    bool m_bBypassMode = false;
    ULONGLONG m_nReceivedBytes = 0;
    ULONGLONG m_nSentBytes = 0;

    // Own error code neither 0 nor -1.
    bool hasOwnError() const
    {
        return m_nErrorCode != 0 && m_nErrorCode != -1;
    }
};
