#!/usr/bin/env python3
"""A PPP client on scapy for the tunnel tie's gateway tests: ppp_client.py PORT TARGET.

Connects to 127.0.0.1:PORT (the local connection a tie serves) and speaks the gateway's fast
framing (docs/protocol.md 6.1) with LCP and IPCP until both are Opened; prints "IPCP Opened
<address>", sends one ICMP echo request from that address to TARGET and prints "ECHO REPLY
<source>" once the answer is back; the link then stays up until standard input ends. Exit
status 0 then; 1 on a refusal, the end of the stream or after 20 seconds. A test peer, not an
RFC 1661 automaton: one request per protocol, the gateway's requests acknowledged as they come."""
import socket
import struct
import sys
import time

from scapy.layers.inet import ICMP, IP
from scapy.layers.ppp import HDLC, PPP, PPP_IPCP, PPP_IPCP_Option_IPAddress, PPP_LCP_ACCM_Option, PPP_LCP_Configure

FAST_FRAME_MARKER = 0x51
PROTO_IPV4, PROTO_LCP, PROTO_IPCP = 0x0021, 0xC021, 0x8021
CONF_REQ, CONF_ACK, CONF_NAK, CONF_REJ, ECHO_REQ, ECHO_REP = 1, 2, 3, 4, 9, 10
ECHO_ID = 0x7e51
LIMIT_SECONDS = 20


def framed(ppp_frame: bytes) -> bytes:
    return struct.pack("!BBH", FAST_FRAME_MARKER, 0, len(ppp_frame)) + ppp_frame


def ppp(proto: int, payload) -> bytes:
    return framed(bytes(HDLC() / PPP(proto=proto) / payload))


def ppp_raw(proto: int, info: bytes) -> bytes:
    return framed(b"\xff\x03" + struct.pack("!H", proto) + info)


class Client:
    def __init__(self, sock, target):
        self.sock = sock
        self.target = target
        self.buf = bytearray()
        self.lcp_acked = self.lcp_ack_sent = False
        self.ipcp_acked = self.ipcp_ack_sent = False
        self.ipcp_started = self.echo_sent = False
        self.address = "0.0.0.0"
        self.ipcp_id = 1

    def send(self, data: bytes):
        self.sock.sendall(data)

    def frames(self):
        """The complete PPP frames in the stream so far as (protocol, information)."""
        while len(self.buf) >= 4:
            marker, reserved, length = struct.unpack_from("!BBH", self.buf)
            if marker != FAST_FRAME_MARKER or reserved != 0 or not 4 <= length <= 16384:
                raise RuntimeError("bad fast-framing header " + bytes(self.buf[:4]).hex())
            if len(self.buf) < 4 + length:
                return
            frame = bytes(self.buf[4:4 + length])
            del self.buf[:4 + length]
            if frame[:2] == b"\xff\x03":
                frame = frame[2:]
            if frame[0] & 1:
                yield frame[0], frame[1:]
            else:
                yield struct.unpack_from("!H", frame)[0], frame[2:]

    def ipcp_request(self):
        self.send(ppp(PROTO_IPCP, PPP_IPCP(code=CONF_REQ, id=self.ipcp_id,
                                           options=[PPP_IPCP_Option_IPAddress(data=self.address)])))

    def on_control(self, proto, info):
        code, ident = info[0], info[1]
        if code == CONF_REQ:  # the gateway's options are all acceptable to this client
            self.send(ppp_raw(proto, bytes((CONF_ACK,)) + info[1:]))
            if proto == PROTO_LCP:
                self.lcp_ack_sent = True
            else:
                self.ipcp_ack_sent = True
        elif code == CONF_ACK:
            if proto == PROTO_LCP:
                self.lcp_acked = True
            else:
                self.ipcp_acked = True
        elif proto == PROTO_IPCP and code == CONF_NAK:
            nak = PPP_IPCP(info)
            for option in nak.options:
                if isinstance(option, PPP_IPCP_Option_IPAddress):
                    self.address = option.data
            self.ipcp_id += 1
            self.ipcp_request()
        elif proto == PROTO_LCP and code == ECHO_REQ:
            self.send(ppp_raw(PROTO_LCP, bytes((ECHO_REP, ident)) + info[2:4] + b"\0\0\0\0" + info[8:]))
        elif code in (CONF_NAK, CONF_REJ):
            raise RuntimeError("refused: protocol %04x code %d" % (proto, code))

    def progress(self):
        if self.lcp_acked and self.lcp_ack_sent and not self.ipcp_started:
            self.ipcp_started = True
            self.ipcp_request()
        if self.ipcp_acked and self.ipcp_ack_sent and not self.echo_sent:
            self.echo_sent = True
            print("IPCP Opened " + self.address, flush=True)
            self.send(ppp(PROTO_IPV4, IP(src=self.address, dst=self.target) / ICMP(id=ECHO_ID, seq=1) / b"tie"))

    def run(self):
        self.send(ppp(PROTO_LCP, PPP_LCP_Configure(code=CONF_REQ, id=1, options=[PPP_LCP_ACCM_Option(accm=0)])))
        end = time.monotonic() + LIMIT_SECONDS
        while time.monotonic() < end:
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                break
            if not data:
                print("end of stream", flush=True)
                return 1
            self.buf += data
            for proto, info in self.frames():
                if proto in (PROTO_LCP, PROTO_IPCP) and len(info) >= 4:
                    self.on_control(proto, info)
                elif proto == PROTO_IPV4 and self.echo_sent:
                    packet = IP(info)
                    if ICMP in packet and packet[ICMP].type == 0 and packet[ICMP].id == ECHO_ID:
                        print("ECHO REPLY " + packet.src, flush=True)
                        sys.stdin.read()  # the link stays up until the test closes our input
                        return 0
            self.progress()
        print("time-out", flush=True)
        return 1


def main():
    sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
    try:
        return Client(sock, sys.argv[2]).run()
    except (OSError, RuntimeError) as e:
        print("failed: %s" % e, flush=True)
        return 1
    finally:
        sock.close()


if __name__ == "__main__":
    sys.exit(main())
