#!/usr/bin/env python3
"""An HTTP/1.1 server that asks for NTLM (MS-NLMP) on every path and checks the client's NTLMv2 proof.

ntlm_peer.py PORT USER DOMAIN PASSWORD [--proxy]: prints "ready" once listening. With --proxy it
plays an HTTP proxy (407, Proxy-Authenticate, Proxy-Authorization) and answers every URL itself. A request without
credentials gets 401 "WWW-Authenticate: NTLM"; a NEGOTIATE message gets the CHALLENGE on the same
connection; an AUTHENTICATE message whose NTProofStr matches the password gets 200 with the body
"ntlm welcome" and the line "NTLM OK user=<user> domain=<domain>", else 401 and "NTLM BAD".
"""
import base64
import hmac
import os
import struct
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def md4(data):
    """RFC 1320 (hashlib's md4 is gone with OpenSSL 3)."""
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, s): return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    rounds = (  # function, constant, word order, shifts
        (f, 0, range(16), (3, 7, 11, 19)),
        (g, 0x5A827999, (0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), (3, 5, 9, 13)),
        (h, 0x6ED9EBA1, (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15), (3, 9, 11, 15)),
    )
    msg = data + b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        r = list(state)  # the word a step sets first, then the other three in the order its function takes them
        for fn, const, order, shifts in rounds:
            for i, idx in enumerate(order):
                r[0] = rol((r[0] + fn(r[1], r[2], r[3]) + x[idx] + const) & 0xFFFFFFFF, shifts[i % 4])
                r = [r[3], r[0], r[1], r[2]]
        state = [(s + v) & 0xFFFFFFFF for s, v in zip(state, r)]
    return struct.pack("<4I", *state)


assert md4(b"abc").hex() == "a448017aaf21d8525fc10ae87aa6729d"

USER, DOMAIN, PASSWORD = sys.argv[2], sys.argv[3], sys.argv[4]
PROXY = "--proxy" in sys.argv
ASK, ASK_HEADER, ANSWER_HEADER = (407, "Proxy-Authenticate", "Proxy-Authorization") if PROXY else \
    (401, "WWW-Authenticate", "Authorization")


def field(msg, at):
    length, _, offset = struct.unpack("<HHI", msg[at:at + 8])
    if offset + length > len(msg):
        raise ValueError("field outside the message")
    return msg[offset:offset + length]


def challenge_message(server_challenge):
    name = DOMAIN.encode("utf-16-le")
    info = struct.pack("<HH", 2, len(name)) + name + struct.pack("<HH", 0, 0)
    flags = 0x00000001 | 0x00000200 | 0x00010000 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000 | 0x00000004
    head_len = 48
    return (b"NTLMSSP\x00" + struct.pack("<I", 2) + struct.pack("<HHI", len(name), len(name), head_len) +
            struct.pack("<I", flags) + server_challenge + b"\x00" * 8 +
            struct.pack("<HHI", len(info), len(info), head_len + len(name)) + name + info)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", header=None):
        self.send_response(status)
        if header:
            self.send_header(ASK_HEADER, header)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        auth = self.headers.get(ANSWER_HEADER) or ""
        if not auth.startswith("NTLM "):
            self.reply(ASK, b"who", "NTLM")
            return
        try:
            msg = base64.b64decode(auth[5:])
            kind = struct.unpack("<I", msg[8:12])[0] if msg[:8] == b"NTLMSSP\x00" else 0
            if kind == 1:
                self.server_challenge = os.urandom(8)
                self.reply(ASK, b"who", "NTLM " + base64.b64encode(challenge_message(self.server_challenge)).decode())
                return
            if kind == 3 and hasattr(self, "server_challenge"):
                nt = field(msg, 20)
                domain = field(msg, 28).decode("utf-16-le")
                user = field(msg, 36).decode("utf-16-le")
                key = hmac.new(md4(PASSWORD.encode("utf-16-le")), (user.upper() + domain).encode("utf-16-le"), "md5").digest()
                proof = hmac.new(key, self.server_challenge + nt[16:], "md5").digest()
                if len(nt) > 24 and hmac.compare_digest(proof, nt[:16]):
                    print("NTLM OK user=%s domain=%s url=%s" % (user, domain, self.path), flush=True)
                    self.reply(200, b"ntlm welcome")
                    return
        except (ValueError, struct.error, UnicodeDecodeError):
            pass
        print("NTLM BAD", flush=True)
        self.reply(ASK, b"who", "NTLM")


class Server(ThreadingHTTPServer):
    daemon_threads = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()
