// What Endscope and the web-view plug-in send to the access gateway and read from its answers:
// paths, queries, form fields, header and cookie names, reply elements. Header-only and free of Qt
// so that both deliverables share one copy of every value.
#pragma once

namespace q7::gateway {

// Paths on the gateway.
inline constexpr char kPolicyHostPath[] = "/my.policy_host"; // inspection loop, signed client data
inline constexpr char kPolicyPath[] = "/my.policy";          // trust refusal
inline constexpr char kProfilePath[] = "/pre/config.php";    // client profile, GET without sid
inline constexpr char kProfileQuery[] = "version=2.0";
inline constexpr char kSessionForTokenPath[] = "/rovir/get_sessid_for_token.php3";
inline constexpr char kReportNAPath[] = "/my.report.na";
inline constexpr char kResourceTemplatePath[] = "/rovir/resource_template";
inline constexpr char kNAResourceConfigPath[] = "/rovir/vpn/connect.php3";
inline constexpr char kShowErrorPath[] = "/policy/show_error.php3"; // query kErrorNumberParam, kLastAgentParam
inline constexpr char kHangupPath[] = "/rovir/hangup.php3";
inline constexpr char kWebtopPath[] = "/rovir/webtop.eui";

// Update downloads: version texts (four elements) and Base64 signatures of the two components.
inline constexpr char kInspectorVersionPath[] = "/public/download/mac_oesisInspector.tar.ver";
inline constexpr char kInspectorSignaturePath[] = "/public/download/mac_oesisInspector.tar.md5";
inline constexpr char kVettorVersionPath[] = "/public/download/mac_vettor.tar.ver";
inline constexpr char kVettorSignaturePath[] = "/public/download/mac_vettor.tar.md5";

// Form bodies and queries.
inline constexpr char kClientDataForm[] = "version=2.0&client_data="; // then the Base64 client data
inline constexpr char kNoInspectionHostForm[] = "no-inspection-host=1";
inline constexpr char kErrorNumberParam[] = "error_number";
inline constexpr char kLastAgentParam[] = "last_agent";

// Cookies: the session id, with "; MachineHash=" and the machine digest appended by the inspection loop.
inline constexpr char kSessionCookie[] = "ZOROzediru";
inline constexpr char kMachineHashCookieSuffix[] = "; MachineHash=";
inline constexpr char kNATokenCookie[] = "NAToken";

// Headers.
inline constexpr char kUserAgentHeader[] = "User-Agent";
inline constexpr char kAcceptEncodingHeader[] = "Accept-Encoding";
inline constexpr char kContentTypeHeader[] = "Content-Type";
inline constexpr char kSessionTokenHeader[] = "X-ACCESS-Session-Token"; // request: the one-time code
inline constexpr char kSessionIdHeader[] = "X-ACCESS-Session-ID";       // response: the session id
inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
inline constexpr char kEndscopeUserAgent[] = "Mozilla/5.0 (Macintosh) Z7Uzozorad/1.0";
inline constexpr char kEndscopeAcceptEncoding[] = "gzip";
inline constexpr char kIdentityEncoding[] = "identity"; // a redirect's follow-up: no encoding

// Elements of the inspection replies.
inline constexpr char kDeviceInfoElement[] = "device_info";
inline constexpr char kUrlElement[] = "URL";
inline constexpr char kNameElement[] = "name";
inline constexpr char kSecurityTokenElement[] = "security_token";
inline constexpr char kLastAgentElement[] = "last_agent";
inline constexpr char kSessionElement[] = "session";
inline constexpr char kInspectorElementPrefix[] = "inspector_";
inline constexpr char kInspectorPackageUrlElement[] = "inspector_package_url";

} // namespace q7::gateway
