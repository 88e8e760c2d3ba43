// The values the client and the gateway agree on (docs/protocol.md), each defined once here.
// The fake gateway mirrors them independently; change both together.
#pragma once

#include <base/types.h>

namespace tunnel_protocol {

// 1. Transport and TLS
inline constexpr int kTlsMinVersion = 0x0303;     // TLS 1.2
inline constexpr int kDtlsVersion = 0xFEFD;       // DTLS 1.2
inline constexpr int kDtlsLegacyVersion = 0xFEFF; // DTLS 1.0
inline constexpr int kDtlsLinkMtu = 1280;
inline constexpr int kDtlsSocketTimeoutSec = 3;
inline constexpr unsigned kDefaultTlsPort = 443;
inline constexpr unsigned kDefaultPlainPort = 80;

// 2. Portal requests
inline constexpr int kPortalMaxRedirects = 5;
inline constexpr char kPrelogonPath[] = "/my.logon.php3?outform=xml&client_version=2.0";
inline constexpr char kLogonPath[] = "/my.activation.php3";
inline constexpr char kLogonUserField[] = "username";
inline constexpr char kLogonPasswordField[] = "password";
inline constexpr int kSessionIdMaxLength = 255;
inline constexpr char kSessionCookie[] = "ZOROzediru";
inline constexpr char kVhostCookie[] = "VHOST";
inline constexpr char kFavoritesListPath[] = "/rovir/vpn/index.php3?outform=xml&client_version=2.0";
inline constexpr char kConnectionParamsPath[] = "/rovir/vpn/connect.php3?%s&outform=xml&client_version=2.0";
inline constexpr char kHangupPath[] = "/rovir/hangup.php3";
inline constexpr char kHangupErrorPath[] = "/rovir/hangup.php3?hangup_error=%u";

// 3. The tunnel request
inline constexpr char kTunnelPath[] = "/myvpn";
inline constexpr char kTunnelParamSession[] = "sess";
inline constexpr char kTunnelParamHostname[] = "hostname";
inline constexpr char kTunnelParamFraming[] = "hdlc_framing";
inline constexpr char kTunnelParamIPv4[] = "ipv4";
inline constexpr char kTunnelParamIPv6[] = "ipv6";
inline constexpr char kTunnelParamLastIp[] = "last_ip";
inline constexpr char kTunnelParamGzip[] = "gzip";

// 4. The tunnel reply
inline constexpr int kHttpMaxHeaderBytes = 16384;
inline constexpr char kSessionInvalidHeader[] = "X-VPN-Session: invalid";
inline constexpr char kSessionInvalidHeaderName[] = "X-VPN-Session";
inline constexpr char kSessionInvalidHeaderValue[] = "invalid";
inline constexpr DWORD kErrorSessionExpired = 0xC0000520;
inline constexpr int kTunnelReplyTimeoutSec = 30;

// 6. Framing
inline constexpr BYTE kFastFrameMarker = 0x51;
inline constexpr BYTE kFastFrameReserved = 0x00;
inline constexpr int kFastFrameHeaderSize = 4;
inline constexpr int kFastFrameMinLength = 4;
inline constexpr int kFastFrameMaxLength = 16384;
inline constexpr DWORD kHdlcDefaultAccm = 0xFFFFFFFF;

// 7. PPP
inline constexpr int kPppRestartTimerSec = 3;
inline constexpr int kPppMaxConfigure = 10;
inline constexpr int kPppMaxTerminate = 2;
inline constexpr int kPppMaxFailure = 5;
inline constexpr int kPppOpenTimeoutSec = 30;
inline constexpr int kPppDefaultMru = 1500;
inline constexpr int kPppMinMruIPv4 = 576;
inline constexpr int kPppMinMruIPv6 = 1280;
inline constexpr int kGatewayEchoIntervalSec = 20;
inline constexpr int kGatewayMru = 1500;
inline constexpr DWORD kPppMagicNumber = 0;
inline constexpr WORD kPppProtoIPv4 = 0x0021;
inline constexpr WORD kPppProtoIPv6 = 0x0057;

} // namespace tunnel_protocol
