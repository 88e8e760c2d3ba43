// How the desktop client introduces itself at logon: the device information (an XML record of
// client kind, platform and host name) and the client data (session, device information, agent
// result and logon token, signed with the client-data key), both as Base64 text. The values go
// in as given, without escaping: the gateway reads these formats as they stand.
#pragma once

#include <QString>

class LogonCommon {
public:
    LogonCommon() = delete;

    static QString GetOSShortName();         // "MacOS"
    static QString GetProcessArchitecture(); // "x86_64"
    // The computer name of the system configuration, else the host name; "" when neither is known.
    static QString getHostName();

    // Version "1.0" gives the fixed short record whatever the other arguments are.
    static QString formatDevInfo(const QString& a_version, const QString& a_type, bool a_epsCapable,
                                 bool a_customProtocol, const QString& a_landingUri);
    // Signed with the installation's client-data key, or with the 64 bytes at a_pKey.
    static QString formatClientData(const QString& a_session, const QString& a_devInfo, const QString& a_agentResult,
                                    const QString& a_token, const unsigned char* a_pKey = nullptr);
};
