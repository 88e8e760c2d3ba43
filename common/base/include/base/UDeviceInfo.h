// UDeviceInfo: the device description a host program's event handler fills in
// (IUEventHandler2::getDeviceInfo); the tunnel library only passes it on. Plain value.
#pragma once

#include <base/CString.h>

struct UDeviceInfo {
    bool m_bEpsCapable = false;
    bool m_bCustomProtocol = false;
    CString m_strType;
    CString m_strVersion;
    CString m_strPlatform;
    CString m_strCpu;
    CString m_strJavascript;
    CString m_strActivex;
    CString m_strPlugin;
    CString m_strLandingUri;
    CString m_strHostname;
    CString m_strModel;
    CString m_strOSVersion;
    CString m_strMachineId;
};
