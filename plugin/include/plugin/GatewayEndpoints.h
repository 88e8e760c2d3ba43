// What the plug-in sends to the gateway and relies on in its answers (docs/protocol.md §12):
// the agent exchange's body, the reply's elements, the error page and the script functions of
// the page. Every value lives here once.
#pragma once

namespace lumo {

inline constexpr char kAgentBodyPrefix[] = "version=2.0&client_data=";
inline constexpr char kAgentContentType[] = "application/x-www-form-urlencoded";
inline constexpr char kUserAgentSuffix[] = "%1 Safari/VaroClient";

// Page attributes of the <embed>.
inline constexpr char kAttrAgentURL[] = "agenturl";
inline constexpr char kAttrClientData[] = "clientdata";
inline constexpr char kAttrSession[] = "session";
inline constexpr char kAttrHostRootURL[] = "hostrooturl";
inline constexpr char kClientDataMarker[] = "client_data=";

// Reply elements read by the view.
inline constexpr char kElemSession[] = "session";
inline constexpr char kElemDeviceInfo[] = "device_info";
inline constexpr char kElemSecurityToken[] = "security_token";
inline constexpr char kElemLastAgent[] = "last_agent";
inline constexpr char kElemURL[] = "URL";

// Redirect targets that end the exchange (matched without case anywhere in the URL).
inline constexpr char kWebtopPath[] = "/rovir/webtop.eui";
inline constexpr char kLogoutPath[] = "/rovir/hangup.php3";

// "<host root URL>/policy/show_error.php3?error_number=<code>&last_agent=<Base64 of the id>"
inline constexpr char kErrorPageFormat[] = "%s/policy/show_error.php3?error_number=%ld&last_agent=%s";

// The page's script functions.
inline constexpr char kGoToURLScript[] = "javascript:fGoToURL('%1','%2')";
inline constexpr char kSetTextScript[] = "javascript:settext('%1')";

}  // namespace lumo
