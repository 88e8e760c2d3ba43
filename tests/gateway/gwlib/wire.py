"""Values of docs/protocol.md as the gateway side sees them (kept apart from the client's copy)."""

FAST_FRAME_MARKER = 0x51          # kFastFrameMarker
FAST_FRAME_RESERVED = 0x00        # kFastFrameReserved
FAST_FRAME_HEADER_SIZE = 4        # kFastFrameHeaderSize
FAST_FRAME_MIN_LENGTH = 4         # kFastFrameMinLength
FAST_FRAME_MAX_LENGTH = 16384     # kFastFrameMaxLength

HTTP_MAX_HEADER_BYTES = 16384     # kHttpMaxHeaderBytes
TUNNEL_PATH = "/myvpn"            # kTunnelPath
SESSION_COOKIE = "ZOROzediru"
VHOST_COOKIE = "VHOST"
SESSION_INVALID_HEADER = ("X-VPN-Session", "invalid")   # kSessionInvalidHeader

PRELOGON_PATH = "/my.logon.php3"  # kPrelogonPath without its query
LOGON_PATH = "/my.activation.php3"  # kLogonPath
LANDING_PATH = "/rovir/index.php3"

PPP_RESTART_TIMER_SEC = 3.0       # kPppRestartTimerSec
PPP_MAX_CONFIGURE = 10            # kPppMaxConfigure
PPP_MAX_TERMINATE = 2             # kPppMaxTerminate
PPP_MAX_FAILURE = 5               # kPppMaxFailure
GATEWAY_MRU = 1500                # kGatewayMru
GATEWAY_ECHO_INTERVAL_SEC = 20.0  # kGatewayEchoIntervalSec
PPP_MAGIC_NUMBER = 0              # kPppMagicNumber

PROTO_LCP = 0xC021
PROTO_IPCP = 0x8021
PROTO_IPV6CP = 0x8057
PROTO_IPV4 = 0x0021               # kPppProtoIPv4
PROTO_IPV6 = 0x0057               # kPppProtoIPv6

HDLC_FLAG = 0x7E
HDLC_ESCAPE = 0x7D
