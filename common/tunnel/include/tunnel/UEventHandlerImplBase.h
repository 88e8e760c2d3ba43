// UEventHandlerImplBase: the library's ready-made event handler. It answers the host-name
// events (22, 23, 42) from its own cache, turns the WOC, settings, resource, FEC and session
// events into typed virtual calls after checking their context pointers (a missing one throws
// UException, code -1), and answers everything else 3 ("unknown", the same as no handler).
// Programs use it as it is or derive from it, override HandleEvent for the events they serve
// and pass every other event to UEventHandlerImplBase::HandleEvent.
#pragma once

#include <tunnel/IUEventHandler.h>
#include <tunnel/UDNSCacheEx.h>

class UEventHandlerImplBase : public IUEventHandler, public IUEventHandler2 {
public:
    UEventHandlerImplBase();
    ~UEventHandlerImplBase() override;
    UEventHandlerImplBase(const UEventHandlerImplBase&) = delete;
    UEventHandlerImplBase& operator=(const UEventHandlerImplBase&) = delete;

    int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                    const char* a_pszDescription) override;
    IUEventHandler2* getEventHandler2() override { return this; }
    int getCredentials(CString& a_strUser, CString& a_strPassword) override; // 2
    int getDeviceInfo(UDeviceInfo& a_info) override;                         // 3

    virtual int mEventHandlerResolveHostName(const char* a_pszHost, int a_nIndex, CString* a_pAddress);
    virtual int mEventHandlerSetPreferredIPForHostName(const char* a_pszHost, const char* a_pszAddress);
    virtual int mEventHandlerClearLocalDNSCache();
    virtual int mEventHandlerUnknownEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1,
                                          const void* a_pContext2, const char* a_pszDescription);
    // The rest answer 5 unless a derived handler serves them.
    virtual int mEventHandlerSoftWOCStart(const CString& a_strHost, unsigned short a_nPort, const CString& a_strText,
                                          unsigned a_nValue);
    virtual int mEventHandlerSoftWOCStop();
    virtual int mEventHandlerSoftWOCCtrlChannelOnNewConfiguration();
    virtual int mEventHandlerSoftWOCConfGenerationGet(unsigned& a_nGeneration);
    virtual int mEventHandlerTunnelSettingsGet(CString& a_strSettings);
    virtual int mEventHandlerNAResourceConfigGet(const CString& a_strName, UPropertyList& a_first,
                                                 UPropertyList& a_second);
    virtual int mEventHandlerAppResourceConfigGet(const CString& a_strName, UPropertyList& a_list);
    virtual int mEventHandlerTunnelRemoteHostResolve(const CString& a_strHost, unsigned a_nValue, CString& a_strAddress,
                                                     int& a_nResult);
    virtual int mEventHandlerSoftWOCCtrlChannelOnClose(unsigned a_nValue);
    virtual int mEventHandlerFECConfigGet(UPropertyList& a_list);
    virtual int mEventHandlerIsSessionClosed(unsigned& a_nClosed);

    UDNSCacheEx& getDNSCache() { return m_dnsCache; }

private:
    UDNSCacheEx m_dnsCache;
};
