#!/usr/bin/env python3
"""An HTTP proxy that demands NTLM and checks the client's NTLMv2 answer with MS-NLMP's formulas.

Usage: ntlm_proxy.py USER DOMAIN PASSWORD. Prints "READY <port>". Every CONNECT without a valid
answer gets a 407 ("NTLM" offered, then the challenge on the same connection); a valid
AUTHENTICATE message gets "200 Connection established" and the line "VERIFIED <user>", a wrong
one the line "REJECTED" and a new 407.
"""
import base64
import hashlib
import hmac
import os
import socket
import struct
import sys
import threading

from Cryptodome.Hash import MD4

USER, DOMAIN, PASSWORD = sys.argv[1:4]
SERVER_CHALLENGE = os.urandom(8)
TARGET_INFO = (struct.pack("<HH", 2, 12) + "Domain".encode("utf-16-le") +
               struct.pack("<HH", 1, 12) + "Server".encode("utf-16-le") + struct.pack("<HH", 0, 0))


def challenge():
    flags = 0x00000001 | 0x00000200 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
    head = b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48) + struct.pack("<I", flags)
    head += SERVER_CHALLENGE + b"\0" * 8 + struct.pack("<HHI", len(TARGET_INFO), len(TARGET_INFO), 48)
    return head + TARGET_INFO


def field(msg, at):
    length, _, offset = struct.unpack_from("<HHI", msg, at)
    return msg[offset:offset + length]


def verify(msg):
    if msg[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", msg, 8)[0] != 3:
        return None
    nt = field(msg, 20)
    user = field(msg, 36).decode("utf-16-le")
    domain = field(msg, 28).decode("utf-16-le")
    key = hmac.new(MD4.new(PASSWORD.encode("utf-16-le")).digest(),
                   (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()
    proof, temp = nt[:16], nt[16:]
    expected = hmac.new(key, SERVER_CHALLENGE + temp, hashlib.md5).digest()
    if not hmac.compare_digest(proof, expected) or TARGET_INFO not in temp:
        return None
    return user


def read_head(f):
    lines = []
    while True:
        line = f.readline()
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line.decode("latin-1").rstrip("\r\n"))


def handle(conn):
    f = conn.makefile("rb")
    body = b"<html>proxy authentication required</html>"
    with conn:
        while True:
            head = read_head(f)
            if head is None:
                return
            auth = [h.split(":", 1)[1].strip() for h in head if h.lower().startswith("proxy-authorization:")]
            token = base64.b64decode(auth[0].split(" ", 1)[1]) if auth and auth[0].startswith("NTLM ") else b""
            if token[8:12] == struct.pack("<I", 1):
                offer = "NTLM " + base64.b64encode(challenge()).decode()
                keep = True
            elif token[8:12] == struct.pack("<I", 3):
                who = verify(token)
                if who is not None:
                    print("VERIFIED " + who, flush=True)
                    conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
                    return
                print("REJECTED", flush=True)
                offer, keep = "NTLM", False
            else:
                offer, keep = "NTLM", False
            reply = ("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: %s\r\n"
                     "Content-Length: %d\r\n%s\r\n" % (offer, len(body),
                                                      "Proxy-Connection: keep-alive\r\n" if keep else
                                                      "Connection: close\r\n"))
            conn.sendall(reply.encode() + body)
            if not keep:
                return


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    print("READY %d" % srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
