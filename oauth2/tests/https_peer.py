#!/usr/bin/env python3
"""HTTPS (or plain HTTP) peer for the OAuth 2.0 HTTP client's tests.

  https_peer.py PORT CERT KEY [--plain] [--bind ADDR]

Routes: /get (text), /echo (the request head and body as received, in the body), /404 (HTML),
/chunked (chunked transfer coding), /latin1 (a body that is no UTF-8), /r302 /r303 /r307 (to /echo),
/loop (redirects to itself), /to-http?port=N (302 to http://127.0.0.1:N/get), /silent (never answers).
Prints "READY" once it listens.
"""
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        if path == "/get":
            self.send(200, b"hello", extra=[("X-One", "1"), ("X-Two", "2")])
        elif path == "/echo":
            head = self.requestline + "\r\n" + str(self.headers)
            self.send(200, head.encode("latin-1") + b"BODY:" + body)
        elif path == "/404":
            self.send(404, b"<html><body>not found</body></html>", "text/html")
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for piece in (b"chunk-one,", b"chunk-two"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/latin1":
            self.send(200, b"caf\xe9")
        elif path in ("/r302", "/r303", "/r307"):
            self.send(int(path[2:]), b"", extra=[("Location", "/echo")])
        elif path == "/loop":
            self.send(302, b"", extra=[("Location", "/loop")])
        elif path == "/to-http":
            port = query.partition("=")[2]
            self.send(302, b"", extra=[("Location", "http://127.0.0.1:%s/get" % port)])
        elif path == "/silent":
            time.sleep(3600)
        else:
            self.send(400, b"unknown route")

    do_GET = route
    do_POST = route


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    plain = "--plain" in sys.argv
    addr = sys.argv[sys.argv.index("--bind") + 1] if "--bind" in sys.argv else "127.0.0.1"
    if ":" in addr:
        Server.address_family = socket.AF_INET6
    server = Server((addr, port), Handler)
    if not plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
