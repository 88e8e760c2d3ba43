#!/usr/bin/env python3
"""Servers for the proxy tests: HTTP and HTTPS (test CA) and a small passive-mode FTP server,
all serving the files of one folder, plus a few fixed answers:

  /files/<name>     200 with the file
  /missing          404
  /redirect/<name>  302 to /files/<name>
  /chunked/<name>   200 with the file in chunks of 7 bytes
  /truncated        a body shorter than its Content-Length, then the close
  /silent           accepts the request and never answers

Prints "ready <http> <https> <ftp>" once every socket listens; ends when its input closes.
"""
import argparse
import os
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = "."


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/files/"):
            name = os.path.basename(path[len("/files/"):])
            full = os.path.join(ROOT, name)
            if not os.path.isfile(full):
                return self.reply(404, b"not found")
            with open(full, "rb") as f:
                return self.reply(200, f.read())
        if path == "/missing":
            return self.reply(404, b"function FindProxyForURL(u, h) { return \"DIRECT\"; }")
        if path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", "/files/" + path[len("/redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/chunked/"):
            full = os.path.join(ROOT, os.path.basename(path[len("/chunked/"):]))
            with open(full, "rb") as f:
                body = f.read()
            out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                out += b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n"
            out += b"0\r\nX-Trailer: 1\r\n\r\n"
            self.wfile.write(out)
            self.close_connection = True
            return
        if path == "/truncated":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfunction F")
            self.close_connection = True
            return
        if path == "/silent":
            threading.Event().wait()
        self.reply(404, b"")

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def ftp_session(conn):
    f = conn.makefile("rwb", buffering=0)

    def say(text):
        f.write((text + "\r\n").encode())

    say("220 test")
    data = None
    while True:
        line = f.readline()
        if not line:
            break
        cmd, _, arg = line.decode(errors="replace").strip().partition(" ")
        cmd = cmd.upper()
        if cmd == "USER":
            say("331 password")
        elif cmd == "PASS":
            say("230 logged in")
        elif cmd == "TYPE":
            say("200 ok")
        elif cmd == "PASV":
            data = socket.socket()
            data.bind(("127.0.0.1", 0))
            data.listen(1)
            port = data.getsockname()[1]
            say("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
        elif cmd == "RETR":
            full = os.path.join(ROOT, os.path.basename(arg))
            if data is None or not os.path.isfile(full):
                say("550 no such file")
                continue
            say("150 sending")
            dc, _ = data.accept()
            with open(full, "rb") as src:
                dc.sendall(src.read())
            dc.close()
            data.close()
            data = None
            say("226 done")
        elif cmd == "QUIT":
            say("221 bye")
            break
        else:
            say("502 not here")
    conn.close()


def ftp_server(sock):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=ftp_session, args=(conn,), daemon=True).start()


def main():
    global ROOT
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    ROOT = a.root
    http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    http.daemon_threads = True
    threading.Thread(target=http.serve_forever, daemon=True).start()
    https_port = 0
    if a.cert:
        https = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        https.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        https.socket = ctx.wrap_socket(https.socket, server_side=True)
        https_port = https.server_address[1]
        threading.Thread(target=https.serve_forever, daemon=True).start()
    ftp = socket.socket()
    ftp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ftp.bind(("127.0.0.1", 0))
    ftp.listen(5)
    threading.Thread(target=ftp_server, args=(ftp,), daemon=True).start()
    print("ready %d %d %d" % (http.server_address[1], https_port, ftp.getsockname()[1]), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
