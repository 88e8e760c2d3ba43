#!/usr/bin/env python3
"""The HTTP peer of the stream-request and captive-portal tests.

http_peer.py PORT [--bind ADDR] [--tls CERT KEY]: prints "ready" once listening, then one line per request:
"REQ <path> HOST=<host> UA=<user agent> CONN=<connection header>".
Paths: /size/N (N bytes), /empty, /status/N (status N, no Location), /redirect (302 to /size/5),
/trickle (a byte every 0.25 s for 14 s), /success, /lower (title "success"), /nottitle, /binary,
/tohttp (302 to a plain-HTTP address), /setcookie/N=V (sets the cookie N=V), /cookies (the
Cookie header received as body), /basic (Basic "user"/"pass", realm "vpn"), /digest (the same with Digest MD5, realm "vpn-digest"); a POST is
echoed back behind "echo:".
"""
import hashlib
import re
import socket
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NONCE = "5c1d2c4b8a9f0e7d"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(header, method, path):
    """RFC 7616 with MD5 and qop=auth for the user "user" with the password "pass"."""
    if not header.startswith("Digest "):
        return False
    f = dict(re.findall(r'(\w+)="?([^",]*)"?', header[7:]))
    if f.get("username") != "user" or f.get("nonce") != NONCE or f.get("uri") != path:
        return False
    ha1 = md5("user:vpn-digest:pass")
    ha2 = md5("%s:%s" % (method, path))
    want = md5("%s:%s:%s:%s:auth:%s" % (ha1, NONCE, f.get("nc", ""), f.get("cnonce", ""), ha2))
    return f.get("response") == want


SUCCESS = b"<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        print("REQ %s HOST=%s UA=%s CONN=%s" % (self.path, self.headers.get("Host"), self.headers.get("User-Agent"),
                                              self.headers.get("Connection")),
              flush=True)
        p = self.path
        if p == "/basic":
            if self.headers.get("Authorization") == "Basic dXNlcjpwYXNz":
                self.send(200, b"welcome")
            else:
                self.send(401, b"who", [("WWW-Authenticate", 'Basic realm="vpn"')])
            return
        if p == "/digest":
            if digest_ok(self.headers.get("Authorization") or "", "GET", p):
                self.send(200, b"digest welcome")
            else:
                self.send(401, b"who", [("WWW-Authenticate", 'Digest realm="vpn-digest", qop="auth", nonce="%s", algorithm=MD5' % NONCE)])
            return
        if p.startswith("/setcookie/"):
            # /setcookie/NAME=VALUE sets it for the whole host; the body is the Cookie header received.
            self.send(200, (self.headers.get("Cookie") or "").encode(), [("Set-Cookie", p[11:] + "; Path=/")])
            return
        if p == "/cookies":
            self.send(200, (self.headers.get("Cookie") or "").encode())
            return
        if p == "/tohttp":
            self.send(302, b"", [("Location", "http://127.0.0.1:9/size/5")])
            return
        if p.startswith("/size/"):
            self.send(200, b"a" * int(p[6:]))
        elif p == "/empty":
            self.send(200)
        elif p.startswith("/status/"):
            self.send(int(p[8:]), b"status page")
        elif p == "/redirect":
            self.send(302, b"", [("Location", "/size/5")])
        elif p == "/trickle":
            n = 56
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            try:
                for _ in range(n):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.25)
            except OSError:
                pass
        elif p.endswith("/success.html") or p == "/success":
            self.send(200, SUCCESS)
        elif p == "/lower":
            self.send(200, SUCCESS.replace(b"<TITLE>Success", b"<TITLE>success"))
        elif p == "/notitle":
            self.send(200, b"<html><body>Success</body></html>")
        elif p == "/binary":
            self.send(200, b"\xff\xfe\x00<title>Success</title>")
        else:
            self.send(404, b"not here")


    def do_POST(self):
        n = min(int(self.headers.get("Content-Length") or 0), 65536)
        body = self.rfile.read(n)
        print("POST %s %s" % (self.path, self.headers.get("X-Test")), flush=True)
        self.send(200, b"echo:" + body)


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    port = int(sys.argv[1])
    addr = sys.argv[sys.argv.index("--bind") + 1] if "--bind" in sys.argv else "127.0.0.1"
    if ":" in addr:
        Server.address_family = socket.AF_INET6
    server = Server((addr, port), Handler)
    if "--tls" in sys.argv:
        i = sys.argv.index("--tls")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[i + 1], sys.argv[i + 2])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
