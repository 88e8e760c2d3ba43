// What the plug-in sends to the gateway and relies on in its answers (docs/protocol.md §12): the
// paths, forms and reply elements shared with Endscope (<inspector/GatewayEndpoints.h>), and the
// plug-in's own page attributes, script calls and user agent.
#pragma once

#include <inspector/GatewayEndpoints.h>

namespace lumo {

using q7::gateway::kClientDataForm; // the agent request's body, then the client data
using q7::gateway::kFormContentType;
using q7::gateway::kHangupPath; // a redirect there fails the exchange
using q7::gateway::kWebtopPath; // a redirect there ends it at the next reply
using q7::gateway::kShowErrorPath;
using q7::gateway::kErrorNumberParam;
using q7::gateway::kLastAgentParam;
using q7::gateway::kSessionElement;
using q7::gateway::kDeviceInfoElement;
using q7::gateway::kSecurityTokenElement;
using q7::gateway::kLastAgentElement;
using q7::gateway::kUrlElement;

inline constexpr char kUserAgentSuffix[] = "%1 Safari/VaroClient";

// Page attributes of the <embed>.
inline constexpr char kAttrAgentURL[] = "agenturl";
inline constexpr char kAttrClientData[] = "clientdata";
inline constexpr char kAttrSession[] = "session";
inline constexpr char kAttrHostRootURL[] = "hostrooturl";
inline constexpr char kClientDataMarker[] = "client_data=";

// The page's script functions.
inline constexpr char kGoToURLScript[] = "javascript:fGoToURL('%1','%2')";
inline constexpr char kSetTextScript[] = "javascript:settext('%1')";

} // namespace lumo
