"""The gateway's PPP peer: RFC 1661 automaton for LCP, IPCP and IPV6CP on scapy's PPP classes.

Sans-I/O: feed() takes one PPP frame and tick() the clock; both return the frames to send. IP
packets go to the on_ip callback; send_ip() wraps one for the client.
"""
import ipaddress
import struct
import time

from scapy.fields import ByteEnumField, ByteField, FieldLenField, PacketListField, ShortField, StrLenField, XByteField
from scapy.layers.ppp import (PPP, PPP_IPCP, PPP_IPCP_Option, PPP_LCP, PPP_LCP_Code_Reject, PPP_LCP_Configure,
                              PPP_LCP_Echo, PPP_LCP_Option, PPP_LCP_Protocol_Reject, PPP_LCP_Terminate)
from scapy.packet import Packet, bind_layers, Raw

from . import wire


class PPP_IPV6CP_Option(Packet):
    name = "PPP IPV6CP Option"
    fields_desc = [ByteEnumField("type", 1, {1: "Interface-Identifier"}),
                   FieldLenField("len", None, length_of="data", fmt="B", adjust=lambda p, x: x + 2),
                   StrLenField("data", b"", length_from=lambda p: max(0, p.len - 2))]

    def extract_padding(self, s):
        return b"", s


class PPP_IPV6CP(Packet):
    """IPv6 control protocol (RFC 5072); scapy 2.5 names the protocol but has no class for it."""
    name = "PPP IPv6 Control Protocol"
    fields_desc = [ByteEnumField("code", 1, {1: "Configure-Request", 2: "Configure-Ack", 3: "Configure-Nak",
                                             4: "Configure-Reject", 5: "Terminate-Request", 6: "Terminate-Ack",
                                             7: "Code-Reject"}),
                   XByteField("id", 0),
                   FieldLenField("len", None, fmt="H", length_of="options", adjust=lambda p, x: x + 4),
                   PacketListField("options", [], PPP_IPV6CP_Option, length_from=lambda p: p.len - 4)]


bind_layers(PPP, PPP_IPV6CP, proto=wire.PROTO_IPV6CP)

INITIAL, STARTING, CLOSED, STOPPED, CLOSING, STOPPING, REQ_SENT, ACK_RCVD, ACK_SENT, OPENED = range(10)
STATE_NAMES = ["Initial", "Starting", "Closed", "Stopped", "Closing", "Stopping", "Req-Sent", "Ack-Rcvd",
               "Ack-Sent", "Opened"]

# RFC 1661 4.1: event -> {state: (actions, next state)}; a missing state means no change and no action.
_T = {
    "up": {INITIAL: ((), CLOSED), STARTING: (("irc", "scr"), REQ_SENT)},
    "down": {CLOSED: ((), INITIAL), STOPPED: (("tls",), STARTING), CLOSING: ((), INITIAL),
             STOPPING: ((), STARTING), REQ_SENT: ((), STARTING), ACK_RCVD: ((), STARTING),
             ACK_SENT: ((), STARTING), OPENED: (("tld",), STARTING)},
    "open": {INITIAL: (("tls",), STARTING), CLOSED: (("irc", "scr"), REQ_SENT), CLOSING: ((), STOPPING)},
    "close": {STARTING: (("tlf",), INITIAL), STOPPED: ((), CLOSED), STOPPING: ((), CLOSING),
              REQ_SENT: (("irc", "str"), CLOSING), ACK_RCVD: (("irc", "str"), CLOSING),
              ACK_SENT: (("irc", "str"), CLOSING), OPENED: (("tld", "irc", "str"), CLOSING)},
    "to+": {CLOSING: (("str",), CLOSING), STOPPING: (("str",), STOPPING), REQ_SENT: (("scr",), REQ_SENT),
            ACK_RCVD: (("scr",), REQ_SENT), ACK_SENT: (("scr",), ACK_SENT)},
    "to-": {CLOSING: (("tlf",), CLOSED), STOPPING: (("tlf",), STOPPED), REQ_SENT: (("tlf",), STOPPED),
            ACK_RCVD: (("tlf",), STOPPED), ACK_SENT: (("tlf",), STOPPED)},
    "rcr+": {CLOSED: (("sta",), CLOSED), STOPPED: (("irc", "scr", "sca"), ACK_SENT),
             REQ_SENT: (("sca",), ACK_SENT), ACK_RCVD: (("sca", "tlu"), OPENED), ACK_SENT: (("sca",), ACK_SENT),
             OPENED: (("tld", "scr", "sca"), ACK_SENT)},
    "rcr-": {CLOSED: (("sta",), CLOSED), STOPPED: (("irc", "scr", "scn"), REQ_SENT),
             REQ_SENT: (("scn",), REQ_SENT), ACK_RCVD: (("scn",), ACK_RCVD), ACK_SENT: (("scn",), REQ_SENT),
             OPENED: (("tld", "scr", "scn"), REQ_SENT)},
    "rca": {CLOSED: (("sta",), CLOSED), STOPPED: (("sta",), STOPPED), REQ_SENT: (("irc",), ACK_RCVD),
            ACK_RCVD: (("scr",), REQ_SENT), ACK_SENT: (("irc", "tlu"), OPENED), OPENED: (("tld", "scr"), REQ_SENT)},
    "rcn": {CLOSED: (("sta",), CLOSED), STOPPED: (("sta",), STOPPED), REQ_SENT: (("irc", "scr"), REQ_SENT),
            ACK_RCVD: (("scr",), REQ_SENT), ACK_SENT: (("irc", "scr"), ACK_SENT), OPENED: (("tld", "scr"), REQ_SENT)},
    "rtr": {CLOSED: (("sta",), CLOSED), STOPPED: (("sta",), STOPPED), CLOSING: (("sta",), CLOSING),
            STOPPING: (("sta",), STOPPING), REQ_SENT: (("sta",), REQ_SENT), ACK_RCVD: (("sta",), REQ_SENT),
            ACK_SENT: (("sta",), REQ_SENT), OPENED: (("tld", "zrc", "sta"), STOPPING)},
    "rta": {CLOSING: (("tlf",), CLOSED), STOPPING: (("tlf",), STOPPED), ACK_RCVD: ((), REQ_SENT),
            OPENED: (("tld", "scr"), REQ_SENT)},
    "rxj+": {ACK_RCVD: ((), REQ_SENT)},
    "rxj-": {CLOSED: (("tlf",), CLOSED), STOPPED: (("tlf",), STOPPED), CLOSING: (("tlf",), CLOSED),
             STOPPING: (("tlf",), STOPPED), REQ_SENT: (("tlf",), STOPPED), ACK_RCVD: (("tlf",), STOPPED),
             ACK_SENT: (("tlf",), STOPPED), OPENED: (("tld", "irc", "str"), STOPPING)},
    "rxr": {OPENED: (("ser",), OPENED)},
}


def _opt(t, value=b""):
    return bytes((t, len(value) + 2)) + value


class ControlProtocol:
    """One control protocol's automaton state and the gateway's option policy for it."""

    def __init__(self, peer, name, proto, own_options):
        self.peer, self.name, self.proto = peer, name, proto
        self.state = INITIAL
        self.ident = 0
        self.restart = 0
        self.deadline = None
        self.failures = 0
        self.own = dict(own_options)      # type -> value bytes, in request order
        self.last_req = None              # (id, options bytes) of our last Configure-Request
        self.reply = None                 # prepared Nak/Reject (code, id, options bytes)
        self.rcvd = None                  # (id, options bytes) of the peer's last Configure-Request
        self.rcvd_echo_id = 0
        self.peer_values = {}             # the peer's acked option values
        self.disabled = False
        self.last_rx_id = 0
        self.last_term = None

    # -- automaton --------------------------------------------------------------------------
    def event(self, ev):
        if self.disabled:
            return
        entry = _T[ev].get(self.state)
        if entry is None:
            return
        actions, nxt = entry
        old = self.state
        self.state = nxt
        if old != nxt:
            self.peer.log("%s %s -> %s (%s)" % (self.name, STATE_NAMES[old], STATE_NAMES[nxt], ev))
        for a in actions:
            getattr(self, "_a_" + a)()
        if nxt in (INITIAL, STARTING, CLOSED, STOPPED, OPENED):
            self.deadline = None

    def _a_irc(self):
        self.restart = wire.PPP_MAX_TERMINATE if self.state in (CLOSING, STOPPING) else wire.PPP_MAX_CONFIGURE

    def _a_zrc(self):
        self.restart = 0
        self.deadline = time.monotonic() + self.peer.restart_timer

    def _arm(self):
        self.restart -= 1
        self.deadline = time.monotonic() + self.peer.restart_timer

    def _a_scr(self):
        self.ident = (self.ident + 1) & 0xFF
        opts = b"".join(_opt(t, v) for t, v in self.own.items()) + self.peer.extra_options.get(self.name, b"")
        self.last_req = (self.ident, opts)
        self.peer.send_control(self.proto, 1, self.ident, opts)
        self._arm()

    def _a_sca(self):
        ident, opts = self.rcvd
        self.peer.send_control(self.proto, 2, ident, opts)

    def _a_scn(self):
        code, ident, opts = self.reply
        self.failures += 1
        if self.failures > wire.PPP_MAX_FAILURE:
            code = 4  # Max-Failure reached: the Nak goes out as a Reject
        self.peer.send_control(self.proto, code, ident, opts)

    def _a_str(self):
        self.ident = (self.ident + 1) & 0xFF
        self.last_term = self.ident
        self.peer.send_control(self.proto, 5, self.ident, b"")
        self._arm()

    def _a_sta(self):
        self.peer.send_control(self.proto, 6, self.last_rx_id, b"")

    def _a_ser(self):
        self.peer.send_frame(bytes(PPP() / PPP_LCP_Echo(code=10, id=self.rcvd_echo_id,
                                                        magic_number=wire.PPP_MAGIC_NUMBER)))

    def _a_tlu(self):
        self.peer.layer_up(self)

    def _a_tld(self):
        self.peer.layer_down(self)

    def _a_tls(self):
        pass

    def _a_tlf(self):
        self.peer.layer_finished(self)

    def tick(self, now):
        if self.deadline is not None and now >= self.deadline:
            self.deadline = None
            self.event("to+" if self.restart > 0 else "to-")

    # -- received packets -------------------------------------------------------------------
    def receive(self, code, ident, data):
        self.last_rx_id = ident
        if code == 1:
            self.rcvd = (ident, data)
            ok = self.peer.judge_request(self, ident, data)
            self.event("rcr+" if ok else "rcr-")
        elif code in (2, 3, 4):
            if self.last_req is None or ident != self.last_req[0]:
                self.peer.log("%s code %d with foreign id %d ignored" % (self.name, code, ident))
                return
            if code == 2:
                if data != self.last_req[1]:
                    self.peer.log("%s Configure-Ack differs from our request" % self.name)
                    return
                self.event("rca")
            else:
                for t, v in _walk(data):
                    if code == 4:
                        self.own.pop(t, None)
                        if self.name in self.peer.extra_options:
                            self.peer.extra_options[self.name] = b"".join(
                                _opt(xt, xv) for xt, xv in _walk(self.peer.extra_options[self.name]) if xt != t)
                    elif t in self.own:
                        self.own[t] = v
                self.event("rcn")
        elif code == 5:
            self.event("rtr")
        elif code == 6:
            if ident == getattr(self, "last_term", None):
                self.event("rta")
        elif code == 7:
            self.event("rxj-")
        elif code == 8 and self.proto == wire.PROTO_LCP:
            rejected = struct.unpack("!H", data[:2])[0] if len(data) >= 2 else 0
            self.peer.protocol_rejected(rejected)
        elif code in (9, 11) and self.proto == wire.PROTO_LCP:
            self.rcvd_echo_id = ident
            if code == 9:
                self.event("rxr")
        elif code == 10 and self.proto == wire.PROTO_LCP:
            self.peer.echo_replies += 1
        else:
            # Unknown code: Code-Reject (RFC 1661 5.6)
            if self.state in (CLOSED, STOPPED, CLOSING, STOPPING, REQ_SENT, ACK_RCVD, ACK_SENT, OPENED):
                self.ident = (self.ident + 1) & 0xFF
                pkt = bytes((code, ident)) + struct.pack("!H", len(data) + 4) + data
                self.peer.send_control(self.proto, 7, self.ident, pkt)


def _walk(data):
    """(type, value) of each option; raises ValueError when malformed."""
    i = 0
    while i < len(data):
        if len(data) - i < 2 or data[i + 1] < 2 or data[i + 1] > len(data) - i:
            raise ValueError("malformed option list")
        yield data[i], bytes(data[i + 2:i + data[i + 1]])
        i += data[i + 1]


class PppPeer:
    """The gateway end of the link. Commands (set by scenario or control API) shape its answers."""

    def __init__(self, client_ip, server_ip, client_ipv6=None, server_ipv6=None, log=print, commands=None,
                 on_ip=None, restart_timer=wire.PPP_RESTART_TIMER_SEC, echo_interval=wire.GATEWAY_ECHO_INTERVAL_SEC):
        self.log = log
        self.on_ip = on_ip or (lambda proto, pkt: None)
        self.restart_timer = restart_timer
        self.echo_interval = echo_interval
        self.out = []
        self.client_ip = ipaddress.IPv4Address(client_ip) if client_ip else None
        self.server_ip = ipaddress.IPv4Address(server_ip) if server_ip else ipaddress.IPv4Address("0.0.0.0")
        self.ipv6 = bool(client_ipv6 and server_ipv6)
        self.client_ifid = ipaddress.IPv6Address(client_ipv6).packed[8:] if self.ipv6 else None
        self.server_ifid = ipaddress.IPv6Address(server_ipv6).packed[8:] if self.ipv6 else None
        cmd = dict(commands or {})
        self.nak_left = {k: int(v) for k, v in cmd.get("nak", {}).items()}       # protocol -> count
        self.reject_types = {k: set(v) for k, v in cmd.get("reject", {}).items()}  # protocol -> option types
        self.extra_options = {k: bytes.fromhex(v) for k, v in cmd.get("extra_options", {}).items()}
        self.silent = bool(cmd.get("silent"))
        self.lcp = ControlProtocol(self, "LCP", wire.PROTO_LCP, [(1, struct.pack("!H", wire.GATEWAY_MRU))])
        self.ipcp = ControlProtocol(self, "IPCP", wire.PROTO_IPCP, [(3, self.server_ip.packed)])
        self.ipv6cp = ControlProtocol(self, "IPV6CP", wire.PROTO_IPV6CP,
                                      [(1, self.server_ifid)] if self.ipv6 else [])
        self.ncps = [self.ipcp] + ([self.ipv6cp] if self.ipv6 else [])
        self.echo_replies = 0
        self.echo_requests_sent = 0
        self.echo_requests_seen = 0
        self.next_echo = None
        self.finished = False
        self.client_mru = 1500

    # -- output -------------------------------------------------------------------------------
    def send_frame(self, frame):
        if not self.silent:
            self.out.append(b"\xff\x03" + frame)

    def send_control(self, proto, code, ident, data):
        self.send_frame(struct.pack("!HBBH", proto, code, ident, len(data) + 4) + data)

    def _take(self):
        out, self.out = self.out, []
        return out

    # -- link life ----------------------------------------------------------------------------
    def start(self):
        self.lcp.event("up")
        self.lcp.event("open")
        return self._take()

    def close(self):
        self.lcp.event("close")
        return self._take()

    def is_open(self):
        return self.lcp.state == OPENED and all(n.state == OPENED or n.disabled for n in self.ncps)

    def states(self):
        return {c.name: STATE_NAMES[c.state] for c in (self.lcp, self.ipcp, self.ipv6cp)}

    def layer_up(self, cp):
        if cp is self.lcp:
            self.next_echo = time.monotonic() + self.echo_interval
            for n in self.ncps:
                n.event("up")
                n.event("open")
        if self.is_open():
            self.log("link open: %s" % self.states())

    def layer_down(self, cp):
        if cp is self.lcp:
            self.next_echo = None
            for n in self.ncps:
                n.event("down")

    def layer_finished(self, cp):
        if cp is self.lcp:
            self.finished = True

    def protocol_rejected(self, proto):
        self.log("Protocol-Reject of 0x%04x" % proto)
        if proto == wire.PROTO_LCP:
            self.lcp.event("rxj-")
            return
        for n in (self.ipcp, self.ipv6cp):
            if n.proto == proto:
                n.event("rxj+")
                n.state, n.deadline, n.disabled = INITIAL, None, True

    # -- the gateway's judgement of the client's Configure-Request ---------------------------
    def judge_request(self, cp, ident, data):
        try:
            opts = list(_walk(data))
        except ValueError:
            self.log("%s malformed Configure-Request ignored" % cp.name)
            raise _Ignore()
        naks, rejects = [], []
        forced = self.nak_left.get(cp.name, 0) > 0
        for t, v in opts:
            if t in self.reject_types.get(cp.name, ()):
                rejects.append(_opt(t, v))
                continue
            good = self._acceptable(cp, t, v)
            if good is None:
                rejects.append(_opt(t, v))
            elif good is not True:
                naks.append(_opt(t, good))
            elif forced:
                naks.append(_opt(t, self._suggest(cp, t, v)))
        if forced and not naks and not rejects and cp is self.ipcp:
            naks.append(_opt(3, self.client_ip.packed))  # ask the client to request its address
        if forced and (naks or rejects):
            self.nak_left[cp.name] -= 1
        if rejects:
            cp.reply = (4, ident, b"".join(rejects))
            return False
        if naks:
            cp.reply = (3, ident, b"".join(naks))
            return False
        for t, v in opts:
            cp.peer_values[t] = v
        if cp is self.lcp and 1 in cp.peer_values:
            self.client_mru = struct.unpack("!H", cp.peer_values[1])[0]
        return True

    def _acceptable(self, cp, t, v):
        """True, a suggested value (Nak), or None (Reject)."""
        if cp is self.lcp:
            if t == 1 and len(v) == 2:
                return True if struct.unpack("!H", v)[0] >= 128 else struct.pack("!H", wire.GATEWAY_MRU)
            if t == 2 and len(v) == 4:
                return True
            if t in (7, 8) and not v:
                return True
            return None  # Magic-Number and the rest: not negotiated
        if cp is self.ipcp:
            if t == 3 and len(v) == 4:
                if self.client_ip is None:
                    return True
                return True if v == self.client_ip.packed else self.client_ip.packed
            return None
        if t == 1 and len(v) == 8:
            return True if v not in (b"\0" * 8, self.server_ifid) else self.client_ifid
        return None

    def _suggest(self, cp, t, v):
        if cp is self.lcp and t == 1:
            return struct.pack("!H", 1400)
        if cp is self.ipcp and t == 3:
            return self.client_ip.packed
        if cp is self.ipv6cp and t == 1:
            return self.client_ifid
        return v

    # -- input --------------------------------------------------------------------------------
    def feed(self, frame):
        """One PPP frame (with or without FF 03, 1- or 2-byte protocol)."""
        if frame[:2] == b"\xff\x03":
            frame = frame[2:]
        if not frame:
            return self._take()
        if frame[0] & 1:
            proto, body = frame[0], frame[1:]
        elif len(frame) >= 2:
            proto, body = struct.unpack("!H", frame[:2])[0], frame[2:]
        else:
            return self._take()
        if proto == wire.PROTO_IPV4:
            if self.ipcp.state == OPENED:
                self.on_ip(proto, body)
        elif proto == wire.PROTO_IPV6:
            if self.ipv6 and self.ipv6cp.state == OPENED:
                self.on_ip(proto, body)
        elif proto in (wire.PROTO_LCP, wire.PROTO_IPCP, wire.PROTO_IPV6CP):
            self._control(proto, body)
        elif self.lcp.state == OPENED:
            self._protocol_reject(proto, body)
        return self._take()

    def _protocol_reject(self, proto, body):
        self.lcp.ident = (self.lcp.ident + 1) & 0xFF
        self.send_frame(bytes(PPP() / PPP_LCP_Protocol_Reject(id=self.lcp.ident, rejected_protocol=proto,
                                                            rejected_information=body)))

    def _control(self, proto, body):
        if len(body) < 4:
            return
        length = struct.unpack("!H", body[2:4])[0]
        if length < 4 or length > len(body):
            self.log("control packet of 0x%04x with bad length %d ignored" % (proto, length))
            return
        body = body[:length]
        # scapy reads the packet; the automaton works on its fields
        pkt = PPP(struct.pack("!H", proto) + body).payload
        if proto == wire.PROTO_IPV6CP and not self.ipv6:
            if self.lcp.state == OPENED:
                self._protocol_reject(proto, body)
            return
        cp = {wire.PROTO_LCP: self.lcp, wire.PROTO_IPCP: self.ipcp, wire.PROTO_IPV6CP: self.ipv6cp}[proto]
        if cp.disabled:
            return
        code, ident = pkt.code, pkt.id
        if code in (1, 2, 3, 4):
            data = b"".join(bytes(o) for o in pkt.options) if hasattr(pkt, "options") else body[4:]
            if len(data) != length - 4:
                data = body[4:]
        else:
            data = body[4:]
        if code == 9 and proto == wire.PROTO_LCP:
            self.echo_requests_seen += 1
        try:
            cp.receive(code, ident, data)
        except _Ignore:
            pass

    def tick(self, now=None):
        now = time.monotonic() if now is None else now
        for cp in (self.lcp, self.ipcp, self.ipv6cp):
            cp.tick(now)
        if self.next_echo is not None and now >= self.next_echo and self.lcp.state == OPENED:
            self._queue_echo()
        return self._take()

    def send_echo(self):
        self._queue_echo()
        return self._take()

    def _queue_echo(self):
        self.lcp.ident = (self.lcp.ident + 1) & 0xFF
        self.send_frame(bytes(PPP() / PPP_LCP_Echo(code=9, id=self.lcp.ident, magic_number=wire.PPP_MAGIC_NUMBER)))
        if not self.silent:
            self.echo_requests_sent += 1
        self.next_echo = time.monotonic() + self.echo_interval

    def send_ip(self, packet):
        version = packet[0] >> 4 if packet else 0
        if version == 4 and self.ipcp.state == OPENED:
            self.send_frame(struct.pack("!H", wire.PROTO_IPV4) + packet)
        elif version == 6 and self.ipv6 and self.ipv6cp.state == OPENED:
            self.send_frame(struct.pack("!H", wire.PROTO_IPV6) + packet)
        return self._take()

    def renegotiate(self, name):
        cp = {"LCP": self.lcp, "IPCP": self.ipcp, "IPV6CP": self.ipv6cp}[name]
        cp._a_irc()
        cp._a_scr()
        if cp.state == OPENED:
            cp.state = REQ_SENT
            if cp is self.lcp:
                self.layer_down(cp)
        return self._take()


class _Ignore(Exception):
    pass
