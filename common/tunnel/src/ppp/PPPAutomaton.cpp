#include <tunnel/PPPAutomaton.h>

const char* const s_xcp_event_desc[XCP_EVENT_COUNT] = {"Up",  "Down", "Open", "Close", "TO+", "TO-",  "RCR+", "RCR-",
                                                       "RCA", "RCN",  "RTR",  "RTA",   "RUC", "RXJ+", "RXJ-", "RXR"};

const char* const s_xcp_state_desc[XCP_STATE_COUNT] = {"Initial",  "Starting", "Closed",   "Stopped",  "Closing",
                                                       "Stopping", "Req-Sent", "Ack-Rcvd", "Ack-Sent", "Opened"};

const char* const s_xcp_action_desc[XCP_ACTION_COUNT] = {"",    "tlu", "tld", "tls", "tlf", "irc", "zrc",
                                                         "scr", "sca", "scn", "str", "sta", "scj", "ser"};

namespace {
constexpr BYTE N = XCP_NO_CHANGE;
constexpr BYTE tlu = XCP_ACT_TLU, tld = XCP_ACT_TLD, tls = XCP_ACT_TLS, tlf = XCP_ACT_TLF, irc = XCP_ACT_IRC,
               zrc = XCP_ACT_ZRC, scr = XCP_ACT_SCR, sca = XCP_ACT_SCA, scn = XCP_ACT_SCN, str = XCP_ACT_STR,
               sta = XCP_ACT_STA, scj = XCP_ACT_SCJ, ser = XCP_ACT_SER;

// Rows: events; columns: states Initial .. Opened (RFC 1661 4.1).
const XCP_TRANSITION kTable[XCP_EVENT_COUNT][XCP_STATE_COUNT] = {
    // Up
    {{2, {}}, {6, {irc, scr}}, {N, {}}, {N, {}}, {N, {}}, {N, {}}, {N, {}}, {N, {}}, {N, {}}, {N, {}}},
    // Down
    {{N, {}}, {N, {}}, {0, {}}, {1, {tls}}, {0, {}}, {1, {}}, {1, {}}, {1, {}}, {1, {}}, {1, {tld}}},
    // Open
    {{1, {tls}}, {1, {}}, {6, {irc, scr}}, {3, {}}, {5, {}}, {5, {}}, {6, {}}, {7, {}}, {8, {}}, {9, {}}},
    // Close
    {{0, {}},
     {0, {tlf}},
     {2, {}},
     {2, {}},
     {4, {}},
     {4, {}},
     {4, {irc, str}},
     {4, {irc, str}},
     {4, {irc, str}},
     {4, {tld, irc, str}}},
    // TO+
    {{N, {}}, {N, {}}, {N, {}}, {N, {}}, {4, {str}}, {5, {str}}, {6, {scr}}, {6, {scr}}, {8, {scr}}, {N, {}}},
    // TO-
    {{N, {}}, {N, {}}, {N, {}}, {N, {}}, {2, {tlf}}, {3, {tlf}}, {3, {tlf}}, {3, {tlf}}, {3, {tlf}}, {N, {}}},
    // RCR+
    {{N, {}},
     {N, {}},
     {2, {sta}},
     {8, {irc, scr, sca}},
     {4, {}},
     {5, {}},
     {8, {sca}},
     {9, {sca, tlu}},
     {8, {sca}},
     {8, {tld, scr, sca}}},
    // RCR-
    {{N, {}},
     {N, {}},
     {2, {sta}},
     {6, {irc, scr, scn}},
     {4, {}},
     {5, {}},
     {6, {scn}},
     {7, {scn}},
     {6, {scn}},
     {6, {tld, scr, scn}}},
    // RCA
    {{N, {}},
     {N, {}},
     {2, {sta}},
     {3, {sta}},
     {4, {}},
     {5, {}},
     {7, {irc}},
     {6, {scr}},
     {9, {irc, tlu}},
     {6, {tld, scr}}},
    // RCN
    {{N, {}},
     {N, {}},
     {2, {sta}},
     {3, {sta}},
     {4, {}},
     {5, {}},
     {6, {irc, scr}},
     {6, {scr}},
     {8, {irc, scr}},
     {6, {tld, scr}}},
    // RTR
    {{N, {}},
     {N, {}},
     {2, {sta}},
     {3, {sta}},
     {4, {sta}},
     {5, {sta}},
     {6, {sta}},
     {6, {sta}},
     {6, {sta}},
     {5, {tld, zrc, sta}}},
    // RTA
    {{N, {}}, {N, {}}, {2, {}}, {3, {}}, {2, {tlf}}, {3, {tlf}}, {6, {}}, {6, {}}, {8, {}}, {6, {tld, scr}}},
    // RUC
    {{N, {}}, {N, {}}, {2, {scj}}, {3, {scj}}, {4, {scj}}, {5, {scj}}, {6, {scj}}, {7, {scj}}, {8, {scj}}, {9, {scj}}},
    // RXJ+
    {{N, {}}, {N, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {6, {}}, {8, {}}, {9, {}}},
    // RXJ-
    {{N, {}},
     {N, {}},
     {2, {tlf}},
     {3, {tlf}},
     {2, {tlf}},
     {3, {tlf}},
     {3, {tlf}},
     {3, {tlf}},
     {3, {tlf}},
     {5, {tld, irc, str}}},
    // RXR
    {{N, {}}, {N, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {7, {}}, {8, {}}, {9, {ser}}},
};

const XCP_TRANSITION kNoChange = {N, {}};
} // namespace

const XCP_TRANSITION& XCPGetTransition(int a_nState, int a_nEvent)
{
    if (a_nState < 0 || a_nState >= XCP_STATE_COUNT || a_nEvent < 0 || a_nEvent >= XCP_EVENT_COUNT)
        return kNoChange;
    return kTable[a_nEvent][a_nState];
}
