"""A scripted HTTPS (and plain HTTP) peer for the inspector's HTTPS client tests.

    https_peer.py CERT KEY READY_FILE

Listens on 127.0.0.1 with TLS and on a second, plain port; writes "TLS_PORT PLAIN_PORT" to
READY_FILE. Paths (queries as given):
  /echo            200, the request's head and body as received, byte for byte
  /hops?n=N        302 to /hops?n=N-1 (relative), 200 "end" at 0
  /to?loc=L&code=C C (302 by default) with "Location: L" as given
  /status?code=C   C with an empty body
  /size?n=N        200, N zero bytes, Content-Length N
  /stall           200 with Content-Length 10, one byte, then nothing for 60 s
  /trickle?n=N&ms=M  200, N bytes one at a time M ms apart, Content-Length N
  /gzip?n=N|text=T 200, "Content-Encoding: gzip" over N bytes of a repeating text, or T
  /notype          200 with a body and no Content-Type
  /gzipcut?n=N     200, "Content-Encoding: gzip", no length: the first half of the stream, then the close
  /my.report.na    200 with Content-Length 100000, a byte every 100 ms until the client goes
"""
import gzip
import socket
import ssl
import sys
import threading
import time
import urllib.parse

TEXT = b"the quick brown fox jumps over the lazy dog\n"


def reply(conn, code, body=b"", headers=(), content_type="text/plain", length=True):
    head = "HTTP/1.1 %d X\r\n" % code
    if content_type:
        head += "Content-Type: %s\r\n" % content_type
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    for k, v in headers:
        head += "%s: %s\r\n" % (k, v)
    conn.sendall(head.encode() + b"\r\n" + body)


def serve(conn):
    buf = b""
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
            head, _, buf = buf.partition(b"\r\n\r\n")
            lines = head.split(b"\r\n")
            method, target, _ = lines[0].decode().split(" ", 2)
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            while len(buf) < length:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
            body, buf = buf[:length], buf[length:]
            url = urllib.parse.urlsplit(target)
            q = dict(urllib.parse.parse_qsl(url.query))
            path = url.path
            if path == "/echo":
                reply(conn, 200, head + b"\r\n\r\n" + body)
            elif path == "/hops":
                n = int(q.get("n", "0"))
                if n > 0:
                    reply(conn, 302, b"", [("Location", "/hops?n=%d" % (n - 1))])
                else:
                    reply(conn, 200, b"end")
            elif path == "/to":
                reply(conn, int(q.get("code", "302")), b"moved", [("Location", q["loc"])])
            elif path == "/status":
                reply(conn, int(q["code"]), b"", length=int(q["code"]) != 204)
            elif path == "/size":
                n = int(q["n"])
                conn.sendall(b"HTTP/1.1 200 X\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % n)
                chunk = b"\0" * (1 << 20)
                while n > 0:
                    part = chunk[:min(n, len(chunk))]
                    conn.sendall(part)
                    n -= len(part)
            elif path == "/stall":
                conn.sendall(b"HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nx")
                time.sleep(60)
                return
            elif path == "/trickle":
                n, ms = int(q["n"]), int(q["ms"])
                conn.sendall(b"HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % n)
                for _ in range(n):
                    time.sleep(ms / 1000.0)
                    conn.sendall(b"t")
            elif path == "/gzip":
                if "text" in q:
                    plain = q["text"].encode()
                else:
                    n = int(q["n"])
                    plain = (TEXT * (n // len(TEXT) + 1))[:n]
                reply(conn, 200, gzip.compress(plain), [("Content-Encoding", "gzip")], content_type="text/xml")
            elif path == "/gzipcut":
                n = int(q["n"])
                packed = gzip.compress((TEXT * (n // len(TEXT) + 1))[:n])
                conn.sendall(b"HTTP/1.1 200 X\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\n"
                             b"Connection: close\r\n\r\n" + packed[:len(packed) // 2])
                return
            elif path == "/my.report.na":
                conn.sendall(b"HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n")
                for _ in range(100000):
                    time.sleep(0.1)
                    conn.sendall(b"d")
            elif path == "/notype":
                reply(conn, 200, b"no type", content_type=None)
            else:
                reply(conn, 404, b"not found")
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def accept_loop(sock, context):
    while True:
        conn, _ = sock.accept()

        def run(c=conn):
            if context is not None:
                try:
                    c = context.wrap_socket(c, server_side=True)
                except (OSError, ssl.SSLError):
                    c.close()
                    return
            serve(c)

        threading.Thread(target=run, daemon=True).start()


def main():
    cert, key, ready = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    socks = []
    for _ in range(2):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        socks.append(s)
    threading.Thread(target=accept_loop, args=(socks[0], context), daemon=True).start()
    threading.Thread(target=accept_loop, args=(socks[1], None), daemon=True).start()
    with open(ready + ".tmp", "w") as f:
        f.write("%d %d\n" % (socks[0].getsockname()[1], socks[1].getsockname()[1]))
    import os
    os.rename(ready + ".tmp", ready)
    sys.stdin.read()  # until the test closes our input


if __name__ == "__main__":
    main()
