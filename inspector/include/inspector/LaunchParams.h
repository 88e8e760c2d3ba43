// The parameters of a launch URL ("q7-iqo:" endpoint check, "q7-vpn:" network access): every
// parameter after the last "?" is hostile input, validated in a fixed order; the first one that
// breaks its rule throws UException (code -1) naming it. The record a session is built from and
// the gateway endpoint URLs derived from the session URL.
#pragma once

#include <base/CString.h>
#include <base/UPropertyList.h>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

// The UTF-8 bytes of a Qt string (log lines format Qt strings through it).
CString createString(const QString& a_str);

struct SessionType {
    enum Enum { EPC = 1, NA = 2 };
};

namespace q7 {

// A launch text longer than this is refused.
inline constexpr int kMaxLaunchTextLength = 10240;
inline constexpr int kMaxUpdates = 10;

class InputParamsBase {
public:
    struct Update {
        CString id;
        CString version;
        CString package;
    };

    CString server;
    uint16_t port = 0;
    CString protocol;
    CString sid;
    CString token;
    CString otc;
    bool appLaunch = false;
    std::vector<Update> updates;

    static void fill(InputParamsBase& a_params, const CString& a_strText);
    static void fill(InputParamsBase& a_params, const CString& a_strText, UHashTable& a_table);
    static CString getNonEmptyParam(const CString& a_strName, const UHashTable& a_table);
};

namespace NAContainer {
class InputParams : public InputParamsBase {
public:
    CString resourceName;
    CString resourceType;

    static InputParams parse(const CString& a_strText);
    static void fill(InputParams& a_params, const CString& a_strText, UHashTable& a_table);
};
} // namespace NAContainer

namespace details {
struct InternetService {
    int32_t id;
    uint16_t port;
    const char* scheme;
};
extern const InternetService InternetServices[4];
} // namespace details

// A gateway session id as the launch parameters accept it: 32 letters and digits.
bool IsValidSid(const CString& a_strSid);

// The row of the scheme (letter case ignored); throws UException for another scheme.
const details::InternetService& GetInternetServiceByScheme(const char* a_pszScheme);

namespace qt {

struct SessionInfo {
    QUrl url;
    QString sid;
    QString resourceName;
    QString resourceType;
    QString token;
    bool appLaunch = false;
    bool trusted = false; // the user's trust answer was given before the session (network access)
};

// Scheme, host and a port other than the scheme's default: the session's identity.
QUrl getSanitazedURL(const InputParamsBase& a_params);
SessionInfo buildSessionInfo(const InputParamsBase& a_params);
SessionInfo buildSessionInfo(const NAContainer::InputParams& a_params);
// The session URL as the user is shown it and as the trusted-site list keeps it: a non-ASCII host
// in its ASCII (punycode) form, so that it cannot pass for another.
QString siteText(const QUrl& a_url);

QUrl getEPSUri(const QUrl& a_url);
QUrl getProfileUri(const QUrl& a_url);
QUrl getBaseURL(const QUrl& a_url);
QUrl getResourceTemplateUri(const QUrl& a_url);
QUrl getNAResourceConfigUri(const QUrl& a_url, const QString& a_strResourceName);

} // namespace qt
} // namespace q7
