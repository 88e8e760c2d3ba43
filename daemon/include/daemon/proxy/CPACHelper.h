// Builds the texts of the daemon's PAC script: the local section (the machine's own settings,
// or its own PAC script renamed), the remote section (the gateway's client proxy) and the
// split function FindProxyForURL. Pieces that come from outside and would be written into a
// string literal of the script are dropped (with a level-2 line) when they hold a double
// quote, a backslash or a control character. No state besides its SystemProxyHelper.
#pragma once

#include <daemon/proxy/SystemProxyHelper.h>

#include <base/CString.h>
#include <base/types.h>

#include <CoreFoundation/CoreFoundation.h>

class CPACHelper {
public:
    CPACHelper() = default;
    virtual ~CPACHelper() = default;

    CString WriteLocal();
    // Throws UException 30 when a_strPacURL is given and cannot be downloaded.
    CString WriteRemote(CString a_strPacURL, CString a_strBypass, CString a_strHost, CString a_strPort,
                        BOOL a_bBypassLocal);
    CString PrepareDirectRemoteSettings();
    CString PrepareSplitSettings(CString a_strTunnelHost, CString a_strDnsSplit, CString a_strSubnets,
                                 BOOL a_bFullTunnel, TCHAR a_chSeparator, BOOL a_bEnforceSubnets,
                                 CString a_strIPv4Addresses);
    CString PreparePACFileFromURL(const char* a_pszURL, const char* a_pszFunction, CFStreamError* a_pError);
    CString PreparePACFileFromProxy(const char* a_pszProxy, const char* a_pszBypass, const char* a_pszFunction);
    CString PrepareExceptions(CString a_strExceptions);

private:
    SystemProxyHelper m_systemProxyHelper;
};

// A piece that may stand inside a string literal of the script: no double quote, backslash or
// control character. Logs the drop (level 2) for the others.
bool PacPieceIsSafe(const CString& a_strPiece);
