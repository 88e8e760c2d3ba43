// The PPP emulation channel: the RFC 1661 automaton, restart timer and counters, the option
// negotiation as packet tables, the data path with its family prefixes, and write failures.
#include <tunnel/PPPAutomaton.h>
#include <tunnel/UQ7PPPEmulationChannel.h>

#include <base/UPropertyList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "URecordingLog.h"
#include "UTestChannel.h"

namespace {

using Bytes = std::string;

time_t g_now = 1000000;
time_t FakeClock()
{
    return g_now;
}

Bytes H(const char* a_psz)
{
    Bytes out;
    std::string s;
    for (const char* p = a_psz; *p; ++p)
        if (*p != ' ')
            s += *p;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// A control packet from its protocol field: protocol, code, id, length, data.
Bytes Packet(unsigned a_nProto, int a_nCode, int a_nId, const Bytes& a_data)
{
    Bytes p;
    p += static_cast<char>(a_nProto >> 8);
    p += static_cast<char>(a_nProto & 0xFF);
    p += static_cast<char>(a_nCode);
    p += static_cast<char>(a_nId);
    size_t n = a_data.size() + 4;
    p += static_cast<char>(n >> 8);
    p += static_cast<char>(n & 0xFF);
    return p + a_data;
}

// The frame as the gateway sends it: fast-framing header, FF 03, the packet.
Bytes GatewayFrame(const Bytes& a_packet)
{
    Bytes f = Bytes("\xFF\x03", 2) + a_packet;
    Bytes h = "\x51";
    h += '\0';
    h += static_cast<char>(f.size() >> 8);
    h += static_cast<char>(f.size() & 0xFF);
    return h + f;
}

struct Sent {
    unsigned proto;
    int code;
    int id;
    Bytes data; // behind the 4-byte control header; for IP frames the packet
};

// Splits what the channel wrote into frames; every one must carry FF 03 and a 2-byte protocol.
std::vector<Sent> SentFrames(const Bytes& a_out)
{
    std::vector<Sent> frames;
    size_t i = 0;
    while (i + 4 <= a_out.size()) {
        EXPECT_EQ(static_cast<unsigned char>(a_out[i]), 0x51);
        EXPECT_EQ(a_out[i + 1], '\0');
        size_t n = (static_cast<unsigned char>(a_out[i + 2]) << 8) | static_cast<unsigned char>(a_out[i + 3]);
        Bytes f = a_out.substr(i + 4, n);
        i += 4 + n;
        EXPECT_EQ(f.substr(0, 2), Bytes("\xFF\x03", 2));
        Sent s{};
        s.proto = (static_cast<unsigned char>(f[2]) << 8) | static_cast<unsigned char>(f[3]);
        if (s.proto >= 0x8000 && f.size() >= 8) {
            s.code = static_cast<unsigned char>(f[4]);
            s.id = static_cast<unsigned char>(f[5]);
            size_t len = (static_cast<unsigned char>(f[6]) << 8) | static_cast<unsigned char>(f[7]);
            EXPECT_EQ(len, f.size() - 4) << "length field";
            s.data = f.substr(8);
        } else {
            s.data = f.substr(4);
        }
        frames.push_back(s);
    }
    EXPECT_EQ(i, a_out.size()) << "partial frame written";
    return frames;
}

std::vector<Sent> Only(const std::vector<Sent>& a_frames, unsigned a_nProto)
{
    std::vector<Sent> out;
    for (const Sent& s : a_frames)
        if (s.proto == a_nProto)
            out.push_back(s);
    return out;
}

// Records the actions performed for one control block.
class RecordingPPP : public UQ7PPPEmulationChannel {
public:
    explicit RecordingPPP(IUChannel* a_pTransport) : UQ7PPPEmulationChannel(a_pTransport) { setClock(FakeClock); }
    std::vector<int> actions;
    PPP_XCP* watched = nullptr;

protected:
    int PerformAction(PPP_XCP* a_pXcp, int a_nAction) override
    {
        if (a_pXcp == watched)
            actions.push_back(a_nAction);
        return UQ7PPPEmulationChannel::PerformAction(a_pXcp, a_nAction);
    }
};

const unsigned LCP = 0xC021, IPCP = 0x8021, IPV6CP = 0x8057;

} // namespace

// RFC 1661 section 4.1, written out as the RFC prints it: "actions/next state", "-" for an
// event that cannot occur (no change, no action). Columns: Initial, Starting, Closed, Stopped,
// Closing, Stopping, Req-Sent, Ack-Rcvd, Ack-Sent, Opened.
static const char* const kRfc1661[XCP_EVENT_COUNT][XCP_STATE_COUNT] = {
    /* Up   */ {"2", "irc,scr/6", "-", "-", "-", "-", "-", "-", "-", "-"},
    /* Down */ {"-", "-", "0", "tls/1", "0", "1", "1", "1", "1", "tld/1"},
    /* Open */ {"tls/1", "1", "irc,scr/6", "3", "5", "5", "6", "7", "8", "9"},
    /* Close*/ {"0", "tlf/0", "2", "2", "4", "4", "irc,str/4", "irc,str/4", "irc,str/4", "tld,irc,str/4"},
    /* TO+  */ {"-", "-", "-", "-", "str/4", "str/5", "scr/6", "scr/6", "scr/8", "-"},
    /* TO-  */ {"-", "-", "-", "-", "tlf/2", "tlf/3", "tlf/3", "tlf/3", "tlf/3", "-"},
    /* RCR+ */ {"-", "-", "sta/2", "irc,scr,sca/8", "4", "5", "sca/8", "sca,tlu/9", "sca/8", "tld,scr,sca/8"},
    /* RCR- */ {"-", "-", "sta/2", "irc,scr,scn/6", "4", "5", "scn/6", "scn/7", "scn/6", "tld,scr,scn/6"},
    /* RCA  */ {"-", "-", "sta/2", "sta/3", "4", "5", "irc/7", "scr/6", "irc,tlu/9", "tld,scr/6"},
    /* RCN  */ {"-", "-", "sta/2", "sta/3", "4", "5", "irc,scr/6", "scr/6", "irc,scr/8", "tld,scr/6"},
    /* RTR  */ {"-", "-", "sta/2", "sta/3", "sta/4", "sta/5", "sta/6", "sta/6", "sta/6", "tld,zrc,sta/5"},
    /* RTA  */ {"-", "-", "2", "3", "tlf/2", "tlf/3", "6", "6", "8", "tld,scr/6"},
    /* RUC  */ {"-", "-", "scj/2", "scj/3", "scj/4", "scj/5", "scj/6", "scj/7", "scj/8", "scj/9"},
    /* RXJ+ */ {"-", "-", "2", "3", "4", "5", "6", "6", "8", "9"},
    /* RXJ- */ {"-", "-", "tlf/2", "tlf/3", "tlf/2", "tlf/3", "tlf/3", "tlf/3", "tlf/3", "tld,irc,str/5"},
    /* RXR  */ {"-", "-", "2", "3", "4", "5", "6", "7", "8", "ser/9"},
};

TEST(PPPAutomaton, SendEventFollowsTheRfc1661TableOnARecordingTransport)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    // The code each sending action puts on the wire.
    const std::pair<const char*, int> kSends[] = {{"scr", 1}, {"sca", 2}, {"scn", 4}, {"str", 5},
                                                  {"sta", 6}, {"scj", 7}, {"ser", 10}};
    const Bytes request = Packet(LCP, 1, 0x42, H("55 03 00")); // one unknown option: a Reject
    for (int e = 0; e < XCP_EVENT_COUNT; ++e) {
        for (int s = 0; s < XCP_STATE_COUNT; ++s) {
            std::string cell = kRfc1661[e][s];
            std::vector<std::string> expectedActions;
            int expectedState = s;
            if (cell != "-") {
                size_t slash = cell.find('/');
                std::string acts = slash == std::string::npos ? "" : cell.substr(0, slash);
                expectedState = std::stoi(slash == std::string::npos ? cell : cell.substr(slash + 1));
                std::stringstream ss(acts);
                for (std::string a; std::getline(ss, a, ',');)
                    expectedActions.push_back(a);
            }
            UTestChannel transport;
            transport.Open();
            RecordingPPP ppp(&transport);
            PPP_XCP* lcp = ppp.getXCP(UQ7PPPEmulationChannel::XCP_LCP);
            ppp.watched = lcp;
            // The packet the answers refer to, and a prepared Reject for scn.
            ppp.setReceivedPacket(reinterpret_cast<const unsigned char*>(request.data()),
                                  static_cast<unsigned>(request.size()));
            ASSERT_EQ(ppp.ValidateRequest(lcp, 0x42, reinterpret_cast<unsigned char*>(H("55 03 00").data()), 3), 2);
            lcp->bState = static_cast<BYTE>(s);
            ppp.SendEvent(lcp, static_cast<XCP_EVENT>(e));

            std::string where = std::string(s_xcp_event_desc[e]) + " in " + s_xcp_state_desc[s];
            EXPECT_EQ(lcp->bState, expectedState) << where;
            std::vector<std::string> got;
            for (int a : ppp.actions)
                got.emplace_back(s_xcp_action_desc[a]);
            EXPECT_EQ(got, expectedActions) << where;
            // What went out for LCP: one frame per sending action, in order, with its code.
            std::vector<int> expectedCodes;
            for (const std::string& a : expectedActions)
                for (const auto& [name, code] : kSends)
                    if (a == name)
                        expectedCodes.push_back(code);
            std::vector<int> codes;
            for (const Sent& f : Only(SentFrames(transport.output()), LCP))
                codes.push_back(f.code);
            EXPECT_EQ(codes, expectedCodes) << where;
            // Answers carry the received identifier; requests a fresh one.
            for (const Sent& f : Only(SentFrames(transport.output()), LCP)) {
                if (f.code == 2 || f.code == 4 || f.code == 6 || f.code == 10) {
                    EXPECT_EQ(f.id, 0x42) << where;
                }
                if (f.code == 1 || f.code == 5) {
                    EXPECT_EQ(f.id, lcp->bIdentifier) << where;
                }
            }
            // This-Layer-Up of LCP starts IPCP; This-Layer-Down takes it down again.
            if (std::find(got.begin(), got.end(), "tlu") != got.end()) {
                EXPECT_EQ(ppp.getXCP(UQ7PPPEmulationChannel::XCP_IPCP)->bState, XCP_REQ_SENT) << where;
            }
        }
    }
    EXPECT_EQ(UQ7PPPEmulationChannel(nullptr).SendEvent(nullptr, XCP_EV_UP), -1);
    EXPECT_EQ(log.count("Invalid Parameter"), 1);
}

TEST(PPPAutomaton, RestartTimerRepeatsTheRequestUpToMaxConfigureThenFinishes)
{
    UTestChannel transport;
    transport.Open();
    RecordingPPP ppp(&transport);
    PPP_XCP* lcp = ppp.getXCP(0);
    ppp.SendEvent(lcp, XCP_EV_UP);
    ppp.SendEvent(lcp, XCP_EV_OPEN);
    ASSERT_EQ(lcp->bState, XCP_REQ_SENT);
    EXPECT_EQ(lcp->dwRestartCounter, 9u); // irc gave 10, the first request took one
    EXPECT_EQ(lcp->tRestartDeadline, g_now + 3);
    EXPECT_EQ(SentFrames(transport.output()).size(), 1u);
    // Not before the 3 seconds.
    g_now += 2;
    ppp.CheckTimers();
    EXPECT_EQ(SentFrames(transport.output()).size(), 1u);
    for (int i = 2; i <= 10; ++i) {
        g_now += 3;
        ppp.CheckTimers();
        ASSERT_EQ(SentFrames(transport.output()).size(), static_cast<size_t>(i));
        EXPECT_EQ(lcp->dwRestartCounter, static_cast<DWORD>(10 - i));
        EXPECT_EQ(lcp->bState, XCP_REQ_SENT);
    }
    std::vector<Sent> sent = SentFrames(transport.output());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].code, 1);
        EXPECT_EQ(sent[i].id, static_cast<int>(i + 1)); // a fresh identifier each time
    }
    g_now += 3;
    ppp.watched = lcp;
    ppp.CheckTimers(); // counter 0: TO-, tlf, Stopped
    EXPECT_EQ(lcp->bState, XCP_STOPPED);
    EXPECT_EQ(ppp.actions, std::vector<int>({XCP_ACT_TLF}));
    EXPECT_EQ(lcp->tRestartDeadline, 0);
    EXPECT_EQ(SentFrames(transport.output()).size(), 10u);
    g_now += 30;
    ppp.CheckTimers();
    EXPECT_EQ(SentFrames(transport.output()).size(), 10u); // the timer is off

    // Terminate: Max-Terminate requests, then Closed.
    UTestChannel t2;
    t2.Open();
    RecordingPPP p2(&t2);
    PPP_XCP* l2 = p2.getXCP(0);
    l2->bState = XCP_OPENED;
    p2.SendEvent(l2, XCP_EV_CLOSE);
    EXPECT_EQ(l2->bState, XCP_CLOSING);
    EXPECT_EQ(l2->dwRestartCounter, 1u);
    g_now += 3;
    p2.CheckTimers();
    EXPECT_EQ(l2->bState, XCP_CLOSING);
    g_now += 3;
    p2.CheckTimers();
    EXPECT_EQ(l2->bState, XCP_CLOSED);
    std::vector<Sent> terms = SentFrames(t2.output());
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0].code, 5);
    EXPECT_EQ(terms[1].code, 5);
    // Zero-Restart-Count on a peer's Terminate-Request: one time-out later the layer finishes.
    UTestChannel t3;
    t3.Open();
    RecordingPPP p3(&t3);
    PPP_XCP* l3 = p3.getXCP(0);
    l3->bState = XCP_OPENED;
    Bytes term = Packet(LCP, 5, 9, "");
    EXPECT_GE(p3.NegotiateData(l3, reinterpret_cast<unsigned char*>(term.data()), static_cast<unsigned>(term.size())),
              0);
    EXPECT_EQ(l3->bState, XCP_STOPPING);
    EXPECT_EQ(l3->dwRestartCounter, 0u);
    g_now += 3;
    p3.CheckTimers();
    EXPECT_EQ(l3->bState, XCP_STOPPED);
    std::vector<Sent> acks = SentFrames(t3.output());
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].code, 6);
    EXPECT_EQ(acks[0].id, 9);
}

namespace {

// Feeds one packet (from its protocol field) to LCP in the given state; returns what was sent.
struct Exchange {
    int result;
    int state;
    std::vector<Sent> sent;
};

Exchange Feed(RecordingPPP& a_ppp, UTestChannel& a_transport, int a_nXcp, const Bytes& a_packet)
{
    a_transport.clearOutput();
    PPP_XCP* x = a_ppp.getXCP(a_nXcp);
    Bytes p = a_packet;
    int r = a_ppp.NegotiateData(x, reinterpret_cast<unsigned char*>(p.data()), static_cast<unsigned>(p.size()));
    return {r, x->bState, SentFrames(a_transport.output())};
}

} // namespace

TEST(PPPNegotiation, ConfigureRequestsAnsweredAsPacketTables)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    struct Row {
        const char* name;
        const char* options; // the peer's request
        int validate;        // ValidateRequest's result
        int replyCode;       // 0: no reply
        const char* replyOptions;
    } rows[] = {
        {"no options", "", 0, 2, ""},
        {"acceptable options", "01 04 05 DC 02 06 00 00 00 00 07 02 08 02", 0, 2,
         "01 04 05 DC 02 06 00 00 00 00 07 02 08 02"},
        {"MRU fine, unknown 0x55", "01 04 05 DC 55 03 AA", 2, 4, "55 03 AA"},
        {"MRU refused, unknown later", "01 04 00 64 55 03 AA", 1, 3, "01 04 02 40"},
        {"unknown first, refused MRU later", "55 03 AA 01 04 00 64", 2, 4, "55 03 AA"},
        {"two unknown options", "05 06 11 22 33 44 0D 03 06", 2, 4, "05 06 11 22 33 44 0D 03 06"},
        {"MRU of the wrong size", "01 03 05", 1, 3, "01 04 05 DC"},
        {"length byte 1", "01 01 05 DC", 3, 0, ""},
        {"length byte 0", "55 00", 3, 0, ""},
        {"option past the end", "01 04 05 DC 02 06 00 00", 3, 0, ""},
        {"one stray byte", "01 04 05 DC 07", 3, 0, ""},
    };
    for (const Row& row : rows) {
        UTestChannel transport;
        transport.Open();
        RecordingPPP ppp(&transport);
        PPP_XCP* lcp = ppp.getXCP(0);
        lcp->bState = XCP_REQ_SENT;
        Bytes options = H(row.options);
        EXPECT_EQ(ppp.ValidateRequest(lcp, 7, reinterpret_cast<unsigned char*>(options.data()),
                                      static_cast<int>(options.size())),
                  row.validate)
            << row.name;
        Exchange ex = Feed(ppp, transport, 0, Packet(LCP, 1, 7, options));
        if (row.replyCode == 0) {
            EXPECT_TRUE(ex.sent.empty()) << row.name;
            EXPECT_EQ(ex.state, XCP_REQ_SENT) << row.name; // nothing changed
            EXPECT_EQ(ppp.getPreparedReplyLength(), 0u) << row.name;
            continue;
        }
        ASSERT_EQ(ex.sent.size(), 1u) << row.name;
        EXPECT_EQ(ex.sent[0].code, row.replyCode) << row.name;
        EXPECT_EQ(ex.sent[0].id, 7) << row.name;
        EXPECT_EQ(ex.sent[0].data, H(row.replyOptions)) << row.name;
        EXPECT_EQ(ex.state, row.replyCode == 2 ? XCP_ACK_SENT : XCP_REQ_SENT) << row.name;
    }
    EXPECT_GE(log.count("Malformed Peer Configure Request"), 4);
}

TEST(PPPNegotiation, TheSixthNakGoesOutAsARejectAndSoDoLaterOnes)
{
    UTestChannel transport;
    transport.Open();
    RecordingPPP ppp(&transport);
    PPP_XCP* lcp = ppp.getXCP(0);
    lcp->bState = XCP_REQ_SENT;
    std::vector<int> codes;
    for (int i = 1; i <= 8; ++i) {
        Exchange ex = Feed(ppp, transport, 0, Packet(LCP, 1, i, H("01 04 00 64")));
        ASSERT_EQ(ex.sent.size(), 1u);
        EXPECT_EQ(ex.sent[0].id, i);
        EXPECT_EQ(ex.sent[0].data, H("01 04 02 40")); // same options either way
        codes.push_back(ex.sent[0].code);
    }
    EXPECT_EQ(codes, std::vector<int>({3, 3, 3, 3, 3, 4, 4, 4}));
    EXPECT_EQ(lcp->dwNakCounter, 8u);
    // Initialising the protocols starts the count again.
    ppp.InitProtocols();
    lcp->bState = XCP_REQ_SENT;
    EXPECT_EQ(Feed(ppp, transport, 0, Packet(LCP, 1, 9, H("01 04 00 64"))).sent.at(0).code, 3);
}

TEST(PPPNegotiation, AnswersToOurRequestAndForeignIdentifiers)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    struct Row {
        const char* name;
        int code;
        int idOffset; // 0: our identifier
        const char* options;
        int result; // < 0 failure, 0 or more otherwise
        int state;
    } rows[] = {
        {"Ack of our request", 2, 0, "02 06 00 00 00 00 07 02 08 02", 0, XCP_ACK_RCVD},
        {"Ack with a foreign id", 2, 1, "02 06 00 00 00 00 07 02 08 02", 0, XCP_REQ_SENT},
        {"Ack of a different value", 2, 0, "02 06 FF FF FF FF 07 02 08 02", -1, XCP_REQ_SENT},
        {"Nak with a foreign id", 3, 5, "01 04 05 78", 0, XCP_REQ_SENT},
        {"Reject with a foreign id", 4, 200, "07 02", 0, XCP_REQ_SENT},
        {"Nak of the MRU", 3, 0, "01 04 05 78", 0, XCP_REQ_SENT},
        {"Reject of PFC", 4, 0, "07 02", 0, XCP_REQ_SENT},
        {"malformed Nak", 3, 0, "01 05 05 78", -1, XCP_REQ_SENT},
        {"Term-Ack with a foreign id", 6, 3, "", 0, XCP_REQ_SENT},
        {"code 0", 0, 0, "", 0, XCP_REQ_SENT},
        {"code 12", 12, 0, "", 0, XCP_REQ_SENT},
        {"code 255", 255, 0, "01 02", 0, XCP_REQ_SENT},
        {"Echo-Reply", 10, 0, "00 00 00 00", 0, XCP_REQ_SENT},
    };
    for (const Row& row : rows) {
        UTestChannel transport;
        transport.Open();
        RecordingPPP ppp(&transport);
        PPP_XCP* lcp = ppp.getXCP(0);
        ppp.SendEvent(lcp, XCP_EV_UP);
        ppp.SendEvent(lcp, XCP_EV_OPEN);
        ASSERT_EQ(lcp->bState, XCP_REQ_SENT);
        int id = (lcp->bIdentifier + row.idOffset) & 0xFF;
        Exchange ex = Feed(ppp, transport, 0, Packet(LCP, row.code, id, H(row.options)));
        if (row.result < 0) {
            EXPECT_LT(ex.result, 0) << row.name;
        } else {
            EXPECT_GE(ex.result, 0) << row.name;
        }
        EXPECT_EQ(ex.state, row.state) << row.name;
        bool bRcn = row.idOffset == 0 && (row.code == 3 || row.code == 4) && row.result == 0;
        // RCN in Req-Sent: irc, scr; a new request. Nothing else is answered.
        EXPECT_EQ(ex.sent.size(), bRcn ? 1u : 0u) << row.name;
        if (bRcn) {
            EXPECT_EQ(ex.sent[0].code, 1);
            const char* expected =
                row.code == 3 ? "01 04 05 78 02 06 00 00 00 00 07 02 08 02" : "02 06 00 00 00 00 08 02";
            EXPECT_EQ(ex.sent[0].data, H(expected)) << row.name;
        }
    }
    EXPECT_GE(log.count("Configure-Ack ID does not match previous Configure-Req"), 1);
    EXPECT_GE(log.count("Configure-Nak/Rej ID does not match previous Configure-Req"), 2);
    EXPECT_GE(log.count("code_config_ack - Peer ack'ed value different than what we requested!"), 1);
    EXPECT_GE(log.count("Term-Ack ID does not match previous Term-Req"), 1);
    EXPECT_GE(log.count("RECEIVED Unknown Code"), 3);
}

TEST(PPPNegotiation, MalformedPacketsRaiseNothingAndReadNothingBeyondThemselves)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    struct Row {
        const char* name;
        Bytes packet;
    } rows[] = {
        {"three bytes", H("C0 21 01")},
        {"no code, id, length", H("C0 21 01 01")},
        {"length field past the packet", H("C0 21 01 01 00 09 01 04 05")},
        {"length field below its header", H("C0 21 01 01 00 02 01 04 05 DC")},
        {"Protocol-Reject without a protocol", H("C0 21 08 01 00 04")},
        {"Protocol-Reject with one byte of protocol", H("C0 21 08 01 00 05 80 57")},
    };
    for (const Row& row : rows) {
        UTestChannel transport;
        transport.Open();
        RecordingPPP ppp(&transport);
        PPP_XCP* lcp = ppp.getXCP(0);
        lcp->bState = XCP_OPENED;
        ppp.watched = lcp;
        Exchange ex = Feed(ppp, transport, 0, row.packet);
        EXPECT_EQ(ex.result, -1) << row.name;
        EXPECT_EQ(ex.state, XCP_OPENED) << row.name;
        EXPECT_TRUE(ex.sent.empty()) << row.name;
        EXPECT_TRUE(ppp.actions.empty()) << row.name;
        EXPECT_FALSE(ppp.getXCP(2)->bDisabled) << row.name;
    }
    EXPECT_GE(log.count("Truncated negotiation message; 9 > 7."), 1);
    // A shorter length field is logged and the bytes behind it ignored.
    UTestChannel transport;
    transport.Open();
    RecordingPPP ppp(&transport);
    ppp.getXCP(0)->bState = XCP_REQ_SENT;
    Exchange ex = Feed(ppp, transport, 0, H("C0 21 01 05 00 04 55 03 AA"));
    ASSERT_EQ(ex.sent.size(), 1u);
    EXPECT_EQ(ex.sent[0].code, 2); // an Ack of the empty request: the 0x55 option was beyond it
    EXPECT_EQ(ex.sent[0].data, "");
    EXPECT_EQ(log.count("Trimmed negotiation message; 4 < 7."), 1);
}

TEST(PPPNegotiation, EchoProtocolRejectAndUnknownProtocols)
{
    URecordingLog log(LOGLEVEL_STANDARD);
    UTestChannel transport;
    transport.Open();
    RecordingPPP ppp(&transport);
    PPP_XCP* lcp = ppp.getXCP(0);
    lcp->bState = XCP_OPENED;
    // Echo-Request answered with its identifier and magic 0; also with a 1-byte protocol field.
    Exchange ex = Feed(ppp, transport, 0, Packet(LCP, 9, 0x33, H("12 34 56 78")));
    ASSERT_EQ(ex.sent.size(), 1u);
    EXPECT_EQ(ex.sent[0].code, 10);
    EXPECT_EQ(ex.sent[0].id, 0x33);
    EXPECT_EQ(ex.sent[0].data, H("00 00 00 00"));
    BYTE before = lcp->bIdentifier;
    ex = Feed(ppp, transport, 0, H("21 09 44 00 08 00 00 00 00"));
    ASSERT_EQ(ex.sent.size(), 1u);
    EXPECT_EQ(ex.sent[0].id, 0x44);
    EXPECT_EQ(lcp->bIdentifier, before); // an answer takes no identifier of ours
    // Our own Echo-Request: 12 bytes, a fresh identifier.
    transport.clearOutput();
    EXPECT_GT(ppp.IOControl(UChannelIOControlMsg::SEND_ECHO_REQUEST, 0, 0, nullptr), 0);
    EXPECT_EQ(transport.output(),
              H("51 00 00 0C FF 03 C0 21 09") + static_cast<char>(before + 1) + H("00 08 00 00 00 00"));

    // Protocol-Reject of IPV6CP switches it off; of LCP raises RXJ- (tld, irc, str).
    PPP_XCP* v6 = ppp.getXCP(2);
    v6->bState = XCP_REQ_SENT;
    v6->dwNakCounter = 3;
    ex = Feed(ppp, transport, 0, Packet(LCP, 8, 1, H("80 57 01 01 00 04")));
    EXPECT_TRUE(v6->bDisabled);
    EXPECT_EQ(v6->bState, XCP_INITIAL);
    EXPECT_EQ(v6->dwNakCounter, 0u);
    EXPECT_EQ(lcp->bState, XCP_OPENED);
    // A disabled protocol is unknown from now on: answered with a Protocol-Reject.
    Bytes v6req = Packet(IPV6CP, 1, 1, H("01 0A 00 00 00 00 00 00 00 01"));
    transport.clearOutput();
    ppp.setReceivedPacket(reinterpret_cast<const unsigned char*>(v6req.data()), static_cast<unsigned>(v6req.size()));
    ppp.ProcessControlMessage(IPV6CP, static_cast<unsigned>(v6req.size()));
    std::vector<Sent> rej = SentFrames(transport.output());
    ASSERT_EQ(rej.size(), 1u);
    EXPECT_EQ(rej[0].proto, LCP);
    EXPECT_EQ(rej[0].code, 8);
    EXPECT_EQ(rej[0].data, v6req); // the rejected protocol and its information
    EXPECT_EQ(log.count("Unknown protocol"), 1);

    // A short packet of an unknown protocol: the reject carries it and nothing behind it.
    unsigned char* rb = ppp.getReceiveBuffer();
    std::memset(rb, 0xEE, 64);
    rb[0] = 0x80;
    rb[1] = 0x31;
    transport.clearOutput();
    ppp.ProcessControlMessage(0x8031, 2);
    rej = SentFrames(transport.output());
    ASSERT_EQ(rej.size(), 1u);
    EXPECT_EQ(rej[0].data, H("80 31"));
    // While LCP is not Opened an unknown protocol gets no answer.
    lcp->bState = XCP_REQ_SENT;
    transport.clearOutput();
    ppp.ProcessControlMessage(0x8031, 2);
    EXPECT_EQ(transport.output(), "");

    lcp->bState = XCP_OPENED;
    ppp.watched = lcp;
    ex = Feed(ppp, transport, 0, Packet(LCP, 8, 2, H("C0 21")));
    EXPECT_EQ(ppp.actions, std::vector<int>({XCP_ACT_TLD, XCP_ACT_IRC, XCP_ACT_STR}));
    EXPECT_EQ(lcp->bState, XCP_STOPPING);
}

namespace {

// A peer scripted in advance: the channel's identifiers start at 1, so the gateway's answers
// can be written before the channel runs.
void ScriptPeer(UTestChannel& a_t, bool a_bIPv6, const char* a_pszOurLcp = "02 06 00 00 00 00 07 02 08 02")
{
    a_t.reportProperty("X-VPN-client-IP", "192.0.2.10").reportProperty("X-VPN-server-IP", "192.0.2.1");
    if (a_bIPv6)
        a_t.reportProperty("X-VPN-client-IPv6", "2001:db8::10").reportProperty("X-VPN-server-IPv6", "2001:db8::1");
    a_t.input(GatewayFrame(Packet(LCP, 1, 1, H("01 04 05 DC"))));
    a_t.input(GatewayFrame(Packet(LCP, 2, 1, H(a_pszOurLcp))));
    a_t.input(GatewayFrame(Packet(IPCP, 1, 1, H("03 06 C0 00 02 01"))));
    a_t.input(GatewayFrame(Packet(IPCP, 2, 1, H("03 06 C0 00 02 0A"))));
    if (a_bIPv6) {
        a_t.input(GatewayFrame(Packet(IPV6CP, 1, 1, H("01 0A 00 00 00 00 00 00 00 01"))));
        a_t.input(GatewayFrame(Packet(IPV6CP, 2, 1, H("01 0A 00 00 00 00 00 00 00 10"))));
    }
}

} // namespace

TEST(UQ7PPPEmulationChannel, OpensAgainstAScriptedPeerAndCarriesPacketsWithFamilyPrefixes)
{
    UTestChannel transport;
    ScriptPeer(transport, true, "01 04 05 64 02 06 00 00 00 00 07 02 08 02");
    Bytes v4 = H("45 00 00 14 00 00 00 00 40 01 00 00 C0 00 02 01 C0 00 02 0A");
    Bytes v6 = H("60 00 00 00 00 00 3B 40") + Bytes(32, '\x01');
    transport.input(GatewayFrame(Bytes("\x00\x21", 2) + v4));
    transport.input(GatewayFrame(Bytes("\x00\x57", 2) + v6));
    transport.input(H("51 00 00 15 21") + v4); // the compressed form: no FF 03, 1-byte protocol
    RecordingPPP ppp(&transport);
    UPropertyList props;
    props.setVarAsInt("NegotiateIPCPv6", 1);
    props.setVarAsInt("LCP_LOCAL_MRU", 1380);
    ppp.setProperties(props);
    ASSERT_EQ(ppp.Open(), 0);
    EXPECT_TRUE(ppp.isOpened());
    EXPECT_TRUE(ppp.isIPv6Negotiated());
    UPropertyList out;
    ppp.getProperties(out);
    EXPECT_EQ(std::string(out.getVar("X-PPP-client-IPv4", "")), "192.0.2.10");
    EXPECT_EQ(std::string(out.getVar("X-PPP-server-IPv4", "")), "192.0.2.1");
    EXPECT_EQ(std::string(out.getVar("X-PPP-client-IPv6-LL", "")), "fe80::10");
    EXPECT_EQ(std::string(out.getVar("X-PPP-server-IPv6-LL", "")), "fe80::1");
    EXPECT_EQ(out.getVarAsInt("LCP_PEERMRU", 0), 1500);
    EXPECT_EQ(out.getVarAsInt("LCP_LOCAL_MRU", 0), 1380);
    EXPECT_EQ(out.getVarAsInt("NegotiateIPCPv6", 0), 1);
    EXPECT_EQ(std::string(out.getVar("X-VPN-client-IP", "")), "192.0.2.10"); // the transport's too

    // What we asked: LCP with the MRU, IPCP with the reply's address, IPV6CP with its identifier.
    std::vector<Sent> sent = SentFrames(transport.output());
    std::vector<Sent> lcpReq, ipcpReq, v6Req;
    for (const Sent& s : sent) {
        if (s.code != 1)
            continue;
        if (s.proto == LCP)
            lcpReq.push_back(s);
        if (s.proto == IPCP)
            ipcpReq.push_back(s);
        if (s.proto == IPV6CP)
            v6Req.push_back(s);
    }
    ASSERT_EQ(lcpReq.size(), 1u);
    EXPECT_EQ(lcpReq[0].data, H("01 04 05 64 02 06 00 00 00 00 07 02 08 02"));
    ASSERT_EQ(ipcpReq.size(), 1u);
    EXPECT_EQ(ipcpReq[0].data, H("03 06 C0 00 02 0A"));
    ASSERT_EQ(v6Req.size(), 1u);
    EXPECT_EQ(v6Req[0].data, H("01 0A 00 00 00 00 00 00 00 10"));

    // Inbound: the packets with their prefixes 2 and 30.
    unsigned char buf[20480 + 8];
    int n = ppp.Read(buf, sizeof(buf));
    ASSERT_EQ(n, static_cast<int>(v4.size()) + 4);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), n), H("00 00 00 02") + v4);
    n = ppp.Read(buf, sizeof(buf));
    ASSERT_EQ(n, static_cast<int>(v6.size()) + 4);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), n), H("00 00 00 1E") + v6);
    unsigned char small[100]; // through the channel's own frame buffer
    n = ppp.Read(small, sizeof(small));
    ASSERT_EQ(n, static_cast<int>(v4.size()) + 4);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(small), n), H("00 00 00 02") + v4);

    // Outbound.
    transport.clearOutput();
    Bytes w4 = H("00 00 00 02") + v4, w6 = H("00 00 00 1E") + v6;
    EXPECT_EQ(ppp.Write(reinterpret_cast<unsigned char*>(w4.data()), 0, static_cast<int>(w4.size())),
              static_cast<int>(w4.size()));
    EXPECT_EQ(ppp.Write(reinterpret_cast<unsigned char*>(w6.data()), 0, static_cast<int>(w6.size())),
              static_cast<int>(w6.size()));
    sent = SentFrames(transport.output());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].proto, 0x0021u);
    EXPECT_EQ(sent[0].data, v4);
    EXPECT_EQ(sent[1].proto, 0x0057u);
    EXPECT_EQ(sent[1].data, v6);

    // A prefix naming no family is refused.
    URecordingLog log(LOGLEVEL_STANDARD);
    Bytes w0 = H("00 00 00 00") + v4;
    EXPECT_EQ(ppp.Write(reinterpret_cast<unsigned char*>(w0.data()), 0, static_cast<int>(w0.size())), -1);
    EXPECT_EQ(log.count("Failed to identify address family"), 1);
    EXPECT_EQ(std::string(ppp.getLastChannelErrorString()), "Failed to identify address family");
    EXPECT_EQ(ppp.getType(), 18u);
}

TEST(UQ7PPPEmulationChannel, WithoutPacketInfoTheVersionNibbleChoosesTheProtocol)
{
    UTestChannel transport;
    ScriptPeer(transport, false);
    UQ7PPPEmulationChannel ppp(&transport);
    UPropertyList props;
    props.setVarAsInt("UseTUNPacketInfo", 0);
    ppp.setProperties(props);
    ASSERT_EQ(ppp.Open(), 0);
    EXPECT_FALSE(ppp.isIPv6Negotiated());
    transport.clearOutput();
    Bytes v4 = H("45 00 00 14 00 00 00 00 40 01 00 00 C0 00 02 01 C0 00 02 0A");
    EXPECT_EQ(ppp.Write(reinterpret_cast<unsigned char*>(v4.data()), 0, static_cast<int>(v4.size())), 20);
    std::vector<Sent> sent = SentFrames(transport.output());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, v4);
    // IPv6 is not negotiated: its packets are dropped, not sent.
    transport.clearOutput();
    Bytes v6 = H("60 00 00 00 00 00 3B 40") + Bytes(32, '\x01');
    EXPECT_EQ(ppp.Write(reinterpret_cast<unsigned char*>(v6.data()), 0, static_cast<int>(v6.size())), 40);
    EXPECT_EQ(transport.output(), "");
}

TEST(UQ7PPPEmulationChannel, AFailedOrShortTransportWriteFailsTheWrite)
{
    for (int mode = 0; mode < 2; ++mode) {
        UTestChannel transport;
        ScriptPeer(transport, false);
        UQ7PPPEmulationChannel ppp(&transport);
        ASSERT_EQ(ppp.Open(), 0);
        if (mode == 0)
            transport.writeCap(10);
        else
            transport.failAt(UTestChannel::OP_WRITE, transport.calls(UTestChannel::OP_WRITE) + 1, -1)
                .failAt(UTestChannel::OP_WRITE, transport.calls(UTestChannel::OP_WRITE) + 2, -1);
        Bytes w4 = H("00 00 00 02 45 00 00 14 00 00 00 00 40 01 00 00 C0 00 02 01 C0 00 02 0A");
        EXPECT_EQ(ppp.Write(reinterpret_cast<unsigned char*>(w4.data()), 0, static_cast<int>(w4.size())), -1) << mode;
        EXPECT_FALSE(ppp.isOpened()) << mode;
        ULONGLONG rx = 0, tx = 0;
        ppp.getTrafficCounters(rx, tx);
        EXPECT_EQ(tx, 0u) << mode; // nothing reported as sent
        // A control frame that does not go out whole is a failure too.
        EXPECT_LT(ppp.IOControl(UChannelIOControlMsg::SEND_ECHO_REQUEST, 0, 0, nullptr), 0) << mode;
    }
}

namespace {
// Each availability test moves the fake clock on by one second: a silent transport.
class TickingChannel : public UTestChannel {
public:
    int isAvailable(unsigned a_nMs) override
    {
        g_now += 1;
        return UTestChannel::isAvailable(a_nMs);
    }
};
} // namespace

TEST(UQ7PPPEmulationChannel, ASilentPeerFailsTheOpenWithinTheTimeLimit)
{
    TickingChannel silent;
    silent.reportProperty("X-VPN-client-IP", "192.0.2.10");
    RecordingPPP ppp(&silent);
    const time_t tStart = g_now;
    EXPECT_EQ(ppp.Open(), -1);
    EXPECT_FALSE(ppp.isOpened());
    EXPECT_LE(g_now - tStart, 30); // the opening time limit
    EXPECT_GE(g_now - tStart, 27);
    std::vector<Sent> sent = SentFrames(silent.output());
    EXPECT_EQ(sent.size(), 10u); // Max-Configure requests, 3 s apart
    EXPECT_FALSE(std::string(ppp.getLastChannelErrorString()).empty());
}

TEST(UQ7PPPEmulationChannel, APeerThatNaksTheMruAndRejectsAnOptionIsFollowed)
{
    UTestChannel transport;
    transport.reportProperty("X-VPN-client-IP", "192.0.2.10");
    // Our first request (id 1) asks MRU 1380: the peer Naks it with 1400, then rejects ACFC.
    transport.input(GatewayFrame(Packet(LCP, 1, 1, H(""))));
    transport.input(GatewayFrame(Packet(LCP, 3, 1, H("01 04 05 78"))));
    transport.input(GatewayFrame(Packet(LCP, 4, 2, H("08 02"))));
    transport.input(GatewayFrame(Packet(LCP, 2, 3, H("01 04 05 78 02 06 00 00 00 00 07 02"))));
    transport.input(GatewayFrame(Packet(IPCP, 1, 1, H("03 06 C0 00 02 01"))));
    // The gateway Naks our address with the assigned one.
    transport.input(GatewayFrame(Packet(IPCP, 3, 1, H("03 06 C0 00 02 0B"))));
    transport.input(GatewayFrame(Packet(IPCP, 2, 2, H("03 06 C0 00 02 0B"))));
    UQ7PPPEmulationChannel ppp(&transport);
    UPropertyList props;
    props.setVarAsInt("LCP_LOCAL_MRU", 1380);
    ppp.setProperties(props);
    ASSERT_EQ(ppp.Open(), 0);
    std::vector<Sent> lcpReq;
    for (const Sent& s : Only(SentFrames(transport.output()), LCP))
        if (s.code == 1)
            lcpReq.push_back(s);
    ASSERT_EQ(lcpReq.size(), 3u);
    EXPECT_EQ(lcpReq[1].data, H("01 04 05 78 02 06 00 00 00 00 07 02 08 02"));
    EXPECT_EQ(lcpReq[2].data, H("01 04 05 78 02 06 00 00 00 00 07 02"));
    UPropertyList out;
    ppp.getProperties(out);
    EXPECT_EQ(out.getVarAsInt("LCP_LOCAL_MRU", 0), 1400);
    EXPECT_EQ(std::string(out.getVar("X-PPP-client-IPv4", "")), "192.0.2.11");
}

TEST(UQ7PPPEmulationChannel, LocalMruBelowTheMinimumFallsBackToTheDefault)
{
    struct Row {
        int wanted;
        bool ipv6;
        const char* lcpOptions; // our first request
    } rows[] = {
        {500, false, "02 06 00 00 00 00 07 02 08 02"}, // below 576: 1500, not requested
        {576, false, "01 04 02 40 02 06 00 00 00 00 07 02 08 02"},
        {1200, true, "02 06 00 00 00 00 07 02 08 02"}, // below 1280 with IPv6
        {1280, true, "01 04 05 00 02 06 00 00 00 00 07 02 08 02"},
        {1500, false, "02 06 00 00 00 00 07 02 08 02"},
    };
    for (const Row& row : rows) {
        UTestChannel transport;
        transport.reportProperty("X-VPN-client-IP", "192.0.2.10");
        if (row.ipv6)
            transport.reportProperty("X-VPN-client-IPv6", "2001:db8::10");
        transport.inputResult(-2); // the peer goes away: Open fails after the first request
        UQ7PPPEmulationChannel ppp(&transport);
        UPropertyList props;
        props.setVarAsInt("LCP_LOCAL_MRU", row.wanted);
        props.setVarAsInt("NegotiateIPCPv6", row.ipv6 ? 1 : 0);
        ppp.setProperties(props);
        EXPECT_EQ(ppp.Open(), -1);
        std::vector<Sent> sent = SentFrames(transport.output());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].data, H(row.lcpOptions)) << row.wanted;
    }
}
