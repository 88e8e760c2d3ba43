// The option-negotiation automaton of RFC 1661 (section 4.1): states, events, actions and the
// transition table that UQ7PPPEmulationChannel::SendEvent follows. Data only.
#pragma once

#include <base/types.h>

enum XCP_STATE {
    XCP_INITIAL = 0,
    XCP_STARTING,
    XCP_CLOSED,
    XCP_STOPPED,
    XCP_CLOSING,
    XCP_STOPPING,
    XCP_REQ_SENT,
    XCP_ACK_RCVD,
    XCP_ACK_SENT,
    XCP_OPENED,
    XCP_STATE_COUNT
};

enum XCP_EVENT {
    XCP_EV_UP = 0,
    XCP_EV_DOWN,
    XCP_EV_OPEN,
    XCP_EV_CLOSE,
    XCP_EV_TO_PLUS,
    XCP_EV_TO_MINUS,
    XCP_EV_RCR_PLUS,
    XCP_EV_RCR_MINUS,
    XCP_EV_RCA,
    XCP_EV_RCN,
    XCP_EV_RTR,
    XCP_EV_RTA,
    XCP_EV_RUC,
    XCP_EV_RXJ_PLUS,
    XCP_EV_RXJ_MINUS,
    XCP_EV_RXR,
    XCP_EVENT_COUNT
};

enum XCP_ACTION {
    XCP_ACT_NULL = 0,
    XCP_ACT_TLU, // This-Layer-Up
    XCP_ACT_TLD, // This-Layer-Down
    XCP_ACT_TLS, // This-Layer-Started
    XCP_ACT_TLF, // This-Layer-Finished
    XCP_ACT_IRC, // Initialize-Restart-Count
    XCP_ACT_ZRC, // Zero-Restart-Count
    XCP_ACT_SCR, // Send-Configure-Request
    XCP_ACT_SCA, // Send-Configure-Ack
    XCP_ACT_SCN, // Send-Configure-Nak/Rej
    XCP_ACT_STR, // Send-Terminate-Request
    XCP_ACT_STA, // Send-Terminate-Ack
    XCP_ACT_SCJ, // Send-Code-Reject
    XCP_ACT_SER, // Send-Echo-Reply
    XCP_ACTION_COUNT
};

inline constexpr BYTE XCP_NO_CHANGE = 0xFF;

struct XCP_TRANSITION {
    BYTE next;       // next state, XCP_NO_CHANGE for an event that cannot occur in the state
    BYTE actions[3]; // performed in order; XCP_ACT_NULL ends the list
};

// The transition for a state and an event (both in range; out of range gives no change).
const XCP_TRANSITION& XCPGetTransition(int a_nState, int a_nEvent);

extern const char* const s_xcp_event_desc[XCP_EVENT_COUNT];
extern const char* const s_xcp_state_desc[XCP_STATE_COUNT];
extern const char* const s_xcp_action_desc[XCP_ACTION_COUNT];
